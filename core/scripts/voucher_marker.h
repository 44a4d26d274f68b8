#pragma once

namespace qm {

// The e-mail field of a voucher's hotspot user: "batch_", the batch id,
// optionally "-e" and a 14-digit expiry, "@" and this fixed pseudo-domain.
inline constexpr const char* kVoucherBatchMarker = "batch_";
inline constexpr const char* kVoucherMarkerDomain = "vouchers.quillmeade.local";

} // namespace qm
