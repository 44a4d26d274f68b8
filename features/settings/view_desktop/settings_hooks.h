#pragma once

// What the settings hub asks of tools that other parts of the program provide
// (the sale-tracking switch flow, the router-side lockout and router-sharing
// switches, the data-usage confirmation, the router password dialog). A hook
// left unset makes its row show its state and answer "not available yet".

#include "core/services/router/router_model.h"
#include "features/settings/api/router_flag_view_model.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace qm {

// The end of a router-side switch (router sharing, lockout).
struct RouterSwitchOutcome {
    bool success = false;
    // The text to show when it did not fully succeed (none: nothing to show).
    std::optional<QString> text;
};

struct SettingsHooks {
    // Whether the router is held at its previous set-up (unset: the hold on the
    // selected router record).
    std::function<QCoro::Task<bool>()> saleIsHeld;
    // The sale-tracking switch (unset: the flag write of the view model).
    std::function<QCoro::Task<>(bool value)> saleSetEnabled;
    // Whether that switch found the router held (unset: never).
    std::function<bool()> saleHeldAtSwitch;
    // Asks whether to upgrade the held router first and then switches.
    std::function<QCoro::Task<HeldSwitchEnd>(QWidget* context, bool value)> askHeldSaleSwitch;
    // Drops the sale-tracking cache entry of a router.
    std::function<void(QString routerId)> invalidateSaleFlag;

    // Whether the router view model is switching router sharing / the lockout.
    std::function<bool()> sharingBusy;
    std::function<bool()> lockoutBusy;
    std::function<QCoro::Task<RouterSwitchOutcome>(bool value)> setBlockRouterSharing;
    std::function<QCoro::Task<RouterSwitchOutcome>(bool value)> setLockoutEnabled;
    // Calls `changed` (for as long as `context` lives) whenever either of those
    // switches starts or ends, wherever it was pressed.
    std::function<void(QObject* context, std::function<void()> changed)> watchRouterSwitches;

    // The data-usage confirmation with the new value.
    std::function<void(QWidget* context, bool value)> confirmTrafficTracking;
    // The change-password dialog for the selected router (not dismissable by a click outside).
    std::function<void(QWidget* context, RouterModel router)> changeRouterPassword;
};

} // namespace qm
