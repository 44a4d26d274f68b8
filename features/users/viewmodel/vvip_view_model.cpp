#include "features/users/viewmodel/vvip_view_model.h"

#include "core/routeros/lost_reply.h"
#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/users/model/voucher_info.h"
#include "features/users/service/vvip_service.h"
#include "features/users/users_log.h"

#include <QPointer>

#include <algorithm>

namespace qm {

namespace vvip_detail {
namespace {

const QString kBusy = QStringLiteral("Please wait...");
const QString kBadMac = QStringLiteral("Invalid MAC address. Use format AA:BB:CC:DD:EE:FF.");

// Whether the bindings hold the entry as written (`id`: the binding edited; none: any binding).
std::function<bool(const QList<VvipUser>&)> shows(std::optional<QString> id, QString mac, QString name, QString note,
                                                  BindingType type) {
    return [id, mac, name, note, type](const QList<VvipUser>& users) {
        const QString comment = vvipComment(name, note);
        return std::any_of(users.cbegin(), users.cend(), [&](const VvipUser& u) {
            return (!id || u.bindingId == *id) && u.macAddress.compare(mac, Qt::CaseInsensitive) == 0 &&
                   u.type == type && vvipComment(u.name, u.note) == comment;
        });
    };
}

} // namespace
} // namespace vvip_detail

VvipViewModel::VvipViewModel(SelectedRouter& router, const MembershipScopes& scopes, QObject* parent)
    : VvipViewModel(
          routerBinderOf(router), [s = &scopes](ShopPermission p) { return s->can(p); }, &router, parent) {}

VvipViewModel::VvipViewModel(RouterBinder router, std::function<bool(ShopPermission)> can, SelectedRouter* selection,
                             QObject* parent)
    : QObject(parent), bind_(std::move(router)), can_(std::move(can)) {
    onRouterSwitched(selection, this, [this] {
        left_ = router_;
        users_.clear();
        loading_ = false;
        notify();
        detach(fetchUsers(), QStringLiteral("Vvip"));
    });
    // The new router is open: its list is read (fetchUsers skips while one runs).
    if (selection)
        connect(selection, &SelectedRouter::opened, this, [this] { detach(fetchUsers(), QStringLiteral("Vvip")); });
}

std::optional<BoundRouter> VvipViewModel::listRouterNow() {
    // The list's own router; before any read, the selected one now.
    if (!router_ && bind_) router_ = bind_();
    return router_;
}

QCoro::Task<std::optional<QString>> VvipViewModel::runBusy(BusyAction action, BusyRun run) {
    QPointer<VvipViewModel> self(this);
    busy_ = true;
    notify();
    std::optional<QString> message;
    const std::optional<BoundRouter> router = listRouterNow();
    if (!router) {
        message = run.failurePrefix + kNoChannel;
    } else {
        const Outcome<std::optional<QString>> done = co_await action(*router);
        if (!self) co_return std::nullopt;
        message = done ? done.value() : std::optional<QString>(run.failurePrefix + done.failure().text);
        if (!done && run.landed && writeMayHaveLanded(done.failure())) {
            // A reply lost after the write: the router's bindings say whether it landed before the shop is told.
            const Outcome<QList<VvipUser>> read = co_await vvip_service::readBindings(*router);
            if (!self) co_return std::nullopt;
            if (read && run.landed(read.value())) message.reset();
        }
        if ((!message || (done && run.reloadAfterRefusal)) && router->isCurrent()) co_await fetchUsers();
    }
    if (!self) co_return std::nullopt;
    busy_ = false;
    notify();
    co_return message;
}

std::optional<QString> VvipViewModel::refusal(bool lockoutRows) const {
    if (!can_ || !can_(ShopPermission::usersManage)) return shopPermissionDenied(ShopPermission::usersManage);
    if (lockoutRows && !can_(ShopPermission::routerAdmin)) return shopPermissionDenied(ShopPermission::routerAdmin);
    return std::nullopt;
}

QCoro::Task<> VvipViewModel::fetchUsers() {
    const std::optional<BoundRouter> bound = bind_ ? bind_() : std::nullopt;
    if (!bound || loading_) co_return;
    router_ = bound;
    // The view model can be gone when a reply (or the channel's end) resumes this.
    QPointer<VvipViewModel> self(this);
    loading_ = true;
    notify();
    const Outcome<QList<VvipUser>> read = co_await vvip_service::readBindings(*bound);
    // A reply of a router left behind applies nothing.
    if (!self || !bound->isCurrent()) co_return;
    // An unread list shows as empty.
    users_ = read.valueOr({});
    loading_ = false;
    notify();
}

std::optional<QString> VvipViewModel::lockoutRefusal() const {
    if (can_ && can_(ShopPermission::routerAdmin)) return std::nullopt;
    return shopPermissionDenied(ShopPermission::routerAdmin);
}

QCoro::Task<std::optional<QString>> VvipViewModel::addUser(QString name, QString macText, QString note,
                                                           BindingType type) {
    if (busy_) co_return vvip_detail::kBusy;
    const auto mac = normaliseMac(macText);
    if (!mac) co_return vvip_detail::kBadMac;
    if (name.trimmed().isEmpty()) co_return QStringLiteral("Enter a name.");
    if (const auto r = refusal(false)) co_return r;
    BusyAction action = [m = *mac, name, note, type, lockout = lockoutRefusal()](BoundRouter router) {
        return vvip_service::addBinding(std::move(router), m, name, note, type, lockout);
    };
    BusyRun busy{QStringLiteral("Failed to add: "), vvip_detail::shows(std::nullopt, *mac, name, note, type)};
    co_return co_await runBusy(std::move(action), std::move(busy));
}

QCoro::Task<std::optional<QString>> VvipViewModel::updateUser(QString bindingId, QString name, QString macText,
                                                              QString note, BindingType type, QString listedOn,
                                                              std::optional<VvipUser> opened) {
    if (busy_) co_return vvip_detail::kBusy;
    if (auto stale = staleRowRefusal(listedOn, router_, left_)) co_return stale;
    if (bindingId.isEmpty()) co_return QStringLiteral("Missing id.");
    const auto mac = normaliseMac(macText);
    if (!mac) co_return vvip_detail::kBadMac;
    if (name.trimmed().isEmpty()) co_return QStringLiteral("Enter a name.");
    if (const auto r = refusal(false)) co_return r;
    // What the form was opened on; the binding as listed when the caller does not say.
    if (!opened || opened->bindingId != bindingId) {
        opened.reset();
        for (const VvipUser& u : users_)
            if (u.bindingId == bindingId) opened = u;
    }
    BusyAction action = [bindingId, m = *mac, name, note, type, lockout = lockoutRefusal(),
                         opened](BoundRouter router) {
        return vvip_service::updateBinding(std::move(router), bindingId, m, name, note, type, lockout, opened);
    };
    BusyRun busy{QStringLiteral("Failed to update: "), vvip_detail::shows(bindingId, *mac, name, note, type)};
    // A refusal (changed or removed meanwhile on another device) is followed by the list as it is now.
    busy.reloadAfterRefusal = true;
    co_return co_await runBusy(std::move(action), std::move(busy));
}

QCoro::Task<std::optional<QString>> VvipViewModel::deleteUser(QString bindingId, QString listedOn) {
    if (busy_) co_return vvip_detail::kBusy;
    if (auto stale = staleRowRefusal(listedOn, router_, left_)) co_return stale;
    if (bindingId.isEmpty()) co_return QStringLiteral("Missing id.");
    if (const auto r = refusal(false)) co_return r;
    BusyAction action = [bindingId](BoundRouter router) -> QCoro::Task<Outcome<std::optional<QString>>> {
        const Outcome<void> removed = co_await vvip_service::removeBinding(std::move(router), bindingId);
        if (!removed) co_return removed.failure();
        co_return std::optional<QString>();
    };
    BusyRun busy{QStringLiteral("Failed to remove: "), [bindingId](const QList<VvipUser>& users) {
                     return std::none_of(users.cbegin(), users.cend(),
                                         [&bindingId](const VvipUser& u) { return u.bindingId == bindingId; });
                 }};
    co_return co_await runBusy(std::move(action), std::move(busy));
}

} // namespace qm
