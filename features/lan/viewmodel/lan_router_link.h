#pragma once

// The selected-router faces the LAN screens take, and the follow-up they share:
// a switch of the selection resets and reloads, and the router still opening
// at the switch reloads once its channel first answers.

#include "core/services/router/bound_router.h"

#include <functional>
#include <optional>

class QObject;

namespace qm {

class Clock;
class RouterSession;
class SelectedRouter;

struct LanRouterLink {
    Clock* clock = nullptr; // Clock::system() when null
    // A handle on the selected router now; none when no router is selected.
    std::function<std::optional<BoundRouter>()> bind;
    // The selection whose switch resets and reloads; none for a fixed router.
    SelectedRouter* selection = nullptr;
    // Calls `ready` (for as long as `receiver` lives) each time the selected
    // router's channel first answers: a router selected is still opening at the switch.
    std::function<void(QObject* receiver, std::function<void()> ready)> onReady;

    // Fills the faces above from the app's router session.
    void linkTo(RouterSession& session);

    // On `owner`, for as long as it lives: each switch calls `reset` then
    // `reload`; each first answer calls `reload` when `awaiting` was set, and
    // clears it.
    void follow(QObject* owner, bool& awaiting, std::function<void()> reset, std::function<void()> reload) const;
};

} // namespace qm
