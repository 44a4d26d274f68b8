#pragma once

#include "features/slip/widgets/pos_design_picture.h"

#include <QFont>
#include <QPointer>

#include <map>

namespace qm {

// One row of the text-mode paper, in paper coordinates.
struct PosTextRow {
    enum class Kind { glyphs, blank, qr, pair };
    Kind kind = Kind::glyphs;
    QRectF rect;
    PosSlipLine line;
    QStringList pieces;  // glyph rows
    double fontSize = 0; // of the line (glyphs, the left part of a pair)
    double shareFontSize = 0;
    QRectF qrRect;   // qr
    QRectF leftRect; // pair: the two parts
    QRectF rightRect;
};

// The text-mode slip laid out with the printer's metrics: a character of size n
// takes n cells of (width - 4) / characters per line.
struct PosTextLayout {
    double width = 0;
    double cell = 0;
    double ratio = 0.6;
    double paperHeight = 0;
    QList<PosTextRow> rows;
    // The rectangle of each element's first line (and of each part of a shared line).
    std::map<PosSlipElement, QRectF> keyed;
};

PosTextLayout posTextLayout(const PosSlipSpec& spec, const QList<PosSlipLine>& lines, double width, double ratio,
                            bool keyed);
// The advance of one character per unit of font size from the laid-out width of
// ten "M" at size 100; 0.6 when that is not a finite number within (0.1, 2).
double posAdvanceRatioFrom(double tenMWidth);
double posMeasureAdvanceRatio();
// The monospace family of the text-mode preview at pixel size 100.
QFont posMonoFont(bool bold);

struct PosSlipPreviewInputs {
    PosSlipSpec spec;
    QString shopName;
    QString planName;
    QString sampleCode;
    std::optional<QString> planProfile;
    double width = 0;
    bool asPrinted = false;
    std::optional<PosSlipElement> liveElement;
};

// The slip the settings print for one sample voucher: the picture of the row
// when the settings print as a picture, else the text-mode lines drawn with the
// printer's metrics. It wires the shared probe to whatever it shows.
class PosSlipPreview : public PosScalableView {
    Q_OBJECT
public:
    explicit PosSlipPreview(PosSlipPreviewInputs inputs, QWidget* parent = nullptr,
                            PosPictureRenderer renderer = PosPictureRenderer::standard());
    ~PosSlipPreview() override;

    void setInputs(PosSlipPreviewInputs inputs);
    const PosSlipPreviewInputs& inputs() const { return inputs_; }
    void setProbe(PosSlipProbe* probe);
    void setClock(Clock& clock);

    std::function<void(const PosSlipSpec&, const PosRenderedPiece&)> onRendered;

    bool pictureMode() const { return picture_ != nullptr; }
    PosDesignPicture* picture() const { return picture_; }
    const PosTextLayout& textLayout() const { return text_; }
    // The paper's rectangle in natural coordinates (text mode).
    QRectF paperRect() const;
    // Where a drawn thing under a key sits, in this widget's coordinates. Text mode:
    // "posSlipPaper" (the paper), "posSlipQr" (the QR code) and, while a probe is wired,
    // its keys "text paper" and the line key of each element's first line. Picture mode:
    // the picture's keys. None while nothing is drawn under it.
    std::optional<QRectF> keyedRect(const QString& key) const;

    QSizeF naturalSize() const override;
    void setViewScale(double scale, double dx) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void rebuild();
    void wireLines();
    PosDesignPictureInputs pictureInputs() const;

    PosSlipPreviewInputs inputs_;
    PosPictureRenderer renderer_;
    Clock* clock_;
    PosSlipProbe* probe_ = nullptr;
    QPointer<PosDesignPicture> picture_;
    PosTextLayout text_;
};

} // namespace qm
