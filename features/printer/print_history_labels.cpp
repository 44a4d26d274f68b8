/*
 * Turns print history values into the texts the screens show. Each function is independent and
 * keeps no state: wording comes from the localizations passed in, while job kinds, dates and plan
 * lines are built without them. An empty optional means there is nothing to show, as opposed to an
 * empty text.
 */
#include "features/printer/print_history_labels.h"

#include "core/utils/watch_clock.h"
#include "l10n/app_localizations.h"

namespace qm {

std::optional<QString> historyCodeTag(const AppLocalizations& l10n, const HistoryCode& code) {
    switch (code.state) {
    case HistoryCodeState::gone: return l10n.text("phTagGone");
    case HistoryCodeState::expired: return l10n.text("phTagExpired");
    case HistoryCodeState::used: return l10n.text("phTagUsed");
    case HistoryCodeState::unknown:
    case HistoryCodeState::unused:
        // Unknown and unused codes share this branch, so a sent code gets no tag, while gone,
        // expired and used are shown whether or not it was sent.
        if (code.sent) return std::nullopt;
        return l10n.text("phTagNotPrinted");
    }
    return std::nullopt;
}

QString printJobStatusLabel(const AppLocalizations& l10n, PrintJobStatus status) {
    switch (status) {
    case PrintJobStatus::done: return l10n.text("phStatusDone");
    case PrintJobStatus::partial: return l10n.text("phStatusPartial");
    case PrintJobStatus::failed: return l10n.text("phStatusFailed");
    }
    return {};
}

std::optional<QString> printJobErrorLabel(const AppLocalizations& l10n, const PrintJob& job) {
    // A done job hides its error text even when one is stored.
    if (!job.error || job.error->isEmpty() || job.status == PrintJobStatus::done) return std::nullopt;
    // The recorder stores this word before printing starts, so it remains on a run that never
    // reached its finish.
    if (*job.error == QLatin1String("interrupted")) return l10n.text("phDidNotFinish");
    return job.error;
}

QString printJobKindLabel(PrintJobKind kind) {
    return kind == PrintJobKind::pdf ? QStringLiteral("PDF") : QStringLiteral("POS");
}

QString printJobWhen(const QDateTime& time, const QString& localeName) {
    // Converting first keeps date and clock on the same local day: 22:30 UTC at UTC+3 shows the
    // next day's date.
    const QDateTime local = time.toLocalTime();
    return local.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + watchClock(local, localeName);
}

QString printJobPlansLine(const PrintJob& job) {
    QStringList parts;
    for (const PrintJobPlan& p : job.plans)
        if (p.count > 0) parts << p.plan + QStringLiteral(" × ") + QString::number(p.count);
    return parts.join(QStringLiteral(" · "));
}

QString historyResultText(const AppLocalizations& l10n, const HistoryActionResult& result) {
    // First prints and reprints are added: 3 and 2 give "5".
    const QString n = QString::number(result.firstTime + result.again);
    // An error is tested before the file, so a run that has both is reported by its error.
    if (result.error) {
        if (result.firstTime + result.again < 1) return l10n.format("phResultFailed", {*result.error});
        return l10n.format("phResultPrintedThen", {n, *result.error});
    }
    if (!result.file) return l10n.format("phResultPrinted", {n});
    return l10n.format("phResultSaved", {n, *result.file});
}

} // namespace qm
