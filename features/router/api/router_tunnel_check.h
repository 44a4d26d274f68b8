#pragma once

// The check of the selected router's end of the relay tunnel.

#include <QCoroTask>
#include <QStringList>

namespace qm {

class CheckReads;

class RouterTunnelCheck {
public:
    virtual ~RouterTunnelCheck() = default;

    // What is missing or disabled ("interface missing", "nat disabled", ...);
    // empty when complete, only "no router selected" without a channel.
    // Reads fail to the caller.
    virtual QCoro::Task<QStringList> checkWireGuard() = 0;
};

// The same check inside a check run, its reads shared through `reads`.
class RouterTunnelReads {
public:
    virtual ~RouterTunnelReads() = default;

    virtual QCoro::Task<QStringList> checkWireGuardThrough(CheckReads* reads) = 0;
};

} // namespace qm
