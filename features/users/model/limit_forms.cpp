/*
 * Computes what the extend and reset dialogs show and choose, from a looked-up voucher and the
 * fields set on the form. For an extension, edit() turns a plan or the custom amounts into
 * additions, after() applies them to the comment and e-mail texts and parses the result, and the
 * checks and preview compare that with the original stamps. A reset derives its options from the
 * stamps and the profile's plan terms, then maps the selected ones to an expiry and a data choice.
 * Stamps and terms are parsed once, in the constructors, so changing info later does not refresh
 * them.
 */
#include "features/users/model/limit_forms.h"

#include "l10n/app_localizations.h"

namespace qm {

namespace limit_forms_detail {
namespace {

constexpr qint64 kMb = 1'048'576;

// The sign is taken off first so that -123 cannot become "-,123". Commas go in from the right, and
// at > 0 keeps one from landing in front: 1234567 becomes "1234,567", then "1,234,567".
QString grouped(qint64 n) {
    const bool negative = n < 0;
    QString digits = QString::number(negative ? -n : n);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

// Both forms take the end from here, so they agree on which one counts.
std::optional<QDateTime> endOf(const VoucherStamps& s) { return s.end ? s.end : s.emailEnd; }

} // namespace
} // namespace limit_forms_detail

QString limitPrice(qint64 kyat) { return limit_forms_detail::grouped(kyat) + QStringLiteral(" Ks"); }

QString limitMb(qint64 mb) { return limit_forms_detail::grouped(mb) + QStringLiteral(" MB"); }

QString limitBytes(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int step = 0;
    // 4 is the last index of units, so larger counts stay in TB: 2^50 bytes reads "1024 TB".
    while (value >= 1024 && step < 4) {
        value /= 1024;
        ++step;
    }
    const QString unit = QString::fromLatin1(units[step]);
    if (step == 0) return QString::number(bytes) + QLatin1Char(' ') + unit;
    return QString::number(value, 'f', value < 10 ? 1 : 0) + QLatin1Char(' ') + unit;
}

// Negative input counts as zero. Minutes are dropped once there is a whole day, so 90,060 seconds
// reads "1 d 1 h".
QString limitDuration(qint64 seconds) {
    const qint64 s = std::max<qint64>(seconds, 0);
    const qint64 days = s / 86'400;
    const qint64 hours = s % 86'400 / 3'600;
    const qint64 minutes = s % 3'600 / 60;
    QStringList parts;
    if (days > 0) parts << QStringLiteral("%1 d").arg(days);
    if (hours > 0) parts << QStringLiteral("%1 h").arg(hours);
    if (minutes > 0 && days == 0) parts << QStringLiteral("%1 m").arg(minutes);
    // Reached only below one minute, so seconds never stand beside a larger unit: 3,605 seconds
    // reads "1 h".
    if (parts.isEmpty()) parts << QStringLiteral("%1 s").arg(s % 60);
    return parts.join(QLatin1Char(' '));
}

// The time must hold a valid date, because month() is 0 for an invalid one and the table index is
// month() - 1.
QString limitTime(const QDateTime& time) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = time.date();
    const QTime t = time.time();
    // Hours 0 and 12 both show as 12; AM or PM tells them apart.
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QStringLiteral("%1 %2, %3:%4 %5")
        .arg(d.day())
        .arg(QString::fromLatin1(months[d.month() - 1]))
        .arg(hour12)
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

// stamps reads the member info, as the parameter has been moved from, so info must stay declared
// before stamps. The first plan is preselected; without plans the form starts as custom.
ExtendForm::ExtendForm(VoucherInfo info_, QStringList plans_, QDateTime routerNow_)
    : info(std::move(info_)), routerNow(std::move(routerNow_)), plans(std::move(plans_)),
      stamps(VoucherStamps::parse(info.comment, info.email)) {
    if (!plans.isEmpty()) plan = plans.first();
}

// Custom data goes into the name in MB, converted as in edit(): 2 GB is written as 2048.
QString ExtendForm::planName() const {
    if (plan) return *plan;
    return customPlanName(dataInGb ? dataAmount * 1024 : dataAmount, days, hours, customPrice);
}

ExtendEdit ExtendForm::edit() const {
    ExtendEdit e;
    // The activation time worked out by times() is passed along only when the comment has no stamp
    // of its own.
    if (!atStampOf(info.comment)) e.activationToKeep = info.times().activated;
    e.routerNow = routerNow;
    if (plan) {
        const PlanTerms terms = PlanTerms::of(*plan);
        e.endSecondsToAdd = terms.windowSeconds;
        e.uptimeSecondsToAdd = terms.uptimeSeconds;
        // A plan without a data amount makes the data unlimited.
        if (terms.dataMb > 0)
            e.data.mbToAdd = terms.dataMb;
        else
            e.data.unlimited = true;
    } else {
        // Custom time extends the end and the uptime limit by the same span: 1 day 2 hours adds
        // 93,600 seconds to each. A plan can give two different values.
        const qint64 span = days * 86'400 + hours * 3'600;
        e.endSecondsToAdd = span;
        e.uptimeSecondsToAdd = span;
        const qint64 mb = dataInGb ? dataAmount * 1024 : dataAmount;
        // Zero custom data sets neither field, so unlike a plan it does not ask for unlimited
        // data.
        if (mb > 0) e.data.mbToAdd = mb;
    }
    return e;
}

// Parsing the rewritten texts, instead of adding amounts to the old stamps, makes the preview
// follow the rewrite's own rules. info stays unchanged.
VoucherStamps ExtendForm::after() const {
    const VoucherRewrite r = rewriteVoucherLimits(info.comment, info.email, edit());
    return VoucherStamps::parse(r.comment, r.email);
}

bool ExtendForm::addsSomething() const {
    const VoucherStamps a = after();
    if (limit_forms_detail::endOf(stamps) != limit_forms_detail::endOf(a) ||
        stamps.uptimeLimitSeconds != a.uptimeLimitSeconds)
        return true;
    // A missing data limit and a limit of 0 both count as unlimited.
    const qint64 was = stamps.dataLimitMb.value_or(0);
    const qint64 now = a.dataLimitMb.value_or(0);
    // Data is unchanged when both sides are unlimited or both have the same limit: 1024 to 1024
    // gives false, while 1024 to 0 and 0 to 500 give true.
    if ((was > 0) == (now > 0) && (was <= 0 || was == now)) return false;
    return true;
}

// A plan without a price counts as 0.
qint64 ExtendForm::price() const {
    if (plan) return PlanTerms::of(*plan).price.value_or(0);
    return customPrice;
}

// An extension that changes nothing is refused, even with a plan selected. A custom price of 0 is
// accepted, a negative one is not.
bool ExtendForm::ready() const {
    if (!addsSomething()) return false;
    return plan.has_value() || (customPrice >= 0 && !planName().isEmpty());
}

QStringList ExtendForm::previewLines(const AppLocalizations& l10n, SaleTracking tracking) const {
    QStringList lines;
    const VoucherStamps a = after();
    // Needs an end both before and after, so a voucher that gains its first end gets no line here.
    if (const auto was = limit_forms_detail::endOf(stamps), now = limit_forms_detail::endOf(a); was && now)
        lines << l10n.format("voucherLimitPreviewExpires", {limitTime(*now), limitTime(*was)});
    if (stamps.uptimeLimitSeconds && a.uptimeLimitSeconds)
        lines << l10n.format("voucherLimitPreviewUptime",
                             {limitDuration(*a.uptimeLimitSeconds), limitDuration(*stamps.uptimeLimitSeconds),
                              limitDuration(info.totalUptimeSeconds())});
    // Whole MB, rounded down: 1,048,575 used bytes show as 0 MB.
    const qint64 usedMb = (info.totalBytesIn() + info.totalBytesOut()) / limit_forms_detail::kMb;
    const qint64 was = stamps.dataLimitMb.value_or(0);
    const qint64 now = a.dataLimitMb.value_or(0);
    // A voucher that had no data limit gets neither data line.
    if (was > 0 && now < 1)
        lines << l10n.format("voucherLimitPreviewDataUnlimited", {limitMb(was), limitMb(usedMb)});
    else if (was > 0)
        lines << l10n.format("voucherLimitPreviewData", {limitMb(now), limitMb(was), limitMb(usedMb)});
    switch (tracking) {
    case SaleTracking::on: lines << l10n.format("voucherLimitSaleLine", {limitPrice(price())}); break;
    case SaleTracking::off: lines << l10n.text("voucherLimitSaleOff"); break;
    case SaleTracking::unknown: lines << l10n.text("voucherLimitSaleUnknown"); break;
    }
    return lines;
}

// A time plan shows its window, any other plan its uptime. A zero span or missing price is left
// out, but zero data is spelled out as unlimited: "1 d · 1,024 MB · 500 Ks".
QString ExtendForm::planLine(const AppLocalizations& l10n, const QString& planName) {
    const PlanTerms terms = PlanTerms::of(planName);
    QStringList parts;
    const qint64 span = terms.timePlan ? terms.windowSeconds : terms.uptimeSeconds;
    if (span > 0) parts << limitDuration(span);
    parts << (terms.dataMb == 0 ? l10n.text("voucherLimitUnlimited") : limitMb(terms.dataMb));
    if (terms.price) parts << limitPrice(*terms.price);
    return parts.join(QStringLiteral(" · "));
}

// The option lists read routerNow, terms and stamps, so they can be asked only once those members
// are set.
ResetForm::ResetForm(VoucherInfo info_, std::optional<QDateTime> routerNow_)
    : info(std::move(info_)), routerNow(std::move(routerNow_)), terms(PlanTerms::of(info.profile)),
      stamps(VoucherStamps::parse(info.comment, info.email)) {
    const auto expiries = expiryOptions();
    // pick comes last although it precedes keep in the list: with no date chosen yet, it would
    // leave the form not ready.
    if (expiries.contains(ResetExpiryOption::full))
        expiryOption = ResetExpiryOption::full;
    else if (expiries.contains(ResetExpiryOption::keep))
        expiryOption = ResetExpiryOption::keep;
    else if (!expiries.isEmpty())
        expiryOption = expiries.first();
    const auto data = dataOptions();
    // This is plan if the profile was decoded, else custom, whose amount of 0 keeps ready() false
    // until one is entered.
    if (!data.isEmpty()) dataOption = data.first();
}

std::optional<QDateTime> ResetForm::currentEnd() const { return limit_forms_detail::endOf(stamps); }

// A voucher that has not started has no expiry to reset. A started one needs a plan window or an
// existing end.
bool ResetForm::showExpiry() const {
    if (!stamps.started) return false;
    if (terms.windowSeconds >= 1) return true;
    return currentEnd().has_value();
}

QList<ResetExpiryOption> ResetForm::expiryOptions() const {
    if (!showExpiry()) return {};
    QList<ResetExpiryOption> out;
    // The full window is counted from the router's clock, so it is offered only when that time is
    // known.
    if (terms.windowSeconds > 0 && routerNow) out << ResetExpiryOption::full;
    out << ResetExpiryOption::pick;
    if (currentEnd()) out << ResetExpiryOption::keep;
    return out;
}

// Empty before the start, which leaves dataOption unset and data() at its default.
QList<ResetDataOption> ResetForm::dataOptions() const {
    if (!stamps.started) return {};
    QList<ResetDataOption> out;
    if (terms.decoded) out << ResetDataOption::plan;
    out << ResetDataOption::custom << ResetDataOption::unlimited << ResetDataOption::keep;
    return out;
}

// Counts from the router's present time, not from the old end.
std::optional<QDateTime> ResetForm::fullExpiry() const {
    if (!routerNow || terms.windowSeconds <= 0) return std::nullopt;
    return addRouterSeconds(*routerNow, terms.windowSeconds);
}

// No option and keep give the same default choice. Check ready() first, since pick passes on an
// empty date if none was set.
ExpiryChoice ResetForm::expiry() const {
    if (!expiryOption) return {};
    switch (*expiryOption) {
    case ResetExpiryOption::full: return ExpiryChoice{fullExpiry()};
    case ResetExpiryOption::pick: return ExpiryChoice{pickedExpiry};
    case ResetExpiryOption::keep: break;
    }
    return {};
}

// An amount of 0 stands for unlimited, which is why ready() demands at least 1 MB for custom: an
// empty custom field would otherwise mean unlimited.
DataChoice ResetForm::data() const {
    if (!dataOption) return {};
    switch (*dataOption) {
    case ResetDataOption::plan: return DataChoice{false, terms.dataMb > 0 ? terms.dataMb : 0};
    case ResetDataOption::custom: return DataChoice{false, dataInGb ? dataAmount * 1024 : dataAmount};
    case ResetDataOption::unlimited: return DataChoice{false, 0};
    case ResetDataOption::keep: break;
    }
    return {};
}

// Unset options pass, so a voucher with nothing to choose is ready at once.
bool ResetForm::ready() const {
    if (expiryOption == ResetExpiryOption::pick && !pickedExpiry) return false;
    if (dataOption == ResetDataOption::custom && (dataInGb ? dataAmount * 1024 : dataAmount) < 1) return false;
    return true;
}

// The totals include live sessions, so usage still running is named too.
QString ResetForm::eraseLine(const AppLocalizations& l10n) const {
    const qint64 bytes = info.totalBytesIn() + info.totalBytesOut();
    const qint64 uptime = info.totalUptimeSeconds();
    if (bytes == 0 && uptime == 0) return l10n.text("voucherLimitEraseNothing");
    return l10n.format("voucherLimitEraseUsed", {limitBytes(bytes), limitDuration(uptime)});
}

// A message takes precedence over the sale state. A failed sale leaves the switch and is worded
// with its detail, or an empty text if there is none.
QString extendOutcomeText(const AppLocalizations& l10n, const QString& code, const ExtendResult& result) {
    if (result.message) return *result.message;
    switch (result.sale.state) {
    case ExtensionSaleState::recorded: return l10n.format("voucherLimitOutcomeRecorded", {code});
    case ExtensionSaleState::trackingOff: return l10n.format("voucherLimitOutcomeTrackingOff", {code});
    case ExtensionSaleState::failed: break;
    }
    return l10n.format("voucherLimitOutcomeFailed", {code, result.sale.detail.value_or(QString())});
}

} // namespace qm
