#pragma once

// The session of the signed-in member: sign-in, sign-up, sign-out, the shop
// choice and the live watch of the member document.

#include "core/services/router/router_model.h"
#include "core/utils/clock.h"
#include "features/auth/api/member_session.h"
#include "features/auth/model/auth_user.h"
#include "core/services/membership/membership_scopes.h"
#include "features/auth/model/member_standing.h"
#include "features/auth/repository/auth_repository.h"
#include "platform/cloud/document_store.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

// Where the session reads a shop's owner and watches a member document.
class MembershipSource {
public:
    virtual ~MembershipSource() = default;
    // The shop's `owner_id`, or none.
    virtual QCoro::Task<std::optional<QString>> shopOwner(QString shopId) = 0;
    virtual std::unique_ptr<cloud::ListenerRegistration> watchMember(QString shopId, QString uid,
                                                                     cloud::DocumentListener onSnapshot) = 0;
};

// The default source: the documents of the app's cloud.
class CloudMembershipSource final : public MembershipSource {
public:
    // `cloud` gives the app's cloud as installed at the time of the call.
    explicit CloudMembershipSource(std::function<cloud::Cloud&()> cloud) : cloud_(std::move(cloud)) {}
    QCoro::Task<std::optional<QString>> shopOwner(QString shopId) override;
    std::unique_ptr<cloud::ListenerRegistration> watchMember(QString shopId, QString uid,
                                                             cloud::DocumentListener onSnapshot) override;

private:
    std::function<cloud::Cloud&()> cloud_;
};

// Receives every change of the member's standing.
class StandingListener {
public:
    virtual ~StandingListener() = default;
    virtual void standingChanged(const MemberStanding& standing) = 0;
};

// The default listener: copies the standing into permission, plan and allowance scopes.
class ScopesStandingListener final : public StandingListener {
public:
    MembershipScopes* scopes = nullptr;
    void standingChanged(const MemberStanding& standing) override {
        if (scopes) MemberStanding::publishToScopes(standing, *scopes);
    }
};

// What the session is built over; none given means the default.
struct AuthSessionSeams {
    MembershipSource* membership = nullptr;
    StandingListener* standing = nullptr;
    // Where the default listener puts the standing (the session's own scopes when none).
    MembershipScopes* scopes = nullptr;
    // The device preferences (the repository's when none).
    SharedPrefs* prefs = nullptr;
};

// The end of a sign-in.
struct LoginOutcome {
    enum class Status { success, selectShop, error };
    Status status = Status::error;
    // The member's shops to choose from (selectShop): maps with "id" and the shop's fields.
    QVariantList shops;
    // The text to show (error).
    QString message;
};

class AuthViewModel : public MemberSession {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSignInLimit{20000};
    static const QString kRemovedText;
    static const QString kBannedText;
    static const QString kNoConnectionText;

    AuthViewModel(AuthRepository& repository, Clock& clock = Clock::system(), AuthSessionSeams seams = {},
                  QObject* parent = nullptr);
    ~AuthViewModel() override;

