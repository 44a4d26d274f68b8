/*
 * Paints the preset pictures with QPainter when they are asked for, so no image files are read.
 * bytes checks the name against names and picks a draw function, a size and a format; drawn runs
 * that function on a new image, and encoded turns the image into bytes. Each draw function that
 * scatters shapes makes its own generator with a fixed seed, so repeated calls paint the same
 * picture. Nothing is cached: each call paints and encodes again.
 */
#include "features/hotspot_theme/service/theme_preset_pictures.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <functional>
#include <random>

namespace qm::theme_preset_pictures_detail {
namespace {

// Size of the full backgrounds. The fill and star helpers work on this size only, which is why
// snow and the logo, drawn at other sizes, do their own filling.
constexpr int kWide = 1280;
constexpr int kHigh = 854;

// QColor::fromRgb ignores the top byte and gives an opaque colour, so the alpha has to be set
// afterwards.
QColor rgb(quint32 v, int alpha = 255) {
    QColor c = QColor::fromRgb(v);
    c.setAlpha(alpha);
    return c;
}

// Soft round lights: a radial fade from `colour` to clear.
void glow(QPainter& p, QPointF at, qreal radius, const QColor& colour) {
    QRadialGradient g(at, radius);
    g.setColorAt(0, colour);
    // The same colour at alpha 0, so only the opacity changes along the radius and the tint stays.
    QColor clear = colour;
    clear.setAlpha(0);
    g.setColorAt(1, clear);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(at, radius, radius);
}

// topShare is the percentage of the height, counted from the top, that may hold stars: 85 keeps
// their centres above 854 * 0.85 = 725.9. Adding or dropping a draw from r moves the stars that
// come after it.
void stars(QPainter& p, std::minstd_rand& r, int count, qreal maxRadius, int topShare = 100) {
    std::uniform_real_distribution<qreal> x(0, kWide), y(0, kHigh * topShare / 100.0), size(0.4, maxRadius);
    std::uniform_int_distribution<int> light(120, 255);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const qreal s = size(r);
        p.setBrush(rgb(0xFFFFFF, light(r)));
        p.drawEllipse(QPointF(x(r), y(r)), s, s);
    }
}

// The whole picture in `g` through `stops`.
void fillWith(QPainter& p, QGradient g, std::initializer_list<std::pair<double, QColor>> stops) {
    // The gradient is a copy, so stops can be added freely. Qt's gradient classes keep their
    // geometry in QGradient, so passing a linear or radial one by value loses nothing.
    for (const auto& [at, colour] : stops) g.setColorAt(at, colour);
    p.fillRect(0, 0, kWide, kHigh, g);
}

// The whole picture in a gradient from top to bottom through `stops`.
void fillTopDown(QPainter& p, std::initializer_list<std::pair<double, QColor>> stops) {
    fillWith(p, QLinearGradient(0, 0, 0, kHigh), stops);
}

void coffee(QPainter& p) {
    fillWith(p, QRadialGradient(QPointF(kWide * 0.3, kHigh * 0.35), kWide * 0.9),
             {{0, rgb(0x6D4C41)}, {0.55, rgb(0x3E2723)}, {1, rgb(0x1B0F0B)}});
    std::minstd_rand r(7);
    std::uniform_real_distribution<qreal> x(0, kWide), y(0, kHigh), size(30, 120);
    std::uniform_int_distribution<int> alpha(40, 110);
    for (int i = 0; i < 28; ++i) glow(p, QPointF(x(r), y(r)), size(r), rgb(0xFFB74D, alpha(r)));
}

void coffeeLogo(QPainter& p, int side) {
    p.fillRect(0, 0, side, side, rgb(0xFFF3E0));
    // Shapes are measured in sixteenths of the side. At 256 a unit is 16 pixels, so the cup is 112
    // by 104 pixels with its corner at (64, 96).
    const qreal u = side / 16.0;
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0x6D4C41));
    p.drawEllipse(QRectF(u * 2.5, u * 11.5, u * 11, u * 2));                   // saucer
    p.drawRoundedRect(QRectF(u * 4, u * 6, u * 7, u * 6.5), u * 1.5, u * 1.5); // cup
    p.setPen(QPen(rgb(0x6D4C41), u * 1.1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(u * 10, u * 7.2, u * 3, u * 3)); // handle
    p.setPen(QPen(rgb(0xA1887F), u * 0.6, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        QPainterPath steam;
        const qreal x0 = u * (5.5 + i * 2);
        steam.moveTo(x0, u * 5.2);
        // The control points swing one unit left, then one unit right, which bends each line of
        // steam into an S.
        steam.cubicTo(x0 - u, u * 4.2, x0 + u, u * 3.2, x0, u * 2.2);
        p.drawPath(steam);
    }
}

void nightSky(QPainter& p) {
    fillTopDown(p, {{0, rgb(0x0B1026)}, {0.6, rgb(0x2B1B5A)}, {1, rgb(0x5B2A86)}});
    std::minstd_rand r(11);
    stars(p, r, 260, 1.8, 85);
    const QPointF moon(kWide * 0.78, kHigh * 0.22);
    glow(p, moon, 150, rgb(0xFFF8E1, 60));
    QPainterPath crescent;
    crescent.addEllipse(moon, 62, 62);
    QPainterPath bite;
    // The second circle sits 26 right and 14 up and reaches past the edge of the first, so cutting
    // it out leaves a crescent open to the upper right.
    bite.addEllipse(moon + QPointF(26, -14), 56, 56);
    p.setBrush(rgb(0xFFF8E1));
    p.drawPath(crescent.subtracted(bite));
}

void tech(QPainter& p) {
    fillWith(p, QLinearGradient(0, 0, kWide, kHigh), {{0, rgb(0x0D3B4C)}, {1, rgb(0x06161F)}});
    p.setPen(QPen(rgb(0x17A2B8, 40), 1));
    for (int x = 0; x < kWide; x += 40) p.drawLine(x, 0, x, kHigh);
    for (int y = 0; y < kHigh; y += 40) p.drawLine(0, y, kWide, y);
    std::minstd_rand r(5);
    std::uniform_int_distribution<int> cell(1, 30), turn(2, 8), bright(90, 220);
    for (int i = 0; i < 26; ++i) {
        // Starts on a crossing of the 40 pixel grid. The remainder keeps y within 0 to 800: a draw
        // of 25 becomes 4, so y is 160.
        QPointF at(cell(r) * 40, cell(r) % 21 * 40);
        QPainterPath trace(at);
        for (int k = 0; k < 3; ++k) {
            // Even k moves sideways and odd k up or down; odd i heads right and down, even i left
            // and up. Steps are 80 to 320 pixels, so a trace may run off the picture, where the
            // painter clips it.
            at += (k % 2 ? QPointF(0, turn(r) * 40) : QPointF(turn(r) * 40, 0)) * (i % 2 ? 1 : -1);
            trace.lineTo(at);
        }
        p.setPen(QPen(rgb(0x4DD0E1, bright(r)), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(trace);
        p.setPen(Qt::NoPen);
        p.setBrush(rgb(0x80DEEA));
        p.drawEllipse(at, 6, 6);
    }
}

void snow(QPainter& p, int wide, int high) {
    QLinearGradient base(0, 0, 0, high);
    base.setColorAt(0, rgb(0x6CA0DC));
    base.setColorAt(1, rgb(0xDCEBF7));
    p.fillRect(0, 0, wide, high, base);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0xFFFFFF));
    QPainterPath hills;
    hills.moveTo(0, high);
    hills.lineTo(0, high * 0.78);
    hills.cubicTo(wide * 0.3, high * 0.66, wide * 0.55, high * 0.9, wide, high * 0.74);
    hills.lineTo(wide, high);
    p.drawPath(hills);
    std::minstd_rand r(3);
    std::uniform_real_distribution<qreal> x(0, wide), y(0, high), size(1.5, 5);
    std::uniform_int_distribution<int> alpha(140, 240);
    for (int i = 0; i < 220; ++i) {
        p.setBrush(rgb(0xFFFFFF, alpha(r)));
        const qreal s = size(r);
        p.drawEllipse(QPointF(x(r), y(r)), s, s);
    }
}

void building(QPainter& p) {
    fillTopDown(p, {{0, rgb(0x1E3A5F)}, {0.55, rgb(0xE07A5F)}, {1, rgb(0xF2CC8F)}});
    std::minstd_rand r(9);
    std::uniform_int_distribution<int> width(70, 150), height(220, 620), lit(0, 9);
    p.setPen(Qt::NoPen);
    // Starts left of the edge so the first house is cut off by it, and goes on until one reaches
    // the right edge. Houses stand 6 pixels apart.
    for (int x = -20; x < kWide;) {
        const int w = width(r), h = height(r);
        p.setBrush(rgb(0x1A1A2E));
        p.drawRect(x, kHigh - h, w, h);
        for (int wy = kHigh - h + 18; wy < kHigh - 20; wy += 30)
            for (int wx = x + 12; wx < x + w - 16; wx += 24) {
                // lit draws 0 to 9, so about four windows in ten are bright.
                p.setBrush(lit(r) < 4 ? rgb(0xFFD166) : rgb(0x2E2E4A));
                p.drawRect(wx, wy, 10, 14);
            }
        x += w + 6;
    }
}

void starField(QPainter& p) {
    fillWith(p, QRadialGradient(QPointF(kWide / 2.0, kHigh / 2.0), kWide * 0.75),
             {{0, rgb(0x343A40)}, {1, rgb(0x0E1014)}});
    for (int i = 0; i < 6; ++i)
        glow(p, QPointF(kWide * (0.1 + i * 0.16), kHigh * (0.8 - i * 0.12)), 180, rgb(0x8E9AAF, 28));
    std::minstd_rand r(13);
    stars(p, r, 420, 1.6);
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // For JPEG the number sets the picture quality; PNG stays lossless and only its compression
    // depends on it.
    image.save(&buffer, format, 85);
    return out;
}

QByteArray drawn(int wide, int high, const char* format, const std::function<void(QPainter&)>& draw) {
    // A new QImage holds undefined pixels, so every draw function must begin by filling the whole
    // area.
    QImage image(wide, high, QImage::Format_RGB32);
    {
        // The inner scope ends the painter before the image is encoded.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
    }
    return encoded(image, format);
}

} // namespace
} // namespace qm::theme_preset_pictures_detail

