#include "core/routeros/menus/queue_menus.h"

namespace qm {

SimpleQueue SimpleQueue::from(const RouterRow& row) {
    SimpleQueue out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.target = rowText(row, QStringLiteral("target"));
    out.maxLimit = rowText(row, QStringLiteral("max-limit"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

QueueType QueueType::from(const RouterRow& row) {
    QueueType out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.kind = rowText(row, QStringLiteral("kind"));
    out.pfifoLimit = rowText(row, QStringLiteral("pfifo-limit"));
    out.bfifoLimit = rowText(row, QStringLiteral("bfifo-limit"));
    return out;
}

} // namespace qm
