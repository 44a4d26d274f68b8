#pragma once

// The one-off voucher expiry: a script that ends every hotspot session and
// removes every voucher at once, started by a scheduler of the same name,
// which the script removes when it has run.

#include <QString>

namespace qm {

inline constexpr const char* kVoucherExpiryName = "quillmeade_voucher_expiry";
inline constexpr const char* kVoucherExpiryVersion = "qm-vexp-v1";

// The script source. Vouchers are users without a password whose e-mail
// carries the batch marker; other users stay.
QString voucherExpiryScriptSource();

} // namespace qm
