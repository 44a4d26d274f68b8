#include "tools/routersim/sim_ppp.h"

namespace qm::sim {

void installPppHandlers(SimRouter& router) {
    for (const char* path : {"/ppp/secret", "/ppp/active"}) {
        const QString menu = QString::fromLatin1(path);
        router.setHandler(menu + QStringLiteral("/print"), [menu](SimRouter& r, const SimRequest& req) -> SimReply {
            if (r.hasMenu(menu)) return r.runGeneric(req);
            if (req.countOnly) return SimRouter::doneReply({{QStringLiteral("ret"), QStringLiteral("0")}});
            return SimRouter::doneReply();
        });
    }
}

} // namespace qm::sim
