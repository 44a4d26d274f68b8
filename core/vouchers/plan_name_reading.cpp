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

} // namespace qm::voucher_plan_reading
