/*
 * Words what the router check shows for its rows and says around an Upgrade & Repair press. The
 * functions keep no state: they read DiagnoseFindings and, after a run, an optional UpToDateResult
 * whose absence means there is no run to report. Before a press, the voucherCheck predicates
 * choose the notices. After it, diagnoseRunMessage tries the all-green text, then a router that
 * stopped answering, then diagnoseNotice, which counts the names gathered by
 * diagnoseStillNeedsNames.
 */
#include "features/diagnose/model/diagnose_run_text.h"

#include "core/services/diagnose/diagnose_internet_line_text.h"
#include "core/services/router/bound_router.h"
#include "core/services/upgrade/up_to_date_texts.h"
#include "core/services/users/auto_delete_notice.h"
#include "l10n/app_localizations.h"

#include <array>

namespace qm {

namespace diagnose_run_text_detail {
namespace {

// The title key of each row, or the English-only title.
struct Title {
    // Each entry of kTitles sets one of the two pointers; a set key wins over the English text.
    const char* key;
    const char* english;
};

// Indexed by the numeric value of DiagnoseRow, so the entries must keep that enum's order. An
// entry left out would still compile, with both pointers null and an empty title.
constexpr std::array<Title, kDiagnoseRowCount> kTitles{{
    {nullptr, "Quillmeade Core"},      {"diagRowAutoDelete", nullptr},     {nullptr, "PPPoE Enforcement"},
    {nullptr, "Plan Scripts"},         {"diagRowClock", nullptr},          {"diagRowVoucherExpiry", nullptr},
    {"diagRowTheme", nullptr},         {"diagRowFirewall", nullptr},       {"diagRowWatchCounters", nullptr},
    {"diagRowQmWan", nullptr},         {"diagRowInternetLine", nullptr},   {"diagRowUsageCounters", nullptr},
    {"diagRowLockout", nullptr},       {"diagRowPortLimit", nullptr},      {"diagRowCustomerQueues", nullptr},
    {nullptr, "Hotspot idle timeout"}, {"diagRowSubscriberPage", nullptr}, {"diagRowLeaseScript", nullptr},
    {"diagRowHotspotPools", nullptr},  {"diagRowLoginMethods", nullptr},   {"diagRowRemoteAccess", nullptr},
}};

// Compared as whole strings with the script's comment, so a stamp with extra text does not match.
const QStringList kSparedByNewScript{QStringLiteral("v1.3.2"), QStringLiteral("v1.3.3"), QStringLiteral("v1.3.4"),
                                     QStringLiteral("v1.3.5"), QStringLiteral("v1.3.6"),
                                     QStringLiteral("v1.3.7")};

// Keeps the first position of a name, so the order of the lists stays that of their sources.
void addOnce(QStringList& out, const QString& name) {
    if (!out.contains(name)) out << name;
}

} // namespace
} // namespace diagnose_run_text_detail

namespace drt = diagnose_run_text_detail;

QString diagnoseRowTitle(const AppLocalizations& l10n, DiagnoseRow row) {
    const drt::Title& t = drt::kTitles.at(static_cast<std::size_t>(row));
    return t.key ? l10n.text(t.key) : QString::fromUtf8(t.english);
}

QStringList diagnosePairLines(const AppLocalizations& l10n, const ScriptPairHealth& pair) {
    QStringList lines = pair.findings();
    // An unset running means the run could not be judged and gives no line; only a definite false
    // counts as stopped.
    if (pair.applies && pair.running == std::optional<bool>(false)) lines << l10n.text("diagPairStopped");
    if (pair.switchedOffByOperator()) lines << l10n.text("diagPairSwitchedOff");
    return lines;
}

std::optional<QString> diagnoseOrphanFinding(const DiagnoseFindings& f) {
    QStringList parts;
    if (f.forcedAutoDeleteScript || f.forcedAutoDeleteSchedulerId)
        parts << QStringLiteral("the old forced auto-delete is still on the router");
    if (!f.orphanSchedulers.isEmpty())
        parts << QStringLiteral("scheduler(s) firing at a missing script: ") +
                     f.orphanSchedulers.join(QStringLiteral("; "));
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral("; "));
}

std::optional<QString> diagnoseThemeFinding(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (f.themeState == ThemeRowState::stale) return l10n.text("diagThemeStale");
    if (f.themeState == ThemeRowState::needsEditor) return l10n.text("diagThemeNeedsEditor");
    return std::nullopt;
}

