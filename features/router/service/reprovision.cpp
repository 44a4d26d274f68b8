#include "core/scripts/quillmeade_subnets.h"
#include "features/router/service/router_enrolment.h"

namespace qm {

std::optional<QString> RouterEnrolment::reprovisionPreflight(const RouterModel& r) {
    if (r.id.isEmpty()) return QStringLiteral("This router has no record to restore.");
    if (r.privateKey.value_or(QString()).trimmed().isEmpty())
        return QStringLiteral(
            "This router has no WireGuard key stored, so it cannot be re-provisioned. Remove it and add "
            "it again so the server can issue one.");
    if (!r.allowedIp.contains(QLatin1Char('/')) || r.allowedIp.startsWith(QLatin1String("0.0.0.0")))
        return QStringLiteral(
            "This router never finished enrolling — no tunnel address was assigned. Remove it and add it "
            "again.");
    if (r.serialNumber.trimmed().isEmpty())
        return QStringLiteral(
            "This router has no serial recorded, so the box on the bench cannot be checked against it. "
            "Remove it and add it again.");
    return std::nullopt;
}

QString RouterEnrolment::reprovisionSerialMismatch(const RouterModel& r, const QString& serial) {
    return QStringLiteral("This is not \"") + r.name + QStringLiteral("\". The router on the bench reports serial ") +
           serial + QStringLiteral(", but the record holds ") + r.serialNumber +
           QStringLiteral(
               ".\n\nIf the hardware was swapped, that is a replacement rather than a reset: add it as a new "
               "router and remove the old record.");
}

QString RouterEnrolment::reprovisionWrongNetwork(const RouterModel& r, const QString& serial) {
    return QStringLiteral("The router this phone reached after the setup is not \"") + r.name +
           QStringLiteral("\": it reports serial ") + serial + QStringLiteral(", the record holds ") + r.serialNumber +
           QStringLiteral(". Nothing was changed on it.\n\nThe phone is probably on another router's \"Quillmeade\" "
                          "Wi-Fi. Connect it to the reset router's Wi-Fi, then press Restore again with the address "
                          "10.10.10.254 and the password left empty.");
}

QString RouterEnrolment::gatewayLabel(const QString& gateway) {
    if (gateway == QLatin1String(kManagementGateway)) return QStringLiteral("management gateway");
    if (isOnHotspotLan(gateway)) return QStringLiteral("hotspot gateway");
    return QStringLiteral("Quillmeade gateway");
}

std::optional<QString> RouterEnrolment::gatewayOfThisDevice() const {
    const auto list = seams_.interfaces();
    if (!list) return std::nullopt;
    std::optional<QString> first;
    for (const InterfaceAddress& a : *list) {
        const auto g = quillmeadeGatewayFor(a.address);
        if (!g) continue;
        if (*g == QLatin1String(kManagementGateway)) return g;
        if (!first) first = g;
    }
    return first;
}

} // namespace qm
