#pragma once

// The ids of voucher batches, made and added on the router.

#include <QString>

namespace qm {

// The next batch id: now in milliseconds, strictly above the last id of the process.
QString nextBatchId(qint64 nowMs);

} // namespace qm
