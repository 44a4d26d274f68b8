#pragma once

#include <QFont>
#include <QString>

namespace qm {

// The fonts of the cards: the embedded Latin face (regular and bold) that
// stands for Helvetica. No fallback: the PDF prints what the face holds.
class CardFonts {
public:
    static QString family();
    // Registers the face with the font database; call once on the UI thread
    // before laying out a card. False when the face could not be loaded.
    static bool ensureLoaded();
    static QFont font(double size, bool bold, bool fallback = false);
    // The text as the PDF prints it: every character beyond U+00FF becomes "?".
    static QString latinOnly(const QString& text);
    // Some character lies beyond U+00FF.
    static bool hasUnprintable(const QString& text);
};

} // namespace qm
