#pragma once

// Hand-made hotspot users (those with a password) of the selected router:
// listed, added, edited and deleted. App-wide.

#include "core/services/membership/membership_scopes.h"
#include "features/users/model/advanced_user.h"
#include "features/vouchers/viewmodel/router_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

class RouterViewModel;

class AdvancedUserViewmodel : public QObject {
    Q_OBJECT
public:
    static inline const QString kNoChannel = QStringLiteral("No router selected. Please select a router first.");

    // Over the router session and the member's standing (which outlives this).
    AdvancedUserViewmodel(RouterViewModel& router, const MembershipScopes& scopes, QObject* parent = nullptr);
    AdvancedUserViewmodel(RouterChannel channel, std::function<bool(ShopPermission)> can, QObject* parent = nullptr);

    const QList<AdvancedUser>& users() const { return users_; }
    const QStringList& profiles() const { return profiles_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString>& errorMessage() const { return error_; }

    QCoro::Task<> refreshUsers();
    // Add and edit pass a router failure on after keeping its text; delete does not.
    QCoro::Task<> addUser(QString name, QString password, QString profile);
    QCoro::Task<> editUser(QString id, QString name, QString password, QString profile);
    QCoro::Task<> deleteUser(QString id);

signals:
    void changed();

private:
    void notify() { emit changed(); }
    QCoro::Task<> loadUsers();
    QCoro::Task<> loadProfiles();
    bool refused();
    QCoro::Task<> write(QStringList words, bool reload, QString removedId, bool rethrow);

    RouterChannel channel_;
    std::function<bool(ShopPermission)> can_;
    QList<AdvancedUser> users_;
    QStringList profiles_;
    bool loading_ = false;
    std::optional<QString> error_;
};

} // namespace qm
