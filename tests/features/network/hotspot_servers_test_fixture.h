/*
 * Gives the hotspot tests a simulated router in the VLAN layout, a port-role object working on
 * that router's tables, and a fixture that joins both to the view model. SetUp fills the router,
 * then a test may add rows of its own before open() makes the session and the view model and waits
 * for the first read. Changes asked through create() and remove() reach the router as sentences,
 * which writes() lists, while the port roles and the set-up rows go straight into the simulator's
 * tables. hotspotTables() turns those tables into a comparable value, so a test can tell whether a
 * change or its rollback left a trace.
 */
#pragma once

// The hotspot servers' tests: the app's router session on a simulated router
// with the VLAN layout (QM_Bridge with the hotspot, PPPoE and management VLANs,
// ether2 to ether5 on the main hotspot) and RouterOS's refusals of hotspot
// writes; port roles are moved on the simulator's bridge ports.

#include "features/network/viewmodel/hotspot_servers_view_model.h"
#include "tests/features/settings/clock_test_fixture.h"
#include "tools/routersim/sim_hotspot_servers.h"

#include <QApplication>
#include <QDialog>

#include <set>

namespace qm::hstest {

// Port roles read from and written to the simulator's bridge ports.
class SimPortRoles : public HotspotPortRoles {
public:
    explicit SimPortRoles(sim::SimRouter& router) : router_(router) {}
    QCoro::Task<bool> refresh() override {
        // Counted before the outcome is known, so a failed refresh counts too.
        ++refreshes;
        // A refresh that succeeds leaves an older error text standing; a test that goes on after a
        // failure resets it itself.
        if (!unread) co_return true;
        error = QStringLiteral("Could not read the ports: timeout");
        co_return false;
    }
    QList<QPair<QString, std::optional<HotspotPortRole>>> ports() const override {
        QList<QPair<QString, std::optional<HotspotPortRole>>> out;
        // A LAN management whose read failed holds no ports.
        if (unread) return out;
        // A port's role is the VLAN whose id, written as a decimal, equals the port's pvid: pvid
        // "10" gives vlan_hotspot. A port whose pvid matches no offered VLAN is still listed, with
        // an empty role.
        for (const sim::SimItem& p : router_.items(QStringLiteral("/interface/bridge/port"))) {
            std::optional<HotspotPortRole> role;
            for (const HotspotPortRole& r : roleOptions())
                if (QString::number(r.vlanId) == p.value(QStringLiteral("pvid"))) role = r;
            out.append({p.value(QStringLiteral("interface")), role});
        }
        return out;
    }
    QList<HotspotPortRole> roleOptions() const override {
        QList<HotspotPortRole> out;
        for (const sim::SimItem& v : router_.items(QStringLiteral("/interface/vlan"))) {
            const QString name = v.value(QStringLiteral("name"));
            // Only VLANs on QM_Bridge are roles, and a rented port's VLAN is none, so a port
            // standing on one is listed without a role.
            if (v.value(QStringLiteral("interface")) != QLatin1String("QM_Bridge") ||
                name.startsWith(QLatin1String("vlan_rent_")))
                continue;
            // The interface name fills two fields, and the flag between them is true for
            // vlan_hotspot alone.
            out.append({v.value(QStringLiteral("vlan-id")).toInt(), name, name == QLatin1String("vlan_hotspot"), name,
                        portRoleKindOf(name)});
        }
        return out;
    }
    QCoro::Task<bool> setRole(QString port, HotspotPortRole role) override {
        // Refused before the table is touched: the port keeps its pvid and moves does not grow.
        if (refuse.contains(port)) {
            error = QStringLiteral("Could not add ") + port + QStringLiteral(" to QM_Bridge.");
            co_return false;
        }
        // An unknown port fails without an error text of its own, so errorText() may still hold an
        // earlier one.
        const auto row = router_.findItem(QStringLiteral("/interface/bridge/port"), QStringLiteral("interface"), port);
        if (!row) co_return false;
        // The move changes the simulator's row directly and is no sentence to its server. Tests
        // therefore check moves, not writes(), to see whether a port was moved.
        router_.updateItem(QStringLiteral("/interface/bridge/port"), row->value(QStringLiteral(".id")),
                           {{QStringLiteral("pvid"), QString::number(role.vlanId)}});
        moves << port + QStringLiteral("→") + role.interfaceName;
        co_return true;
    }
    std::optional<QString> errorText() const override { return error; }

