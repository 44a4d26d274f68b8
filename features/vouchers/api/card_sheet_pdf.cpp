#include "features/vouchers/api/card_sheet_pdf.h"

#include "core/utils/download_folder.h"
#include "core/utils/free_file_name.h"
#include "features/vouchers/api/voucher_sheet_geometry.h"
#include "core/services/printing/pdf_page_box.h"
#include "features/vouchers/service/voucher_card_layout.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QPainter>
#include <QPdfWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace qm {

QString defaultPdfBaseName(const QString& dateText, const QStringList& planNames) {
    QStringList parts;
    for (const QString& name : planNames) {
        QString safe = name;
        for (QChar& c : safe) {
            const char16_t u = c.unicode();
            const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
            if (!keep) c = QLatin1Char('_');
        }
        parts << safe;
    }
    QString joined = parts.join(QLatin1Char('+'));
    if (planNames.size() > 1 && joined.size() > 80) joined.truncate(80);
    return QStringLiteral("quillmeade_") + dateText + QLatin1Char('_') + joined;
}

QString cardSheetBaseName(const std::optional<QString>& fileName, const QDateTime& now, const QString& planName,
                          const QStringList& planNames) {
    if (fileName && !fileName->trimmed().isEmpty()) {
        QString base = *fileName;
        if (base.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) base.chop(4);
        return base;
    }
    const QString dateText = now.toString(QStringLiteral("dd.MM.yyyy_HH'hr'mm'min'"));
    return defaultPdfBaseName(dateText, planNames.isEmpty() ? QStringList{planName} : planNames);
}

QByteArray buildCardSheetPdf(const CardSheetMessage& m) {
    const int columns = std::max(m.columns, 1);
    const int rows = std::max(m.rows, 1);
    const SheetSize page = VoucherSheetGeometry::pageSize(m.pageType);
    const SheetSize cell = VoucherSheetGeometry::cellSize(columns, m.pageType, rows);
    const bool hasLogo = m.logoBytes && !m.logoBytes->isEmpty();
    const bool useKey = m.spec.showKeyGlyph() && m.keyBytes && !m.keyBytes->isEmpty();
    const QImage logo = hasLogo ? QImage::fromData(*m.logoBytes) : QImage();
    const QImage key = useKey ? QImage::fromData(*m.keyBytes) : QImage();
    // The design's layout queries are taken once for the whole document.
    const VoucherCardLayout layout(m.spec, cell.width, cell.height, hasLogo, useKey, CardTarget::pdf);

    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setCreator(QString());
        setExactPdfPage(writer, page.width, page.height);
        QPainter painter(&writer);
        const int perPage = columns * rows;
        const qsizetype count = m.vouchers.size();
        for (qsizetype start = 0; start == 0 || start < count; start += perPage) {
            if (start > 0) writer.newPage();
            for (int i = 0; i < perPage && start + i < count; ++i) {
                const Voucher& v = m.vouchers[start + i];
                const int r = i / columns, c = i % columns;
                const QPointF origin(VoucherSheetGeometry::kMargin + c * (cell.width + VoucherSheetGeometry::kSpacing),
                                     VoucherSheetGeometry::kMargin +
                                         r * (cell.height + VoucherSheetGeometry::kSpacing));
                paintCardBorder(painter, QRectF(origin, QSizeF(cell.width, cell.height)), m.spec.borderStyle(), 1,
                                true);
                const CardFace face{v.username, v.plan, m.shopName, QDateTime::fromMSecsSinceEpoch(v.date).date()};
                paintCardOps(painter, origin, layout.layout(face, logo, key), CardTarget::pdf);
            }
            if (count == 0) break;
        }
        painter.end();
    }
    fixPdfPageBoxes(bytes, page.width, page.height);
    return bytes;
}

QCoro::Task<QString> generateAndSavePdf(CardSheetRequest request) {
    CardFonts::ensureLoaded();
    const CardSheetMessage message = static_cast<const CardSheetMessage&>(request);
    QFuture<QByteArray> future = QtConcurrent::run([message] { return buildCardSheetPdf(message); });
    co_await qCoro(future).waitForFinished();
    const QByteArray pdf = future.result();
    const QString folder = request.folder && !request.folder->isEmpty() ? *request.folder : voucherDownloadsFolder();
    const QDateTime now = request.now.value_or(QDateTime::currentDateTime());
    const QString base = cardSheetBaseName(request.fileName, now, request.planName, request.planNames);
    co_return saveUnderFreeName(folder, base, QStringLiteral(".pdf"), pdf, filePathSeparator());
}

} // namespace qm
