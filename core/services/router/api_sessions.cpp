#include "core/services/router/api_sessions.h"

#include <QHash>

namespace qm {

std::optional<ApiSessions> ApiSessions::fromRows(const RouterRows& sessions,
                                                 const std::optional<RouterRows>& services) {
    if (sessions.isEmpty()) return std::nullopt;
    QHash<QString, int> perAddress;
    for (const RouterRow& row : sessions) {
        const QString address = rowText(row, QStringLiteral("address")).trimmed();
        if (!address.isEmpty()) ++perAddress[address];
    }
    if (perAddress.isEmpty()) return std::nullopt;
    ApiSessions out;
    out.inUse = static_cast<int>(sessions.size());
    out.addresses = static_cast<int>(perAddress.size());
    for (int n : perAddress) out.busiest = std::max(out.busiest, n);
    out.maxSessions = apiMaxSessions(services);
    return out;
}

std::optional<int> ApiSessions::apiMaxSessions(const std::optional<RouterRows>& services) {
    if (!services) return std::nullopt;
    for (const RouterRow& row : *services) {
        if (rowText(row, QStringLiteral("name")).trimmed() != QLatin1String("api")) continue;
        // A dynamic row may come as a real boolean from the relay bridge.
        const QString dynamic = rowText(row, QStringLiteral("dynamic")).trimmed().toLower();
        if (dynamic == QLatin1String("true") || dynamic == QLatin1String("yes")) continue;
        bool ok = false;
        const int n = rowText(row, QStringLiteral("max-sessions")).trimmed().toInt(&ok);
        return ok ? std::optional<int>(n) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace qm
