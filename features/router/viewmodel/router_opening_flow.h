#pragma once

// Opening a router from a screen's list: the mode the user chose, at most one
// credential recovery, the shop session's start and, for a router of another
// shop, the adoption of that shop once the router is open. Used by the router
// list and by My Shops; the screen supplies its busy indicator and the
// credential question.

#include "core/services/router/router_session.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace qm {

class MemberSession;
class ShopSession;
class RouterViewModel;

// What the screen does during an opening.
struct RouterOpeningUi {
    // Shows the busy indicator of one attempt; the answer closes it.
    std::function<std::function<void()>(const RouterModel& attempt)> showBusy;
    // Asks for new credentials after a refusal: the record the router accepted
    // (already saved), or none when the user gave up or the screen is gone.
    std::function<QCoro::Task<std::optional<RouterModel>>(RouterModel router)> askCredentials;
};

// One opening.
struct RouterOpening {
    RouterViewModel* routers = nullptr;
    ShopSession* home = nullptr;
    // The shop made the device's shop once the router is open (none: the shop stays).
    std::optional<QString> adoptShopId;
    MemberSession* auth = nullptr;
    // The attempt's detail when the opening failed without saying why.
    std::optional<QString> refusedText;
    RouterOpeningUi ui;
};

// How an opening ended; failed and stillRefused carry the problem to show.
struct RouterOpeningResult {
    ConnectRecoveryOutcome outcome = ConnectRecoveryOutcome::failed;
    std::optional<RouterLoginProblem> problem;
};

// Opens `router` in `mode` (a copy of the record carries it).
QCoro::Task<RouterOpeningResult> openRouter(RouterOpening opening, RouterModel router, ChannelMode mode);

} // namespace qm
