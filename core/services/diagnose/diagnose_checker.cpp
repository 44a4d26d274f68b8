#include "core/services/diagnose/diagnose_checker.h"

#include "l10n/app_localizations.h"

namespace qm {

namespace diagnose_checker_detail {
namespace {

const char* kindKey(QmNetworkKind kind) {
    switch (kind) {
    case QmNetworkKind::hotspot: return "uplinkKindHotspot";
    case QmNetworkKind::pppoe: return "uplinkKindPppoe";
    case QmNetworkKind::management: return "uplinkKindManagement";
    case QmNetworkKind::rented: break;
    }
    return "uplinkKindRented";
}

} // namespace
} // namespace diagnose_checker_detail

QString upgradeFailureText(const StepFailures& failures) {
    QStringList parts;
    for (const auto& [step, text] : failures) parts << upToDateStepValueName(step) + QStringLiteral(" - ") + text;
    return QStringLiteral("Upgrade & Repair could not finish: ") + parts.join(QStringLiteral("; "));
}

QString uplinkOverlapNote(const AppLocalizations& l10n, const QList<UplinkOverlap>& overlaps, bool mayChange) {
    QStringList interfaces;
    QStringList kinds;
    for (const UplinkOverlap& o : overlaps) {
        if (!interfaces.contains(o.interface)) interfaces << o.interface;
        const QString kind = l10n.text(diagnose_checker_detail::kindKey(o.network.kind));
        if (!kinds.contains(kind)) kinds << kind;
    }
    const QString comma = QStringLiteral(", ");
    return l10n.format(mayChange ? "uplinkOverlapOpenDiagnose" : "uplinkOverlapTellOwner",
                       {interfaces.join(comma), kinds.join(comma)});
}

} // namespace qm
