#pragma once

// What the router session asks of this computer's network: whether the
// internet answers, and which network interfaces it has.

#include "core/routeros/router_error_text.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <optional>

namespace qm {

class Clock;

// Whether this computer reaches the internet.
class ConnectivityProbe {
public:
    virtual ~ConnectivityProbe() = default;
    virtual QCoro::Task<bool> reachesInternet() = 0;
};

// Opens TCP connections to public hosts at the same time, each bounded by
// 3 s; the first that connects answers true, and false once all have failed.
// Without hosts of its own it asks the configured pair at each probe.
class InternetProbe final : public ConnectivityProbe {
public:
    static constexpr std::chrono::milliseconds kPerHostBound{3'000};

    explicit InternetProbe(std::optional<QStringList> hosts = std::nullopt, quint16 port = 443,
                           Clock* clock = nullptr);
    QCoro::Task<bool> reachesInternet() override;

private:
    std::optional<QStringList> hosts_;
    quint16 port_;
    Clock* clock_;
};

// This computer's network interfaces.
class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;
    // One entry per interface with its addresses (loopback and link-local left
    // out); none when they cannot be listed.
    virtual std::optional<QList<DeviceInterface>> list() = 0;
};

// The interfaces the operating system reports.
class SystemNetworkInterfaces final : public NetworkInterfaces {
public:
    std::optional<QList<DeviceInterface>> list() override;
};

} // namespace qm
