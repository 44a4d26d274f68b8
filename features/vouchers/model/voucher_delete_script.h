#pragma once

// The temporary router script that removes many vouchers at once.

#include <QString>
#include <QStringList>

namespace qm {

// The script's name on the router; an interrupted delete may leave it behind.
inline constexpr const char* kVoucherDeleteScript = "qm_vv_delete";
// Codes per script run.
inline constexpr int kVoucherDeleteChunk = 250;

// Codes of ASCII letters, digits, "_" and "-" only.
bool isPlainVoucherCode(const QString& code);

// One line of RouterOS script that removes the hotspot users of the codes:
// the plain codes in one walk over the table, every other code by its own
// removal with the code quoted as a script string. Failed removals are
// counted and, when any, logged as "Quillmeade: voucher delete left <n> row(s)".
QString voucherDeleteSource(const QStringList& codes);

} // namespace qm
