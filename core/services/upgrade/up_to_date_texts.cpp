#include "core/services/upgrade/up_to_date_texts.h"

#include "core/services/users/auto_delete_notice.h"
#include "l10n/app_localizations.h"

namespace qm {

QString upToDateStepName(const AppLocalizations& l10n, UpToDateStep step) {
    static const char* const keys[kUpToDateStepCount] = {
        "upToDateStepChecking",       "upToDateStepScript",         "upToDateStepCoreScheduler",
        "upToDateStepAutoDelete",     "upToDateStepPppoe",          "upToDateStepPolicies",
        "upToDateStepOrphans",        "upToDateStepTunnel",         "upToDateStepPlans",
        "upToDateStepFirewall",       "upToDateStepSubscriberPage", "upToDateStepWatchCounters",
        "upToDateStepUsageCounters",  "upToDateStepLockout",        "upToDateStepPortLimit",
        "upToDateStepCustomerQueues", "upToDateStepHotspotIdle",    "upToDateStepLeaseScript",
        "upToDateStepHotspotPools",   "upToDateStepLoginMethods",   "upToDateStepTheme",
        "upToDateStepVoucherExpiry",  "upToDateStepClock",          "upToDateStepRechecking",
    };
    return l10n.text(keys[static_cast<int>(step)]);
}

QString upToDateCheckingLine(const AppLocalizations& l10n, const UpToDateProgress& progress) {
    const QString line = l10n.text("upToDateCheckingLine");
    const bool checkStep = progress.step == UpToDateStep::checking || progress.step == UpToDateStep::rechecking;
    if (!checkStep || !progress.done || !progress.total) return line;
    return line + QLatin1Char(' ') + QString::number(*progress.done) + QLatin1Char('/') +
           QString::number(*progress.total);
}

QString upToDateLine(const AppLocalizations& l10n, const UpToDateProgress& progress) {
    QString step = upToDateStepName(l10n, progress.step);
    if (progress.done && progress.total)
        step +=
            QLatin1Char(' ') + QString::number(*progress.done) + QLatin1Char('/') + QString::number(*progress.total);
    return l10n.format("upToDateUpdatingLine", {step});
}

QStringList upToDateNoticeLines(const AppLocalizations& l10n, const UpToDateNotices& notices) {
    QStringList lines;
    if (notices.voucherCheckCutsOverdue) lines << l10n.text("upToDateNoticeOverdue");
    if (notices.voucherCheckCutsUsedData) lines << l10n.text("upToDateNoticeUsedData");
    if (notices.autoDeleteKeep)
        lines << autoDeleteNoticeLine(l10n, notices.autoDeleteMigration, *notices.autoDeleteKeep);
    return lines;
}

} // namespace qm
