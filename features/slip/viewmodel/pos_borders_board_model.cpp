/*
 * Edits the line boxes of the picked elements, or of the whole slip, on a working copy of the slip
 * settings. A pick loads the draft from a picked box that already draws lines; toggles, presets
 * and steppers then build new settings from the draft and the picks. Those edits go through
 * change(), which stores the old settings as one undo step, while a drag writes its own single
 * step. The public edits call notify() once their state is complete, so a listener reads finished
 * settings. The free functions at the end work out overlay rectangles, dashes and line insets for
 * painting.
 */
#include "features/slip/viewmodel/pos_borders_board_model.h"

#include "l10n/app_localizations.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace qm {

namespace pos_board_detail {
namespace {

// Half-open, so a point on the edge shared by two adjoining cells belongs to just one of them.
bool inRange(double v, double from, double to) { return v >= from && v < to; }

// The order matters to loadDraft(), which takes its style from the first side here that is drawn.
const PosCellSide kSides[] = {PosCellSide::top, PosCellSide::right, PosCellSide::bottom, PosCellSide::left};

} // namespace
} // namespace pos_board_detail

using namespace pos_board_detail;

PosBordersBoardModel::PosBordersBoardModel(PosSlipSpec spec) : spec_(std::move(spec)) {}

void PosBordersBoardModel::notify() const {
    if (onChanged) onChanged();
}

PosBox PosBordersBoardModel::boxOf(const PosBoardTarget& t) const {
    return t.isSlip() ? spec_.slipBox() : spec_.boxOf(*t.element);
}

// Works on a copy and leaves spec_ alone, so several boxes can be changed in a row before change()
// stores the result.
PosSlipSpec PosBordersBoardModel::withBoxOf(const PosSlipSpec& s, const PosBoardTarget& t, const PosBox& box) const {
    if (!t.isSlip()) return s.withBox(*t.element, box);
    return s.copyWith([&](PosSlipSpec::Fields& f) { f.slipBox = box; });
}

// A box without lines takes width, line count, fit and space from the draft when its first side is
// switched on. A box that already draws something keeps its own measures, so adding a side does
// not alter the sides it has.
PosBox PosBordersBoardModel::fresh(const PosBox& box) const {
    if (box.drawsAny()) return box;
    PosBox b = box;
    b.width = draft_.width;
    b.lines = draft_.lines;
    b.fit = draft_.fit;
    b.spaceMm = draft_.space;
    return b.clamped();
}

// Compares before storing, so an edit without effect leaves no undo step. It does not notify; the
// calling method does that after its whole edit.
void PosBordersBoardModel::change(const std::function<PosSlipSpec(const PosSlipSpec&)>& edit) {
    const PosSlipSpec next = edit(spec_);
    if (next == spec_) return;
    undo_.append(spec_);
    spec_ = next;
}

// Runs the edit over all picked targets inside one change(), which makes it a single undo step
// however many are picked.
void PosBordersBoardModel::eachPicked(const std::function<PosBox(const PosBox&, const PosBoardTarget&)>& edit) {
    change([&](const PosSlipSpec& s) {
        PosSlipSpec out = s;
        for (const PosBoardTarget& t : picked_) {
            // Read from out and not from s, so each target builds on the boxes changed before it
            // in this loop.
            const PosBox now = t.isSlip() ? out.slipBox() : out.boxOf(*t.element);
            out = withBoxOf(out, t, edit(now, t));
        }
        return out;
    });
}

// Takes the draft from the first picked target that draws any side, in the order of picking. When
// none does, the draft keeps its earlier values, so the last used look carries over to boxes still
// without lines.
void PosBordersBoardModel::loadDraft() {
    for (const PosBoardTarget& t : picked_) {
        const PosBox b = boxOf(t);
        if (!b.drawsAny()) continue;
        draft_.width = b.width;
        draft_.lines = b.lines;
        draft_.fit = b.fit;
        draft_.space = b.spaceMm;
        for (PosCellSide side : kSides) {
            if (b.draws(side)) {
                draft_.style = b.sideOf(side);
                break;
            }
        }
        return;
    }
}

// An additive pick adds or removes the target and keeps the others. A plain pick replaces the
// selection, except that picking the sole picked target again clears it.
void PosBordersBoardModel::pick(const PosBoardTarget& t, bool additive) {
    if (additive) {
        if (picked_.contains(t))
            picked_.removeAll(t);
        else
            picked_.append(t);
    } else if (picked_.size() == 1 && picked_.first() == t) {
        picked_.clear();
    } else {
        picked_ = {t};
    }
    loadDraft();
    notify();
}

