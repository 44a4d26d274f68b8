#pragma once

// The System Diagnostics panel: the check's progress, the check table, the
// router-sharing and lockout switches, the held line, the undo block and the
// Upgrade & Repair footer, over the one app-wide diagnostics model.

#include "features/diagnose/viewmodel/diagnose_view_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace qm {

class AppLocalizations;
class DiagnoseCheckTable;
class DiagnoseSwitches;
class RouterFlagSwitches;
class SelectedRouter;
enum class DiagnoseCheckAction;

// The label of a step in the active language.
QString diagnoseStepLabel(const AppLocalizations& l10n, std::optional<DiagnoseStep> step);
// The sixteen stages of the check, in the order they run.
const QList<DiagnoseStep>& diagnoseStages();

class DiagnoseDesktopView : public QWidget {
    Q_OBJECT
public:
    // `flags` and `switches` may be absent (then the switches stay disabled).
    DiagnoseDesktopView(std::shared_ptr<DiagnoseViewModel> vm, SelectedRouter& routers, RouterFlagSwitches* flags,
                        std::shared_ptr<DiagnoseSwitches> switches, QWidget* parent = nullptr);
    ~DiagnoseDesktopView() override;

    DiagnoseCheckTable* checkTable() const { return table_; }
    // The operations of the panel's controls (tests reach them too).
    QCoro::Task<> press();
    QCoro::Task<> undo();
    QCoro::Task<> act(DiagnoseCheckAction action);

protected:
    void showEvent(QShowEvent* e) override;

private:
    static QCoro::Task<> firstRun(QPointer<DiagnoseDesktopView> self);
    void rebuild();
    void rebuildParts();
    void onRouterChanged();
    QWidget* fullProgress() const;
    QWidget* bannerProgress() const;
    void fillTop();
    void fillBottom();
    QCoro::Task<> fixPools();
    QCoro::Task<> applyFirewall();

    std::shared_ptr<DiagnoseViewModel> vm_;
    SelectedRouter& routers_;
    std::optional<QString> seenRouter_;
    bool started_ = false;
    QToolButton* refresh_;
    QStackedWidget* stack_;
    QWidget* full_;
    QVBoxLayout* fullCol_;
    QWidget* top_;
    QVBoxLayout* topCol_;
    DiagnoseCheckTable* table_;
    QWidget* lockoutBar_ = nullptr;
    QWidget* bottom_;
    QVBoxLayout* bottomCol_;
};

} // namespace qm
