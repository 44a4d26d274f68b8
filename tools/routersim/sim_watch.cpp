/*
 * Prepares a router for watch passes: defines the menus that are not there yet, fills in an
 * uptime, and adds the filters. One filter refuses duplicate address-list entries before the add
 * runs; the other, added only with a positive growPerRead, raises the byte counts of marked
 * connection rows after a print. A menu already there is left alone, but each call adds its
 * filters again, so a second call would make rows grow twice per read.
 */
#include "tools/routersim/sim_watch.h"

namespace qm::sim {

namespace sim_watch_detail {
namespace {

const QString kConnections = QStringLiteral("/ip/firewall/connection");
const QString kAddressList = QStringLiteral("/ip/firewall/address-list");
const QString kGrow = QStringLiteral("qm-sim-grow");

void defineKeyless(SimRouter& router, const QString& path, SimItem defaults = {}) {
    // An existing menu keeps its own key field and defaults; those passed here are then ignored.
    if (router.hasMenu(path)) return;
    MenuSpec spec;
    // Without a key field, rows can be named by their id only.
    spec.keyField.clear();
    spec.defaults = std::move(defaults);
    router.defineMenu(path, spec);
}

} // namespace
} // namespace sim_watch_detail

void defineWatchMenus(SimRouter& router, SimWatchOptions options) {
    using sim_watch_detail::defineKeyless;
    const SimItem enabled{{QStringLiteral("disabled"), QStringLiteral("false")}};
    for (const char* path : {"/ip/hotspot", "/ip/hotspot/user", "/ip/hotspot/profile", "/ip/hotspot/user/profile"})
        if (!router.hasMenu(QString::fromLatin1(path))) router.defineMenu(QString::fromLatin1(path));
    for (const char* path :
         {"/ip/hotspot/host", "/ip/hotspot/active", "/ip/hotspot/ip-binding", "/ip/hotspot/walled-garden",
          "/ip/hotspot/walled-garden/ip", "/interface/list/member", "/ip/dhcp-server/lease", "/ip/address", "/file"})
        defineKeyless(router, QString::fromLatin1(path));
    defineKeyless(router, sim_watch_detail::kAddressList, enabled);
    defineKeyless(
        router, QStringLiteral("/ip/firewall/mangle"),
        {{QStringLiteral("disabled"), QStringLiteral("false")}, {QStringLiteral("invalid"), QStringLiteral("false")}});
    defineKeyless(router, sim_watch_detail::kConnections);
    if (options.ipv6) defineKeyless(router, QStringLiteral("/ipv6/address"), enabled);
    for (const char* path : {"/system/resource", "/system/clock"}) {
        if (router.hasMenu(QString::fromLatin1(path))) continue;
        MenuSpec spec;
        spec.single = true;
        router.defineMenu(QString::fromLatin1(path), spec);
    }
    // Filled only when empty, so an uptime set earlier stands.
    if (router.values(QStringLiteral("/system/resource")).value(QStringLiteral("uptime")).isEmpty())
        router.setValues(QStringLiteral("/system/resource"),
                         {{QStringLiteral("uptime"), QStringLiteral("1d00:00:00")}});

    // An address list holds one entry per list and address.
    router.addFilter([](SimRouter& r, const SimRequest& req, const std::function<SimReply()>& next) {
        if (req.command != sim_watch_detail::kAddressList + QStringLiteral("/add")) return next();
        // An attribute left out counts as empty, and the comparison is by exact text, so the same
        // address written in another form is a different entry.
        const QString list = req.attribute(QStringLiteral("list")).value_or(QString());
        const QString address = req.attribute(QStringLiteral("address")).value_or(QString());
        for (const SimItem& item : r.items(sim_watch_detail::kAddressList))
            if (item.value(QStringLiteral("list")) == list && item.value(QStringLiteral("address")) == address)
                throw SimTrap(QStringLiteral("failure: already have such entry"));
        return next();
    });
    // Rows marked to grow take more reply bytes after every full read.
    if (options.growPerRead > 0) {
        const std::int64_t by = options.growPerRead;
        router.addFilter([by](SimRouter& r, const SimRequest& req, const std::function<SimReply()>& next) {
            if (req.command != sim_watch_detail::kConnections + QStringLiteral("/print") || req.countOnly)
                return next();
            // The reply is built before the rows grow, so a reader sees the old numbers. With
            // growPerRead 500 and a start at 0, successive prints give 0, 500 and 1000.
            SimReply reply = next();
            // Goes over the whole table, not the reply, so marked rows grow even when the print
            // did not show them.
            for (const SimItem& item : r.items(sim_watch_detail::kConnections)) {
                if (item.value(sim_watch_detail::kGrow).isEmpty()) continue;
                const std::int64_t bytes = item.value(QStringLiteral("repl-bytes")).toLongLong() + by;
                r.updateItem(sim_watch_detail::kConnections, item.value(QStringLiteral(".id")),
                             {{QStringLiteral("repl-bytes"), QString::number(bytes)}});
            }
            return reply;
        });
    }
}

void addSimConnections(SimRouter& router, int n, const QString& src, const SimItem& extra) {
    for (int i = 0; i < n; ++i) {
        SimItem row{{QStringLiteral("protocol"), QStringLiteral("udp")},
                    {QStringLiteral("src-address"), src},
                    {QStringLiteral("dst-address"),
                     QStringLiteral("100.%1.%2.%3:443").arg(i / 65536).arg(i / 256 % 256).arg(i % 256)},
                    {QStringLiteral("orig-bytes"), QStringLiteral("100")},
                    {QStringLiteral("repl-bytes"), QStringLiteral("0")}};
        // Comes last so that the caller's values replace the defaults above, and can add fields
        // such as the "qm-sim-grow" mark.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) row.insert(it.key(), it.value());
        router.addItem(sim_watch_detail::kConnections, row);
    }
}

} // namespace qm::sim
