/*
 * Turns icon names into glyphs of one icon font and paints them into icons, pixmaps and labels.
 * iconFont() loads the font and its name map once; codepoint() and glyph() look names up in it,
 * and icon(), pixmap() and show() build on that, turning to the style's standard picture when no
 * glyph comes back. IconCodepoints::parse() makes the sorted table that find() searches by halves.
 * Painting goes through paintGlyph(), which takes raw fonts per size from a cache on the GUI
 * thread and otherwise draws ordinary text.
 */
#include "core/widgets/icons/app_icons.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/ui_logging.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace qm {

namespace app_icons_detail {

namespace {

struct IconFont {
    QString family;
    IconCodepoints codepoints;
};

IconCodepoints readCodepoints(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return IconCodepoints::parse(f.readAll());
}

const IconFont& iconFont() {
    // Runs once, and the result is kept for the run even when loading failed. With the font loaded
    // but the map unreadable, the family is set and the map empty, so every name is unknown.
    static const IconFont font = [] {
        IconFont f;
        const int id = QFontDatabase::addApplicationFont(AppIcons::fontPath());
        if (id < 0) {
            qCWarning(lcUi).noquote() << "icon font not loaded from" << AppIcons::fontPath();
            return f;
        }
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) f.family = families.front();
        f.codepoints = readCodepoints(AppIcons::codepointsPath());
        if (f.codepoints.isEmpty())
            qCWarning(lcUi).noquote() << "icon codepoints not read from" << AppIcons::codepointsPath();
        return f;
    }();
    return font;
}

QPixmap fallbackPixmap(QStyle::StandardPixmap fallback, int size, qreal dpr) {
    QStyle* style = QApplication::style();
    if (!style || fallback == QStyle::SP_CustomBase) return {};
    QPixmap pm = style->standardIcon(fallback).pixmap(QSize(size, size), dpr);
    return pm;
}

struct SizedIconFonts {
    QRawFont face;
    QHash<int, QRawFont> sized;
};

// The icon font at `pixelSize`, each size a copy of one loaded face: a font
// asked for at a new size is matched against every installed font again, a
// copy is not. On the GUI thread only, emptied before the application goes.
QRawFont sizedIconFont(int pixelSize) {
    // An invalid font makes paintGlyph() draw with drawText() instead, so other threads leave the
    // cache alone.
    if (!qApp || QThread::currentThread() != qApp->thread()) return {};
    static std::unique_ptr<SizedIconFonts> fonts;
    if (!fonts) {
        fonts = std::make_unique<SizedIconFonts>();
        fonts->face = QRawFont::fromFont(AppIcons::font(24));
        qAddPostRoutine([] { fonts.reset(); });
    }
    if (const auto it = fonts->sized.constFind(pixelSize); it != fonts->sized.constEnd()) return *it;
    QRawFont f = fonts->face;
    // Setting the size detaches the copy, which leaves the shared face at its own size.
    if (f.isValid()) f.setPixelSize(pixelSize);
    fonts->sized.insert(pixelSize, f);
    return f;
}

} // namespace

void paintGlyph(QPainter* p, const QRect& rect, const QString& glyph, const QColor& color) {
    // As drawText(rect, Qt::AlignCenter, glyph) in AppIcons::font() draws it.
    const int size = std::max(1, std::min(rect.width(), rect.height()));
    const QRawFont font = sizedIconFont(size);
    const QList<quint32> glyphs = font.isValid() ? font.glyphIndexesForString(glyph) : QList<quint32>();
    p->save();
    p->setRenderHint(QPainter::TextAntialiasing);
    p->setPen(color);
    if (glyphs.isEmpty()) {
        p->setFont(AppIcons::font(size));
        p->drawText(rect, Qt::AlignCenter, glyph);
        p->restore();
        return;
    }
    QList<QPointF> positions;
    qreal width = 0;
    // Each glyph starts where the advances before it end: two advances of 24 give positions 0 and
    // 24 and a width of 48.
    for (const QPointF& advance : font.advancesForGlyphIndexes(glyphs)) {
        positions << QPointF(width, 0);
        width += advance.x();
    }
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    const qreal x = rect.left() + (rect.width() - width) / 2.0;
    // A glyph run is placed by its baseline, so the ascent is added to the top of the centred
    // line. With a top of 0, a height of 40, an ascent of 22 and a descent of 2, y is (40 - 24) /
    // 2 + 22 = 30.
    const qreal y = rect.top() + (rect.height() - (font.ascent() + font.descent())) / 2.0 + font.ascent();
    p->drawGlyphRun(QPointF(x, y), run);
    p->restore();
}

