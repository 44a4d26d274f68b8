#include "features/auth/repository/auth_repository.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/async.h"
#include "core/utils/outcome_task.h"
#include "platform/cloud/cloud.h"
#include "features/auth/auth_log.h"
#include "features/auth/api/default_shop_name.h"
#include "features/auth/model/member_standing.h"

#include <QDateTime>

#include <type_traits>

namespace qm {

namespace {

const QString kAuthExPrefix = QString::fromUtf8("Exception: ");

bool isAuthServiceError(const std::exception_ptr& e, QString* code) {
    try {
        std::rethrow_exception(e);
    } catch (const cloud::CloudException& ce) {
        if (ce.message().startsWith(QString::fromUtf8("[firebase_auth/"))) {
            *code = ce.code();
            return true;
        }
    } catch (...) {}
    return false;
}

bool refusedByRules(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const cloud::CloudException& ce) {
        return ce.code() == cloud::codes::kPermissionDenied;
    } catch (...) {}
    return false;
}

bool repoBannedOf(const QVariantMap& m) {
    if (m.contains(QString::fromUtf8("is_banned"))) return m.value(QString::fromUtf8("is_banned")).toBool();
    if (m.contains(QString::fromUtf8("isBanned"))) return m.value(QString::fromUtf8("isBanned")).toBool();
    return false;
}

QString localPartOf(const QString& email) {
    const int at = email.indexOf(QLatin1Char('@'));
    return at < 0 ? email : email.left(at);
}

void linkTrace(const QString& line) { qCDebug(lcAuth).noquote() << line; }

// Runs one cloud call of the shop link with its trace lines.
template <typename T>
QCoro::Task<T> linkStep(QString label, QString rule, QCoro::Task<T> action) {
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(action);
            linkTrace(QString::fromUtf8("🐛 LINK (") + label + QString::fromUtf8(") ok"));
            co_return;
        } else {
            T result = co_await std::move(action);
            linkTrace(QString::fromUtf8("🐛 LINK (") + label + QString::fromUtf8(") ok"));
            co_return result;
        }
    } catch (const cloud::CloudException& ce) {
        linkTrace(QString::fromUtf8("❌ LINK (") + label + QString::fromUtf8(") FAILED — [") + ce.code() +
                  QString::fromUtf8("] ") + ce.detail());
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
        linkTrace(QString::fromUtf8("❌ LINK (") + label + QString::fromUtf8(") FAILED (non-Firebase) — ") +
                  exceptionText(failure));
    }
    linkTrace(QString::fromUtf8("   this call requires: ") + rule);
    std::rethrow_exception(failure);
}

int systemLocalMinute() { return QDateTime::currentDateTime().time().minute(); }

} // namespace

AuthRepository::AuthRepository(AuthService& service, SharedPrefs& prefs, AuthRepositorySeams seams)
    : service_(service), prefs_(prefs), seams_(std::move(seams)) {
    if (!seams_.linkStore) seams_.linkStore = std::make_shared<FirestoreShopLinkStore>(service.cloudSource());
    if (!seams_.localMinute) seams_.localMinute = systemLocalMinute;
}

cloud::DocumentStore& AuthRepository::docs() const { return service_.cloud().documents(); }

QCoro::Task<std::optional<QVariantMap>> AuthRepository::memberWithId(QString shopId, QString uid) {
    if (seams_.memberById) co_return co_await seams_.memberById(std::move(shopId), std::move(uid));
    const auto snap = co_await docs().get(QString::fromUtf8("shops/") + shopId + QString::fromUtf8("/users/") + uid);
    if (!snap.exists) co_return std::nullopt;
    co_return std::optional<QVariantMap>(snap.data);
}

QCoro::Task<std::optional<QVariantMap>> AuthRepository::memberWithEmail(QString shopId, QString email) {
    if (seams_.memberByEmail) co_return co_await seams_.memberByEmail(std::move(shopId), std::move(email));
    cloud::Query q(QString::fromUtf8("shops/") + shopId + QString::fromUtf8("/users"));
    q.whereEqual(QString::fromUtf8("email"), email).limit(1);
    const auto snap = co_await docs().query(std::move(q));
    if (snap.empty()) co_return std::nullopt;
    co_return std::optional<QVariantMap>(snap.docs.front().data);
}

