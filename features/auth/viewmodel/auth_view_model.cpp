#include "features/auth/viewmodel/auth_view_model.h"

#include "core/services/upgrade/up_to_date_session.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/utils/first_exception_word.h"
#include "core/utils/outcome_or_thrown.h"
#include "core/utils/outcome_task.h"
#include "platform/cloud/cloud.h"
#include "features/auth/auth_log.h"

#include <QJsonObject>
#include <QMetaObject>

namespace qm {

namespace auth_view_model_detail {
namespace {

QString memberPath(const QString& shopId, const QString& uid) {
    return QString::fromUtf8("shops/") + shopId + QString::fromUtf8("/users/") + uid;
}

// A sign-in that failed for want of a connection.
bool isConnectionFailure(FailureKind kind) {
    switch (kind) {
    case FailureKind::timeout:
    case FailureKind::unavailable:
    case FailureKind::connectionRefused:
    case FailureKind::connectionClosed:
    case FailureKind::connectionFailed: return true;
    default: return false;
    }
}

LoginOutcome loginResult(LoginOutcome::Status status) {
    LoginOutcome out;
    out.status = status;
    return out;
}

} // namespace
} // namespace auth_view_model_detail

QCoro::Task<std::optional<QString>> CloudMembershipSource::shopOwner(QString shopId) {
    const auto snap = co_await cloud_().documents().get(QString::fromUtf8("shops/") + shopId);
    const QVariant v = snap.data.value(QString::fromUtf8("owner_id"));
    if (!snap.exists || v.isNull()) co_return std::nullopt;
    co_return std::optional<QString>(v.toString());
}

std::unique_ptr<cloud::ListenerRegistration> CloudMembershipSource::watchMember(QString shopId, QString uid,
                                                                                cloud::DocumentListener onSnapshot) {
    return cloud_().documents().listen(auth_view_model_detail::memberPath(shopId, uid), std::move(onSnapshot));
}

const QString AuthViewModel::kRemovedText = QStringLiteral("Your account was removed from this workspace.");
const QString AuthViewModel::kBannedText = QStringLiteral("You have been banned from this workspace.");
const QString AuthViewModel::kNoConnectionText =
    QStringLiteral("No connection. Check your internet and try signing in again.");

AuthViewModel::AuthViewModel(AuthRepository& repository, Clock& clock, AuthSessionSeams seams, QObject* parent)
    : MemberSession(parent), repo_(repository), clock_(clock), defaultMembership_(repository.service().cloudSource()),
      membership_(seams.membership ? *seams.membership : defaultMembership_),
      standingListener_(seams.standing ? *seams.standing : defaultStanding_),
      prefs_(seams.prefs ? *seams.prefs : repository.prefs()) {
    defaultStanding_.scopes = seams.scopes ? seams.scopes : &ownScopes_;
    detach(init(), QStringLiteral("AUTH INIT"));
}

AuthViewModel::~AuthViewModel() { subscription_.reset(); }

QCoro::Task<> AuthViewModel::init() {
    QPointer<AuthViewModel> self(this);
    isLoading_ = true;
    notify();
    std::optional<AuthUser> restored;
    QString failure;
    try {
        restored = co_await repo_.restoreUser();
    } catch (...) {
        // The restore's failure is the screen's error below.
        failure = failureText(std::current_exception());
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        errorMessage_ = failure;
    } else if (restored && !user_) {
        user_ = restored;
        startUserSecurityListener(restored->uid);
    }
    isLoading_ = false;
    restoring_ = false;
    notify();
}

QCoro::Task<LoginOutcome> AuthViewModel::login(QString email, QString password) {
    using auth_view_model_detail::loginResult;
    SharedPrefs& prefs = prefs_;
    QPointer<AuthViewModel> self(this);
    isLoading_ = true;
    errorMessage_.reset();
    notify();
    auto attempt = std::make_shared<LoginAttempt>();
    const Outcome<AuthUser> signedIn = co_await outcomeOrThrown(
        withDeadline(clock_, kSignInLimit, repo_.login(email, password, attempt), QString::fromUtf8("sign-in")));
    std::optional<Outcome<LoginOutcome>> opened;
    if (signedIn) {
        if (!self) co_return loginResult(LoginOutcome::Status::error);
        Outcome<LoginOutcome> done = co_await outcomeOf(openShopsOf(signedIn.value()));
        opened.emplace(std::move(done));
    } else {
        opened.emplace(signedIn.failure());
    }
    if (!opened->ok()) {
        // The abandoned attempt may finish later; it must not sign the device in.
        attempt->abandoned = true;
        // The sign-in failure is what the user is told; a flag that could not be cleared reads as signed out.
        const Outcome<void> cleared = co_await outcomeOf(prefs.setLogin(false));
        (void)cleared;
        if (!self) co_return loginResult(LoginOutcome::Status::error);
        const Failure failure = opened->failure();
        user_.reset();
        errorMessage_ = failure.text;
        LoginOutcome result = loginResult(LoginOutcome::Status::error);
        result.message = auth_view_model_detail::isConnectionFailure(failure.kind) ? kNoConnectionText : failure.text;
        opened.emplace(std::move(result));
    }
    LoginOutcome result = opened->value();
    if (!self) co_return result;
    isLoading_ = false;
    notify();
    co_return result;
}

QCoro::Task<LoginOutcome> AuthViewModel::openShopsOf(AuthUser signedIn) {
    using auth_view_model_detail::loginResult;
    SharedPrefs& prefs = prefs_;
    QPointer<AuthViewModel> self(this);
    user_ = signedIn;
    QVariantList shops;
    try {
        shops = co_await withDeadline(clock_, kSignInLimit, repo_.getUserShops(signedIn.uid),
                                      QString::fromUtf8("shop list"));
    } catch (const cloud::CloudException& e) {
        // The rules refuse the whole list when it holds a shop the member is banned
        // in; the device's shop, which the sign-in has just linked, is still its own.
        const QString linked = prefs.shopDocId().value_or(QString());
        if (e.code() != cloud::codes::kPermissionDenied || linked.isEmpty()) throw;
        shops = QVariantList{QVariantMap{{QString::fromUtf8("id"), linked}}};
    }
    if (!self) co_return loginResult(LoginOutcome::Status::error);
    co_await prefs.setLogin(true);
    if (shops.size() == 1) {
        co_await selectShop(shops.front().toMap().value(QString::fromUtf8("id")).toString());
        co_return loginResult(LoginOutcome::Status::success);
    }
    if (shops.size() >= 2) {
        LoginOutcome result = loginResult(LoginOutcome::Status::selectShop);
        result.shops = shops;
        co_return result;
    }
    co_return loginResult(LoginOutcome::Status::success);
}

std::optional<RouterModel> AuthViewModel::parseAutoSelectedRouter(const QString& routerId, const QVariantMap& data) {
    try {
        return RouterModel::fromMap(routerId, data, QDateTime::currentDateTimeUtc());
    } catch (...) {
        // A router document that cannot be read is not auto-selected.
        qCDebug(lcAuth).noquote() << QString::fromUtf8(
                                         "⚠️ DEBUG: Router Model parsing failed. Ignoring auto-select: ") +
                                         failureText(std::current_exception());
    }
    return std::nullopt;
}

QCoro::Task<> AuthViewModel::selectShop(QString shopId, bool autoSelectRouter) {
    // A copy: the flow may outlive the view model.
    const std::function<cloud::Cloud&()> appCloud = repo_.service().cloudSource();
    SharedPrefs& prefs = prefs_;
    QPointer<AuthViewModel> self(this);
    const quint64 turn = ++pickTurn_;
    qCDebug(lcAuth).noquote() << QString::fromUtf8("🐛 DEBUG: selectShop triggered for Shop: ") + shopId;
    try {
        co_await prefs.setShopDocId(shopId);
    } catch (...) {
        // The shop is still opened; only its remembering for the next start is lost, and logged.
        qCDebug(lcAuth).noquote() << QString::fromUtf8("❌ DEBUG: Could not store shop: ") +
                                         failureText(std::current_exception());
    }
    if (!self || pickTurn_ != turn) co_return;
    // The owner and the standing of the shop left behind count for nothing here:
    // the new shop's member document gives the standing.
    if (shopId != watchedShop_) {
        shopOwnerId_.reset();
        if (memberDoc_) {
            memberDoc_.reset();
            standing_ = MemberStanding::signedOut();
            standingListener_.standingChanged(standing_);
            notify();
        }
    }
    try {
        const auto shop = co_await appCloud().documents().get(QString::fromUtf8("shops/") + shopId);
        if (!self || pickTurn_ != turn) co_return;
        const QVariant owner = shop.data.value(QString::fromUtf8("owner_id"));
        if (owner.isNull())
            shopOwnerId_.reset();
        else
            shopOwnerId_ = owner.toString();
        // Without the auto-select the stored router (just opened) stays.
        if (autoSelectRouter) {
            qCDebug(lcAuth).noquote() << QString::fromUtf8("🐛 DEBUG: Searching for existing routers in shop '") +
                                             shopId + QString::fromUtf8("'...");
            cloud::Query q(QString::fromUtf8("routers"));
            q.whereEqual(QString::fromUtf8("shop_id"), shopId).limit(1);
            const auto routers = co_await appCloud().documents().query(std::move(q));
            if (!self || pickTurn_ != turn) co_return;
            if (!routers.empty()) {
                QVariantMap data = routers.docs.front().data;
                data.insert(QString::fromUtf8("id"), routers.docs.front().id);
                if (const auto router = parseAutoSelectedRouter(routers.docs.front().id, data)) {
                    co_await prefs.setRouterMap(QJsonObject::fromVariantMap(router->toLocalMap()));
                    qCDebug(lcAuth).noquote()
                        << QString::fromUtf8("✅ DEBUG: Auto-selected existing router: ") + router->name;
                }
            } else {
                qCDebug(lcAuth).noquote() << QString::fromUtf8("⚠️ DEBUG: No routers found in this shop.");
            }
        }
    } catch (...) {
        // The shop is chosen without its routers; the log says why.
        qCDebug(lcAuth).noquote() << QString::fromUtf8("❌ DEBUG: Could not restore shop data: ") +
                                         failureText(std::current_exception());
    }
    if (!self || pickTurn_ != turn) co_return;
    if (user_) {
        const QString uid = user_->uid;
        try {
            const auto member = co_await appCloud().documents().get(auth_view_model_detail::memberPath(shopId, uid));
            if (!self || pickTurn_ != turn) co_return;
            if (member.exists) {
                applyMembership(member.data);
                notify();
            }
        } catch (...) {
            // The member listener started below reads the same document.
            qCDebug(lcAuth).noquote() << QString::fromUtf8("⚠️ Pre-fetch failed, relying on listener: ") +
                                             failureText(std::current_exception());
        }
        if (!self || pickTurn_ != turn) co_return;
        startUserSecurityListener(uid, shopId);
    }
    if (onShopSelected) {
        try {
            co_await onShopSelected(shopId);
        } catch (...) {
            // The shop is selected all the same; the log says why.
            qCDebug(lcAuth).noquote() << QString::fromUtf8("⚠️ DEBUG: Dashboard did not adopt shop '") + shopId +
                                             QString::fromUtf8("': ") + failureText(std::current_exception());
        }
    }
}

QCoro::Task<> AuthViewModel::adoptOpenedShop(QString shopId) {
    SharedPrefs& prefs = prefs_;
    if (shopId.isEmpty() || !user_) co_return;
    if (shopId == watchedShop_ && prefs.shopDocId().value_or(QString()) == shopId) co_return;
    co_await selectShop(shopId, false);
}

void AuthViewModel::dispose() {
    cancelWatch();
    disposed_ = true;
    blockSignals(true);
}

void AuthViewModel::cancelWatch() {
    subscription_.reset();
    watchedShop_.clear();
    ++watchGeneration_;
}

void AuthViewModel::startUserSecurityListener(QString uid, std::optional<QString> targetShopId) {
    SharedPrefs& prefs = prefs_;
    const QString shop =
        targetShopId && !targetShopId->isEmpty() ? *targetShopId : prefs.shopDocId().value_or(QString());
    if (shop.isEmpty()) {
        qCDebug(lcAuth).noquote() << QString::fromUtf8("⚠️ Listener Aborted: No Shop ID provided.");
        return;
    }
    cancelWatch();
    qCDebug(lcAuth).noquote() << QString::fromUtf8("🛡️ Security Listener Started for User: ") + uid +
                                     QString::fromUtf8(" in Shop: ") + shop;
    watchedShop_ = shop;
    detach(loadShopOwner(shop), QStringLiteral("AUTH OWNER"));
    const quint64 generation = watchGeneration_;
    QPointer<AuthViewModel> self(this);
    subscription_ = membership_.watchMember(shop, uid, [self, generation](const cloud::DocumentSnapshot& snap) {
        if (!self || self->watchGeneration_ != generation) return;
        self->onMemberSnapshot(snap);
    });
}

void AuthViewModel::forceLogoutSoon(const QString& reason) {
    const quint64 generation = ++watchGeneration_;
    QPointer<AuthViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, generation, reason] {
            if (self && self->watchGeneration_ == generation) detach(self->forceLogout(reason), QStringLiteral("AUTH"));
        },
        Qt::QueuedConnection);
}

