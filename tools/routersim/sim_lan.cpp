/*
 * Simulates the LAN side of the router: which VLAN each bridge port is in, and what that does to a
 * connection made through a port. A filter on the bridge menus derives the dynamic VLAN rows from
 * the ports and the static rows, before and after each sentence. The seeding function fills the
 * tables that filter works on. Backups snapshot the router's whole state and, on load, restart the
 * server. SimLanLink watches one port's pvid and makes the server reachable or not to match.
 */
#include "tools/routersim/sim_lan.h"

#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <QTimer>

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QPair>

namespace qm::sim {

namespace sim_lan_detail {
namespace {

const QString kVlans = QStringLiteral("/interface/bridge/vlan");
const QString kPorts = QStringLiteral("/interface/bridge/port");

// Both spellings count as set; an absent field reads as empty and so as false.
bool isTrue(const QString& v) { return v == QLatin1String("true") || v == QLatin1String("yes"); }

// (bridge, VLAN id) -> the untagged ports of the dynamic row it needs.
using DynamicRows = QMap<QPair<QString, int>, QStringList>;

// Works in two passes, since a static row anywhere in the table can claim an id. With a static row
// "10,20" and ports ether2 at pvid 10 and ether3 at pvid 1, only VLAN 1 needs a dynamic row, with
// ether3 untagged.
DynamicRows wantedRows(const SimRouter& router) {
    QMap<QString, QSet<int>> claimed;
    for (const SimItem& row : router.items(kVlans))
        if (!isTrue(row.value(QStringLiteral("dynamic"))))
            for (int id : simVlanIdsOf(row.value(QStringLiteral("vlan-ids"))))
                claimed[row.value(QStringLiteral("bridge"))].insert(id);
    DynamicRows wanted;
    for (const SimItem& port : router.items(kPorts)) {
        if (isTrue(port.value(QStringLiteral("disabled")))) continue;
        // A port that admits tagged frames only has no use for an untagged membership, so it asks
        // for no row.
        if (port.value(QStringLiteral("frame-types")) == QLatin1String("admit-only-vlan-tagged")) continue;
        bool ok = false;
        int pvid = port.value(QStringLiteral("pvid")).toInt(&ok);
        // A missing or unreadable pvid counts as 1, the same value the port menu has as its
        // default.
        if (!ok) pvid = 1;
        const QString bridge = port.value(QStringLiteral("bridge"));
        // The static row wins for the whole id, whether or not it lists this port as untagged.
        if (claimed.value(bridge).contains(pvid)) continue;
        wanted[{bridge, pvid}] << port.value(QStringLiteral("interface"));
    }
    return wanted;
}

// Reads the present dynamic rows back in the shape wantedRows builds, so the two can be compared
// directly. A dynamic row holds a single id, as syncDynamic writes it, so toInt is enough here.
DynamicRows shownRows(const SimRouter& router) {
    DynamicRows shown;
    for (const SimItem& row : router.items(kVlans))
        if (isTrue(row.value(QStringLiteral("dynamic"))))
            shown[{row.value(QStringLiteral("bridge")), row.value(QStringLiteral("vlan-ids")).toInt()}] =
                row.value(QStringLiteral("untagged")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    return shown;
}

void syncDynamic(SimRouter& router) {
    const DynamicRows wanted = wantedRows(router);
    // With nothing to change the rows are left alone and keep their ids. Any difference, even in
    // the order of a row's ports, rebuilds all the dynamic rows.
    if (wanted == shownRows(router)) return;
    for (const SimItem& row : router.items(kVlans))
        if (isTrue(row.value(QStringLiteral("dynamic")))) router.removeItem(kVlans, row.value(QStringLiteral(".id")));
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        router.addItem(kVlans, {{QStringLiteral("bridge"), it.key().first},
                                {QStringLiteral("vlan-ids"), QString::number(it.key().second)},
                                {QStringLiteral("tagged"), QString()},
                                {QStringLiteral("untagged"), it.value().join(QLatin1Char(','))},
                                {QStringLiteral("dynamic"), QStringLiteral("true")}});
}

// Looks for an id that another static row of the same bridge already holds. `self` is the id of
// the row being set, so that it does not clash with itself, and is empty for an add. With "10-12"
// in place, "12,30" is refused because of 12.
void refuseSecondVlanOf(const SimRouter& router, const QString& bridge, const QString& idsText, const QString& self) {
    const QList<int> wanted = simVlanIdsOf(idsText);
    for (const SimItem& row : router.items(kVlans)) {
        // Dynamic rows don't block a static one: it takes the id over, and the sync that follows
        // the write drops the dynamic row.
        if (isTrue(row.value(QStringLiteral("dynamic"))) || row.value(QStringLiteral(".id")) == self ||
            row.value(QStringLiteral("bridge")) != bridge)
            continue;
        for (int id : simVlanIdsOf(row.value(QStringLiteral("vlan-ids"))))
            if (wanted.contains(id))
                throw SimTrap(QStringLiteral("failure: vlan ") + QString::number(id) +
                              QStringLiteral(" already added to bridge ") + bridge);
    }
}

// Whether the sentence changes a dynamic row.
bool touchesDynamic(SimRouter& router, const SimRequest& req) {
    if (req.path != kVlans || (req.verb != QLatin1String("set") && req.verb != QLatin1String("remove"))) return false;
    const QString ids =
        req.attribute(QStringLiteral(".id")).value_or(req.attribute(QStringLiteral("numbers")).value_or(QString()));
    // The sentence may list several ids; one dynamic row among them is enough to refuse it whole.
    // An id that matches no row is passed over here and left to the normal handling.
    for (const QString& id : ids.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const std::optional<SimItem> row = router.item(kVlans, id.trimmed());
        if (row && isTrue(row->value(QStringLiteral("dynamic")))) return true;
    }
    return false;
}

// A static row that would share a VLAN id with another static row of its
// bridge is refused, as RouterOS refuses it.
void refuseSecondVlan(SimRouter& router, const SimRequest& req) {
    if (req.path != kVlans || (req.verb != QLatin1String("add") && req.verb != QLatin1String("set"))) return;
    const std::optional<QString> idsText = req.attribute(QStringLiteral("vlan-ids"));
    std::optional<QString> bridge = req.attribute(QStringLiteral("bridge"));
    QString self;
    // A set may send only the bridge or only the ids, and the other half then comes from the
    // stored row. Moving a row with id 10 to another bridge is thus tested as id 10 against that
    // bridge's rows.
    if (req.verb == QLatin1String("set")) {
        self =
            req.attribute(QStringLiteral(".id")).value_or(req.attribute(QStringLiteral("numbers")).value_or(QString()));
        const std::optional<SimItem> row = router.item(kVlans, self.trimmed());
        // An unknown row is left for the normal handling to answer, and a set that sends neither
        // field can't create a clash.
        if (!row || (!idsText && !bridge)) return;
        if (!bridge) bridge = row->value(QStringLiteral("bridge"));
        if (!idsText) return refuseSecondVlanOf(router, *bridge, row->value(QStringLiteral("vlan-ids")), self);
    }
    if (!idsText || !bridge) return;
    refuseSecondVlanOf(router, *bridge, *idsText, self.trimmed());
}

} // namespace
} // namespace sim_lan_detail

// Gives the ids in the order written, with repeats kept: "1,10-12,x,30" becomes 1, 10, 11, 12, 30.
// Pieces that aren't a number or a rising range are dropped without an error, so empty text gives
// an empty list.
QList<int> simVlanIdsOf(const QString& text) {
    QList<int> out;
    for (const QString& raw : text.split(QLatin1Char(','))) {
        const QString piece = raw.trimmed();
        const qsizetype dash = piece.indexOf(QLatin1Char('-'));
        bool a = false;
        bool b = false;
        if (dash < 0) {
            const int id = piece.toInt(&a);
            if (a) out << id;
            continue;
        }
        const int from = piece.left(dash).trimmed().toInt(&a);
        const int to = piece.mid(dash + 1).trimmed().toInt(&b);
        // The limit on the span keeps a mistyped range from filling the list with a huge run of
        // numbers; "1-4094" spans 4093 and passes.
        if (a && b && to >= from && to - from <= 4094)
            for (int id = from; id <= to; ++id) out << id;
    }
    return out;
}

void installLanBridge(SimRouter& router) {
    using namespace sim_lan_detail;
    // The extension serves as a mark that the filter is in place. Without it a second call, such
    // as the one in seedVlanLayout, would add the filter twice.
    if (router.extension(QStringLiteral("lan-bridge"))) return;
    router.setExtension(QStringLiteral("lan-bridge"), std::make_shared<int>(0));
    const SimItem flags{{QStringLiteral("disabled"), QStringLiteral("false")},
                        {QStringLiteral("dynamic"), QStringLiteral("false")}};
    if (!router.hasMenu(kVlans)) router.defineMenu(kVlans, MenuSpec{false, QString(), flags});
    SimItem portDefaults = flags;
    // With these defaults a port added with just a bridge and an interface is an untagged member
    // of VLAN 1.
    portDefaults.insert(QStringLiteral("pvid"), QStringLiteral("1"));
    portDefaults.insert(QStringLiteral("frame-types"), QStringLiteral("admit-all"));
    if (!router.hasMenu(kPorts)) router.defineMenu(kPorts, MenuSpec{false, QString(), portDefaults});
    router.addFilter([](SimRouter& r, const SimRequest& req, const std::function<SimReply()>& next) {
        if (!req.path.startsWith(QLatin1String("/interface/bridge"))) return next();
        // Ports can also be written straight into the tables, as seedVlanLayout does, so the
        // dynamic rows are brought up to date before the sentence is judged or a print reads them.
        syncDynamic(r);
        if (touchesDynamic(r, req)) throw SimTrap(QStringLiteral("failure: can not change dynamic"));
        refuseSecondVlan(r, req);
        SimReply reply = next();
        // Runs again because the sentence may have moved a port or claimed an id. If next()
        // throws, this is skipped and the next bridge sentence catches up.
        syncDynamic(r);
        return reply;
    });
}

// Builds one filtering bridge with `ports` access ports on it, all at the same pvid. Numbering
// starts at ether2, so 3 ports are ether2 to ether4, and ether1 stays outside the bridge. Rows are
// added without looking for earlier ones, so call it once on a router.
void seedVlanLayout(SimRouter& router, int ports, int pvid) {
    installLanBridge(router);
    const SimItem flags{{QStringLiteral("disabled"), QStringLiteral("false")},
                        {QStringLiteral("dynamic"), QStringLiteral("false")}};
    for (const char* path : {"/interface/list/member"})
        if (!router.hasMenu(QString::fromLatin1(path)))
            router.defineMenu(QString::fromLatin1(path), MenuSpec{false, QString(), flags});
    for (const char* path : {"/interface", "/interface/vlan", "/interface/bridge", "/interface/list"})
        if (!router.hasMenu(QString::fromLatin1(path)))
            router.defineMenu(QString::fromLatin1(path), MenuSpec{false, QStringLiteral("name"), flags});
    // Adds only the general "/interface" row; a bridge or a VLAN also needs its row in the menu of
    // its own kind.
    const auto iface = [&](const QString& name, const QString& type, const QString& comment = {}) {
        router.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), name},
                                                      {QStringLiteral("type"), type},
                                                      {QStringLiteral("running"), QStringLiteral("true")},
                                                      {QStringLiteral("comment"), comment}});
    };
    router.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QStringLiteral("QM_Bridge")},
                                                         {QStringLiteral("vlan-filtering"), QStringLiteral("true")}});
    iface(QStringLiteral("QM_Bridge"), QStringLiteral("bridge"));
    iface(QStringLiteral("ether1"), QStringLiteral("ether"));
    for (int i = 0; i < ports; ++i) {
        const QString name = QStringLiteral("ether%1").arg(i + 2);
        iface(name, QStringLiteral("ether"));
        router.addItem(QStringLiteral("/interface/bridge/port"),
                       {{QStringLiteral("interface"), name},
                        {QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                        {QStringLiteral("pvid"), QString::number(pvid)},
                        {QStringLiteral("frame-types"), QStringLiteral("admit-only-untagged-and-priority-tagged")}});
    }
    for (const auto& [name, id] :
         {std::pair{"vlan_hotspot", 10}, std::pair{"vlan_pppoe", 20}, std::pair{"vlan_mgmt", 30}}) {
        router.addItem(QStringLiteral("/interface/vlan"), {{QStringLiteral("name"), QString::fromLatin1(name)},
                                                           {QStringLiteral("vlan-id"), QString::number(id)},
                                                           {QStringLiteral("interface"), QStringLiteral("QM_Bridge")}});
        iface(QString::fromLatin1(name), QStringLiteral("vlan"));
        QStringList untagged;
        // Only the VLAN the ports sit in lists them as untagged. With pvid 20 that is vlan_pppoe;
        // with pvid 1 no static row does, and the filter adds a dynamic row for VLAN 1 at the next
        // bridge sentence.
        if (id == pvid)
            for (int i = 0; i < ports; ++i) untagged << QStringLiteral("ether%1").arg(i + 2);
        router.addItem(QStringLiteral("/interface/bridge/vlan"),
                       {{QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                        {QStringLiteral("vlan-ids"), QString::number(id)},
                        {QStringLiteral("tagged"), QStringLiteral("QM_Bridge")},
                        {QStringLiteral("untagged"), untagged.join(QLatin1Char(','))}});
    }
    // The list may have been created before the seeding, so it is looked up to avoid a second one
    // of that name.
    if (!router.findItem(QStringLiteral("/interface/list"), QStringLiteral("name"), QStringLiteral("QM_HOTSPOT")))
        router.addItem(QStringLiteral("/interface/list"), {{QStringLiteral("name"), QStringLiteral("QM_HOTSPOT")}});
    router.addItem(QStringLiteral("/interface/list/member"),
                   {{QStringLiteral("list"), QStringLiteral("QM_HOTSPOT")},
                    {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
}

namespace sim_lan_detail {
namespace {

// One saved backup: the router's state as JSON, and the password a load must repeat.
struct Backup {
    QJsonObject state;
    QString password;
};
using Backups = QHash<QString, Backup>;

} // namespace
} // namespace sim_lan_detail

void installBackups(RouterSimServer& server, std::chrono::milliseconds down) {
    using namespace sim_lan_detail;
    SimRouter& router = server.router();
    // Shared by both handlers and the router's extension, so the saved states live as long as any
    // of them does.
    auto backups = std::make_shared<Backups>();
    router.setExtension(QStringLiteral("backups"), backups);
    if (!router.hasMenu(QStringLiteral("/file"))) router.defineMenu(QStringLiteral("/file"));
    router.setHandler(QStringLiteral("/system/backup/save"), [backups](SimRouter& r, const SimRequest& req) {
        QString name = req.attribute(QStringLiteral("name"))
                           .value_or(r.values(QStringLiteral("/system/identity")).value(QStringLiteral("name")));
        if (!name.endsWith(QLatin1String(".backup"))) name += QStringLiteral(".backup");
        const QString encryption = req.attribute(QStringLiteral("encryption")).value_or(QString());
        const QString password = req.attribute(QStringLiteral("password")).value_or(QString());
        // Asking for encryption calls for a password, but a password sent without encryption is
        // accepted and still has to be repeated on load.
        if (!encryption.isEmpty() && password.isEmpty()) throw SimTrap(QStringLiteral("failure: password is required"));
        backups->insert(name, {r.toJson(), password});
        // Saving under a used name replaces the backup: the insert above overwrote the state, and
        // the old file row goes so that the name is listed once.
        if (const auto old = r.findItem(QStringLiteral("/file"), QStringLiteral("name"), name))
            r.removeItem(QStringLiteral("/file"), old->value(QStringLiteral(".id")));
        r.addItem(QStringLiteral("/file"), {{QStringLiteral("name"), name},
                                            {QStringLiteral("type"), QStringLiteral("backup")},
                                            {QStringLiteral("size"), QStringLiteral("65536")}});
        r.notifyChanged();
        return SimRouter::doneReply();
    });
    // The restart below runs later from the event loop, when the server may be gone; the guard is
    // null by then instead of dangling.
    QPointer<RouterSimServer> guard(&server);
    router.setHandler(QStringLiteral("/system/backup/load"),
                      [backups, guard, down](SimRouter& r, const SimRequest& req) {
                          const QString name = req.attribute(QStringLiteral("name")).value_or(QString());
                          const auto file = r.findItem(QStringLiteral("/file"), QStringLiteral("name"), name);
                          const auto it = backups->constFind(name);
                          // Both the file row and the stored state are needed, so removing the
                          // file makes its backup impossible to load. The name is taken as sent,
                          // with its ".backup" ending.
                          if (!file || it == backups->constEnd())
                              throw SimTrap(QStringLiteral("failure: no such file"));
                          // A password left out compares as empty, which is what a backup saved
                          // without one holds.
                          if (req.attribute(QStringLiteral("password")).value_or(QString()) != it->password)
                              throw SimTrap(QStringLiteral("failure: wrong password"));
                          // The saved state carries the file list of its own time. The present
                          // files are set aside and put back, so a load neither loses newer files
                          // nor revives removed ones.
                          const QList<SimItem> files = r.items(QStringLiteral("/file"));
                          r.loadJson(it->state);
                          r.clearMenu(QStringLiteral("/file"));
                          for (const SimItem& f : files) r.addItem(QStringLiteral("/file"), f);
                          r.notifyChanged();
                          // Deferred so that this handler can return its reply before the restart
                          // begins.
                          QTimer::singleShot(0, [guard, down] {
                              if (guard) guard->restart(down);
                          });
                          return SimRouter::doneReply();
                      });
}

// Remembers the port the server listens on now, so that it can come back on the same one. The
// server must outlive the link, whose destructor still uses it.
SimLanLink::SimLanLink(RouterSimServer& server, QString port, int vlan, QObject* parent)
    : QObject(parent), server_(server), port_(std::move(port)), vlan_(vlan), listenPort_(server.port()) {
    // Looks at the port after every sentence that succeeds, whatever its path, so a loaded backup
    // that moves the port counts too.
    filter_ = server_.router().addFilter([this](SimRouter&, const SimRequest&, const std::function<SimReply()>& next) {
        SimReply reply = next();
        check();
        return reply;
    });
    // Settles the link for the port's present state, without waiting for a first sentence.
    check();
}

// The filter holds a pointer to this link, so it has to go before the link does.
SimLanLink::~SimLanLink() { server_.router().removeFilter(filter_); }

// The link is up when the port has a bridge row whose pvid is the link's VLAN: for VLAN 10,
// setting pvid=20 takes it down and setting it back to 10 brings it up. A port with no row is
// down, and a row with no readable pvid counts as 1.
void SimLanLink::check() {
    const std::optional<SimItem> row =
        server_.router().findItem(QStringLiteral("/interface/bridge/port"), QStringLiteral("interface"), port_);
    bool ok = false;
    int pvid = row ? row->value(QStringLiteral("pvid")).toInt(&ok) : 0;
    if (row && !ok) pvid = 1;
    const bool up = row && pvid == vlan_;
    // Only a change acts, so the many sentences that leave the port alone don't disturb the
    // server.
    if (up == up_) return;
    up_ = up;
    if (!up) {
        // New connections are turned away at once, while open ones last until the timer fires.
        server_.stopListening();
        // After the reply of the sentence that moved the port.
        QTimer::singleShot(0, this, [this] {
            // Asks again because the port may have been moved back before the timer ran, and the
            // connections should then survive.
            if (!up_) server_.dropAllConnections();
        });
    } else {
        server_.listen(QHostAddress::LocalHost, listenPort_);
    }
}

} // namespace qm::sim
