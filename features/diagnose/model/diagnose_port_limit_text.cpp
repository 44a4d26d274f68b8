/*
 * Words the port limit row of a router check: findings for what needs attention, and one info text
 * otherwise. Both functions read the DiagnoseFindings they are given and keep no state. A failed
 * rent read counts like a failed port limit read, because the two are judged together.
 */
#include "features/diagnose/model/diagnose_port_limit_text.h"

#include "l10n/app_localizations.h"

namespace qm {

namespace diagnose_port_limit_text_detail {
namespace {

// An unset rent passes; only a rent that carries an error blocks the stale finding.
bool rentReadsGood(const DiagnoseFindings& f) {
    return f.portLimit && !f.portLimit->error && !(f.rent && f.rent->error);
}

} // namespace
} // namespace diagnose_port_limit_text_detail

namespace dplt = diagnose_port_limit_text_detail;

QStringList portLimitFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                              const LastWriteProblem& problem) {
    QStringList lines;
    if (dplt::rentReadsGood(f) && f.portLimitStale())
        lines << l10n.format("dgsNotAsWritten", {f.portLimitToFix().join(QStringLiteral(", "))});
    addLastWriteProblem(l10n, lines, "dgsLastInstall", problem);
    if (f.rentNatNote()) lines << l10n.format("dgsRentNat", {f.rentNatUncovered.join(QStringLiteral(", "))});
    return lines;
}

std::optional<QString> portLimitInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.portLimit) return std::nullopt;
    if (f.portLimit->error || (f.rent && f.rent->error)) return l10n.text("dgsRentUnread");
    if (f.portLimitAmber()) return std::nullopt;
    // An unset rent counts as 0 ports, so the text still appears.
    const qsizetype rented = f.rent ? f.rent->ports.size() : 0;
    return l10n.format("dgsRentInPlace", {localizedDigits(l10n, QString::number(rented))});
}

} // namespace qm
