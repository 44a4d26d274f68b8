#pragma once

// VVIP devices: the selected router's hotspot IP bindings by MAC (bypassed,
// blocked or regular), without the login lockout's rows. App-wide.

#include "core/services/membership/membership_scopes.h"
#include "core/utils/outcome.h"
#include "features/users/model/vvip_user.h"
#include "core/services/router/router_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

class SelectedRouter;

class VvipViewModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kNoChannel = QStringLiteral("No router selected. Please select a router first.");

    // Over the router session and the member's standing (which outlives this).
    VvipViewModel(SelectedRouter& router, const MembershipScopes& scopes, QObject* parent = nullptr);
    // `selection` (optional) resets and reloads the list when another router is selected.
    VvipViewModel(RouterBinder router, std::function<bool(ShopPermission)> can, SelectedRouter* selection = nullptr,
                  QObject* parent = nullptr);

    const QList<VvipUser>& users() const { return users_; }
    bool isLoading() const { return loading_; }
    bool isBusy() const { return busy_; }
    // The router the list was read from (none before the first read).
    const std::optional<BoundRouter>& listRouter() const { return router_; }

    QCoro::Task<> fetchUsers();
    // None on success, else the message to show.
    QCoro::Task<std::optional<QString>> addUser(QString name, QString mac, QString note, BindingType type);
    // `listedOn`: the router the binding was listed on (empty: the list as it is now).
    // `opened`: the binding as the form was opened on it (the listed one when not
    // given); refused when the router holds another by now.
    QCoro::Task<std::optional<QString>> updateUser(QString bindingId, QString name, QString mac, QString note,
                                                   BindingType type, QString listedOn = {},
                                                   std::optional<VvipUser> opened = std::nullopt);
    QCoro::Task<std::optional<QString>> deleteUser(QString bindingId, QString listedOn = {});

signals:
    void changed();

private:
    void notify() { emit changed(); }
    std::optional<QString> refusal(bool lockoutRows) const;
    // The refusal when a write must take over a lockout row (router admins only).
    std::optional<QString> lockoutRefusal() const;
    // The busy flag, the failure text and the list read again after a write: one envelope for every write.
    struct BusyRun {
        QString failurePrefix; // before the failure's text
        // Whether the bindings read back after a lost reply show the write as done.
        std::function<bool(const QList<VvipUser>&)> landed;
        // The list is read again after the router's refusal too.
        bool reloadAfterRefusal = false;
    };
    // On the list's router: none when done, else the message to show.
    using BusyAction = std::function<QCoro::Task<Outcome<std::optional<QString>>>(BoundRouter)>;
    QCoro::Task<std::optional<QString>> runBusy(BusyAction action, BusyRun run);
    // The list's router; before any read, the selected one now.
    std::optional<BoundRouter> listRouterNow();
    RouterBinder bind_;
    // The handle the list was read with: every write goes through it.
    std::optional<BoundRouter> router_;
    // The handle before the last switch.
    std::optional<BoundRouter> left_;
    std::function<bool(ShopPermission)> can_;
    QList<VvipUser> users_;
    bool loading_ = false;
    bool busy_ = false;
};

} // namespace qm
