#pragma once

// The router list's view model and the app's way into the router session:
// what screens read of the selected router, its list and its channel, over
// the one `RouterSession`.

#include "core/services/router/router_session.h"

#include <QMap>
#include <QObject>

#include <memory>

namespace qm {

class CheckReads;

class RouterViewModel : public QObject {
    Q_OBJECT
public:
    // Over a session owned elsewhere.
    explicit RouterViewModel(RouterSession& session, QObject* parent = nullptr);
    // Over a session of its own (it starts restoring the stored router at once).
    explicit RouterViewModel(RouterRepository& repository, RouterSessionSeams seams = {}, QObject* parent = nullptr);
    ~RouterViewModel() override;

    RouterSession& session() const { return *session_; }
    // The selection as other features see it.
    SelectedRouter& selection() const { return *session_; }
    // A handle on the selected router now (none while none is open).
    std::optional<BoundRouter> bind() const { return session_->bind(); }
    // The installed channel, kept alive by whoever runs an operation on it.
    std::shared_ptr<CommandExecutorService> channel() const { return session_->channel(); }
    Clock& clock() const { return session_->clock(); }

    const std::optional<RouterModel>& selectedRouter() const { return session_->selectedRouter(); }
    const QList<RouterModel>& routers() const { return session_->routers(); }
    bool isLoading() const { return session_->isLoading(); }
    const std::optional<QString>& errorMessage() const { return session_->errorMessage(); }
    const std::optional<RouterLoginProblem>& loginProblem() const { return session_->loginProblem(); }
    const std::optional<RouterAuthException>& authError() const { return session_->authError(); }
    std::optional<ConnectionFailure> connectionFailure() const { return session_->connectionFailure(); }
    std::optional<int> connectionWaitSeconds() const { return session_->connectionWaitSeconds(); }
    bool hasExecutor() const { return session_->hasExecutor(); }
    CommandExecutorService* executor() const { return session_->executor(); }
    const QHash<QString, QString>& seenOsVersions() const { return session_->seenOsVersions(); }

    QCoro::Task<bool> checkConnection() { return session_->checkConnection(); }
    QCoro::Task<> clearSelectedRouter() { return session_->clearSelectedRouter(); }
    QCoro::Task<> loadRouters() { return session_->loadRouters(); }
    void clearRouters() { session_->clearRouters(); }
    // Edits the record as the session holds it now (what it took on since
    // `router` was read stays); only the edit's fields change.
    QCoro::Task<bool> editRouterSettings(RouterModel router, RouterSettingsEdit edit) {
        return session_->editRouterSettings(currentRecord(std::move(router)), std::move(edit));
    }
    QCoro::Task<std::optional<QString>> forgetRouter(RouterModel router) {
        return session_->forgetRouter(std::move(router));
    }
    // What is missing or disabled of the selected router's end of the relay
    // tunnel ("interface missing", "nat disabled", ...); empty when complete,
    // only "no router selected" without a channel. Reads fail to the caller.
    QCoro::Task<QStringList> checkWireGuard(CheckReads* reads = nullptr);
    QCoro::Task<QString> getRouterModel() { return session_->getRouterModel(); }
    QCoro::Task<std::optional<QString>> accountShopName() { return session_->accountShopName(); }
    void noteRouterOsVersion(const QString& version, const std::optional<QString>& routerId = std::nullopt) {
        session_->noteRouterOsVersion(version, routerId);
    }
    void dispose() { session_->dispose(); }

