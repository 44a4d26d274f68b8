#include "features/lan/model/port_limit.h"

#include "core/utils/clock.h"

#include <QRegularExpression>

#include <cmath>

namespace qm {

namespace port_limit_detail {
namespace {

constexpr std::int64_t kGb = 1073741824LL;
constexpr std::int64_t kMb = 1048576LL;
constexpr std::int64_t kMaxSpanSeconds = 315360000LL;

bool hasSpeed(const std::optional<SpeedValue>& v) { return v && !v->isZero(); }

// A whole number of 0 or more written with digits only; empty counts 0.
std::optional<std::int64_t> wholeOrEmpty(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return 0;
    if (t.size() > 12) return std::nullopt;
    for (const QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    return t.toLongLong();
}

} // namespace
} // namespace port_limit_detail

bool portLimitClockSet(std::optional<std::int64_t> now) { return now && *now >= kPortLimitClockSet; }

QString portLimitProblemName(PortLimitProblem p) {
    switch (p) {
    case PortLimitProblem::data: return QStringLiteral("data");
    case PortLimitProblem::duration: return QStringLiteral("duration");
    case PortLimitProblem::endAt: return QStringLiteral("endAt");
    case PortLimitProblem::noDuration: return QStringLiteral("noDuration");
    case PortLimitProblem::nothing: return QStringLiteral("nothing");
    case PortLimitProblem::speed: return QStringLiteral("speed");
    }
    return {};
}

QString portLimitPartStateName(PortLimitPartState s) {
    switch (s) {
    case PortLimitPartState::missing: return QStringLiteral("missing");
    case PortLimitPartState::wrong: return QStringLiteral("wrong");
    case PortLimitPartState::current: return QStringLiteral("current");
    }
    return {};
}

std::int64_t PortLimit::dataUsed() const { return stamp.usedBytes + (dropOn ? 0 : countedBytes); }

PortLimitState PortLimit::stateAt(std::optional<std::int64_t> now) const {
    if (stamp.held) return PortLimitState::held;
    if (stamp.limBytes > 0 && dataUsed() >= stamp.limBytes) return PortLimitState::usedUp;
    if (stamp.untilNum == 0) return PortLimitState::active;
    if (portLimitClockSet(now)) return *now < stamp.untilNum ? PortLimitState::active : PortLimitState::timeEnded;
    return PortLimitState::paused;
}

bool PortLimit::partial() const {
    return twinIds.isEmpty() || downIds.isEmpty() || upIds.isEmpty() || !wrongIds.isEmpty();
}

RateLimit PortLimit::rate() const {
    return RateLimit::parse(maxLimit.isEmpty() ? std::nullopt : std::optional<QString>(maxLimit), stamp.speedUnits);
}

std::optional<std::int64_t> PortLimit::secondsLeft(std::optional<std::int64_t> now) const {
    if (stamp.untilNum <= 0 || !portLimitClockSet(now)) return std::nullopt;
    const std::int64_t s = portLimitTimeOf(*now).secsTo(portLimitTimeOf(stamp.untilNum));
    return s > 0 ? s : 0;
}

PortLimitForm PortLimitForm::of(const PortLimit& limit) {
    PortLimitForm f;
    f.dataGb = limit.stamp.limBytes > 0
                   ? portLimitTwoDecimals(static_cast<double>(limit.stamp.limBytes) / port_limit_detail::kGb)
                   : QString();
    if (limit.stamp.untilNum > 0) {
        f.timeMode = PortLimitTimeMode::endAt;
        f.endTime = portLimitTimeOf(limit.stamp.untilNum);
    }
    f.rate = limit.rate();
    return f;
}

std::optional<PortLimitProblem> PortLimitForm::problem(std::int64_t now) const {
    const auto bytes = portLimitGbToBytes(dataGb);
    if (!bytes) return PortLimitProblem::data;
    if (timeMode == PortLimitTimeMode::endAt) {
        if (!endTime || now >= portLimitNumberOf(*endTime)) return PortLimitProblem::endAt;
    }
    if (timeMode == PortLimitTimeMode::duration) {
        const auto span = portLimitDurationSeconds(spanDays, spanHours, spanMinutes);
        if (!span) return PortLimitProblem::duration;
        if (*span == 0) return PortLimitProblem::noDuration;
    }
    if (timeMode == PortLimitTimeMode::none && *bytes == 0 && !port_limit_detail::hasSpeed(rate.download) &&
        !port_limit_detail::hasSpeed(rate.upload))
        return PortLimitProblem::nothing;
    return std::nullopt;
}

PortLimitStamp PortLimitForm::stamp(std::int64_t now, std::int64_t usedBytes) const {
    PortLimitStamp s;
    s.limBytes = portLimitGbToBytes(dataGb).value_or(0);
    switch (timeMode) {
    case PortLimitTimeMode::endAt: s.untilNum = endTime ? portLimitNumberOf(*endTime) : 0; break;
    case PortLimitTimeMode::duration:
        s.untilNum = portLimitAddSeconds(now, portLimitDurationSeconds(spanDays, spanHours, spanMinutes).value_or(0));
        break;
    case PortLimitTimeMode::none: s.untilNum = 0; break;
    }
    s.usedBytes = usedBytes;
    s.speedUnits = rate.speedUnits();
    return s;
}

std::optional<std::int64_t> PortLimitExtension::addBytes() const { return portLimitGbToBytes(addGb); }
std::optional<std::int64_t> PortLimitExtension::addSeconds() const {
    return portLimitDurationSeconds(addDays, addHours);
}

std::optional<PortLimitProblem> PortLimitExtension::problem() const {
    const auto b = addBytes();
    if (!b) return PortLimitProblem::data;
    const auto s = addSeconds();
    if (!s) return PortLimitProblem::duration;
    if (*b == 0 && *s == 0) return PortLimitProblem::nothing;
    return std::nullopt;
}

PortLimitStamp PortLimitExtension::apply(const PortLimit& limit, std::int64_t now) const {
    const std::int64_t b = addBytes().value_or(0);
    const std::int64_t s = addSeconds().value_or(0);
    PortLimitStamp out = limit.stamp;
    if (b != 0) out.limBytes = b + std::max(limit.stamp.limBytes, limit.dataUsed());
    if (s != 0) out.untilNum = portLimitAddSeconds(std::max(limit.stamp.untilNum, now), s);
    return out;
}

std::int64_t portLimitNow(std::optional<std::int64_t> routerNow, const Clock& clock) {
    if (portLimitClockSet(routerNow)) return *routerNow;
    return portLimitNumberOf(clock.now().toLocalTime());
}

PortLimitStamp portLimitWithFrom(PortLimitStamp next, const std::optional<PortLimitStamp>& old, std::int64_t now,
                                 bool keepEarlierStart) {
    if (next.untilNum <= 0)
        next.fromNum = 0;
    else if (old && old->untilNum == next.untilNum)
        next.fromNum = old->fromNum;
    else if (keepEarlierStart && old && old->untilNum > 0 && old->fromNum > 0 && old->fromNum < next.untilNum)
        next.fromNum = old->fromNum;
    else
        next.fromNum = now;
    return next;
}

std::optional<std::int64_t> portLimitDurationSeconds(const QString& days, const QString& hours,
                                                     const QString& minutes) {
    const auto d = port_limit_detail::wholeOrEmpty(days);
    const auto h = port_limit_detail::wholeOrEmpty(hours);
    const auto m = port_limit_detail::wholeOrEmpty(minutes);
    if (!d || !h || !m) return std::nullopt;
    const std::int64_t total = *d * 86400 + *h * 3600 + *m * 60;
    if (total > port_limit_detail::kMaxSpanSeconds) return std::nullopt;
    return total;
}

std::optional<std::int64_t> portLimitGbToBytes(const QString& text) {
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    if (t.isEmpty()) return 0;
    static const QRegularExpression decimal(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!decimal.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0 || v > 16384) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(v * static_cast<double>(port_limit_detail::kGb)));
}

QString formatLimitLeft(std::int64_t seconds) {
    const std::int64_t s = std::max<std::int64_t>(seconds, 0);
    const std::int64_t d = s / 86400;
    const std::int64_t h = (s % 86400) / 3600;
    const std::int64_t m = (s % 3600) / 60;
    if (d > 0) return h == 0 ? QStringLiteral("%1d").arg(d) : QStringLiteral("%1d %2h").arg(d).arg(h);
    if (h == 0) return QStringLiteral("%1m").arg(m);
    if (m == 0) return QStringLiteral("%1h").arg(h);
    return QStringLiteral("%1h %2m").arg(h).arg(m);
}

QString formatLimitLeftSpaced(std::int64_t seconds) {
    static const QRegularExpression unit(QStringLiteral("(\\d)([dhm])"));
    QString t = formatLimitLeft(seconds);
    t.replace(unit, QStringLiteral("\\1 \\2"));
    return t;
}

QString formatLimitEnd(std::int64_t number) {
    const QString d = QString::number(number).rightJustified(14, QLatin1Char('0'));
    return d.mid(0, 4) + QLatin1Char('-') + d.mid(4, 2) + QLatin1Char('-') + d.mid(6, 2) + QLatin1Char(' ') +
           d.mid(8, 2) + QLatin1Char(':') + d.mid(10, 2);
}

QString formatLimitBytes(std::int64_t bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes) / 1024;
    int step = 0;
    while (v >= 1024 && step < 3) {
        v /= 1024;
        ++step;
    }
    QString n = v < 100 ? QString::number(v, 'f', 1) : QString::number(v, 'f', 0);
    if (n.endsWith(QLatin1String(".0"))) n.chop(2);
    return n + QLatin1Char(' ') + QString::fromLatin1(units[step]);
}

