#include "core/vouchers/batch_id.h"

namespace qm {

namespace batch_id_detail {
namespace {

qint64 lastBatchId = 0;

} // namespace
} // namespace batch_id_detail

QString nextBatchId(qint64 nowMs) {
    auto& last = batch_id_detail::lastBatchId;
    last = nowMs > last ? nowMs : last + 1;
    return QString::number(last);
}

} // namespace qm
