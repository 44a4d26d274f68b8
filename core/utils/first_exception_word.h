#pragma once

#include <QString>

namespace qm {

// A failure text with its first "Exception: " taken out, wherever it stands
// (a leading one only: dropExceptionPrefix).
inline QString dropFirstExceptionWord(const QString& text) {
    const QString word = QStringLiteral("Exception: ");
    QString out = text;
    const qsizetype at = out.indexOf(word);
    if (at >= 0) out.remove(at, word.size());
    return out;
}

} // namespace qm
