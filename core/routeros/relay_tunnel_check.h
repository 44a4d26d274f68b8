#pragma once

#include "core/routeros/router_error_text.h"

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace qm {

class Clock;

inline constexpr std::chrono::milliseconds kTunnelCheckBound{20000};

// The address the relay is asked about: base address (one trailing "/" dropped),
// "/check-tunnel?ip=" and the tunnel address up to its first "/", URL-encoded.
QString tunnelCheckUrl(QString baseAddress, const QString& tunnelAddress);

// The relay's answer and a line for the log ("online", the server's status, or
// why no answer came).
struct TunnelAnswer {
    TunnelCheck check = TunnelCheck::noAnswer;
    QString detail;
};

// Asks the relay whether the router's tunnel is up; noAnswer when the question
// got no answer within 20 s or failed on the way. Never throws.
QCoro::Task<TunnelAnswer> askRelayTunnel(QString baseAddress, QString tunnelAddress, Clock& clock);
QCoro::Task<TunnelCheck> checkRelayTunnel(QString baseAddress, QString tunnelAddress, Clock& clock);

} // namespace qm
