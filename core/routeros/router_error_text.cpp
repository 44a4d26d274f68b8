#include "core/routeros/router_error_text.h"

#include "core/utils/app_exception.h"
#include "core/utils/async.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace qm {

namespace router_error_detail {
namespace {

// Drops trailing ",", "]" and '"' (with blanks between them).
QString tidySummary(QString text) {
    text = text.trimmed();
    while (!text.isEmpty() &&
           (text.endsWith(QLatin1Char(',')) || text.endsWith(QLatin1Char(']')) || text.endsWith(QLatin1Char('"')))) {
        text.chop(1);
        text = text.trimmed();
    }
    return text;
}

QString dropLeading(const QString& text, const QRegularExpression& re) {
    const auto m = re.match(text);
    if (m.hasMatch()) return text.mid(m.capturedEnd()).trimmed();
    return text;
}

bool containsAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (text.contains(QLatin1String(w))) return true;
    }
    return false;
}

bool fullSessionsWording(const QString& lower) {
    return containsAny(lower, {"exceeded maximum", "maximum connections", "too many connections", "too many sessions"});
}

bool fullSessions(const QString& lower) {
    static const QRegularExpression errnoRe(QStringLiteral("errno = (32|103|104|10053|10054)\\b"));
    return containsAny(lower, {"closed the connection without replying", "connection reset", "reset by peer",
                               "connection closed", "forcibly closed", "connection was aborted", "connection abort",
                               "broken pipe", "too many", "session limit", "max-sessions"}) ||
           errnoRe.match(lower).hasMatch() || fullSessionsWording(lower);
}

// Four numbers 0..255, or none.
std::optional<QList<int>> parseDottedQuad(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    QList<int> out;
    for (const QString& p : parts) {
        if (p.isEmpty() || p.size() > 3) return std::nullopt;
        for (QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        }
        const int v = p.toInt();
        if (v > 255) return std::nullopt;
        out.append(v);
    }
    return out;
}

bool onOwnHotspotLan(const QString& address, const GatewayLookup& gatewayFor) {
    if (!gatewayFor) return false;
    const auto gw = gatewayFor(address);
    return gw && *gw != QLatin1String("192.168.100.254") && *gw != QLatin1String("10.20.20.254");
}

bool isMobileDataInterface(const QString& name) {
    const QString n = name.trimmed().toLower();
    return n.startsWith(QLatin1String("rmnet")) || n.startsWith(QLatin1String("ccmni")) ||
           n.startsWith(QLatin1String("pdp"));
}

std::optional<QString> primaryNetworkOf(const QList<DeviceInterface>& interfaces) {
    for (const auto& i : interfaces) {
        if (!isVpnInterface(i.name) && !isMobileDataInterface(i.name) && !i.addresses.isEmpty())
            return networkOf(i.addresses.first());
    }
    for (const auto& i : interfaces) {
        if (isMobileDataInterface(i.name) && !i.addresses.isEmpty()) return networkOf(i.addresses.first());
    }
    return std::nullopt;
}

} // namespace
} // namespace router_error_detail

