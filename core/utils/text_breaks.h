#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace qm {

// Where a text may be broken into lines or cut short without tearing a letter
// or a syllable. Myanmar is written without spaces between words: ICU's line
// break iterator (with its Burmese dictionary) gives the word breaks, and a
// cut inside a word keeps each Myanmar syllable whole (a consonant with its
// medials, vowel signs, tone marks and killed or stacked finals).

// The advance of a text in some font.
using TextWidth = std::function<qreal(const QString&)>;

// Positions (0 < p < size) after which a new line may start, by ICU's line
// break iterator, none inside a Myanmar syllable; spaces stay at the end of
// the piece before.
std::vector<int> lineBreakOpportunities(const QString& text);

// Positions (0 < p < size) where the text may be cut: grapheme cluster
// boundaries that do not fall inside a Myanmar syllable.
std::vector<int> clusterBoundaries(const QString& text);

// Whether cutting the text before `at` falls inside a Myanmar syllable.
bool insideMyanmarSyllable(QStringView text, int at);

// The text in lines no wider than `width`: broken at explicit line breaks and
// at line break opportunities; a piece wider than the width is cut at cluster
// boundaries (one cluster wider than the width stands alone). Spaces at the
// ends of a line are dropped.
QStringList breakLinesBy(const QString& text, qreal width, const TextWidth& measure);

// At most `maxLines` of those lines; when there are more, the last one kept
// holds the rest of the text (its line breaks as spaces), elided.
QStringList elideLinesBy(const QString& text, qreal width, int maxLines, const TextWidth& measure);

// The text when it fits the width; otherwise its longest start that ends on a
// cluster boundary and fits with "…" after it (the ellipsis alone when no
// cluster fits, nothing when not even that fits).
QString elideAtGraphemeBy(const QString& text, qreal width, const TextWidth& measure);

// The same, measured by font metrics (QFontMetrics or QFontMetricsF).
template <class Metrics>
QStringList breakLines(const QString& text, qreal width, const Metrics& metrics) {
    return breakLinesBy(text, width, [&metrics](const QString& s) { return qreal(metrics.horizontalAdvance(s)); });
}

template <class Metrics>
QStringList elideLines(const QString& text, qreal width, int maxLines, const Metrics& metrics) {
    return elideLinesBy(text, width, maxLines,
                        [&metrics](const QString& s) { return qreal(metrics.horizontalAdvance(s)); });
}

template <class Metrics>
QString elideAtGrapheme(const QString& text, qreal width, const Metrics& metrics) {
    return elideAtGraphemeBy(text, width, [&metrics](const QString& s) { return qreal(metrics.horizontalAdvance(s)); });
}

} // namespace qm
