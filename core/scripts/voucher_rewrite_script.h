#pragma once

// The program's writes of a voucher's comment that the router's own scripts
// also write. The rewrite of its stamps (an extension, a usage reset),
// written on the router in one run and only over the comment and e-mail it
// was computed from: when the on-login script or another pass changed either
// since the program read them, the run writes nothing, and the program reads
// the voucher again and computes the rewrite anew.

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace qm {

inline constexpr const char* kVoucherRewriteScriptName = "quillmeade_voucher_rewrite";

struct VoucherRewriteWrite {
    QString code;
    // What the rewrite was computed from.
    QString readComment;
    QString readEmail;
    // What it writes; the e-mail only when it changed.
    QString comment;
    std::optional<QString> email;
    std::optional<qint64> limitBytes;
    // RouterOS time text ("1d2h").
    std::optional<QString> limitUptime;
};

inline constexpr const char* kPrintedMarkScriptName = "quillmeade_printed_mark";

// Marks printed vouchers "printed", each only while its comment is still the
// one read (a bare state word): a voucher the on-login script stamped since
// keeps its stamps. `marks` pairs each voucher code with the comment read.
QString voucherPrintedMarkScript(const QList<QPair<QString, QString>>& marks);

// The script source; every value is quoted. The user is enabled again. A run
// that writes nothing (the voucher is gone, or it changed) ends in an error,
// so a run the router answered without one wrote the rewrite.
QString voucherRewriteScript(const VoucherRewriteWrite& write);

} // namespace qm
