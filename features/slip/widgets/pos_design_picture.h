#pragma once

#include "features/slip/widgets/pos_scale_down.h"
#include "features/slip/viewmodel/pos_slip_probe.h"
#include "features/slip/api/pos_slip_spec.h"
#include "features/slip/engine/pos_slip_renderer.h"

#include <QImage>
#include <QList>
#include <QTransform>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace qm {

class Clock;
class PosPicturePress;

// What a slip picture shows.
struct PosDesignPictureInputs {
    PosSlipSpec spec;
    QString shopName;
    QString planName;
    QString sampleCode;
    double width = 0; // logical pixels for the paper's printable width
    std::optional<PosSlipElement> liveElement;
    bool asPrinted = false;
};

// The renders a picture asks for; tests wrap them to count or refuse.
struct PosPictureRenderer {
    std::function<PosRenderedPiece(const PosSlipSpec&, const QList<PosSlipContent>&)> whole;
    std::function<PosSplitPiece(const PosSlipSpec&, const QList<PosSlipContent>&, const PosCellTest&)> split;
    std::function<PosLinePlacement(const PosSlipSpec&, const QList<PosSlipContent>&, const PosCellTest&)> place;
    // Render on a worker thread (the fonts allowing); else, as every slip render
    // runs, on the event loop of the UI thread.
    bool onWorker = false;
    static PosPictureRenderer standard();
};

// One row of slips exactly as the printer prints it in picture mode, scaled to a
// width. While a gesture changes one element (the live element) the row is
// rendered once with that element cut out; the cut-outs then follow the settings
// by a transform, and the whole row is rendered again when the gesture ends.
class PosDesignPicture : public PosScalableView {
    Q_OBJECT
public:
    static constexpr double kFrame = 13; // 12 of margin and 1 of border on each side

    explicit PosDesignPicture(PosDesignPictureInputs inputs, QWidget* parent = nullptr,
                              PosPictureRenderer renderer = PosPictureRenderer::standard());
    ~PosDesignPicture() override;

    void setInputs(PosDesignPictureInputs inputs);
    const PosDesignPictureInputs& inputs() const { return inputs_; }
    // The date of the sample slips and the hold timer come from this clock.
    void setClock(Clock& clock);
    // Wired to this picture while it is set (and not shown as printed).
    void setProbe(PosSlipProbe* probe);

    std::function<void(const PosSlipSpec&, const PosRenderedPiece&)> onRendered;
    std::function<void(int, int, const PosDesignLayout&)> onTap;
    std::function<void(int, int, const PosDesignLayout&)> onHold;
    std::function<void(int, int, const PosDesignLayout&)> onDragStart;
    std::function<void(double, double)> onDrag;
    std::function<void()> onDragEnd;
    // Overlays painted over the picture with the first slip's layout and the scale.
    std::function<void(QPainter&, const PosDesignLayout&, double)> paintTrays;
    // Call after setting the press callbacks.
    void updatePressWiring();

    QSizeF naturalSize() const override;

    // What is on show.
    const std::optional<PosRenderedPiece>& piece() const { return piece_; }
    const QImage& pictureImage() const { return picture_; }
    const QString& failure() const { return failure_; }
    bool hasSplit() const { return split_ != nullptr; }
    std::optional<PosSlipElement> splitElement() const;
    // Renders started and not yet finished (dropped ones included).
    int pendingRenders() const { return pending_; }
    double scaleK() const;
    int paperDots() const;
    // The live cut-outs' transforms, one per slip of the split (none where a piece is missing).
    QList<std::optional<QTransform>> liveTransforms() const;
    // The bitmap's rectangle in natural coordinates.
    QRectF bitmapRect() const;
    // Where a drawn thing under a key sits, in this widget's coordinates: "posDesignPicture"
    // (the frame), "posDesignBitmap" (the bitmap, also under the probe's "picture bitmap"
    // key while a probe is wired), "posDesignFailure" (the failure text) and "posLiveLine "
    // with a slip index (a live cut-out); none while nothing is drawn under it.
    std::optional<QRectF> keyedRect(const QString& key) const;

    static QTransform transformFor(const PosLinePlace& rendered, const PosLinePlace& current, double k);
    static QImage decode(const PosBitmap& bitmap, bool clear = false);
    QList<PosSlipContent> sampleContents(const PosSlipSpec& spec) const;

signals:
    // A whole render or a split is on show.
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    struct LiveSplit;
    void startWhole();
    void startSplit();
    void renderWholeTask();
    void renderSplitTask();
    bool inputsChanged(const PosDesignPictureInputs& a, const PosDesignPictureInputs& b) const;
    const PosLinePlacement& placesNow() const;
    const PosRenderedPiece* pieceShown() const;
    const LiveSplit* splitShown() const;
    double paperHeightDots() const;
    // Whether the bitmap (or the split's base) is on show, and how far below the frame's top its paper ends.
    bool drawsBitmap() const;
    double drawnHeight() const;
    // The live cut-out of a slip as drawn, in the picture's pixels.
    std::optional<QRectF> liveLineRect(qsizetype slip) const;
    QPointF picturePoint(QPointF widgetPos) const;
    bool tapped(QPointF picturePos, const std::function<void(int, int, const PosDesignLayout&)>& op) const;
    bool lineAt(QPointF picturePos) const;
    QRectF drawnRect(const PosLaidCell& cell, int slip, const QList<std::optional<QTransform>>& transforms) const;
    void wireProbe();
    std::optional<PosSlipElement> probeElementAt(QPointF global) const;
    std::optional<QRectF> probeRectOf(PosSlipElement e) const;
    double probeDotsPerPixel() const;

    PosDesignPictureInputs inputs_;
    PosPictureRenderer renderer_;
    Clock* clock_;
    PosSlipProbe* probe_ = nullptr;
    QImage picture_;
    std::optional<PosRenderedPiece> piece_;
    QString failure_;
    quint64 renderGen_ = 0;
    std::unique_ptr<LiveSplit> split_;
    quint64 splitGen_ = 0;
    std::optional<PosSlipElement> splitting_;
    mutable std::optional<PosSlipSpec> placedSpec_;
    mutable std::optional<PosSlipElement> placedElement_;
    mutable PosLinePlacement placement_;
    std::unique_ptr<PosPicturePress> press_;
    int pending_ = 0;
};

} // namespace qm
