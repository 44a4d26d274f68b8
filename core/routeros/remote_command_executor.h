#pragma once

#include "core/routeros/command_executor.h"
#include "core/routeros/router_credentials.h"

#include <memory>

namespace qm {

class Clock;

// The executor of mode "remote": the relay's HTTP bridge in front of the router
// at its tunnel address (the credentials' host; their port is not used).
std::unique_ptr<CommandExecutor> makeRemoteCommandExecutor(QString baseAddress, RouterCredentials router, Clock& clock);

} // namespace qm
