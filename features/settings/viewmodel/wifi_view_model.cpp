/*
 * Reads the wireless radios of the router behind `router_` over its command channel and writes
 * back network names, passwords and on/off states. A refresh tries the legacy wireless menu first,
 * then the wave2 one, and the stack it finds decides which menu later writes go to. Saving and
 * switching both send their sentences one after another, turn a failure into a text for the caller
 * and then refresh, so the shown state comes from the router again. `loading_` and `busy_` keep a
 * second refresh or a second write from starting while one is suspended, and `changed` is emitted
 * around each of these steps. Known keys and the password being sent are shared with the logging,
 * which strips them from its output.
 */
#include "features/settings/viewmodel/wifi_view_model.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/menus/wireless_menus.h"
#include "core/routeros/router_yes.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/settings_log.h"

#include <QSet>

namespace qm {

// Collects the result of one refresh. The loaders fill it across several awaits, and `refresh`
// copies it into the members only after they have finished, so a read that throws halfway
// publishes nothing of it.
struct WifiViewModel::Read {
    QList<WifiRadio> radios;
    QHash<QString, QString> keys;
    bool readable = false;
};

namespace wifi_view_model_detail {
namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString noRouter() { return QStringLiteral("No router selected."); }

} // namespace
} // namespace wifi_view_model_detail

WifiViewModel::WifiViewModel(RouterViewModel& router, QObject* parent) : QObject(parent), router_(router) {}

WifiViewModel::~WifiViewModel() = default;

// The `qm::` is needed: inside the class the unqualified name finds this member first, and the
// call would recurse.
bool WifiViewModel::isYes(const QString& value) { return qm::isYes(value); }

// Gives the first known key in list order, or an empty string when none of the radios has one. The
// lookup goes by `keyHolder`, which is the security profile's name on the legacy stack and the
// radio's own name on wave2.
QString WifiViewModel::knownKeyFor(const QList<WifiRadio>& radios) const {
    for (const WifiRadio& r : radios) {
        const QString key = keys_.value(r.keyHolder);
        if (!key.isEmpty()) return key;
    }
    return {};
}

// Gathers what must not reach a log line or an error text. The password being saved is added
// separately because `keys_` learns it only from a later refresh.
QStringList WifiViewModel::secrets() const {
    QStringList out = keys_.values();
    if (!sending_.isEmpty()) out << sending_;
    return out;
}

// Log lines of this model go through here so that redaction cannot be forgotten at a call site.
void WifiViewModel::log(const QString& line) const {
    qCDebug(lcSettings).noquote() << redactSecrets(QStringLiteral("[WiFi] ") + line, secrets());
}

// Asks a menu for its number of entries. A failed command gives nullopt, which the loaders read as
// "this menu is not there", so a router without one of the two stacks is not an error. The
// parameters are taken by value because the coroutine still uses them after it has been suspended.
QCoro::Task<std::optional<qint64>> WifiViewModel::countOf(std::shared_ptr<CommandExecutorService> channel,
                                                          QStringList words) {
    const QString command = words.join(QLatin1Char(' '));
    try {
        const RouterRows rows = co_await channel->execute(words);
        // A reply without a usable count becomes -1, not nullopt or 0. The loaders stop only on
        // those two, so with -1 they go on and let the full print decide.
        co_return CommandExecutorService::countFrom(rows).value_or(-1);
    } catch (...) {
        log(QStringLiteral("  ") + command + QStringLiteral(" unavailable: ") +
            failureText(std::current_exception(), secrets()));
    }
    co_return std::nullopt;
}

