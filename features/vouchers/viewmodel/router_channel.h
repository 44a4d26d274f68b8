#pragma once

#include <functional>
#include <memory>

namespace qm {

class CommandExecutorService;
class RouterViewModel;

// The selected router's command channel as an operation takes it at its
// start (none while no router is selected); the operation keeps it alive.
using RouterChannel = std::function<std::shared_ptr<CommandExecutorService>()>;

RouterChannel routerChannelOf(RouterViewModel& router);

} // namespace qm
