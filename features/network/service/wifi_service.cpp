#include "features/network/service/wifi_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/menus/wireless_menus.h"
#include "core/routeros/router_yes.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/network/network_log.h"

#include <QSet>

#include <vector>

namespace qm {

namespace wifi_service_detail {
namespace {

void log(const QString& line, const QStringList& known) {
    qCDebug(lcNetwork).noquote() << redactSecrets(QStringLiteral("[WiFi] ") + line, known);
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The "=count-only=" answer: -1 without a number, none when the router refused
// the read (a router without that stack has no such menu). A read the router
// never answered (not reached, its login refused, no reply) fails: that is not
// a router without Wi-Fi.
QCoro::Task<std::optional<qint64>> countOf(BoundRouter router, QStringList words, QStringList known) {
    const QString command = words.join(QLatin1Char(' '));
    try {
        const RouterRows rows = co_await router.execute(words);
        co_return CommandExecutorService::countFrom(rows).value_or(-1);
    } catch (...) {
        // Nothing more reaches a router left behind; a router that did not answer fails the read.
        if (failureKindOf(std::current_exception()) != FailureKind::routerTrap) throw;
        log(QStringLiteral("  ") + command + QStringLiteral(" unavailable: ") +
                failureText(std::current_exception(), known),
            known);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> loadLegacy(BoundRouter router, WifiRead* read, QStringList known) {
    const MenuSentences interfaces = WirelessInterfaces::sentences();
    const std::optional<qint64> count = co_await countOf(router, interfaces.countWords(), known);
    if (!count || *count == 0) co_return false;
    const QStringList print = interfaces.printWords(
        MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("ssid"),
                          QStringLiteral("disabled"), QStringLiteral("band"), QStringLiteral("security-profile")}));
    const RouterRows rows = co_await router.execute(print);
    QHash<QString, RouterRow> profiles;
    try {
        const QStringList profilePrint = WirelessSecurityProfiles::sentences().printWords();
        const RouterRows profileRows = co_await router.execute(profilePrint);
        for (const RouterRow& p : profileRows) {
            const QString name = rowText(p, QStringLiteral("name"));
            if (name.isEmpty()) continue;
            profiles.insert(name, p);
            QString key = rowText(p, QStringLiteral("wpa2-pre-shared-key"));
            if (key.isEmpty()) key = rowText(p, QStringLiteral("wpa-pre-shared-key"));
            if (!key.isEmpty()) {
                read->keys.insert(name, key);
                read->readable = true;
            }
        }
        read->securityRead = true;
        log(QStringLiteral("  ") + QString::number(profiles.size()) + QStringLiteral(" security profile(s), ") +
                QString::number(read->keys.size()) + QStringLiteral(" with a readable key"),
            known + read->keys.values());
    } catch (...) {
        if (isRouterSwitched(std::current_exception())) throw;
        const QStringList hidden = known + read->keys.values();
        log(QStringLiteral("  could not read security profiles: ") + failureText(std::current_exception(), hidden),
            hidden);
    }
    auto profileOf = [](const RouterRow& row) {
        const QString p = rowText(row, QStringLiteral("security-profile"));
        return p.isEmpty() ? QStringLiteral("default") : p;
    };
    QHash<QString, QStringList> groups;
    for (const RouterRow& row : rows) {
        const QString name = rowText(row, QStringLiteral("name"));
        if (!name.isEmpty()) groups[profileOf(row)].append(name);
    }
    for (const RouterRow& row : rows) {
        WifiRadio r;
        r.name = rowText(row, QStringLiteral("name"));
        if (r.name.isEmpty()) continue;
        r.id = rowText(row, QStringLiteral(".id"));
        r.ssid = rowText(row, QStringLiteral("ssid"));
        r.disabled = isYes(rowText(row, QStringLiteral("disabled")));
        r.band = rowText(row, QStringLiteral("band"));
        r.keyHolder = profileOf(row);
        const QString mode = rowText(profiles.value(r.keyHolder), QStringLiteral("mode"));
        r.secured = !mode.isEmpty() && mode != QLatin1String("none");
        for (const QString& other : groups.value(r.keyHolder))
            if (other != r.name) r.sharedWith.append(other);
        r.routerId = router.id();
        read->radios.append(r);
    }
    co_return !read->radios.isEmpty();
}

QCoro::Task<bool> loadWave2(BoundRouter router, WifiRead* read, QStringList known) {
    const MenuSentences interfaces = WifiInterfaces::sentences();
    const std::optional<qint64> count = co_await countOf(router, interfaces.countWords(), known);
    if (!count || *count == 0) co_return false;
    const QStringList print = interfaces.printWords(
        MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("disabled"),
                          QStringLiteral("configuration.ssid"), QStringLiteral("security.authentication-types"),
                          QStringLiteral("security.passphrase")}));
    const RouterRows rows = co_await router.execute(print);
    for (const RouterRow& row : rows) {
        WifiRadio r;
        r.name = rowText(row, QStringLiteral("name"));
        if (r.name.isEmpty()) continue;
        const QString key = rowText(row, QStringLiteral("security.passphrase"));
        if (!key.isEmpty()) {
            read->keys.insert(r.name, key);
            read->readable = true;
        }
        r.id = rowText(row, QStringLiteral(".id"));
        r.ssid = rowText(row, QStringLiteral("configuration.ssid"));
        r.disabled = isYes(rowText(row, QStringLiteral("disabled")));
        r.keyHolder = r.name;
        const QString auth = rowText(row, QStringLiteral("security.authentication-types"));
        r.secured = !auth.isEmpty() && auth != QLatin1String("none");
        r.routerId = router.id();
        read->radios.append(r);
    }
    read->securityRead = true;
    co_return !read->radios.isEmpty();
}

QCoro::Task<std::optional<QString>> explainMissing(BoundRouter router, QStringList known) {
    const MenuSentences packages = SystemPackages::sentences();
    const MenuQuery wireless = MenuQuery{}.where(QStringLiteral("name"), QStringLiteral("wireless"));
    try {
        const RouterRows counted = co_await router.execute(packages.countWords(wireless));
        const std::optional<qint64> count = CommandExecutorService::countFrom(counted);
        if (count && *count == 0) co_return std::nullopt;
        MenuQuery listed = wireless;
        listed.only({QStringLiteral("name"), QStringLiteral("disabled")});
        const RouterRows rows = co_await router.execute(packages.printWords(listed));
        if (rows.isEmpty()) co_return std::nullopt;
        if (isYes(rowText(rows.first(), QStringLiteral("disabled"))))
            co_return QStringLiteral(
                "The wireless package is switched off on this router. Turn it on in System > Packages and reboot.");
    } catch (...) {
        if (isRouterSwitched(std::current_exception())) throw;
        log(QStringLiteral("  could not read the package list: ") + failureText(std::current_exception(), known),
            known);
    }
    co_return std::nullopt;
}

// The radios' names and passwords as the router holds them just before a save.
struct WifiNow {
    // Interface id to its network name.
    QHash<QString, QString> ssids;
    // Key holder to its password (read only when the save writes one).
    QHash<QString, QString> keys;
};

QCoro::Task<WifiNow> readNow(BoundRouter router, WifiStack stack, bool withKeys) {
    WifiNow now;
    if (stack == WifiStack::wave2) {
        const QStringList print = WifiInterfaces::sentences().printWords(
            MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("configuration.ssid"),
                              QStringLiteral("security.passphrase")}));
        const RouterRows rows = co_await router.execute(print);
        for (const RouterRow& row : rows) {
            now.ssids.insert(rowText(row, QStringLiteral(".id")), rowText(row, QStringLiteral("configuration.ssid")));
            now.keys.insert(rowText(row, QStringLiteral("name")), rowText(row, QStringLiteral("security.passphrase")));
        }
        co_return now;
    }
    const QStringList print = WirelessInterfaces::sentences().printWords(
        MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("ssid")}));
    const RouterRows rows = co_await router.execute(print);
    for (const RouterRow& row : rows)
        now.ssids.insert(rowText(row, QStringLiteral(".id")), rowText(row, QStringLiteral("ssid")));
    if (!withKeys) co_return now;
    const QStringList profilePrint = WirelessSecurityProfiles::sentences().printWords();
    const RouterRows profiles = co_await router.execute(profilePrint);
    for (const RouterRow& p : profiles) {
        QString key = rowText(p, QStringLiteral("wpa2-pre-shared-key"));
        if (key.isEmpty()) key = rowText(p, QStringLiteral("wpa-pre-shared-key"));
        now.keys.insert(rowText(p, QStringLiteral("name")), key);
    }
    co_return now;
}

