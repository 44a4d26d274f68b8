#pragma once

// The app-wide view model of the selected router's hotspot plans and servers:
// reads them, creates, edits and deletes plans (a plan's vouchers go with it),
// restamps a plan's unused vouchers after an edit, and counts a plan's
// vouchers. Everything it knows is one ProfileState, replaced (and announced)
// on every change. Its texts are English only.

#include "core/scripts/plans/plan_name.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/router/bound_router.h"
#include "features/plans/api/plan_choice.h"
#include "features/plans/service/plan_router_service.h"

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
class PlanSaleForm;
class SelectedRouter;

struct PlanDeleteResult {
    std::optional<QString> error;
    bool ok = false;
    // The vouchers the plan had before the delete, when they could be counted.
    std::optional<qint64> removed;
};

// What the plans need of the router session and the app.
struct PlanServiceSeams {
    // A handle on the selected router; none while no router is selected.
    std::function<std::optional<BoundRouter>()> router;
    // The plans reset and are read again when the selection moves (never when null).
    SelectedRouter* selection = nullptr;
    // The sale-tracking flag of the selected router (none when not known).
    std::function<QCoro::Task<std::optional<bool>>()> salePushFlag;
    // The standing of nobody signed in when not given.
    std::function<bool(ShopPermission)> can;
    // RelaySettings::tunnelAddress when not given.
    std::function<QString()> relayAddress;
    // Clock::system() when null; names the temporary scripts.
    Clock* clock = nullptr;
};

class ProfileViewModel : public PlanChoice {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCountBound = PlanRouterService::kCountBound;
    static constexpr std::chrono::milliseconds kRowsBound = PlanRouterService::kRowsBound;

    explicit ProfileViewModel(PlanServiceSeams seams, QObject* parent = nullptr);
    // Over the selection, the plans' sale form and the member's standing (which outlive this).
    ProfileViewModel(SelectedRouter& selection, PlanSaleForm& saleForm, const MembershipScopes& scopes,
                     QObject* parent = nullptr);
    ~ProfileViewModel() override;

    const ProfileState& state() const override { return state_; }
    // The router the plans were read from (none before the first read).
    const std::optional<BoundRouter>& plansRouter() const override { return router_; }

    QCoro::Task<> loadProfiles();
    // A read of the plans and servers runs.
    bool reading() const { return reading_.has_value(); }
    QCoro::Task<> loadProfilesAndServers() override;
    // `listedOn`: the router the plans were listed on when the form opened, or
    // the plan was listed on (empty: the plans as they are now).
    QCoro::Task<bool> createProfile(PlanRouterData data, QString listedOn = {});
    // `opened`: the plan as the form was opened on it (the listed one when not
    // given); the edit is refused when the router holds another by now.
    QCoro::Task<bool> updateProfile(QString id, PlanRouterData data, QString listedOn = {},
                                    std::optional<Profile> opened = std::nullopt);
    QCoro::Task<PlanDeleteResult> deletePlanWithVouchers(Profile profile, QString listedOn = {});
    // Every hotspot user on the plan, or none when the count could not be read.
    QCoro::Task<std::optional<qint64>> planVoucherCount(Profile profile);
    // Unused vouchers (comment "new") of the plan with that display name.
    QCoro::Task<std::optional<qint64>> unusedCountFor(QString displayName);
    std::optional<QString> fullNameOf(const QString& displayName) const;

    QCoro::Task<> selectProfile(QString displayName) override;
    void selectServer(std::optional<QString> name) override;
    void select(std::optional<Profile> profile);
    void setLoading(bool loading);
    void setError(std::optional<QString> text);

    // The relay's tunnel address the plans' on-login scripts report to.
    QString relayAddress() const;

    // A text escaped for a double-quoted RouterOS script string (control characters included).
    static QString routerOsString(const QString& text);
    static QString restampScript(const QString& fullName);
    static QString planDeleteScript(const QString& fullName);

private:
    void setState(ProfileState next);
    bool can(ShopPermission permission) const;
    // The router work of a read: on the selected router now; throws AppException while none is selected.
    PlanRouterService freshService() const;
    // The router work of a change built from the plans read: on their router.
    PlanRouterService plansService() const;
    // Another router was selected: its plans go, and the new router's are read.
    void resetForSwitch();
    QCoro::Task<std::optional<QString>> nameRefusal(PlanRouterService service, QString fullName,
                                                    std::optional<QString> exceptId, std::optional<QString> keep);
    void setSessionFields(PlanRouterData& data) const;
    // The start of a create or an edit: loading, the session fields, and the permission (false: refused).
    bool beginWrite(PlanRouterData& data);
    // A refusal is logged under `line` and shown as the error (true: refused).
    bool refusedWith(const std::optional<QString>& refusal, const QString& line);
    // The end of a create or an edit: a failure is logged under `line` and shown
    // as the error (false); otherwise loading ends (true).
    bool endWrite(const std::optional<QString>& failure, const QString& line);
    QCoro::Task<> setSalePushForm(PlanRouterService service, PlanRouterData* data, std::optional<QString> existingId);
    QCoro::Task<> restampUnactivatedVouchers(PlanRouterService service, QString fullName);
    QCoro::Task<> runPlanDeleteScript(PlanRouterService service, QString fullName);
    PlanDeleteResult refuseDelete(const QString& text);
    // The plan's vouchers (or its unused ones) on that router; none when unread (logged).
    static QCoro::Task<std::optional<qint64>> countOn(PlanRouterService service, QString fullName, bool unusedOnly);

    PlanServiceSeams seams_;
    Clock& clock_;
    ProfileState state_;
    // The handle the plans were read with: every change built from them goes through it.
    std::optional<BoundRouter> router_;
    // The handle before the last switch.
    std::optional<BoundRouter> left_;
    // The handle of the plans and servers read running, and the number of the last one started.
    std::optional<BoundRouter> reading_;
    quint64 readSerial_ = 0;
};

} // namespace qm
