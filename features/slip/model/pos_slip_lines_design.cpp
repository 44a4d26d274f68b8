#include "features/slip/api/pos_slip_spec.h"

#include <algorithm>

namespace qm {

bool PosSlipSpec::sharesRowInPicture(PosSlipElement e) const {
    if (!isJoined(e) || e == PosSlipElement::qr) return false;
    const auto prev = printedBefore(e);
    if (!prev || *prev == PosSlipElement::qr || isJoined(*prev)) return false;
    const PosSlipAlign a = alignOf(*prev);
    const PosSlipAlign b = alignOf(e);
    return (a == PosSlipAlign::left && b == PosSlipAlign::right) ||
           (a == PosSlipAlign::right && b == PosSlipAlign::left);
}

PosSlipDesign PosSlipSpec::linesDesign() const {
    const QList<PosSlipElement> elements = drawn();
    QList<PosSlipElement> shared;
    for (PosSlipElement e : elements) {
        if (sharesRowInPicture(e)) shared.append(e);
    }
    PosSlipDesign::Fields d;
    const int gridColumns = shared.isEmpty() ? 1 : 2;
    for (int i = 0; i < gridColumns; ++i) d.columns.append(PosDesignTrack{});

    auto cellFor = [&](PosSlipElement e, int row, int column, int span) {
        PosDesignCell c;
        c.row = row;
        c.column = column;
        c.columnSpan = span;
        c.element = designElementOf(e);
        c.text = e == PosSlipElement::description ? f_.description.trimmed() : QString();
        c.size = pictureSizeDotsOf(e);
        c.bold = boldFor(e);
        c.align = alignOf(e);
        c.verticalAlign = PosVerticalAlign::middle;
        c.angle = angleOf(e);
        c.spare = 0;
        c.box = boxOf(e);
        const PosOffset o = offsetOf(e);
        c.dx = o.dx;
        c.dy = o.dy;
        return c;
    };

    for (qsizetype k = 0; k < elements.size();) {
        const int row = int(d.rows.size());
        d.rows.append(PosDesignTrack{});
        const PosSlipElement e = elements[k];
        int gap = 0;
        if (k + 1 < elements.size() && shared.contains(elements[k + 1])) {
            const PosSlipElement next = elements[k + 1];
            const bool left = alignOf(e) == PosSlipAlign::left;
            d.cells.append(cellFor(e, row, left ? 0 : 1, 1));
            d.cells.append(cellFor(next, row, left ? 1 : 0, 1));
            gap = std::max(gapOf(e), gapOf(next));
            k += 2;
        } else {
            d.cells.append(cellFor(e, row, 0, gridColumns));
            gap = gapOf(e);
            k += 1;
        }
        if (gap > 0) d.rows.append(PosDesignTrack{gap * 24});
    }
    if (d.rows.isEmpty()) d.rows.append(PosDesignTrack{});

    switch (f_.frame) {
    case PosSlipFrame::none: break;
    case PosSlipFrame::lines:
        d.borders.t = PosLineStyle::double_;
        d.borders.b = PosLineStyle::double_;
        break;
    case PosSlipFrame::box: d.borders.t = d.borders.r = d.borders.b = d.borders.l = PosLineStyle::thin; break;
    }

    switch (f_.separator) {
    case PosSeparatorStyle::dashes: d.separator = PosLineStyle::dashed; break;
    case PosSeparatorStyle::equals: d.separator = PosLineStyle::double_; break;
    case PosSeparatorStyle::dots: d.separator = PosLineStyle::dotted; break;
    case PosSeparatorStyle::spacedDots:
        d.separator = PosLineStyle::dotted;
        d.separatorMark = PosSeparatorMark::spacedDots;
        break;
    case PosSeparatorStyle::stars:
        d.separator = PosLineStyle::dotted;
        d.separatorMark = PosSeparatorMark::stars;
        break;
    case PosSeparatorStyle::wave:
        d.separator = PosLineStyle::dashed;
        d.separatorMark = PosSeparatorMark::wave;
        break;
    case PosSeparatorStyle::scissors:
        d.separator = PosLineStyle::dashed;
        d.separatorMark = PosSeparatorMark::scissors;
        break;
    case PosSeparatorStyle::blank:
    case PosSeparatorStyle::none: d.separator = PosLineStyle::none; break;
    }

    d.gapMm = f_.separator == PosSeparatorStyle::none ? 1 : 3;
    d.marginAcross = f_.frame == PosSlipFrame::box ? 4 : 0;
    d.marginDown = f_.frame != PosSlipFrame::none ? 4 : 0;
    d.perRow = f_.format == PosSlipFormat::custom ? f_.perRow : 1;
    d.slipBox = f_.slipBox;
    d.height = f_.heightMm * 8;
    return PosSlipDesign(std::move(d));
}

} // namespace qm