// One sentence of a write, and what it changes.
struct Sentence {
    QStringList words;
    QString what;
};

// Sends the sentences one at a time; the first failure stops the rest.
QCoro::Task<WifiWrite> sendAll(BoundRouter router, std::vector<Sentence> sentences) {
    WifiWrite out;
    try {
        for (const Sentence& s : sentences) {
            co_await router.execute(s.words);
            out.done.append(s.what);
        }
    } catch (...) {
        out.failure = failureOf(std::current_exception());
    }
    co_return out;
}

} // namespace
} // namespace wifi_service_detail

namespace wsd = wifi_service_detail;

QCoro::Task<Outcome<WifiRead>> readWifi(BoundRouter router, QStringList known) {
    try {
        WifiRead read;
        if (co_await wsd::loadLegacy(router, &read, known))
            read.stack = WifiStack::legacy;
        else if (co_await wsd::loadWave2(router, &read, known))
            read.stack = WifiStack::wave2;
        if (read.stack == WifiStack::none) read.note = co_await wsd::explainMissing(router, known);
        wsd::log(QStringLiteral("stack=") + wifiStackText(read.stack) + QStringLiteral(" radios=") +
                     QString::number(read.radios.size()) + QStringLiteral(" keys=") +
                     QString::number(read.keys.size()) + QStringLiteral(" readable=") + wsd::boolText(read.readable),
                 known);
        co_return Outcome<WifiRead>(read);
    } catch (...) {
        const Failure failure = failureOf(std::current_exception());
        wsd::log(QStringLiteral("refresh failed: ") + failureText(std::current_exception(), known), known);
        co_return Outcome<WifiRead>(Failure{failure.kind, failureText(std::current_exception(), known)});
    }
}

