#include "core/services/diagnose/diagnose_checker.h"

namespace qm {

QString upgradeFailureText(const StepFailures& failures) {
    QStringList parts;
    for (const auto& [step, text] : failures) parts << upToDateStepValueName(step) + QStringLiteral(" - ") + text;
    return QStringLiteral("Upgrade & Repair could not finish: ") + parts.join(QStringLiteral("; "));
}

} // namespace qm