std::optional<PosSlipElement> PosBordersBoardModel::hitElement(double x, double y, const PosDesignLayout& layout) {
    // Goes backwards so that of overlapping cells the one later in the list wins.
    for (qsizetype i = layout.cells.size() - 1; i >= 0; --i) {
        const PosLaidCell& lc = layout.cells[i];
        const PosDotRect& a = lc.frame;
        if (!inRange(y, a.top, a.bottom)) continue;
        // A cell may also be hit across its extent, a second horizontal range beside the frame's.
        // The vertical range is always the frame's.
        const bool across =
            inRange(x, a.left, a.right) || (lc.extent && inRange(x, lc.extent->first, lc.extent->second));
        if (!across) continue;
        // The first cell hit ends the search even if it maps to no element; cells below it are not
        // tried.
        return PosSlipSpec::elementOfDesign(lc.cell.element);
    }
    return std::nullopt;
}

PosBoardTarget PosBordersBoardModel::hit(double x, double y, const PosDesignLayout& layout) {
    const auto e = hitElement(x, y, layout);
    return e ? PosBoardTarget::of(*e) : PosBoardTarget::wholeSlip();
}

QList<QList<PosSlipElement>> PosBordersBoardModel::pickedRows() const {
    QList<PosSlipElement> considered;
    if (picked_.contains(PosBoardTarget::wholeSlip())) {
        considered = spec_.drawn();
    } else {
        for (const PosBoardTarget& t : picked_) {
            if (t.element) considered.append(*t.element);
        }
    }
    // The map keeps the rows sorted by row number, which insideAbove() needs to know which row is
    // last. Rows without a considered element get no entry, so picked rows count as neighbours
    // even with unpicked rows between them.
    std::map<int, QList<PosSlipElement>> rows;
    const PosSlipDesign design = spec_.linesDesign();
    for (const PosDesignCell& c : design.cells()) {
        const auto e = PosSlipSpec::elementOfDesign(c.element);
        if (e && considered.contains(*e)) rows[c.row].append(*e);
    }
    QList<QList<PosSlipElement>> out;
    for (auto& [row, elements] : rows) out.append(elements);
    return out;
}

// Lines between rows are the bottom sides of all picked rows but the last. With three rows, the
// elements of the first two are returned; with one row or none the list is empty.
QList<PosSlipElement> PosBordersBoardModel::insideAbove() const {
    const auto rows = pickedRows();
    QList<PosSlipElement> out;
    for (qsizetype i = 0; i + 1 < rows.size(); ++i) out += rows[i];
    return out;
}

// The line between two columns is the right side of the left element, so only rows with exactly
// two picked elements count. The columns are compared because the order of the cells in the design
// need not run from left to right.
QList<PosSlipElement> PosBordersBoardModel::insideLeft() const {
    const PosSlipDesign design = spec_.linesDesign();
    const auto columnOf = [&](PosSlipElement e) {
        for (const PosDesignCell& c : design.cells()) {
            if (PosSlipSpec::elementOfDesign(c.element) == e) return c.column;
        }
        return 0;
    };
    QList<PosSlipElement> out;
    for (const auto& row : pickedRows()) {
        if (row.size() != 2) continue;
        out.append(columnOf(row[0]) <= columnOf(row[1]) ? row[0] : row[1]);
    }
    return out;
}

bool PosBordersBoardModel::sideOn(PosCellSide side) const {
    // Needed because all_of is true for an empty list, which would show the side as on with
    // nothing picked.
    if (picked_.isEmpty()) return false;
    return std::all_of(picked_.begin(), picked_.end(), [&](const PosBoardTarget& t) { return boxOf(t).draws(side); });
}

bool PosBordersBoardModel::innerRowsOn() const {
    const auto list = insideAbove();
    return !list.isEmpty() && std::all_of(list.begin(), list.end(),
                                          [&](PosSlipElement e) { return spec_.boxOf(e).draws(PosCellSide::bottom); });
}

bool PosBordersBoardModel::innerColumnsOn() const {
    const auto list = insideLeft();
    return !list.isEmpty() && std::all_of(list.begin(), list.end(),
                                          [&](PosSlipElement e) { return spec_.boxOf(e).draws(PosCellSide::right); });
}

