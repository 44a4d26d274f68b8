#pragma once

// The router's active API sessions summed up, with the API service's limit.

#include "core/routeros/command_executor.h"

#include <optional>

namespace qm {

struct ApiSessions {
    int inUse = 0;
    int addresses = 0;
    int busiest = 0;
    std::optional<int> maxSessions;

    // `sessions` answer "/user/active/print ?via=api =.proplist=address";
    // `services` answer "/ip/service/print ?name=api" (none when that read
    // failed). None without sessions or without any address among them.
    static std::optional<ApiSessions> fromRows(const RouterRows& sessions, const std::optional<RouterRows>& services);
    // The "max-sessions" of the first static "api" row.
    static std::optional<int> apiMaxSessions(const std::optional<RouterRows>& services);

    bool operator==(const ApiSessions&) const = default;
};

} // namespace qm