QCoro::Task<> WifiViewModel::refresh() {
    // A call during a running refresh returns at once without waiting for that one to finish.
    if (loading_) co_return;
    loading_ = true;
    error_.reset();
    emit changed();
    std::shared_ptr<CommandExecutorService> channel = router_.channel();
    if (!channel) {
        error_ = wifi_view_model_detail::noRouter();
        stack_ = WifiStack::none;
        radios_.clear();
    } else {
        // Emptied before the first await, so whoever looks while the router is answering sees no
        // radios or keys from the previous read.
        radios_.clear();
        keys_.clear();
        readable_ = false;
        note_.reset();
        try {
            Read read;
            WifiStack found = WifiStack::none;
            // Wave2 is asked only when the legacy menu yields no named radio. Both loaders get a
            // pointer to `read`, which stays valid because this coroutine's frame lives until they
            // have returned.
            if (co_await loadLegacy(channel, &read))
                found = WifiStack::legacy;
            else if (co_await loadWave2(channel, &read))
                found = WifiStack::wave2;
            std::optional<QString> note;
            if (found == WifiStack::none) note = co_await explainMissing(channel);
            stack_ = found;
            note_ = note;
            radios_ = read.radios;
            keys_ = read.keys;
            readable_ = read.readable;
            log(QStringLiteral("stack=") + wifiStackText(stack_) + QStringLiteral(" radios=") +
                QString::number(radios_.size()) + QStringLiteral(" keys=") + QString::number(keys_.size()) +
                QStringLiteral(" readable=") + wifi_view_model_detail::boolText(readable_));
        } catch (...) {
            // Reached when a print of the interfaces throws, for example; failed counts and failed
            // profile or package reads are handled further down and do not end up here.
            const QString text = failureText(std::current_exception(), secrets());
            log(QStringLiteral("refresh failed: ") + text);
            error_ = QStringLiteral("Could not read the wireless settings: ") + text;
            radios_.clear();
            keys_.clear();
            readable_ = false;
        }
    }
    loading_ = false;
    emit changed();
}

// Reads the interfaces and then the security profiles, and joins the two by profile name. Returns
// true only if at least one radio with a name was found; a failure while printing the interfaces
// is passed on to `refresh`.
QCoro::Task<bool> WifiViewModel::loadLegacy(std::shared_ptr<CommandExecutorService> channel, Read* read) {
    const MenuSentences interfaces = WirelessInterfaces::sentences();
    const std::optional<qint64> count = co_await countOf(channel, interfaces.countWords());
    if (!count || *count == 0) co_return false;
    const QStringList print = interfaces.printWords(
        MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("ssid"),
                          QStringLiteral("disabled"), QStringLiteral("band"), QStringLiteral("security-profile")}));
    const RouterRows rows = co_await channel->execute(print);
    QHash<QString, RouterRow> profiles;
    // The profiles have their own try block: if they cannot be read, the radios are still listed,
    // only without keys and with `secured` false.
    try {
        const QStringList profilePrint = WirelessSecurityProfiles::sentences().printWords();
        const RouterRows profileRows = co_await channel->execute(profilePrint);
        for (const RouterRow& p : profileRows) {
            const QString name = rowText(p, QStringLiteral("name"));
            if (name.isEmpty()) continue;
            profiles.insert(name, p);
            QString key = rowText(p, QStringLiteral("wpa2-pre-shared-key"));
            // The WPA2 key wins; the older WPA key is used only when the WPA2 one is empty. One
            // non-empty key in any profile is enough to set `readable`.
            if (key.isEmpty()) key = rowText(p, QStringLiteral("wpa-pre-shared-key"));
            if (!key.isEmpty()) {
                read->keys.insert(name, key);
                read->readable = true;
            }
        }
        log(QStringLiteral("  ") + QString::number(profiles.size()) + QStringLiteral(" security profile(s), ") +
            QString::number(read->keys.size()) + QStringLiteral(" with a readable key"));
    } catch (...) {
        // The keys read so far are still in `read` and not yet in `keys_`, so they have to be
        // added to the redaction by hand.
        log(QStringLiteral("  could not read security profiles: ") +
            failureText(std::current_exception(), secrets() + read->keys.values()));
    }
    // A row that names no profile counts as using "default". Grouping and `keyHolder` both go
    // through this function and so agree on the name, which is also the one `saveMany` writes to.
    auto profileOf = [](const RouterRow& row) {
        const QString p = rowText(row, QStringLiteral("security-profile"));
        return p.isEmpty() ? QStringLiteral("default") : p;
    };
    // Radio names per profile, built in a first pass because `sharedWith` needs the complete
    // group. With wlan1 and wlan2 both on "default", wlan1 gets [wlan2] and wlan2 gets [wlan1].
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
        // An empty mode, as when the profile was not found, counts as not secured, just like
        // "none".
        r.secured = !mode.isEmpty() && mode != QLatin1String("none");
        for (const QString& other : groups.value(r.keyHolder))
            if (other != r.name) r.sharedWith.append(other);
        read->radios.append(r);
    }
    co_return !read->radios.isEmpty();
}

