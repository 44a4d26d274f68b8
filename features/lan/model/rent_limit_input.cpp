/*
 * Holds what the user typed or picked for a rental's limit and converts it to and from the limit
 * model. A limit that was read enters through of(), edits return changed copies, problem() judges
 * the result and toForm() hands it on. The switches data, time and speed decide what counts, so
 * texts behind a switched-off part can stay filled without taking effect. The free functions at
 * the end derive the plan name, the sale code and the price.
 */
#include "features/lan/model/rent_limit_input.h"

#include <cmath>

namespace qm {

namespace rent_limit_input_detail {
namespace {

// Both sizes are binary, so one GB is 1024 MB. The divisions by 1024 in dataGb and withDataLimit
// rely on that ratio.
constexpr double kGb = 1073741824.0;
constexpr double kMb = 1048576.0;

// Trimmed, "," read as "."; none when not a finite number.
std::optional<double> numberOf(const QString& text) {
    QString t = text.trimmed();
    // A comma is a decimal sign here, not a thousands separator: "1,5" gives 1.5, while "1,234.5"
    // becomes "1.234.5" and fails to parse.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    if (t.isEmpty()) return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<SpeedValue> mbps(const QString& text) {
    const auto v = numberOf(text);
    if (!v || *v <= 0) return std::nullopt;
    return SpeedValue{*v, SpeedUnit::mbps};
}

// An empty text means no speed was typed and is fine, and so is zero. "abc" and "-1" are bad.
bool badSpeed(const QString& text) {
    if (text.trimmed().isEmpty()) return false;
    const auto v = numberOf(text);
    return !v || *v < 0;
}

bool hasSpeed(const std::optional<SpeedValue>& v) { return v && !v->isZero(); }

QString wholeText(qint64 v) { return v > 0 ? QString::number(v) : QString(); }

// A decimal text without exponent and without trailing zeros.
QString decimalText(double v) {
    // Fixed notation with 12 decimals avoids an exponent for small values. The padding is then
    // cut: "0.500000000000" ends as "0.5" and "2.000000000000" as "2", because the loop stops at
    // the point before reaching the whole digits.
    QString t = QString::number(v, 'f', 12);
    if (t.contains(QLatin1Char('.'))) {
        while (t.endsWith(QLatin1Char('0'))) t.chop(1);
        if (t.endsWith(QLatin1Char('.'))) t.chop(1);
    }
    return t;
}

} // namespace
} // namespace rent_limit_input_detail

RentLimitInput RentLimitInput::copyWith(const Changes& c) const {
    RentLimitInput out = *this;
    if (c.data) out.data = *c.data;
    if (c.dataAmount) out.dataAmount = *c.dataAmount;
    if (c.dataInMb) out.dataInMb = *c.dataInMb;
    if (c.time) out.time = *c.time;
    if (c.timeMode) out.timeMode = *c.timeMode;
    if (c.days) out.days = *c.days;
    if (c.hours) out.hours = *c.hours;
    if (c.minutes) out.minutes = *c.minutes;
    // endAt and rate are optionals inside optionals. The outer one says whether to change the
    // field and the inner one is the new value, so a caller can also clear the field.
    if (c.endAt) out.endAt = *c.endAt;
    if (c.speed) out.speed = *c.speed;
    if (c.rate) out.rate = *c.rate;
    return out;
}

const RentLimitInput& RentLimitInput::empty() {
    static const RentLimitInput kEmpty;
    return kEmpty;
}

RentLimitInput RentLimitInput::of(const std::optional<PortLimit>& limit) {
    if (!limit) return empty();
    RentLimitInput in;
    const std::int64_t lim = limit->stamp.limBytes;
    in.data = lim > 0;
    // Caps below one GB are shown in MB. For example, 536870912 bytes is divided by kMb and gives
    // 512, while 2147483648 bytes is divided by kGb and gives 2.
    in.dataInMb = lim > 0 && lim < 1073741824LL;
    if (lim > 0)
        in.dataAmount = portLimitTwoDecimals(
            static_cast<double>(lim) / (in.dataInMb ? rent_limit_input_detail::kMb : rent_limit_input_detail::kGb));
    in.time = limit->stamp.untilNum > 0;
    // The stamp holds an end and not the span it came from, so a limit with an end opens in end
    // mode with the day, hour and minute texts empty.
    in.timeMode = in.time ? PortLimitTimeMode::endAt : PortLimitTimeMode::duration;
    if (in.time) in.endAt = portLimitTimeOf(limit->stamp.untilNum);
    const RateLimit rate = limit->rate();
    const bool down = rent_limit_input_detail::hasSpeed(rate.download);
    const bool up = rent_limit_input_detail::hasSpeed(rate.upload);
    in.speed = down || up;
    if (const auto d = rentMbpsOf(rate.download)) in.downMbps = portLimitTwoDecimals(*d);
    if (const auto u = rentMbpsOf(rate.upload)) in.upMbps = portLimitTwoDecimals(*u);
    // Keeping the rate that was read makes speedLimit return it as it is, instead of rebuilding it
    // from the shortened Mbps texts.
    if (in.speed) in.rate = rate;
    return in;
}

QString RentLimitInput::dataGb() const {
    if (!data) return {};
    if (!dataInMb) return dataAmount;
    const auto mb = rent_limit_input_detail::numberOf(dataAmount);
    // A non-number keeps an unreadable MB amount distinct from the empty text that means data is
    // off.
    if (!mb) return QStringLiteral("x");
    // The form takes GB, so 512 MB becomes "0.5" and 1536 MB becomes "1.5".
    return rent_limit_input_detail::decimalText(*mb / 1024.0);
}

RateLimit RentLimitInput::speedLimit() const {
    if (!speed) return {};
    // A picked rate wins over the typed Mbps texts, even when those are filled.
    if (rate) return *rate;
    RateLimit r;
    r.download = rent_limit_input_detail::mbps(downMbps);
    r.upload = rent_limit_input_detail::mbps(upMbps);
    return r;
}

PortLimitForm RentLimitInput::toForm() const {
    PortLimitForm f;
    f.dataGb = dataGb();
    // The duration texts and the end are copied whatever the switch says. The mode none is what
    // tells the form that time is off.
    f.timeMode = time ? timeMode : PortLimitTimeMode::none;
    f.spanDays = days;
    f.spanHours = hours;
    f.spanMinutes = minutes;
    f.endTime = endAt;
    f.rate = speedLimit();
    return f;
}

std::optional<PortLimitProblem> RentLimitInput::problem(std::int64_t now) const {
    // An input with everything off is a valid unlimited rental, so it passes before any field is
    // looked at.
    if (!data && !time && !speed) return std::nullopt;
    if (data) {
        const auto bytes = portLimitGbToBytes(dataGb());
        // With the data switch on, an amount of zero is as wrong as an unreadable one. Being
        // checked first, data is also the problem reported when several parts are wrong.
        if (!bytes || *bytes == 0) return PortLimitProblem::data;
    }
    if (speed) {
        const RateLimit r = speedLimit();
        // One direction is enough: without a picked rate, 10 down with an empty up passes, while 0
        // and 0 or a negative text fails.
        if (rent_limit_input_detail::badSpeed(downMbps) || rent_limit_input_detail::badSpeed(upMbps) ||
            (!rent_limit_input_detail::hasSpeed(r.download) && !rent_limit_input_detail::hasSpeed(r.upload)))
            return PortLimitProblem::speed;
    }
    const auto p = toForm().problem(now);
    if (p == PortLimitProblem::nothing) return std::nullopt;
    return p;
}

DurationSpan RentLimitInput::span() const { return DurationSpan::fromFields(QString(), days, hours, minutes); }

DataLimit RentLimitInput::dataLimit() const {
    const auto v = rent_limit_input_detail::numberOf(dataAmount);
    if (!data || !v || *v <= 0) return DataLimit{};
    return DataLimit::of(dataInMb ? DataUnit::mb : DataUnit::gb, *v);
}

RentLimitInput RentLimitInput::withSpeedLimit(const RateLimit& picked) const {
    RentLimitInput out = *this;
    // A pick without speed in either direction turns the switch off. The pick is still stored, but
    // speedLimit then returns an empty limit.
    out.speed = rent_limit_input_detail::hasSpeed(picked.download) || rent_limit_input_detail::hasSpeed(picked.upload);
    out.rate = picked;
    return out;
}

RentLimitInput RentLimitInput::withSpan(const DurationSpan& picked) const {
    RentLimitInput out = *this;
    // A zero span switches time off. The mode is left alone, so in end mode the new fields do not
    // count towards the plan name.
    out.time = !picked.isZero();
    // There is no months field, so a month is folded in as 30 days: 1 month and 5 days become
    // "35".
    out.days = rent_limit_input_detail::wholeText(picked.months * 30 + picked.days);
    out.hours = rent_limit_input_detail::wholeText(picked.hours);
    out.minutes = rent_limit_input_detail::wholeText(picked.minutes);
    return out;
}

RentLimitInput RentLimitInput::withDataLimit(const DataLimit& picked) const {
    RentLimitInput out = *this;
    const qint64 m = picked.mb;
    out.data = m > 0;
    // GB is used from 1024 MB upwards and in quarter steps, which two decimals show exactly: 1536
    // becomes 1.5 GB, while 1500 and 512 stay in MB.
    out.dataInMb = m < 1024 || m % 256 != 0;
    out.dataAmount =
        m > 0 ? formatAmount(out.dataInMb ? static_cast<double>(m) : static_cast<double>(m) / 1024.0) : QString();
    return out;
}

std::optional<double> rentMbpsOf(const std::optional<SpeedValue>& value) {
    if (!value || value->isZero()) return std::nullopt;
    return static_cast<double>(value->bitsPerSecond()) / 1'000'000.0;
}

QString rentPlanName(const RentLimitInput& input, std::int64_t now, const QString& port, std::int64_t price) {
    QString name = port;
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    std::int64_t mb = 0;
    if (input.data) {
        // Takes the amount through the form, so MB and GB inputs meet in one unit. 1.5 GB comes
        // out as 1536, and an amount that cannot be read counts as 0.
        const std::int64_t bytes = portLimitGbToBytes(input.toForm().dataGb).value_or(0);
        mb = std::llround(static_cast<double>(bytes) / rent_limit_input_detail::kMb);
    }
    std::int64_t seconds = 0;
    if (input.time) {
        // A duration is added up from its texts, while an end is measured from now. Both times of
        // that difference pass through portLimitTimeOf, so they are on the same footing.
        if (input.timeMode == PortLimitTimeMode::duration)
            seconds = portLimitDurationSeconds(input.days, input.hours, input.minutes).value_or(0);
        else if (input.timeMode == PortLimitTimeMode::endAt && input.endAt)
            seconds = portLimitTimeOf(now).secsTo(portLimitTimeOf(portLimitNumberOf(*input.endAt)));
    }
    return rentPlanNameOf(name, mb, seconds, price);
}

QString rentSaleCode(const QString& port) { return QStringLiteral("rent-") + port; }

std::optional<std::int64_t> rentPriceOf(const QString& text) {
    const QString t = text.trimmed();
    // At most 18 digits are taken because each such number fits a signed 64-bit value, so the
    // conversion below cannot overflow.
    if (t.isEmpty() || t.size() > 18) return std::nullopt;
    // Signs, separators and non-ASCII digits are refused: "1500" passes, "-5" and "1,500" do not.
    for (const QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    return t.toLongLong();
}

} // namespace qm
