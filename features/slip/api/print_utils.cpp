/*
 * Turns the voucher codes of one plan into printer bytes. generateReceipt takes one of two paths:
 * textReceipt writes printer commands line by line from composed slips, while the picture path
 * renders one row of slips at a time and collects the bitmaps in a writer. slipContents supplies
 * the words for the picture path and for picturePiece, so both draw the same texts. On that path
 * codes and serials are paired by index, and a code without a serial gets an empty serial text.
 */
#include "features/slip/api/print_utils.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/escpos_builder.h"

namespace qm {

namespace print_utils_detail {
namespace {

EscPosAlign escAlign(PosSlipAlign a) {
    switch (a) {
    case PosSlipAlign::left: return EscPosAlign::left;
    case PosSlipAlign::center: return EscPosAlign::center;
    case PosSlipAlign::right: return EscPosAlign::right;
    }
    // Reached when the value is none of the three enumerators; the slip then prints from the left
    // edge.
    return EscPosAlign::left;
}

// Cuts n serials starting at from and pads with nullopt past the end, so the result has n entries
// and stays in step with the codes of the same row. With serials {7, 8}, from 1 and n 2 it gives
// {8, none}.
QList<std::optional<int>> slice(const QList<std::optional<int>>& serials, qsizetype from, qsizetype n) {
    QList<std::optional<int>> out;
    for (qsizetype i = from; i < from + n; ++i) out.append(i < serials.size() ? serials[i] : std::nullopt);
    return out;
}

} // namespace
} // namespace print_utils_detail

using namespace print_utils_detail;

QString PrintUtils::formatSlipDate(const QDateTime& date) {
    const QDate d = date.date();
    // Each number is padded to two digits. The second remainder keeps the year from going
    // negative: 2031 gives 31, and year -1 gives (-1 + 100) % 100 = 99.
    return QStringLiteral("%1/%2/%3")
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(((d.year() % 100) + 100) % 100, 2, 10, QLatin1Char('0'));
}

PosCellTest PrintUtils::isLineOf(PosSlipElement element) {
    // The element is captured by value, so the returned test stays usable after this call ends.
    return [element](const PosDesignCell& cell) { return PosSlipSpec::elementOfDesign(cell.element) == element; };
}

int PrintUtils::pictureDots(const PosSlipSpec& spec) {
    // The paper setting counts in the custom format alone; other formats are drawn at the 58 mm
    // width whatever paper is set.
    return spec.format() == PosSlipFormat::custom ? PosPapers::printableDots(spec.paper())
                                                  : PosPapers::printableDots(PosPaper::mm58);
}

QList<PosSlipContent> PrintUtils::slipContents(const PosSlipSpec& spec, const QStringList& codes,
                                               const QString& dateText, const QString& planName, int serialTotal,
                                               const QList<std::optional<int>>& serials, const QString& shopName) {
    QList<PosSlipContent> out;
    out.reserve(codes.size());
    for (qsizetype i = 0; i < codes.size(); ++i) {
        PosSlipContent c;
        c.shopName = spec.shopNameFor(shopName);
        c.planText = spec.showPlanPrefix() ? QStringLiteral("Plan: ") + planName : planName;
        c.planProfile = spec.planProfile();
        c.code = codes[i];
        c.date = dateText;
        // The serial list may be shorter than the code list, or hold gaps; both cases leave the
        // serial text empty and the slip is still made.
        const std::optional<int> serial = i < serials.size() ? serials[i] : std::nullopt;
        c.serial = serial ? spec.serialTextFor(serial, serialTotal) : QString();
        out.append(c);
    }
    return out;
}

PosRenderedPiece PrintUtils::picturePiece(const PosSlipSpec& spec, const QStringList& codes, const QString& dateText,
                                          const QString& planName, int serialTotal,
                                          const QList<std::optional<int>>& serials, const QString& shopName) {
    return PosSlipRenderer::renderPiece(spec.linesDesign(), pictureDots(spec),
                                        slipContents(spec, codes, dateText, planName, serialTotal, serials, shopName));
}

QByteArray PrintUtils::textReceipt(const QStringList& codes, const QString& shopName, const QString& planName,
                                   bool endOfRun, bool cutAfterEach, int serialTotal,
                                   const QList<std::optional<int>>& serials, const PosSlipSpec& spec,
                                   const QString& dateText) {
    const PosPaper paper = spec.printedPaper();
    const EscPosFont font = spec.printedFont() == PosSlipFont::narrow ? EscPosFont::b : EscPosFont::a;
    EscPosBuilder b(PosPapers::printableDots(paper), PosPapers::charsFontA(paper), PosPapers::charsFontB(paper), font);
    QByteArray out;
    // The reset goes out once, ahead of the first slip, and just for batches that print a frame or
    // a serial. Other batches start directly with their first line.
    if (spec.printedFrame() != PosSlipFrame::none || spec.printedShowsSerial()) out += b.reset();
    const auto slips = spec.composeAll(codes, dateText, planName, serialTotal, serials, shopName);
    for (const auto& lines : slips) {
        for (const PosSlipLine& line : lines) {
            switch (line.kind) {
            // The integer division turns the wanted size in dots into the builder's size step: 180
            // dots give 6, and 200 dots also give 6.
            case PosLineKind::qr: out += b.qrCode(line.text, spec.qrDots() / 30, escAlign(line.align)); break;
            case PosLineKind::blank: out += EscPosBuilder::emptyLine(); break;
            case PosLineKind::text:
            case PosLineKind::separator:
            case PosLineKind::rule:
                // A line with a share puts two texts on one printed line. Their widths add up to
                // 12 units: a left column of 8 leaves 4 for the right-aligned one.
                if (line.share) {
                    out += b.row({EscPosColumn{line.text, line.share->column, EscPosAlign::left, line.bold, line.size},
                                  EscPosColumn{line.share->text, 12 - line.share->column, EscPosAlign::right,
                                               line.share->bold, line.share->size}},
                                 font);
                } else {
                    out += b.text(line.text, EscPosStyle{escAlign(line.align), line.bold, line.size, line.size, font});
                }
                break;
            }
        }
        if (cutAfterEach) out += EscPosBuilder::cut();
    }
    // Skipped when each slip was already cut, since the last slip's own cut ends the run and a
    // second one would follow it directly.
    if (endOfRun && !cutAfterEach) out += EscPosBuilder::cut();
    return out;
}

// The parameters are taken by value because the coroutine can suspend between rows; references to
// a caller's temporaries could dangle by the time it resumes.
QCoro::Task<PosRasterBytes> PrintUtils::generateReceipt(QList<UnusedUser> vouchers, QString shopName, QString planName,
                                                        bool endOfRun, bool cutAfterEach, int serialTotal,
                                                        QList<std::optional<int>> serials, PosSlipSpec spec,
                                                        std::optional<QDateTime> date) {
    // The clock is read once, before any rendering, so a long batch that runs past midnight still
    // carries one date.
    const QString dateText = formatSlipDate(date.value_or(Clock::system().now()));
    QStringList codes;
    codes.reserve(vouchers.size());
    for (const UnusedUser& u : vouchers) codes << u.code;

    if (!spec.printsAsPictureFor(planName, shopName)) {
        co_return PosRasterBytes::plain(
            textReceipt(codes, shopName, planName, endOfRun, cutAfterEach, serialTotal, serials, spec, dateText));
    }

    PosRasterWriter writer(spec.olderPrinterMode(), spec.printSpeed());
    // perRow is also the loop's step, so it must be at least 1 for the loop to advance.
    const int perRow = spec.format() == PosSlipFormat::custom ? spec.perRow() : 1;
    const int dots = pictureDots(spec);
    const PosSlipDesign design = spec.linesDesign();
    for (qsizetype from = 0; from < codes.size(); from += perRow) {
        // Yields before each row except the first, so a batch of a single row finishes without
        // giving up its turn.
        if (from > 0) co_await NextTurn{};
        const QStringList piece = codes.mid(from, perRow);
        const auto contents =
            slipContents(spec, piece, dateText, planName, serialTotal, slice(serials, from, piece.size()), shopName);
        // The last row may hold fewer codes than perRow: 7 codes at 3 per row give pieces of 3, 3
        // and 1. The serials are sliced by the piece's real size, from the same start index.
        const PosRenderedPiece rendered = PosSlipRenderer::renderPiece(design, dots, contents);
        // An empty bitmap adds no bands, but the cut below is still written for its row.
        if (rendered.bitmap.width > 0 && rendered.bitmap.height > 0) {
            if (writer.olderPrinter())
                writer.addColumnBands(rendered.bitmap);
            else
                writer.addRasterBands(rendered.bitmap);
        }
        // In picture mode the cut falls after a whole row of slips, whereas textReceipt cuts after
        // each single slip.
        if (cutAfterEach) writer.addCut(EscPosBuilder::cut());
    }
    // The closing cut is handed to finish instead of being added as a band, and is left out when
    // the rows were already cut one by one.
    const std::optional<QByteArray> cut =
        endOfRun && !cutAfterEach ? std::optional<QByteArray>(EscPosBuilder::cut()) : std::nullopt;
    co_return writer.finish(cut, endOfRun);
}

} // namespace qm
