#include "core/scripts/router_row_read.h"

#include "core/routeros/command_executor.h"

namespace qm {

QString rowField(const RouterRow& row, const QString& field) { return rowText(row, field).trimmed(); }

bool flagValue(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return false;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString t = value.toString().trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("yes");
}

bool rowFlag(const RouterRow& row, const QString& field) { return flagValue(row.value(field)); }

} // namespace qm