    int refreshes = 0;
    // The port read fails.
    bool unread = false;
    // Ports whose setRole fails, by interface name.
    QStringList refuse;
    // The moves that took, in order, each as "ether3→vlan_hs_Guest".
    QStringList moves;
    // The last failure's text; no method here clears it.
    std::optional<QString> error;

private:
    // Not owned: the router must outlive this object.
    sim::SimRouter& router_;
};

// The VLAN layout on a router: QM_Bridge with the hotspot, PPPoE and
// management VLANs, their addresses, the main hotspot and ether2 to ether5 on it.
inline void addVlanLayout(sim::SimRouter& r) {
    auto address = [&r](const QString& a, const QString& iface) {
        r.addItem(QStringLiteral("/ip/address"),
                  {{QStringLiteral("address"), a}, {QStringLiteral("interface"), iface}});
    };
    sim::installHotspotServerRules(r);
    r.defineMenu(QStringLiteral("/interface/bridge/port"),
                 sim::MenuSpec{false, QString(), {{QStringLiteral("disabled"), QStringLiteral("false")}}});
    r.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QStringLiteral("QM_Bridge")}});
    // A creation puts its new VLAN in both of these lists.
    for (const char* l : {"LAN", "QM_HOTSPOT"})
        r.addItem(QStringLiteral("/interface/list"), {{QStringLiteral("name"), QString::fromLatin1(l)}});
    // These ids lie below 100, where the ids of extra hotspots begin, so the first extra hotspot
    // gets VLAN 100.
    const std::vector<std::pair<const char*, const char*>> vlans{
        {"vlan_hotspot", "10"}, {"vlan_pppoe", "20"}, {"vlan_mgmt", "30"}};
    for (const auto& [name, id] : vlans)
        r.addItem(QStringLiteral("/interface/vlan"), {{QStringLiteral("name"), QString::fromLatin1(name)},
                                                      {QStringLiteral("interface"), QStringLiteral("QM_Bridge")},
                                                      {QStringLiteral("vlan-id"), QString::fromLatin1(id)}});
    address(QStringLiteral("10.10.10.254/22"), QStringLiteral("vlan_hotspot"));
    address(QStringLiteral("10.20.20.254/24"), QStringLiteral("vlan_pppoe"));
    address(QStringLiteral("192.168.100.254/24"), QStringLiteral("vlan_mgmt"));
    r.addItem(QStringLiteral("/ip/pool"), {{QStringLiteral("name"), QStringLiteral("hs-pool-main")},
                                           {QStringLiteral("ranges"), QStringLiteral("10.10.8.1-10.10.11.253")}});
    // The theme directory set here is the one a new hotspot's profile is expected to take over.
    r.addItem(QStringLiteral("/ip/hotspot/profile"),
              {{QStringLiteral("name"), QStringLiteral("hsprof1")},
               {QStringLiteral("dns-name"), QStringLiteral("login.quillmeade.lan")},
               {QStringLiteral("html-directory"), QStringLiteral("flash/quillmeade-theme")}});
    r.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                              {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")},
                                              {QStringLiteral("profile"), QStringLiteral("hsprof1")},
                                              {QStringLiteral("address-pool"), QStringLiteral("hs-pool-main")}});
    // pvid 10 is vlan_hotspot's id, so these four ports begin on the main hotspot. ether1 is no
    // bridge port.
    for (int i = 2; i <= 5; ++i)
        r.addItem(QStringLiteral("/interface/bridge/port"),
                  {{QStringLiteral("interface"), QStringLiteral("ether%1").arg(i)},
                   {QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                   {QStringLiteral("pvid"), QStringLiteral("10")}});
}

// Every table an extra hotspot touches, each row without its id, to compare states.
inline std::multiset<QString> hotspotTables(const sim::SimRouter& router) {
    // A multiset ignores the order of rows but keeps duplicates, so a row left behind twice still
    // shows as a difference.
    std::multiset<QString> out;
    for (const char* path :
         {"/interface/bridge/vlan", "/interface/vlan", "/interface/list/member", "/ip/address", "/ip/pool",
          "/ip/dhcp-server/network", "/ip/dhcp-server", "/ip/hotspot/profile", "/ip/hotspot", "/interface/bridge/port"})
        for (sim::SimItem item : router.items(QString::fromLatin1(path))) {
            // A row that was removed and made again may carry another id, which would make equal
            // states look different. The item is a copy, so the router keeps its ids.
            item.remove(QStringLiteral(".id"));
            QStringList fields;
            for (auto it = item.cbegin(); it != item.cend(); ++it) fields << it.key() + QLatin1Char('=') + it.value();
            // The path in front keeps equal rows of two tables apart.
            out.insert(QString::fromLatin1(path) + QLatin1Char(' ') + fields.join(QLatin1Char(' ')));
        }
    return out;
}