void AuthViewModel::onMemberSnapshot(const cloud::DocumentSnapshot& snap) {
    if (!snap.exists) {
        if (snap.fromCache) return;
        // The standing is gone at once; the rest of the sign-out follows.
        resetMembership();
        forceLogoutSoon(kRemovedText);
        return;
    }
    const QVariant roleValue = snap.data.value(QString::fromUtf8("role"));
    const QString role = roleValue.isNull() ? QString() : roleValue.toString();
    qCDebug(lcAuth).noquote() << QString::fromUtf8("🛡️ LISTENER: Received new data from Firestore. Role is -> '") +
                                     role + QString::fromUtf8("'");
    if (role != standing_.role) {
        qCDebug(lcAuth).noquote() << QString::fromUtf8("🛡️ LISTENER: Updating local userRole from '") +
                                         standing_.role + QString::fromUtf8("' to '") +
                                         (role.isEmpty() ? QString::fromUtf8("user") : role) +
                                         QString::fromUtf8("' and notifying Dashboard!");
    }
    applyMembership(snap.data);
    notify();
    if (standing_.banned) {
        forceLogoutSoon(kBannedText);
    }
}

bool AuthViewModel::applyMembership(const QVariantMap& data) {
    memberDoc_ = data;
    const bool owner = shopOwnerId_ && !shopOwnerId_->isEmpty() && user_ && *shopOwnerId_ == user_->uid;
    const MemberStanding next = MemberStanding::resolve(data, owner);
    const bool changedNow = !(next == standing_);
    standing_ = next;
    standingListener_.standingChanged(standing_);
    return changedNow;
}

