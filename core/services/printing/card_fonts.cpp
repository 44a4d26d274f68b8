#include "core/services/printing/card_fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QList>

#include <algorithm>

namespace qm {

namespace card_fonts_detail {
namespace {
QString loadedFamily;
QString loadedMyanmar;

// The first family of an application font, empty when it did not load.
QString addFace(const char* path, bool& ok) {
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
    ok = ok && id >= 0;
    const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return names.isEmpty() ? QString() : names.first();
}

// Characters that draw nothing and need no glyph: controls and format marks
// (zero-width joiners and spaces of Myanmar text).
bool needsNoGlyph(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
    return QChar::category(c) == QChar::Other_Format;
}

bool drawable(const QFontMetricsF& metrics, char32_t c) { return needsNoGlyph(c) || metrics.inFontUcs4(c); }
} // namespace
} // namespace card_fonts_detail

using namespace card_fonts_detail;

QString CardFonts::family() { return loadedFamily.isEmpty() ? QStringLiteral("Liberation Sans") : loadedFamily; }

QStringList CardFonts::families() {
    return {family(), loadedMyanmar.isEmpty() ? QStringLiteral("Noto Sans Myanmar") : loadedMyanmar};
}

bool CardFonts::ensureLoaded() {
    static bool tried = false;
    static bool ok = true;
    if (tried) return ok;
    tried = true;
    const QString latin = addFace(":/assets/fonts/LiberationSans-Regular.ttf", ok);
    addFace(":/assets/fonts/LiberationSans-Bold.ttf", ok);
    const QString myanmar = addFace(":/assets/fonts/NotoSansMyanmar-Regular.ttf", ok);
    addFace(":/assets/fonts/NotoSansMyanmar-Bold.ttf", ok);
    loadedFamily = latin;
    loadedMyanmar = myanmar;
    return ok;
}

QFont CardFonts::font(double size, bool bold) {
    QFont f;
    f.setFamilies(families());
    f.setPointSizeF(std::max(size, 0.1));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QString CardFonts::latinOnly(const QString& text) {
    QString out;
    for (char32_t c : text.toUcs4()) out += c > 0xFF ? QChar(u'?') : QChar(static_cast<char16_t>(c));
    return out;
}

QString CardFonts::printable(const QString& text) {
    if (!hasUnprintable(text)) return text;
    const QFontMetricsF metrics(font(9, false));
    QString out;
    for (char32_t c : text.toUcs4()) out += drawable(metrics, c) ? QString::fromUcs4(&c, 1) : QStringLiteral("?");
    return out;
}

bool CardFonts::hasUnprintable(const QString& text) {
    bool latin1 = true;
    for (QChar ch : text) latin1 = latin1 && ch.unicode() <= 0xFF;
    if (latin1) return false;
    const QFontMetricsF metrics(font(9, false));
    const QList<uint> codes = text.toUcs4();
    return std::any_of(codes.begin(), codes.end(), [&](uint c) { return !drawable(metrics, c); });
}

} // namespace qm
