#include "features/users/viewmodel/advanced_user_view_model.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/users/users_log.h"

#include <QPointer>

namespace qm {

namespace advanced_user_detail {
namespace {

bool countAbove0(const RouterRows& rows) {
    if (rows.isEmpty() || !rows.first().contains(QStringLiteral("ret"))) return false;
    bool ok = false;
    const qint64 n = rowText(rows.first(), QStringLiteral("ret")).trimmed().toLongLong(&ok);
    return ok && n != 0;
}

} // namespace
} // namespace advanced_user_detail

AdvancedUserViewmodel::AdvancedUserViewmodel(SelectedRouter& router, const MembershipScopes& scopes, QObject* parent)
    : AdvancedUserViewmodel(
          routerBinderOf(router), [s = &scopes](ShopPermission p) { return s->can(p); }, &router, parent) {}

AdvancedUserViewmodel::AdvancedUserViewmodel(RouterBinder router, std::function<bool(ShopPermission)> can,
                                             SelectedRouter* selection, QObject* parent)
    : QObject(parent), bind_(std::move(router)), can_(std::move(can)) {
    onRouterSwitched(selection, this, [this] {
        ++generation_;
        left_ = router_;
        users_.clear();
        profiles_.clear();
        error_.reset();
        loading_ = false;
        notify();
        detach(refreshUsers(), QStringLiteral("AdvancedUsers"));
    });
}

QCoro::Task<> AdvancedUserViewmodel::loadUsers(BoundRouter router) {
    // The view model can be gone when a reply resumes this: nothing is touched then.
    QPointer<AdvancedUserViewmodel> self(this);
    try {
        if (!router.isBound()) throw AppException(kNoChannel);
        const auto ch = router.sharedChannel();
        const QStringList cmd1{HotspotUsers::sentences().command(QStringLiteral("print")), QStringLiteral("?password"),
                               QStringLiteral("=count-only=")};
        const RouterRows count = co_await ch->execute(cmd1);
        if (!self || !router.isCurrent()) co_return;
        if (!advanced_user_detail::countAbove0(count)) {
            users_.clear();
            co_return;
        }
        const QStringList words1{HotspotUsers::sentences().command(QStringLiteral("print")),
                                 QStringLiteral("?password"), QStringLiteral("=.proplist=name,password,profile,.id")};
        const RouterRows rows = co_await ch->execute(words1);
        if (!self || !router.isCurrent()) co_return;
        QList<AdvancedUser> out;
        for (const RouterRow& r : rows) out << AdvancedUser::fromJson(r);
        users_ = out;
    } catch (...) {
        // The load's end: no channel or a failed read becomes the screen's error.
        if (!self || !router.isCurrent()) co_return;
        QStringList known;
        for (const AdvancedUser& u : users_) known << u.password;
        users_.clear();
        qCDebug(lcUsers).noquote() << QStringLiteral("Error loading users: ") +
                                          failureText(std::current_exception(), known);
    }
}

QCoro::Task<> AdvancedUserViewmodel::loadProfiles(BoundRouter router) {
    QPointer<AdvancedUserViewmodel> self(this);
    try {
        if (!router.isBound()) throw AppException(kNoChannel);
        const auto ch = router.sharedChannel();
        const QStringList words2{HotspotProfiles::sentences().command(QStringLiteral("print")),
                                 QStringLiteral("=count-only=")};
        const RouterRows count = co_await ch->execute(words2);
        if (!self || !router.isCurrent()) co_return;
        if (!advanced_user_detail::countAbove0(count)) {
            profiles_.clear();
            co_return;
        }
        const QStringList words3{HotspotProfiles::sentences().command(QStringLiteral("print")),
                                 QStringLiteral("=.proplist=name")};
        const RouterRows rows = co_await ch->execute(words3);
        if (!self || !router.isCurrent()) co_return;
        QStringList out;
        for (const RouterRow& r : rows) out << rowText(r, QStringLiteral("name"));
        profiles_ = out;
    } catch (...) {
        // No profiles to offer: the form keeps its list empty.
        if (!self || !router.isCurrent()) co_return;
        profiles_.clear();
        qCDebug(lcUsers).noquote() << QStringLiteral("Error loading profiles: ") +
                                          failureText(std::current_exception());
    }
}

QCoro::Task<> AdvancedUserViewmodel::refreshUsers() {
    QPointer<AdvancedUserViewmodel> self(this);
    const quint64 generation = generation_;
    const auto current = [&self, generation] { return self && self->generation_ == generation; };
    const std::optional<BoundRouter> bound = bind_ ? bind_() : std::nullopt;
    router_ = bound;
    const BoundRouter router = bound.value_or(BoundRouter{});
    loading_ = true;
    error_.reset();
    notify();
    co_await loadUsers(router);
    if (!current()) co_return;
    co_await loadProfiles(router);
    if (!current()) co_return;
    loading_ = false;
    notify();
}

bool AdvancedUserViewmodel::refused() {
    if (can_ && can_(ShopPermission::usersManage)) return false;
    error_ = shopPermissionDenied(ShopPermission::usersManage);
    notify();
    return true;
}

QCoro::Task<> AdvancedUserViewmodel::write(QStringList words, bool reload, QString removedId, bool rethrow) {
    QPointer<AdvancedUserViewmodel> self(this);
    loading_ = true;
    error_.reset();
    notify();
    std::exception_ptr failure;
    // The list's own router; before any read, the selected one now.
    if (!router_ && bind_) router_ = bind_();
    const BoundRouter router = router_.value_or(BoundRouter{});
    try {
        if (!router.isBound()) throw AppException(kNoChannel);
        co_await router.execute(words);
        if (!self) co_return;
        if (reload && router.isCurrent()) co_await loadUsers(router);
        if (!self) co_return;
        if (!removedId.isEmpty()) users_.removeIf([&removedId](const AdvancedUser& u) { return u.id == removedId; });
    } catch (...) {
        // The action's end: kept for the error text below, passwords hidden.
        if (!self) co_return;
        failure = std::current_exception();
        // The typed password is no part of the text kept or shown.
        QStringList known;
        for (const QString& w : words)
            if (w.startsWith(QLatin1String("=password=")) && w.size() > 10) known << w.mid(10);
        error_ = failureText(failure, known);
    }
    loading_ = false;
    notify();
    if (failure && rethrow) std::rethrow_exception(failure);
}

QCoro::Task<> AdvancedUserViewmodel::addUser(QString name, QString password, QString profile) {
    if (refused()) co_return;
    const QStringList words4{HotspotUsers::sentences().command(QStringLiteral("add")), QStringLiteral("=name=") + name,
                             QStringLiteral("=password=") + password, QStringLiteral("=profile=") + profile};
    const QString none;
    co_await write(words4, true, none, true);
}

bool AdvancedUserViewmodel::staleRow(const QString& listedOn) {
    const std::optional<QString> refusal = staleRowRefusal(listedOn, router_, left_);
    if (!refusal) return false;
    error_ = refusal;
    notify();
    return true;
}

QCoro::Task<> AdvancedUserViewmodel::editUser(QString id, QString name, QString password, QString profile,
                                              QString listedOn) {
    if (refused() || staleRow(listedOn)) co_return;
    const QStringList words5{HotspotUsers::sentences().command(QStringLiteral("set")), QStringLiteral("=.id=") + id,
                             QStringLiteral("=name=") + name, QStringLiteral("=password=") + password,
                             QStringLiteral("=profile=") + profile};
    const QString none;
    co_await write(words5, true, none, true);
}

QCoro::Task<> AdvancedUserViewmodel::deleteUser(QString id, QString listedOn) {
    if (refused() || staleRow(listedOn)) co_return;
    const QStringList words6{HotspotUsers::sentences().command(QStringLiteral("remove")), QStringLiteral("=.id=") + id};
    co_await write(words6, false, id, false);
}

} // namespace qm
