#include "features/create/view_desktop/voucher_sheet_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "features/create/create_log.h"
#include "features/create/widgets/create_form_parts.h"
#include "l10n/app_localizations.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace qm {

namespace voucher_sheet_detail {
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

QLabel* pdfIcon(int size) {
    auto* icon = new QLabel;
    AppIcons::show(icon, QStringLiteral("picture_as_pdf"), size, DesktopTheme::error, QStyle::SP_FileIcon);
    return icon;
}

} // namespace
} // namespace voucher_sheet_detail

bool openInSystemViewer(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

VoucherSheetDialog::VoucherSheetDialog(QString path, std::function<void()> onPrint, QWidget* parent)
    : QDialog(parent), path_(std::move(path)) {
    using namespace voucher_sheet_detail;
    const auto& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("cvSheetDialog"));
    setModal(true);
    setWindowTitle(l10n.text("cvVoucherSheet"));
    resize(820, 720);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, DesktopTheme::surface);
    setPalette(pal);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceXxl, DesktopTheme::spaceXxl, DesktopTheme::spaceXxl,
                            DesktopTheme::spaceXxl);

    auto* header = new QHBoxLayout;
    header->addWidget(pdfIcon(28), 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(DesktopTheme::spaceXxs);
    auto* title = plainLabel(l10n.text("cvVoucherSheet"), QString(), PlainLabelLook{.wrap = true});
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    titles->addWidget(title);
    auto* saved = plainLabel(l10n.format("cvSavedTo", {path_}), QString(), PlainLabelLook{.wrap = true});
    saved->setObjectName(QStringLiteral("cvSheetPath"));
    saved->setWordWrap(false);
    saved->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DesktopTheme::setTextColour(saved, DesktopTheme::secondaryText);
    titles->addWidget(saved);
    header->addLayout(titles, 1);
    auto* cross = new QToolButton;
    cross->setObjectName(QStringLiteral("cvSheetCross"));
    cross->setAutoRaise(true);
    cross->setIcon(AppIcons::icon(QStringLiteral("close"), DesktopTheme::text, QStyle::SP_TitleBarCloseButton));
    cross->setToolTip(l10n.text("cvClose"));
    connect(cross, &QToolButton::clicked, this, &QDialog::accept);
    header->addWidget(cross, 0, Qt::AlignTop);
    col->addLayout(header);

    body_ = new QStackedWidget;
    document_ = new QPdfDocument(this);
    view_ = new QPdfView;
    view_->setObjectName(QStringLiteral("cvSheetView"));
    view_->setPageMode(QPdfView::PageMode::MultiPage);
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    view_->setPageSpacing(12);
    view_->setDocumentMargins(QMargins(12, 12, 12, 12));
    // The view paints around the pages in its palette's dark role.
    QPalette viewPal = view_->palette();
    viewPal.setColor(QPalette::Dark, DesktopTheme::outline);
    view_->setPalette(viewPal);
    body_->addWidget(view_);

    auto* notice = new QWidget;
    notice->setObjectName(QStringLiteral("cvSheetNotice"));
    auto* noticeCol = new QVBoxLayout(notice);
    noticeCol->addStretch(1);
    noticeCol->addWidget(pdfIcon(56), 0, Qt::AlignHCenter);
    auto* noticeText = plainLabel(l10n.text("cvSheetNotShown"), QString(), PlainLabelLook{.wrap = true});
    noticeText->setObjectName(QStringLiteral("cvSheetNoticeText"));
    noticeText->setAlignment(Qt::AlignCenter);
    noticeCol->addWidget(noticeText);
    noticeCol->addStretch(1);
    body_->addWidget(notice);
    col->addWidget(body_, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* close = new QPushButton(l10n.text("cvClose"));
    close->setObjectName(QStringLiteral("cvSheetClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* print = new QPushButton(l10n.text("cvPrint"));
    print->setObjectName(QStringLiteral("cvSheetPrint"));
    print->setIcon(AppIcons::icon(QStringLiteral("print"), DesktopTheme::onAccent, QStyle::SP_DialogSaveButton));
    print->setDefault(true);
    DesktopTheme::setSheet(print,
                           QStringLiteral("QPushButton#cvSheetPrint { background: %1; color: %2; padding: 6px 16px; "
                                          "border-radius: 4px; }")
                               .arg(DesktopTheme::accent.name(), DesktopTheme::onAccent.name()));
    // The dialog stays open: the viewer prints.
    connect(print, &QPushButton::clicked, this, [onPrint = std::move(onPrint)] {
        if (onPrint) onPrint();
    });
    footer->addWidget(close);
    footer->addWidget(print);
    col->addLayout(footer);

    load();
}

VoucherSheetDialog::~VoucherSheetDialog() {
    // The view lets go of the document before it goes.
    view_->setDocument(nullptr);
}

int VoucherSheetDialog::pageCount() const { return failed_ ? 0 : document_->pageCount(); }

void VoucherSheetDialog::load() {
    const QPdfDocument::Error error = document_->load(path_);
    if (error != QPdfDocument::Error::None || document_->pageCount() < 1) {
        markFailed(voucher_sheet_detail::errorName(error));
        return;
    }
    view_->setDocument(document_);
    body_->setCurrentIndex(0);
    qCDebug(lcCreate) << "voucher sheet shown:" << document_->pageCount() << "page(s)";
}

void VoucherSheetDialog::markFailed(const QString& why) {
    if (failed_) return;
    failed_ = true;
    view_->setDocument(nullptr);
    document_->close();
    body_->setCurrentIndex(1);
    qCWarning(lcCreate).noquote() << "voucher sheet not shown:" << why;
}

} // namespace qm
