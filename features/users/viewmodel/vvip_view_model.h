#pragma once

// VVIP devices: the selected router's hotspot IP bindings by MAC (bypassed,
// blocked or regular), without the login lockout's rows. App-wide.

#include "core/services/membership/membership_scopes.h"
#include "features/users/model/vvip_user.h"
#include "features/vouchers/viewmodel/router_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

class RouterViewModel;

class VvipViewModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kNoChannel = QStringLiteral("No router selected. Please select a router first.");

    // Over the router session and the member's standing (which outlives this).
    VvipViewModel(RouterViewModel& router, const MembershipScopes& scopes, QObject* parent = nullptr);
    VvipViewModel(RouterChannel channel, std::function<bool(ShopPermission)> can, QObject* parent = nullptr);

    const QList<VvipUser>& users() const { return users_; }
    bool isLoading() const { return loading_; }
    bool isBusy() const { return busy_; }

    QCoro::Task<> fetchUsers();
    // None on success, else the message to show.
    QCoro::Task<std::optional<QString>> addUser(QString name, QString mac, QString note, BindingType type);
    QCoro::Task<std::optional<QString>> updateUser(QString bindingId, QString name, QString mac, QString note,
                                                   BindingType type);
    QCoro::Task<std::optional<QString>> deleteUser(QString bindingId);

signals:
    void changed();

private:
    struct OnMac {
        QStringList lockoutIds;
        bool otherBinding = false;
    };
    void notify() { emit changed(); }
    std::optional<QString> refusal(bool lockoutRows) const;
    static OnMac bindingsOnMac(const RouterRows& rows, const QString& exceptId = {});
    // The busy flag, the failure text and the list read again after a write: one envelope for every write.
    struct BusyRun {
        QString failurePrefix; // before the failure's text
    };
    // None when done, else the message to show.
    using BusyAction = std::function<QCoro::Task<std::optional<QString>>()>;
    QCoro::Task<std::optional<QString>> runBusy(BusyAction action, BusyRun run);
    QCoro::Task<std::optional<QString>> addBinding(QString mac, QString name, QString note, BindingType type);
    QCoro::Task<std::optional<QString>> updateBinding(QString bindingId, QString mac, QString name, QString note,
                                                      BindingType type);
    QCoro::Task<std::optional<QString>> removeBinding(QString bindingId);
    QCoro::Task<> removeBindings(QStringList ids);
    // One command; past the wait only while this view model lives.
    QCoro::Task<RouterRows> run(QStringList words);

    RouterChannel channel_;
    std::function<bool(ShopPermission)> can_;
    QList<VvipUser> users_;
    bool loading_ = false;
    bool busy_ = false;
};

} // namespace qm
