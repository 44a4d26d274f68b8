#pragma once

namespace qm {

// The verdict of a connection test before a router is saved.
enum class ConnectionFailure {
    hotspotSide,
    apiClosed,
    noAnswer,
    unreachable,
    authFailed,
    tooManySessions,
    overloaded,
    emptyReply,
    other,
};

} // namespace qm