QCoro::Task<> AuthViewModel::loadShopOwner(QString shopId) {
    QPointer<AuthViewModel> self(this);
    const quint64 generation = watchGeneration_;
    try {
        MembershipSource* source = &membership_;
        const auto owner = co_await source->shopOwner(shopId);
        if (!self || self->watchGeneration_ != generation) co_return;
        if (owner == shopOwnerId_) co_return;
        shopOwnerId_ = owner;
        if (memberDoc_ && applyMembership(*memberDoc_)) notify();
    } catch (...) {
        // The owner stays as it was known.
        qCDebug(lcAuth).noquote() << QString::fromUtf8("⚠️ Could not read shop owner_id: ") +
                                         failureText(std::current_exception());
    }
}

void AuthViewModel::resetMembership() {
    standing_ = MemberStanding::signedOut();
    shopOwnerId_.reset();
    memberDoc_.reset();
    standingListener_.standingChanged(standing_);
    UpToDateSession::reset();
}

QCoro::Task<> AuthViewModel::forceLogout(QString reason) {
    QPointer<AuthViewModel> self(this);
    qCDebug(lcAuth).noquote() << QString::fromUtf8("🚨 FORCE LOGOUT TRIGGERED: ") + reason;
    ++pickTurn_;
    cancelWatch();
    resetMembership();
    // The device signs out all the same.
    const Outcome<void> signedOut = co_await repo_.logout();
    if (!signedOut)
        qCDebug(lcAuth).noquote() << QString::fromUtf8("⚠️ Cloud sign-out failed: ") + signedOut.failure().text;
    if (!self) co_return;
    user_.reset();
    if (onSessionEnded) onSessionEnded(reason);
    notify();
}