void PosBordersBoardModel::toggleSide(PosCellSide side) {
    if (!live()) return;
    // Decided once before the edit: the side goes off only if all picked boxes draw it. In a mixed
    // selection it is switched on everywhere, and a second toggle then removes it everywhere.
    const bool off = sideOn(side);
    const PosLineStyle style = draft_.newSideStyle();
    eachPicked([&](const PosBox& b, const PosBoardTarget&) {
        return off ? b.withSide(side, PosLineStyle::none) : fresh(b).withSide(side, style);
    });
    notify();
}

// The same all-or-on rule as toggleSide(), but for a given list of elements instead of the picked
// targets. Used for the inner lines, where just some of the picked elements carry the line.
void PosBordersBoardModel::toggleOn(const QList<PosSlipElement>& list, PosCellSide side) {
    if (!live() || list.isEmpty()) return;
    const bool off =
        std::all_of(list.begin(), list.end(), [&](PosSlipElement e) { return spec_.boxOf(e).draws(side); });
    const PosLineStyle style = draft_.newSideStyle();
    change([&](const PosSlipSpec& s) {
        PosSlipSpec out = s;
        for (PosSlipElement e : list) {
            const PosBox b = out.boxOf(e);
            out = out.withBox(e, off ? b.withSide(side, PosLineStyle::none) : fresh(b).withSide(side, style));
        }
        return out;
    });
    notify();
}

void PosBordersBoardModel::toggleInnerRows() { toggleOn(insideAbove(), PosCellSide::bottom); }

void PosBordersBoardModel::toggleInnerColumns() { toggleOn(insideLeft(), PosCellSide::right); }

// An element goes back to a default box, measures included. The slip's box only loses its four
// sides and keeps its width, line count, fit and space.
void PosBordersBoardModel::presetNone() {
    if (!live()) return;
    eachPicked([](const PosBox& b, const PosBoardTarget& t) {
        if (!t.isSlip()) return PosBox{};
        PosBox out = b;
        out.top = out.right = out.bottom = out.left = PosLineStyle::none;
        return out;
    });
    notify();
}

void PosBordersBoardModel::presetOutline() {
    if (!live()) return;
    const PosLineStyle style = draft_.newSideStyle();
    eachPicked([&](const PosBox& b, const PosBoardTarget&) {
        // Called once before the sides are set, so a box without lines gets the draft's measures
        // and a box with lines keeps its own. The style is replaced on all four sides in both
        // cases.
        PosBox out = fresh(b);
        for (PosCellSide side : kSides) out = out.withSide(side, style);
        return out;
    });
    notify();
}

void PosBordersBoardModel::presetInside() {
    if (!live()) return;
    const auto above = insideAbove();
    const auto left = insideLeft();
    // A single picked element has no inner lines, so there is nothing to change and nobody is
    // notified.
    if (above.isEmpty() && left.isEmpty()) return;
    const PosLineStyle style = draft_.newSideStyle();
    change([&](const PosSlipSpec& s) {
        PosSlipSpec out = s;
        for (PosSlipElement e : above) out = out.withBox(e, fresh(out.boxOf(e)).withSide(PosCellSide::bottom, style));
        // An element can be in both lists. Reading its box from out keeps the bottom side set just
        // before.
        for (PosSlipElement e : left) out = out.withBox(e, fresh(out.boxOf(e)).withSide(PosCellSide::right, style));
        return out;
    });
    notify();
}

// The draft takes the style even when no picked box draws a line, so the next side switched on
// uses it. Boxes without lines stay as they are, and such a pick alone leaves no undo step.
void PosBordersBoardModel::pickStyle(PosLineStyle style) {
    if (!live()) return;
    draft_.style = style;
    eachPicked([&](const PosBox& b, const PosBoardTarget&) { return b.drawsAny() ? b.restyled(style) : b; });
    notify();
}

// Steps the draft's value and gives the result to all picked boxes, so differing widths become
// equal. With a draft of 2 and boxes of 2 and 4, a step of +1 sets both to 3. At 4 a further step
// up keeps 4.
void PosBordersBoardModel::stepWidth(int delta) {
    if (!live()) return;
    draft_.width = std::clamp(draft_.width + delta, 1, 4);
    eachPicked([&](const PosBox& b, const PosBoardTarget&) {
        PosBox out = b;
        out.width = draft_.width;
        return out.clamped();
    });
    notify();
}

