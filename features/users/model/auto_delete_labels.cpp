/*
 * Builds the localized texts for automatic deletion: durations, the chosen method, migration and
 * notice lines, and input errors. Durations arrive either as raw seconds, for which a unit is
 * picked, or as an interval that keeps its own unit. The method and notice lines first pass the
 * interval through atLeastMinimum(), while the migration line words its seconds directly.
 */
#include "features/users/model/auto_delete_labels.h"

#include "l10n/app_localizations.h"

#include <cmath>

namespace qm {

QString autoDeleteNumeral(const AppLocalizations& l10n, std::int64_t n) {
    return localizedDigits(l10n, QString::number(n));
}

// Picks the largest unit that divides evenly: 172800 gives 2 days, 90000 gives 25 hours, and 5400
// gives 90 minutes.
QString autoDeleteSecondsLabel(const AppLocalizations& l10n, std::int64_t seconds) {
    if (seconds > 0 && seconds % 86400 == 0) {
        const std::int64_t d = seconds / 86400;
        return d == 1 ? l10n.text("expiredOneDay") : l10n.format("expiredDays_n", {autoDeleteNumeral(l10n, d)});
    }
    if (seconds > 0 && seconds % 3600 == 0) {
        const std::int64_t h = seconds / 3600;
        return h == 1 ? l10n.text("expiredOneHour") : l10n.format("expiredHours_n", {autoDeleteNumeral(l10n, h)});
    }
    // Rounds to the nearest minute but never below one: 90 seconds becomes 2 minutes, while 20
    // seconds, zero and negative values become 1.
    const auto minutes = std::max<std::int64_t>(1, std::llround(double(seconds) / 60.0));
    return l10n.format("expiredMinutes_n", {autoDeleteNumeral(l10n, minutes)});
}

// Keeps the unit the interval was given in, so 24 hours stays "24 hours" here, whereas
// autoDeleteSecondsLabel() would call it one day.
QString autoDeleteIntervalLabel(const AppLocalizations& l10n, const AutoDeleteInterval& interval) {
    const std::int64_t amount = interval.amount();
    switch (interval.unit()) {
    case AutoDeleteUnit::days:
        return amount == 1 ? l10n.text("expiredOneDay")
                           : l10n.format("expiredDays_n", {autoDeleteNumeral(l10n, amount)});
    case AutoDeleteUnit::hours:
        return amount == 1 ? l10n.text("expiredOneHour")
                           : l10n.format("expiredHours_n", {autoDeleteNumeral(l10n, amount)});
    case AutoDeleteUnit::minutes: break;
    }
    return l10n.format("expiredMinutes_n", {autoDeleteNumeral(l10n, amount)});
}

// An interval that is too short is replaced by the default, not raised to the minimum.
AutoDeleteInterval atLeastMinimum(const AutoDeleteInterval& interval) {
    return interval.seconds() < AutoDeleteInterval::kMinSeconds ? AutoDeleteInterval::kDefault : interval;
}

QString autoDeleteMethodLabel(const AppLocalizations& l10n, AutoDeleteMode mode, const AutoDeleteInterval& interval) {
    if (mode == AutoDeleteMode::forced) return l10n.text("expiredMethodForced");
    return l10n.format("expiredMethodKeep", {autoDeleteIntervalLabel(l10n, atLeastMinimum(interval))});
}

QString autoDeleteMigrationLine(const AppLocalizations& l10n, const AutoDeleteMigration& migration,
                                const AutoDeleteInterval& interval) {
    if (migration.mode == AutoDeleteMode::forced) {
        if (!migration.foundKeep) return l10n.text("expiredMigrationForced");
        // foundKeep is known to hold a value here because the line above returned otherwise.
        return l10n.format("expiredMigrationForcedWas", {autoDeleteSecondsLabel(l10n, *migration.foundKeep)});
    }
    // The migration's own keep time takes precedence; the interval passed in serves only when
    // there is none.
    return l10n.format("expiredMigrationKeep",
                       {autoDeleteSecondsLabel(l10n, migration.keepSeconds.value_or(interval.seconds()))});
}

QString autoDeleteNoticeLine(const AppLocalizations& l10n, const std::optional<AutoDeleteMigration>& migration,
                             const AutoDeleteInterval& interval) {
    if (migration) return autoDeleteMigrationLine(l10n, *migration, interval);
    return l10n.format("expiredNotice", {autoDeleteIntervalLabel(l10n, atLeastMinimum(interval))});
}

// Returns an empty string both for valid input and for an empty field, so a blank result alone
// does not mean that an amount was entered.
QString keepAmountError(const AppLocalizations& l10n, const QString& typed, AutoDeleteUnit unit) {
    const auto e = AutoDeleteInterval::errorFor(typed, unit);
    if (!e) return {};
    switch (*e) {
    case AutoDeleteInputError::notANumber: return l10n.text("expiredNotANumber");
    case AutoDeleteInputError::tooShort: return l10n.text("expiredTooShort");
    case AutoDeleteInputError::tooLong: return l10n.text("expiredTooLong");
    case AutoDeleteInputError::empty: break;
    }
    return {};
}

} // namespace qm
