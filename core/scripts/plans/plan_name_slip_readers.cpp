#include "core/scripts/plans/plan_name.h"

#include <QStringList>

#include <algorithm>

namespace qm {

namespace plan_name_slip_readers_detail {
namespace {

qint64 fieldOr0(const QStringList& fields, int i) {
    bool ok = false;
    const qint64 n = fields.value(i).trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

} // namespace
} // namespace plan_name_slip_readers_detail

using namespace plan_name_slip_readers_detail;

PlanLimits parsePlanLimits(const QString& fullName) {
    const qsizetype at = fullName.indexOf(QLatin1Char('_'));
    if (at < 0 || at == fullName.size() - 1) return {};
    const QStringList fields = fullName.mid(at + 1).split(QLatin1Char(':'));
    if (fields.size() < 7) return {};
    PlanLimits out;
    out.dataMb = std::max<qint64>(0, fieldOr0(fields, 0));
    out.windowSeconds = std::max<qint64>(0, fieldOr0(fields, 2) * 2'592'000 + fieldOr0(fields, 3) * 86'400 +
                                                fieldOr0(fields, 4) * 3'600 + fieldOr0(fields, 5) * 60);
    return out;
}

std::optional<qint64> planPriceOf(const QString& fullName) {
    const qsizetype at = fullName.lastIndexOf(QLatin1Char('_'));
    if (at < 0 || at == fullName.size() - 1) return std::nullopt;
    const QStringList fields = fullName.mid(at + 1).split(QLatin1Char(':'));
    if (fields.size() < 7) return std::nullopt;
    bool ok = false;
    const qint64 price = fields[6].trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return price;
}

} // namespace qm
