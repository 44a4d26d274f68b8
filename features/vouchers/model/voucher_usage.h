#pragma once

// How much data a voucher code has used on the router: the counters of its
// hotspot user row (finished sessions) plus its live sessions. Not the cloud's
// voucher-used record, which bears the same name in the sales screens.

#include "core/routeros/command_executor.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

struct VoucherUsage {
    qint64 storedBytes = 0;
    qint64 liveBytes = 0;
    std::optional<qint64> limitTotal; // none when absent or 0

    qint64 used() const { return storedBytes + liveBytes; }
    // At least nine tenths of the limit used.
    bool nearLimit() const { return limitTotal && 10 * used() >= 9 * *limitTotal; }
    bool operator==(const VoucherUsage&) const = default;
};

// The usage of each code with a readable hotspot user row; `liveBytes` holds
// the bytes of each user's active sessions. Rows without a name, without any
// byte counter, or with a counter that is no whole number of 0 or more are
// skipped; a later row of a name replaces an earlier one.
QHash<QString, VoucherUsage> voucherUsageFrom(const QHash<QString, qint64>& liveBytes, const RouterRows& rows);

// "—" for none; else the data used, " / " and the limit (or `noLimitText`).
QString voucherUsageText(const std::optional<VoucherUsage>& usage, const QString& noLimitText);

// The query words selecting the hotspot users named by any of the codes:
// "?name=<first>", then "?name=<code>" and "?#|" for each further code.
QStringList voucherNameQuery(const QStringList& codes);

} // namespace qm
