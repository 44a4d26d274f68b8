#include "core/scripts/plans/plan_name.h"

#include "core/utils/app_exception.h"
#include "core/utils/arith.h"

#include <QRegularExpression>

#include <limits>

namespace qm {

namespace plan_name_detail {
namespace {

const QRegularExpression& displayPattern() {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9 .+\\-()#&!@%]+$"));
    return re;
}

const QRegularExpression& displayCharPattern() {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9 .+\\-()#&!@%]$"));
    return re;
}

// A trimmed field as an integer, or none.
std::optional<qint64> integerOf(const QString& text) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

qint64 integerOr0(const QString& text) { return integerOf(text).value_or(0); }

// None when the seconds do not fit: such a group is out of range.
std::optional<qint64> groupSeconds(qint64 months, qint64 days, qint64 hours, qint64 minutes) {
    std::optional<qint64> s = plusTimes(0, months, 2'592'000);
    s = plusTimes(s, days, 86'400);
    s = plusTimes(s, hours, 3'600);
    return plusTimes(s, minutes, 60);
}

// Whole MB whose bytes a router limit can hold.
bool fitsAsBytes(qint64 mb) { return mb <= std::numeric_limits<qint64>::max() / kBytesPerMb; }

// Digits of a duration as a number, 0 when absent; none when they do not fit.
std::optional<qint64> durationDigits(const QString& digits) {
    if (digits.isEmpty()) return 0;
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// The fields after the first "_", or none when there is no "_" or it ends the name.
std::optional<QStringList> fieldsAfterFirst(const QString& name) {
    const qsizetype at = name.indexOf(QLatin1Char('_'));
    if (at < 0 || at == name.size() - 1) return std::nullopt;
    return name.mid(at + 1).split(QLatin1Char(':'));
}

std::optional<QStringList> fieldsAfterLast(const QString& name) {
    const qsizetype at = name.lastIndexOf(QLatin1Char('_'));
    if (at < 0 || at == name.size() - 1) return std::nullopt;
    return name.mid(at + 1).split(QLatin1Char(':'));
}

QString orZero(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? QStringLiteral("0") : t;
}

QString zeroAsEmpty(const QString& field) { return field == QLatin1String("0") ? QString() : field; }

} // namespace
} // namespace plan_name_detail

Profile Profile::fromRow(const RouterRow& row) {
    if (!row.contains(QStringLiteral(".id"))) throw AppException(QStringLiteral("A profile row has no .id."));
    Profile p;
    p.id = rowText(row, QStringLiteral(".id"));
    if (row.contains(QStringLiteral("name"))) {
        p.fullName = rowText(row, QStringLiteral("name"));
        p.displayName = planDisplayNameOf(*p.fullName);
    }
    if (row.contains(QStringLiteral("shared-users"))) p.sharedUsers = rowText(row, QStringLiteral("shared-users"));
    if (row.contains(QStringLiteral("rate-limit"))) p.rateLimit = rowText(row, QStringLiteral("rate-limit"));
    return p;
}

void PlanRouterData::set(const QString& key, const QString& value) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    entries_.append({key, value});
}

std::optional<QString> PlanRouterData::value(const QString& key) const {
    for (const auto& entry : entries_)
        if (entry.first == key) return entry.second;
    return std::nullopt;
}

QStringList PlanRouterData::keys() const {
    QStringList out;
    for (const auto& entry : entries_) out << entry.first;
    return out;
}

QStringList PlanRouterData::words() const {
    QStringList out;
    for (const auto& entry : entries_) out << QLatin1Char('=') + entry.first + QLatin1Char('=') + entry.second;
    return out;
}

HotspotPlanForm HotspotPlanForm::fromProfile(const std::optional<QString>& fullName,
                                             const std::optional<QString>& rateLimit,
                                             const std::optional<QString>& sharedUsers) {
    HotspotPlanForm f;
    const QString name = fullName.value_or(QString());
    f.sharedUsers = sharedUsers && !sharedUsers->isEmpty() ? *sharedUsers : QStringLiteral("1");
    f.rateLimit = rateLimit.value_or(QString());
    f.speedUnits = planSpeedUnitsOf(name);
    const QStringList pieces = name.split(QLatin1Char('_'));
    f.name = pieces.front();
    if (pieces.size() < 2) return f;
    const QStringList fields = pieces.at(1).split(QLatin1Char(':'));
    if (fields.size() < 6) return f;
    const qint64 data = plan_name_detail::integerOr0(fields.at(0));
    if (data < 1) {
        f.dataAmount.clear();
        f.dataInGb = false;
    } else if (data % 1024 == 0) {
        f.dataAmount = QString::number(data / 1024);
        f.dataInGb = true;
    } else {
        f.dataAmount = QString::number(data);
        f.dataInGb = false;
    }
    f.months = plan_name_detail::zeroAsEmpty(fields.at(2));
    f.days = plan_name_detail::zeroAsEmpty(fields.at(3));
    f.hours = plan_name_detail::zeroAsEmpty(fields.at(4));
    f.minutes = plan_name_detail::zeroAsEmpty(fields.at(5));
    f.mode = fields.at(1) == QLatin1String("1");
    f.macBinding = fields.size() >= 8 && fields.at(7) == QLatin1String("1");
    if (fields.size() >= 7) f.price = plan_name_detail::zeroAsEmpty(fields.at(6));
    if (fields.size() >= 12 && f.mode == false) {
        f.expiryMonths = plan_name_detail::zeroAsEmpty(fields.at(8));
        f.expiryDays = plan_name_detail::zeroAsEmpty(fields.at(9));
        f.expiryHours = plan_name_detail::zeroAsEmpty(fields.at(10));
        f.expiryMinutes = plan_name_detail::zeroAsEmpty(fields.at(11));
    }
    return f;
}

std::optional<qint64> HotspotPlanForm::dataLimitMb() const {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString t = dataAmount.trimmed();
    if (t.isEmpty()) return 0;
    if (!digits.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    // Beyond any data limit a router holds.
    if (!ok || n > (qint64(1) << 40)) return std::nullopt;
    return dataInGb ? n * 1024 : n;
}

std::optional<PlanFormError> HotspotPlanForm::error() const {
    if (const auto e = planNameError(name, currentName, takenNames)) return e;
    if (!dataLimitMb()) return PlanFormError::dataLimitNotWhole;
    return std::nullopt;
}

QString HotspotPlanForm::fullName() const {
    QStringList parts;
    parts << QString::number(dataLimitMb().value_or(0));
    parts << (mode == true ? QStringLiteral("1") : QStringLiteral("0"));
    parts << plan_name_detail::orZero(months) << plan_name_detail::orZero(days) << plan_name_detail::orZero(hours)
          << plan_name_detail::orZero(minutes);
    parts << plan_name_detail::orZero(price);
    parts << (macBinding ? QStringLiteral("1") : QStringLiteral("0"));
    parts << plan_name_detail::orZero(expiryMonths) << plan_name_detail::orZero(expiryDays)
          << plan_name_detail::orZero(expiryHours) << plan_name_detail::orZero(expiryMinutes);
    return name.trimmed() + QLatin1Char('_') + parts.join(QLatin1Char(':')) + planSpeedUnitsSuffix(speedUnits);
}

qint64 HotspotPlanForm::uptimeSeconds() const {
    return plan_name_detail::groupSeconds(plan_name_detail::integerOr0(months), plan_name_detail::integerOr0(days),
                                          plan_name_detail::integerOr0(hours), plan_name_detail::integerOr0(minutes))
        .value_or(0);
}

QString HotspotPlanForm::autoTimeout() const {
    const qint64 d =
        plusTimes(plan_name_detail::integerOr0(days), plan_name_detail::integerOr0(months), 30)
            .value_or(0);
    const qint64 h = plan_name_detail::integerOr0(hours);
    const qint64 m = plan_name_detail::integerOr0(minutes);
    QString out;
    if (d > 0) out += QString::number(d) + QLatin1Char('d');
    if (h > 0) out += QString::number(h) + QLatin1Char('h');
    if (m > 0) out += QString::number(m) + QLatin1Char('m');
    return out;
}

std::optional<PlanFormError> planNameError(const QString& name, const std::optional<QString>& currentName,
                                           const QStringList& takenNames) {
    const QString t = name.trimmed();
    if (t.isEmpty()) return PlanFormError::nameRequired;
    if (currentName && t == currentName->trimmed()) return std::nullopt;
    if (t.size() > 30) return PlanFormError::nameTooLong;
    if (!plan_name_detail::displayPattern().match(t).hasMatch()) return PlanFormError::nameInvalid;
    if (isRouterDefaultPlan(t)) return PlanFormError::nameTaken;
    const QString lower = t.toLower();
    for (const QString& taken : takenNames)
        if (taken.trimmed().toLower() == lower) return PlanFormError::nameTaken;
    return std::nullopt;
}

std::optional<QString> planNameBadCharacter(const QString& name) {
    const QString t = name.trimmed();
    for (const char32_t cp : t.toUcs4()) {
        const QString c = QString::fromUcs4(&cp, 1);
        if (plan_name_detail::displayCharPattern().match(c).hasMatch()) continue;
        if (cp > 31 && cp != 127 && !QChar::isSpace(cp)) return c;
        return QStringLiteral("U+%1").arg(static_cast<uint>(cp), 4, 16, QLatin1Char('0')).toUpper();
    }
    return std::nullopt;
}

bool isRouterDefaultPlan(const QString& name) { return name.trimmed().toLower() == QLatin1String("default"); }

bool isManagedPlanName(const std::optional<QString>& name) {
    const auto fields = plan_name_detail::fieldsAfterFirst(name.value_or(QString()));
    return fields && fields->size() >= 7;
}

QString planDisplayNameOf(const QString& fullName) {
    const qsizetype at = fullName.indexOf(QLatin1Char('_'));
    return at < 0 ? fullName : fullName.left(at);
}

PlanLimits parsePlanLimits(const QString& fullName) {
    const auto fields = plan_name_detail::fieldsAfterFirst(fullName);
    if (!fields || fields->size() < 7) return {};
    const QStringList& f = *fields;
    PlanLimits out;
    const qint64 mb = plan_name_detail::integerOr0(f.at(0));
    out.dataMb = mb > 0 && plan_name_detail::fitsAsBytes(mb) ? mb : 0;
    out.timePlan = f.at(1).trimmed() == QLatin1String("1");
    const std::optional<qint64> g =
        plan_name_detail::groupSeconds(plan_name_detail::integerOr0(f.at(2)), plan_name_detail::integerOr0(f.at(3)),
                                       plan_name_detail::integerOr0(f.at(4)), plan_name_detail::integerOr0(f.at(5)));
    // Seconds too many to hold are out of range, as negative ones are.
    const qint64 seconds = g && *g >= 0 ? *g : 0;
    out.uptimeSeconds = out.timePlan ? 0 : seconds;
    out.windowSeconds = seconds;
    return out;
}

std::optional<qint64> planPriceOf(const QString& fullName) {
    const auto fields = plan_name_detail::fieldsAfterLast(fullName);
    if (!fields || fields->size() < 7) return std::nullopt;
    return plan_name_detail::integerOf(fields->at(6));
}

int planSpeedUnitsOf(const QString& fullName) {
    const auto fields = plan_name_detail::fieldsAfterLast(fullName);
    if (!fields || fields->size() < 13) return 0;
    const auto n = plan_name_detail::integerOf(fields->at(12));
    return n && *n >= 0 && *n <= 3 ? static_cast<int>(*n) : 0;
}

QString planSpeedUnitsSuffix(int units) { return units != 0 ? QLatin1Char(':') + QString::number(units) : QString(); }

QStringList creationLimitWords(const PlanLimits& limits) {
    QStringList out;
    if (limits.dataMb > 0 && plan_name_detail::fitsAsBytes(limits.dataMb))
        out << QStringLiteral("=limit-bytes-total=") + QString::number(limits.dataMb * kBytesPerMb);
    if (limits.uptimeSeconds > 0) out << QStringLiteral("=limit-uptime=") + routerOsTime(limits.uptimeSeconds);
    return out;
}

QString creationLimitScriptWords(const PlanLimits& limits) {
    QStringList parts;
    for (const QString& w : creationLimitWords(limits)) parts << w.mid(1);
    return parts.isEmpty() ? QString() : QLatin1Char(' ') + parts.join(QLatin1Char(' '));
}

QString routerOsTime(qint64 seconds) {
    const qint64 days = seconds / 86'400;
    const qint64 rest = seconds % 86'400;
    const QString clock = QStringLiteral("%1:%2:%3")
                              .arg(rest / 3'600, 2, 10, QLatin1Char('0'))
                              .arg((rest % 3'600) / 60, 2, 10, QLatin1Char('0'))
                              .arg(rest % 60, 2, 10, QLatin1Char('0'));
    return days >= 1 ? QString::number(days) + QLatin1Char('d') + clock : clock;
}

qint64 parseRouterOsDuration(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return 0;
    // The clock form, with the weeks and days RouterOS puts in front ("4w2d00:00:00").
    static const QRegularExpression clock(QStringLiteral("^(?:(\\d+)w)?(?:(\\d+)d)?(\\d{1,2}):(\\d{2}):(\\d{2})$"));
    if (const auto m = clock.match(t); m.hasMatch()) {
        // A number too large to hold is one it cannot read.
        qint64 sum = 0;
        const qint64 per[] = {604'800, 86'400, 3'600, 60, 1};
        for (int group = 1; group <= 5; ++group) {
            const std::optional<qint64> n = plan_name_detail::durationDigits(m.captured(group));
            const std::optional<qint64> next = n ? plusTimes(sum, *n, per[group - 1]) : std::nullopt;
            if (!next) return 0;
            sum = *next;
        }
        return sum;
    }
    static const QRegularExpression unit(QStringLiteral("(\\d+)([wdhms])"));
    qint64 sum = 0;
    qsizetype covered = 0;
    auto it = unit.globalMatch(t);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() != covered) return 0;
        covered = m.capturedEnd();
        qint64 per = 1;
        switch (m.captured(2).at(0).unicode()) {
        case u'w': per = 604'800; break;
        case u'd': per = 86'400; break;
        case u'h': per = 3'600; break;
        case u'm': per = 60; break;
        default: per = 1; break;
        }
        const std::optional<qint64> n = plan_name_detail::durationDigits(m.captured(1));
        const std::optional<qint64> next = n ? plusTimes(sum, *n, per) : std::nullopt;
        if (!next) return 0;
        sum = *next;
    }
    return covered == t.size() ? sum : 0;
}

} // namespace qm
