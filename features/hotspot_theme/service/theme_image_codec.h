#pragma once

#include <QByteArray>
#include <QCoroTask>

namespace qm {

// Shrinks a large background or logo to a JPEG on a background worker.
class ThemeImageCodec {
public:
    static constexpr qsizetype kPassThroughBelow = 204800;
    static constexpr int kShortSide = 1080;
    static constexpr int kQuality = 70;

    // The bytes themselves below 200 KiB; otherwise `downscale` on a worker.
    static QCoro::Task<QByteArray> compress(QByteArray bytes);
    // A picture whose sides both pass 1080 pixels gets a shorter side of 1080;
    // the result is JPEG of quality 70. Any failure gives the input back.
    static QByteArray downscale(const QByteArray& bytes);
};

} // namespace qm
