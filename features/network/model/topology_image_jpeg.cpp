#include "features/network/model/topology_image_jpeg.h"

#include "core/utils/topology_image.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QSize>

namespace qm {

std::optional<QByteArray> downscaleTopologyJpeg(const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    QByteArray input = bytes;
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    reader.setAutoDetectImageFormat(true);
    // Decoding straight to the stored size lets the JPEG decoder skip most
    // of a camera photo's pixels instead of decoding them all and scaling.
    const QSize stored = reader.size();
    if (stored.isValid()) {
        const auto wanted = TopologyImage::targetSize(stored.width(), stored.height());
        if (wanted.width >= 1 && wanted.height >= 1 &&
            (wanted.width != stored.width() || wanted.height != stored.height()))
            reader.setScaledSize(QSize(wanted.width, wanted.height));
    }
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    const auto target = TopologyImage::targetSize(image.width(), image.height());
    if (target.width < 1 || target.height < 1) return std::nullopt;
    if (image.width() != target.width || image.height() != target.height)
        image = image.scaled(target.width, target.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // JPEG holds no alpha: flatten onto white.
    if (image.hasAlphaChannel()) {
        image = image.convertToFormat(QImage::Format_ARGB32);
        QImage out(image.size(), QImage::Format_RGB32);
        out.fill(Qt::white);
        for (int y = 0; y < image.height(); ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int a = qAlpha(src[x]);
                auto mix = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
                dst[x] = qRgb(mix(qRed(src[x])), mix(qGreen(src[x])), mix(qBlue(src[x])));
            }
        }
        image = out;
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 80) || out.isEmpty()) return std::nullopt;
    return out;
}

} // namespace qm
