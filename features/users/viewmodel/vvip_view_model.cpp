#include "features/users/viewmodel/vvip_view_model.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/scripts/lockout_script.h"
#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/users/model/voucher_info.h"
#include "features/users/users_log.h"

#include <QPointer>

namespace qm {

namespace vvip_detail {
namespace {

const QString kBusy = QStringLiteral("Please wait...");
const QString kBadMac = QStringLiteral("Invalid MAC address. Use format AA:BB:CC:DD:EE:FF.");

// Ends the steps of a view model destroyed while a command waited; the busy envelope drops it.
struct Gone {};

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
}

QCoro::Task<RouterRows> VvipViewModel::run(QStringList words) {
    // The list's own router; before any read, the selected one now.
    if (!router_ && bind_) router_ = bind_();
    if (!router_) throw AppException(kNoChannel);
    const auto ch = router_->sharedChannel();
    QPointer<VvipViewModel> self(this);
    RouterRows rows = co_await ch->execute(words);
    // Nothing after a wait may touch a view model that was destroyed meanwhile.
    if (!self) throw vvip_detail::Gone{};
    co_return rows;
}

QCoro::Task<std::optional<QString>> VvipViewModel::runBusy(BusyAction action, BusyRun run) {
    QPointer<VvipViewModel> self(this);
    busy_ = true;
    notify();
    std::optional<QString> message;
    try {
        message = co_await action();
        if (self && !message && router_ && router_->isCurrent()) co_await fetchUsers();
    } catch (...) {
        // The action's end: its failure becomes the sheet's text with the action's prefix.
        if (self) message = run.failurePrefix + failureText(std::current_exception());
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
    const auto ch = bound->sharedChannel();
    // A reply of a router left behind applies nothing.
    const auto current = [&bound] { return bound->isCurrent(); };
    // The view model can be gone when a reply (or the channel's end) resumes this.
    QPointer<VvipViewModel> self(this);
    loading_ = true;
    notify();
    try {
        const QStringList words1 = HotspotIpBindings::sentences().countWords();
        const RouterRows count = co_await ch->execute(words1);
        if (!self || !current()) co_return;
        bool ok = false;
        const qint64 n = count.isEmpty() ? 0 : rowText(count.first(), QStringLiteral("ret")).trimmed().toLongLong(&ok);
        if (!ok || n == 0) {
            users_.clear();
        } else {
            const QStringList words2 = HotspotIpBindings::sentences().printWords(
                MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("mac-address"), QStringLiteral("type"),
                                  QStringLiteral("comment")}));
            const RouterRows rows = co_await ch->execute(words2);
            if (!self || !current()) co_return;
            QList<VvipUser> out;
            for (const RouterRow& r : rows) {
                if (rowText(r, QStringLiteral("mac-address")).isEmpty()) continue;
                if (isLockoutBindingComment(rowText(r, QStringLiteral("comment")))) continue;
                out << VvipUser::fromBinding(r);
            }
            users_ = out;
        }
    } catch (...) {
        // The load's end: an unread list shows as empty.
        if (!self || !current()) co_return;
        users_.clear();
    }
    loading_ = false;
    notify();
}

VvipViewModel::OnMac VvipViewModel::bindingsOnMac(const RouterRows& rows, const QString& exceptId) {
    OnMac out;
    for (const RouterRow& r : rows) {
        const QString id = rowText(r, QStringLiteral(".id"));
        if (id.isEmpty() || (!exceptId.isEmpty() && id == exceptId)) continue;
        if (isLockoutBindingComment(rowText(r, QStringLiteral("comment"))))
            out.lockoutIds << id;
        else
            out.otherBinding = true;
    }
    return out;
}

QCoro::Task<> VvipViewModel::removeBindings(QStringList ids) {
    for (const QString& id : ids) {
        const QStringList words3 = HotspotIpBindings::sentences().removeWords(id);
        co_await run(words3);
    }
}

QCoro::Task<std::optional<QString>> VvipViewModel::addUser(QString name, QString macText, QString note,
                                                           BindingType type) {
    if (busy_) co_return vvip_detail::kBusy;
    const auto mac = normaliseMac(macText);
    if (!mac) co_return vvip_detail::kBadMac;
    if (name.trimmed().isEmpty()) co_return QStringLiteral("Enter a name.");
    if (const auto r = refusal(false)) co_return r;
    BusyAction action = [this, m = *mac, name, note, type] { return addBinding(m, name, note, type); };
    BusyRun busy{QStringLiteral("Failed to add: ")};
    co_return co_await runBusy(std::move(action), std::move(busy));
}

QCoro::Task<std::optional<QString>> VvipViewModel::addBinding(QString mac, QString name, QString note,
                                                              BindingType type) {
    OnMac found;
    const QStringList words4 =
        HotspotIpBindings::sentences().countWords(MenuQuery{}.where(QStringLiteral("mac-address"), mac));
    const RouterRows count = co_await run(words4);
    const auto n = CommandExecutorService::countFrom(count);
    if (n && *n >= 1) {
        const QStringList words5 =
            HotspotIpBindings::sentences().printWords(MenuQuery{}
                                                          .where(QStringLiteral("mac-address"), mac)
                                                          .only({QStringLiteral(".id"), QStringLiteral("comment")}));
        const RouterRows rows = co_await run(words5);
        found = bindingsOnMac(rows);
        if (found.otherBinding || found.lockoutIds.isEmpty()) co_return QStringLiteral("That MAC is already bound.");
    }
    if (!found.lockoutIds.isEmpty())
        if (auto r = refusal(true)) co_return r;
    const QString comment = vvipComment(name, note);
    if (found.lockoutIds.isEmpty()) {
        const QStringList words6 =
            HotspotIpBindings::sentences().addWords({{QStringLiteral("mac-address"), mac},
                                                     {QStringLiteral("type"), bindingTypeWord(type)},
                                                     {QStringLiteral("comment"), comment}});
        co_await run(words6);
    } else {
        const QStringList extra = found.lockoutIds.mid(1);
        co_await removeBindings(extra);
        const QStringList words7 = HotspotIpBindings::sentences().setWords(
            found.lockoutIds.first(),
            {{QStringLiteral("type"), bindingTypeWord(type)}, {QStringLiteral("comment"), comment}});
        co_await run(words7);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> VvipViewModel::updateUser(QString bindingId, QString name, QString macText,
                                                              QString note, BindingType type, QString listedOn) {
    if (busy_) co_return vvip_detail::kBusy;
    if (auto stale = staleRowRefusal(listedOn, router_, left_)) co_return stale;
    if (bindingId.isEmpty()) co_return QStringLiteral("Missing id.");
    const auto mac = normaliseMac(macText);
    if (!mac) co_return vvip_detail::kBadMac;
    if (name.trimmed().isEmpty()) co_return QStringLiteral("Enter a name.");
    if (const auto r = refusal(false)) co_return r;
    BusyAction action = [this, bindingId, m = *mac, name, note, type] {
        return updateBinding(bindingId, m, name, note, type);
    };
    BusyRun busy{QStringLiteral("Failed to update: ")};
    co_return co_await runBusy(std::move(action), std::move(busy));
}

QCoro::Task<std::optional<QString>> VvipViewModel::updateBinding(QString bindingId, QString mac, QString name,
                                                                 QString note, BindingType type) {
    const QStringList words8 = HotspotIpBindings::sentences().printWords(
        MenuQuery{}.where(QStringLiteral("mac-address"), mac).only({QStringLiteral(".id"), QStringLiteral("comment")}));
    const RouterRows rows = co_await run(words8);
    const OnMac found = bindingsOnMac(rows, bindingId);
    if (found.otherBinding) co_return QStringLiteral("Another binding already uses that MAC.");
    if (!found.lockoutIds.isEmpty())
        if (auto r = refusal(true)) co_return r;
    co_await removeBindings(found.lockoutIds);
    const QStringList words9 =
        HotspotIpBindings::sentences().setWords(bindingId, {{QStringLiteral("mac-address"), mac},
                                                            {QStringLiteral("type"), bindingTypeWord(type)},
                                                            {QStringLiteral("comment"), vvipComment(name, note)}});
    co_await run(words9);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> VvipViewModel::deleteUser(QString bindingId, QString listedOn) {
    if (busy_) co_return vvip_detail::kBusy;
    if (auto stale = staleRowRefusal(listedOn, router_, left_)) co_return stale;
    if (bindingId.isEmpty()) co_return QStringLiteral("Missing id.");
    if (const auto r = refusal(false)) co_return r;
    BusyAction action = [this, bindingId] { return removeBinding(bindingId); };
    BusyRun busy{QStringLiteral("Failed to remove: ")};
    co_return co_await runBusy(std::move(action), std::move(busy));
}

QCoro::Task<std::optional<QString>> VvipViewModel::removeBinding(QString bindingId) {
    const QStringList words10 = HotspotIpBindings::sentences().removeWords(bindingId);
    co_await run(words10);
    co_return std::nullopt;
}

} // namespace qm