namespace {

// Draws one glyph of the icon font at whatever size it is asked for.
class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(QString glyph, QColor color) : glyph_(std::move(glyph)), color_(std::move(color)) {}
    void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        paintGlyph(p, rect, glyph_, mode == QIcon::Disabled ? DesktopTheme::hint : color_);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // A size of 24 x 24 at scale 2 gives 48 x 48 device pixels; the ratio set below makes the
        // pixmap count as 24 x 24 again in layouts.
        const QSize device = size * scale;
        QPixmap pm = pixmap(device, mode, state);
        pm.setDevicePixelRatio(scale);
        return pm;
    }
    QIconEngine* clone() const override { return new GlyphEngine(glyph_, color_); }
    QString key() const override { return QStringLiteral("qm-glyph"); }

private:
    QString glyph_;
    QColor color_;
};

} // namespace
} // namespace app_icons_detail

using namespace app_icons_detail;

QString AppIcons::fontPath() {
    return QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
}

QString AppIcons::codepointsPath() {
    return QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss");
}

IconCodepoints IconCodepoints::parse(QByteArrayView text) {
    // Every `"name"`, blanks, `:`, blanks and 4 to 6 hex digits, the digits
    // taken as far as they go; a later name wins. Read byte by byte: the map
    // has some two thousand names and is read before the first screen.
    IconCodepoints map;
    const char* p = text.data();
    const qsizetype n = text.size();
    auto nameChar = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    qsizetype i = 0;
    while (i < n) {
        if (p[i] != '"') {
            ++i;
            continue;
        }
        const qsizetype start = i + 1;
        qsizetype k = start;
        while (k < n && nameChar(p[k])) ++k;
        const qsizetype nameEnd = k;
        // The name must be non-empty and closed directly by a quote; an upper-case letter or a
        // hyphen in it ends the scan and rejects it.
        bool ok = nameEnd > start && k < n && p[k] == '"';
        if (ok) {
            ++k;
            while (k < n && blank(p[k])) ++k;
            ok = k < n && p[k] == ':';
        }
        uint cp = 0;
        if (ok) {
            ++k;
            while (k < n && blank(p[k])) ++k;
            int digits = 0;
            // Builds the value digit by digit: e63e goes 14, 230, 3683, 58942, which is 0xe63e.
            // The limit of six digits keeps it within 24 bits, and a seventh is left unread.
            for (; digits < 6 && k < n && hexValue(p[k]) >= 0; ++digits, ++k) cp = cp * 16 + uint(hexValue(p[k]));
            ok = digits >= 4;
        }
        if (!ok) {
            // The next match may begin at any later quote, this name's closing one included.
            i = start;
            continue;
        }
        // The offset is taken before the name is appended, so it is where the name's bytes will
        // begin. Unlike a pointer, it stays right when the array grows.
        map.entries_.push_back({quint32(map.names_.size()), quint32(nameEnd - start), static_cast<char32_t>(cp)});
        map.names_.append(p + start, nameEnd - start);
        i = k;
    }
    // By name, the later of two kept. The installed map comes in order already.
    auto& entries = map.entries_;
    const auto byName = [&map](const Entry& x, const Entry& y) { return map.nameOf(x) < map.nameOf(y); };
    // A stable sort keeps equal names in their order in the text, which the loop below relies on:
    // of "wifi" with e63e and then e63f, the second replaces the first.
    if (!std::is_sorted(entries.begin(), entries.end(), byName))
        std::stable_sort(entries.begin(), entries.end(), byName);
    std::vector<Entry> kept;
    kept.reserve(entries.size());
    for (const Entry& e : entries) {
        if (!kept.empty() && map.nameOf(kept.back()) == map.nameOf(e))
            kept.back() = e;
        else
            kept.push_back(e);
    }
    entries = std::move(kept);
    entries.shrink_to_fit();
    map.names_.squeeze();
    return map;
}

