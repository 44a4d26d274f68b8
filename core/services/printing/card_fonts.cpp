#include "core/services/printing/card_fonts.h"

#include <QFontDatabase>
#include <QList>
#include <QStringList>

#include <algorithm>

namespace qm {

namespace card_fonts_detail {
namespace {
QString loadedFamily;

bool beyondLatin1(const QString& text) {
    for (char32_t c : text.toUcs4())
        if (c > 0xFF) return true;
    return false;
}
} // namespace
} // namespace card_fonts_detail

using namespace card_fonts_detail;

QString CardFonts::family() { return loadedFamily.isEmpty() ? QStringLiteral("Liberation Sans") : loadedFamily; }

bool CardFonts::ensureLoaded() {
    static bool tried = false;
    static bool ok = false;
    if (tried) return ok;
    tried = true;
    const int regular = QFontDatabase::addApplicationFont(QStringLiteral(":/assets/fonts/LiberationSans-Regular.ttf"));
    const int bold = QFontDatabase::addApplicationFont(QStringLiteral(":/assets/fonts/LiberationSans-Bold.ttf"));
    if (regular >= 0) {
        const QStringList families = QFontDatabase::applicationFontFamilies(regular);
        if (!families.isEmpty()) loadedFamily = families.first();
    }
    ok = regular >= 0 && bold >= 0;
    return ok;
}

QFont CardFonts::font(double size, bool bold, bool fallback) {
    QFont f(family());
    f.setPointSizeF(std::max(size, 0.1));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    if (!fallback) f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QString CardFonts::latinOnly(const QString& text) {
    if (!beyondLatin1(text)) return text;
    QString out;
    for (char32_t c : text.toUcs4()) out += c > 0xFF ? QChar(u'?') : QChar(static_cast<char16_t>(c));
    return out;
}

bool CardFonts::hasUnprintable(const QString& text) { return beyondLatin1(text); }

} // namespace qm
