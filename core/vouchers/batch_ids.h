#pragma once

#include <QtGlobal>

namespace qm {

// The id of a new voucher batch: the clock's milliseconds since the epoch,
// raised past the last id handed out in this run, so two batches made in the
// same millisecond (or after the clock stepped back) never share an id.
qint64 nextBatchId(qint64 nowMs);

} // namespace qm
