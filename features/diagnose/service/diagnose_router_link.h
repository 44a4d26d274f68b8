#pragma once

// What the diagnostics engine takes of the router feature besides the
// selection: the plan and tunnel checks, the plan script refresh, the upgrade
// hold and the stored auto-delete time.

#include "core/routeros/check_reads.h"
#include "core/utils/clock.h"
#include "core/services/router/bound_router.h"
#include "core/services/router/router_model.h"
#include "core/utils/auto_delete_interval.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class SelectedRouter;

class DiagnoseRouterLink {
public:
    virtual ~DiagnoseRouterLink() = default;

    // False once the router feature behind the link is gone; the calls below
    // then refuse.
    virtual bool alive() const = 0;
    // Null once gone.
    virtual SelectedRouter* selection() const = 0;
    virtual Clock& clock() const = 0;

    // The plans whose scripts are not the current ones, read through `reads`.
    virtual QCoro::Task<QStringList> staleProfileNames(CheckReads* reads) = 0;
    // The remote tunnel's findings, read through `reads`.
    virtual QCoro::Task<QStringList> checkWireGuard(CheckReads* reads) = 0;
    // The fields each stale plan got wrong, by plan name, as the last check found.
    virtual QMap<QString, QStringList> planFaults() const = 0;
    // Writes the plan scripts to `router` only; gives how many were written.
    virtual QCoro::Task<int> refreshProfileScripts(BoundRouter router,
                                                   std::function<void(int done, int total)> progress) = 0;

    virtual QCoro::Task<std::optional<UpgradeHold>> refreshUpgradeHold() = 0;
    virtual QCoro::Task<> setUpgradeHold(std::optional<UpgradeHold> hold) = 0;
    // The selected router's kept auto-delete time; false when it was not stored.
    virtual QCoro::Task<bool> setAutoDeleteInterval(AutoDeleteInterval interval) = 0;
    virtual std::optional<QString> autoDeleteSaveError() const = 0;
    // A full run found `routerId` all good.
    virtual void noteEntryChecked(const QString& routerId, bool mayWrite) = 0;
};

class RouterPlanScripts;
class RouterSessionControl;
class RouterTunnelReads;
class RouterUpgradeRecords;
class AutoDeleteIntervalStore;
class RouterViewModelFaces;

// The router feature's faces the diagnostics take.
struct DiagnoseRouterFaces {
    SelectedRouter* selection = nullptr;
    RouterSessionControl* control = nullptr;
    RouterUpgradeRecords* records = nullptr;
    RouterPlanScripts* plans = nullptr;
    RouterTunnelReads* tunnel = nullptr;
    AutoDeleteIntervalStore* autoDelete = nullptr;

    static DiagnoseRouterFaces of(RouterViewModelFaces& faces);
};

// The engine's link over `faces`; it refuses once the selection is gone.
std::shared_ptr<DiagnoseRouterLink> diagnoseRouterLink(DiagnoseRouterFaces faces);

} // namespace qm
