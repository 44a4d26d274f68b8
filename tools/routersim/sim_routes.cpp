#include "tools/routersim/sim_routes.h"

#include <QHostAddress>

namespace qm::sim {

SimItem simRouteRow(const SimRoute& r) {
    SimItem row{{QStringLiteral("dst-address"), r.dst},
                {QStringLiteral("gateway"), r.gateway},
                {QStringLiteral("active"), r.active ? QStringLiteral("true") : QStringLiteral("false")},
                {QStringLiteral("disabled"), QStringLiteral("false")},
                {QStringLiteral("distance"), QStringLiteral("1")}};
    const bool viaAddress = !QHostAddress(r.gateway).isNull();
    if (r.version >= 7) {
        if (r.active)
            row.insert(QStringLiteral("immediate-gw"),
                       viaAddress ? r.gateway + QLatin1Char('%') + r.interface : r.gateway);
    } else if (!viaAddress) {
        row.insert(QStringLiteral("gateway-status"),
                   r.gateway + (r.active ? QStringLiteral(" reachable") : QStringLiteral(" unreachable")));
    } else if (r.active && !r.interface.isEmpty()) {
        row.insert(QStringLiteral("gateway-status"), r.gateway + QStringLiteral(" reachable via  ") + r.interface);
    } else {
        row.insert(QStringLiteral("gateway-status"), r.gateway + QStringLiteral(" unreachable"));
    }
    return row;
}

QString addSimRoute(SimRouter& router, const SimRoute& route) {
    return router.addItem(QStringLiteral("/ip/route"), simRouteRow(route));
}

} // namespace qm::sim