// The view model over one simulated router. Tests change the router through sim->router, act
// through servers, and steer the port answers through roles.
class HotspotServersFixture : public clocktest::ClockScreenFixture {
protected:
    void SetUp() override {
        // The base goes first: sim, used on the next line, belongs to it.
        ClockScreenFixture::SetUp();
        sim::SimRouter& r = sim->router;
        roles = std::make_unique<SimPortRoles>(r);
        for (int i = 1; i <= 5; ++i)
            r.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), QStringLiteral("ether%1").arg(i)},
                                                     {QStringLiteral("type"), QStringLiteral("ether")}});
        addVlanLayout(r);
    }
    void TearDown() override {
        // The view model holds a plain pointer to the port roles, and these hold a reference to
        // the simulated router, so they are let go in that order before the base is torn down.
        servers.reset();
        roles.reset();
        ClockScreenFixture::TearDown();
    }
    void address(const QString& a, const QString& iface) {
        sim->router.addItem(QStringLiteral("/ip/address"),
                            {{QStringLiteral("address"), a}, {QStringLiteral("interface"), iface}});
    }
    // The session on r1 and the view model over it, after its first read.
    void open(bool selected = true) {
        // With selected false the session has no router chosen, and the view model is still built
        // over the empty selection.
        makeSession(selected ? std::optional<QString>(QStringLiteral("r1")) : std::nullopt);
        if (selected) {
            ASSERT_TRUE(select(QStringLiteral("r1")));
        }
        // The portal name is handed over as a function, so a test that sets mainPortal after
        // open() changes what the view model gets at its next call.
        servers = std::make_unique<HotspotServersViewModel>(routerVm->selection(), roles.get(),
                                                            [this] { return mainPortal; });
        awaitIdle();
    }
    // Waits for the view model to finish, then lets queued events run so that a check sees their
    // effects. It needs servers to exist, so open() comes first.
    void awaitIdle() {
        EXPECT_TRUE(test::spinUntil([&] { return !servers->busy(); }));
        test::drainEvents();
    }
    // The shown dialog named `name`, once there is one.
    static QDialog* awaitDialog(const QString& name) {
        // Stays null when the wait ends without a match; the caller has to check it.
        QDialog* found = nullptr;
        test::spinUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* x = qobject_cast<QDialog*>(w); x && x->objectName() == name && x->isVisible()) found = x;
            return found != nullptr;
        });
        return found;
    }
    // A creation of "Guest" the router holds at its hotspot add, and the veil
    // `view` shows over it (null when there is none).
    auto holdCreationUnderVeil(QWidget* view) {
        // The delay holds back the last of a creation's ten sentences, so the other nine rows
        // already stand on the router while the veil is looked for.
        sim::SimFault slow;
        slow.kind = sim::SimFault::Kind::Delay;
        slow.command = QStringLiteral("/ip/hotspot/add");
        slow.delay = std::chrono::minutes(1);
        sim->server->addFault(slow);
        auto task = test::capture(servers->createHotspotServer(QStringLiteral("Guest")));
        // The count must be exactly 1, so the router may not have counted another hotspot add
        // before.
        EXPECT_TRUE(test::spinUntil([&] { return sim->server->countReceived(QStringLiteral("/ip/hotspot/add")) == 1; }));
        test::drainEvents();
        // The caller keeps made to see the creation's result once the router has answered.
        struct Held {
            decltype(task) made;
            QWidget* veil;
        };
        return Held{task, view->findChild<QWidget*>(QStringLiteral("hsVeil"))};
    }
    // create takes the name a user types, such as "Guest", while remove takes the VLAN interface's
    // name, such as "vlan_hs_Guest".
    bool create(const QString& name) { return await(servers->createHotspotServer(name)); }
    bool remove(const QString& name) { return await(servers->deleteHotspotServer(name)); }

    std::multiset<QString> snapshot() const { return hotspotTables(sim->router); }
    // The writes received since the last clearReceived, each as its words.
    QList<QStringList> writes() const {
        QList<QStringList> out;
        for (const auto& r : sim->server->received()) {
            const QString c = r.words.value(0);
            // The last part of the command decides: reads such as "/interface/vlan/print" are left
            // out, and an empty sentence gives an empty word that matches nothing.
            if (c.endsWith(QLatin1String("/add")) || c.endsWith(QLatin1String("/set")) ||
                c.endsWith(QLatin1String("/remove")))
                out << r.words;
        }
        return out;
    }

    std::unique_ptr<SimPortRoles> roles;
    // The main hotspot's portal name as the view model is told it; it equals hsprof1's dns-name
    // until a test changes it.
    QString mainPortal = QStringLiteral("login.quillmeade.lan");
    std::unique_ptr<HotspotServersViewModel> servers;
};

} // namespace qm::hstest