QString routerLoginFailureName(RouterLoginFailure failure) {
    switch (failure) {
    case RouterLoginFailure::wrongNetwork: return QStringLiteral("wrongNetwork");
    case RouterLoginFailure::vpnOn: return QStringLiteral("vpnOn");
    case RouterLoginFailure::hotspotSide: return QStringLiteral("hotspotSide");
    case RouterLoginFailure::notAnswering: return QStringLiteral("notAnswering");
    case RouterLoginFailure::apiOff: return QStringLiteral("apiOff");
    case RouterLoginFailure::tooManySessions: return QStringLiteral("tooManySessions");
    case RouterLoginFailure::overloaded: return QStringLiteral("overloaded");
    case RouterLoginFailure::wrongPassword: return QStringLiteral("wrongPassword");
    case RouterLoginFailure::notAllowedFromHere: return QStringLiteral("notAllowedFromHere");
    case RouterLoginFailure::noPermission: return QStringLiteral("noPermission");
    case RouterLoginFailure::differentRouter: return QStringLiteral("differentRouter");
    case RouterLoginFailure::noInternet: return QStringLiteral("noInternet");
    case RouterLoginFailure::cloudDown: return QStringLiteral("cloudDown");
    case RouterLoginFailure::routerOffline: return QStringLiteral("routerOffline");
    case RouterLoginFailure::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString RouterLoginProblem::toString() const {
    QString out = QStringLiteral("RouterLoginProblem(") + routerLoginFailureName(failure);
    if (!routerIp.isEmpty()) out += QStringLiteral(", router ") + routerIp;
    if (deviceNetwork) out += QStringLiteral(", device ") + *deviceNetwork;
    if (seconds) out += QStringLiteral(", ") + QString::number(*seconds) + QLatin1Char('s');
    if (detail) out += QStringLiteral(", \"") + *detail + QLatin1Char('"');
    return out + QLatin1Char(')');
}

QString DeviceInterface::toString() const { return name + QLatin1Char(' ') + addresses.join(QLatin1Char(',')); }

namespace router_error_detail {
namespace {

// The summary before its fallback: empty when nothing is left after the prefixes.
QString strippedRouterSummary(const QString& text) {
    // Other attribute words of the trap sentence (such as "=category=0") may
    // stand before its message, and after it.
    static const QRegularExpression trapRe(
        QStringLiteral("!trap(?:[\\s,]*=[^=\\s,\\]]+=[^,\\]\\r\\n]*)*?[\\s,]*=?\\s*message\\s*=\\s*(?:failure:\\s*)?"
                       "([^\\r\\n\\]]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression nextWordRe(QStringLiteral(",\\s*=[\\w.-]+="));
    static const QRegularExpression exceptionRe(QStringLiteral("^Exception:\\s*"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression localRe(QStringLiteral("^Local command execution failed:\\s*"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression remoteRe(QStringLiteral("^Remote command failed:\\s*"),
                                             QRegularExpression::CaseInsensitiveOption);

    const QString trimmed = text.trimmed();
    QString lastGroup;
    bool found = false;
    auto it = trapRe.globalMatch(trimmed);
    while (it.hasNext()) {
        lastGroup = it.next().captured(1);
        const qsizetype next = lastGroup.indexOf(nextWordRe);
        if (next >= 0) lastGroup.truncate(next);
        found = true;
    }
    if (found && !lastGroup.trimmed().isEmpty()) return tidySummary(lastGroup);

    QString rest = trimmed;
    rest = dropLeading(rest, exceptionRe);
    rest = dropLeading(rest, localRe);
    rest = dropLeading(rest, remoteRe);
    rest = dropLeading(rest, exceptionRe);
    return tidySummary(rest);
}

} // namespace
} // namespace router_error_detail

QString routerErrorSummary(const QString& text) {
    const QString summary = router_error_detail::strippedRouterSummary(text);
    return summary.isEmpty() ? text.trimmed() : summary;
}

QString routerFailureLine(const std::optional<QString>& what, const std::optional<QString>& error) {
    // A bare "Exception:" tells nothing, so what failed stands alone.
    if (!what || what->isEmpty()) return routerErrorSummary(error.value_or(QString()));
    const QString summary = router_error_detail::strippedRouterSummary(error.value_or(QString()));
    if (summary.isEmpty()) return *what;
    return *what + QStringLiteral(" — ") + summary;
}

BridgeFailureKind classifyBridgeError(const QString& text) {
    const QString lower = text.toLower();
    if (router_error_detail::containsAny(lower, {"username or password is invalid", "invalid user name or password",
                                                 "invalid username or password"}))
        return BridgeFailureKind::auth;
    if (bridgeRouterAnswer(text)) return BridgeFailureKind::unreachable;
    return BridgeFailureKind::other;
}

std::optional<BridgeRouterAnswer> bridgeRouterAnswer(const QString& text) {
    static const QRegularExpression pipeRe(QStringLiteral("-32(?!\\d)"));
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("rosexception"))) {
        if (lower.contains(QLatin1String("-113"))) return BridgeRouterAnswer::hostUnreachable;
        if (lower.contains(QLatin1String("-111"))) return BridgeRouterAnswer::refused;
        if (lower.contains(QLatin1String("-110"))) return BridgeRouterAnswer::timedOut;
        if (lower.contains(QLatin1String("-104"))) return BridgeRouterAnswer::reset;
        if (pipeRe.match(lower).hasMatch()) return BridgeRouterAnswer::reset;
    }
    if (lower.contains(QLatin1String("closed the connection during login"))) return BridgeRouterAnswer::reset;
    if (lower.contains(QLatin1String("login did not finish"))) return BridgeRouterAnswer::timedOut;
    if (lower.contains(QLatin1String("ehostunreach"))) return BridgeRouterAnswer::hostUnreachable;
    if (lower.contains(QLatin1String("econnrefused"))) return BridgeRouterAnswer::refused;
    if (lower.contains(QLatin1String("etimedout"))) return BridgeRouterAnswer::timedOut;
    if (lower.contains(QLatin1String("econnreset"))) return BridgeRouterAnswer::reset;
    return std::nullopt;
}

RouterLoginFailure refusalReason(const std::optional<QString>& message) {
    const QString lower = message.value_or(QString()).toLower();
    if (lower.contains(QLatin1String("not allowed to log in from"))) return RouterLoginFailure::notAllowedFromHere;
    if (lower.contains(QLatin1String("not allowed"))) return RouterLoginFailure::noPermission;
    if (lower.contains(QLatin1String("policy")) || lower.contains(QLatin1String("permission")))
        return RouterLoginFailure::noPermission;
    return RouterLoginFailure::wrongPassword;
}

RouterLoginFailure classifyLocalLoginError(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const RouterAuthException& e) {
        return refusalReason(e.error());
    } catch (const RouterUnreachableException&) {
        return RouterLoginFailure::overloaded;
    } catch (const TimeoutException&) {
        return RouterLoginFailure::overloaded;
    } catch (const AppException& e) {
        switch (e.kind()) {
        case FailureKind::timeout:
        case FailureKind::emptyReply:
        case FailureKind::unreachable: return RouterLoginFailure::overloaded;
        case FailureKind::connectionClosed:
        case FailureKind::protocol: return RouterLoginFailure::tooManySessions;
        case FailureKind::credentialsRefused: return RouterLoginFailure::wrongPassword;
        // Texts that are not ours (the router's refusal, the system's socket text).
        case FailureKind::general:
        case FailureKind::routerTrap:
        case FailureKind::connectionFailed: break;
        default: return RouterLoginFailure::unknown;
        }
    } catch (...) {}
    const QString lower = exceptionText(error).toLower();
    if (router_error_detail::fullSessions(lower)) return RouterLoginFailure::tooManySessions;
    if (router_error_detail::containsAny(lower, {"timeout", "timed out", "did not answer", "empty response"}))
        return RouterLoginFailure::overloaded;
    if (router_error_detail::containsAny(lower, {"not allowed", "permission", "policy"})) return refusalReason(lower);
    if (router_error_detail::containsAny(lower, {"invalid", "password", "auth"}))
        return RouterLoginFailure::wrongPassword;
    return RouterLoginFailure::unknown;
}

std::optional<RouterLoginFailure> classifyRemoteLoginError(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const RouterAuthException& e) {
        return refusalReason(e.error());
    } catch (const RouterUnreachableException& e) {
        const auto answer = bridgeRouterAnswer(e.error().value_or(QString()));
        if (answer == BridgeRouterAnswer::refused) return RouterLoginFailure::apiOff;
        if (answer == BridgeRouterAnswer::timedOut) return RouterLoginFailure::overloaded;
        if (answer == BridgeRouterAnswer::reset) return RouterLoginFailure::tooManySessions;
        return RouterLoginFailure::routerOffline;
    } catch (const TimeoutException&) {
        return RouterLoginFailure::overloaded;
    } catch (const RouterCommandFailure& e) {
        switch (e.kind()) {
        case FailureKind::timeout:
        case FailureKind::emptyReply: return RouterLoginFailure::overloaded;
        case FailureKind::serverError:
            if (e.httpStatus() >= 500 && e.httpStatus() <= 599) return RouterLoginFailure::cloudDown;
            return RouterLoginFailure::unknown;
        // The request did not get through to the relay.
        case FailureKind::connectionRefused:
        case FailureKind::connectionClosed:
        case FailureKind::connectionFailed: return std::nullopt;
        // The bridge's own text (the router's words through the relay).
        case FailureKind::general:
        case FailureKind::routerTrap: break;
        default: return RouterLoginFailure::unknown;
        }
    } catch (const AppException& e) {
        if (e.kind() == FailureKind::timeout || e.kind() == FailureKind::emptyReply)
            return RouterLoginFailure::overloaded;
        if (e.kind() != FailureKind::general && e.kind() != FailureKind::routerTrap) return RouterLoginFailure::unknown;
    } catch (...) {}
    static const QRegularExpression http5(QStringLiteral("http 5\\d\\d"));
    const QString lower = exceptionText(error).toLower();
    if (router_error_detail::fullSessionsWording(lower)) return RouterLoginFailure::tooManySessions;
    if (router_error_detail::containsAny(lower, {"timeoutexception", "timed out", "empty response"}))
        return RouterLoginFailure::overloaded;
    if (http5.match(lower).hasMatch()) return RouterLoginFailure::cloudDown;
    if (router_error_detail::containsAny(lower, {"socketexception", "clientexception", "failed host lookup",
                                                 "connection refused", "network is unreachable"}))
        return std::nullopt;
    if (router_error_detail::containsAny(lower, {"not allowed", "permission", "policy"})) return refusalReason(lower);
    return RouterLoginFailure::unknown;
}

std::pair<std::optional<QString>, RouterLoginFailure>
classifyLocalPreflight(const QString& connectionError, const std::optional<QList<DeviceInterface>>& interfaces,
                       const QString& routerAddress, const GatewayLookup& gatewayFor) {
    return classifyLocalPreflight(preflightWasRefused(connectionError) ? FailureKind::connectionRefused
                                                                       : FailureKind::connectionFailed,
                                  interfaces, routerAddress, gatewayFor);
}

std::pair<std::optional<QString>, RouterLoginFailure>
classifyLocalPreflight(FailureKind portFailure, const std::optional<QList<DeviceInterface>>& interfaces,
                       const QString& routerAddress, const GatewayLookup& gatewayFor) {
    const bool refused = portFailure == FailureKind::connectionRefused;
    const QString routerIp = routerAddress.section(QLatin1Char('/'), 0, 0).trimmed();
    if (!interfaces) return {std::nullopt, RouterLoginFailure::wrongNetwork};
    for (const auto& i : *interfaces) {
        for (const auto& a : i.addresses) {
            if (router_error_detail::onOwnHotspotLan(a, gatewayFor))
                return {networkOf(a), RouterLoginFailure::hotspotSide};
        }
    }
    std::optional<QString> matching;
    for (const auto& i : *interfaces) {
        if (isVpnInterface(i.name)) continue;
        for (const auto& a : i.addresses) {
            if (sharesRouterNetwork(routerIp, a, gatewayFor)) {
                matching = a;
                break;
            }
        }
        if (matching) break;
    }
    bool vpnUp = false;
    for (const auto& i : *interfaces) {
        if (isVpnInterface(i.name) && !i.addresses.isEmpty()) vpnUp = true;
    }
    if (vpnUp && !(refused && matching))
        return {router_error_detail::primaryNetworkOf(*interfaces), RouterLoginFailure::vpnOn};
    if (!matching) return {router_error_detail::primaryNetworkOf(*interfaces), RouterLoginFailure::wrongNetwork};
    return {networkOf(*matching), refused ? RouterLoginFailure::apiOff : RouterLoginFailure::notAnswering};
}

TunnelCheck tunnelCheckOf(int status, const QString& body) {
    if (status != 200) return TunnelCheck::serverError;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(body.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return TunnelCheck::serverError;
    const auto online = doc.object().value(QStringLiteral("online"));
    return online.isBool() && online.toBool() ? TunnelCheck::online : TunnelCheck::offline;
}

bool preflightWasRefused(const QString& connectionError) {
    return connectionError.toLower().contains(QLatin1String("refused"));
}

bool sharesRouterNetwork(const QString& routerAddress, const QString& address, const GatewayLookup& gatewayFor) {
    const auto r = router_error_detail::parseDottedQuad(routerAddress);
    const auto a = router_error_detail::parseDottedQuad(address);
    if (!r || !a) return false;
    if ((*r)[0] == (*a)[0] && (*r)[1] == (*a)[1] && (*r)[2] == (*a)[2]) return true;
    if (!gatewayFor) return false;
    return gatewayFor(routerAddress).has_value() && gatewayFor(address).has_value();
}

bool isVpnInterface(const QString& name) {
    const QString trimmed = name.trimmed();
    const QString n = trimmed.toLower();
    if (n.startsWith(QLatin1String("tun")) || n.startsWith(QLatin1String("wg")) || n.startsWith(QLatin1String("ppp")) ||
        n.startsWith(QLatin1String("utun")) || n.contains(QLatin1String("vpn")) ||
        n.contains(QLatin1String("wireguard")) || n.contains(QLatin1String("openvpn")))
        return true;
    return trimmed.contains(QLatin1String("TAP"));
}

QString networkOf(const QString& address) {
    const QString t = address.trimmed();
    const QStringList parts = t.split(QLatin1Char('.'));
    if (parts.size() != 4) return t;
    return parts.mid(0, 3).join(QLatin1Char('.')) + QStringLiteral(".x");
}

} // namespace qm
