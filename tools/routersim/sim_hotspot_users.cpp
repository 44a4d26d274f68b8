/*
 * Puts the hotspot's own checks in front of two kinds of API sentence. A login is handed to
 * hotspotLogin and its refusal becomes a trap; a user's add or set has its references checked and
 * then goes on to the router's generic handling, which does the write.
 */
#include "tools/routersim/sim_hotspot_users.h"

#include "tools/routersim/sim_hotspot.h"

namespace qm::sim {

namespace sim_hotspot_users_detail {
namespace {

SimReply activeLogin(SimRouter& router, const SimRequest& req) {
    HotspotLogin login;
    login.user = req.attribute(QStringLiteral("user")).value_or(QString());
    // The MAC and the IP are replaced only when sent; otherwise the values HotspotLogin starts
    // with stand.
    if (const auto mac = req.attribute(QStringLiteral("mac-address"))) login.macAddress = *mac;
    if (const auto ip = req.attribute(QStringLiteral("ip"))) login.address = *ip;
    if (login.user.isEmpty()) throw SimTrap(QStringLiteral("invalid username or password"));
    const HotspotLoginResult r = hotspotLogin(router, login);
    if (!r.accepted) throw SimTrap(r.refusal);
    return SimRouter::doneReply();
}

// A user's profile and server name items that exist, as RouterOS checks them: "default" and "all" always do.
void checkReferences(const SimRouter& router, const SimRequest& req) {
    // An attribute that was not sent is not checked, so a set that changes other fields passes.
    if (const auto profile = req.attribute(QStringLiteral("profile"));
        profile && *profile != QLatin1String("default") &&
        !router.findItem(QStringLiteral("/ip/hotspot/user/profile"), QStringLiteral("name"), *profile))
        throw SimTrap(QStringLiteral("input does not match any value of profile"));
    if (const auto server = req.attribute(QStringLiteral("server"));
        server && *server != QLatin1String("all") &&
        !router.findItem(QStringLiteral("/ip/hotspot"), QStringLiteral("name"), *server))
        throw SimTrap(QStringLiteral("input does not match any value of server"));
}

SimReply addOrSetUser(SimRouter& router, const SimRequest& req) {
    // A set names its user first: a missing one is "no such item" whatever the values.
    const auto ref =
        req.attribute(QStringLiteral(".id")).value_or(req.attribute(QStringLiteral("numbers")).value_or(QString()));
    // An add has no user to find and counts as known. A set may give an id or a name; if neither
    // matches, the reference checks are skipped and runGeneric answers, so an unknown profile
    // can't hide the unknown user.
    const bool known = req.verb != QLatin1String("set") || router.item(QStringLiteral("/ip/hotspot/user"), ref) ||
                       router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), ref);
    if (known) checkReferences(router, req);
    return router.runGeneric(req);
}

} // namespace
} // namespace sim_hotspot_users_detail

void installUserHandlers(SimRouter& router) {
    router.setHandler(QStringLiteral("/ip/hotspot/active/login"), &sim_hotspot_users_detail::activeLogin);
    // Both commands share one handler, which tells them apart by the verb.
    router.setHandler(QStringLiteral("/ip/hotspot/user/add"), &sim_hotspot_users_detail::addOrSetUser);
    router.setHandler(QStringLiteral("/ip/hotspot/user/set"), &sim_hotspot_users_detail::addOrSetUser);
}

} // namespace qm::sim
