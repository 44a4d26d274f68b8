#pragma once

#include <QLoggingCategory>

namespace qm {

// Hotspot users: active sessions, expired vouchers, hand-made accounts, VVIP, the WiFi Door.
Q_DECLARE_LOGGING_CATEGORY(lcUsers)

} // namespace qm
