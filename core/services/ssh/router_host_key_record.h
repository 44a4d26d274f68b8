#pragma once

#include "core/services/router/router_model.h"
#include "core/services/ssh/ssh_host_key_pin.h"

namespace qm {

class RouterRepository;
class RouterSession;

// The host-key pin of every SSH session to a router: the key its record keeps
// is checked before the sign-in (a changed key is refused); with none kept,
// the first key seen is recorded in the router's record and the session.
RouterHostKeyPin recordedHostKeyPin(const RouterModel& router, RouterSession* session, RouterRepository* repository);

} // namespace qm
