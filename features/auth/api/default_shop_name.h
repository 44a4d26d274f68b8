#pragma once

// The name a new shop is created with; screens show it as the shop's record holds it.

#include <QString>

namespace qm {

// "New Shop " and the minute of the local time (0 to 59, unpadded).
QString defaultShopName(int minute);

} // namespace qm
