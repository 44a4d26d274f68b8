#include "core/utils/text_breaks.h"

#include "core/utils/utils_log.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace qm {

namespace text_breaks_detail {
namespace {

enum class Kind { line, character };

// The iterators of one thread, made on first use (making one is slow).
struct Iterators {
    Iterators() {
        UErrorCode status = U_ZERO_ERROR;
        line.reset(icu::BreakIterator::createLineInstance(icu::Locale("my"), status));
        if (U_SUCCESS(status)) character.reset(icu::BreakIterator::createCharacterInstance(icu::Locale("my"), status));
        if (U_FAILURE(status)) {
            qCWarning(lcText).noquote() << "no break iterator:" << u_errorName(status);
            line.reset();
            character.reset();
        }
    }
    std::unique_ptr<icu::BreakIterator> line;
    std::unique_ptr<icu::BreakIterator> character;
};

thread_local const Iterators iterators;

icu::BreakIterator* iterator(Kind kind) {
    return kind == Kind::line ? iterators.line.get() : iterators.character.get();
}

// The inner boundaries the iterator finds, or every position when there is none.
std::vector<int> boundaries(const QString& text, Kind kind) {
    std::vector<int> out;
    if (text.size() < 2) return out;
    icu::BreakIterator* it = iterator(kind);
    if (!it) {
        for (int i = 1; i < text.size(); ++i)
            if (!(text[i].isLowSurrogate() && text[i - 1].isHighSurrogate())) out.push_back(i);
        return out;
    }
    const icu::UnicodeString source(false, reinterpret_cast<const UChar*>(text.utf16()),
                                    static_cast<int32_t>(text.size()));
    it->setText(source);
    for (int32_t at = it->next(); at != icu::BreakIterator::DONE; at = it->next())
        if (at > 0 && at < text.size()) out.push_back(at);
    // The iterator points into `text`: let it go before the text does.
    thread_local const icu::UnicodeString nothing;
    it->setText(nothing);
    return out;
}

bool inMyanmarBlocks(char16_t u) {
    return (u >= 0x1000 && u <= 0x109F) || (u >= 0xAA60 && u <= 0xAA7F) || (u >= 0xA9E0 && u <= 0xA9FF);
}

constexpr char16_t kVirama = 0x1039;
constexpr char16_t kAsat = 0x103A;

// A Myanmar sign that leans on the letter before it: medials, vowel signs,
// tone marks, asat and virama (the grapheme rules let some of them start a
// cluster of their own: U+102B, U+102C, U+1038).
bool isMyanmarSign(char16_t u) { return inMyanmarBlocks(u) && QChar::isMark(u); }

bool isSpace(QChar c) { return c == QLatin1Char(' ') || c == QChar(0x200B) || c == QLatin1Char('\t'); }

QString trimmedLine(QStringView piece) {
    while (!piece.isEmpty() && (isSpace(piece.front()) || piece.front().isSpace())) piece = piece.mid(1);
    while (!piece.isEmpty() && (isSpace(piece.back()) || piece.back().isSpace())) piece.chop(1);
    return piece.toString();
}

qreal inkWidth(const TextWidth& measure, QStringView piece) {
    while (!piece.isEmpty() && isSpace(piece.back())) piece.chop(1);
    return piece.isEmpty() ? 0 : measure(piece.toString());
}

constexpr qreal kSlack = 0.5;

struct LineRange {
    int from;
    int to;
};

// Where each line of the text begins and ends (spaces at its ends included).
std::vector<LineRange> lineRanges(const QString& text, qreal width, const TextWidth& measure) {
    std::vector<LineRange> out;
    int offset = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        const QStringView all(paragraph);
        const auto fits = [&](int from, int to) {
            return inkWidth(measure, all.mid(from, to - from)) <= width + kSlack;
        };
        const auto addLine = [&](int from, int to) { out.push_back({offset + from, offset + to}); };
        std::vector<int> clusters;
        bool clustersMade = false;
        // Cuts [from, to) at clusters into full lines; gives where the part that fits begins.
        const auto cutWide = [&](int from, int to) {
            if (!clustersMade) {
                clusters = clusterBoundaries(paragraph);
                clustersMade = true;
            }
            while (!fits(from, to)) {
                auto next = std::upper_bound(clusters.begin(), clusters.end(), from);
                int end = next != clusters.end() && *next < to ? *next : to;
                if (end == to) break; // one cluster wider than the line
                for (auto c = next + 1; c != clusters.end() && *c < to && fits(from, *c); ++c) end = *c;
                addLine(from, end);
                from = end;
            }
            return from;
        };
        std::vector<int> cuts = lineBreakOpportunities(paragraph);
        cuts.push_back(static_cast<int>(paragraph.size()));
        int start = 0;
        int fitted = 0; // the end of what fits on the line so far
        for (int cut : cuts) {
            if (fits(start, cut)) {
                fitted = cut;
                continue;
            }
            if (fitted > start) {
                addLine(start, fitted);
                start = fitted;
                if (fits(start, cut)) {
                    fitted = cut;
                    continue;
                }
            }
            start = cutWide(start, cut);
            fitted = cut;
        }
        if (start < paragraph.size() || paragraph.isEmpty()) addLine(start, static_cast<int>(paragraph.size()));
        offset += static_cast<int>(paragraph.size()) + 1;
    }
    return out;
}

} // namespace
} // namespace text_breaks_detail

