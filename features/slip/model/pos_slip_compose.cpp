/*
 * Turns a slip's settings and the data of one code into the ordered lines to print, counted in
 * character columns. compose sends the classic and compact formats to fixed layouts of their own;
 * otherwise it gathers raw texts through textsFor, walks the drawn elements in order, and adds
 * frame rules, gaps and the closing separator around them. joinSplit decides whether two
 * neighbours can share a line, and a pair it turns down prints as two lines. Texts stay raw until
 * printable is applied, so that a difference can be flagged as substituted.
 */
#include "features/slip/api/pos_slip_spec.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace qm {

namespace pos_slip_compose_detail {
namespace {

// Pads with spaces up to width; a piece already that long comes back unchanged. When centring, the
// odd space goes to the right: 4 characters in 7 columns get 1 before and 2 after.
QString fillOut(const QString& piece, int width, PosSlipAlign align) {
    const int n = width - int(piece.size());
    if (n < 1) return piece;
    switch (align) {
    case PosSlipAlign::right: return QString(n, QLatin1Char(' ')) + piece;
    case PosSlipAlign::center: return QString(n / 2, QLatin1Char(' ')) + piece + QString(n - n / 2, QLatin1Char(' '));
    case PosSlipAlign::left: return piece + QString(n, QLatin1Char(' '));
    }
    return piece;
}

// Cuts at fixed lengths without regard to words. The width must be positive, or the loop would not
// advance; callers check or clamp it. Empty text gives one empty piece, so a boxed element with no
// text still prints a row.
QStringList piecesOf(const QString& text, int width) {
    if (text.size() <= width) return {text};
    QStringList out;
    for (qsizetype i = 0; i < text.size(); i += width) out << text.mid(i, width);
    return out;
}

PosSlipLine textLine(const QString& text, std::optional<PosSlipElement> e, int size, bool bold, bool substituted,
                     PosSlipAlign align) {
    PosSlipLine l;
    l.kind = PosLineKind::text;
    l.text = text;
    l.element = e;
    l.size = size;
    l.bold = bold;
    l.substituted = substituted;
    l.align = align;
    return l;
}

PosSlipLine separatorLine(const QString& text) {
    PosSlipLine l;
    l.kind = PosLineKind::separator;
    l.text = text;
    return l;
}

} // namespace
} // namespace pos_slip_compose_detail

using namespace pos_slip_compose_detail;

QString PosSlipShare::toString() const {
    QString s = QStringLiteral("PosSlipShare(\"") + text + QStringLiteral("\", ") + nameOf(element) +
                QStringLiteral(", x") + QString::number(size);
    if (bold) s += QStringLiteral(", bold");
    if (substituted) s += QStringLiteral(", substituted");
    return s + QStringLiteral(", /") + QString::number(column) + QStringLiteral(")");
}

QString PosSlipLine::toString() const {
    QString s = QStringLiteral("PosSlipLine(") + nameOf(kind) + QStringLiteral(", \"") + text + QStringLiteral("\", ") +
                (element ? nameOf(*element) : QStringLiteral("null")) + QStringLiteral(", x") + QString::number(size);
    if (bold) s += QStringLiteral(", bold");
    if (substituted) s += QStringLiteral(", substituted");
    if (align != PosSlipAlign::center) s += QStringLiteral(", ") + nameOf(align);
    if (share) s += QStringLiteral(" + ") + share->toString();
    return s + QStringLiteral(")");
}

size_t qHash(const PosSlipShare& s, size_t seed) {
    return qHashMulti(seed, s.text, int(s.element), s.size, s.bold, s.substituted, s.column);
}

size_t qHash(const PosSlipLine& l, size_t seed) {
    // A missing element is hashed with the value of code, so has_value() goes in as well to tell
    // the two apart.
    size_t h = qHashMulti(seed, int(l.kind), l.text, l.element.has_value(),
                          int(l.element.value_or(PosSlipElement::code)), l.size, l.bold, l.substituted, int(l.align));
    return l.share ? qHash(*l.share, h) : h;
}

// Replaces one character by one, so the length, and with it the column count, does not change.
QString PosSlipSpec::asGeneratorSends(const QString& text) {
    QString out = text;
    for (QChar& ch : out) {
        switch (ch.unicode()) {
        case 0x2019:
        case 0x00B4: ch = QLatin1Char('\''); break;
        case 0x00BB: ch = QLatin1Char('"'); break;
        case 0x2022: ch = QLatin1Char('.'); break;
        default: break;
        }
    }
    return out;
}

