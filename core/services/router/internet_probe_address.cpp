#include "core/services/router/internet_probe_address.h"

#include "core/services/prefs/shared_prefs_service.h"

namespace qm {

const QString InternetProbeAddress::kKey = QStringLiteral("internet_probe_address");

QString InternetProbeAddress::defaultAddress() { return QStringLiteral("8.8.8.8"); }

QString InternetProbeAddress::current() {
    if (!SharedPrefsService::isOpen()) return defaultAddress();
    const auto stored = SharedPrefsService::store().getString(kKey);
    if (!stored || stored->trimmed().isEmpty()) return defaultAddress();
    return stored->trimmed();
}

} // namespace qm
