#include "tools/routersim/sim_hotspot_users.h"

#include "tools/routersim/sim_hotspot.h"

namespace qm::sim {

namespace sim_hotspot_users_detail {
namespace {

SimReply activeLogin(SimRouter& router, const SimRequest& req) {
    HotspotLogin login;
    login.user = req.attribute(QStringLiteral("user")).value_or(QString());
    if (const auto mac = req.attribute(QStringLiteral("mac-address"))) login.macAddress = *mac;
    if (const auto ip = req.attribute(QStringLiteral("ip"))) login.address = *ip;
    if (login.user.isEmpty()) throw SimTrap(QStringLiteral("invalid username or password"));
    const HotspotLoginResult r = hotspotLogin(router, login);
    if (!r.accepted) throw SimTrap(r.refusal);
    return SimRouter::doneReply();
}

} // namespace
} // namespace sim_hotspot_users_detail

void installUserHandlers(SimRouter& router) {
    router.setHandler(QStringLiteral("/ip/hotspot/active/login"), &sim_hotspot_users_detail::activeLogin);
}

} // namespace qm::sim
