/*
 * Fills a simulated router with the menus, values and rows of a freshly reset device, and adds the
 * behaviour that plain tables lack. applyFactoryPreset builds the whole state, while
 * applyFactoryPresetWhereMissing builds it on a scratch router and copies over just the menus the
 * target lacks. Both finish with defineLayoutMenus and then the two installers, whose handlers let
 * the generic command run first and then correct the fields that depend on it: WireGuard public
 * keys and the invalid flag of firewall rules.
 */
#include "tools/routersim/sim_enrolment.h"

#include "tools/routersim/sim_router.h"

#include <QByteArray>

#include <sodium.h>

namespace qm::sim::sim_enrolment_detail {
namespace {

// Derives the Curve25519 public key from a base64 private key, as WireGuard does. Returns an empty
// string when the key does not decode to exactly 32 bytes or libsodium fails.
QString publicKeyOf(const QString& privateKey) {
    // sodium_init returns 1 when the library is already set up, so just a negative result is a
    // failure and calling it each time is fine.
    if (sodium_init() < 0) return {};
    const QByteArray raw = QByteArray::fromBase64(privateKey.toLatin1());
    if (raw.size() != crypto_scalarmult_SCALARBYTES) return {};
    QByteArray pub(crypto_scalarmult_BYTES, '\0');
    if (crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pub.data()),
                               reinterpret_cast<const unsigned char*>(raw.constData())) != 0)
        return {};
    return QString::fromLatin1(pub.toBase64());
}

// Goes over every interface instead of finding the one a command touched. A private key that is
// missing or malformed yields an empty public key, which clears a stale one; rows that already
// match are not written.
void refreshPublicKeys(SimRouter& r) {
    for (const SimItem& i : r.items(QStringLiteral("/interface/wireguard"))) {
        const QString pub = publicKeyOf(i.value(QStringLiteral("private-key")));
        if (pub != i.value(QStringLiteral("public-key")))
            r.updateItem(QStringLiteral("/interface/wireguard"), i.value(QStringLiteral(".id")),
                         {{QStringLiteral("public-key"), pub}});
    }
}

// An empty key is passed for tables whose rows have no name of their own, such as addresses, peers
// and firewall rules.
MenuSpec keyed(const QString& key, SimItem defaults = {}) {
    MenuSpec s;
    s.keyField = key;
    s.defaults = std::move(defaults);
    return s;
}

MenuSpec single() {
    MenuSpec s;
    s.single = true;
    return s;
}

// Looks in the type tables as well as "/interface", because a row may stand in just one of them:
// the preset adds "bridge" to "/interface/bridge" but not to "/interface".
bool interfaceExists(const SimRouter& r, const QString& name) {
    for (const char* m : {"/interface", "/interface/wireguard", "/interface/bridge", "/interface/vlan"})
        if (r.findItem(QString::fromLatin1(m), QStringLiteral("name"), name)) return true;
    return false;
}

} // namespace
} // namespace qm::sim::sim_enrolment_detail

