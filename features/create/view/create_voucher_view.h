#pragma once

// The narrow create-voucher screen (phone layout, shown in the desktop shell's
// phone frame): the same batch as the desktop panel through the same view
// model, with plan tiles set by the plan count picker, the output chosen in a
// dialog after "Create Vouchers", outcomes in snack bars and a busy veil.

#include "features/create/view/pdf_settings_dialog.h"
#include "features/create/view/plan_count_picker.h"
#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/create/widgets/create_screen_base.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace qm {

class Clock;
class CreateCodeFields;
class PlanChoice;
class Spinner;
class PosPrintQueue;
class VoucherCreditLine;

struct CreateVoucherScreenDeps : CreateViewDeps {
    // Closes the screen (the route's back).
    std::function<void()> close;
    // Shows where the handed POS batches print (after the screen closed).
    std::function<void()> openPrinter;
    // Tells the dashboard the printer tab is asked for, and the batches
    // (count, plan) handed to the printer.
    std::function<void()> askPrinterTab;
    std::function<void(QList<std::pair<int, QString>>)> askPrint;
    std::function<QCoro::Task<>(QWidget*)> openHistory;
    // Opens the plan editor; completes when it closes.
    std::function<QCoro::Task<>(QWidget*)> openPlanEditor;
    Clock* clock = nullptr;
    // Dialogs; the screen's own when unset.
    std::function<QCoro::Task<std::optional<QString>>(QWidget*, QString)> chooseOutput;
    std::function<QCoro::Task<bool>(QWidget*, PdfSettingsInputs)> pdfSettings;
    std::function<QCoro::Task<std::optional<PlanCount>>(QWidget*, std::optional<QString>, QStringList, QString,
                                                        std::optional<qint64>)>
        pickPlanCount;
};

// The output dialog: the choice confirmed, or none.
QCoro::Task<std::optional<QString>> showOptionDialog(QWidget* context, QString preselected);

class CreateVoucherView : public CreateScreenBase {
    Q_OBJECT
public:
    explicit CreateVoucherView(CreateVoucherScreenDeps deps, QWidget* parent = nullptr);
    ~CreateVoucherView() override;

    // The opening steps (run after the first frame).
    QCoro::Task<> open() override;
    // The create action.
    QCoro::Task<> addUsers();
    QCoro::Task<> pickFirstRow();
    QCoro::Task<> addRow();
    QCoro::Task<> pickExtraRow(int index);
    void removeRow(int index);

    qint64 totalCount() const;
    qint64 batchCost() const;
    QString resellerHint() const;
    bool creditBlocks() const;
    bool showsForm() const;
    bool veiled() const;
    QString veilText() const;
    // The last snack bar's text and whether it carried "History".
    const QString& lastSnack() const { return lastSnack_; }
    bool lastSnackHasHistory() const { return lastSnackHistory_; }
    bool closed() const { return closed_; }
    // The plan tile value of the first plan and of extra row i.
    QString firstTileValue() const;
    QString rowTileValue(int index) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct ExtraRow {
        QString plan;
        QString count;
        QPushButton* tile = nullptr;
        QWidget* widget = nullptr;
    };

    void build();
    QWidget* buildForm();
    QWidget* buildEmpty();
    void refresh() override;
    void refreshRows();
    std::optional<QString> shownPlan() const;
    QSet<QString> extraPlans() const;
    QStringList plansFree(const ExtraRow* row) const;
    QString tileValue(const std::optional<QString>& plan, const QString& count) const;
    void snack(const QString& text, bool green = false);
    void failureSnack(const QString& text, bool history = false);
    void finish();
    QCoro::Task<> toPrinter(QList<CreatedVoucherBatch> batches, QString shop, QString creator);
    QCoro::Task<> openOwnCredit();
    QCoro::Task<> createPlan();
    QCoro::Task<> loadResellers();
    QCoro::Task<std::optional<PlanCount>> pick(std::optional<QString> plan, QStringList plans, QString title,
                                               std::optional<qint64> count);

    CreateVoucherScreenDeps deps_;
    QString firstCount_;
    std::vector<std::unique_ptr<ExtraRow>> rows_;
    bool closed_ = false;
    bool refreshing_ = false;
    QString lastSnack_;
    bool lastSnackHistory_ = false;

    QStackedWidget* pages_ = nullptr;
    QToolButton* print_ = nullptr;
    QLabel* serverMark_ = nullptr;
    QLabel* lengthMark_ = nullptr;
    QPushButton* planTile_ = nullptr;
    QLabel* planMark_ = nullptr;
    QWidget* resellerRow_ = nullptr;
    QComboBox* resellerBox_ = nullptr;
    QLabel* emptyLine_ = nullptr;
    QPushButton* createPlan_ = nullptr;
    QWidget* veil_ = nullptr;
    QLabel* veilText_ = nullptr;
};

} // namespace qm