QCoro::Task<Outcome<AuthUser>> AuthRepository::login(QString email, QString password,
                                                     std::shared_ptr<LoginAttempt> attempt) {
    co_return co_await outcomeOf(signIn(std::move(email), std::move(password), std::move(attempt)));
}

QCoro::Task<AuthUser> AuthRepository::signIn(QString email, QString password, std::shared_ptr<LoginAttempt> attempt) {
    SharedPrefs& prefs = prefs_;
    const auto abandoned = [attempt] { return attempt && attempt->abandoned; };
    std::exception_ptr failure;
    try {
        qCDebug(lcAuth).noquote() << QString::fromUtf8("🔐 Authenticating with Firebase...");
        const auto cred = co_await service_.login(email, password);
        const QString uid = cred.uid;
        auto shop = prefs.shopDocId();
        if (shop && !shop->isEmpty()) {
            std::optional<cloud::DocumentSnapshot> snap;
            std::exception_ptr readError;
            try {
                snap = co_await docs().get(QString::fromUtf8("shops/") + *shop);
            } catch (...) {
                readError = std::current_exception();
            }
            // A shop the rules do not let this account read is judged by the link
            // (banned, or no claim); any other failure is the sign-in's.
            if (readError && !refusedByRules(readError)) std::rethrow_exception(readError);
            if (snap && !snap->exists && !snap->fromCache) {
                if (!abandoned()) co_await prefs.setShopDocId(QString());
                shop.reset();
            }
        } else {
            shop.reset();
        }
        if (shop) {
            const QString name = cred.displayName.isEmpty() ? localPartOf(email) : cred.displayName;
            AuthUser member = co_await ensureUserLinkedToShop(*shop, uid, name, email);
            if (abandoned()) throw AuthException(QString::fromUtf8("Login failed. Please try again"));
            co_await prefs.setLogin(true);
            co_await prefs.setUserName(member.name);
            co_return member;
        }
        const QString name = cred.displayName.isEmpty() ? localPartOf(email) : cred.displayName;
        if (abandoned()) throw AuthException(QString::fromUtf8("Login failed. Please try again"));
        co_await prefs.setLogin(true);
        co_await prefs.setUserName(name);
        co_return AuthUser{uid, name, email};
    } catch (const AuthException&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    QString code;
    if (isAuthServiceError(failure, &code)) {
        if (code == cloud::authcodes::kInvalidCredential)
            throw AuthException(QString::fromUtf8("Invalid email or password"));
        // Kept as it stands so the session can tell a lost connection.
        if (code == cloud::authcodes::kNetworkRequestFailed)
            throw AuthException(exceptionText(failure), FailureKind::unavailable);
        throw AuthException(QString::fromUtf8("Login failed. Please try again"));
    }
    const QString text = exceptionText(failure);
    qCDebug(lcAuth).noquote() << QString::fromUtf8("❌ LOGIN ERROR: ") + text;
    QString cleaned = text;
    cleaned.remove(kAuthExPrefix);
    throw AuthException(cleaned);
}

QCoro::Task<QVariantList> AuthRepository::getUserShops(QString uid) {
    cloud::Query q(QString::fromUtf8("shops"));
    q.whereArrayContains(QString::fromUtf8("allowed_users"), uid);
    const auto snap = co_await docs().query(std::move(q));
    QVariantList out;
    for (const auto& d : snap.docs) {
        QVariantMap m = d.data;
        m.insert(QString::fromUtf8("id"), d.id);
        out.push_back(m);
    }
    co_return out;
}

QCoro::Task<AuthUser> AuthRepository::ensureUserLinkedToShop(QString shopId, QString uid, QString name, QString email) {
    const QString e = email.trimmed().toLower();
    const std::shared_ptr<ShopLinkStore> store = seams_.linkStore;
    linkTrace(QString::fromUtf8("🐛 DEBUG: ensureUserLinkedToShop running -> User: ") + email +
              QString::fromUtf8(" | Shop: ") + shopId);
    QString current;
    try {
        if (const auto cu = service_.cloud().accounts().currentUser()) current = cu->uid;
    } catch (...) {}
    linkTrace(QString::fromUtf8("🐛 DEBUG: current account: ") +
              (current.isEmpty() ? QString::fromUtf8("<null>") : current) + QString::fromUtf8(" | linking: ") + uid +
              QString::fromUtf8(" | match: ") +
              (current == uid ? QString::fromUtf8("true") : QString::fromUtf8("false")));

    std::optional<QVariantMap> shop;
    std::exception_ptr shopError;
    try {
        shop = co_await linkStep<std::optional<QVariantMap>>(QString::fromUtf8("a shopRef.get()"),
                                                             QString::fromUtf8("allow get: if true  (no auth needed)"),
                                                             store->readShop(shopId));
    } catch (...) {
        shopError = std::current_exception();
    }
    if (shopError) {
        if (!refusedByRules(shopError)) std::rethrow_exception(shopError);
        // The rules keep the shop from this account: a banned member learns so,
        // any other account has no claim on it.
        std::optional<QVariantMap> own;
        try {
            own = co_await store->readMember(shopId, uid);
        } catch (...) {}
        if (own && MemberStanding::bannedIn(*own))
            throw AppException(kAuthExPrefix + QString::fromUtf8("You are banned from this workspace."));
        co_return co_await noClaim(shopId, uid, name, email);
    }
    if (!shop) throw AppException(kAuthExPrefix + QString::fromUtf8("Workspace no longer exists."));

    const auto member = co_await linkStep<std::optional<QVariantMap>>(
        QString::fromUtf8("b users/") + uid + QString::fromUtf8(" get"),
        QString::fromUtf8("subcollection read: request.auth != null"), store->readMember(shopId, uid));

    if (member) {
        if (MemberStanding::bannedIn(*member))
            throw AppException(kAuthExPrefix + QString::fromUtf8("You are banned from this workspace."));
        QVariantMap touch;
        touch.insert(QString::fromUtf8("last_login"), LinkFieldValue::serverTimestamp());
        co_await linkStep<void>(QString::fromUtf8("c shopRef.update() (last_login only)"),
                                QString::fromUtf8("isMember()"), store->updateShop(shopId, touch));
        const QString role = member->value(QString::fromUtf8("role")).toString();
        linkTrace(QString::fromUtf8("🐛 DEBUG: Existing member. Role '") +
                  (role.isEmpty() ? QString::fromUtf8("user") : role) +
                  QString::fromUtf8("' loaded; last_login only."));
        const QString mName = member->value(QString::fromUtf8("name")).toString().trimmed();
        const QString mEmail = member->value(QString::fromUtf8("email")).toString();
        co_return AuthUser{uid, mName.isEmpty() ? name : mName, mEmail.isEmpty() ? email : mEmail};
    }

    bool invited = false;
    for (const auto& v : shop->value(QString::fromUtf8("pending_invites")).toList())
        if (v.typeId() == QMetaType::QString && v.toString().trimmed().toLower() == e) invited = true;

    if (invited) {
        const auto invites = co_await linkStep<std::vector<PendingInvite>>(
            QString::fromUtf8("c pending-invite lookup"), QString::fromUtf8("subcollection read: request.auth != null"),
            store->findPendingInvites(shopId, e));
        const QVariantMap invite = invites.empty() ? QVariantMap{} : invites.front().data;
        const QString inviteName = invite.value(QString::fromUtf8("name")).toString();
        const QString inviteRole = invite.value(QString::fromUtf8("role")).toString();
        const QString finalName = inviteName.isEmpty() ? name : inviteName;
        QVariantMap fields;
        fields.insert(QString::fromUtf8("uid"), uid);
        fields.insert(QString::fromUtf8("name"), finalName);
        fields.insert(QString::fromUtf8("email"), e);
        fields.insert(QString::fromUtf8("role"), inviteRole.isEmpty() ? QString::fromUtf8("user") : inviteRole);
        fields.insert(QString::fromUtf8("status"), QString::fromUtf8("active"));
        fields.insert(QString::fromUtf8("is_banned"), repoBannedOf(invite));
        fields.insert(QString::fromUtf8("joined_at"), LinkFieldValue::serverTimestamp());
        // The standing the inviter chose travels with the invite.
        for (const char* key : {"permissions", "hidden_screens", "blocked_plans", "voucher_credit"}) {
            const QString k = QString::fromUtf8(key);
            if (invite.contains(k)) fields.insert(k, invite.value(k));
        }
        co_await linkStep<void>(QString::fromUtf8("d users/") + uid + QString::fromUtf8(" set (invite accepted)"),
                                QString::fromUtf8("subcollection write: request.auth != null"),
                                store->writeMember(shopId, uid, fields));
        for (const auto& inv : invites) {
            co_await linkStep<void>(QString::fromUtf8("e placeholder ") + inv.id + QString::fromUtf8(" delete"),
                                    QString::fromUtf8("subcollection delete: isMember()"),
                                    store->deleteMember(shopId, inv.id));
        }
        QVariantMap joinFields;
        joinFields.insert(QString::fromUtf8("allowed_users"), LinkFieldValue::arrayUnion(QVariantList() << uid));
        joinFields.insert(QString::fromUtf8("pending_invites"), LinkFieldValue::arrayRemove(QVariantList() << e));
        joinFields.insert(QString::fromUtf8("last_login"), LinkFieldValue::serverTimestamp());
        co_await linkStep<void>(QString::fromUtf8("f shopRef.update() (invite accepted)"),
                                QString::fromUtf8("joinSelf() || isMember()"), store->updateShop(shopId, joinFields));
        co_return AuthUser{uid, finalName, e};
    }

    // Owner join only for the account that created the shop (its owner_id).
    if (shop->value(QString::fromUtf8("owner_id")).toString() == uid && !uid.isEmpty()) {
        QVariantMap ownerFields;
        ownerFields.insert(QString::fromUtf8("owner_id"), uid);
        ownerFields.insert(QString::fromUtf8("owner_email"), email);
        ownerFields.insert(QString::fromUtf8("allowed_users"), LinkFieldValue::arrayUnion(QVariantList() << uid));
        ownerFields.insert(QString::fromUtf8("last_login"), LinkFieldValue::serverTimestamp());
        co_await linkStep<void>(QString::fromUtf8("c shopRef.update()"), QString::fromUtf8("isMember() || joinSelf()"),
                                store->updateShop(shopId, ownerFields));
        QVariantMap fields;
        fields.insert(QString::fromUtf8("uid"), uid);
        fields.insert(QString::fromUtf8("name"), name);
        fields.insert(QString::fromUtf8("email"), email);
        fields.insert(QString::fromUtf8("role"), QString::fromUtf8("admin"));
        fields.insert(QString::fromUtf8("is_banned"), false);
        fields.insert(QString::fromUtf8("created_at"), LinkFieldValue::serverTimestamp());
        co_await linkStep<void>(QString::fromUtf8("d users/") + uid + QString::fromUtf8(" set"),
                                QString::fromUtf8("subcollection write: request.auth != null"),
                                store->writeMember(shopId, uid, fields));
        co_return AuthUser{uid, name, email};
    }

    co_return co_await noClaim(shopId, uid, name, email);
}

QCoro::Task<AuthUser> AuthRepository::noClaim(QString shopId, QString uid, QString name, QString email) {
    SharedPrefs& prefs = prefs_;
    linkTrace(QString::fromUtf8("⛔ DEBUG: '") + email + QString::fromUtf8("' has no claim on shop '") + shopId +
              QString::fromUtf8("'. Nothing written; device unpointed."));
    co_await prefs.setShopDocId(QString());
    co_return AuthUser{uid, name, email};
}

QCoro::Task<QVariantMap> AuthRepository::findMember(QString shopId, QString uid, QString email) {
    const auto byId = co_await memberWithId(shopId, uid);
    if (byId && byId->value(QString::fromUtf8("email")).toString() == email) co_return QVariantMap(*byId);
    if (!email.isEmpty()) {
        const auto byEmail = co_await memberWithEmail(shopId, email);
        if (byEmail) co_return QVariantMap(*byEmail);
    }
    throw AppException(kAuthExPrefix + QString::fromUtf8("User document not found"));
}

QCoro::Task<std::optional<AuthUser>> AuthRepository::restoreUser() {
    SharedPrefs& prefs = prefs_;
    const auto account = service_.restoreUser();
    if (!account) co_return std::nullopt;
    const auto shop = prefs.shopDocId();
    if (!shop || shop->isEmpty()) co_return std::nullopt;
    const auto data = co_await findMember(*shop, account->uid, account->email);
    const AuthUser member = AuthUser::fromMap(data);
    co_await prefs.setUserName(member.name);
    co_return std::optional<AuthUser>(member);
}

QCoro::Task<Outcome<AuthUser>> AuthRepository::signUp(QString name, QString email, QString password) {
    co_return co_await outcomeOf(createAccount(std::move(name), std::move(email), std::move(password)));
}

QCoro::Task<AuthUser> AuthRepository::createAccount(QString name, QString email, QString password) {
    SharedPrefs& prefs = prefs_;
    std::exception_ptr failure;
    try {
        auto shop = prefs.shopDocId().value_or(QString());
        const auto account = co_await service_.signUp(email, password);
        co_await service_.updateDisplayName(name);
        if (shop.isEmpty()) shop = co_await createShop(account);
        AuthUser member = co_await ensureUserLinkedToShop(shop, account.uid, name, email);
        co_await prefs.setLogin(true);
        co_await prefs.setUserName(name);
        co_return member;
    } catch (...) {
        failure = std::current_exception();
    }
    QString code;
    if (isAuthServiceError(failure, &code)) {
        if (code == cloud::authcodes::kEmailAlreadyInUse)
            throw AuthException(QString::fromUtf8("Email already in use"));
        throw AuthException(QString::fromUtf8("Sign up failed. Please try again"));
    }
    throw AuthException(exceptionText(failure));
}

QCoro::Task<Outcome<QString>> AuthRepository::createNewShopForUser(cloud::CloudUser account) {
    co_return co_await outcomeOf(createShop(std::move(account)));
}

QCoro::Task<QString> AuthRepository::createShop(cloud::CloudUser account) {
    SharedPrefs& prefs = prefs_;
    auto& shopDocs = docs();
    const QString id = shopDocs.newDocumentId();
    QVariantMap shopFields;
    shopFields.insert(QString::fromUtf8("owner_id"), account.uid);
    shopFields.insert(QString::fromUtf8("name"), defaultShopName(seams_.localMinute()));
    shopFields.insert(QString::fromUtf8("created_at"), cloud::FieldValue::serverTimestamp());
    co_await shopDocs.set(QString::fromUtf8("shops/") + id, shopFields);
    co_await prefs.setShopDocId(id);
    co_return QString(id);
}

QCoro::Task<Outcome<void>> AuthRepository::sendPasswordResetEmail(QString email) {
    co_return co_await outcomeOf(service_.sendPasswordResetEmail(std::move(email)));
}

QCoro::Task<Outcome<void>> AuthRepository::logout() { co_return co_await outcomeOf(signOut()); }

QCoro::Task<> AuthRepository::signOut() {
    SharedPrefs& prefs = prefs_;
    co_await service_.logout();
    co_await prefs.setLogin(false);
    co_await prefs.setShopDocId(QString());
}

QCoro::Task<cloud::QuerySnapshot> FirestoreService::getSubCollection(QString shopId) {
    auto snap = co_await cloud_().documents().query(
        cloud::Query(QString::fromUtf8("shops/") + shopId + QString::fromUtf8("/users")));
    co_return snap;
}

QCoro::Task<> FirestoreService::updateSubDoc(QString shopId, QString uid, QVariantMap fields) {
    co_await cloud_().documents().update(QString::fromUtf8("shops/") + shopId + QString::fromUtf8("/users/") + uid,
                                         std::move(fields));
}

} // namespace qm