void PosBordersBoardModel::stepLines(int delta) {
    if (!live()) return;
    draft_.lines = std::clamp(draft_.lines + delta, 1, 3);
    eachPicked([&](const PosBox& b, const PosBoardTarget&) {
        PosBox out = b;
        out.lines = draft_.lines;
        return out.clamped();
    });
    notify();
}

void PosBordersBoardModel::stepSpace(int delta) {
    if (!live()) return;
    draft_.space = std::clamp(draft_.space + delta, 0, 5);
    eachPicked([&](const PosBox& b, const PosBoardTarget&) {
        PosBox out = b;
        out.spaceMm = draft_.space;
        return out.clamped();
    });
    notify();
}

void PosBordersBoardModel::setFit(PosBoxFit fit) {
    if (!live()) return;
    draft_.fit = fit;
    eachPicked([&](const PosBox& b, const PosBoardTarget&) {
        PosBox out = b;
        out.fit = fit;
        return out;
    });
    notify();
}

// Restores the settings only; the picks and the draft stay as they are, and the undone state is
// not kept for a redo.
void PosBordersBoardModel::undo() {
    if (undo_.isEmpty()) return;
    spec_ = undo_.takeLast();
    notify();
}

// Clears the state of an earlier drag first, so a press beside all elements leaves dragged_ empty
// and drag() does nothing. An element that is already picked is not picked again, since that would
// unpick it.
void PosBordersBoardModel::dragStart(double x, double y, const PosDesignLayout& layout, bool additive) {
    dragged_.reset();
    dragBase_.reset();
    dragPushed_ = false;
    dragRestX_ = 0;
    dragRestY_ = 0;
    const auto e = hitElement(x, y, layout);
    if (!e) return;
    if (!isPicked(PosBoardTarget::of(*e))) pick(PosBoardTarget::of(*e), additive);
    dragged_ = e;
    dragBase_ = spec_;
}

void PosBordersBoardModel::drag(double dx, double dy) {
    if (!dragged_) return;
    // Elements move by whole dots, so the fraction is carried to the next call. Two moves of 0.6
    // give 0 and then 1 with 0.2 left over; without the carry a slow drag would never move.
    // Truncation treats both directions alike.
    dragRestX_ += dx;
    dragRestY_ += dy;
    const double wx = std::trunc(dragRestX_);
    const double wy = std::trunc(dragRestY_);
    dragRestX_ -= wx;
    dragRestY_ -= wy;
    if (wx == 0 && wy == 0) return;
    const PosSlipSpec next = spec_.nudged(*dragged_, int(wx), int(wy));
    if (next == spec_) return;
    // Only the first real move stores the old settings, which makes the whole drag one undo step.
    if (!dragPushed_) {
        undo_.append(spec_);
        dragPushed_ = true;
    }
    spec_ = next;
    notify();
}

void PosBordersBoardModel::dragEnd() {
    // A drag that returns to its start drops the step it pushed. This takes the last undo entry to
    // be the drag's own, so no other edit should be made between dragStart() and dragEnd().
    if (dragPushed_ && dragBase_ && spec_ == *dragBase_ && !undo_.isEmpty()) undo_.removeLast();
    dragged_.reset();
    dragBase_.reset();
    dragPushed_ = false;
    notify();
}

PosBox PosBordersBoardModel::previewBox() const { return picked_.isEmpty() ? PosBox{} : boxOf(picked_.first()); }

QString PosBordersBoardModel::previewText(const AppLocalizations& l10n, const QString& sampleCode,
                                          const QString& planName, const QString& shopName) const {
    if (picked_.isEmpty()) return {};
    const PosBoardTarget& first = picked_.first();
    if (first.isSlip()) return l10n.text("posWholeSlip");
    if (*first.element == PosSlipElement::qr) return QStringLiteral("QR");
    const auto texts = spec_.textsFor(sampleCode, QStringLiteral("03/11/26"), planName, 1, 100, shopName);
    const auto it = texts.find(*first.element);
    const QString text = it == texts.end() ? QString() : it->second;
    if (text.isEmpty()) return {};
    // The ellipsis shows that more targets are picked than the one previewed.
    return picked_.size() > 1 ? text + QStringLiteral(" …") : text;
}

