#pragma once

// The temporary scripts that write a batch of vouchers as hotspot users: one
// line per code, 300 lines a script, each script named by the batch id and the
// offset of its first line. Every value is a quoted script literal.

#include <QList>
#include <QString>
#include <QStringList>

namespace qm {

struct VoucherBatchUser {
    QString profile;
    QString server;
    QString comment;
    QString email;
    // " limit-bytes-total=... limit-uptime=..." or empty.
    QString limitWords;
};

struct VoucherBatchScript {
    QString name;
    QString source;
    int offset = 0;
    int lines = 0;
};

inline constexpr int kVoucherBatchLines = 300;

// One add line; a line the router refuses does not stop the lines after it.
QString voucherAddLine(const QString& code, const VoucherBatchUser& user);
// "batch_<id>_<offset>"
QString voucherBatchScriptName(const QString& batchId, int offset);
// The scripts of `codes` in order, `linesPerScript` lines each, sources joined with " ; ".
QList<VoucherBatchScript> voucherBatchScripts(const QString& batchId, const QStringList& codes,
                                              const VoucherBatchUser& user, int linesPerScript = kVoucherBatchLines);

} // namespace qm
