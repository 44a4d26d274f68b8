// The voucher sheet preview module's one exported symbol.
#include "features/create/pdf/sheet_pdf_abi.h"

#include <QMargins>
#include <QPdfDocument>
#include <QPdfView>

namespace {

QString errorName(QPdfDocument::Error error) {
    switch (error) {
    case QPdfDocument::Error::None: return QStringLiteral("no page");
    case QPdfDocument::Error::Unknown: return QStringLiteral("unknown");
    case QPdfDocument::Error::DataNotYetAvailable: return QStringLiteral("data not yet available");
    case QPdfDocument::Error::FileNotFound: return QStringLiteral("file not found");
    case QPdfDocument::Error::InvalidFileFormat: return QStringLiteral("invalid file format");
    case QPdfDocument::Error::IncorrectPassword: return QStringLiteral("password protected");
    case QPdfDocument::Error::UnsupportedSecurityScheme: return QStringLiteral("unsupported security scheme");
    }
    return QStringLiteral("unknown");
}

// The view with the document it shows.
class SheetView final : public QPdfView {
public:
    explicit SheetView(QWidget* parent) : QPdfView(parent), document_(new QPdfDocument(this)) {
        setPageMode(QPdfView::PageMode::MultiPage);
        setZoomMode(QPdfView::ZoomMode::FitToWidth);
        setPageSpacing(12);
        setDocumentMargins(QMargins(12, 12, 12, 12));
    }
    // The view lets go of the document before it goes.
    ~SheetView() override { setDocument(nullptr); }

    int showFile(const QString& path, QString* why) {
        const QPdfDocument::Error error = document_->load(path);
        if (error != QPdfDocument::Error::None || document_->pageCount() < 1) {
            setDocument(nullptr);
            document_->close();
            if (why) *why = errorName(error);
            return 0;
        }
        setDocument(document_);
        return document_->pageCount();
    }

private:
    QPdfDocument* document_;
};

QWidget* makeView(QWidget* parent) { return new SheetView(parent); }

int showFile(QWidget* view, const QString& path, QString* why) {
    return static_cast<SheetView*>(view)->showFile(path, why);
}

constexpr QmSheetPdfApi kApi{QM_SHEET_PDF_ABI_VERSION, &makeView, &showFile};

} // namespace

extern "C" __attribute__((visibility("default"))) const QmSheetPdfApi* qm_sheet_pdf_entry() { return &kApi; }