QCoro::Task<Outcome<void>> AuthViewModel::logout() {
    SharedPrefs& prefs = prefs_;
    QPointer<AuthViewModel> self(this);
    ++pickTurn_;
    // What a refused sign-out gives back: the member stays signed in as it was.
    const QString watched = watchedShop_;
    const MemberStanding standing = standing_;
    const std::optional<QVariantMap> memberDoc = memberDoc_;
    const std::optional<QString> owner = shopOwnerId_;
    cancelWatch();
    resetMembership();
    const Outcome<void> signedOut = co_await repo_.logout();
    if (!signedOut) {
        reportAsyncError(QStringLiteral("AUTH LOGOUT"), signedOut.failure().text);
        if (self && user_) {
            standing_ = standing;
            memberDoc_ = memberDoc;
            shopOwnerId_ = owner;
            standingListener_.standingChanged(standing_);
            if (!watched.isEmpty()) startUserSecurityListener(user_->uid, watched);
            notify();
        }
        co_return signedOut;
    }
    if (!self) co_return Outcome<void>();
    user_.reset();
    const Outcome<void> cleared = co_await outcomeOf(prefs.setLogin(false));
    if (!cleared) {
        reportAsyncError(QStringLiteral("AUTH LOGOUT"), cleared.failure().text);
        co_return cleared;
    }
    if (!self) co_return Outcome<void>();
    if (onSessionEnded) onSessionEnded(std::nullopt);
    notify();
    co_return Outcome<void>();
}

