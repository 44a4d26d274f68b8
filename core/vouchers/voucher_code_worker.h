#pragma once

// The code draws of voucher_codes.h on background workers, awaited on the
// caller's event loop. Kept apart so that QtConcurrent stays out of the
// widely included header.

#include "core/vouchers/voucher_codes.h"

#include <QCoroTask>

namespace qm {

// generateUsernamesIsolate on a worker thread; its failure is rethrown here.
QCoro::Task<QStringList> generateUsernamesInWorker(QVariantMap request);

// newVoucherCodes with each round drawn on a worker thread; the keyspace rule
// and the clash removal against `existing` run on the caller's thread.
QCoro::Task<QStringList> newVoucherCodesInWorker(VoucherCodeRequest request, QSet<QString> existing);

} // namespace qm
