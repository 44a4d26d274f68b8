#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStyle>

#include <optional>
#include <vector>

class QLabel;
class QPainter;

namespace qm {

// The icon font's codepoints by name, held compact: every name's bytes in
// one array and an entry per name, sorted, that points into it.
class IconCodepoints {
public:
    // From the installed stylesheet variables file: lines of `"name": e63e,`;
    // of a name given twice, the later counts.
    static IconCodepoints parse(QByteArrayView text);
    std::optional<char32_t> find(QStringView name) const;
    qsizetype size() const { return qsizetype(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }
    QHash<QString, char32_t> toHash() const;

private:
    struct Entry {
        quint32 offset;
        quint32 size;
        char32_t codepoint;
    };
    QLatin1StringView nameOf(const Entry& e) const;
    QByteArray names_;
    std::vector<Entry> entries_;
};

// The icons of the screens, drawn from the Material Design icon font
// (Debian's fonts-material-design-icons-iconfont) by their Material names
// ("wifi", "cloud_done", ...). The font and its codepoint map are read from
// their installed paths on first use; where either is missing, or a name is
// unknown, Qt's standard pixmap given as the fallback stands in.
class AppIcons {
public:
    // Whether the font and its codepoints could be loaded.
    static bool available();
    static QString family();
    static std::optional<char32_t> codepoint(const QString& name);
    // The icon's character (empty when the name is unknown or the font missing).
    static QString glyph(const QString& name);
    static QFont font(int pixelSize);

    // An icon in a colour (greyed when disabled); scales to any size.
    static QIcon icon(const QString& name, const QColor& color,
                      QStyle::StandardPixmap fallback = QStyle::SP_CustomBase);
    static QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0,
                          QStyle::StandardPixmap fallback = QStyle::SP_CustomBase);
    // Shows the icon in a label at a size.
    static void show(QLabel* label, const QString& name, int size, const QColor& color,
                     QStyle::StandardPixmap fallback = QStyle::SP_CustomBase);

    // The codepoint map as the installed stylesheet variables file has it:
    // lines of `"name": e63e,`.
    static QHash<QString, char32_t> parseCodepoints(QByteArrayView text);

    // Installed paths (tests point them elsewhere).
    static QString fontPath();
    static QString codepointsPath();
};

namespace app_icons_detail {
// Draws an icon's character centred in `rect`, as drawText() with
// AppIcons::font() of the rect's smaller side draws it.
void paintGlyph(QPainter* p, const QRect& rect, const QString& glyph, const QColor& color);
} // namespace app_icons_detail

} // namespace qm