void AuthViewModel::setLoadingStatus(std::optional<QString> text) {
    loadingStatus_ = std::move(text);
    notify();
}

QCoro::Task<bool> AuthViewModel::signUp(QString name, QString email, QString password) {
    QPointer<AuthViewModel> self(this);
    isLoading_ = true;
    errorMessage_.reset();
    setLoadingStatus(QString::fromUtf8("Creating your account..."));
    qCDebug(lcAuth).noquote() << QString::fromUtf8("🐛 DEBUG: Starting signUp for new user: ") + email;
    const Outcome<AuthUser> member = co_await repo_.signUp(name, email, password);
    if (!self) co_return false;
    QString failure;
    if (!member) {
        failure = member.failure().text;
    } else {
        const Outcome<void> finished = co_await outcomeOf(finishSignUp(member.value(), name, email));
        if (!self) co_return false;
        if (!finished) failure = finished.failure().text;
    }
    if (!failure.isEmpty()) {
        qCDebug(lcAuth).noquote() << QString::fromUtf8("❌ DEBUG: signUp error: ") + failure;
        errorMessage_ = failure;
    }
    isLoading_ = false;
    loadingStatus_.reset();
    notify();
    co_return failure.isEmpty();
}

QCoro::Task<> AuthViewModel::finishSignUp(AuthUser member, QString name, QString email) {
    // A copy: the flow may outlive the view model.
    const std::function<cloud::Cloud&()> appCloud = repo_.service().cloudSource();
    SharedPrefs& prefs = prefs_;
    QPointer<AuthViewModel> self(this);
    user_ = member;
    co_await prefs.setLogin(true);
    if (!self) co_return;
    setLoadingStatus(QString::fromUtf8("Setting up your global profile..."));
    QVariantMap profile;
    profile.insert(QString::fromUtf8("uid"), member.uid);
    profile.insert(QString::fromUtf8("email"), email.trimmed().toLower());
    profile.insert(QString::fromUtf8("name"), name.trimmed());
    profile.insert(QString::fromUtf8("created_at"), cloud::FieldValue::serverTimestamp());
    co_await appCloud().documents().set(QString::fromUtf8("users/") + member.uid, profile, true);
    if (!self) co_return;
    setLoadingStatus(QString::fromUtf8("Checking for pending invites..."));
    co_await claimPendingInvites(member.uid, email);
    if (!self) co_return;
    const QString shop = prefs.shopDocId().value_or(QString());
    if (!shop.isEmpty()) {
        qCDebug(lcAuth).noquote() << QString::fromUtf8(
            "🐛 DEBUG: New user successfully linked. Fetching router for shop...");
        setLoadingStatus(QString::fromUtf8("Linking to your workspace..."));
        co_await selectShop(shop);
        if (!self) co_return;
    }
    setLoadingStatus(QString::fromUtf8("Finalizing setup..."));
    startUserSecurityListener(member.uid);
}

