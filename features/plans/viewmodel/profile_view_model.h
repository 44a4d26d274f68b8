#pragma once

// The app-wide view model of the selected router's hotspot plans and servers:
// reads them, creates, edits and deletes plans (a plan's vouchers go with it),
// restamps a plan's unused vouchers after an edit, and counts a plan's
// vouchers. Everything it knows is one ProfileState, replaced (and announced)
// on every change. Its texts are English only.

#include "core/scripts/plans/plan_name.h"
#include "core/services/membership/membership_scopes.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class CommandExecutorService;
class RouterViewModel;

struct ProfileState {
    bool isLoading = false;
    // Every profile of the router in its order, "default" and unmanaged ones included.
    QList<Profile> profiles;
    std::optional<Profile> selected;
    // Display names of every profile but the router's default.
    QStringList profileNames;
    std::optional<QString> selectedName;
    // "all" first, then the hotspot servers.
    QStringList servers;
    std::optional<QString> selectedServer;
    std::optional<QString> error;
};

struct PlanDeleteResult {
    std::optional<QString> error;
    bool ok = false;
    // The vouchers the plan had before the delete, when they could be counted.
    std::optional<qint64> removed;
};

// What the plans need of the router session and the app.
struct PlanServiceSeams {
    // The selected router's channel; null while no router is selected.
    std::function<std::shared_ptr<CommandExecutorService>()> channel;
    // The sale-tracking flag of the selected router (none when not known).
    std::function<QCoro::Task<std::optional<bool>>()> salePushFlag;
    // The standing of nobody signed in when not given.
    std::function<bool(ShopPermission)> can;
    // RelaySettings::tunnelAddress when not given.
    std::function<QString()> relayAddress;
    // Clock::system() when null; names the temporary scripts.
    Clock* clock = nullptr;
};

class ProfileViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCountBound{3'000};
    static constexpr std::chrono::milliseconds kRowsBound{10'000};

    explicit ProfileViewModel(PlanServiceSeams seams, QObject* parent = nullptr);
    // Over the app's router session.
    // Over the router session and the member's standing (which outlives this).
    ProfileViewModel(RouterViewModel& router, const MembershipScopes& scopes, QObject* parent = nullptr);
    ~ProfileViewModel() override;

    const ProfileState& state() const { return state_; }
    // The selected router's channel; throws AppException while none is selected.
    std::shared_ptr<CommandExecutorService> router() const;

    QCoro::Task<> loadProfiles();
    QCoro::Task<> loadProfilesAndServers();
    QCoro::Task<bool> createProfile(PlanRouterData data);
    QCoro::Task<bool> updateProfile(QString id, PlanRouterData data);
    QCoro::Task<PlanDeleteResult> deletePlanWithVouchers(Profile profile);
    // Every hotspot user on the plan, or none when the count could not be read.
    QCoro::Task<std::optional<qint64>> planVoucherCount(Profile profile);
    // Unused vouchers (comment "new") of the plan with that display name.
    QCoro::Task<std::optional<qint64>> unusedCountFor(QString displayName);
    std::optional<QString> fullNameOf(const QString& displayName) const;

    QCoro::Task<> selectProfile(QString displayName);
    void selectServer(std::optional<QString> name);
    void select(std::optional<Profile> profile);
    void setLoading(bool loading);
    void setError(std::optional<QString> text);

    // The relay's tunnel address the plans' on-login scripts report to.
    QString relayAddress() const;

    // A text escaped for a double-quoted RouterOS script string (control characters included).
    static QString routerOsString(const QString& text);
    static QString restampScript(const QString& fullName);
    static QString planDeleteScript(const QString& fullName);

signals:
    void changed();

private:
    void setState(ProfileState next);
    bool can(ShopPermission permission) const;
    QCoro::Task<RouterRows> fetchWithFallback(QString command, QString proplist);
    QCoro::Task<std::optional<QString>> nameRefusal(QString fullName, std::optional<QString> exceptId,
                                                    std::optional<QString> keep);
    void setSessionFields(PlanRouterData& data) const;
    QCoro::Task<> setSalePushForm(PlanRouterData* data, std::optional<QString> existingId);
    QCoro::Task<> restampUnactivatedVouchers(QString fullName);
    QCoro::Task<> runPlanDeleteScript(std::shared_ptr<CommandExecutorService> channel, QString fullName);
    PlanDeleteResult refuseDelete(const QString& text);

    PlanServiceSeams seams_;
    Clock& clock_;
    ProfileState state_;
};

} // namespace qm
