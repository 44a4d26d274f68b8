#pragma once

// Wraps the dashboard: starts the dashboard-entry upgrade once per successful
// dashboard start, covers the window while the router is checked and updated,
// and afterwards shows at most one short note above the dashboard.

#include "features/dashboard/service/router_auto_upgrade.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace qm {

class ShopSession;

struct RouterAutoUpgradeGateParts {
    std::function<QWidget*(QWidget* parent, std::shared_ptr<UpToDateProgressHolder>, const AutoUpgradeNotices&)>
        updateDialog;
    std::function<QWidget*(QWidget* parent, const QString& text, std::function<void()> close)> note;
    std::function<QWidget*(QWidget* parent, const QString& routerName, std::shared_ptr<UpToDateProgressHolder>)>
        checkingCover;
    QColor barrier;
    // Whether the signed-in member may change the router (no when unset: the
    // standing of nobody signed in).
    RouterAutoUpgrade::MayChange mayChange;
    // The run's maker for tests (the router feature's checker when unset).
    RouterAutoUpgrade::Factory factory;

    // The desktop's own covers and note over a light translucent black.
    static RouterAutoUpgradeGateParts desktop();
};

class RouterAutoUpgradeGate : public QWidget, public AutoUpgradeNotes {
    Q_OBJECT
public:
    // Inert without all of `routers`.
    RouterAutoUpgradeGate(ShopSession* home, AutoUpgradeRouter routers, QWidget* child,
                          RouterAutoUpgradeGateParts parts = RouterAutoUpgradeGateParts::desktop(),
                          QWidget* parent = nullptr);
    ~RouterAutoUpgradeGate() override;

    QWidget* child() const { return child_; }
    const std::optional<QString>& noteText() const { return note_; }
    // The cover over the window while a run is shown (none otherwise).
    QWidget* cover() const { return cover_; }
    // The outcome of the last run this gate started.
    std::optional<AutoUpgradeOutcome> lastOutcome() const { return lastOutcome_; }

    void showCheckTimedOut() override;
    void showFailed() override;
    void showUnverified() override;
    void showStaffNote() override;
    void showHeld() override;
    void showProgress(std::shared_ptr<UpToDateProgressHolder> progress, AutoUpgradeNotices notices) override;
    void hideProgress() override;

    // Forgets which dashboard starts were handled (tests).
    static void resetHandledStarts();

signals:
    void runEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void maybeRun();
    void showCover(const QString& routerName, std::shared_ptr<UpToDateProgressHolder> progress);
    void placeCover(bool retry);
    void fillCover();
    void hideCover();
    void setNote(std::optional<QString> text);
    void setNoteKey(const char* key);

    QPointer<ShopSession> home_;
    AutoUpgradeRouter routers_;
    QPointer<SelectedRouter> routersAlive_;
    QWidget* child_;
    RouterAutoUpgradeGateParts parts_;
    QVBoxLayout* column_;
    QWidget* noteWidget_ = nullptr;
    std::optional<QString> note_;
    bool started_ = false;

    // The cover and what it shows: the checking cover without steps, the
    // update dialog with them.
    QPointer<QWidget> cover_;
    QWidget* coverContent_ = nullptr;
    QString coverName_;
    std::shared_ptr<UpToDateProgressHolder> coverProgress_;
    std::shared_ptr<UpToDateProgressHolder> stepsProgress_;
    std::optional<AutoUpgradeNotices> stepsNotices_;
    bool coverRetryPending_ = false;
    std::optional<AutoUpgradeOutcome> lastOutcome_;
};

} // namespace qm