QCoro::Task<> AuthViewModel::claimPendingInvites(QString uid, QString email) {
    // A copy: the flow may outlive the view model.
    const std::function<cloud::Cloud&()> appCloud = repo_.service().cloudSource();
    const QString e = email.trimmed().toLower();
    try {
        cloud::Query shopsQuery(QString::fromUtf8("shops"));
        shopsQuery.whereArrayContains(QString::fromUtf8("pending_invites"), e);
        const auto shops = co_await appCloud().documents().query(std::move(shopsQuery));
        for (const auto& shop : shops.docs) {
            cloud::Query q(shop.path + QString::fromUtf8("/users"));
            q.whereEqual(QString::fromUtf8("email"), e)
                .whereEqual(QString::fromUtf8("status"), QString::fromUtf8("pending"));
            const auto placeholders = co_await appCloud().documents().query(std::move(q));
            QVariantMap upd;
            upd.insert(QString::fromUtf8("allowed_users"), cloud::FieldValue::arrayUnion(QVariantList() << uid));
            upd.insert(QString::fromUtf8("pending_invites"), cloud::FieldValue::arrayRemove(QVariantList() << e));
            // One transaction: the access, and the member document that takes the
            // invite's standing from the placeholder it replaces (the rules read it
            // there), as the placeholder holds it at the commit: a standing an admin
            // changed meanwhile on another device is the one taken.
            const QString placeholder = placeholders.empty() ? QString() : placeholders.docs.front().path;
            const QString member = auth_view_model_detail::memberPath(shop.id, uid);
            const QString shopPath = shop.path;
            cloud::TransactionBody join = [&](cloud::Transaction& tx) -> QCoro::Task<> {
                std::optional<cloud::DocumentSnapshot> invite;
                if (!placeholder.isEmpty()) invite = co_await tx.get(placeholder);
                // An invite withdrawn meanwhile is not claimed.
                if (invite && !invite->exists) co_return;
                tx.update(shopPath, upd);
                if (invite && invite->exists) {
                    QVariantMap data = invite->data;
                    data.insert(QString::fromUtf8("uid"), uid);
                    data.insert(QString::fromUtf8("status"), QString::fromUtf8("active"));
                    data.insert(QString::fromUtf8("joined_at"), cloud::FieldValue::serverTimestamp());
                    tx.set(member, data).remove(placeholder);
                }
            };
            co_await appCloud().documents().runTransaction(join);
        }
    } catch (...) {
        // The sign-in goes on without the invites; the log says why.
        qCDebug(lcAuth).noquote() << QString::fromUtf8("Error claiming invites: ") +
                                         failureText(std::current_exception());
    }
}

QCoro::Task<bool> AuthViewModel::sendPasswordReset(QString email) {
    QPointer<AuthViewModel> self(this);
    isLoading_ = true;
    errorMessage_.reset();
    notify();
    const Outcome<void> sent = co_await repo_.sendPasswordResetEmail(email);
    const bool ok = sent.ok();
    if (!self) co_return ok;
    if (!ok) errorMessage_ = sent.failure().text;
    isLoading_ = false;
    notify();
    co_return ok;
}

QCoro::Task<bool> AuthViewModel::createNewShop() {
    // A copy: the flow may outlive the view model.
    const std::function<cloud::Cloud&()> appCloud = repo_.service().cloudSource();
    SharedPrefs& prefs = prefs_;
    QPointer<AuthViewModel> self(this);
    const auto account = repo_.service().cloud().accounts().currentUser();
    if (!account) throw AppException(QString::fromUtf8("Exception: No signed-in account"));
    qCDebug(lcAuth).noquote() << QString::fromUtf8("🆕 User requested NEW Shop. Creating...");
    const Outcome<QString> created = co_await repo_.createNewShopForUser(*account);
    const QString failure = created ? QString() : created.failure().text;
    if (!self) co_return false;
    if (!failure.isEmpty()) {
        qCDebug(lcAuth).noquote() << QString::fromUtf8("❌ DEBUG: createNewShop failed: ") + failure;
        errorMessage_ = dropFirstExceptionWord(failure);
        notify();
        co_return false;
    }
    if (user_) {
        const AuthUser member = *user_;
        const QString shop = prefs.shopDocId().value_or(QString());
        try {
            if (!shop.isEmpty()) {
                qCDebug(lcAuth).noquote()
                    << QString::fromUtf8("🔗 Linking User to Shop ") + shop + QString::fromUtf8("...");
                QVariantMap stamp;
                stamp.insert(QString::fromUtf8("owner_id"), member.uid);
                stamp.insert(QString::fromUtf8("owner_email"), member.email);
                stamp.insert(QString::fromUtf8("owner_name"), member.name);
                stamp.insert(QString::fromUtf8("last_login"), cloud::FieldValue::serverTimestamp());
                co_await appCloud().documents().update(QString::fromUtf8("shops/") + shop, stamp);
                qCDebug(lcAuth).noquote() << QString::fromUtf8("✅ Shop Ownership Linked!");
            } else {
                qCDebug(lcAuth).noquote()
                    << QString::fromUtf8("⚠️ Linking Skipped: Shop ID is null (Service returned null)");
            }
        } catch (...) {
            // The shop is used unlinked; the log says why.
            qCDebug(lcAuth).noquote() << QString::fromUtf8("⚠️ Linking Warning: ") +
                                             failureText(std::current_exception());
        }
    }
    co_return true;
}

std::unique_ptr<MemberSession> MemberSession::make(AuthRepository& repository, Clock& clock, MembershipScopes* scopes,
                                                   SharedPrefs* prefs) {
    return std::make_unique<AuthViewModel>(repository, clock, AuthSessionSeams{nullptr, nullptr, scopes, prefs});
}

} // namespace qm
