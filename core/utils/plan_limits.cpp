#include "core/utils/plan_limits.h"

#include "core/utils/arith.h"

#include <QHashFunctions>
#include <QRegularExpression>

#include <cmath>

namespace qm {

namespace plan_limits_detail {
namespace {

// At most two decimals.
bool readsCleanly(double x) { return std::fabs(x * 100.0 - std::round(x * 100.0)) < 0.000001; }

// Whole part, towards zero; for the non-negative counts here.
qint64 wholeOf(const QString& text) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

const char* modeName(DurationMode mode) {
    switch (mode) {
    case DurationMode::time: return "time";
    case DurationMode::uptime: return "uptime";
    case DurationMode::none: return "none";
    }
    return "none";
}

std::optional<qint64> rateOf(const QString& piece) {
    static const QRegularExpression re(QStringLiteral("^(\\d+(?:\\.\\d+)?)\\s*([kKmMgG])?$"));
    const auto m = re.match(piece.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    double factor = 1;
    const QString letter = m.captured(2).toLower();
    if (letter == QLatin1String("k"))
        factor = 1e3;
    else if (letter == QLatin1String("m"))
        factor = 1e6;
    else if (letter == QLatin1String("g"))
        factor = 1e9;
    return std::llround(m.captured(1).toDouble() * factor);
}

} // namespace
} // namespace plan_limits_detail

QString speedUnitLabel(SpeedUnit unit) {
    switch (unit) {
    case SpeedUnit::kbps: return QStringLiteral("kbps");
    case SpeedUnit::mbps: return QStringLiteral("Mbps");
    case SpeedUnit::mBps: return QStringLiteral("MBps");
    case SpeedUnit::gbps: return QStringLiteral("Gbps");
    }
    return QString();
}

qint64 speedUnitBits(SpeedUnit unit) {
    switch (unit) {
    case SpeedUnit::kbps: return 1'000;
    case SpeedUnit::mbps: return 1'000'000;
    case SpeedUnit::mBps: return 8'000'000;
    case SpeedUnit::gbps: return 1'000'000'000;
    }
    return 1;
}

QString formatAmount(double amount) {
    if (!std::isfinite(amount)) return QStringLiteral("0");
    if (amount == std::floor(amount)) return QString::number(static_cast<qint64>(amount));
    QString text = QString::number(amount, 'f', 2);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    if (text == QLatin1String("-0")) return QStringLiteral("0");
    return text;
}

qint64 SpeedValue::bitsPerSecond() const { return std::llround(amount * static_cast<double>(speedUnitBits(unit))); }

QString SpeedValue::label() const { return formatAmount(amount) + QLatin1Char(' ') + speedUnitLabel(unit); }

SpeedValue SpeedValue::normalised() const { return ofBits(bitsPerSecond(), unit == SpeedUnit::mBps); }

SpeedValue SpeedValue::ofBits(qint64 bits, bool bytes) {
    const double b = static_cast<double>(bits);
    if (bytes && bits > 0 && plan_limits_detail::readsCleanly(b / 8e6)) return {b / 8e6, SpeedUnit::mBps};
    for (const SpeedUnit u : {SpeedUnit::gbps, SpeedUnit::mbps, SpeedUnit::kbps}) {
        const double x = b / static_cast<double>(speedUnitBits(u));
        if (x >= 1 && plan_limits_detail::readsCleanly(x)) return {x, u};
    }
    return {b / 1e3, SpeedUnit::kbps};
}

QString SpeedValue::toString() const { return QStringLiteral("SpeedValue(") + label() + QLatin1Char(')'); }

size_t qHash(const SpeedValue& value, size_t seed) noexcept {
    return qHashMulti(seed, value.amount, static_cast<int>(value.unit));
}

QString formatSpeed(qint64 bits) { return SpeedValue::ofBits(bits).label(); }

RateLimit RateLimit::parse(const std::optional<QString>& text, int speedUnits) {
    RateLimit out;
    const QString t = text.value_or(QString()).trimmed();
    if (t.isEmpty()) return out;
    qsizetype space = -1;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t.at(i).isSpace()) {
            space = i;
            break;
        }
    }
    const QString pair = space < 0 ? t : t.left(space);
    if (space >= 0) out.rest = t.mid(space + 1).trimmed();
    const QStringList pieces = pair.split(QLatin1Char('/'));
    const std::optional<qint64> up = plan_limits_detail::rateOf(pieces.at(0));
    const std::optional<qint64> down = pieces.size() > 1 ? plan_limits_detail::rateOf(pieces.at(1)) : up;
    if (down) out.download = SpeedValue::ofBits(*down, (speedUnits & 1) != 0);
    if (up) out.upload = SpeedValue::ofBits(*up, (speedUnits & 2) != 0);
    return out;
}

QString RateLimit::routerRate(qint64 bits) {
    if (bits < 1) return QStringLiteral("0");
    if (bits % 1'000'000'000 == 0) return QString::number(bits / 1'000'000'000) + QLatin1Char('G');
    if (bits % 1'000'000 == 0) return QString::number(bits / 1'000'000) + QLatin1Char('M');
    if (bits % 1'000 == 0) return QString::number(bits / 1'000) + QLatin1Char('k');
    return QString::number(bits);
}

QString RateLimit::encode() const {
    if (!download && !upload) return QString();
    QString out = routerRate(upload ? upload->bitsPerSecond() : 0) + QLatin1Char('/') +
                  routerRate(download ? download->bitsPerSecond() : 0);
    if (!rest.isEmpty()) out += QLatin1Char(' ') + rest;
    return out;
}