// The view points into names_ and holds only while that array is unchanged.
QLatin1StringView IconCodepoints::nameOf(const Entry& e) const {
    return QLatin1StringView(names_.constData() + e.offset, qsizetype(e.size));
}

std::optional<char32_t> IconCodepoints::find(QStringView name) const {
    // The search needs the order the entries were sorted in. Names hold only a-z, 0-9 and _, so
    // comparing them with each other or with UTF-16 text gives the same order.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                     [this](const Entry& e, QStringView n) { return nameOf(e).compare(n) < 0; });
    // lower_bound() gives the first name not below the wanted one, which may be another name,
    // hence the second test.
    if (it == entries_.end() || nameOf(*it).compare(name) != 0) return std::nullopt;
    return it->codepoint;
}

QHash<QString, char32_t> IconCodepoints::toHash() const {
    QHash<QString, char32_t> hash;
    hash.reserve(qsizetype(entries_.size()));
    for (const Entry& e : entries_) hash.insert(QString(nameOf(e)), e.codepoint);
    return hash;
}

QHash<QString, char32_t> AppIcons::parseCodepoints(QByteArrayView text) {
    return IconCodepoints::parse(text).toHash();
}

bool AppIcons::available() { return !iconFont().family.isEmpty() && !iconFont().codepoints.isEmpty(); }

QString AppIcons::family() { return iconFont().family; }

std::optional<char32_t> AppIcons::codepoint(const QString& name) {
    const auto& f = iconFont();
    // Without the font the codepoint would be drawn from some other font, so the name counts as
    // unknown even if the map has it.
    if (f.family.isEmpty()) return std::nullopt;
    return f.codepoints.find(name);
}

QString AppIcons::glyph(const QString& name) {
    const auto cp = codepoint(name);
    if (!cp) return {};
    return QString::fromUcs4(&*cp, 1);
}

QFont AppIcons::font(int pixelSize) {
    QFont f(family());
    // Qt accepts only pixel sizes above zero.
    f.setPixelSize(std::max(1, pixelSize));
    // With merging off, a character the font lacks is not taken from another installed font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QIcon AppIcons::icon(const QString& name, const QColor& color, QStyle::StandardPixmap fallback) {
    const QString g = glyph(name);
    if (g.isEmpty()) {
        if (fallback != QStyle::SP_CustomBase && QApplication::style())
            return QApplication::style()->standardIcon(fallback);
        qCDebug(lcUi).noquote() << "no icon for" << name;
        return {};
    }
    return QIcon(new GlyphEngine(g, color));
}

QPixmap AppIcons::pixmap(const QString& name, int size, const QColor& color, qreal dpr,
                         QStyle::StandardPixmap fallback) {
    const QString g = glyph(name);
    if (g.isEmpty()) return fallbackPixmap(fallback, size, dpr);
    // The pixmap is allocated in device pixels but painted in logical ones: size 24 at a ratio of
    // 1.5 allocates 36 x 36, while the glyph is still laid out in 24 x 24.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintGlyph(&p, QRect(0, 0, size, size), g, color);
    return pm;
}

void AppIcons::show(QLabel* label, const QString& name, int size, const QColor& color,
                    QStyle::StandardPixmap fallback) {
    if (!label) return;
    const qreal dpr = label->devicePixelRatioF();
    label->setPixmap(pixmap(name, size, color, dpr, fallback));
    // Fixed even when the pixmap is null, so the label keeps its place in the layout.
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
}

} // namespace qm
