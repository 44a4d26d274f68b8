/*
 * Re-encodes large pictures as JPEG, scaling them down first when both sides are over the limit.
 * compress decides by byte count alone and moves the work to a pool thread, where downscale does
 * it.
 */
#include "features/hotspot_theme/service/theme_image_codec.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace qm {

QCoro::Task<QByteArray> ThemeImageCodec::compress(QByteArray bytes) {
    if (bytes.size() < kPassThroughBelow) co_return bytes;
    // The lambda keeps its own reference to the shared bytes, so the worker does not depend on
    // this coroutine's frame.
    QFuture<QByteArray> future = QtConcurrent::run([bytes] { return downscale(bytes); });
    co_await qCoro(future).waitForFinished();
    QByteArray out = future.result();
    co_return out;
}

QByteArray ThemeImageCodec::downscale(const QByteArray& bytes) {
    if (bytes.isEmpty()) return bytes;
    QImage image = QImage::fromData(bytes);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return bytes;
    const double fx = image.width() / static_cast<double>(kShortSide);
    const double fy = image.height() / static_cast<double>(kShortSide);
    // The smaller ratio brings the shorter side to 1080: 4000x3000 gives 3.70 and 2.78, so the
    // result is 1440x1080. A 5000x800 picture keeps its size.
    const double factor = (fx < 1 || fy < 1) ? 1.0 : std::min(fx, fy);
    if (factor > 1) {
        const auto side = [factor](int old) { return std::clamp(static_cast<int>(std::lround(old / factor)), 1, old); };
        image =
            image.scaled(side(image.width()), side(image.height()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (image.isNull()) return bytes;
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", kQuality) || out.isEmpty()) return bytes;
    return out;
}

} // namespace qm
