#pragma once

// Hand-made hotspot users (those with a password) of the selected router:
// listed, added, edited and deleted. App-wide.

#include "core/services/membership/membership_scopes.h"
#include "core/utils/outcome.h"
#include "features/users/model/advanced_user.h"
#include "core/services/router/router_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class SelectedRouter;

class AdvancedUserViewmodel : public QObject {
    Q_OBJECT
public:
    static inline const QString kNoChannel = QStringLiteral("No router selected. Please select a router first.");

    // Over the router session and the member's standing (which outlives this).
    AdvancedUserViewmodel(SelectedRouter& router, const MembershipScopes& scopes, QObject* parent = nullptr);
    // `selection` (optional) resets and reloads the list when another router is selected.
    AdvancedUserViewmodel(RouterBinder router, std::function<bool(ShopPermission)> can,
                          SelectedRouter* selection = nullptr, QObject* parent = nullptr);

    const QList<AdvancedUser>& users() const { return users_; }
    const QStringList& profiles() const { return profiles_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString>& errorMessage() const { return error_; }
    // The router the list was read from (none before the first read).
    const std::optional<BoundRouter>& listRouter() const { return router_; }

    QCoro::Task<> refreshUsers();
    // Add and edit pass a router failure on after keeping its text; delete does not.
    // `listedOn`: the router the plans were read from (empty: the list as it is now).
    QCoro::Task<> addUser(QString name, QString password, QString profile, QString listedOn = {});
    // `listedOn`: the router the account was listed on (empty: the list as it is now).
    // `opened`: the account as the form was opened on it (the listed one when
    // not given): only the fields that differ from it are written, and a field
    // changed meanwhile on another device too is refused.
    QCoro::Task<> editUser(QString id, QString name, QString password, QString profile, QString listedOn = {},
                           std::optional<AdvancedUser> opened = std::nullopt);
    QCoro::Task<> deleteUser(QString id, QString listedOn = {});

signals:
    void changed();

private:
    void notify() { emit changed(); }
    QCoro::Task<> loadUsers(BoundRouter router);
    QCoro::Task<> loadProfiles(BoundRouter router);
    bool refused();
    // One write on the list's router, then the list read again or the removed row dropped.
    using WriteFn = std::function<QCoro::Task<Outcome<void>>(BoundRouter)>;
    // Whether the list read back after a lost reply shows the write as done.
    using LandedFn = std::function<bool(const QList<AdvancedUser>&)>;
    // With `rereadOnFailure` set by the write, a failed write is followed by the list read again.
    QCoro::Task<> write(WriteFn send, bool reload, QString removedId, bool rethrow, LandedFn landed,
                        std::shared_ptr<const bool> rereadOnFailure = nullptr);

    RouterBinder bind_;
    // The handle the list was read with: every write built from it goes through it.
    std::optional<BoundRouter> router_;
    // The handle before the last switch.
    std::optional<BoundRouter> left_;
    // True with the error line set when a row listed on `listedOn` is no longer the list's.
    bool staleRow(const QString& listedOn);
    // Bumped on a switch; a read of the old router applies nothing after it.
    quint64 generation_ = 0;
    std::function<bool(ShopPermission)> can_;
    QList<AdvancedUser> users_;
    QStringList profiles_;
    bool loading_ = false;
    std::optional<QString> error_;
};

} // namespace qm
