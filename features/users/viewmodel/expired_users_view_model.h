#pragma once

// The selected router's expired vouchers (disabled hotspot users), narrowed to
// the member's own batches where the shop's rules ask for it, their deletion,
// and the router's auto-delete script and scheduler. App-wide.

#include "core/scripts/auto_delete_script.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/membership/router_screen_deps.h"
#include "core/services/membership/voucher_ownership.h"
#include "core/services/sales/sales_port.h"
#include "core/utils/auto_delete_interval.h"
#include "features/users/model/expired_user.h"
#include "features/users/service/expired_users_service.h"
#include "core/services/router/router_channel.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class SelectedRouter;

struct ExpiredUsersDeps : RouterScreenDeps {
    // The selected router's keep interval (90 minutes when none).
    std::function<AutoDeleteInterval()> keep;
    // Stores a new keep interval in the router record; false with saveError() on failure.
    std::function<QCoro::Task<bool>(AutoDeleteInterval)> setKeep;
    std::function<std::optional<QString>()> keepSaveError;
};

// A question asked before an auto-delete change: its dialog's name and texts.
struct AutoDeleteQuestion {
    QString name;
    QString title;
    QString body;
    QString cancel;
    QString confirm;
};

// Asks the user a question; true when confirmed.
using AutoDeleteAsk = std::function<QCoro::Task<bool>(AutoDeleteQuestion)>;
// Opens the method dialog on the current method and keep interval; none when it was closed without a choice.
using AutoDeletePick = std::function<QCoro::Task<std::optional<AutoDeleteChoice>>(AutoDeleteMode, AutoDeleteInterval)>;

class ExpiredUsersViewModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kNoRouter = QStringLiteral("No Router Connected");
    static inline const QString kDeleteAllScript = expired_users_service::kDeleteAllScript;
    static inline const QString kDeleteAllSource = expired_users_service::kDeleteAllSource;
    static inline const QString kLegacyScheduler = expired_users_service::kLegacyScheduler;

    explicit ExpiredUsersViewModel(ExpiredUsersDeps deps, QObject* parent = nullptr);
    ~ExpiredUsersViewModel() override;

    const QList<ExpiredUser>& users() const { return users_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString>& errorMessage() const { return error_; }
    VoucherScope scope() const { return scope_; }
    bool scopeFailed() const { return scopeFailed_; }
    bool isAutoDeleteEnabled() const { return autoDeleteEnabled_; }
    bool hasLegacyForcedScheduler() const { return legacyScheduler_; }
    bool isTogglingAutoDelete() const { return toggling_; }
    const std::optional<AutoDeleteMode>& mode() const { return mode_; }
    bool isSavingKeep() const { return savingKeep_; }
    const std::optional<QString>& keepError() const { return keepError_; }
    AutoDeleteInterval keep() const;
    bool isForced() const { return !mode_ || *mode_ == AutoDeleteMode::forced; }
    bool isForcedOn() const { return autoDeleteEnabled_ && isForced(); }
    bool canDelete() const { return deps_.can(ShopPermission::voucherDelete); }
    bool canChangeAutoDelete() const { return deps_.can(ShopPermission::routerAdmin); }

    QCoro::Task<> initialize();
    QCoro::Task<> fetchUsers();
    void startScreen();
    // The router the screen was read from (none before the first read).
    const std::optional<BoundRouter>& listRouter() const { return router_; }
    // `listedOn`: the router the voucher was listed on (empty: the list as it is now).
    QCoro::Task<> removeUser(QString id, QString listedOn = {});
    // `listedOn`: the router the list was read from (empty: the list as it is now).
    QCoro::Task<> deleteAllUsers(QString listedOn = {});
    QCoro::Task<> checkAutoDeleteStatus();
    QCoro::Task<bool> setAutoDeleteEnabled(bool enabled);
    QCoro::Task<bool> setForced(bool forced);
    QCoro::Task<bool> changeKeep(AutoDeleteInterval interval);
    QCoro::Task<bool> applyChoice(AutoDeleteChoice choice);

    // The question before auto-delete is switched on ("expiredEnable").
    AutoDeleteQuestion enableQuestion() const;
    // The question before forced mode is chosen ("expiredForcedConfirm").
    static AutoDeleteQuestion forcedQuestion();
    // Whether a choice of the method dialog leaves the cleanup as it is (`mode` and `keep` from before it opened).
    static bool choiceKeepsMethod(const AutoDeleteChoice& choice, AutoDeleteMode mode, AutoDeleteInterval keep);
    // The message after a method choice was applied (`ok`) or refused.
    QString choiceOutcomeText(bool ok, const AutoDeleteChoice& choice, AutoDeleteInterval keep) const;

    // The switch of both screens: switching on asks enableQuestion first. None when the user said no (the
    // switch goes back), else whether the change was saved.
    QCoro::Task<std::optional<bool>> switchAutoDelete(bool on, AutoDeleteAsk ask);
    // A choice of the method dialog (`mode` and `keep` from before it opened): forced mode asks forcedQuestion
    // first. None when the choice keeps the method or the user said no, else the message to show and whether
    // the choice was saved.
    struct MethodOutcome {
        bool ok = false;
        QString message;
    };
    QCoro::Task<std::optional<MethodOutcome>> chooseMethod(AutoDeleteChoice choice, AutoDeleteMode mode,
                                                           AutoDeleteInterval keep, AutoDeleteAsk ask);
    // The method row of both screens: `pick` opens the dialog on the current method, then as chooseMethod.
    QCoro::Task<std::optional<MethodOutcome>> pickMethod(AutoDeletePick pick, AutoDeleteAsk ask);

    // The deletes of both screens: delete-all is none when the user said no to `question`; both
    // say whether the deletion went through (a failure stays as the error line). One voucher
    // goes without a question.
    QCoro::Task<std::optional<bool>> confirmDeleteAll(AutoDeleteQuestion question, AutoDeleteAsk ask);
    QCoro::Task<bool> deleteOne(ExpiredUser user);

signals:
    // The expired vouchers and the scope they are narrowed to.
    void rowsChanged();
    // Loading, switching auto-delete or saving the keep interval.
    void busyChanged();
    // The error line and the keep interval's save failure.
    void errorChanged();
    // Auto-delete on or off, its mode, its keep interval and the old forced scheduler.
    void autoDeleteChanged();

private:
    // Emits the signals of the parts changed since the last notice.
    void notify();
    // Runs a step of a keep change: a failure ends the saving state (while this
    // lives) and is passed on; false when this went meanwhile.
    QCoro::Task<bool> keepStep(std::function<QCoro::Task<bool>()> step);
    struct Seen {
        QList<ExpiredUser> users;
        VoucherScope scope = VoucherScope::everything;
        bool scopeFailed = false;
        bool loading = false;
        bool toggling = false;
        bool savingKeep = false;
        std::optional<QString> error;
        std::optional<QString> keepError;
        bool enabled = false;
        bool legacy = false;
        std::optional<AutoDeleteMode> mode;
        std::optional<AutoDeleteInterval> keep;
    };
    Seen seen_;
    QString routerId() const;
    // The id of the router the screen was read from ("" before any read).
    QString screenRouterId() const;
    // True with the error line set when what was read on `readOn` is no longer the screen's.
    bool staleScreen(const QString& readOn);
    bool refused(ShopPermission permission);
    QCoro::Task<> readUsers();
    QCoro::Task<QList<ExpiredUser>> keepOwn(QString routerId, QList<ExpiredUser> list);
    // The auto-delete written on the screen's router: the pair (on or off), or the script alone.
    QCoro::Task<> sendAutoDelete(bool enabled, bool scriptOnly);
    using BusyAction = std::function<QCoro::Task<>()>;
    // The toggling flag, the failure text and the status read again after a failure: one envelope.
    QCoro::Task<bool> runToggle(BusyAction action, QString failurePrefix);
    struct BusyRun {
        bool readUsers = false; // the list is read again after the action
    };
    // The loading flag and the failure text (also passed on): one envelope for the deletes.
    QCoro::Task<> runLoading(BusyAction action, BusyRun run);
    QCoro::Task<> removeListedUser(QString id);
    QCoro::Task<> runDeleteAllScript();
    // The screen's router: the one its list and status were read from, else the selected one now.
    std::optional<BoundRouter> screenRouter();
    // Another router was selected: what was read from the old one goes, and the screen is read again.
    void resetForSwitch();

    ExpiredUsersDeps deps_;
    Clock& clock_;
    std::unique_ptr<SalesPort> noSales_;
    QList<ExpiredUser> users_;
    bool loading_ = false;
    std::optional<QString> error_;
    VoucherScope scope_ = VoucherScope::everything;
    bool scopeFailed_ = false;
    bool autoDeleteEnabled_ = false;
    bool legacyScheduler_ = false;
    bool toggling_ = false;
    std::optional<AutoDeleteMode> mode_;
    bool savingKeep_ = false;
    std::optional<QString> keepError_;
    // Held by each wait that writes into it.
    std::shared_ptr<BatchOwnerSession> ownerSession_ = std::make_shared<BatchOwnerSession>();
    // The handle the screen was read with: every write built from it goes through it.
    std::optional<BoundRouter> router_;
    // The handle before the last switch.
    std::optional<BoundRouter> left_;
    // Bumped on a switch; a read of the old router applies nothing after it.
    quint64 generation_ = 0;
};

} // namespace qm
