#pragma once

#include "core/routeros/command_executor.h"

#include <memory>

namespace qm {

class Clock;

// The executor of mode "remote": the relay's HTTP bridge in front of the router
// at its tunnel address `host`.
std::unique_ptr<CommandExecutor> makeRemoteCommandExecutor(QString baseAddress, QString host, QString username,
                                                           QString password, Clock& clock);

} // namespace qm