namespace qm::sim {

using namespace sim_enrolment_detail;

void installWireGuard(SimRouter& router) {
    router.defineMenu(QStringLiteral("/interface/wireguard"),
                      keyed(QStringLiteral("name"), {{QStringLiteral("listen-port"), QStringLiteral("51820")},
                                                     {QStringLiteral("mtu"), QStringLiteral("1420")},
                                                     {QStringLiteral("disabled"), QStringLiteral("false")},
                                                     {QStringLiteral("running"), QStringLiteral("true")}}));
    router.defineMenu(QStringLiteral("/interface/wireguard/peers"),
                      keyed(QString(), {{QStringLiteral("disabled"), QStringLiteral("false")}}));
    for (const char* verb : {"add", "set"}) {
        router.setHandler(QStringLiteral("/interface/wireguard/") + QLatin1String(verb),
                          [](SimRouter& r, const SimRequest& req) {
                              SimReply reply = r.runGeneric(req);
                              // Runs after the generic command, when the row already holds its new
                              // private key. If that command throws, the keys stay as they were.
                              refreshPublicKeys(r);
                              return reply;
                          });
    }
}

// The handlers only ever clear the flag. Creating the interface again is not enough by itself: a
// "set" on the same table has to follow, and it then rechecks every rule of that table, not just
// the one it names.
void installFirewallValidity(SimRouter& router) {
    // A rule whose out-interface exists again is no longer invalid.
    for (const char* table : {"nat", "filter", "mangle"}) {
        const QString path = QStringLiteral("/ip/firewall/") + QLatin1String(table);
        // The path is captured by value because the handler outlives this loop iteration.
        router.setHandler(path + QStringLiteral("/set"), [path](SimRouter& r, const SimRequest& req) {
            SimReply reply = r.runGeneric(req);
            for (const SimItem& i : r.items(path)) {
                const QString out = i.value(QStringLiteral("out-interface"));
                // A rule without an out-interface keeps its flag, since there is no interface to
                // look up; that includes rules that use out-interface-list.
                if (i.value(QStringLiteral("invalid")) == QLatin1String("true") && !out.isEmpty() &&
                    interfaceExists(r, out))
                    r.updateItem(path, i.value(QStringLiteral(".id")),
                                 {{QStringLiteral("invalid"), QStringLiteral("false")}});
            }
            return reply;
        });
    }
}

// Adds its rows without looking for existing ones, so it is meant for a new router; one that
// already has data goes through applyFactoryPresetWhereMissing.
void applyFactoryPreset(SimRouter& router, const FactoryPreset& p) {
    router.setValues(QStringLiteral("/system/identity"), {{QStringLiteral("name"), p.identity}});
    router.defineMenu(QStringLiteral("/system/resource"), single());
    // The uptime here is fixed text. Where a SimPowerAndDeviceMode is attached, its print handler
    // overwrites it with the running value.
    router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("version"), p.version},
                                                          {QStringLiteral("board-name"), p.board},
                                                          {QStringLiteral("platform"), QStringLiteral("MikroTik")},
                                                          {QStringLiteral("uptime"), QStringLiteral("5m")},
                                                          {QStringLiteral("cpu-load"), QStringLiteral("3")}});
    router.defineMenu(QStringLiteral("/system/license"), single());
    router.setValues(QStringLiteral("/system/license"), {{QStringLiteral("software-id"), p.softwareId}});
    router.defineMenu(QStringLiteral("/system/routerboard"), single());
    router.setValues(QStringLiteral("/system/routerboard"), {{QStringLiteral("routerboard"), QStringLiteral("true")},
                                                             {QStringLiteral("model"), p.board},
                                                             {QStringLiteral("serial-number"), p.routerboardSerial}});
    router.defineMenu(QStringLiteral("/system/clock"), single());
    router.defineMenu(QStringLiteral("/system/ntp/client"), single());
    // A preset without a device mode leaves the menu undefined, so hasMenu can tell such a router
    // apart.
    if (!p.deviceMode.isEmpty()) {
        router.defineMenu(QStringLiteral("/system/device-mode"), single());
        router.setValues(QStringLiteral("/system/device-mode"), {{QStringLiteral("mode"), p.deviceMode}});
    }
    router.defineMenu(QStringLiteral("/interface/ethernet"));
    router.defineMenu(QStringLiteral("/interface"));
    for (int n = 1; n <= p.ethernetPorts; ++n) {
        const QString name = QStringLiteral("ether%1").arg(n);
        // Ports after the first keep the first 15 characters of ether1's address, five octets with
        // their colons, and end in n + 2 as two hex digits: ether2 ends in 04 and ether8 in 0A.
        // The preset's address must therefore be in the colon form, with a last octet that none of
        // the other ports gets.
        const QString mac =
            n == 1 ? p.ether1Mac
                   : p.ether1Mac.left(15) + QStringLiteral("%1").arg(n + 2, 2, 16, QLatin1Char('0')).toUpper();
        router.addItem(QStringLiteral("/interface/ethernet"), {{QStringLiteral("name"), name},
                                                               {QStringLiteral("default-name"), name},
                                                               {QStringLiteral("mac-address"), mac}});
        router.addItem(QStringLiteral("/interface"),
                       {{QStringLiteral("name"), name}, {QStringLiteral("type"), QStringLiteral("ether")}});
    }
    if (p.wireless) {
        router.defineMenu(QStringLiteral("/interface/wireless"));
        router.addItem(QStringLiteral("/interface/wireless"), {{QStringLiteral("name"), QStringLiteral("wlan1")}});
    }
    router.defineMenu(QStringLiteral("/interface/bridge"));
    router.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QStringLiteral("bridge")}});
    router.defineMenu(QStringLiteral("/ip/address"),
                      keyed(QString(), {{QStringLiteral("disabled"), QStringLiteral("false")}}));
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("192.168.88.1/24")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge")},
                                                   {QStringLiteral("network"), QStringLiteral("192.168.88.0")}});
    router.defineMenu(QStringLiteral("/ip/dhcp-server"));
    router.addItem(QStringLiteral("/ip/dhcp-server"), {{QStringLiteral("name"), QStringLiteral("defconf")},
                                                       {QStringLiteral("interface"), QStringLiteral("bridge")},
                                                       {QStringLiteral("lease-time"), QStringLiteral("30m")}});
    for (const char* m : {"/ip/route", "/ip/arp", "/ip/hotspot/ip-binding", "/ip/firewall/address-list"})
        router.defineMenu(QString::fromLatin1(m), keyed(QString()));
    for (const char* m : {"/ip/firewall/nat", "/ip/firewall/filter", "/ip/firewall/mangle", "/ip/firewall/raw"})
        router.defineMenu(QString::fromLatin1(m),
                          keyed(QString(), {{QStringLiteral("disabled"), QStringLiteral("false")},
                                            {QStringLiteral("invalid"), QStringLiteral("false")}}));
    router.addItem(QStringLiteral("/ip/firewall/nat"),
                   {{QStringLiteral("chain"), QStringLiteral("srcnat")},
                    {QStringLiteral("action"), QStringLiteral("masquerade")},
                    {QStringLiteral("out-interface-list"), QStringLiteral("WAN")},
                    {QStringLiteral("comment"), QStringLiteral("defconf: masquerade")}});
    router.defineMenu(QStringLiteral("/ip/hotspot"), keyed(QStringLiteral("name")));
    router.defineMenu(QStringLiteral("/ip/hotspot/profile"), keyed(QStringLiteral("name")));
    router.defineMenu(QStringLiteral("/ip/hotspot/user"), keyed(QStringLiteral("name")));
    router.defineMenu(QStringLiteral("/system/script"), keyed(QStringLiteral("name")));
    router.defineMenu(QStringLiteral("/system/script/job"), keyed(QString()));
    router.defineMenu(QStringLiteral("/system/scheduler"),
                      keyed(QStringLiteral("name"), {{QStringLiteral("disabled"), QStringLiteral("false")}}));
    router.defineMenu(QStringLiteral("/system/logging"),
                      keyed(QString(), {{QStringLiteral("disabled"), QStringLiteral("false")}}));
    router.defineMenu(QStringLiteral("/system/logging/action"), keyed(QStringLiteral("name")));
    router.defineMenu(QStringLiteral("/interface/list"), keyed(QStringLiteral("name")));
    router.defineMenu(QStringLiteral("/interface/list/member"), keyed(QString()));
    router.defineMenu(QStringLiteral("/file"), keyed(QStringLiteral("name")));
    router.defineMenu(QStringLiteral("/user"), keyed(QStringLiteral("name")));
    router.addItem(QStringLiteral("/user"), {{QStringLiteral("name"), QStringLiteral("admin")},
                                             {QStringLiteral("group"), QStringLiteral("full")},
                                             {QStringLiteral("password"), QString()}});
    // Comes after the definitions above because it skips menus that exist, so theirs win. It also
    // adds "/interface/vlan", which interfaceExists searches, and the default profiles that the
    // hotspot table still lacks.
    defineLayoutMenus(router);
    installWireGuard(router);
    installFirewallValidity(router);
}