QString PosSlipSpec::serialTextFor(std::optional<int> serial, std::optional<int> total) const {
    // A plain count (0 when unknown) rather than the optional: g++ 12 at -O2 takes
    // *total for maybe-uninitialized.
    const int count = std::max(total.value_or(0), 0);
    const int n = serial.value_or(0);
    QString number;
    if (f_.serialPadded) {
        // Pads to the digits of the total, or to 3 when it is unknown: serial 7 of 250 becomes
        // 007, and with serialOfTotal 007/250. Longer numbers are not cut, and negative ones are
        // not padded, since zeros would land before the minus sign.
        const int digits = count > 0 ? int(QString::number(count).size()) : 3;
        number = QString::number(n);
        if (n >= 0) number = number.rightJustified(digits, QLatin1Char('0'));
    } else {
        number = QString::number(n);
    }
    QString suffix;
    if (count > 0 && f_.serialOfTotal) suffix = QStringLiteral("/") + QString::number(count);
    return f_.serialPrefix + number + suffix;
}

PosSlipSpec::Texts PosSlipSpec::textsFor(const QString& code, const QString& dateText, const QString& planName,
                                         std::optional<int> serial, std::optional<int> serialTotal,
                                         const QString& shopName) const {
    // A missing serial is stored as empty text here, because serialTextFor would print it as 0.
    Texts t;
    t[PosSlipElement::serial] = serial ? serialTextFor(serial, serialTotal) : QString();
    t[PosSlipElement::shopName] = shopNameFor(shopName);
    t[PosSlipElement::qr] = code;
    t[PosSlipElement::plan] = f_.showPlanPrefix ? QStringLiteral("Plan: ") + planName : planName;
    t[PosSlipElement::code] = code;
    t[PosSlipElement::description] = f_.description.trimmed();
    t[PosSlipElement::date] = dateText;
    return t;
}

bool PosSlipSpec::overflows(const QString& text, int n) const { return text.size() > textCapacity(n); }

QStringList PosSlipSpec::wrap(const QString& text, int n) const {
    const int w = columnsAt(n);
    if (w > 0 && text.size() > w) return piecesOf(text, w);
    return {text};
}

// Finds the column, 1 to 11 of a twelve-column grid, where the right half starts when e shares a
// line with the element printed before it. No value means separate lines. Neither may be a QR
// code, one must be aligned left and the other right, both need text, and a line never joins more
// than two, hence the checks on the neighbours at either side.
std::optional<int> PosSlipSpec::joinSplit(PosSlipElement e, const Texts& texts) const {
    if (e == PosSlipElement::qr) return std::nullopt;
    if (f_.format == PosSlipFormat::custom && f_.perRow >= 2) return std::nullopt;
    const auto prev = printedBefore(e);
    if (!prev || *prev == PosSlipElement::qr) return std::nullopt;
    if (isJoined(*prev)) return std::nullopt;
    if (const auto after = printedAfter(e); after && isJoined(*after)) return std::nullopt;
    const PosSlipAlign ap = alignOf(*prev);
    const PosSlipAlign ae = alignOf(e);
    const bool pair = (ap == PosSlipAlign::left && ae == PosSlipAlign::right) ||
                      (ap == PosSlipAlign::right && ae == PosSlipAlign::left);
    if (!pair) return std::nullopt;
    const PosSlipElement left = ap == PosSlipAlign::left ? *prev : e;
    const PosSlipElement right = ap == PosSlipAlign::left ? e : *prev;
    auto textOf = [&](PosSlipElement x) {
        const auto it = texts.find(x);
        return printable(it == texts.end() ? QString() : it->second);
    };
    const QString l = textOf(left);
    const QString r = textOf(right);
    if (l.isEmpty() || r.isEmpty()) return std::nullopt;
    // In a box each half carries one bar, so each text counts one character longer.
    const int edge = f_.format == PosSlipFormat::custom && f_.frame == PosSlipFrame::box ? 2 : 0;
    const int lenL = int(l.size()) + edge / 2;
    const int lenR = int(r.size()) + edge / 2;
    const int sizeL = sizeStepOf(left);
    const int sizeR = sizeStepOf(right);
    // The extra 1 keeps a column free between the halves: in 32 columns at size 1, lengths 15 and
    // 16 pass and 16 and 16 do not.
    if (sizeL * lenL + sizeR * lenR + 1 > columns()) return std::nullopt;
    const double d = PosPapers::printableDots(printedPaper());
    // Column starts in dots, with 5 more dots taken off each half before whole characters are
    // counted. With 384 printable dots and 12-dot cells, column 6 starts at 191: the left half
    // holds (191 - 5) / 12, so 15 characters at size 1, and the right (383 - 5 - 191) / 12, also
    // 15. The first column that suits both halves wins.
    auto start = [d](int i) { return i == 0 ? 0.0 : i * d / 12.0 - 1.0; };
    const double c = cellDots();
    for (int i = 1; i <= 11; ++i) {
        const bool leftFits = std::floor((start(i) - 5 - start(0)) / (c * sizeL)) >= lenL;
        const bool rightFits = std::floor((start(12) - 5 - start(i)) / (c * sizeR)) >= lenR;
        if (leftFits && rightFits) return i;
    }
    return std::nullopt;
}

