#include "core/services/printing/voucher_qr.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>

#include <memory>

namespace qm {

QImage QrSymbol::monoImage(int scale) const {
    const int k = std::max(scale, 1);
    QImage image(size * k, size * k, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    for (int y = 0; y < size * k; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size * k; ++x)
            if (dark(x / k, y / k)) line[x >> 3] |= static_cast<uchar>(0x80 >> (x & 7));
    }
    return image;
}

QImage QrSymbol::moduleImage() const {
    QImage image(size, size, QImage::Format_Mono);
    // Black first: Qt's PDF writer keeps such an image as a 1-bit grey
    // picture (Flate); any other table makes it an 8-bit colour one.
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    image.fill(1);
    for (int y = 0; y < size; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size; ++x)
            if (dark(x, y)) line[x >> 3] &= static_cast<uchar>(~(0x80 >> (x & 7)));
    }
    return image;
}

namespace voucher_qr_detail {
namespace {
QRectF symbolRect(const QRectF& box, int size) {
    const double module = std::min(box.width(), box.height()) / size;
    const double side = module * size;
    return QRectF(box.left() + (box.width() - side) / 2, box.top() + (box.height() - side) / 2, side, side);
}
} // namespace
} // namespace voucher_qr_detail

void paintQrRuns(QPainter& painter, const QRectF& box, const QrSymbol& qr) {
    if (qr.size <= 0) return;
    const QRectF sym = voucher_qr_detail::symbolRect(box, qr.size);
    const double m = sym.width() / qr.size;
    for (int y = 0; y < qr.size; ++y) {
        for (int x = 0; x < qr.size;) {
            if (!qr.dark(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < qr.size && qr.dark(end, y)) ++end;
            painter.fillRect(QRectF(sym.left() + x * m, sym.top() + y * m, (end - x) * m, m), Qt::black);
            x = end;
        }
    }
}

void paintQrImage(QPainter& painter, const QRectF& box, const QrSymbol& qr) {
    if (qr.size <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::LosslessImageRendering, true);
    painter.drawImage(voucher_qr_detail::symbolRect(box, qr.size), qr.moduleImage());
    painter.restore();
}

std::optional<QrSymbol> VoucherQr::encode(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty()) return std::nullopt;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                          QR_ECLEVEL_L),
        &QRcode_free);
    if (!code) return std::nullopt;
    QrSymbol m;
    m.size = code->width;
    m.modules.resize(qsizetype(m.size) * m.size);
    for (int i = 0; i < m.size * m.size; ++i) m.modules[i] = (code->data[i] & 1) ? 1 : 0;
    return m;
}

} // namespace qm