// Reads the wave2 menu, where name, key and authentication types come with the interface row
// itself. No second print is needed, and `sharedWith` stays empty.
QCoro::Task<bool> WifiViewModel::loadWave2(std::shared_ptr<CommandExecutorService> channel, Read* read) {
    const MenuSentences interfaces = WifiInterfaces::sentences();
    const std::optional<qint64> count = co_await countOf(channel, interfaces.countWords());
    if (!count || *count == 0) co_return false;
    const QStringList print = interfaces.printWords(
        MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("disabled"),
                          QStringLiteral("configuration.ssid"), QStringLiteral("security.authentication-types"),
                          QStringLiteral("security.passphrase")}));
    const RouterRows rows = co_await channel->execute(print);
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
        // The key is stored under the radio's own name, so each radio is its own key holder here.
        r.keyHolder = r.name;
        const QString auth = rowText(row, QStringLiteral("security.authentication-types"));
        r.secured = !auth.isEmpty() && auth != QLatin1String("none");
        read->radios.append(r);
    }
    co_return !read->radios.isEmpty();
}

// Looks for a reason why neither stack gave a radio. A text comes back only when the "wireless"
// package is listed and disabled; a package that is absent or enabled, or a list that cannot be
// read, gives nullopt and so no note.
QCoro::Task<std::optional<QString>> WifiViewModel::explainMissing(std::shared_ptr<CommandExecutorService> channel) {
    const MenuSentences packages = SystemPackages::sentences();
    const MenuQuery wireless = MenuQuery{}.where(QStringLiteral("name"), QStringLiteral("wireless"));
    try {
        const RouterRows counted = co_await channel->execute(packages.countWords(wireless));
        const std::optional<qint64> count = CommandExecutorService::countFrom(counted);
        // Only a definite zero ends the search here; a reply without a count goes on to the print.
        if (count && *count == 0) co_return std::nullopt;
        MenuQuery listed = wireless;
        listed.only({QStringLiteral("name"), QStringLiteral("disabled")});
        const RouterRows rows = co_await channel->execute(packages.printWords(listed));
        if (rows.isEmpty()) co_return std::nullopt;
        if (isYes(rowText(rows.first(), QStringLiteral("disabled"))))
            co_return QStringLiteral(
                "The wireless package is switched off on this router. Turn it on in System > Packages and reboot.");
    } catch (...) {
        log(QStringLiteral("  could not read the package list: ") + failureText(std::current_exception(), secrets()));
    }
    co_return std::nullopt;
}

