/*
 * Words the lockout row from the audit and the switch. The findings use only an audit that was
 * read without error, then add the last write's problem; the info line also tells of a failed
 * read.
 */
#include "features/diagnose/model/diagnose_lockout_text.h"

#include "l10n/app_localizations.h"

namespace qm {

namespace diagnose_lockout_text_detail {
namespace {

bool lockoutRead(const DiagnoseFindings& f) { return f.lockout && !f.lockout->error; }

} // namespace
} // namespace diagnose_lockout_text_detail

namespace dlt = diagnose_lockout_text_detail;

QStringList lockoutFindings(const AppLocalizations& l10n, const DiagnoseFindings& f, const LastWriteProblem& problem) {
    QStringList lines;
    // lockoutRead comes first because it proves the optional is set before it is dereferenced.
    // This line and the next can both be added in one call.
    if (dlt::lockoutRead(f) && !f.lockoutSwitchOn && !f.lockout->healthy()) lines << l10n.text("dgsLockoutOffStill");
    if (dlt::lockoutRead(f) && !f.lockout->toFix().isEmpty())
        lines << l10n.format("dgsNotAsWritten", {f.lockout->toFix().join(QStringLiteral(", "))});
    addLastWriteProblem(l10n, lines, "dgsLastInstall", problem);
    return lines;
}

std::optional<QString> lockoutInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (!f.lockout) return std::nullopt;
    if (f.lockout->error) return l10n.text("dgsLockoutUnread");
    const bool stale = f.lockoutStale();
    if (f.lockoutSwitchOn) {
        if (stale) return std::nullopt;
        return l10n.format("dgsLockoutInPlace", {localizedDigits(l10n, QString::number(f.lockout->locked))});
    }
    // Switch off and not stale is told as the user's own choice; a stale lockout gets no info in
    // either switch position.
    if (!stale) return l10n.text("dgsLockoutYourChoice");
    return std::nullopt;
}

} // namespace qm