namespace qm {

QStringList ThemePresetPictures::names() {
    return {QStringLiteral("assets/images/coffee.jpg"),   QStringLiteral("assets/images/coffeelogo.jpg"),
            QStringLiteral("assets/images/nightsky.jpg"), QStringLiteral("assets/images/tech.jpg"),
            QStringLiteral("assets/images/snow.png"),     QStringLiteral("assets/images/building.jpg"),
            QStringLiteral("assets/images/stars.jpg")};
}

std::optional<QByteArray> ThemePresetPictures::bytes(const QString& name) {
    using namespace theme_preset_pictures_detail;
    const QString file = name.section(QLatin1Char('/'), -1);
    // Compares the full name, not just the file part. The last return below has no test of its
    // own, so a name added to names needs a branch here or it would get the star field.
    if (!names().contains(name)) return std::nullopt;
    if (file == QLatin1String("coffee.jpg")) return drawn(kWide, kHigh, "JPG", coffee);
    if (file == QLatin1String("coffeelogo.jpg")) return drawn(256, 256, "JPG", [](QPainter& p) { coffeeLogo(p, 256); });
    if (file == QLatin1String("nightsky.jpg")) return drawn(kWide, kHigh, "JPG", nightSky);
    if (file == QLatin1String("tech.jpg")) return drawn(kWide, kHigh, "JPG", tech);
    if (file == QLatin1String("snow.png")) return drawn(960, 640, "PNG", [](QPainter& p) { snow(p, 960, 640); });
    if (file == QLatin1String("building.jpg")) return drawn(kWide, kHigh, "JPG", building);
    return drawn(kWide, kHigh, "JPG", starField);
}

} // namespace qm
