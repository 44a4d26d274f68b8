#include "core/vouchers/voucher_code_worker.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace qm {

namespace voucher_code_worker_detail {
namespace {

// A worker's answer: the codes, or the failure to rethrow on the caller's thread.
struct WorkerDraw {
    QStringList codes;
    std::exception_ptr error;
};

WorkerDraw drawOnWorker(const QVariantMap& request) {
    WorkerDraw out;
    try {
        out.codes = generateUsernamesIsolate(request);
    } catch (...) {
        out.error = std::current_exception();
    }
    return out;
}

} // namespace
} // namespace voucher_code_worker_detail

QCoro::Task<QStringList> generateUsernamesInWorker(QVariantMap request) {
    QFuture<voucher_code_worker_detail::WorkerDraw> future =
        QtConcurrent::run([request] { return voucher_code_worker_detail::drawOnWorker(request); });
    co_await qCoro(future).waitForFinished();
    voucher_code_worker_detail::WorkerDraw drawn = future.result();
    if (drawn.error) std::rethrow_exception(drawn.error);
    co_return std::move(drawn.codes);
}

QCoro::Task<QStringList> newVoucherCodesInWorker(VoucherCodeRequest request, QSet<QString> existing) {
    voucher_codes_detail::checkBatch(request, existing.size());
    QStringList held;
    QSet<QString> heldSet;
    while (held.size() < request.count) {
        const QVariantMap round = voucher_codes_detail::roundRequest(request, request.count - held.size()).toMap();
        const QStringList drawn = co_await generateUsernamesInWorker(round);
        voucher_codes_detail::acceptCodes(held, heldSet, drawn, existing, request.count);
    }
    co_return held;
}

} // namespace qm