std::optional<QString> diagnoseThemeInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    QStringList parts;
    // The parts add up: a failed read can stand beside the stale theme name and the foreign
    // folders.
    if (f.themeError) parts << l10n.text("diagReadFailed");
    if (f.themeState == ThemeRowState::stale) parts << QStringLiteral("qm-theme-v1");
    if (!f.themeForeignDirs.isEmpty())
        parts << l10n.format("diagThemeForeign", {f.themeForeignDirs.join(QStringLiteral(", "))});
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

QString diagnoseReadFailedLine(const AppLocalizations& l10n, const QString& reason) {
    return l10n.format("diagReadFailedBecause", {reason});
}

QStringList internetLineFindings(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    return uplinkOverlapLines(l10n, f.uplinkOverlaps, uplinkSuggestedRange(f.qmNetworks));
}

std::optional<QString> internetLineInfo(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    if (f.internetLineError) return l10n.text("diagReadFailed");
    // No overlaps means clear only once the line was checked; before that the row says nothing.
    if (f.internetLineChecked && f.uplinkOverlaps.isEmpty()) return l10n.text("diagInternetLineClear");
    return std::nullopt;
}

bool voucherCheckScriptChanges(const DiagnoseFindings& f) {
    // Without a check the installed stamp is not known, so no notice is raised. For an outdated
    // pair, every comment outside the spared list counts as a change, an empty one included.
    if (!f.checked || f.corePair.versionCurrent()) return false;
    return !drt::kSparedByNewScript.contains(f.corePair.comment);
}

bool voucherCheckCutsOverdue(const DiagnoseFindings& f) {
    // For an outdated pair, v1.3.0 gives true here, while v1.3.1 gives false although its script
    // changes too. v1.3.4 is already ruled out by the spared list.
    return voucherCheckScriptChanges(f) && f.corePair.comment != QLatin1String("v1.3.1");
}

bool voucherCheckCutsUsedData(const DiagnoseFindings& f) {
    // Cannot build on voucherCheckScriptChanges: v1.3.2 and v1.3.3 are in the spared list, so that
    // function returns false for exactly the two stamps looked for here.
    if (!f.checked || f.corePair.versionCurrent()) return false;
    return f.corePair.comment == QLatin1String("v1.3.2") || f.corePair.comment == QLatin1String("v1.3.3");
}

QString diagnoseButtonLabel(const AppLocalizations& l10n, const DiagnoseFindings& f) {
    return f.dueIsRepairOnly() ? l10n.text("diagButtonRepair") : QStringLiteral("Upgrade & Repair");
}

QString diagnoseConfirmBody(const AppLocalizations& l10n, const QList<UpToDateStep>& due) {
    QStringList names;
    for (UpToDateStep step : due) names << upToDateStepName(l10n, step);
    return l10n.format("diagConfirmBody", {names.join(QStringLiteral(", "))});
}

QStringList diagnosePressNotices(const AppLocalizations& l10n, const DiagnoseFindings& f, bool autoDeleteChanges,
                                 AutoDeleteInterval keep) {
    // Several notices can apply at once. An outdated v1.3.0 gets the new script and overdue lines,
    // an outdated v1.3.2 only the used data line.
    QStringList out;
    if (f.due().contains(UpToDateStep::firewall)) out << l10n.text("diagNoticeFirewall");
    if (voucherCheckScriptChanges(f)) out << l10n.text("diagNoticeNewScript");
    if (voucherCheckCutsOverdue(f)) out << l10n.text("diagNoticeCutsOverdue");
    if (voucherCheckCutsUsedData(f)) out << l10n.text("diagNoticeCutsUsedData");
    if (autoDeleteChanges) out << autoDeleteNoticeLine(l10n, f.autoDeleteMigration, keep);
    return out;
}

bool diagnoseRunAllGreen(const std::optional<UpToDateResult>& result) {
    if (!result) return false;
    const bool ended = result->outcome == UpToDateOutcome::current || result->outcome == UpToDateOutcome::updated;
    // An unset allGood counts as not good, and one owed step is enough to deny green.
    return ended && result->allGood.value_or(false) && result->owed().isEmpty();
}