QList<PosSlipLine> PosSlipSpec::composeClassic(const QString& code, const QString& planName,
                                               const QString& shopName) const {
    auto fixed = [](const QString& text, PosSlipElement e, bool bold, int size) {
        // The replacements of asGeneratorSends come first, so substituted reports only what
        // printable changed after them, not a curly quote made straight.
        const QString t = asGeneratorSends(text);
        const QString p = printable(t);
        return textLine(p, e, size, bold, p != t, PosSlipAlign::center);
    };
    return {
        fixed(shopName, PosSlipElement::shopName, true, 1),
        fixed(QStringLiteral("Plan: ") + planName, PosSlipElement::plan, false, 1),
        fixed(QStringLiteral("Code: ") + code, PosSlipElement::code, true, 2),
        separatorLine(QString(32, QLatin1Char('-'))),
    };
}

// Plan and code share one line, which is marked as the code element and so takes size 2 and bold
// as a whole.
QList<PosSlipLine> PosSlipSpec::composeCompact(const QString& code, const QString& planName) const {
    const QString t = asGeneratorSends(planName + QStringLiteral(" : ") + code);
    const QString p = printable(t);
    return {
        textLine(p, PosSlipElement::code, 2, true, p != t, PosSlipAlign::center),
        separatorLine(QString(37, QLatin1Char('-'))),
    };
}

