#include "features/users/viewmodel/advanced_user_view_model.h"

#include "core/routeros/lost_reply.h"
#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/users/service/hotspot_accounts_service.h"
#include "features/users/users_log.h"
#include "l10n/app_localizations.h"

#include <QPointer>

#include <algorithm>

namespace qm {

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
    // The new router is open: its list is read (unless a read runs already).
    if (selection)
        connect(selection, &SelectedRouter::opened, this, [this] {
            if (!loading_) detach(refreshUsers(), QStringLiteral("AdvancedUsers"));
        });
}

QCoro::Task<> AdvancedUserViewmodel::loadUsers(BoundRouter router) {
    // The view model can be gone when a reply resumes this: nothing is touched then.
    QPointer<AdvancedUserViewmodel> self(this);
    if (!router.isBound()) {
        users_.clear();
        qCDebug(lcUsers).noquote() << QStringLiteral("Error loading users: ") + kNoChannel;
        co_return;
    }
    const Outcome<QList<AdvancedUser>> read = co_await hotspot_accounts_service::readAccounts(router);
    if (!self || !router.isCurrent()) co_return;
    if (read) {
        users_ = read.value();
        co_return;
    }
    QStringList known;
    for (const AdvancedUser& u : users_) known << u.password;
    users_.clear();
    qCDebug(lcUsers).noquote() << QStringLiteral("Error loading users: ") + redactSecrets(read.failure().text, known);
}