std::optional<QString> portLimitSpeedText(const RateLimit& rate) {
    const bool down = port_limit_detail::hasSpeed(rate.download);
    const bool up = port_limit_detail::hasSpeed(rate.upload);
    if (!down && !up) return std::nullopt;
    const QString none = QStringLiteral("∞");
    return QStringLiteral("↓ ") + (down ? rate.download->label() : none) + QStringLiteral("  ↑ ") +
           (up ? rate.upload->label() : none);
}

QString rentPlanNameOf(const QString& name, std::int64_t megabytes, std::int64_t seconds, std::int64_t price) {
    const std::int64_t rounded = std::max<std::int64_t>(seconds, 0) + 1800;
    const std::int64_t days = rounded / 86400;
    const std::int64_t hours = rounded / 3600 - 24 * days;
    // The name stands as given: a "%" in it is no place marker.
    return QStringLiteral("Rent ") + name +
           QStringLiteral("_%1:1:0:%2:%3:0:%4").arg(megabytes).arg(days).arg(hours).arg(price);
}

QString renewPlanName(std::optional<std::int64_t> periodSeconds, std::int64_t limBytes, const QString& port,
                      std::int64_t price) {
    QString name = port;
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    const std::int64_t mb =
        limBytes < 1 ? 0
                     : static_cast<std::int64_t>(std::llround(static_cast<double>(limBytes) / port_limit_detail::kMb));
    return rentPlanNameOf(name, mb, periodSeconds.value_or(0), price);
}

QString portLimitTwoDecimals(double value) {
    static const QRegularExpression tail(QStringLiteral("\\.?0+$"));
    QString t = QString::number(value, 'f', 2);
    t.remove(tail);
    return t.isEmpty() ? QStringLiteral("0") : t;
}

std::optional<QString> PortLimitInstallResult::problem() const {
    if (error) return error;
    if (!failures.isEmpty()) return failures.join(QStringLiteral("; "));
    return std::nullopt;
}

QString PortLimitInstallResult::toString() const {
    const auto p = problem();
    return QStringLiteral("PortLimitInstallResult(") + (p ? *p : QStringLiteral("%1 written").arg(written)) +
           QLatin1Char(')');
}

} // namespace qm