// Works by whole menus: a router that already has "/ip/address" keeps its own rows, even if there
// are none, and does not get the factory address.
void applyFactoryPresetWhereMissing(SimRouter& router, const FactoryPreset& preset) {
    SimRouter reset;
    applyFactoryPreset(reset, preset);
    for (const QString& path : reset.menus()) {
        if (router.hasMenu(path)) continue;
        const MenuSpec spec = reset.menuSpec(path);
        router.defineMenu(path, spec);
        // A single menu holds one set of values and a table holds rows, so each kind is copied in
        // its own way.
        if (spec.single)
            router.setValues(path, reset.values(path));
        else
            for (const SimItem& i : reset.items(path)) router.addItem(path, i);
    }
    // The copy carries menu specs, values and rows but no handlers, so the installers must run on
    // the real router too. The layout call still matters for a profile table that was already
    // there without its default rows.
    defineLayoutMenus(router);
    installWireGuard(router);
    installFirewallValidity(router);
}

void defineLayoutMenus(SimRouter& router) {
    // The hasMenu test makes this usable on a router that is already set up: a menu that exists
    // keeps its spec and its rows.
    const auto table = [&router](const char* path, const QString& key = QString()) {
        if (!router.hasMenu(QString::fromLatin1(path)))
            router.defineMenu(QString::fromLatin1(path),
                              keyed(key, {{QStringLiteral("disabled"), QStringLiteral("false")}}));
    };
    const auto settings = [&router](const char* path) {
        if (!router.hasMenu(QString::fromLatin1(path))) router.defineMenu(QString::fromLatin1(path), single());
    };
    // Some of these are also defined by applyFactoryPreset. They are listed again for routers that
    // reach this function without them.
    for (const char* m : {"/interface/vlan", "/interface/bridge", "/interface/pppoe-client", "/interface/list",
                          "/interface/pppoe-server/server", "/ip/pool", "/ip/dhcp-server", "/ip/hotspot",
                          "/ip/hotspot/profile", "/ip/hotspot/user", "/ip/hotspot/user/profile", "/ppp/profile",
                          "/ppp/secret", "/queue/simple", "/queue/tree", "/queue/type", "/system/script/environment"})
        table(m, QStringLiteral("name"));
    for (const char* m :
         {"/interface/bridge/port", "/interface/bridge/vlan", "/interface/list/member", "/ip/dhcp-server/network",
          "/ip/dhcp-client", "/ip/dns/static", "/ip/hotspot/active", "/ip/route", "/ppp/active", "/log"})
        table(m);
    for (const char* m :
         {"/ip/dns", "/tool/mac-server", "/tool/mac-server/mac-winbox", "/ip/neighbor/discovery-settings"})
        settings(m);
    // The profiles a reset router always has.
    const auto ensure = [&router](const char* path, const char* name) {
        // Looked up by name, so a second call adds no duplicate and an existing profile keeps its
        // settings.
        if (!router.findItem(QString::fromLatin1(path), QStringLiteral("name"), QString::fromLatin1(name)))
            router.addItem(QString::fromLatin1(path), {{QStringLiteral("name"), QString::fromLatin1(name)}});
    };
    ensure("/ip/hotspot/profile", "default");
    ensure("/ip/hotspot/user/profile", "default");
    ensure("/ppp/profile", "default");
    ensure("/ppp/profile", "default-encryption");
}

} // namespace qm::sim
