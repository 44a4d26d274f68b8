#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/services/sales/port_name_book.h"
#include "features/router/viewmodel/router_point_names.h"
#include "features/router/viewmodel/router_view_model.h"

#include <exception>

namespace qm {

QCoro::Task<PointNames> readPointNames(RouterViewModel& router, QString routerId) {
    PointNames names;
    const auto channel = router.channel();
    const auto& selected = router.selectedRouter();
    if (!selected || selected->id != routerId || routerId.isEmpty() || !channel) co_return names;
    std::exception_ptr lastFailure;
    int failures = 0;
    try {
        const QStringList words{Interfaces::sentences().command(QStringLiteral("print")),
                                QStringLiteral("=.proplist=name,comment")};
        const RouterRows rows = co_await channel->execute(words);
        for (const auto& row : rows) {
            const QString name = rowText(row, QStringLiteral("name")).trimmed();
            const QString comment = rowText(row, QStringLiteral("comment")).trimmed();
            if (!name.isEmpty() && !comment.isEmpty()) names.ports.insert(name, comment);
        }
    } catch (...) {
        // One list unread still gives the other; only both failing fails the read.
        lastFailure = std::current_exception();
        ++failures;
    }
    try {
        const QStringList words{HotspotServers::sentences().command(QStringLiteral("print")),
                                QStringLiteral("=.proplist=name,interface")};
        const RouterRows rows = co_await channel->execute(words);
        names.networks = hotspotNetworkByServer(rows);
    } catch (...) {
        // One list unread still gives the other; only both failing fails the read.
        lastFailure = std::current_exception();
        ++failures;
    }
    if (failures == 2) std::rethrow_exception(lastFailure);
    co_return names;
}

} // namespace qm
