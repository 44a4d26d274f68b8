#include "core/scripts/plans/plan_session.h"

#include "core/scripts/plans/plan_name.h"
#include "core/utils/plan_limits.h"

namespace qm {

namespace plan_session_detail {
namespace {

// Every field after the first "_" as an integer (0 when not one); empty for
// names without "_" or with fewer than 7 fields.
QList<qint64> planIntegers(const QString& name) {
    const qsizetype at = name.indexOf(QLatin1Char('_'));
    if (at < 0) return {};
    const QStringList fields = name.mid(at + 1).split(QLatin1Char(':'));
    if (fields.size() < 7) return {};
    QList<qint64> out;
    for (const QString& f : fields) {
        bool ok = false;
        const qint64 n = f.trimmed().toLongLong(&ok);
        out << (ok ? n : 0);
    }
    return out;
}

qint64 secondsOfValue(const QString& value) {
    const QString t = value.trimmed();
    if (t.isEmpty() || t == QLatin1String("none")) return 0;
    return parseRouterOsDuration(t);
}

} // namespace
} // namespace plan_session_detail

PlanSessionTimeouts planSessionTimeoutsFor(const QString& fullName) {
    const PlanLimits l = parsePlanLimits(fullName);
    if (l.timePlan || l.uptimeSeconds < 1) return {QStringLiteral("15m"), QStringLiteral("none")};
    return {QStringLiteral("2m"), QStringLiteral("5m")};
}

PlanMacCookie planMacCookieFor(const QString& fullName) {
    const PlanLimits l = parsePlanLimits(fullName);
    if (l.timePlan && l.windowSeconds > 0) return {routerOsDurationOf(l.windowSeconds)};
    if (l.timePlan || l.uptimeSeconds < 1) return {QStringLiteral("3d")};
    const QList<qint64> f = plan_session_detail::planIntegers(fullName);
    const auto at = [&](int i) { return i < f.size() ? f.at(i) : 0; };
    // Seconds too many to hold are out of range: no expiry.
    const qint64 expiry = DurationSpan{at(8), at(9), at(10), at(11)}.seconds();
    return {expiry > 0 ? routerOsDurationOf(expiry) : QStringLiteral("1d")};
}

QString routerOsDurationOf(qint64 seconds) {
    if (seconds < 1) return QStringLiteral("0s");
    QString out;
    const qint64 d = seconds / 86'400, h = (seconds % 86'400) / 3'600, m = (seconds % 3'600) / 60, s = seconds % 60;
    if (d > 0) out += QString::number(d) + QLatin1Char('d');
    if (h > 0) out += QString::number(h) + QLatin1Char('h');
    if (m > 0) out += QString::number(m) + QLatin1Char('m');
    if (s > 0) out += QString::number(s) + QLatin1Char('s');
    return out;
}

QList<PlanSessionField> planSessionFields(const QString& fullName) {
    const PlanSessionTimeouts t = planSessionTimeoutsFor(fullName);
    return {
        {QStringLiteral("keepalive-timeout"), t.keepalive, PlanFieldRead::duration, false},
        {QStringLiteral("idle-timeout"), t.idle, PlanFieldRead::duration, false},
        {QStringLiteral("add-mac-cookie"), QStringLiteral("yes"), PlanFieldRead::yes, false},
        {QStringLiteral("mac-cookie-timeout"), planMacCookieFor(fullName).timeout, PlanFieldRead::duration, false},
        {QStringLiteral("open-status-page"), QStringLiteral("http-login"), PlanFieldRead::exact, true},
    };
}

bool PlanSessionField::readsBackFrom(const RouterRow& row) const {
    if (optional && !row.contains(name)) return true;
    const QString value = rowText(row, name).trimmed();
    switch (read) {
    case PlanFieldRead::exact: return value == expected;
    case PlanFieldRead::yes: return value == QLatin1String("yes") || value == QLatin1String("true");
    case PlanFieldRead::duration:
        return plan_session_detail::secondsOfValue(value) == plan_session_detail::secondsOfValue(expected);
    }
    return false;
}

QStringList planSessionFaults(const RouterRow& row) {
    QList<PlanSessionField> fields{
        {QStringLiteral("session-timeout"), QStringLiteral("0s"), PlanFieldRead::duration, false}};
    fields << planSessionFields(rowText(row, QStringLiteral("name")));
    QStringList out;
    for (const PlanSessionField& f : fields)
        if (!f.readsBackFrom(row)) out << f.name;
    return out;
}

bool planHasMacBinding(const QString& fullName) {
    const QList<qint64> f = plan_session_detail::planIntegers(fullName);
    return f.size() >= 8 && f.at(7) == 1;
}

} // namespace qm
