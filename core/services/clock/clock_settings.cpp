/*
 * Supplies the NTP server list, taking the stored one only when every entry looks like a host, and
 * otherwise the built-in default.
 */
#include "core/services/clock/clock_settings.h"

#include "core/services/clock/clock_log.h"
#include "core/services/prefs/shared_prefs_service.h"

#include <QRegularExpression>
#include <QStringList>

namespace qm {

const QString ClockSettings::kNtpServersKey = QStringLiteral("router_ntp_servers");

QString ClockSettings::defaultNtpServers() { return QStringLiteral("time.cloudflare.com,time.google.com,pool.ntp.org"); }

QString ClockSettings::ntpServers() {
    // The store is not touched until it is open, so early callers get the default rather than an
    // access to a closed store.
    if (!SharedPrefsService::isOpen()) return defaultNtpServers();
    const auto stored = SharedPrefsService::store().getString(kNtpServersKey);
    if (!stored) return defaultNtpServers();
    // Host names and addresses only: the list goes into a router command.
    static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9.:-]+$"));
    const QStringList hosts = stored->split(QLatin1Char(','));
    // One bad entry rejects the whole list. "a.example, b.example" fails because of the blank, and
    // a trailing comma fails because it leaves an empty entry.
    for (const QString& h : hosts) {
        if (!host.match(h).hasMatch()) {
            qCDebug(lcClock).noquote()
                << "[Clock] the stored NTP server list is not a list of hosts; the default is used";
            return defaultNtpServers();
        }
    }
    return hosts.join(QLatin1Char(','));
}

} // namespace qm
