#include "core/vouchers/plan_name_reading.h"

#include <QRegularExpression>

namespace qm::voucher_plan_reading {

namespace {

std::optional<qint64> wholeNumber(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
    if (!re.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

} // namespace

std::optional<QStringList> fieldsAfterFirstUnderscore(const QString& name) {
    const qsizetype cut = name.indexOf(QLatin1Char('_'));
    if (cut < 0 || cut == name.size() - 1) return std::nullopt;
    return name.mid(cut + 1).split(QLatin1Char(':'));
}

qint64 fieldNumber(const QStringList& fields, int index) {
    if (index < 0 || index >= fields.size()) return 0;
    return wholeNumber(fields.at(index).trimmed()).value_or(0);
}

PlanLimits parsePlanLimits(const QString& name) {
    const auto fields = fieldsAfterFirstUnderscore(name);
    if (!fields || fields->size() < 7) return {};
    PlanLimits out;
    out.dataMb = std::max<qint64>(fieldNumber(*fields, 0), 0);
    out.timePlan = fields->at(1).trimmed() == QLatin1String("1");
    const qint64 g = fieldNumber(*fields, 2) * 2'592'000 + fieldNumber(*fields, 3) * 86'400 +
                     fieldNumber(*fields, 4) * 3'600 + fieldNumber(*fields, 5) * 60;
    out.uptimeSeconds = out.timePlan || g < 0 ? 0 : g;
    out.windowSeconds = g < 0 ? 0 : g;
    return out;
}

std::optional<qint64> planPriceOf(const QString& name) {
    const qsizetype cut = name.lastIndexOf(QLatin1Char('_'));
    if (cut < 0 || cut == name.size() - 1) return std::nullopt;
    const QStringList fields = name.mid(cut + 1).split(QLatin1Char(':'));
    if (fields.size() < 7) return std::nullopt;
    return wholeNumber(fields.at(6).trimmed());
}

QString routerOsTime(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    const qint64 days = seconds / 86'400;
    const qint64 rest = seconds % 86'400;
    const QString clock = QStringLiteral("%1:%2:%3")
                              .arg(rest / 3'600, 2, 10, QLatin1Char('0'))
                              .arg(rest % 3'600 / 60, 2, 10, QLatin1Char('0'))
                              .arg(rest % 60, 2, 10, QLatin1Char('0'));
    return days >= 1 ? QString::number(days) + QLatin1Char('d') + clock : clock;
}

} // namespace qm::voucher_plan_reading