int RateLimit::speedUnits() const {
    int mask = 0;
    if (download && download->unit == SpeedUnit::mBps) mask |= 1;
    if (upload && upload->unit == SpeedUnit::mBps) mask |= 2;
    return mask;
}

QString RateLimit::summary(const QString& noLimit, const QString& unset) const {
    if (!download && !upload) return noLimit;
    const QString down = download && !download->isZero() ? download->label() : unset;
    const QString up = upload && upload->bitsPerSecond() > 0 ? upload->label() : unset;
    return QStringLiteral("↓ ") + down + QStringLiteral("  ↑ ") + up;
}

QString RateLimit::toString() const { return QStringLiteral("RateLimit(") + encode() + QLatin1Char(')'); }

QString dataUnitLabel(DataUnit unit) { return unit == DataUnit::gb ? QStringLiteral("GB") : QStringLiteral("MB"); }

qint64 dataUnitMb(DataUnit unit) { return unit == DataUnit::gb ? 1024 : 1; }

DataLimit DataLimit::of(DataUnit unit, double amount) {
    return {std::llround(amount * static_cast<double>(dataUnitMb(unit)))};
}

DataUnit DataLimit::displayUnit() const { return mb >= 1024 && mb % 256 == 0 ? DataUnit::gb : DataUnit::mb; }

double DataLimit::amount() const { return static_cast<double>(mb) / static_cast<double>(dataUnitMb(displayUnit())); }

QString DataLimit::label() const {
    if (mb < 1) return QString();
    return formatAmount(amount()) + QLatin1Char(' ') + dataUnitLabel(displayUnit());
}

QString DataLimit::toString() const { return QStringLiteral("DataLimit(%1 MB)").arg(mb); }

qint64 durationUnitSeconds(DurationUnit unit) {
    switch (unit) {
    case DurationUnit::minutes: return 60;
    case DurationUnit::hours: return 3'600;
    case DurationUnit::days: return 86'400;
    case DurationUnit::months: return 2'592'000;
    }
    return 60;
}

qint64 DurationSpan::seconds() const {
    std::optional<qint64> s = plusTimes(0, months, 2'592'000);
    s = plusTimes(s, days, 86'400);
    s = plusTimes(s, hours, 3'600);
    // Seconds too many to hold are out of range, as negative ones are.
    return plusTimes(s, minutes, 60).value_or(0);
}

DurationUnit DurationSpan::unit() const {
    QList<DurationUnit> set;
    if (months > 0) set << DurationUnit::months;
    if (days > 0) set << DurationUnit::days;
    if (hours > 0) set << DurationUnit::hours;
    if (minutes > 0) set << DurationUnit::minutes;
    if (set.isEmpty()) return DurationUnit::days;
    if (set.size() == 1) return set.front();
    const double s = static_cast<double>(seconds());
    for (const DurationUnit u : {DurationUnit::months, DurationUnit::days, DurationUnit::hours}) {
        const double x = s / static_cast<double>(durationUnitSeconds(u));
        if (x >= 1 && plan_limits_detail::readsCleanly(x)) return u;
    }
    return DurationUnit::minutes;
}

double DurationSpan::amount() const {
    if (months <= 0 && days <= 0 && hours <= 0 && minutes <= 0) return 0;
    return static_cast<double>(seconds()) / static_cast<double>(durationUnitSeconds(unit()));
}

DurationSpan DurationSpan::of(DurationUnit unit, double amount) {
    const qint64 s = std::llround(static_cast<double>(durationUnitSeconds(unit)) * amount);
    if (s < 1) return {};
    if (amount == std::floor(amount)) {
        const auto n = static_cast<qint64>(amount);
        switch (unit) {
        case DurationUnit::months: return {n, 0, 0, 0};
        case DurationUnit::days: return {0, n, 0, 0};
        case DurationUnit::hours: return {0, 0, n, 0};
        case DurationUnit::minutes: return {0, 0, 0, n};
        }
    }
    return {0, s / 86'400, (s % 86'400) / 3'600, (s % 3'600) / 60};
}

bool DurationSpan::sameAs(DurationUnit u, double x) const {
    return !isZero() && unit() == u && std::fabs(amount() - x) < 1e-9;
}

DurationSpan DurationSpan::fromFields(const QString& months, const QString& days, const QString& hours,
                                      const QString& minutes) {
    return {plan_limits_detail::wholeOf(months), plan_limits_detail::wholeOf(days), plan_limits_detail::wholeOf(hours),
            plan_limits_detail::wholeOf(minutes)};
}

QString DurationSpan::field(qint64 value) { return value > 0 ? QString::number(value) : QString(); }

QString DurationSpan::toString() const {
    return QStringLiteral("DurationSpan(%1:%2:%3:%4)").arg(months).arg(days).arg(hours).arg(minutes);
}

PlanDuration PlanDuration::fromForm(std::optional<bool> timePlan, DurationSpan expiry, DurationSpan span) {
    PlanDuration d;
    d.mode = !timePlan ? DurationMode::none : (*timePlan ? DurationMode::time : DurationMode::uptime);
    d.span = span;
    d.expiry = expiry;
    return d;
}

std::optional<bool> PlanDuration::formMode() const {
    if (isNone()) return std::nullopt;
    return mode == DurationMode::time;
}

QString PlanDuration::toString() const {
    return QStringLiteral("PlanDuration(%1, %2, %3)")
        .arg(QLatin1String(plan_limits_detail::modeName(mode)), span.toString(), expiry.toString());
}

} // namespace qm