// Quarter turns count clockwise, so text running up takes three and text running down takes one.
int PosBordersBoardModel::previewQuarterTurns() const {
    if (picked_.isEmpty() || picked_.first().isSlip()) return 0;
    switch (spec_.turnOf(*picked_.first().element)) {
    case PosTextRotation::normal: return 0;
    case PosTextRotation::up: return 3;
    case PosTextRotation::upsideDown: return 2;
    case PosTextRotation::down: return 1;
    }
    return 0;
}

int PosBordersBoardModel::previewFreeAngle() const {
    if (picked_.isEmpty() || picked_.first().isSlip()) return 0;
    const int a = spec_.angleOf(*picked_.first().element);
    // Multiples of 90 give 0 because previewQuarterTurns() covers them: 180 gives 0 here, 45 stays
    // 45.
    return a % 90 == 0 ? 0 : a;
}

// Scales layout dots by k to picture pixels. The slip comes first, then the elements, then the
// veil, so painting in list order puts the later ones on top.
QList<PosBoardTray> posBoardTrays(const PosSlipSpec& spec, const QList<PosBoardTarget>& picked,
                                  const PosDesignLayout& layout, double k, bool asPrinted) {
    QList<PosBoardTray> out;
    if (asPrinted) return out;
    PosBoardTray slip;
    slip.kind = PosBoardTray::Kind::slip;
    slip.key = QStringLiteral("posBoardTray_slip");
    slip.rect = QRectF(layout.slipLeft * k, 0, layout.slipWidth * k, layout.height * k);
    slip.picked = picked.contains(PosBoardTarget::wholeSlip());
    out.append(slip);
    for (const PosLaidCell& lc : layout.cells) {
        const auto e = PosSlipSpec::elementOfDesign(lc.cell.element);
        if (!e) continue;
        PosBoardTray t;
        t.kind = PosBoardTray::Kind::element;
        t.key = QStringLiteral("posBoardTray_") + nameOf(*e);
        const QRectF r(lc.frame.left * k, lc.frame.top * k, lc.frame.width() * k, lc.frame.height() * k);
        // One pixel is taken off on each side to keep neighbouring trays apart: a cell 10 dots
        // wide at k 0.5 is 5 pixels and its tray 3. The max keeps tiny cells from getting a
        // negative size.
        t.rect = QRectF(r.left() + 1, r.top() + 1, std::max(0.0, r.width() - 2), std::max(0.0, r.height() - 2));
        t.picked = picked.contains(PosBoardTarget::of(*e));
        out.append(t);
    }
    // The veil runs from the right edge of the first slip to the end of the printable width, with
    // zero width if the slip already reaches it.
    if (spec.format() == PosSlipFormat::custom && spec.perRow() > 1) {
        const double from = (layout.slipLeft + layout.slipWidth) * k;
        const double to = PosPapers::printableDots(spec.paper()) * k;
        PosBoardTray veil;
        veil.kind = PosBoardTray::Kind::veil;
        veil.key = QStringLiteral("posBoardRightGhost");
        veil.rect = QRectF(from, 0, std::max(0.0, to - from), layout.height * k);
        out.append(veil);
    }
    return out;
}

// The last dash is cut at the end of the line: length 9 with 4 on and 2 off gives 0 to 4 and 6 to
// 9. A negative gap counts as zero, and a dash length of zero or less returns nothing, as the loop
// might otherwise never advance.
QList<std::pair<double, double>> posDashes(double length, double on, double off) {
    QList<std::pair<double, double>> out;
    if (length <= 0 || on <= 0) return out;
    for (double at = 0; at < length; at += on + std::max(0.0, off)) out.append({at, std::min(length, at + on)});
    return out;
}

// Both lengths grow with the stroke, so the pattern keeps its proportions: at w 2, dots are 2 on
// and 4 off, dashes 12 on and 6 off.
std::optional<std::pair<double, double>> posDashPattern(PosLineStyle style, double w) {
    switch (style) {
    case PosLineStyle::dotted: return std::pair<double, double>{w, 2 * w};
    case PosLineStyle::dashed: return std::pair<double, double>{6 * w, 3 * w};
    default: return std::nullopt;
    }
}

// Gives the centre of the stroke, hence the half width. The gap between lines equals the stroke
// but is at least 2: width 1 gives 0.5, 3.5 and 6.5, width 3 gives 1.5, 7.5 and 13.5.
double posBoxLineInset(int i, int width) { return i * (std::max(width, 2) + width) + width / 2.0; }

} // namespace qm