// Writes one network name, and optionally a new password or an open network, to the given radios.
// Returns nullopt on success and otherwise a text for the user. The checks come before `busy_` is
// set, so a refused input changes no state and emits nothing.
QCoro::Task<std::optional<QString>> WifiViewModel::saveMany(QList<WifiRadio> radios, bool clear, QString ssid,
                                                            std::optional<QString> password) {
    if (busy_) co_return QStringLiteral("Please wait...");
    if (radios.isEmpty()) co_return QStringLiteral("Nothing to change.");
    std::shared_ptr<CommandExecutorService> channel = router_.channel();
    if (!channel) co_return wifi_view_model_detail::noRouter();
    const QString name = ssid.trimmed();
    if (name.isEmpty()) co_return QStringLiteral("The network name cannot be empty.");
    if (name.size() > 32) co_return QStringLiteral("A network name can be at most 32 characters.");
    // An empty password means "leave it as it is", not "remove it"; removing takes `clear`. This
    // has to come before the length check, which would refuse an empty text.
    if (password && password->isEmpty()) password.reset();
    // The WPA passphrase range: 8 and 63 characters pass, 7 and 64 are refused.
    if (password && (password->size() < 8 || password->size() > 63))
        co_return QStringLiteral("A Wi-Fi password must be between 8 and 63 characters.");
    if (clear) password.reset();

    busy_ = true;
    error_.reset();
    // Must be set before anything is sent, since a router failure may quote the sentence with the
    // new password in it. It is cleared again on both ways out below.
    sending_ = password.value_or(QString());
    emit changed();
    if (stack_ == WifiStack::none) {
        busy_ = false;
        sending_.clear();
        emit changed();
        co_await refresh();
        co_return QStringLiteral("This router has no wireless interfaces.");
    }
    // The sentences are built in full before the first one is sent. Without a password and without
    // `clear` they change nothing but the name.
    std::vector<QStringList> sentences;
    if (stack_ == WifiStack::legacy) {
        for (const WifiRadio& r : radios)
            sentences.push_back(WirelessInterfaces::sentences().setWords(r.id, {{QStringLiteral("ssid"), name}}));
        if (password || clear) {
            // Legacy radios can share a profile, so each profile is written once. Saving wlan1 and
            // wlan2, both on "default", sends three sentences: two names and one profile. The
            // profile also applies to radios outside `radios`, which is what `sharedWith` tells.
            QSet<QString> seen;
            for (const WifiRadio& r : radios) {
                if (r.keyHolder.isEmpty() || seen.contains(r.keyHolder)) continue;
                seen.insert(r.keyHolder);
                const MenuAttributes attributes =
                    clear ? MenuAttributes{{QStringLiteral("mode"), QStringLiteral("none")}}
                          : MenuAttributes{{QStringLiteral("mode"), QStringLiteral("dynamic-keys")},
                                           {QStringLiteral("authentication-types"), QStringLiteral("wpa2-psk")},
                                           {QStringLiteral("unicast-ciphers"), QStringLiteral("aes-ccm")},
                                           {QStringLiteral("group-ciphers"), QStringLiteral("aes-ccm")},
                                           {QStringLiteral("wpa2-pre-shared-key"), *password}};
                sentences.push_back(WirelessSecurityProfiles::setByName(r.keyHolder, attributes));
            }
        }
    } else {
        for (const WifiRadio& r : radios) {
            MenuAttributes attributes{{QStringLiteral("configuration.ssid"), name}};
            if (clear) {
                // An empty list of authentication types opens the network; `loadWave2` reads that
                // back as not secured. The passphrase is not touched.
                attributes.append({QStringLiteral("security.authentication-types"), QString()});
            } else if (password) {
                attributes.append(
                    {QStringLiteral("security.authentication-types"), QStringLiteral("wpa2-psk,wpa3-psk")});
                attributes.append({QStringLiteral("security.passphrase"), *password});
            }
            sentences.push_back(WifiInterfaces::sentences().setWords(r.id, attributes));
        }
    }
    std::optional<QString> refused;
    try {
        // Sent in order, and the first failure skips the rest. Sentences the router has already
        // accepted stay in effect.
        for (const QStringList& words : sentences) co_await channel->execute(words);
        QStringList names;
        for (const WifiRadio& r : radios) names << r.name;
        log(QStringLiteral("saved ") + names.join(QStringLiteral(", ")) + QStringLiteral(": ssid=\"") + name +
            QStringLiteral("\" passwordSet=") + wifi_view_model_detail::boolText(password.has_value()) +
            QStringLiteral(" cleared=") + wifi_view_model_detail::boolText(clear));
    } catch (...) {
        const QString text = failureText(std::current_exception(), secrets());
        log(QStringLiteral("save failed: ") + text);
        // Kept in a variable instead of returned here because the refresh must still run, and C++
        // allows no `co_await` inside a catch handler.
        refused = QStringLiteral("The router refused the change: ") + text;
    }
    busy_ = false;
    sending_.clear();
    emit changed();
    // Runs after `busy_` is released, so the model already accepts a new write while the router is
    // being read.
    co_await refresh();
    co_return refused;
}

// Switches the given radios on or off and returns nullopt on success, as `saveMany` does.
QCoro::Task<std::optional<QString>> WifiViewModel::setEnabled(QList<WifiRadio> radios, bool on) {
    if (busy_) co_return QStringLiteral("Please wait...");
    std::shared_ptr<CommandExecutorService> channel = router_.channel();
    if (!channel) co_return wifi_view_model_detail::noRouter();
    QList<WifiRadio> kept;
    for (const WifiRadio& r : radios)
        if (r.disabled == on) kept.append(r);
    if (kept.isEmpty()) co_return std::nullopt;
    busy_ = true;
    error_.reset();
    emit changed();
    const MenuSentences menu =
        stack_ == WifiStack::wave2 ? WifiInterfaces::sentences() : WirelessInterfaces::sentences();
    std::optional<QString> refused;
    try {
        // The router's field is `disabled`, so the value is inverted: switching on sends "no".
        const QString value = on ? QStringLiteral("no") : QStringLiteral("yes");
        for (const WifiRadio& r : kept) {
            const QStringList words = menu.setWords(r.id, MenuAttributes{{QStringLiteral("disabled"), value}});
            co_await channel->execute(words);
        }
        QStringList names;
        for (const WifiRadio& r : kept) names << r.name;
        log((on ? QStringLiteral("enabled ") : QStringLiteral("disabled ")) + names.join(QStringLiteral(", ")));
    } catch (...) {
        const QString text = failureText(std::current_exception(), secrets());
        log(QStringLiteral("setEnabled failed: ") + text);
        refused = QStringLiteral("The router refused the change: ") + text;
    }
    busy_ = false;
    emit changed();
    co_await refresh();
    co_return refused;
}

} // namespace qm
