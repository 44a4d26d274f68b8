#include "core/vouchers/batch_ids.h"

#include <atomic>

namespace qm {

qint64 nextBatchId(qint64 nowMs) {
    static std::atomic<qint64> last{0};
    qint64 prev = last.load();
    qint64 next = 0;
    do {
        next = nowMs > prev ? nowMs : prev + 1;
    } while (!last.compare_exchange_weak(prev, next));
    return next;
}

} // namespace qm
