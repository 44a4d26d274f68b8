#pragma once

#include "features/slip/widgets/pos_design_picture.h"
#include "features/slip/view_desktop/pos_borders_board.h"
#include "features/slip/viewmodel/pos_designer_history.h"
#include "features/slip/viewmodel/pos_designer_rules.h"
#include "features/slip/viewmodel/pos_slip_probe.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAbstractButton;
class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QShortcut;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace qm {

class Clock;
class PosGlideArrow;
class PosScaleDownToHeight;
class PosShowAsPrintedButton;
class PosSlipGestures;
class PosSlipPreview;
struct PosSlipPreviewInputs;

// What the designer is opened with.
struct PosDesignerArgs {
    PosSlipSpec spec;
    QString planName = QStringLiteral("Plan");
    QString planProfile;
    QString sampleCode;
    QString shopName;
};

// "Customize slip": the designer of the shop's custom-format slip. It edits a
// working copy of the settings with a live preview, undo and redo, and returns
// the copy on "Done". It stores nothing itself.
class PosCustomizeSlipDialog : public QDialog {
    Q_OBJECT
public:
    PosCustomizeSlipDialog(PosDesignerArgs args, Clock& clock, QWidget* parent = nullptr,
                           PosPictureRenderer renderer = PosPictureRenderer::standard());
    ~PosCustomizeSlipDialog() override;

    PosDesignerHistory& history() { return *history_; }
    const PosSlipSpec& spec() const { return history_->spec(); }
    const PosDesignerArgs& args() const { return args_; }

    // The sub-editors; tests put their own in.
    std::function<QCoro::Task<std::optional<PosSeparatorStyle>>(QWidget*, int, PosSeparatorStyle)> pickSeparator;
    std::function<QCoro::Task<std::optional<PosSlipSpec>>(QWidget*, PosBordersArgs)> pickBorders;
    // The picture design's problem at the paper's width.
    std::function<std::optional<PosDesignProblem>(const PosSlipSpec&)> problemOf;

    // The part of the window an on-screen keyboard covers (none on the desktop).
    void setKeyboardInset(double inset);
    // The window the layout is chosen for (the dialog plus its 24-pixel margins).
    QSize windowSize() const;
    const PosDesignerLayout& currentLayout() const { return layout_; }

    bool pictureMode() const;
    std::optional<PosDesignProblem> problem() const;
    std::optional<int> contentMm() const;
    bool asPrinted() const { return asPrinted_; }
    double textScale() const { return scale_; }

    PosSlipPreview* preview() const { return preview_; }
    PosSlipGestures* gestures() const { return gestures_; }
    PosSlipProbe& probe() { return probe_; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void done(int result) override;

private:
    struct ElementRow;
    void buildUi();
    QWidget* buildElementRow(PosSlipElement e);
    QWidget* buildHeightRow();
    QWidget* buildPerRowRow();
    QWidget* buildEyeRow();
    QWidget* warningLine(const QString& key, QLabel** text);
    QLineEdit* textField(QVBoxLayout* into, const QString& key, const QString& label, const QString& hint,
                         int maxLength);
    QCheckBox* detailBox(QVBoxLayout* into, const QString& key, const QString& text,
                         std::function<PosSlipSpec(const PosSlipSpec&, bool)> apply);
    void refresh();
    void refreshRows();
    void refreshFrameControls();
    void refreshNotes();
    void refreshPreview();
    // The preview of `s` for the sample voucher the designer was opened with.
    PosSlipPreviewInputs previewInputs(const PosSlipSpec& s, double width) const;
    void applyLayout();
    void syncFields();
    void setHeight(int mm, bool record = true);
    void commitHeightField();
    void perRowEdited(const QString& text);
    void rendered(const PosSlipSpec& spec, const PosRenderedPiece& piece);
    QCoro::Task<> runSeparatorPicker();
    QCoro::Task<> runBordersBoard();
    void undoShortcut(bool redo);
    bool focusInTextField() const;

    PosDesignerArgs args_;
    Clock& clock_;
    std::unique_ptr<PosDesignerHistory> history_;
    PosSlipProbe probe_;
    bool asPrinted_ = false;
    double scale_ = 1;
    std::optional<PosSlipSpec> renderedSpec_;
    int contentDots_ = 0;
    int renderedDots_ = 0;
    double keyboardInset_ = 0;
    PosDesignerLayout layout_;
    bool closed_ = false;
    bool refreshing_ = false;

    // Frame.
    QLabel* title_ = nullptr;
    QBoxLayout* body_ = nullptr;
    QWidget* pinned_ = nullptr;
    QVBoxLayout* pinnedLayout_ = nullptr;
    QVBoxLayout* topList_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* eyeRow_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QShortcut* undoKey_ = nullptr;
    QList<QShortcut*> redoKeys_;

    // Preview.
    PosSlipPreview* preview_ = nullptr;
    PosScaleDownToHeight* scaleDown_ = nullptr;
    PosSlipGestures* gestures_ = nullptr;
    QLabel* zoomNote_ = nullptr;
    PosShowAsPrintedButton* eyeButton_ = nullptr;
    QToolButton* undoButton_ = nullptr;

    // Notes.
    QLabel* printsAsPicture_ = nullptr;
    QWidget* problemLine_ = nullptr;
    QLabel* problemText_ = nullptr;
    QWidget* wrapLine_ = nullptr;
    QLabel* wrapText_ = nullptr;

    // Element rows.
    std::map<PosSlipElement, std::unique_ptr<ElementRow>> rows_;
    QLineEdit* shopField_ = nullptr;
    QLineEdit* descriptionField_ = nullptr;
    QLineEdit* prefixField_ = nullptr;
    QPushButton* resetPlacement_ = nullptr;

    // Frame controls.
    QPushButton* separatorButton_ = nullptr;
    QPushButton* bordersButton_ = nullptr;
    QToolButton* paper58_ = nullptr;
    QToolButton* paper80_ = nullptr;
    QCheckBox* olderPrinter_ = nullptr;

    // Height and per row.
    QToolButton* heightAuto_ = nullptr;
    QToolButton* heightFixed_ = nullptr;
    QWidget* heightFixedLine_ = nullptr;
    QSlider* heightSlider_ = nullptr;
    QLineEdit* heightField_ = nullptr;
    QLabel* heightContent_ = nullptr;
    QWidget* heightWarning_ = nullptr;
    QLabel* heightWarningText_ = nullptr;
    QToolButton* perRowLess_ = nullptr;
    QToolButton* perRowMore_ = nullptr;
    QLineEdit* perRowField_ = nullptr;
};

// Opens the designer as a modal dialog; completes with the working settings on
// "Done", with nothing on "Cancel" or when dismissed.
QCoro::Task<std::optional<PosSlipSpec>> showCustomizePosSlipDialog(QWidget* parent, PosSlipSpec spec, QString planName,
                                                                   QString planProfile, QString sampleCode,
                                                                   QString shopName, bool desktop = true);

} // namespace qm
