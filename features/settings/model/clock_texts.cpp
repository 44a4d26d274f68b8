/*
 * Turns the clock services' results, modes and readings into localized text and fixed date forms.
 * The functions keep no state, so they can be called in any order. The chip's mode and the
 * difference label both rest on clockOnMyanmarTime(), which keeps them from contradicting each
 * other.
 */
#include "features/settings/model/clock_texts.h"

namespace qm {

namespace clock_texts_detail {
namespace {

// Pads to at least two digits: 7 gives "07", 12 stays "12".
QString two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

} // namespace
} // namespace clock_texts_detail

namespace ctx = clock_texts_detail;

QStringList clockReportLines(const AppLocalizations& l10n, const ClockFixResult& result,
                             const std::optional<QString>& noteWarning) {
    QStringList lines;
    // The first line is the outcome. Unconfirmed is tested before the error, so a result with both
    // does not show its error text; the lists and the warning follow whatever the outcome was.
    if (result.unconfirmed)
        lines << l10n.text("clockReportUnconfirmed");
    else if (result.error)
        lines << *result.error;
    else
        lines << l10n.format("clockReportChanged", {QString::number(result.movedCount)});
    const QString comma = QStringLiteral(", ");
    if (!result.notMoved.isEmpty()) lines << l10n.format("clockReportNotMoved", {result.notMoved.join(comma)});
    if (!result.leftMoved.isEmpty())
        lines << l10n.format(result.unconfirmed ? "clockReportLeftMovedUnconfirmed" : "clockReportLeftMoved",
                             {result.leftMoved.join(comma)});
    if (noteWarning) lines << *noteWarning;
    return lines;
}

QString clockReportTitle(const AppLocalizations& l10n, const ClockFixResult& result) {
    if (result.unconfirmed) return l10n.text("clockReportTitleUnconfirmed");
    // An error alone does not mean that nothing happened: with `changed` set the title still says
    // changed, while the report's first line carries the error.
    if (!result.error || result.changed) return l10n.text("clockReportTitleChanged");
    return l10n.text("clockReportTitleNotChanged");
}

QString clockLockText(const AppLocalizations& l10n, ClockLock lock, const std::optional<QDateTime>& wipeAt) {
    // With no default case the compiler can warn when a new lock is not handled; a value outside
    // the cases falls through to the unknown text.
    switch (lock) {
    case ClockLock::voucherWipe:
        return l10n.format("clockLockWipe", {wipeAt ? clockStamp(*wipeAt) : QStringLiteral("?")});
    case ClockLock::vlanRollback: return l10n.text("clockLockRollback");
    case ClockLock::unknown: break;
    }
    return l10n.text("clockLockUnknown");
}

bool clockMentionsPppoe(const ClockGuard* guard, const std::optional<ClockDuration>& move) {
    // The note is left out only when the guard says there is no PPPoE or the move is known to be
    // zero whole seconds; a null guard or an unknown move keeps it.
    if (guard && guard->hasPppoe == false) return false;
    if (move && wholeSecondsOf(*move) == 0) return false;
    return true;
}

QString clockMoveLine(const AppLocalizations& l10n, ClockDuration move) {
    const qint64 s = wholeSecondsOf(move);
    if (s == 0) return l10n.text("clockDoesNotMove");
    return l10n.format(s < 0 ? "clockMovesBack" : "clockMovesForward", {clockSpan(move)});
}

QString clockModeLabel(const AppLocalizations& l10n, ClockMode mode) {
    switch (mode) {
    case ClockMode::automatic: return l10n.text("clockModeAutomatic");
    case ClockMode::byHand: return l10n.text("clockModeByHand");
    case ClockMode::guessed: return l10n.text("clockModeGuessed");
    case ClockMode::notAutomatic: return l10n.text("clockModeNotAutomatic");
    case ClockMode::unknown: break;
    }
    return l10n.text("clockUnknown");
}

QString clockNtpLabel(const AppLocalizations& l10n, const ClockReading& reading) {
    // An unset answer is unknown, not off. Once NTP is on, anything but a definite yes to synced
    // reads as not synced.
    if (!reading.ntpEnabled) return l10n.text("clockUnknown");
    if (!*reading.ntpEnabled) return l10n.text("clockNtpOff");
    return l10n.text(reading.ntpSynced == true ? "clockNtpSynced" : "clockNtpNotSynced");
}

// Both limits count as on time: 120 and -120 pass, 121 does not. A skew that was not measured
// never passes.
bool clockOnMyanmarTime(std::optional<qint64> skewSeconds) { return skewSeconds && std::abs(*skewSeconds) <= 120; }

// Only an automatic mode with a measured skew can change: at 121 seconds it becomes notAutomatic,
// at 120 or without a measurement it stays automatic.
ClockMode clockChipMode(ClockMode mode, std::optional<qint64> skewSeconds) {
    // A router set to keep Myanmar time that is measured off it does not keep it.
    if (mode == ClockMode::automatic && skewSeconds && !clockOnMyanmarTime(skewSeconds)) return ClockMode::notAutomatic;
    return mode;
}

QString clockDifferenceLabel(const AppLocalizations& l10n, std::optional<qint64> skewSeconds) {
    if (!skewSeconds) return l10n.text("clockUnknown");
    // Tested before the sign, so -90 reads as on Myanmar time, while -300 reads as behind.
    if (clockOnMyanmarTime(skewSeconds)) return l10n.text("clockOnMyanmarTime");
    const QString span = clockSpan(std::chrono::seconds(*skewSeconds));
    return l10n.format(*skewSeconds < 0 ? "clockBehind" : "clockAhead", {span});
}

QString clockZoneCountry(const AppLocalizations& l10n, const QString& zoneName) {
    struct Row {
        const char* zone;
        const char* key;
    };
    // Asia/Rangoon is the older name of Asia/Yangon, so both lead to one country. Names must match
    // exactly, case included.
    static const Row rows[] = {
        {"Asia/Kolkata", "clockCountryIndia"},    {"Asia/Dhaka", "clockCountryBangladesh"},
        {"Asia/Yangon", "clockCountryMyanmar"},   {"Asia/Rangoon", "clockCountryMyanmar"},
        {"Asia/Bangkok", "clockCountryThailand"}, {"Asia/Ho_Chi_Minh", "clockCountryVietnam"},
        {"Asia/Shanghai", "clockCountryChina"},   {"Asia/Singapore", "clockCountrySingapore"},
        {"Asia/Tokyo", "clockCountryJapan"},      {"Asia/Seoul", "clockCountrySouthKorea"},
    };
    for (const Row& r : rows)
        if (zoneName == QLatin1String(r.zone)) return l10n.text(r.key);
    return {};
}

// Put together by hand, so the form does not change with the locale: 5 March 2024 gives
// "05/03/2024". The figures are in the zone `t` carries; nothing is converted.
QString clockDateText(const QDateTime& t) {
    const QDate d = t.date();
    return ctx::two(d.day()) + QLatin1Char('/') + ctx::two(d.month()) + QLatin1Char('/') + QString::number(d.year());
}

QString clockTimeText(const QDateTime& t) {
    const QTime tm = t.time();
    return ctx::two(tm.hour()) + QLatin1Char(':') + ctx::two(tm.minute()) + QLatin1Char(':') + ctx::two(tm.second());
}

QString clockStamp(const QDateTime& t) {
    // Seconds are cut off, not rounded: 14:05:59 shows as 14:05.
    const QTime tm = t.time();
    return clockDateText(t) + QStringLiteral("  ") + ctx::two(tm.hour()) + QLatin1Char(':') + ctx::two(tm.minute());
}

} // namespace qm
