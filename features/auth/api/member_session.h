#pragma once

// The signed-in member's session as other features see it: who is signed in,
// what they may do and see, the device preferences the session keeps, and the
// few session steps other screens start (sign-out, password reset, adopting
// the shop of a router just opened). The auth feature's view model is one.

#include "core/utils/outcome.h"
#include "features/auth/model/auth_user.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class AuthRepository;
class Clock;
class SharedPrefs;
struct MembershipScopes;
namespace cloud {
class Cloud;
}

class MemberSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MemberSession() override = default;

    virtual const std::optional<AuthUser>& user() const = 0;
    virtual bool shopAdmin() const = 0;
    virtual bool can(const QString& permission) const = 0;
    virtual bool isHidden(const QString& screen) const = 0;
    // The device preferences the session keeps its keys in (they outlive it).
    virtual SharedPrefs& devicePrefs() const = 0;
    // The app's cloud the session signs in to.
    virtual const std::function<cloud::Cloud&()>& cloudSource() const = 0;

    // Done, or why the cloud sign-out failed (the session is then kept).
    virtual QCoro::Task<Outcome<void>> logout() = 0;
    virtual QCoro::Task<bool> sendPasswordReset(QString email) = 0;
    // Moves the watch to a shop whose router was just opened and makes it the
    // device's shop (call only after the opening succeeded).
    virtual QCoro::Task<> adoptOpenedShop(QString shopId) = 0;

    // Set by the app: the shop session adopts a chosen shop.
    std::function<QCoro::Task<>(QString shopId)> onShopSelected;
    // Set by the app: the session ended (reason given for a forced end);
    // ends the shop session, shows the reason and goes to "/login".
    std::function<void(std::optional<QString> reason)> onSessionEnded;

    // The app's session over `repository`: the standing goes to `scopes`,
    // the keys to `prefs` (the repository's when none).
    static std::unique_ptr<MemberSession> make(AuthRepository& repository, Clock& clock, MembershipScopes* scopes,
                                               SharedPrefs* prefs);

signals:
    void changed();
    // The permissions or hidden screens changed (the rail and the screens they gate).
    void standingChanged();
};

} // namespace qm
