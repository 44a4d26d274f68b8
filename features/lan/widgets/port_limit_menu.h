#pragma once

// The limit items of a rented port's menu on the LAN Management screens:
// "Limit", "Extend", "Reset usage" and "Remove limit" (drawn red), each
// keyed "lanPortLimitItem-" and its action's number.

#include <QString>

#include <functional>

class QMenu;

namespace qm {

void addPortLimitItems(QMenu* menu, const std::function<void(int action)>& run);

} // namespace qm
