#include "tools/routersim/sim_ppp.h"

#include <algorithm>

namespace qm::sim {

namespace sim_ppp_detail {
namespace {

const QString kActive = QStringLiteral("/ppp/active");
const QString kInterfaces = QStringLiteral("/interface");

// A session ended: its "<pppoe-NAME>" interface goes with it, as on a router.
SimReply removeSessions(SimRouter& r, const SimRequest& req) {
    const QList<SimItem> before = r.items(kActive);
    SimReply reply = r.runGeneric(req);
    if (!r.hasMenu(kInterfaces)) return reply;
    const QList<SimItem> after = r.items(kActive);
    for (const SimItem& row : before) {
        const QString id = row.value(QStringLiteral(".id"));
        const bool kept = std::any_of(after.begin(), after.end(),
                                      [&id](const SimItem& a) { return a.value(QStringLiteral(".id")) == id; });
        if (kept) continue;
        const QString name = QStringLiteral("<pppoe-") + row.value(QStringLiteral("name")) + QLatin1Char('>');
        if (const auto iface = r.findItem(kInterfaces, QStringLiteral("name"), name))
            r.removeItem(kInterfaces, iface->value(QStringLiteral(".id")));
    }
    return reply;
}

} // namespace
} // namespace sim_ppp_detail

void installPppHandlers(SimRouter& router) {
    for (const char* path : {"/ppp/secret", "/ppp/active"}) {
        const QString menu = QString::fromLatin1(path);
        router.setHandler(menu + QStringLiteral("/print"), [menu](SimRouter& r, const SimRequest& req) -> SimReply {
            if (r.hasMenu(menu)) return r.runGeneric(req);
            if (req.countOnly) return SimRouter::doneReply({{QStringLiteral("ret"), QStringLiteral("0")}});
            return SimRouter::doneReply();
        });
    }
    router.setHandler(sim_ppp_detail::kActive + QStringLiteral("/remove"), sim_ppp_detail::removeSessions);
}

} // namespace qm::sim
