#pragma once

#include "features/slip/api/pos_slip_spec.h"
#include "features/slip/engine/pos_slip_renderer.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace qm {

class AppLocalizations;

// What the borders board edits: one element's box, or the whole slip's.
struct PosBoardTarget {
    std::optional<PosSlipElement> element; // none: the whole slip

    static PosBoardTarget wholeSlip() { return {}; }
    static PosBoardTarget of(PosSlipElement e) { return {e}; }
    bool isSlip() const { return !element.has_value(); }
    bool operator==(const PosBoardTarget&) const = default;
};

// The values new and restyled sides take.
struct PosBoardDraft {
    PosLineStyle style = PosLineStyle::thin;
    int width = 1;
    int lines = 1;
    PosBoxFit fit = PosBoxFit::content;
    int space = 1;
    bool operator==(const PosBoardDraft&) const = default;
    // The style a side switched on gets: thin while the draft style is none.
    PosLineStyle newSideStyle() const { return style == PosLineStyle::none ? PosLineStyle::thin : style; }
};

// An overlay over the board's slip picture, in picture pixels.
struct PosBoardTray {
    enum class Kind { slip, element, veil };
    Kind kind = Kind::element;
    QString key;
    QRectF rect;
    bool picked = false;
};

// The borders board's editing core: the working settings with their own undo
// list, the picked targets and the draft. Every edit that changes the settings
// is one undo step; edits that change nothing leave no step.
class PosBordersBoardModel {
public:
    explicit PosBordersBoardModel(PosSlipSpec spec);

    const PosSlipSpec& spec() const { return spec_; }
    const QList<PosBoardTarget>& picked() const { return picked_; }
    const PosBoardDraft& draft() const { return draft_; }
    bool live() const { return !picked_.isEmpty(); }
    bool isPicked(const PosBoardTarget& t) const { return picked_.contains(t); }
    bool canUndo() const { return !undo_.isEmpty(); }
    qsizetype undoDepth() const { return undo_.size(); }

    void pick(const PosBoardTarget& t, bool additive);
    // What a press at (x, y) dots of the slip layout picks: its element, else the whole slip.
    static PosBoardTarget hit(double x, double y, const PosDesignLayout& layout);
    static std::optional<PosSlipElement> hitElement(double x, double y, const PosDesignLayout& layout);

    // Rows of the lines design among the picked elements (every drawn one with the whole slip).
    QList<QList<PosSlipElement>> pickedRows() const;
    QList<PosSlipElement> insideAbove() const;
    QList<PosSlipElement> insideLeft() const;

    // Whether every picked box draws the side (the toggle shows on).
    bool sideOn(PosCellSide side) const;
    bool innerRowsOn() const;
    bool innerColumnsOn() const;

    void toggleSide(PosCellSide side);
    void toggleInnerRows();
    void toggleInnerColumns();
    void presetNone();
    void presetOutline();
    void presetInside();
    void pickStyle(PosLineStyle style);
    void stepWidth(int delta);
    void stepLines(int delta);
    void stepSpace(int delta);
    void setFit(PosBoxFit fit);
    void undo();

    // Dragging an element on the picture: one undo step for the whole drag, and
    // none when the element ends where it started.
    void dragStart(double x, double y, const PosDesignLayout& layout, bool additive);
    void drag(double dx, double dy);
    void dragEnd();
    const std::optional<PosSlipElement>& dragged() const { return dragged_; }

    // The box preview: the first picked target's box and its text.
    PosBox previewBox() const;
    QString previewText(const AppLocalizations& l10n, const QString& sampleCode, const QString& planName,
                        const QString& shopName) const;
    // Clockwise quarter turns and the free counterclockwise angle of the first picked element.
    int previewQuarterTurns() const;
    int previewFreeAngle() const;

    PosBox boxOf(const PosBoardTarget& t) const;

    std::function<void()> onChanged;

private:
    PosSlipSpec withBoxOf(const PosSlipSpec& s, const PosBoardTarget& t, const PosBox& box) const;
    PosBox fresh(const PosBox& box) const;
    void change(const std::function<PosSlipSpec(const PosSlipSpec&)>& edit);
    void eachPicked(const std::function<PosBox(const PosBox&, const PosBoardTarget&)>& edit);
    void toggleOn(const QList<PosSlipElement>& list, PosCellSide side);
    void loadDraft();
    void notify() const;

    PosSlipSpec spec_;
    QList<PosSlipSpec> undo_;
    QList<PosBoardTarget> picked_;
    PosBoardDraft draft_;
    std::optional<PosSlipElement> dragged_;
    std::optional<PosSlipSpec> dragBase_;
    bool dragPushed_ = false;
    double dragRestX_ = 0;
    double dragRestY_ = 0;
};

// The overlays over the first slip of a rendered row: the slip's dashed tray,
// one tray per laid element cell and, with several slips a row, the veil over
// the others. None while the slip is shown as printed.
QList<PosBoardTray> posBoardTrays(const PosSlipSpec& spec, const QList<PosBoardTarget>& picked,
                                  const PosDesignLayout& layout, double k, bool asPrinted);

// Dash runs [start, end) along a line of the given length.
QList<std::pair<double, double>> posDashes(double length, double on, double off);
// The dash and gap lengths of a line style at stroke w; none for a solid line.
std::optional<std::pair<double, double>> posDashPattern(PosLineStyle style, double w);
// The inset of parallel line i of a box preview at stroke width w.
double posBoxLineInset(int i, int width);

} // namespace qm