    const std::optional<AuthUser>& user() const override { return user_; }
    bool isLoading() const { return isLoading_; }
    bool restoring() const { return restoring_; }
    const std::optional<QString>& loadingStatus() const { return loadingStatus_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const QString& userRole() const { return standing_.role; }
    bool isUserBanned() const { return standing_.banned; }
    const QSet<QString>& userPermissions() const { return standing_.permissions; }
    bool shopAdmin() const override { return standing_.admin; }
    const QSet<QString>& hiddenScreens() const { return standing_.hidden; }
    const QMap<QString, QSet<QString>>& blockedPlans() const { return standing_.blocked; }
    std::optional<qint64> voucherCredit() const { return standing_.credit; }
    const std::optional<QString>& shopOwnerId() const { return shopOwnerId_; }
    const std::optional<QVariantMap>& membership() const { return memberDoc_; }
    bool watching() const { return subscription_ != nullptr; }
    const QString& watchedShop() const { return watchedShop_; }
    // The device preferences the session keeps its keys in (they outlive it),
    // and the shop this device works in, as they keep it.
    SharedPrefs& devicePrefs() const override { return prefs_; }
    std::optional<QString> deviceShopId() const { return prefs_.shopDocId(); }
    // The app's cloud the session signs in to.
    const std::function<cloud::Cloud&()>& cloudSource() const override { return repo_.service().cloudSource(); }

    // Never throws: a failure is an outcome with its message.
    QCoro::Task<LoginOutcome> login(QString email, QString password);
    // `autoSelectRouter` false keeps the stored router as it is (a router of
    // that shop was just opened).
    QCoro::Task<> selectShop(QString shopId, bool autoSelectRouter = true);
    // Moves the watch to a shop whose router was just opened and makes it the
    // device's shop (call only after the opening succeeded).
    QCoro::Task<> adoptOpenedShop(QString shopId) override;
    void startUserSecurityListener(QString uid, std::optional<QString> targetShopId = std::nullopt);
    QCoro::Task<bool> signUp(QString name, QString email, QString password);
    QCoro::Task<> claimPendingInvites(QString uid, QString email);
    QCoro::Task<bool> sendPasswordReset(QString email) override;
    // Done, or why the cloud sign-out failed (the session is then kept, and the
    // failure goes to the async error handler).
    QCoro::Task<Outcome<void>> logout() override;
    QCoro::Task<bool> createNewShop();
    // Ends the view model: the membership watch stops and no change is announced any more.
    void dispose();
    bool disposed() const { return disposed_; }

    bool can(const QString& permission) const override { return standing_.permissions.contains(permission); }
    bool isHidden(const QString& screen) const override { return standing_.hidden.contains(screen); }

    static std::optional<RouterModel> parseAutoSelectedRouter(const QString& routerId, const QVariantMap& data);

private:
    QCoro::Task<> init();
    // The signed-in member's shops: the one opened, or the list to choose from.
    QCoro::Task<LoginOutcome> openShopsOf(AuthUser signedIn);
    // The member's profile, invites and shop after the account was made.
    QCoro::Task<> finishSignUp(AuthUser member, QString name, QString email);
    bool applyMembership(const QVariantMap& data);
    QCoro::Task<> loadShopOwner(QString shopId);
    void onMemberSnapshot(const cloud::DocumentSnapshot& snap);
    QCoro::Task<> forceLogout(QString reason);
    // The forced sign-out on the next turn of the event loop, unless another
    // member snapshot has come by then.
    void forceLogoutSoon(const QString& reason);
    void resetMembership();
    void setLoadingStatus(std::optional<QString> text);
    void cancelWatch();
    void notify() {
        emit changed();
        if (standing_.permissions != notifiedPermissions_ || standing_.hidden != notifiedHidden_) {
            notifiedPermissions_ = standing_.permissions;
            notifiedHidden_ = standing_.hidden;
            emit standingChanged();
        }
    }

    AuthRepository& repo_;
    Clock& clock_;
    CloudMembershipSource defaultMembership_;
    MembershipScopes ownScopes_;
    ScopesStandingListener defaultStanding_;
    MembershipSource& membership_;
    StandingListener& standingListener_;
    SharedPrefs& prefs_;
    std::optional<AuthUser> user_;
    bool isLoading_ = false;
    bool restoring_ = true;
    std::optional<QString> loadingStatus_;
    std::optional<QString> errorMessage_;
    MemberStanding standing_ = MemberStanding::signedOut();
    QSet<QString> notifiedPermissions_ = standing_.permissions;
    QSet<QString> notifiedHidden_ = standing_.hidden;
    std::optional<QString> shopOwnerId_;
    std::optional<QVariantMap> memberDoc_;
    std::unique_ptr<cloud::ListenerRegistration> subscription_;
    QString watchedShop_;
    quint64 watchGeneration_ = 0;
    // Raised by every shop pick and every sign-out: a pick overtaken by either stops.
    quint64 pickTurn_ = 0;
    bool disposed_ = false;
};

} // namespace qm
