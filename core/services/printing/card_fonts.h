#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace qm {

// The fonts of the PDF documents: an embedded Latin face (regular and bold)
// that stands for Helvetica and, for the Myanmar script, Noto Sans Myanmar.
// Texts of other scripts take the toolkit's own fallback fonts, which the PDF
// embeds as well.
class CardFonts {
public:
    static QString family();
    // The families a text is set in, Latin face first.
    static QStringList families();
    // Registers the faces with the font database; call once on the UI thread
    // before laying out a card. False when a face could not be loaded.
    static bool ensureLoaded();
    static QFont font(double size, bool bold);
    // The text as a Latin-only document prints it: every character beyond
    // U+00FF becomes "?".
    static QString latinOnly(const QString& text);
    // The text as the cards print it: a character no font can draw becomes "?".
    static QString printable(const QString& text);
    // Some character of the text has no glyph in any font the cards can use.
    static bool hasUnprintable(const QString& text);
};

} // namespace qm