QStringList diagnoseStillNeedsNames(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                    const std::optional<UpToDateResult>& result) {
    QStringList out;
    // Rows that need the operator come first, then steps. addOnce works on the shown text, so a
    // row and a step with the same name appear once and count once in the notice.
    for (const DiagnoseNeed& need : f.needsYou()) drt::addOnce(out, diagnoseRowTitle(l10n, need.row));
    if (!result) return out;
    // Steps the run still owes go before those found due now; a step in both lists keeps its
    // earlier place.
    QList<UpToDateStep> steps = result->owed();
    steps << f.due();
    for (UpToDateStep step : steps)
        if (step != UpToDateStep::checking && step != UpToDateStep::rechecking)
            drt::addOnce(out, upToDateStepName(l10n, step));
    return out;
}

std::optional<QString> diagnoseNotice(const AppLocalizations& l10n, bool running, const DiagnoseFindings& f,
                                      const std::optional<UpToDateResult>& result) {
    if (running) return std::nullopt;
    // Nothing read since the router stopped answering: what is left to do is not known.
    if (f.stoppedAnswering || f.undoUnanswered) return std::nullopt;
    // A refused step lets this case fall through, so that the notice below can name what is left.
    if (result && result->recheckUnfinished && result->refused.isEmpty())
        return l10n.text("diagNoticeRecheckUnfinished");
    // Enough was read to judge if the check finished or if it was the scripts read that failed;
    // otherwise the lists below would be empty for lack of data.
    if (!f.checked && !f.scriptsReadFailed) return std::nullopt;
    const QStringList names = diagnoseStillNeedsNames(l10n, f, result);
    const QString n = QString::number(names.size());
    const QString joined = names.join(QStringLiteral(", "));
    if (result) {
        if (diagnoseRunAllGreen(result) || names.isEmpty()) return std::nullopt;
        const QList<UpToDateStep> due = f.due();
        // One written step that is no longer due is enough for the "done, but" wording. With two
        // steps written and one still due it applies; with both still due the text only says what
        // needs doing.
        bool someCleared = false;
        for (UpToDateStep step : result->written)
            if (!due.contains(step)) someCleared = true;
        return l10n.format(someCleared ? "diagNoticeDoneBut" : "diagNoticeNeedYou", {n, joined});
    }
    // Without a run result, the notice appears only if the button has nothing to do and something
    // still needs the operator.
    if (f.due().isEmpty() && !f.needsYou().isEmpty()) return l10n.format("diagNoticeNeedYou", {n, joined});
    return std::nullopt;
}

QString diagnoseRunMessage(const AppLocalizations& l10n, bool running, const DiagnoseFindings& f,
                           const std::optional<UpToDateResult>& result) {
    // Tested before the running flag and the stopped router, so an all-green result wins over
    // both.
    if (diagnoseRunAllGreen(result)) return l10n.text("diagRunAllGreen");
    // The router stopped answering during the writes: that, not what is left due, is the news.
    if (!running && f.stoppedAnswering) return l10n.text("diagRunStoppedAnswering");
    // The notice outranks the run's own error, and the unfinished text is the last resort, so the
    // message is never missing.
    if (const auto notice = diagnoseNotice(l10n, running, f, result)) return *notice;
    if (f.runError) return *f.runError;
    return l10n.text("diagRunUnfinished");
}

QString diagnoseSwitchedRunText(const QString& routerName, const std::optional<UpToDateResult>& result) {
    QString text = routerSwitchedText(routerName);
    if (!result) return text;
    // Each sentence is added only if it has something to tell, so a run stopped before its first
    // write yields just the switched text.
    if (!result->written.isEmpty())
        text += QStringLiteral(" Written on %1 first: %2.").arg(routerName, upToDateStepList(result->written));
    // Stopping in either checking phase is not named, as no write step was cut short there.
    if (result->stoppedAt && *result->stoppedAt != UpToDateStep::checking &&
        *result->stoppedAt != UpToDateStep::rechecking)
        text += QStringLiteral(" Stopped during %1.").arg(upToDateStepValueName(*result->stoppedAt));
    return text;
}

QString diagnoseErrorLine(const AppLocalizations& l10n, const DiagnoseFindings& f, const QString& error) {
    // Once the router stopped answering, the error passed in is replaced by that one explanation.
    return f.stoppedAnswering ? l10n.text("diagRunStoppedAnswering") : error;
}

} // namespace qm
