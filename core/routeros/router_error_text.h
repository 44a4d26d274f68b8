#pragma once

#include "core/routeros/command_executor.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace qm {

// What a relay bridge error says about the router.
enum class BridgeFailureKind { auth, unreachable, other };

// What the router's side of a relay connection did.
enum class BridgeRouterAnswer { hostUnreachable, refused, timedOut, reset };

// Why a router could not be opened.
enum class RouterLoginFailure {
    wrongNetwork,
    vpnOn,
    hotspotSide,
    notAnswering,
    apiOff,
    tooManySessions,
    overloaded,
    wrongPassword,
    notAllowedFromHere,
    noPermission,
    differentRouter,
    noInternet,
    cloudDown,
    routerOffline,
    unknown,
};

QString routerLoginFailureName(RouterLoginFailure failure);

// One failed attempt to open a router, as shown to the user.
struct RouterLoginProblem {
    RouterLoginFailure failure = RouterLoginFailure::unknown;
    QString routerIp;
    std::optional<QString> deviceNetwork;
    std::optional<int> seconds;
    // Technical reason, secrets already hidden.
    std::optional<QString> detail;

    QString toString() const;
};

// The relay's answer to whether a router's tunnel is up.
enum class TunnelCheck { online, offline, noAnswer, serverError };

// A network interface of this computer.
struct DeviceInterface {
    QString name;
    QStringList addresses;
    QString toString() const;
};

// The short reason of a router failure.
QString routerErrorSummary(const QString& text);
// "what — summary", or either alone.
QString routerFailureLine(const std::optional<QString>& what, const std::optional<QString>& error);

BridgeFailureKind classifyBridgeError(const QString& text);
std::optional<BridgeRouterAnswer> bridgeRouterAnswer(const QString& text);
RouterLoginFailure refusalReason(const std::optional<QString>& message);

RouterLoginFailure classifyLocalLoginError(const std::exception_ptr& error);
// None: the failure lies between this computer and the relay.
std::optional<RouterLoginFailure> classifyRemoteLoginError(const std::exception_ptr& error);

// The application gateway of the network that holds an address (the subnet plan
// of the application's own router layout), or none.
using GatewayLookup = std::function<std::optional<QString>(const QString& address)>;

// Run when a connection to the router's API port failed: (network, verdict).
// `portFailure`: what the connection attempt gave (connectionRefused: the API is off).
std::pair<std::optional<QString>, RouterLoginFailure>
classifyLocalPreflight(FailureKind portFailure, const std::optional<QList<DeviceInterface>>& interfaces,
                       const QString& routerAddress, const GatewayLookup& gatewayFor);
// The same for the system's text of the connection error.
std::pair<std::optional<QString>, RouterLoginFailure>
classifyLocalPreflight(const QString& connectionError, const std::optional<QList<DeviceInterface>>& interfaces,
                       const QString& routerAddress, const GatewayLookup& gatewayFor);

TunnelCheck tunnelCheckOf(int status, const QString& body);

bool preflightWasRefused(const QString& connectionError);
bool sharesRouterNetwork(const QString& routerAddress, const QString& address, const GatewayLookup& gatewayFor);
bool isVpnInterface(const QString& name);
QString networkOf(const QString& address);

} // namespace qm
