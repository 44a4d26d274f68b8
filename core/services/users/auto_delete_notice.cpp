#include "core/services/users/auto_delete_notice.h"

#include "l10n/app_localizations.h"

namespace qm {

QString autoDeleteIntervalLabel(const AppLocalizations& l10n, AutoDeleteInterval interval) {
    switch (interval.unit()) {
    case AutoDeleteUnit::minutes: return l10n.plural("autoDeleteMinutes", interval.amount());
    case AutoDeleteUnit::hours: return l10n.plural("autoDeleteHours", interval.amount());
    case AutoDeleteUnit::days: break;
    }
    return l10n.plural("autoDeleteDays", interval.amount());
}

QString autoDeleteNoticeLine(const AppLocalizations& l10n, const std::optional<AutoDeleteMigration>& migration,
                             AutoDeleteInterval keep) {
    // A migrated script keeps what the migration carries over, or the forced time.
    if (migration)
        keep = AutoDeleteInterval::ofSeconds(migration->mode == AutoDeleteMode::keep && migration->keepSeconds
                                                 ? *migration->keepSeconds
                                                 : kAutoDeleteForcedKeepSeconds);
    const AutoDeleteInterval shown =
        keep.seconds() < AutoDeleteInterval::kMinSeconds ? AutoDeleteInterval::kDefault : keep;
    return l10n.format("autoDeleteNoticeLine", {autoDeleteIntervalLabel(l10n, shown)});
}

} // namespace qm
