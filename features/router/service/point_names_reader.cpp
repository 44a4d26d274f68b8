#include "features/router/service/point_names_reader.h"

#include "core/routeros/channel_outcome.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/services/sales/port_name_book.h"

namespace qm {

QCoro::Task<Outcome<PointNames>> readPointNamesOf(BoundRouter router) {
    PointNames names;
    if (!router.isBound()) co_return names;
    const QStringList portWords{Interfaces::sentences().command(QStringLiteral("print")),
                                QStringLiteral("=.proplist=name,comment")};
    const Outcome<RouterRows> ports = co_await tryExecute(router.channel(), portWords);
    if (ports) {
        for (const auto& row : ports.value()) {
            const QString name = rowText(row, QStringLiteral("name")).trimmed();
            const QString comment = rowText(row, QStringLiteral("comment")).trimmed();
            if (!name.isEmpty() && !comment.isEmpty()) names.ports.insert(name, comment);
        }
    }
    const QStringList serverWords{HotspotServers::sentences().command(QStringLiteral("print")),
                                  QStringLiteral("=.proplist=name,interface")};
    const Outcome<RouterRows> servers = co_await tryExecute(router.channel(), serverWords);
    if (servers) names.networks = hotspotNetworkByServer(servers.value());
    if (!ports && !servers) co_return servers.failure();
    co_return names;
}

} // namespace qm
