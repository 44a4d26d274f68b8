#include "features/users/viewmodel/advanced_user_view_model.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/command_executor_service.h"
#include "core/utils/app_exception.h"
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

AdvancedUserViewmodel::AdvancedUserViewmodel(RouterViewModel& router, const MembershipScopes& scopes, QObject* parent)
    : AdvancedUserViewmodel(
          routerChannelOf(router), [s = &scopes](ShopPermission p) { return s->can(p); }, parent) {}

AdvancedUserViewmodel::AdvancedUserViewmodel(RouterChannel channel, std::function<bool(ShopPermission)> can,
                                             QObject* parent)
    : QObject(parent), channel_(std::move(channel)), can_(std::move(can)) {}

QCoro::Task<> AdvancedUserViewmodel::loadUsers() {
    // The view model can be gone when a reply resumes this: nothing is touched then.
    QPointer<AdvancedUserViewmodel> self(this);
    try {
        const auto ch = channel_ ? channel_() : nullptr;
        if (!ch) throw AppException(kNoChannel);
        const QStringList cmd1{HotspotUsers::sentences().command(QStringLiteral("print")), QStringLiteral("?password"),
                               QStringLiteral("=count-only=")};
        const RouterRows count = co_await ch->execute(cmd1);
        if (!self) co_return;
        if (!advanced_user_detail::countAbove0(count)) {
            users_.clear();
            co_return;
        }
        const QStringList words1{HotspotUsers::sentences().command(QStringLiteral("print")),
                                 QStringLiteral("?password"), QStringLiteral("=.proplist=name,password,profile,.id")};
        const RouterRows rows = co_await ch->execute(words1);
        if (!self) co_return;
        QList<AdvancedUser> out;
        for (const RouterRow& r : rows) out << AdvancedUser::fromJson(r);
        users_ = out;
    } catch (...) {
        // The load's end: no channel or a failed read becomes the screen's error.
        if (!self) co_return;
        QStringList known;
        for (const AdvancedUser& u : users_) known << u.password;
        users_.clear();
        qCDebug(lcUsers).noquote() << QStringLiteral("Error loading users: ") +
                                          failureText(std::current_exception(), known);
    }
}

QCoro::Task<> AdvancedUserViewmodel::loadProfiles() {
    QPointer<AdvancedUserViewmodel> self(this);
    try {
        const auto ch = channel_ ? channel_() : nullptr;
        if (!ch) throw AppException(kNoChannel);
        const QStringList words2{HotspotProfiles::sentences().command(QStringLiteral("print")),
                                 QStringLiteral("=count-only=")};
        const RouterRows count = co_await ch->execute(words2);
        if (!self) co_return;
        if (!advanced_user_detail::countAbove0(count)) {
            profiles_.clear();
            co_return;
        }
        const QStringList words3{HotspotProfiles::sentences().command(QStringLiteral("print")),
                                 QStringLiteral("=.proplist=name")};
        const RouterRows rows = co_await ch->execute(words3);
        if (!self) co_return;
        QStringList out;
        for (const RouterRow& r : rows) out << rowText(r, QStringLiteral("name"));
        profiles_ = out;
    } catch (...) {
        // No profiles to offer: the form keeps its list empty.
        if (!self) co_return;
        profiles_.clear();
        qCDebug(lcUsers).noquote() << QStringLiteral("Error loading profiles: ") +
                                          failureText(std::current_exception());
    }
}

QCoro::Task<> AdvancedUserViewmodel::refreshUsers() {
    QPointer<AdvancedUserViewmodel> self(this);
    loading_ = true;
    error_.reset();
    notify();
    co_await loadUsers();
    if (!self) co_return;
    co_await loadProfiles();
    if (!self) co_return;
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
    try {
        const auto ch = channel_ ? channel_() : nullptr;
        if (!ch) throw AppException(kNoChannel);
        co_await ch->execute(words);
        if (!self) co_return;
        if (reload) co_await loadUsers();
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

QCoro::Task<> AdvancedUserViewmodel::editUser(QString id, QString name, QString password, QString profile) {
    if (refused()) co_return;
    const QStringList words5{HotspotUsers::sentences().command(QStringLiteral("set")), QStringLiteral("=.id=") + id,
                             QStringLiteral("=name=") + name, QStringLiteral("=password=") + password,
                             QStringLiteral("=profile=") + profile};
    const QString none;
    co_await write(words5, true, none, true);
}

QCoro::Task<> AdvancedUserViewmodel::deleteUser(QString id) {
    if (refused()) co_return;
    const QStringList words6{HotspotUsers::sentences().command(QStringLiteral("remove")), QStringLiteral("=.id=") + id};
    co_await write(words6, false, id, false);
}

} // namespace qm