using namespace text_breaks_detail;

std::vector<int> lineBreakOpportunities(const QString& text) {
    // The dictionary splits words it does not know (loans such as "ကဒ်")
    // between a consonant and its asat: those breaks are dropped.
    std::vector<int> out = boundaries(text, Kind::line);
    out.erase(std::remove_if(out.begin(), out.end(), [&text](int at) { return insideMyanmarSyllable(text, at); }),
              out.end());
    return out;
}

bool insideMyanmarSyllable(QStringView text, int at) {
    if (at <= 0 || at >= text.size()) return false;
    const char16_t before = text[at - 1].unicode();
    const char16_t here = text[at].unicode();
    if (!inMyanmarBlocks(before) || !inMyanmarBlocks(here)) return false;
    // A sign belongs to the letter before it, a stacked consonant to the one above it.
    if (isMyanmarSign(here) || before == kVirama) return true;
    // A consonant killed by asat (or stacking under the next) closes the syllable before.
    for (int i = at + 1; i < text.size() && isMyanmarSign(text[i].unicode()); ++i) {
        const char16_t sign = text[i].unicode();
        if (sign == kAsat || sign == kVirama) return true;
        if (sign != 0x1037 && sign != 0x1036) break;
    }
    return false;
}

std::vector<int> clusterBoundaries(const QString& text) {
    std::vector<int> out = boundaries(text, Kind::character);
    out.erase(std::remove_if(out.begin(), out.end(), [&text](int at) { return insideMyanmarSyllable(text, at); }),
              out.end());
    return out;
}

QStringList breakLinesBy(const QString& text, qreal width, const TextWidth& measure) {
    QStringList lines;
    for (const LineRange& r : lineRanges(text, width, measure))
        lines << trimmedLine(QStringView(text).mid(r.from, r.to - r.from));
    return lines;
}

QStringList elideLinesBy(const QString& text, qreal width, int maxLines, const TextWidth& measure) {
    const std::vector<LineRange> ranges = lineRanges(text, width, measure);
    QStringList lines;
    const std::size_t kept = std::max(1, maxLines);
    for (std::size_t i = 0; i < ranges.size() && i + 1 < kept; ++i)
        lines << trimmedLine(QStringView(text).mid(ranges[i].from, ranges[i].to - ranges[i].from));
    if (ranges.size() <= kept) {
        if (ranges.size() == kept)
            lines << trimmedLine(QStringView(text).mid(ranges.back().from, ranges.back().to - ranges.back().from));
        return lines;
    }
    QString rest = text.mid(ranges[kept - 1].from);
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    lines << elideAtGraphemeBy(trimmedLine(rest), width, measure);
    return lines;
}

QString elideAtGraphemeBy(const QString& text, qreal width, const TextWidth& measure) {
    if (text.isEmpty() || measure(text) <= width + kSlack) return text;
    const QString ellipsis(QChar(0x2026));
    const auto shortened = [&](int end) {
        QStringView kept = QStringView(text).left(end);
        while (!kept.isEmpty() && isSpace(kept.back())) kept.chop(1);
        return kept.toString() + ellipsis;
    };
    const std::vector<int> cuts = clusterBoundaries(text);
    // The widths of the starts grow with their length: the last that fits.
    auto first = cuts.begin();
    auto last = cuts.end();
    while (first != last) {
        const auto mid = first + (last - first) / 2;
        if (measure(shortened(*mid)) <= width + kSlack)
            first = mid + 1;
        else
            last = mid;
    }
    if (first != cuts.begin()) return shortened(*(first - 1));
    return measure(ellipsis) <= width + kSlack ? ellipsis : QString();
}

} // namespace qm
