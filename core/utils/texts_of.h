#pragma once

#include <QStringList>

#include <functional>

namespace qm {

// The text each item holds in `field` (a member or a getter), in the items' order.
template <typename Items, typename Field>
QStringList textsOf(const Items& items, Field field) {
    QStringList out;
    for (const auto& item : items) out << std::invoke(field, item);
    return out;
}

} // namespace qm
