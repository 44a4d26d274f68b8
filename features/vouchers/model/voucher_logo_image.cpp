/*
 * Turns picture bytes into a logo of limited size, giving none at each step that fails.
 */
#include "features/vouchers/model/voucher_logo_image.h"

#include "core/utils/topology_image.h"

#include <QBuffer>
#include <QImage>

namespace qm {

std::optional<QByteArray> VoucherLogoImage::downscale(const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull()) return std::nullopt;
    const auto target = TopologyImage::targetSize(image.width(), image.height());
    if (target.width < 1 || target.height < 1) return std::nullopt;
    // targetSize has already set both sides, so the scaling need not keep the ratio itself.
    if (image.width() != target.width || image.height() != target.height)
        image = image.scaled(target.width, target.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // JPEG cannot store transparency. This tests the pixel format, so a fully opaque picture with
    // an alpha channel is still saved as PNG.
    const bool alpha = image.hasAlphaChannel();
    if (!image.save(&buffer, alpha ? "PNG" : "JPEG", alpha ? -1 : 85) || out.isEmpty()) return std::nullopt;
    return out;
}

} // namespace qm
