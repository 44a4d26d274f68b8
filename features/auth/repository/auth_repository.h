#pragma once

// Sign-in, sign-up and sign-out together with the shop the device works in.

#include "core/services/prefs/shared_prefs_service.h"
#include "features/auth/model/auth_user.h"
#include "features/auth/repository/shop_link_store.h"
#include "features/auth/service/auth_service.h"
#include "core/utils/outcome.h"
#include "platform/cloud/cloud_types.h"

#include <QCoroTask>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

// One sign-in attempt; the caller marks it abandoned when it stops waiting,
// and an abandoned attempt that finishes later writes no session state.
struct LoginAttempt {
    bool abandoned = false;
};

// What an AuthRepository reads through instead of the service's cloud and the
// system clock; each left empty keeps the default.
struct AuthRepositorySeams {
    using MemberReader = std::function<QCoro::Task<std::optional<QVariantMap>>(QString shopId, QString key)>;

    std::shared_ptr<ShopLinkStore> linkStore;
    MemberReader memberById;
    MemberReader memberByEmail;
    // Clock minute of the creation time, for the new shop's name.
    std::function<int()> localMinute;
};

class AuthRepository {
public:
    using MemberReader = AuthRepositorySeams::MemberReader;

    // Keeps the session keys in `prefs` (which outlives it); the documents are
    // those of the service's cloud.
    AuthRepository(AuthService& service, SharedPrefs& prefs, AuthRepositorySeams seams = {});
    virtual ~AuthRepository() = default;

    // The member signed in, or why not (the texts the sign-in page shows).
    virtual QCoro::Task<Outcome<AuthUser>> login(QString email, QString password,
                                                 std::shared_ptr<LoginAttempt> attempt = {});
    virtual QCoro::Task<QVariantList> getUserShops(QString uid);
    QCoro::Task<AuthUser> ensureUserLinkedToShop(QString shopId, QString uid, QString name, QString email);
    virtual QCoro::Task<std::optional<AuthUser>> restoreUser();
    virtual QCoro::Task<Outcome<AuthUser>> signUp(QString name, QString email, QString password);
    // The new shop's id, which the device now works in.
    virtual QCoro::Task<Outcome<QString>> createNewShopForUser(cloud::CloudUser account);
    virtual QCoro::Task<Outcome<void>> sendPasswordResetEmail(QString email);
    virtual QCoro::Task<Outcome<void>> logout();

    AuthService& service() { return service_; }
    SharedPrefs& prefs() { return prefs_; }

private:
    cloud::DocumentStore& docs() const;
    QCoro::Task<AuthUser> signIn(QString email, QString password, std::shared_ptr<LoginAttempt> attempt);
    QCoro::Task<AuthUser> createAccount(QString name, QString email, QString password);
    QCoro::Task<> signOut();
    QCoro::Task<QString> createShop(cloud::CloudUser account);
    QCoro::Task<std::optional<QVariantMap>> memberWithId(QString shopId, QString uid);
    QCoro::Task<std::optional<QVariantMap>> memberWithEmail(QString shopId, QString email);
    QCoro::Task<QVariantMap> findMember(QString shopId, QString uid, QString email);
    // The account has no claim on the shop: nothing written, the device forgets it.
    QCoro::Task<AuthUser> noClaim(QString shopId, QString uid, QString name, QString email);

    AuthService& service_;
    SharedPrefs& prefs_;
    AuthRepositorySeams seams_;
};

// Reads of `shops/<shopId>/users` for shop administration.
class FirestoreService {
public:
    // `cloud` gives the app's cloud as installed at the time of the call.
    explicit FirestoreService(std::function<cloud::Cloud&()> cloud) : cloud_(std::move(cloud)) {}
    QCoro::Task<cloud::QuerySnapshot> getSubCollection(QString shopId);
    QCoro::Task<> updateSubDoc(QString shopId, QString uid, QVariantMap fields);

private:
    std::function<cloud::Cloud&()> cloud_;
};

} // namespace qm
