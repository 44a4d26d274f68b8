#pragma once

// A handle on the test's one router over its channel, as the session's bind()
// gives it: none while the test holds no channel. The channel (and the id, in
// the second form) are read at each call.
#include "core/routeros/command_executor_service.h"
#include "core/services/router/bound_router.h"

#include <functional>
#include <memory>
#include <optional>

namespace qm::test {

inline std::function<std::optional<BoundRouter>()>
pinnedRouterAs(const std::shared_ptr<CommandExecutorService>& channel, const QString& routerId) {
    return [&channel, &routerId]() -> std::optional<BoundRouter> {
        if (!channel) return std::nullopt;
        return BoundRouter(routerId, QStringLiteral("Router"), ChannelMode::local, channel);
    };
}

inline std::function<std::optional<BoundRouter>()>
pinnedRouter(const std::shared_ptr<CommandExecutorService>& channel) {
    static const QString kRouterId = QStringLiteral("r1");
    return pinnedRouterAs(channel, kRouterId);
}

} // namespace qm::test