QCoro::Task<WifiWrite> saveWifiNames(BoundRouter router, WifiStack stack, WifiOpened opened, bool clear, QString ssid,
                                     std::optional<QString> password, QStringList known) {
    const QList<WifiRadio>& radios = opened.radios;
    WifiWrite out;
    const bool keyChanges = clear || (password && *password != opened.shownKey());
    const QString target = clear ? QString() : password.value_or(QString());
    wsd::WifiNow now;
    try {
        now = co_await wsd::readNow(router, stack, keyChanges);
    } catch (...) {
        out.failure = failureOf(std::current_exception());
        out.failure->text = redactSecrets(out.failure->text, known);
        wsd::log(QStringLiteral("save failed: ") + out.failure->text, known);
        co_return out;
    }
    std::vector<wsd::Sentence> sentences;
    QStringList holders;
    for (const WifiRadio& r : radios) {
        if (!now.ssids.contains(r.id)) {
            out.refused = WifiRefusal::radioGone;
            break;
        }
        const QString held = now.ssids.value(r.id);
        if (r.ssid != ssid) {
            if (held != r.ssid && held != ssid) out.refused = WifiRefusal::nameChanged;
            out.renamed << r.id;
        }
        if (keyChanges && !r.keyHolder.isEmpty() && !holders.contains(r.keyHolder)) {
            holders << r.keyHolder;
            const QString heldKey = now.keys.value(r.keyHolder);
            if (heldKey != opened.keys.value(r.keyHolder) && heldKey != target)
                out.refused = out.refused.value_or(WifiRefusal::passwordChanged);
        }
    }
    if (out.refused) {
        out.renamed.clear();
        wsd::log(QStringLiteral("save refused: the router changed since the card was filled"), known);
        co_return out;
    }
    out.keyWritten = keyChanges;
    // A name the router holds already is not written again.
    const auto renames = [&](const WifiRadio& r) {
        return out.renamed.contains(r.id) && now.ssids.value(r.id) != ssid;
    };
    if (stack == WifiStack::legacy) {
        for (const WifiRadio& r : radios)
            if (renames(r))
                sentences.push_back(
                    {WirelessInterfaces::sentences().setWords(r.id, {{QStringLiteral("ssid"), ssid}}), r.name});
        for (const QString& holder : holders) {
            const MenuAttributes attributes =
                clear ? MenuAttributes{{QStringLiteral("mode"), QStringLiteral("none")}}
                      : MenuAttributes{{QStringLiteral("mode"), QStringLiteral("dynamic-keys")},
                                       {QStringLiteral("authentication-types"), QStringLiteral("wpa2-psk")},
                                       {QStringLiteral("unicast-ciphers"), QStringLiteral("aes-ccm")},
                                       {QStringLiteral("group-ciphers"), QStringLiteral("aes-ccm")},
                                       {QStringLiteral("wpa2-pre-shared-key"), target}};
            sentences.push_back({WirelessSecurityProfiles::setByName(holder, attributes),
                                 QStringLiteral("security profile ") + holder});
        }
    } else {
        for (const WifiRadio& r : radios) {
            MenuAttributes attributes;
            if (renames(r)) attributes.append({QStringLiteral("configuration.ssid"), ssid});
            if (keyChanges && clear) {
                attributes.append({QStringLiteral("security.authentication-types"), QString()});
            } else if (keyChanges) {
                attributes.append(
                    {QStringLiteral("security.authentication-types"), QStringLiteral("wpa2-psk,wpa3-psk")});
                attributes.append({QStringLiteral("security.passphrase"), target});
            }
            if (!attributes.isEmpty())
                sentences.push_back({WifiInterfaces::sentences().setWords(r.id, attributes), r.name});
        }
    }
    WifiWrite sent = co_await wsd::sendAll(router, std::move(sentences));
    out.done = sent.done;
    out.failure = sent.failure;
    if (out.failure) {
        out.failure->text = redactSecrets(out.failure->text, known);
        wsd::log(QStringLiteral("save failed: ") + out.failure->text, known);
    } else {
        QStringList names;
        for (const WifiRadio& r : radios) names << r.name;
        wsd::log(QStringLiteral("saved ") + names.join(QStringLiteral(", ")) + QStringLiteral(": ssid=\"") + ssid +
                     QStringLiteral("\" passwordSet=") + wsd::boolText(password.has_value()) +
                     QStringLiteral(" cleared=") + wsd::boolText(clear) + QStringLiteral(" written=") +
                     QString::number(out.done.size()),
                 known);
    }
    co_return out;
}

QCoro::Task<WifiWrite> switchWifiRadios(BoundRouter router, WifiStack stack, QList<WifiRadio> radios, bool on,
                                        QStringList known) {
    const MenuSentences menu =
        stack == WifiStack::wave2 ? WifiInterfaces::sentences() : WirelessInterfaces::sentences();
    const QString value = on ? QStringLiteral("no") : QStringLiteral("yes");
    std::vector<wsd::Sentence> sentences;
    for (const WifiRadio& r : radios)
        sentences.push_back({menu.setWords(r.id, MenuAttributes{{QStringLiteral("disabled"), value}}), r.name});
    WifiWrite out = co_await wsd::sendAll(router, std::move(sentences));
    if (out.failure) {
        out.failure->text = redactSecrets(out.failure->text, known);
        wsd::log(QStringLiteral("setEnabled failed: ") + out.failure->text, known);
    } else {
        QStringList names;
        for (const WifiRadio& r : radios) names << r.name;
        wsd::log((on ? QStringLiteral("enabled ") : QStringLiteral("disabled ")) + names.join(QStringLiteral(", ")),
                 known);
    }
    co_return out;
}

} // namespace qm
