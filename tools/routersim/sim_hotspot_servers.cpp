/*
 * Turns the simulated router's plain tables into ones that refuse what a real hotspot setup would
 * refuse. A single filter looks at each sentence before it reaches the tables and throws a SimTrap
 * when a name it refers to is absent or its place is taken; other sentences pass on unchanged. The
 * checks keep no state of their own, so rows written earlier decide what later ones may do. The
 * interface lookup and the ping handler stand apart from the filter.
 */
#include "tools/routersim/sim_hotspot_servers.h"

#include <algorithm>

namespace qm::sim {

namespace sim_hotspot_servers_detail {
namespace {

// Asks hasMenu first, so a menu the router has not defined counts as one without a matching row.
bool hasItem(const SimRouter& router, const QString& path, const QString& field, const QString& value) {
    return router.hasMenu(path) && router.findItem(path, field, value).has_value();
}

// An interface of any kind the router knows by name.
bool knownInterface(const SimRouter& router, const QString& name) {
    // One menu is enough: a bridge listed under "/interface/bridge" is known even when
    // "/interface" has no row for it.
    for (const char* path : {"/interface", "/interface/bridge", "/interface/vlan", "/interface/ethernet",
                             "/interface/wireless", "/interface/wifi"})
        if (hasItem(router, QString::fromLatin1(path), QStringLiteral("name"), name)) return true;
    return false;
}

// An absent attribute and an empty one both come back as an empty string, so callers can't tell
// them apart.
QString attribute(const SimRequest& req, const char* key) {
    return req.attribute(QString::fromLatin1(key)).value_or(QString());
}

// Leaving the attribute out is no way past this check: the empty name is looked up like any other.
void needInterface(const SimRouter& router, const SimRequest& req, const char* key = "interface") {
    const QString name = attribute(req, key);
    if (!knownInterface(router, name))
        throw SimTrap(QStringLiteral("input does not match any value of ") + QString::fromLatin1(key));
}

// The pool is optional: absent, empty and "static-only" pass, and any other value must name a row
// of "/ip/pool".
void needPool(const SimRouter& router, const SimRequest& req) {
    const QString pool = attribute(req, "address-pool");
    if (!pool.isEmpty() && pool != QLatin1String("static-only") &&
        !hasItem(router, QStringLiteral("/ip/pool"), QStringLiteral("name"), pool))
        throw SimTrap(QStringLiteral("input does not match any value of address-pool"));
}

// Matches on the interface alone, so a disabled server holds its interface as well.
void onlyOnePer(const SimRouter& router, const QString& path, const SimRequest& req, const QString& refusal) {
    const QString iface = attribute(req, "interface");
    if (hasItem(router, path, QStringLiteral("interface"), iface)) throw SimTrap(refusal);
}

// Only these "add" commands are checked; a "set" goes through. Within a branch the first failing
// test picks the trap, so a hotspot with both an unknown interface and an unknown pool is refused
// for the interface.
void check(const SimRouter& router, const SimRequest& req) {
    const QString& c = req.command;
    if (c == QLatin1String("/interface/bridge/vlan/add")) {
        needInterface(router, req, "bridge");
    } else if (c == QLatin1String("/interface/vlan/add")) {
        needInterface(router, req);
        const QString parent = attribute(req, "interface");
        const QString id = attribute(req, "vlan-id");
        // The parent and the id must both match, compared as text: with id 20 on ether2, a second
        // 20 on ether2 is refused while 20 on ether3 passes.
        for (const SimItem& v : router.items(QStringLiteral("/interface/vlan")))
            if (v.value(QStringLiteral("interface")) == parent && v.value(QStringLiteral("vlan-id")) == id)
                throw SimTrap(QStringLiteral("failure: vlan with such vlan-id already exists on this interface"));
    } else if (c == QLatin1String("/interface/list/member/add")) {
        needInterface(router, req);
        if (!hasItem(router, QStringLiteral("/interface/list"), QStringLiteral("name"), attribute(req, "list")))
            throw SimTrap(QStringLiteral("input does not match any value of list"));
    } else if (c == QLatin1String("/ip/address/add")) {
        needInterface(router, req);
    } else if (c == QLatin1String("/ip/dhcp-server/add")) {
        needInterface(router, req);
        needPool(router, req);
        onlyOnePer(router, QStringLiteral("/ip/dhcp-server"), req,
                   QStringLiteral("failure: interface already has a dhcp server"));
    } else if (c == QLatin1String("/ip/hotspot/add")) {
        needInterface(router, req);
        needPool(router, req);
        const QString profile = attribute(req, "profile");
        if (!profile.isEmpty() && profile != QLatin1String("default") &&
            !hasItem(router, QStringLiteral("/ip/hotspot/profile"), QStringLiteral("name"), profile))
            throw SimTrap(QStringLiteral("input does not match any value of profile"));
        onlyOnePer(router, QStringLiteral("/ip/hotspot"), req,
                   QStringLiteral("failure: server for this interface already exists"));
    }
}

} // namespace
} // namespace sim_hotspot_servers_detail

void installHotspotServerRules(SimRouter& router) {
    const SimItem flags{{QStringLiteral("disabled"), QStringLiteral("false")},
                        {QStringLiteral("dynamic"), QStringLiteral("false")}};
    // A menu that is already defined keeps its own spec, so these defaults apply only to the ones
    // created here.
    for (const char* path :
         {"/interface/bridge/vlan", "/interface/list/member", "/ip/address", "/ip/dhcp-server/network"})
        if (!router.hasMenu(QString::fromLatin1(path)))
            router.defineMenu(QString::fromLatin1(path), MenuSpec{false, QString(), flags});
    for (const char* path : {"/interface/vlan", "/ip/pool", "/ip/dhcp-server", "/ip/hotspot", "/ip/hotspot/profile",
                             "/interface/list", "/interface/bridge"})
        if (!router.hasMenu(QString::fromLatin1(path)))
            router.defineMenu(QString::fromLatin1(path), MenuSpec{false, QStringLiteral("name"), flags});
    // The check throws before next() is called, so a refused write leaves the tables as they were.
    router.addFilter([](SimRouter& r, const SimRequest& req, const std::function<SimReply()>& next) {
        sim_hotspot_servers_detail::check(r, req);
        return next();
    });
}

std::optional<QString> hotspotServerOn(const SimRouter& router, const QString& interface) {
    if (!router.hasMenu(QStringLiteral("/ip/hotspot"))) return std::nullopt;
    const std::optional<SimItem> server =
        router.findItem(QStringLiteral("/ip/hotspot"), QStringLiteral("interface"), interface);
    // A missing menu and a missing server both give nullopt; a server row without a name gives an
    // empty string instead.
    if (!server) return std::nullopt;
    return server->value(QStringLiteral("name"));
}

void installPingRows(SimRouter& router, bool answers) {
    router.setHandler(QStringLiteral("/ping"), [answers](SimRouter&, const SimRequest& req) {
        // A missing, unreadable, zero or negative count becomes 1, so there is at least one row.
        const int count = std::max(1, req.attribute(QStringLiteral("count")).value_or(QStringLiteral("1")).toInt());
        SimReply reply;
        for (int i = 0; i < count; ++i) {
            // The running total: with count=3 the answered rows read sent 1, 2, 3 and received 1,
            // 2, 3; unanswered ones keep received at 0 and packet-loss at 100.
            const int received = answers ? i + 1 : 0;
            reply.append({QStringLiteral("!re"), QStringLiteral("=seq=") + QString::number(i),
                          QStringLiteral("=host=") + req.attribute(QStringLiteral("address")).value_or(QString()),
                          QStringLiteral("=sent=") + QString::number(i + 1),
                          QStringLiteral("=received=") + QString::number(received),
                          QStringLiteral("=packet-loss=") + QString::number(answers ? 0 : 100)});
        }
        reply.append(SimRouter::doneReply().value(0));
        return reply;
    });
}

} // namespace qm::sim