QList<PosSlipLine> PosSlipSpec::compose(const QString& code, const QString& dateText, const QString& planName,
                                        const QString& shopName, std::optional<int> serial,
                                        std::optional<int> serialTotal) const {
    if (f_.format == PosSlipFormat::classic) return composeClassic(code, planName, shopName);
    if (f_.format == PosSlipFormat::compact) return composeCompact(code, planName);
    // Without a serial, a copy with showSerial cleared does the composing, so no empty serial line
    // or gap is laid out. The cleared flag keeps the nested call from coming back here.
    if (f_.showSerial && !serial) {
        return copyWith([](Fields& f) { f.showSerial = false; })
            .compose(code, dateText, planName, shopName, std::nullopt, serialTotal);
    }
    const Texts texts = textsFor(code, dateText, planName, serial, serialTotal, shopName);
    const QList<PosSlipElement> elements = drawn();
    const bool boxed = printedFrame() == PosSlipFrame::box;
    QList<PosSlipLine> out;
    auto rule = [&] {
        PosSlipLine l;
        l.kind = PosLineKind::rule;
        l.text = PosSlipFrames::ruleFor(printedFrame(), columns());
        out.append(l);
    };
    auto gapLines = [&](int n) {
        for (int k = 0; k < n; ++k) {
            if (boxed) {
                // Gap lines inside a box keep their side bars so that the frame does not break: 32
                // columns give 30 spaces between two bars.
                const int inner = std::max(1, columnsAt(1) - 2);
                out.append(textLine(QStringLiteral("|") + QString(inner, QLatin1Char(' ')) + QStringLiteral("|"),
                                    std::nullopt, 1, false, false, PosSlipAlign::center));
            } else {
                out.append(PosSlipLine::blank());
            }
        }
    };
    auto raw = [&](PosSlipElement e) {
        const auto it = texts.find(e);
        return it == texts.end() ? QString() : it->second;
    };

    if (printedFrame() != PosSlipFrame::none) rule();
    for (qsizetype i = 0; i < elements.size();) {
        const PosSlipElement e = elements[i];
        if (e == PosSlipElement::qr) {
            const QString t = printable(code);
            PosSlipLine l;
            l.kind = PosLineKind::qr;
            l.text = t;
            l.element = PosSlipElement::qr;
            l.substituted = t != code;
            l.align = alignOf(PosSlipElement::qr);
            out.append(l);
            // The gap after a QR code uses plain blank lines even in a box, unlike gapLines.
            for (int k = 0; k < gapOf(PosSlipElement::qr); ++k) out.append(PosSlipLine::blank());
            ++i;
            continue;
        }
        std::optional<PosSlipElement> next;
        // Only the element right after e can join it. If joinSplit finds no room, e prints alone
        // and the next element gets its own line on the following pass.
        if (i + 1 < elements.size() && isJoined(elements[i + 1])) next = elements[i + 1];
        const std::optional<int> split = next ? joinSplit(*next, texts) : std::nullopt;
        if (!split) {
            const QString r = raw(e);
            const QString t = printable(r);
            const int size = sizeStepOf(e);
            const bool bold = boldFor(e);
            if (!boxed) {
                out.append(textLine(t, e, size, bold, t != r, alignOf(e)));
            } else {
                // Two columns go to the bars. With 16 columns at this size, inner is 14 and a text
                // of 20 characters becomes rows of 14 and 6, both padded to 14 so that the right
                // bars line up. The padding already holds the alignment, so the finished row is
                // centred as a whole.
                const int inner = std::max(1, columnsAt(size) - 2);
                for (const QString& piece : piecesOf(t, inner)) {
                    out.append(textLine(QStringLiteral("|") + fillOut(piece, inner, alignOf(e)) + QStringLiteral("|"),
                                        e, size, bold, t != r, PosSlipAlign::center));
                }
            }
            gapLines(gapOf(e));
            ++i;
            continue;
        }
        // joinSplit gave a column only for one left and one right alignment, so testing e settles
        // both sides. The left text becomes the line and the right one its share, whichever comes
        // first in the element order.
        const PosSlipElement left = alignOf(e) == PosSlipAlign::left ? e : *next;
        const PosSlipElement right = left == e ? *next : e;
        const QString rawL = raw(left);
        const QString rawR = raw(right);
        const QString l = printable(rawL);
        const QString r = printable(rawR);
        PosSlipLine line = textLine(boxed ? QStringLiteral("|") + l : l, left, sizeStepOf(left), boldFor(left),
                                    l != rawL, PosSlipAlign::left);
        line.share = PosSlipShare{
            boxed ? r + QStringLiteral("|") : r, right, sizeStepOf(right), boldFor(right), r != rawR, *split};
        out.append(line);
        // The pair ends on one line, so the larger of its two gaps applies, not their sum.
        gapLines(std::max(gapOf(e), gapOf(*next)));
        i += 2;
    }
    if (printedFrame() != PosSlipFrame::none) rule();
    // A blank separator still feeds one line; a style that does not print adds nothing.
    if (f_.separator == PosSeparatorStyle::blank) {
        out.append(PosSlipLine::blank());
    } else if (PosSeparatorStyles::prints(f_.separator)) {
        out.append(separatorLine(PosSeparatorStyles::rowFor(f_.separator, columns())));
    }
    return out;
}

QList<QList<PosSlipLine>> PosSlipSpec::composeAll(const QStringList& codes, const QString& dateText,
                                                  const QString& planName, std::optional<int> serialTotal,
                                                  const QList<std::optional<int>>& serials,
                                                  const QString& shopName) const {
    QList<QList<PosSlipLine>> out;
    out.reserve(codes.size());
    for (qsizetype i = 0; i < codes.size(); ++i) {
        // Serials are matched to codes by position. Codes past the end of a shorter list get none,
        // and compose then leaves the serial out of those slips.
        const std::optional<int> serial = i < serials.size() ? serials[i] : std::nullopt;
        out.append(compose(codes[i], dateText, planName, shopName, serial, serialTotal));
    }
    return out;
}

} // namespace qm
