#pragma once

// The selected router's active hotspot sessions with their LAN port, device
// name and seller, narrowed to what the member may see, and the ways to end
// them. App-wide: built once over the router view model.

#include "core/services/membership/membership_scopes.h"
#include "core/services/membership/router_screen_deps.h"
#include "core/services/membership/voucher_ownership.h"
#include "core/services/sales/sales_port.h"
#include "core/utils/outcome.h"
#include "features/users/model/active_user.h"
#include "core/services/router/router_channel.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class SelectedRouter;

struct ActiveUsersDeps : RouterScreenDeps {
    // Writes a port's name on that router (the interface comment, with `can`, when none).
    std::function<QCoro::Task<Outcome<void>>(BoundRouter, QString port, QString name)> setComment;
};

class ActiveUsersViewModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kNoChannel = QStringLiteral("No router selected. Please select a router first.");
    static inline const QString kNarrowedRefusal =
        QStringLiteral("Show every session (no seller or port chosen) before ending them all.");

    // Over the selected router and the member's standing (which outlive this).
    ActiveUsersViewModel(SelectedRouter& router, const MembershipScopes& scopes, SalesPort* sales,
                         QObject* parent = nullptr);
    explicit ActiveUsersViewModel(ActiveUsersDeps deps, QObject* parent = nullptr);
    ~ActiveUsersViewModel() override;

    const QList<ActiveUser>& allUsers() const { return shown_.allUsers; }
    const QList<ActiveUser>& scopedUsers() const { return shown_.scopedUsers; }
    QList<ActiveUser> activeUsers() const;
    QList<ActivePortCount> portCounts() const { return countSessionsByPort(shown_.scopedUsers); }
    bool isLoading() const { return shown_.loading; }
    const std::optional<QString>& errorMessage() const { return shown_.error; }
    // What a finished kick left for the member to know (accounts kept), none otherwise.
    const std::optional<QString>& notice() const { return shown_.notice; }
    const std::optional<QString>& progressText() const { return shown_.progress; }
    const std::optional<QString>& creatorFilter() const { return shown_.creatorFilter; }
    const std::optional<QString>& portFilter() const { return shown_.portFilter; }
    SaleTracking saleTracking() const { return shown_.saleTracking; }
    bool isShopAdmin() const { return shown_.shopAdmin; }
    VoucherScope scope() const { return shown_.scope; }
    bool scopeFailed() const { return shown_.scopeFailed; }
    const QHash<QString, QString>& portNames() const { return shown_.portNames; }

    bool isNarrowed() const { return shown_.scope != VoucherScope::everything || shown_.portFilter.has_value(); }
    // Port names are the router's interface comments: router admins only.
    bool canNamePorts() const { return deps_.can(ShopPermission::routerAdmin); }
    bool showsOwnerFilter() const { return shown_.shopAdmin && shown_.saleTracking == SaleTracking::on; }
    bool showingOwnOnly() const;
    std::optional<QString> creatorOf(const QString& user) const;
    std::optional<QString> portNameOf(const QString& port) const;
    std::optional<QString> signedInEmail() const;

    QCoro::Task<> fetchActiveUsers();
    void startScreen();
    // The router the list was read from (none before the first read).
    const std::optional<BoundRouter>& listRouter() const { return router_; }
    QCoro::Task<> setCreatorFilter(std::optional<QString> email);
    void setPortFilter(std::optional<QString> port);
    // `listedOn`: the router the port was listed on (empty: the list as it is now); a stale one is thrown.
    QCoro::Task<> setPortName(QString port, QString name, QString listedOn = {});
    QCoro::Task<QList<ActiveCreatorCount>> creatorCounts();
    QCoro::Task<> resolveCreators(QStringList names);
    // `listedOn`: the router the session was listed on (empty: the list as it is now).
    QCoro::Task<> kick(QString sessionId, QString listedOn = {});
    QCoro::Task<> kickAndRemove(QString sessionId, QString user, QString listedOn = {});
    // `listedOn`: the router of the list the member saw (empty: the list as it is now).
    QCoro::Task<> kickAll(QString listedOn = {});
    QCoro::Task<> kickAndRemoveAll(QString listedOn = {});

signals:
    // The sessions, their creators and port names.
    void rowsChanged();
    void busyChanged();
    // The error and the notice lines.
    void errorChanged();
    void progressChanged();
    // The filters and what decides them: sale tracking, the member's role and scope.
    void filterChanged();

private:
    // Emits the signals of the parts changed since the last notice.
    void notify();
    // What the screen shows; notify() tells what changed since it last told `seen_`.
    struct Shown {
        QList<ActiveUser> allUsers;
        QList<ActiveUser> scopedUsers;
        // "<routerId>\n<batch id>" -> creator e-mail.
        QHash<QString, QString> creatorOfBatch;
        QHash<QString, QString> portNames;
        bool loading = false;
        std::optional<QString> error;
        std::optional<QString> notice;
        std::optional<QString> progress;
        std::optional<QString> creatorFilter;
        std::optional<QString> portFilter;
        SaleTracking saleTracking = SaleTracking::unknown;
        bool shopAdmin = false;
        VoucherScope scope = VoucherScope::everything;
        bool scopeFailed = false;
    };
    Shown seen_;
    // The list's router (the selected one before any list); throws without one.
    BoundRouter requireRouter() const;
    QString routerId() const;
    QString batchKey(const QString& name) const;
    std::optional<QString> batchOf(const QString& name) const;
    bool refused(std::initializer_list<ShopPermission> permissions);
    QCoro::Task<> applyScope(BoundRouter router);
    QCoro::Task<> learnBatches(BoundRouter router, QStringList names);
    void closeForOwnership();
    void dropStalePortFilter();
    QString tempScriptName() const;
    // Loading, the error and notice lines, the progress text: one envelope for the ways to end sessions.
    struct BusyRun {
        QString failurePrefix;           // before the failure's text
        std::optional<QString> progress; // shown from the start
        bool endsProgress = false;       // the progress text is cleared at the end
    };
    using BusyAction = std::function<QCoro::Task<>()>;
    QCoro::Task<> runBusy(BusyAction action, BusyRun run);
    QCoro::Task<> endSession(QString sessionId);
    QCoro::Task<> endSessionAndVoucher(QString sessionId, QString user);
    QCoro::Task<> endAllSessions();
    QCoro::Task<> endAllSessionsAndVouchers();
    void removeSession(const QString& id);
    // Another router was selected: what was read from the old one goes, and the list is read again.
    void resetForSwitch();

    ActiveUsersDeps deps_;
    Clock& clock_;
    std::unique_ptr<SalesPort> noSales_;
    Shown shown_;
    // "<routerId>\n<user name>" -> batch id (none: no batch marker); relearned each screen visit.
    QHash<QString, std::optional<QString>> batchOfUser_;
    // Held by each wait that writes into it.
    std::shared_ptr<BatchOwnerSession> ownerSession_ = std::make_shared<BatchOwnerSession>();
    bool portsWarned_ = false;
    // The handle the list was read with: every write built from it goes through it.
    std::optional<BoundRouter> router_;
    // The handle before the last switch.
    std::optional<BoundRouter> left_;
    // True with the error line set when a row listed on `listedOn` is no longer the list's.
    bool staleRow(const QString& listedOn);
    // Bumped on a switch; a read of the old router applies nothing after it.
    quint64 generation_ = 0;
};

} // namespace qm