QCoro::Task<> AdvancedUserViewmodel::loadProfiles(BoundRouter router) {
    QPointer<AdvancedUserViewmodel> self(this);
    if (!router.isBound()) {
        profiles_.clear();
        co_return;
    }
    const Outcome<QStringList> read = co_await hotspot_accounts_service::readProfiles(router);
    if (!self || !router.isCurrent()) co_return;
    if (read) {
        profiles_ = read.value();
        co_return;
    }
    // No profiles to offer: the form keeps its list empty.
    profiles_.clear();
    qCDebug(lcUsers).noquote() << QStringLiteral("Error loading profiles: ") + read.failure().text;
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

QCoro::Task<> AdvancedUserViewmodel::write(WriteFn send, bool reload, QString removedId, bool rethrow, LandedFn landed,
                                           std::shared_ptr<const bool> rereadOnFailure) {
    QPointer<AdvancedUserViewmodel> self(this);
    const quint64 generation = generation_;
    loading_ = true;
    error_.reset();
    notify();
    // The list's own router; before any read, the selected one now.
    if (!router_ && bind_) router_ = bind_();
    const BoundRouter router = router_.value_or(BoundRouter{});
    std::optional<Failure> failure;
    if (!router.isBound()) {
        // A plain failure, rendered as such.
        failure = Failure{FailureKind::general, QStringLiteral("Exception: ") + kNoChannel};
    } else {
        const Outcome<void> sent = co_await send(router);
        if (!self) co_return;
        if (!sent) failure = sent.failure();
    }
    bool readBack = false;
    if (failure && writeMayHaveLanded(*failure)) {
        // A reply lost after the write: the router's list says whether it landed before the shop is told.
        const Outcome<QList<AdvancedUser>> read = co_await hotspot_accounts_service::readAccounts(router);
        if (!self) co_return;
        if (read && landed(read.value())) {
            failure.reset();
            readBack = true;
            if (router.isCurrent()) users_ = read.value();
        }
    }
    // Another router's list is shown by now: it and its busy line are that router's.
    const bool moved = generation_ != generation;
    if (!failure) {
        if (reload && !readBack && router.isCurrent() && !moved) co_await loadUsers(router);
        if (!self) co_return;
        if (!removedId.isEmpty() && !moved)
            users_.removeIf([&removedId](const AdvancedUser& u) { return u.id == removedId; });
    } else {
        // Refused for what the router holds now: the list shows it, so the form opens on it next time.
        if (rereadOnFailure && *rereadOnFailure && router.isCurrent() && !moved) co_await loadUsers(router);
        if (!self) co_return;
        error_ = failure->text;
    }
    if (!moved) loading_ = false;
    notify();
    if (failure && rethrow) throw AppException(failure->text, failure->kind);
}

QCoro::Task<> AdvancedUserViewmodel::addUser(QString name, QString password, QString profile, QString listedOn) {
    if (refused() || staleRow(listedOn)) co_return;
    WriteFn send = [name, password, profile](BoundRouter router) {
        return hotspot_accounts_service::addAccount(std::move(router), name, password, profile);
    };
    // An account of that name made before, with another password, is not this add.
    LandedFn landed = [name, password, profile](const QList<AdvancedUser>& users) {
        return std::any_of(users.cbegin(), users.cend(), [&](const AdvancedUser& u) {
            return u.name == name && u.password == password && u.profile == profile;
        });
    };
    const QString none;
    co_await write(std::move(send), true, none, true, std::move(landed));
}

bool AdvancedUserViewmodel::staleRow(const QString& listedOn) {
    const std::optional<QString> refusal = staleRowRefusal(listedOn, router_, left_);
    if (!refusal) return false;
    error_ = refusal;
    notify();
    return true;
}

QCoro::Task<> AdvancedUserViewmodel::editUser(QString id, QString name, QString password, QString profile,
                                              QString listedOn, std::optional<AdvancedUser> opened) {
    if (refused() || staleRow(listedOn)) co_return;
    // What the form was opened on; the account as listed when the caller does not say.
    if (!opened || opened->id != id) {
        opened.reset();
        for (const AdvancedUser& u : users_)
            if (u.id == id) opened = u;
    }
    // Set when the router refused the edit for what it holds now: the list is read again.
    auto stale = std::make_shared<bool>(false);
    WriteFn send = [id, opened, name, password, profile, stale](BoundRouter router) -> QCoro::Task<Outcome<void>> {
        const Outcome<hotspot_accounts_service::AccountEdit> edit =
            co_await hotspot_accounts_service::editAccount(std::move(router), id, opened, name, password, profile);
        if (!edit) co_return edit.failure();
        const auto& l10n = AppLocalizations::current();
        if (edit.value().gone) {
            *stale = true;
            co_return Failure{FailureKind::notFound, l10n.text("advancedRemovedElsewhere")};
        }
        if (const auto field = edit.value().changedElsewhere) {
            *stale = true;
            const char* key = *field == hotspot_accounts_service::AccountField::name ? "advancedNameChangedElsewhere"
                              : *field == hotspot_accounts_service::AccountField::password
                                  ? "advancedPasswordChangedElsewhere"
                                  : "advancedProfileChangedElsewhere";
            co_return Failure{FailureKind::general, l10n.text(key)};
        }
        co_return Outcome<void>{};
    };
    // Without a password the account leaves the list. Only the fields the form changed are the edit's
    // (every one when the form's account was not listed).
    LandedFn landed = [id, opened, name, password, profile](const QList<AdvancedUser>& users) {
        const auto it = std::find_if(users.cbegin(), users.cend(), [&](const AdvancedUser& u) { return u.id == id; });
        const auto kept = [&opened](QString AdvancedUser::*field, const QString& wanted) {
            return opened && (*opened).*field == wanted;
        };
        if (password.isEmpty() && !kept(&AdvancedUser::password, password)) return it == users.cend();
        return it != users.cend() && (kept(&AdvancedUser::name, name) || it->name == name) &&
               (kept(&AdvancedUser::password, password) || it->password == password) &&
               (kept(&AdvancedUser::profile, profile) || it->profile == profile);
    };
    const QString none;
    co_await write(std::move(send), true, none, true, std::move(landed), stale);
}

QCoro::Task<> AdvancedUserViewmodel::deleteUser(QString id, QString listedOn) {
    if (refused() || staleRow(listedOn)) co_return;
    WriteFn send = [id](BoundRouter router) { return hotspot_accounts_service::removeAccount(std::move(router), id); };
    LandedFn landed = [id](const QList<AdvancedUser>& users) {
        return std::none_of(users.cbegin(), users.cend(), [&id](const AdvancedUser& u) { return u.id == id; });
    };
    co_await write(std::move(send), false, id, false, std::move(landed));
}

} // namespace qm
