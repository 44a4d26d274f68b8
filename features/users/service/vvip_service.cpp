#include "features/users/service/vvip_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/guarded_set.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/trap_reason.h"
#include "core/scripts/lockout_script.h"
#include "core/utils/outcome_task.h"
#include "l10n/app_localizations.h"

#include <algorithm>

namespace qm::vvip_service {

namespace vvip_service_detail {
namespace {

struct OnMac {
    QStringList lockoutIds;
    bool otherBinding = false;
};

OnMac bindingsOnMac(const RouterRows& rows, const QString& exceptId = {}) {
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

QCoro::Task<QList<VvipUser>> bindings(BoundRouter router) {
    const QStringList countWords = HotspotIpBindings::sentences().countWords();
    const RouterRows count = co_await router.execute(countWords);
    bool ok = false;
    const qint64 n = count.isEmpty() ? 0 : rowText(count.first(), QStringLiteral("ret")).trimmed().toLongLong(&ok);
    if (!ok || n == 0) co_return QList<VvipUser>{};
    const QStringList words = HotspotIpBindings::sentences().printWords(MenuQuery{}.only(
        {QStringLiteral(".id"), QStringLiteral("mac-address"), QStringLiteral("type"), QStringLiteral("comment")}));
    const RouterRows rows = co_await router.execute(words);
    QList<VvipUser> out;
    for (const RouterRow& r : rows) {
        if (rowText(r, QStringLiteral("mac-address")).isEmpty()) continue;
        if (isLockoutBindingComment(rowText(r, QStringLiteral("comment")))) continue;
        out << VvipUser::fromBinding(r);
    }
    co_return out;
}

// Whether a write was refused because its row is gone (the lockout script clears old rows itself).
QCoro::Task<bool> rowWasGone(BoundRouter router, QStringList words) {
    try {
        co_await router.execute(words);
    } catch (...) {
        if (trapReasonOf(std::current_exception()) != TrapReason::noSuchItem) throw;
        co_return true;
    }
    co_return false;
}

QCoro::Task<> removeAll(BoundRouter router, QStringList ids) {
    // A lockout row the router's own script removed meanwhile is gone as asked.
    for (const QString& id : ids) co_await rowWasGone(router, HotspotIpBindings::sentences().removeWords(id));
}

QCoro::Task<std::optional<QString>> add(BoundRouter router, QString mac, QString name, QString note, BindingType type,
                                        std::optional<QString> lockoutRefusal) {
    OnMac found;
    const QStringList countWords =
        HotspotIpBindings::sentences().countWords(MenuQuery{}.where(QStringLiteral("mac-address"), mac));
    const RouterRows count = co_await router.execute(countWords);
    const auto n = CommandExecutorService::countFrom(count);
    if (n && *n >= 1) {
        const QStringList words =
            HotspotIpBindings::sentences().printWords(MenuQuery{}
                                                          .where(QStringLiteral("mac-address"), mac)
                                                          .only({QStringLiteral(".id"), QStringLiteral("comment")}));
        const RouterRows rows = co_await router.execute(words);
        found = bindingsOnMac(rows);
        if (found.otherBinding || found.lockoutIds.isEmpty()) co_return QStringLiteral("That MAC is already bound.");
    }
    if (!found.lockoutIds.isEmpty() && lockoutRefusal) co_return lockoutRefusal;
    const QString comment = vvipComment(name, note);
    bool fresh = found.lockoutIds.isEmpty();
    if (!fresh) {
        const QStringList extra = found.lockoutIds.mid(1);
        co_await removeAll(router, extra);
        const QStringList words = HotspotIpBindings::sentences().setWords(
            found.lockoutIds.first(),
            {{QStringLiteral("type"), bindingTypeWord(type)}, {QStringLiteral("comment"), comment}});
        // The lockout script removed the row since the read: the MAC gets a binding of its own.
        fresh = co_await rowWasGone(router, words);
    }
    if (fresh) {
        const QStringList words =
            HotspotIpBindings::sentences().addWords({{QStringLiteral("mac-address"), mac},
                                                     {QStringLiteral("type"), bindingTypeWord(type)},
                                                     {QStringLiteral("comment"), comment}});
        co_await router.execute(words);
    }
    co_return std::nullopt;
}

// Whether a binding row still shows the device as the form was opened on it.
bool shows(const RouterRow& row, const VvipUser& opened) {
    const VvipUser now = VvipUser::fromBinding(row);
    return now.macAddress.compare(opened.macAddress, Qt::CaseInsensitive) == 0 && now.type == opened.type &&
           now.name == opened.name && now.note == opened.note;
}

QString changedText(GuardedSetEnd end) {
    return AppLocalizations::current().text(end == GuardedSetEnd::gone ? "vvipRemovedElsewhere"
                                                                       : "vvipChangedElsewhere");
}

QCoro::Task<std::optional<QString>> update(BoundRouter router, QString bindingId, QString mac, QString name,
                                           QString note, BindingType type, std::optional<QString> lockoutRefusal,
                                           std::optional<VvipUser> opened) {
    const MenuSentences bindings = HotspotIpBindings::sentences();
    // Nothing is touched when the binding is not as the form was opened on it.
    if (opened) {
        const RouterRows now =
            co_await router.execute(bindings.printWords(MenuQuery{}.where(QStringLiteral(".id"), bindingId)));
        const auto it = std::find_if(now.cbegin(), now.cend(), [&bindingId](const RouterRow& r) {
            return rowText(r, QStringLiteral(".id")) == bindingId;
        });
        if (it == now.cend()) co_return changedText(GuardedSetEnd::gone);
        if (!shows(*it, *opened)) co_return changedText(GuardedSetEnd::changed);
    }
    const QStringList onMac = bindings.printWords(
        MenuQuery{}.where(QStringLiteral("mac-address"), mac).only({QStringLiteral(".id"), QStringLiteral("comment")}));
    const RouterRows rows = co_await router.execute(onMac);
    const OnMac found = bindingsOnMac(rows, bindingId);
    if (found.otherBinding) co_return QStringLiteral("Another binding already uses that MAC.");
    if (!found.lockoutIds.isEmpty() && lockoutRefusal) co_return lockoutRefusal;
    co_await removeAll(router, found.lockoutIds);
    GuardedSet set;
    set.path = bindings.path();
    set.id = bindingId;
    if (opened) set.asOpened = [o = *opened](const RouterRow& row) { return shows(row, o); };
    set.compared = {QStringLiteral("mac-address"), QStringLiteral("type"), QStringLiteral("comment")};
    set.written = {{QStringLiteral("mac-address"), mac},
                   {QStringLiteral("type"), bindingTypeWord(type)},
                   {QStringLiteral("comment"), vvipComment(name, note)}};
    set.holdsWrite = [mac, name, note, type](const RouterRow& row) {
        return shows(row, VvipUser{QString(), mac, name.trimmed(), note.trimmed(), type});
    };
    // Written only over the binding as it was read just before; once its script
    // is added it is finished there, another router selected meanwhile or not.
    const BoundRouter finishing = router.finishing();
    const GuardedSetEnd end =
        co_await runGuardedSet(router.channel(), QStringLiteral("qm_vvip_set"), std::move(set), &finishing.channel());
    if (end != GuardedSetEnd::written) co_return changedText(end);
    co_return std::nullopt;
}

QCoro::Task<> remove(BoundRouter router, QString bindingId) {
    const QStringList words = HotspotIpBindings::sentences().removeWords(bindingId);
    co_await router.execute(words);
}

} // namespace
} // namespace vvip_service_detail

QCoro::Task<Outcome<QList<VvipUser>>> readBindings(BoundRouter router) {
    return outcomeOf(vvip_service_detail::bindings(std::move(router)));
}

QCoro::Task<Outcome<std::optional<QString>>> addBinding(BoundRouter router, QString mac, QString name, QString note,
                                                        BindingType type, std::optional<QString> lockoutRefusal) {
    return outcomeOf(vvip_service_detail::add(std::move(router), std::move(mac), std::move(name), std::move(note), type,
                                              std::move(lockoutRefusal)));
}

QCoro::Task<Outcome<std::optional<QString>>> updateBinding(BoundRouter router, QString bindingId, QString mac,
                                                           QString name, QString note, BindingType type,
                                                           std::optional<QString> lockoutRefusal,
                                                           std::optional<VvipUser> opened) {
    return outcomeOf(vvip_service_detail::update(std::move(router), std::move(bindingId), std::move(mac),
                                                 std::move(name), std::move(note), type, std::move(lockoutRefusal),
                                                 std::move(opened)));
}

QCoro::Task<Outcome<void>> removeBinding(BoundRouter router, QString bindingId) {
    return outcomeOf(vvip_service_detail::remove(std::move(router), std::move(bindingId)));
}

} // namespace qm::vvip_service
