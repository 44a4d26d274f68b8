#pragma once

#include "features/slip/widgets/pos_design_picture.h"
#include "features/slip/viewmodel/pos_borders_board_model.h"

#include <QCoroTask>
#include <QDialog>

#include <map>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace qm {

class PosScaleDownToHeight;
class PosShowAsPrintedButton;

// What the borders board is opened with.
struct PosBordersArgs {
    PosSlipSpec spec;
    QString sampleCode;
    bool desktop = true;
    QString planName;
    QString planProfile;
    QString shopName;
};

// Paints the lines of a box side in a style at a stroke width, dashes cut at the end.
void posPaintSideLine(QPainter& p, QPointF from, QPointF to, PosLineStyle style, double width);

// "Borders": picks elements or the whole slip on a live picture and edits the
// lines around them. Every change is one step of its own undo list; "Done"
// returns the working settings, "Cancel" nothing.
class PosBordersBoard : public QDialog {
    Q_OBJECT
public:
    PosBordersBoard(const PosBordersArgs& args, QWidget* parent = nullptr,
                    PosPictureRenderer renderer = PosPictureRenderer::standard());
    ~PosBordersBoard() override;

    PosBordersBoardModel& model() { return model_; }
    PosDesignPicture* picture() const { return picture_; }
    bool asPrinted() const { return asPrinted_; }
    double pictureWidth() const { return pictureWidth_; }
    double widthBudget() const;
    std::optional<int> zoomPercent() const { return zoom_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QWidget* buildControls();
    QWidget* stepper(const QString& key, const QString& label, std::function<void(int)> step, QLabel** value,
                     QToolButton** minus, QToolButton** plus);
    void refresh();
    void sizePicture();
    void paintTrays(QPainter& p, const PosDesignLayout& layout, double k) const;
    bool additive() const;

    PosBordersBoardModel model_;
    QString sampleCode_;
    QString planName_;
    QString planProfile_;
    QString shopName_;
    bool asPrinted_ = false;
    int renderedHeight_ = 0;
    double pictureWidth_ = 0;
    std::optional<int> zoom_;

    QWidget* pane_ = nullptr;
    QToolButton* wholeSlip_ = nullptr;
    PosDesignPicture* picture_ = nullptr;
    PosScaleDownToHeight* scaleDown_ = nullptr;
    QLabel* zoomCaption_ = nullptr;
    PosShowAsPrintedButton* eye_ = nullptr;
    QToolButton* undo_ = nullptr;
    QLabel* chooseHint_ = nullptr;
    QWidget* controls_ = nullptr;
    std::map<PosLineStyle, QToolButton*> styleTiles_;
    std::map<QString, QToolButton*> sides_;
    std::map<PosBoxFit, QToolButton*> fits_;
    std::map<QString, QToolButton*> presets_;
    QLabel* widthValue_ = nullptr;
    QLabel* linesValue_ = nullptr;
    QLabel* spaceValue_ = nullptr;
    QToolButton* widthMinus_ = nullptr;
    QToolButton* widthPlus_ = nullptr;
    QToolButton* linesMinus_ = nullptr;
    QToolButton* linesPlus_ = nullptr;
    QToolButton* spaceMinus_ = nullptr;
    QToolButton* spacePlus_ = nullptr;
    QWidget* previewBox_ = nullptr;
    QWidget* previewText_ = nullptr;
};

// Opens the board; completes with the edited settings on "Done", else nothing.
QCoro::Task<std::optional<PosSlipSpec>> showPosBordersBoard(QWidget* parent, PosBordersArgs args);

} // namespace qm