    QCoro::Task<bool> selectRouter(RouterModel router) { return session_->selectRouter(std::move(router)); }
    QCoro::Task<std::pair<TunnelCheck, QString>> checkRemoteTunnel(QString allowedIp) {
        return session_->checkRemoteTunnel(std::move(allowedIp));
    }
    QCoro::Task<std::optional<QString>> getRouterSerial(std::shared_ptr<CommandExecutorService> via) {
        return session_->getRouterSerial(std::move(via));
    }
    QCoro::Task<bool> testConnection(QString address, QString username, QString password) {
        return session_->testConnection(std::move(address), std::move(username), std::move(password));
    }
    QCoro::Task<RouterRecovery> recoverCredentials(QString password, RouterModel router, QString username) {
        return session_->recoverCredentials(std::move(password), std::move(router), std::move(username));
    }
    QCoro::Task<PasswordChangeResult> changeRouterPassword(RouterModel router, QString newPassword) {
        return session_->changeRouterPassword(std::move(router), std::move(newPassword));
    }
    std::shared_ptr<CommandExecutorService> makeChannel(ChannelMode mode, const QString& host, const QString& username,
                                                        const QString& password, bool retryReads = true) {
        return session_->makeChannel(mode, host, username, password, retryReads);
    }
    QCoro::Task<std::optional<bool>> salePushFlag() { return session_->salePushFlag(); }
    QCoro::Task<bool> setAutoDeleteInterval(AutoDeleteInterval interval) {
        return session_->setAutoDeleteInterval(interval);
    }
    const std::optional<QString>& autoDeleteSaveError() const { return session_->autoDeleteSaveError(); }
    static QCoro::Task<std::optional<bool>> salePushFlag(RouterViewModel& vm) { return vm.salePushFlag(); }

    static QString targetAddress(const RouterModel& router) { return RouterSession::targetAddress(router); }
    static QString beforeSlash(const QString& address) { return RouterSession::beforeSlash(address); }

    // The plans' profiles on the router (router_plan_profiles.cpp): rewrite the
    // stale ones, name them (keeping each one's faults), switch the sale form.
    QCoro::Task<int> refreshProfileScripts(std::function<void(int done, int total)> onProgress = {});
    // The same through a handle on the router a run works on.
    QCoro::Task<int> refreshProfileScripts(BoundRouter router,
                                           std::function<void(int done, int total)> onProgress = {});
    // The same on `router`: the selected router's channel when it is the one, else a channel of its own.
    QCoro::Task<int> refreshProfileScriptsOn(RouterModel router);
    QCoro::Task<QStringList> staleProfileNames(CheckReads* reads = nullptr);
    QCoro::Task<int> applySalePushForm(bool salePush);
    const QMap<QString, QStringList>& planFaults() const { return planFaults_; }

    QCoro::Task<std::optional<UpgradeHold>> refreshUpgradeHold() { return session_->refreshUpgradeHold(); }
    QCoro::Task<> setUpgradeHold(std::optional<UpgradeHold> hold) { return session_->setUpgradeHold(std::move(hold)); }
    void noteEntryChecked(const QString& routerId, bool mayWrite) { session_->noteEntryChecked(routerId, mayWrite); }
    std::optional<QString> appVersion() const { return session_->appVersion(); }
    bool holdPending(const QString& routerId) const { return session_->holdPending(routerId); }
    QCoro::Task<std::optional<QString>> readRouterOsVersion(QString routerId) {
        return session_->readRouterOsVersion(std::move(routerId));
    }
    std::optional<QString> knownRouterOsVersion(const QString& routerId, const std::optional<QString>& stored) const {
        return session_->knownRouterOsVersion(routerId, stored);
    }
    using CheckerFactory = RouterSession::CheckerFactory;
    void setCheckerFactory(CheckerFactory factory) { session_->setCheckerFactory(std::move(factory)); }
    const CheckerFactory& checkerFactory() const { return session_->checkerFactory(); }

signals:
    void changed();
    // Finer notices for screens that redraw often: the router list, the loading flag.
    void routersChanged();
    void loadingChanged();

private:
    // The session's record of `router`: the selected one, else the listed one, else `router`.
    RouterModel currentRecord(RouterModel router) const;
    QCoro::Task<int> refreshProfileScriptsThrough(std::shared_ptr<CommandExecutorService> channel,
                                                  std::function<void(int done, int total)> onProgress);
    std::unique_ptr<RouterSession> owned_;
    RouterSession* session_;
    QMap<QString, QStringList> planFaults_;
};

} // namespace qm
