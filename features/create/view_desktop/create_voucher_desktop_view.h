#pragma once

// The desktop create-voucher panel: the batch (server, codes, one or several
// plans with their counts, reseller, allowance), the output (PDF sheet, POS
// printer with the slip format, or virtual) and the action bar with the
// status line. The work is the view models'; the panel reads their state.

#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/create/widgets/create_screen_base.h"
#include "features/vouchers/api/voucher_card_spec.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace qm {

class CreateCodeFields;
class PosSlipChoiceDesktop;
class PosSlipSettingsPort;
class PlanChoice;
class Spinner;
class PosPrintQueue;
class CardSheetPreview;
class VoucherCardPreview;
class VoucherCreditLine;

struct CreateVoucherPanelDeps : CreateViewDeps {
    PosSlipSettingsPort* slipPort = nullptr;
    // Asks the shell for a rail panel (DesktopOpenRequest::open when none).
    std::function<void(QString)> openPanel;
    // The voucher sheet dialog on a written file (the panel's own dialog when none).
    std::function<QCoro::Task<>(QWidget*, QString)> showSheet;
    // Opens a written sheet in the system's viewer; false when it could not (openInSystemViewer when none).
    std::function<bool(QString)> openFile;
    // The folder picker; an empty text when cancelled.
    std::function<QString(QWidget*, QString)> pickFolder;
};

// The default PDF folder: "Quillmeade_Vouchers" in the user's Downloads folder.
QString defaultVoucherFolder();

class CreateVoucherDesktopView : public CreateScreenBase {
    Q_OBJECT
public:
    explicit CreateVoucherDesktopView(CreateVoucherPanelDeps deps, QWidget* parent = nullptr);
    ~CreateVoucherDesktopView() override;

    // The create action (the button runs it).
    QCoro::Task<> create();
    QCoro::Task<> retryPrint();
    // Runs the opening steps (the panel does it after its first frame).
    QCoro::Task<> open() override;

    QString statusText() const;
    bool creditBlocks() const;
    qint64 creditCost() const;
    void setOutput(const QString& output);
    const QString& output() const { return output_; }
    void addPlanRow();
    void removePlanRow(int index);
    // Card preview (off) or sheet preview (on); starts off each time the panel opens.
    bool sheetPreviewOn() const { return sheetPreview_; }
    void toggleSheetPreview();
    // "Print" of the voucher sheet dialog: the sheet in the system's viewer.
    void openPdf(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ExtraRow;

    void build();
    void placeSections();
    QWidget* buildBatch();
    QWidget* buildOutput();
    QWidget* buildPreviewPanel();
    void placeCardArea();
    QWidget* buildActionBar();
    void refresh() override;
    void refreshPlans();
    void refreshRows();
    void refreshOutput();
    void refreshActionBar();
    void refreshCredit();
    void refreshPreview();
    void toast(const QString& text);
    QSet<QString> extraPlans() const;
    qint64 totalCount() const;
    QString resellerHint() const;
    QString usbFailureText() const;
    void reportUsbPrint(bool ok);
    QString sampleCode() const;
    QCoro::Task<> testPrint();
    QCoro::Task<> openCustomize();
    QCoro::Task<> showSheet(QString path);
    QCoro::Task<> openOwnCredit();

    CreateVoucherPanelDeps deps_;
    QString output_ = kOutputPdf;
    VoucherCardSpec design_;
    bool sheetPreview_ = false;
    bool refreshing_ = false;
    std::vector<std::unique_ptr<ExtraRow>> rows_;
    QBoxLayout* split_ = nullptr;

    QLabel* noServer_ = nullptr;
    QComboBox* plan_ = nullptr;
    QLineEdit* count_ = nullptr;
    QLabel* noPlan_ = nullptr;
    QComboBox* reseller_box_ = nullptr;

    QButtonGroup* outputs_ = nullptr;
    QWidget* pos_ = nullptr;
    QComboBox* printerBox_ = nullptr;
    QToolButton* refreshPrinters_ = nullptr;
    QPushButton* testPrint_ = nullptr;
    QLabel* noPrinter_ = nullptr;
    PosSlipChoiceDesktop* slipChoice_ = nullptr;
    QWidget* pdf_ = nullptr;
    QLineEdit* columns_ = nullptr;
    QLineEdit* rowsField_ = nullptr;
    QComboBox* paper_ = nullptr;
    QLineEdit* fileName_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QLabel* unprintable_ = nullptr;
    QBoxLayout* cardRow_ = nullptr;
    QWidget* previewPanel_ = nullptr;
    QLabel* previewHeading_ = nullptr;
    QToolButton* previewToggle_ = nullptr;
    VoucherCardPreview* preview_ = nullptr;
    CardSheetPreview* sheetGrid_ = nullptr;
    QLabel* previewCaption_ = nullptr;

    Spinner* spinner_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* history_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* sheet_ = nullptr;
};

} // namespace qm
