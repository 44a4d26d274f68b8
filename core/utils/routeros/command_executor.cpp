#include "core/utils/routeros/command_executor.h"

namespace qm {

QString rowText(const RouterRow& row, const QString& key) {
    const auto it = row.constFind(key);
    if (it == row.constEnd() || it->isNull()) return {};
    if (it->typeId() == QMetaType::Bool) return it->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return it->toString();
}

} // namespace qm
