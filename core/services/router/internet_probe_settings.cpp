#include "core/services/router/internet_probe_settings.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/router/router_log.h"

namespace qm {

const QString InternetProbeSettings::kHostsKey = QStringLiteral("internet_probe_hosts");

QStringList InternetProbeSettings::defaults() { return {QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")}; }

QStringList InternetProbeSettings::hosts() {
    if (!SharedPrefsService::isOpen()) return defaults();
    const auto stored = SharedPrefsService::store().getStringList(kHostsKey);
    if (!stored) return defaults();
    QStringList out;
    for (const QString& h : *stored) {
        const QString t = h.trimmed();
        if (t.isEmpty() || t.contains(QLatin1Char(' ')) || t.contains(QLatin1Char('/'))) continue;
        out << t;
    }
    if (out.size() != 2) {
        qCDebug(lcRouter).noquote() << "[Router] the stored internet probe hosts are not two hosts; the defaults are used";
        return defaults();
    }
    return out;
}

} // namespace qm
