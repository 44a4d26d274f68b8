#include "core/vouchers/voucher_times.h"

#include "core/scripts/plans/plan_name.h"
#include "core/utils/arith.h"
#include "core/utils/shop_time.h"
#include "core/vouchers/plan_name_reading.h"
#include "core/vouchers/voucher_bucket.h"
#include "core/vouchers/voucher_stamps.h"
#include "l10n/app_localizations.h"

#include <QStringList>

#include <limits>
#include <vector>

namespace qm {

namespace voucher_times_detail {
namespace {

constexpr qint64 kSecondsPerDay = 86'400;

// Months carry into years first; then days, hours and minutes are counted on
// from the first of that month, so a day past the month's end runs on. `sign`
// is 1 to add the window, -1 to take it away; a result the calendar cannot
// hold is no time.
QDateTime carried(const QDateTime& time, const PlanWindow& w, qint64 sign) {
    const QDate d = time.date();
    const QTime t = time.time();
    const std::optional<qint64> monthIndex = plusTimes(qint64(d.year()) * 12 + (d.month() - 1), w.months, sign);
    std::optional<qint64> seconds = plusTimes(t.hour() * 3'600 + t.minute() * 60 + t.second(), w.hours, sign * 3'600);
    seconds = plusTimes(seconds, w.minutes, sign * 60);
    if (!monthIndex || !seconds) return {};
    const qint64 year = floorDiv(*monthIndex, 12);
    if (year < std::numeric_limits<int>::min() || year > std::numeric_limits<int>::max()) return {};
    const QDate first(static_cast<int>(year), static_cast<int>(euclidMod(*monthIndex, 12)) + 1, 1);
    if (!first.isValid()) return {};
    std::optional<qint64> julian = plusTimes(first.toJulianDay() + (d.day() - 1), w.days, sign);
    julian = plusTimes(julian, floorDiv(*seconds, kSecondsPerDay), 1);
    if (!julian) return {};
    const QDate day = QDate::fromJulianDay(*julian);
    if (!day.isValid()) return {};
    return naiveDateTime(day,
                         QTime::fromMSecsSinceStartOfDay(static_cast<int>(euclidMod(*seconds, kSecondsPerDay)) * 1000));
}

QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

QString tableTime(const QDateTime& time) {
    const QDate d = time.date();
    const QTime t = time.time();
    return QString::number(d.year()) + QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-') + twoDigits(d.day()) +
           QLatin1Char(' ') + twoDigits(t.hour()) + QLatin1Char(':') + twoDigits(t.minute());
}

} // namespace
} // namespace voucher_times_detail

std::optional<PlanWindow> PlanWindow::ofTimePlan(const QString& fullPlanName) {
    using namespace voucher_plan_reading;
    if (!parsePlanLimits(fullPlanName).timePlan) return std::nullopt;
    const auto fields = fieldsAfterFirstUnderscore(fullPlanName);
    if (!fields) return std::nullopt;
    PlanWindow w{fieldNumber(*fields, 2), fieldNumber(*fields, 3), fieldNumber(*fields, 4), fieldNumber(*fields, 5)};
    if (w.months <= 0 && w.days <= 0 && w.hours <= 0 && w.minutes <= 0) return std::nullopt;
    return w;
}

QDateTime PlanWindow::addTo(const QDateTime& time) const {
    return voucher_times_detail::carried(time, *this, 1);
}

QDateTime PlanWindow::subtractFrom(const QDateTime& time) const {
    return voucher_times_detail::carried(time, *this, -1);
}

std::optional<QDateTime> derivedActivation(const QDateTime& end, const PlanWindow& window) {
    const QDateTime candidate = window.subtractFrom(end);
    const int reach = window.months > 0 ? 3 : 0;
    std::optional<QDateTime> found;
    int kept = 0;
    for (int shift = -reach; shift <= reach; ++shift) {
        const QDateTime tryAt = candidate.addDays(shift);
        if (window.addTo(tryAt) != end) continue;
        found = tryAt;
        ++kept;
    }
    return kept == 1 ? found : std::nullopt;
}

VoucherTimes VoucherTimes::of(const QString& comment, bool disabled, const QString& email, const QString& fullPlanName,
                              std::optional<qint64> usedSeconds, std::optional<QDateTime> created, bool online,
                              std::optional<QDateTime> now) {
    const VoucherStamps stamps = VoucherStamps::parse(comment, email);
    const std::optional<PlanWindow> window = PlanWindow::ofTimePlan(fullPlanName);
    const QDateTime shopNow = now ? naiveDateTime(now->date(), now->time()) : myanmarNow();

    VoucherTimes out;
    out.activated = stamps.activation;
    if (!out.activated && stamps.end && window) out.activated = derivedActivation(*stamps.end, *window);

    if (stamps.end) {
        if (!disabled) {
            out.end = VoucherEnd{std::nullopt, VoucherEndKind::endsAt, stamps.end, std::nullopt, false};
        } else if (*stamps.end <= shopNow) {
            out.end = VoucherEnd{std::nullopt, VoucherEndKind::endedAt, stamps.end, std::nullopt, false};
        }
    } else if (!stamps.uptimeLimitSeconds) {
        if (!disabled && !stamps.started && !out.activated && window)
            out.end = VoucherEnd{window, VoucherEndKind::window, std::nullopt, std::nullopt, false};
    } else if (disabled) {
        if (stamps.emailEnd && *stamps.emailEnd <= shopNow)
            out.end = VoucherEnd{std::nullopt, VoucherEndKind::endedAt, stamps.emailEnd, std::nullopt, false};
    } else if (usedSeconds) {
        const qint64 left = std::max<qint64>(*stamps.uptimeLimitSeconds - *usedSeconds, 0);
        out.end = VoucherEnd{std::nullopt, VoucherEndKind::useLeft, std::nullopt, left, online};
    }

    const std::optional<QDateTime> instant = created ? created : BucketVoucher::createdFromEmail(email);
    if (instant) out.created = myanmarNow(*instant);
    return out;
}

QString voucherTimeText(const QDateTime& time) {
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QDate d = time.date();
    const QTime t = time.time();
    return QString::number(d.day()) + QLatin1Char(' ') + months.at(d.month() - 1) + QLatin1Char(' ') +
           voucher_times_detail::twoDigits(t.hour()) + QLatin1Char(':') + voucher_times_detail::twoDigits(t.minute());
}

QString voucherWindowText(const AppLocalizations& l10n, const PlanWindow& window) {
    QStringList parts;
    if (window.months > 0) parts << l10n.plural("voucherMonths", window.months);
    if (window.days > 0) parts << l10n.plural("voucherDays", window.days);
    if (window.hours > 0) parts << l10n.format("voucherHours", {QString::number(window.hours)});
    if (window.minutes > 0) parts << l10n.format("voucherMinutes", {QString::number(window.minutes)});
    return parts.join(QLatin1Char(' '));
}

QString voucherSpanText(const AppLocalizations& l10n, qint64 seconds) {
    const qint64 s = std::max<qint64>(seconds, 0);
    const qint64 days = s / 86'400;
    const qint64 hours = s % 86'400 / 3'600;
    const qint64 minutes = s % 3'600 / 60;
    const QString h = l10n.format("voucherHours", {QString::number(hours)});
    if (days == 0) {
        const QString m = l10n.format("voucherMinutes", {QString::number(minutes)});
        if (hours == 0) return m;
        if (minutes == 0) return h;
        return h + QLatin1Char(' ') + m;
    }
    const QString d = l10n.plural("voucherDays", days);
    return hours == 0 ? d : d + QLatin1Char(' ') + h;
}

QString voucherEndText(const AppLocalizations& l10n, const VoucherEnd& end) {
    switch (end.kind) {
    case VoucherEndKind::window:
        return l10n.format("voucherFromFirstLogin", {voucherWindowText(l10n, end.window.value_or(PlanWindow{}))});
    case VoucherEndKind::useLeft: {
        const QString span = voucherSpanText(l10n, end.secondsLeft.value_or(0));
        return l10n.format(end.online ? "voucherUseLeftAbout" : "voucherUseLeft", {span});
    }
    case VoucherEndKind::endedAt:
        return l10n.format("voucherEnded", {end.time ? voucherTimeText(*end.time) : QString()});
    case VoucherEndKind::endsAt: return l10n.format("voucherEnds", {end.time ? voucherTimeText(*end.time) : QString()});
    }
    return {};
}

QString voucherEndValue(const AppLocalizations& l10n, const VoucherEnd& end) {
    if (end.kind == VoucherEndKind::endsAt && end.time) return voucher_times_detail::tableTime(*end.time);
    if (end.kind == VoucherEndKind::endedAt && end.time)
        return l10n.format("voucherEnded", {voucher_times_detail::tableTime(*end.time)});
    return voucherEndText(l10n, end);
}

} // namespace qm
