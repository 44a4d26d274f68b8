#include "core/services/printing/status_sticker_pdf.h"

#include "core/services/printing/card_fonts.h"
#include "core/services/printing/pdf_page_box.h"
#include "core/services/printing/voucher_qr.h"
#include "core/utils/app_exception.h"
#include "core/utils/download_folder.h"
#include "core/utils/free_file_name.h"
#include "core/utils/text_breaks.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qm {

namespace status_sticker_detail {
namespace {

std::function<QCoro::Task<>()>& fontLoader() {
    static std::function<QCoro::Task<>()> loader;
    return loader;
}

const QImage& pointDevice() {
    static const QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32);
        img.setDotsPerMeterX(2835);
        img.setDotsPerMeterY(2835);
        return img;
    }();
    return device;
}

QImage qrImage(const QString& data) {
    const auto qr = VoucherQr::encode(data);
    return qr ? qr->monoImage(std::max(1, (480 + qr->size - 1) / qr->size)) : QImage();
}

// One label with its top-left corner at `at`.
void paintLabel(QPainter& p, QPointF at, const QString& title, const QString& caption, const QImage& picture,
                const QImage& qr) {
    using S = StatusSticker;
    const double innerH = S::kLabelHeight - 2 * S::kMargin;
    const double colX = at.x() + S::kMargin + S::kQrSide + S::kGap;
    const double colW = S::kLabelWidth - 2 * S::kMargin - S::kQrSide - S::kGap;
    // The QR symbol, vertically centred in the row.
    if (!qr.isNull()) {
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(
            QRectF(at.x() + S::kMargin, at.y() + S::kMargin + (innerH - S::kQrSide) / 2, S::kQrSide, S::kQrSide), qr);
        p.restore();
    }
    // The text column: the title shrunk (never grown) to the width, the
    // caption wrapped, then the caption picture.
    const QString shownTitle = CardFonts::latinOnly(title);
    QFont titleFont = CardFonts::font(11, true);
    const double titleW = QFontMetricsF(titleFont, &pointDevice()).horizontalAdvance(shownTitle);
    const double titleScale = titleW > colW && titleW > 0 ? colW / titleW : 1.0;
    titleFont.setPointSizeF(11 * titleScale);
    const double titleH = QFontMetricsF(titleFont, &pointDevice()).height();
    const QFont captionFont = CardFonts::font(7.5, false);
    const QString shownCaption = CardFonts::latinOnly(caption);
    const QRectF captionBox =
        QFontMetricsF(captionFont, &pointDevice())
            .boundingRect(QRectF(0, 0, colW, 1e6), Qt::TextWordWrap | Qt::AlignLeft, shownCaption);
    const double pictureH =
        picture.isNull() || picture.width() <= 0 ? 0 : S::kPictureWidth * picture.height() / double(picture.width());
    const double colH = titleH + S::kBelowTitle + captionBox.height() + S::kBelowCaption + pictureH;
    double y = at.y() + S::kMargin + (innerH - colH) / 2;
    p.setPen(Qt::black);
    p.setFont(titleFont);
    p.drawText(QRectF(colX, y, colW, titleH), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
               shownTitle);
    y += titleH + S::kBelowTitle;
    p.setFont(captionFont);
    p.drawText(QRectF(colX, y, colW, captionBox.height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
               shownCaption);
    y += captionBox.height() + S::kBelowCaption;
    if (pictureH > 0) {
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRectF(colX, y, S::kPictureWidth, pictureH), picture);
        p.restore();
    }
}

} // namespace
} // namespace status_sticker_detail

using namespace status_sticker_detail;

void StatusSticker::setFontLoader(std::function<QCoro::Task<>()> loader) { fontLoader() = std::move(loader); }

QCoro::Task<QByteArray> StatusSticker::build(QString title, QString caption, QByteArray linePicture, bool sheet,
                                             QString qrData) {
    CardFonts::ensureLoaded();
    const QImage picture = QImage::fromData(linePicture);
    const QImage qr = qrImage(qrData);
    const double pageW = sheet ? 595.275590551181 : kLabelWidth;
    const double pageH = sheet ? 841.8897637795275 : kLabelHeight;
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setTitle(QStringLiteral("Quillmeade status page sticker"));
        writer.setCreator(QStringLiteral("Quillmeade"));
        setExactPdfPage(writer, pageW, pageH);
        QPainter painter(&writer);
        if (!sheet) {
            paintLabel(painter, {0, 0}, title, caption, picture, qr);
        } else {
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 3; ++c)
                    paintLabel(painter, {c * kLabelWidth, r * kLabelHeight}, title, caption, picture, qr);
        }
        painter.end();
    }
    fixPdfPageBoxes(bytes, pageW, pageH);
    co_return bytes;
}

QCoro::Task<QByteArray> StatusSticker::lineImage(QString text) {
    if (fontLoader()) co_await fontLoader()();
    QFont font(QStringLiteral("QuillmeadePosMyanmar"));
    font.setFamilies({QStringLiteral("QuillmeadePosMyanmar"), QStringLiteral("QuillmeadePosLatin")});
    font.setPixelSize(45);
    // Lines broken between Myanmar words (never inside a syllable), each laid
    // out on its own.
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    QStringList pieces = breakLines(text, kLineWrapPx, QFontMetricsF(font));
    if (pieces.isEmpty()) pieces << QString();
    const double lineHeight = 45 * 1.25;
    double y = 0;
    double width = 0;
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    for (const QString& piece : pieces) {
        auto& layout = layouts.emplace_back(std::make_unique<QTextLayout>(piece, font));
        layout->setTextOption(option);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        if (line.isValid()) {
            line.setLineWidth(kLineWrapPx);
            line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
            width = std::max(width, line.naturalTextWidth());
        }
        layout->endLayout();
        y += lineHeight;
    }
    const int w = std::clamp(int(std::ceil(width)), 1, 100000);
    const int h = std::clamp(int(std::ceil(y)), 1, 100000);
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setPen(Qt::black);
        for (const auto& layout : layouts) layout->draw(&p, QPointF(0, 0));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty())
        throw AppException(QStringLiteral("the sticker line could not be drawn"));
    co_return png;
}

QCoro::Task<QString> StatusSticker::save(QByteArray bytes, QString folder, bool sheet) {
    const QString base =
        sheet ? QStringLiteral("Quillmeade_status_sticker_sheet") : QStringLiteral("Quillmeade_status_sticker");
    co_return saveUnderFreeName(folder, base, QStringLiteral(".pdf"), bytes, filePathSeparator());
}

} // namespace qm
