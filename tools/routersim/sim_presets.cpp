#include "tools/routersim/sim_presets.h"

#include "tools/routersim/sim_router.h"

namespace qm::sim {

namespace sim_presets_detail {
namespace {

const QString kCredentials = QStringLiteral("/sim/credentials");

void seedSingle(SimRouter& r, const QString& path, const SimItem& values) {
    if (r.hasMenu(path) && !r.values(path).isEmpty()) return;
    MenuSpec spec;
    spec.single = true;
    spec.keyField.clear();
    r.defineMenu(path, spec);
    r.setValues(path, values);
}

void seedTable(SimRouter& r, const QString& path, const QList<SimItem>& items) {
    if (r.hasMenu(path) && !r.items(path).isEmpty()) return;
    if (!r.hasMenu(path)) r.defineMenu(path);
    for (const SimItem& i : items) r.addItem(path, i);
}

// The item a "/user/set" names by "=.id=" or "=numbers=" (an id or a name).
std::optional<SimItem> userTarget(const SimRouter& r, const SimRequest& req) {
    const QString ref =
        req.attribute(QStringLiteral(".id")).value_or(req.attribute(QStringLiteral("numbers")).value_or(QString()));
    if (ref.isEmpty()) return std::nullopt;
    if (auto byId = r.item(QStringLiteral("/user"), ref)) return byId;
    return r.findItem(QStringLiteral("/user"), QStringLiteral("name"), ref);
}

} // namespace
} // namespace sim_presets_detail

using namespace sim_presets_detail;

QString storedPassword(const SimRouter& router, const QString& user) { return router.values(kCredentials).value(user); }

void seedPlausibleRouter(SimRouter& r, const QString& loginUser, const QString& password,
                         std::function<void(const QString&)> onLoginPassword) {
    // The identity a fresh simulator starts with becomes a shop router's.
    if (r.values(QStringLiteral("/system/identity")).value(QStringLiteral("name")) == QLatin1String("MikroTik"))
        r.setValues(QStringLiteral("/system/identity"), {{QStringLiteral("name"), QStringLiteral("Shop-Router-Sim")}});
    seedSingle(r, QStringLiteral("/system/resource"),
               {{QStringLiteral("uptime"), QStringLiteral("3d4h12m9s")},
                {QStringLiteral("version"), QStringLiteral("7.15.3 (stable)")},
                {QStringLiteral("build-time"), QStringLiteral("2024-07-24 09:53:26")},
                {QStringLiteral("factory-software"), QStringLiteral("7.5")},
                {QStringLiteral("free-memory"), QStringLiteral("843255808")},
                {QStringLiteral("total-memory"), QStringLiteral("1073741824")},
                {QStringLiteral("cpu"), QStringLiteral("ARM64")},
                {QStringLiteral("cpu-count"), QStringLiteral("4")},
                {QStringLiteral("cpu-frequency"), QStringLiteral("864")},
                {QStringLiteral("cpu-load"), QStringLiteral("3")},
                {QStringLiteral("free-hdd-space"), QStringLiteral("101154816")},
                {QStringLiteral("total-hdd-space"), QStringLiteral("134217728")},
                {QStringLiteral("architecture-name"), QStringLiteral("arm64")},
                {QStringLiteral("board-name"), QStringLiteral("hAP ax^2")},
                {QStringLiteral("platform"), QStringLiteral("MikroTik")}});
    seedSingle(r, QStringLiteral("/system/routerboard"),
               {{QStringLiteral("routerboard"), QStringLiteral("true")},
                {QStringLiteral("board-name"), QStringLiteral("hAP ax^2")},
                {QStringLiteral("model"), QStringLiteral("C52iG-5HaxD2HaxD")},
                {QStringLiteral("serial-number"), QStringLiteral("HF20SIM0001")},
                {QStringLiteral("firmware-type"), QStringLiteral("ipq6000")},
                {QStringLiteral("factory-firmware"), QStringLiteral("7.5")},
                {QStringLiteral("current-firmware"), QStringLiteral("7.15.3")},
                {QStringLiteral("upgrade-firmware"), QStringLiteral("7.15.3")}});
    seedSingle(r, QStringLiteral("/system/license"),
               {{QStringLiteral("software-id"), QStringLiteral("SIM0-QM01")},
                {QStringLiteral("nlevel"), QStringLiteral("4")},
                {QStringLiteral("features"), QString()}});
    QList<SimItem> ethernet;
    QList<SimItem> interfaces;
    for (int i = 1; i <= 5; ++i) {
        const QString name = QStringLiteral("ether%1").arg(i);
        const QString mac = QStringLiteral("48:A9:8A:5C:0E:%1").arg(0x10 + i, 2, 16, QLatin1Char('0')).toUpper();
        ethernet << SimItem{{QStringLiteral("name"), name},
                            {QStringLiteral("default-name"), name},
                            {QStringLiteral("mac-address"), mac},
                            {QStringLiteral("speed"), QStringLiteral("1Gbps")},
                            {QStringLiteral("running"), i <= 2 ? QStringLiteral("true") : QStringLiteral("false")},
                            {QStringLiteral("disabled"), QStringLiteral("false")}};
        interfaces << SimItem{{QStringLiteral("name"), name},
                              {QStringLiteral("default-name"), name},
                              {QStringLiteral("type"), QStringLiteral("ether")},
                              {QStringLiteral("mac-address"), mac},
                              {QStringLiteral("running"), i <= 2 ? QStringLiteral("true") : QStringLiteral("false")},
                              {QStringLiteral("disabled"), QStringLiteral("false")}};
    }
    interfaces << SimItem{{QStringLiteral("name"), QStringLiteral("wifi1")},
                          {QStringLiteral("type"), QStringLiteral("wifi")},
                          {QStringLiteral("mac-address"), QStringLiteral("48:A9:8A:5C:0E:20")},
                          {QStringLiteral("running"), QStringLiteral("true")},
                          {QStringLiteral("disabled"), QStringLiteral("false")}};
    seedTable(r, QStringLiteral("/interface/ethernet"), ethernet);
    seedTable(r, QStringLiteral("/interface"), interfaces);
    // The radio of the wifi package (RouterOS 7), its security on the interface itself.
    seedTable(r, QStringLiteral("/interface/wifi"),
              {{{QStringLiteral("name"), QStringLiteral("wifi1")},
                {QStringLiteral("default-name"), QStringLiteral("wifi1")},
                {QStringLiteral("mac-address"), QStringLiteral("48:A9:8A:5C:0E:20")},
                {QStringLiteral("disabled"), QStringLiteral("false")},
                {QStringLiteral("configuration.mode"), QStringLiteral("ap")},
                {QStringLiteral("configuration.ssid"), QStringLiteral("MikroTik-5C0E20")},
                {QStringLiteral("security.authentication-types"), QStringLiteral("wpa2-psk,wpa3-psk")},
                {QStringLiteral("security.passphrase"), QStringLiteral("sim-wifi-key")}}});
    seedTable(r, QStringLiteral("/user/group"),
              {{{QStringLiteral("name"), QStringLiteral("full")},
                {QStringLiteral("policy"), QStringLiteral("local,telnet,ssh,ftp,reboot,read,write,policy,test,winbox,"
                                                          "password,web,sniff,sensitive,api,romon,rest-api")}},
               {{QStringLiteral("name"), QStringLiteral("read")},
                {QStringLiteral("policy"), QStringLiteral("local,telnet,ssh,reboot,read,test,winbox,password,web,"
                                                          "sniff,sensitive,api,romon,rest-api")}}});
    seedTable(r, QStringLiteral("/user"),
              {{{QStringLiteral("name"), loginUser},
                {QStringLiteral("group"), QStringLiteral("full")},
                {QStringLiteral("address"), QString()},
                {QStringLiteral("disabled"), QStringLiteral("false")}}});
    if (!r.hasMenu(kCredentials) || r.values(kCredentials).value(loginUser).isEmpty()) {
        MenuSpec spec;
        spec.single = true;
        spec.keyField.clear();
        if (!r.hasMenu(kCredentials)) r.defineMenu(kCredentials, spec);
        SimItem creds = r.values(kCredentials);
        creds.insert(loginUser, password);
        r.setValues(kCredentials, creds);
    }

    // A password set through /user applies to that user's own login.
    r.setHandler(QStringLiteral("/user/set"), [loginUser, onLoginPassword](SimRouter& router, const SimRequest& req) {
        const auto target = userTarget(router, req);
        if (!target) throw SimTrap(QStringLiteral("no such item"));
        SimItem changes;
        std::optional<QString> newPassword;
        for (const auto& [key, value] : req.attributes) {
            if (key == QLatin1String(".id") || key == QLatin1String("numbers")) continue;
            if (key == QLatin1String("password"))
                newPassword = value;
            else
                changes.insert(key, value);
        }
        const QString name = target->value(QStringLiteral("name"));
        if (!changes.isEmpty())
            router.updateItem(QStringLiteral("/user"), target->value(QStringLiteral(".id")), changes);
        if (newPassword) {
            SimItem creds = router.values(kCredentials);
            creds.insert(changes.value(QStringLiteral("name"), name), *newPassword);
            router.setValues(kCredentials, creds);
            if (name == loginUser && onLoginPassword) onLoginPassword(*newPassword);
        }
        return SimRouter::doneReply();
    });
}

} // namespace qm::sim
