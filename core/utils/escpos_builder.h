#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace qm {

enum class EscPosAlign { left, center, right };
enum class EscPosFont { a, b };

struct EscPosStyle {
    EscPosAlign align = EscPosAlign::left;
    bool bold = false;
    int width = 1;  // character width multiplier, 1..8
    int height = 1; // character height multiplier, 1..8
    // None keeps the printer's font as it is.
    std::optional<EscPosFont> font;
    bool operator==(const EscPosStyle&) const = default;
};

// One column of a row: its width in twelfths of the line, its alignment inside it.
struct EscPosColumn {
    QString text;
    int width = 6;
    EscPosAlign align = EscPosAlign::left;
    bool bold = false;
    int size = 1;
};

// A small ESC/POS command builder for one batch of slips. Text is sent in
// Latin-1; no character code table is selected. The style it sends is compared
// with the style it sent last, which starts unknown: the first style command of
// a batch sends alignment, emphasis, font and size in full.
class EscPosBuilder {
public:
    // The printable width in dots and the characters a line holds in font A and in font B.
    EscPosBuilder(int paperDots, int charsFontA, int charsFontB, EscPosFont defaultFont = EscPosFont::a);

    // ESC @.
    QByteArray reset();
    // What changed of alignment (ESC a), emphasis (ESC E), font (ESC M) and size
    // (GS !), then always FS . (cancel Kanji).
    QByteArray styles(const EscPosStyle& style);
    // The style, the Latin-1 text and a line feed.
    QByteArray text(const QString& text, const EscPosStyle& style);
    // Columns side by side on one line, not wrapped: each column starts with
    // ESC $ at its text's position in dots (left, right or centred inside the
    // column less a 5-dot margin), then its style (aligned left: ESC a only
    // acts at the start of a line) and text; one line feed after the row.
    QByteArray row(const QList<EscPosColumn>& columns, EscPosFont font);
    // GS ( k: module size, error correction L, store, print. No line feed.
    QByteArray qrCode(const QString& data, int moduleSize, EscPosAlign align);
    // One line feed.
    static QByteArray emptyLine() { return QByteArray(1, '\n'); }
    // Five line feeds and a full cut.
    static QByteArray cut();

    // Where grid column i (0..12) of a line starts, in dots.
    double columnStart(int i) const;
    double charDots(EscPosFont font) const;

private:
    int paperDots_;
    int charsA_;
    int charsB_;
    EscPosFont defaultFont_;
    std::optional<EscPosStyle> last_;
};

} // namespace qm
