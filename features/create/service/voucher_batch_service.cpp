#include "features/create/service/voucher_batch_service.h"

#include "core/scripts/plans/plan_name_of.h"
#include "core/scripts/voucher_batch_script.h"
#include "core/services/membership/plan_access.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/reports/report_service.h"
#include "core/services/sales/sales_port.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "core/utils/text_guards.h"
#include "core/vouchers/batch_id.h"
#include "core/vouchers/voucher_bucket.h"
#include "core/vouchers/voucher_code_worker.h"
#include "features/create/create_log.h"
#include "features/printer/api/print_job.h"
#include "features/printer/api/print_job_store.h"
#include "features/vouchers/api/voucher_card_settings.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace qm {

namespace voucher_batch_detail {
namespace {

// A batch's users read back after a cut-short write: tries after the first, each after a pause twice the one
// before (2 + 4 + 8 + 16 + 32 s by default, past a router's restart).
constexpr int kReadBackTries = 5;

// A plan or server name that the channel's guard would rewrite on its way into the batch scripts: the users
// would land on a profile or server that does not exist.
std::optional<QString> unsendableName(const QString& profile, const QString& server) {
    if (const auto c = firstNonAsciiCharacter(profile))
        return QStringLiteral("The plan name holds \"%1\", which cannot reach the router unchanged. Rename the plan "
                              "using letters A-Z, numbers, spaces and . - + ( ) # & ! @ %")
            .arg(*c);
    if (const auto c = firstNonAsciiCharacter(server))
        return QStringLiteral("The hotspot server name holds \"%1\", which cannot reach the router unchanged. "
                              "Rename the server using English letters, numbers and symbols only.")
            .arg(*c);
    return std::nullopt;
}

// A credit reservation that gives its credit back when it lands after the
// batch gave up on it (`givenUp`): that batch is never made.
QCoro::Task<CreditReservation>
reserveOrGiveBack(std::function<QCoro::Task<CreditReservation>(CreditReserveRequest)> reserve,
                  std::function<QCoro::Task<>(qint64, QString, QString, QString, QString)> refund,
                  std::shared_ptr<bool> givenUp, qint64 count, CreditReserveRequest asked) {
    const CreditReservation taken = co_await reserve(asked);
    if (*givenUp && taken.amount > 0 && refund) {
        qCWarning(lcCreate) << "[Create] credit reserved after its deadline for batch" << asked.batchId << "goes back";
        const QString note = QStringLiteral("0 of %1 created").arg(count);
        co_await refund(taken.amount, asked.batchId, note, asked.shopId, asked.uid);
    }
    co_return taken;
}

// Throws a failed outcome's failure as it came (its kind kept).
void throwIfFailed(const Failure& f) { throw AppException(f.text, f.kind); }

template <typename T>
T valueOrThrow(const Outcome<T>& outcome) {
    if (!outcome) throwIfFailed(outcome.failure());
    return outcome.value();
}

void throwIfFailed(const Outcome<void>& outcome) {
    if (!outcome) throwIfFailed(outcome.failure());
}

// Raises the day's counter, again only after a refused raise (three in all, 2 s and 4 s apart): a raise
// still unanswered may land yet, so it is never sent twice. The last refusal's text, none once raised.
// Holds nothing of the service: it may end after the batch did.
QCoro::Task<std::optional<QString>> raiseCounter(std::shared_ptr<ReportCounters> reports, Clock& clock, bool isVirtual,
                                                 QString reportId, QString shopId, qint64 count) {
    for (int attempt = 1;; ++attempt) {
        try {
            co_await reports->incrementPrinted(isVirtual, reportId, shopId, count);
            co_return std::nullopt;
        } catch (...) {
            // Refused: sent again below, up to three times.
            const QString why = failureText(std::current_exception());
            qCWarning(lcCreate) << "[Create] report counter attempt" << attempt << "failed:" << why;
            if (attempt >= 3) co_return why;
        }
        co_await delay(clock, std::chrono::milliseconds(2000 * attempt));
    }
}

} // namespace
} // namespace voucher_batch_detail

QString batchCommentWord(const std::optional<QString>& output) {
    if (output == kOutputPos) return QStringLiteral("new");
    if (output == kOutputPdf) return QStringLiteral("printed");
    return QStringLiteral("virtual");
}

QString BatchReseller::summary() const {
    if (discount == Discount::freeCount) return QStringLiteral("Buy %1, get %2 free").arg(buy).arg(free);
    return QStringLiteral("%1% off").arg(QString::number(percentage));
}

Reseller BatchReseller::toReseller() const {
    Reseller r;
    r.id = id;
    r.name = name;
    r.discountType =
        discount == Discount::freeCount ? ResellerDiscountType::freeCount : ResellerDiscountType::percentage;
    r.percentage = qRound64(percentage);
    r.buy = buy;
    r.free = free;
    return r;
}

// One batch as it goes through its steps.
struct VoucherBatchService::Batch {
    QString id;
    QString email;
    QString plan;    // display name
    QString profile; // the full profile name, the display name when none is known
    QString server;
    QString comment;
    QString description;
    QString shopId;
    QString routerId;
    QString shopName;
    QString creatorName;
    std::optional<QString> output;
    bool collect = false;
    qint64 count = 0;
    QStringList codes;
    // Vouchers whose script ran.
    qint64 made = 0;
    // Scripts of the batch that may still be on the router.
    QStringList leftovers;
    // The handle taken when the batch started: every sentence of the batch goes through it.
    std::optional<BoundRouter> router;
    std::optional<QString> reportId;
};

VoucherBatchService::VoucherBatchService(VoucherBatchSeams seams, Events events, QObject* parent)
    : QObject(parent), seams_(std::move(seams)), events_(std::move(events)),
      clock_(seams_.clock ? *seams_.clock : Clock::system()) {}

VoucherBatchService::~VoucherBatchService() = default;

void VoucherBatchService::status(const QString& text) const {
    if (events_.status) events_.status(text);
}

QCoro::Task<> VoucherBatchService::pause() { co_await delay(clock_, seams_.notePause); }

std::optional<QString> VoucherBatchService::permissionRefusal() const {
    if (seams_.mayCreate && seams_.mayCreate()) return std::nullopt;
    return shopPermissionDenied(ShopPermission::voucherCreate);
}

std::optional<VoucherBatchRefusal> VoucherBatchService::planRefusal(const QString& profile, const QString& server,
                                                                    const QString& routerId) const {
    if (seams_.allowsProfile && !seams_.allowsProfile(routerId, profile)) {
        const QString blocked = planNameOf(profile.trimmed());
        return VoucherBatchRefusal{planAccessDenied(blocked), blocked};
    }
    if (const auto unsendable = voucher_batch_detail::unsendableName(profile, server))
        return VoucherBatchRefusal{*unsendable, std::nullopt};
    return std::nullopt;
}

QCoro::Task<bool> VoucherBatchService::trackingOn(QString routerId) {
    if (!seams_.sales || routerId.isEmpty()) co_return false;
    try {
        const SaleTracking state = co_await withDeadline(
            clock_, seams_.cloudLimit, seams_.sales->trackingState(routerId), QStringLiteral("sale tracking flag"));
        co_return state == SaleTracking::on;
    } catch (...) {
        // An unread switch counts as off: the batch is created without sale tracking.
        qCWarning(lcCreate) << "[Create] sale tracking not read:" << failureText(std::current_exception());
        co_return false;
    }
}

std::optional<BoundRouter> VoucherBatchService::sameRouterNow(const std::optional<BoundRouter>& held) const {
    if (held && held->isCurrent()) return held;
    std::optional<BoundRouter> now = seams_.router ? seams_.router() : std::nullopt;
    if (!held) return now;
    if (now && now->id() == held->id()) return now;
    return held;
}

VoucherBatchRouter VoucherBatchService::routerOf(const std::shared_ptr<Batch>& batch) const {
    batch->router = sameRouterNow(batch->router);
    if (!batch->router) throw AppException(QStringLiteral("No router is connected."), FailureKind::unavailable);
    return VoucherBatchRouter(*batch->router);
}

std::optional<BoundRouter> VoucherBatchService::batchRouter(const CreatedVoucherBatch& batch) const {
    if (batch.routerId.isEmpty()) return sameRouterNow(lastRouter_);
    if (const auto it = batchRouters_.constFind(batch.routerId); it != batchRouters_.cend()) return sameRouterNow(*it);
    std::optional<BoundRouter> now = seams_.router ? seams_.router() : std::nullopt;
    if (now && now->id() == batch.routerId) return now;
    return std::nullopt;
}

QCoro::Task<QList<UnusedUser>> VoucherBatchService::batchUsers(CreatedVoucherBatch batch) {
    // Read where the batch was made, not where the last batch was.
    const std::optional<BoundRouter> router = batchRouter(batch);
    if (!router) throw AppException(QStringLiteral("No router is connected."), FailureKind::unavailable);
    const QHash<QString, QString> ids =
        voucher_batch_detail::valueOrThrow(co_await VoucherBatchRouter(*router).idsByMarker(batch.email));
    QList<UnusedUser> out;
    for (const QString& code : batch.codes)
        if (const auto it = ids.constFind(code); it != ids.cend()) out.push_back({*it, code});
    co_return out;
}

QCoro::Task<> VoucherBatchService::writeScripts(std::shared_ptr<Batch> batch) {
    using voucher_batch_detail::throwIfFailed;
    VoucherBatchUser user;
    user.profile = batch->profile;
    user.server = batch->server;
    user.comment = batch->comment;
    user.email = batch->email;
    user.limitWords = creationLimitScriptWords(parsePlanLimits(batch->profile));
    const int per = std::max(1, seams_.linesPerScript);
    const int chunks = int((batch->codes.size() + per - 1) / per);
    const VoucherBatchRouter router = routerOf(batch);
    batch->made = 0;
    if (events_.progress) events_.progress(0, batch->codes.size());
    for (int k = 0; k < chunks; ++k) {
        const int offset = k * per;
        status(QStringLiteral("Applying batch %1 of %2 to router...").arg(k + 1).arg(chunks));
        // One script at a time: the memory held stays that of one chunk.
        const QStringList lines = batch->codes.mid(offset, per);
        const VoucherBatchScript script = voucherBatchScripts(batch->id, lines, user, per).front();
        const QString name = voucherBatchScriptName(batch->id, offset);
        // The script holds valid codes in clear text: until its removal is answered it counts as left on the
        // router, and removeLeftoverScripts takes it away.
        batch->leftovers << name;
        throwIfFailed(co_await router.addScript(name, script.source));
        throwIfFailed(co_await router.runScript(name));
        // The chunk's users are on the router once its script ran, whether or not its removal is answered.
        batch->made = offset + lines.size();
        if (events_.progress) events_.progress(batch->made, batch->codes.size());
        throwIfFailed(co_await router.removeScript(name));
        batch->leftovers.removeAll(name);
    }
}

QCoro::Task<QString> VoucherBatchService::reportIdOf(std::shared_ptr<Batch> batch) {
    if (batch->reportId) co_return *batch->reportId;
    if (!seams_.reports) throw AppException(QStringLiteral("No report service."), FailureKind::unavailable);
    const QString id = co_await withDeadline(
        clock_, seams_.cloudLimit,
        seams_.reports->getOrCreateReportId(batch->plan, batch->routerId, batch->shopId, batch->creatorName),
        QStringLiteral("report document"));
    batch->reportId = id;
    co_return id;
}

QCoro::Task<> VoucherBatchService::countPrinted(bool isVirtual, QList<Voucher> rows, QString batchId, QString shopId) {
    if (rows.isEmpty() || !seams_.reports) co_return;
    const QString notCounted =
        QStringLiteral("⚠️ Vouchers saved, but the day's report was not updated for batch %1.").arg(batchId);
    const QString reportId = rows.first().uid;
    if (reportId.isEmpty()) {
        qCWarning(lcCreate) << "[Create] no report document for batch" << batchId << "- counter not raised";
        counterWarning_ = notCounted;
        status(notCounted);
        co_return;
    }
    // The vouchers exist whatever the cloud answers: the batch waits for the counter within the limit only.
    QPointer<VoucherBatchService> self(this);
    QCoro::Task<std::optional<QString>> raise =
        voucher_batch_detail::raiseCounter(seams_.reports, clock_, isVirtual, reportId, shopId, qint64(rows.size()));
    std::optional<QString> refused;
    try {
        refused = co_await withDeadline(clock_, seams_.cloudLimit, std::move(raise), QStringLiteral("report counter"));
    } catch (const TimeoutException&) {
        // Still on its way: it ends by itself, and is not sent again.
        qCWarning(lcCreate) << "[Create] report counter of batch" << batchId << "not answered yet";
        co_return;
    }
    if (!self || !refused) co_return;
    counterWarning_ = notCounted;
    status(notCounted);
}

QCoro::Task<std::optional<PrintJobHandle>> VoucherBatchService::beginJob(QList<VoucherBatchRows> rows,
                                                                         QString routerId) {
    if (!history_ && seams_.history) history_ = seams_.history();
    if (!history_) co_return std::nullopt;
    PrintJobDraft draft;
    draft.kind = PrintJobKind::pdf;
    for (int i = 0; i < rows.size(); ++i) {
        const auto& row = rows.at(i);
        draft.plans.push_back({row.plan, row.name, qint64(row.vouchers.size())});
        for (const auto& v : row.vouchers) draft.codes.push_back({v.username, std::nullopt, i});
    }
    auto handle = co_await history_->begin(std::move(draft), routerId);
    co_return handle;
}

QCoro::Task<> VoucherBatchService::finishJob(std::optional<PrintJobHandle> handle, qint64 sent,
                                             std::optional<QString> error) {
    if (!history_ || !handle) co_return;
    co_await history_->finish(std::move(handle), sent, std::move(error));
}

QCoro::Task<> VoucherBatchService::settle(std::optional<Reservation> reservation, std::optional<qint64> landed,
                                          qint64 count, QString batchId, QString shopId) {
    if (!reservation || reservation->amount <= 0) co_return;
    if (!landed) {
        status(QStringLiteral("⚠️ Batch %1 failed and the credit for it was kept — ask a shop admin to adjust.")
                   .arg(batchId));
        co_return;
    }
    const qint64 missing = count - *landed;
    const qint64 refund = (reservation->unitPrice < 1 || missing <= 0) ? 0 : reservation->unitPrice * missing;
    if (refund <= 0 || !seams_.refundCredit) co_return;
    const QString uid = seams_.memberUid ? seams_.memberUid() : QString();
    try {
        co_await withDeadline(clock_, seams_.cloudLimit,
                              seams_.refundCredit(refund, batchId,
                                                  QStringLiteral("%1 of %2 created").arg(*landed).arg(count), shopId,
                                                  uid),
                              QStringLiteral("credit refund"));
        qCDebug(lcCreate) << "[Create] refunded" << refund << "for batch" << batchId;
    } catch (...) {
        // The vouchers are made; a refund that failed is told in the status.
        qCWarning(lcCreate) << "[Create] refund failed:" << failureText(std::current_exception());
        status(QStringLiteral("⚠️ Could not return %1 unused credit for batch %2.").arg(refund).arg(batchId));
    }
}

QCoro::Task<std::optional<VoucherBatchRows>> VoucherBatchService::finishOutput(std::shared_ptr<Batch> batch,
                                                                               QList<Voucher> rows) {
    const bool pdf = batch->output == kOutputPdf;
    if (pdf && batch->collect) co_return VoucherBatchRows{batch->plan, batch->profile, rows};
    if (pdf) {
        if (!seams_.cards) throw AppException(QStringLiteral("No card sheet settings."), FailureKind::unavailable);
        status(QStringLiteral("Generating PDF..."));
        QPointer<VoucherBatchService> self(this);
        QList<VoucherBatchRows> jobRows;
        jobRows.push_back(VoucherBatchRows{batch->plan, batch->profile, rows});
        const auto job = co_await beginJob(jobRows, batch->routerId);
        if (!self) co_return std::nullopt;
        // The sheet is written on a worker: the job is closed through this
        // copy even when the service is gone by then.
        const std::shared_ptr<PrintHistoryRecorder> history = history_;
        QString path;
        std::exception_ptr failed;
        try {
            path = co_await seams_.cards->writePdf(rows, QStringList(batch->plan), batch->shopName,
                                                   events_.pdfFileName ? events_.pdfFileName() : std::nullopt);
        } catch (...) {
            // Held until the print job is closed with it, then passed on.
            failed = std::current_exception();
        }
        if (!self) {
            if (history && job)
                co_await history->finish(job, failed ? 0 : rows.size(),
                                         failed ? std::optional<QString>(failureText(failed)) : std::nullopt);
            co_return std::nullopt;
        }
        if (failed) {
            co_await finishJob(job, 0, failureText(failed));
            std::rethrow_exception(failed);
        }
        if (events_.sheet) events_.sheet(path);
        co_await finishJob(job, rows.size(), std::nullopt);
        status(QStringLiteral("Finalizing..."));
        co_await seams_.saveVouchers(rows, VoucherService::kVouchersTable);
        co_await countPrinted(false, rows, batch->id, batch->shopId);
        co_return std::nullopt;
    }
    if (batch->output != kOutputPos) {
        co_await seams_.saveVouchers(rows, VoucherService::kVirtualVouchersTable);
        co_await countPrinted(true, rows, batch->id, batch->shopId);
    }
    co_return std::nullopt;
}

QCoro::Task<VoucherSheetOutcome> VoucherBatchService::writeRunSheet(QList<VoucherBatchRows> rows, QString shopName,
                                                                    QString routerId, QString shopId) {
    QPointer<VoucherBatchService> self(this);
    VoucherSheetOutcome out;
    QList<Voucher> all;
    QStringList planNames;
    for (const auto& row : rows) {
        all += row.vouchers;
        planNames << row.plan;
    }
    if (!seams_.cards) {
        out.sheetFailed = QStringLiteral("No card sheet settings.");
        co_return out;
    }
    status(QStringLiteral("Generating PDF..."));
    const auto job = co_await beginJob(rows, routerId);
    if (!self) co_return out;
    std::exception_ptr failed;
    QString path;
    try {
        path = co_await seams_.cards->writePdf(all, planNames, shopName,
                                               events_.pdfFileName ? events_.pdfFileName() : std::nullopt);
    } catch (...) {
        // Held until the print job is closed with it.
        failed = std::current_exception();
    }
    if (!self) co_return out;
    if (failed) {
        const QString why = failureText(failed);
        co_await finishJob(job, 0, why);
        out.sheetFailed = why;
        co_return out;
    }
    if (events_.sheet) events_.sheet(path);
    co_await finishJob(job, all.size(), std::nullopt);
    if (!self) co_return out;
    status(QStringLiteral("Finalizing..."));
    try {
        for (const auto& row : rows) {
            if (row.vouchers.isEmpty()) continue;
            co_await seams_.saveVouchers(row.vouchers, VoucherService::kVouchersTable);
            co_await countPrinted(false, row.vouchers, row.vouchers.first().vid.section(QLatin1Char('_'), 0, 0),
                                  shopId);
            if (!self) co_return out;
        }
    } catch (...) {
        // The first failure is the caller's error; the counts go on.
        out.saveFailed = failureText(std::current_exception());
    }
    co_return out;
}

QCoro::Task<VoucherBatchOutcome> VoucherBatchService::run(VoucherBatchRequest request) {
    using namespace voucher_batch_detail;
    QPointer<VoucherBatchService> self(this);
    VoucherBatchOutcome out;
    QElapsedTimer timer;
    timer.start();

    auto batch = std::make_shared<Batch>();
    batch->router = request.router;
    batch->shopId = seams_.shopId ? seams_.shopId() : QString();
    batch->routerId = request.routerId;
    batch->id = nextBatchId(clock_.now().toMSecsSinceEpoch());
    batch->email = batchMarkerEmail(batch->id);
    batch->plan = request.plan;
    batch->profile = request.profile;
    batch->server = request.server;
    batch->output = request.output;
    batch->comment = batchCommentWord(request.output);
    batch->shopName = request.shopName;
    batch->creatorName = request.creatorName;
    batch->count = request.count;
    batch->collect = request.collect;
    if (request.output == kOutputPdf && seams_.cards && seams_.cards->design().showDescription())
        batch->description = seams_.cards->design().description();
    const qint64 count = request.count;
    const QString routerId = batch->routerId;
    const QString P = batch->profile;

    // Refused before anything is charged or written: without both ids nothing could be recorded, without the
    // card settings no sheet drawn.
    if (batch->shopId.isEmpty() || batch->routerId.isEmpty()) {
        out.error = QStringLiteral("Error: No shop or router is selected.");
        co_return out;
    }
    if (request.output == kOutputPdf && !seams_.cards) {
        out.error = QStringLiteral("Error: No card sheet settings.");
        co_return out;
    }

    std::optional<Reservation> reservation;
    std::optional<VoucherKeyspaceException> keyspace;
    std::exception_ptr failure;
    bool settled = false;
    bool writeStarted = false;
    try {
        const qint64 unitPrice = planPriceOf(P).value_or(0);
        const qint64 cost = batchCost(count, unitPrice);
        const bool limited = seams_.allowance && seams_.allowance().has_value();
        if (cost >= 1 && limited && co_await trackingOn(routerId)) {
            if (!self) co_return out;
            status(QStringLiteral("Checking voucher credit..."));
            CreditReserveRequest reserve{
                batch->id, cost, count, P, routerId, batch->shopId, seams_.memberUid ? seams_.memberUid() : QString(),
                unitPrice};
            // Given up at its deadline, the reservation still runs on: credit it
            // takes then is for a batch never made, and goes back.
            const auto givenUp = std::make_shared<bool>(false);
            try {
                const CreditReservation r = co_await withDeadline(
                    clock_, seams_.cloudLimit,
                    reserveOrGiveBack(seams_.reserveCredit, seams_.refundCredit, givenUp, count, reserve),
                    QStringLiteral("credit reservation"));
                reservation = Reservation{r.amount > 0 ? r.amount : batchCost(count, unitPrice), unitPrice};
                qCDebug(lcCreate) << "[Create] reserved" << reservation->amount << "for batch" << batch->id;
            } catch (const InsufficientCredit& e) {
                // The shortfall is its own state: the sheet offers the admin's help.
                out.shortfall = CreditShortfall{e.balance(), e.cost()};
                out.error = QStringLiteral("Not enough voucher credit: this batch costs %1, you have %2. Ask a shop "
                                           "admin.")
                                .arg(e.cost())
                                .arg(e.balance());
                co_return out;
            } catch (...) {
                *givenUp = true;
                // No reservation, no batch: the failure is the screen's error.
                out.error =
                    QStringLiteral("Could not check your voucher credit: ") + failureText(std::current_exception());
                co_return out;
            }
        }

        status(QStringLiteral("Checking existing users..."));
        QSet<QString> existing = valueOrThrow(co_await routerOf(batch).userNames());

        status(QStringLiteral("Generating %1 unique codes...").arg(count));
        const VoucherCodeRequest codes{.count = count,
                                       .length = request.codeLength,
                                       .type = request.type,
                                       .letterCase = request.letterCase,
                                       .avoidLookAlikes = request.avoidLookAlikes};
        batch->codes = co_await newVoucherCodesInWorker(codes, existing);
        existing = {};
        if (!self) co_return out;
        qCDebug(lcCreate) << "[Create] drew" << batch->codes.size() << "codes in" << timer.elapsed() << "ms";

        // The router write and the day's report document run side by side.
        status(QStringLiteral("Processing vouchers on router and device..."));
        writeStarted = true;
        auto writing = writeScripts(batch);
        auto reporting = reportIdOf(batch);
        std::exception_ptr writeFailed;
        try {
            co_await std::move(writing);
        } catch (...) {
            // Held while the report id is read; decided on below.
            writeFailed = std::current_exception();
        }
        try {
            co_await std::move(reporting);
        } catch (...) {
            // Retried when the rows are saved; the vouchers on the router are not lost for it.
            qCWarning(lcCreate) << "[Create] report document not read:" << failureText(std::current_exception());
        }
        if (!self) co_return out;
        if (writeFailed)
            qCWarning(lcCreate) << "[Create] write of batch" << batch->id << "cut short:" << failureText(writeFailed);
        else
            qCDebug(lcCreate) << "[Create] written in" << timer.elapsed() << "ms";

        if (writeFailed && isRouterSwitched(writeFailed)) {
            // Another router was selected mid-write: nothing more goes to the batch's router; what landed
            // there is counted when it is selected again, the credit held till then.
            holdPending(batch, reservation, request.reseller, true);
            out.heldBatch = batch->id;
            out.switchStop = BatchSwitchStop{*batch->router, batch->id, batch->made, count};
            out.error = batch->router->switchedText() +
                        QStringLiteral(" Batch %1: %2 of %3 vouchers were written there before the stop; its credit "
                                       "is held until they are counted there.")
                            .arg(batch->id)
                            .arg(batch->made)
                            .arg(count);
            status(QStringLiteral("⚠️ Batch %1 waits for its router: the credit for it is held.").arg(batch->id));
            co_return out;
        }
        status(QStringLiteral("Verifying..."));
        std::optional<QStringList> landedCodes;
        if (!writeFailed) {
            // After a whole write a count that cannot be read (a trap, rows instead of a number, no answer)
            // leaves the batch whole.
            std::optional<qint64> counted;
            try {
                counted = valueOrThrow(co_await routerOf(batch).countByMarker(batch->email));
            } catch (...) {
                // After a whole write an unread count leaves the batch whole.
                qCWarning(lcCreate) << "[Create] count of batch" << batch->id
                                    << "not read, taken as whole:" << failureText(std::current_exception());
            }
            if (!self) co_return out;
            if (!counted || *counted >= count) landedCodes = batch->codes;
        }
        // Cut short, or fewer counted: the vouchers that landed, read back by the marker, a batch script left
        // behind removed first. A router that restarts is waited for a while.
        for (int attempt = 0; !landedCodes; ++attempt) {
            co_await removeLeftoverScripts(batch);
            if (!self) co_return out;
            landedCodes = co_await landedByMarker(batch);
            if (!self) co_return out;
            if (landedCodes || attempt >= kReadBackTries) break;
            status(QStringLiteral("Waiting for the router to answer..."));
            co_await delay(clock_, seams_.readBackPause * (1 << attempt));
            if (!self) co_return out;
        }
        if (!landedCodes) {
            // Nothing known of what landed: the reservation stays pending until the router answers again.
            holdPending(batch, reservation, request.reseller, true);
            out.heldBatch = batch->id;
            out.error = QStringLiteral("The router stopped answering during batch %1. Its credit is held and the "
                                       "vouchers on the router are saved as soon as it answers again.")
                            .arg(batch->id);
            status(QStringLiteral("⚠️ Batch %1 waits for the router: the credit for it is held.").arg(batch->id));
            co_return out;
        }
        qCDebug(lcCreate) << "[Create] verified" << landedCodes->size() << "of" << count << "in" << timer.elapsed()
                          << "ms";
        settled = true;
        out.collected = co_await completeBatch(batch, *landedCodes, reservation, request.reseller);
        if (!self) co_return out;
        if (!batch->leftovers.isEmpty()) holdPending(batch, std::nullopt, std::nullopt, false);
        qCDebug(lcCreate) << "[Create] batch" << batch->id << "done in" << timer.elapsed() << "ms";
    } catch (const VoucherKeyspaceException& e) {
        // A code space too small is its own state: the screen shows it.
        keyspace = e;
    } catch (...) {
        // The batch's end: its failure becomes the screen's error, and what landed is settled.
        failure = std::current_exception();
    }
    if (!self) co_return out;
    if (keyspace) {
        out.keyspace = keyspace;
        out.error = keyspace->message();
        if (!settled) co_await settle(reservation, qint64(0), count, batch->id, batch->shopId);
    } else if (failure) {
        const QString why = failureText(failure);
        qCWarning(lcCreate) << "[Create] batch" << batch->id << "failed:" << why;
        out.error = QStringLiteral("Error: ") + why;
        // Before the write nothing landed; after it every road above settles by itself.
        if (!settled) {
            co_await settle(reservation, qint64(0), count, batch->id, batch->shopId);
            if (!self) co_return out;
        }
        if (writeStarted && !batch->leftovers.isEmpty()) holdPending(batch, std::nullopt, std::nullopt, false);
    }
    co_return out;
}

QCoro::Task<std::optional<VoucherBatchRows>> VoucherBatchService::completeBatch(std::shared_ptr<Batch> batch,
                                                                                QStringList landedCodes,
                                                                                std::optional<Reservation> reservation,
                                                                                std::optional<BatchReseller> reseller) {
    QPointer<VoucherBatchService> self(this);
    const qint64 count = batch->count;
    const qint64 landed = landedCodes.size();
    if (events_.landed) events_.landed(landed);
    co_await settle(reservation, landed, count, batch->id, batch->shopId);
    if (!self) co_return std::nullopt;

    if (landed > 0 && seams_.sales) {
        SaleBatchRecord sale{batch->id, batch->shopId, batch->routerId, batch->profile, batch->comment, landed, {}, {}};
        // The buyer's terms go with the sale, which takes its discount from them.
        if (reseller) sale.reseller = reseller->toReseller();
        // Past the time limit the outcome is the timeout's (the vouchers are made;
        // sales tracking is a record only).
        const Outcome<Outcome<void>> recorded = co_await outcomeOf(
            withDeadline(clock_, seams_.cloudLimit, seams_.sales->recordBatch(sale), QStringLiteral("sale record")));
        if (!self) co_return std::nullopt;
        if (!recorded) {
            qCWarning(lcCreate) << "[Create] sale not recorded:" << recorded.failure().text;
        } else if (!recorded.value()) {
            status(QStringLiteral("⚠️ Vouchers created, but sales tracking failed for batch %1.").arg(batch->id));
            co_await pause();
            if (!self) co_return std::nullopt;
        }
    }
    if (landed == 0)
        throw AppException(QStringLiteral("None of the %1 vouchers were created on the router.").arg(count));

    if (landed < count) {
        status(QStringLiteral("⚠️ Only %1 of %2 vouchers were created on the router.").arg(landed).arg(count));
        co_await pause();
        if (!self) co_return std::nullopt;
    }

    status(QStringLiteral("Saving to database..."));
    QString reportId;
    if (batch->output != kOutputPos) {
        try {
            reportId = co_await reportIdOf(batch);
        } catch (...) {
            // Saved without the report id: the counter is not raised, and the status says so.
            qCWarning(lcCreate) << "[Create] report document still not read:" << failureText(std::current_exception());
        }
        if (!self) co_return std::nullopt;
    }
    QList<Voucher> rows;
    rows.reserve(landedCodes.size());
    for (qsizetype i = 0, n = 0; i < batch->codes.size() && n < landedCodes.size(); ++i) {
        if (batch->codes.at(i) != landedCodes.at(n)) continue;
        ++n;
        Voucher v;
        v.vid = QStringLiteral("%1_%2").arg(batch->id).arg(i + 1);
        v.uid = reportId;
        v.username = batch->codes.at(i);
        v.plan = batch->plan;
        v.date = clock_.now().toMSecsSinceEpoch();
        v.comment = batch->description;
        v.routerId = batch->routerId;
        rows.push_back(std::move(v));
    }
    std::optional<VoucherBatchRows> collected = co_await finishOutput(batch, rows);
    if (!self) co_return std::nullopt;

    lastRouter_ = batch->router;
    if (batch->router) batchRouters_.insert(batch->router->id(), *batch->router);
    if (events_.made)
        events_.made(CreatedVoucherBatch{batch->email, landedCodes, batch->plan,
                                         batch->router ? batch->router->id() : batch->routerId});
    // A day's report left short is what the batch ends on.
    status(counterWarning_ ? *counterWarning_ : QStringLiteral("Done!"));
    co_return collected;
}

QCoro::Task<std::optional<QStringList>> VoucherBatchService::landedByMarker(std::shared_ptr<Batch> batch) {
    try {
        const QSet<QString> onRouter =
            voucher_batch_detail::valueOrThrow(co_await routerOf(batch).namesByMarker(batch->email));
        QStringList landed = batch->codes;
        landed.removeIf([&](const QString& code) { return !onRouter.contains(code); });
        co_return landed;
    } catch (...) {
        // Not read back is nullopt; the caller decides what that means for the batch.
        qCWarning(lcCreate) << "[Create] users of batch" << batch->id
                            << "not read back:" << failureText(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<> VoucherBatchService::removeLeftoverScripts(std::shared_ptr<Batch> batch) {
    if (batch->leftovers.isEmpty()) co_return;
    try {
        const VoucherBatchRouter router = routerOf(batch);
        const QList<RouterScriptEntry> scripts = voucher_batch_detail::valueOrThrow(co_await router.scripts());
        for (const RouterScriptEntry& script : scripts) {
            if (!batch->leftovers.contains(script.name)) continue;
            voucher_batch_detail::throwIfFailed(co_await router.removeScript(script.id));
            qCDebug(lcCreate) << "[Create] left batch script" << script.name << "removed";
        }
        batch->leftovers.clear();
    } catch (...) {
        // The leftovers stay listed and are removed on a later try.
        qCWarning(lcCreate) << "[Create] left batch scripts of" << batch->id
                            << "not removed yet:" << failureText(std::current_exception());
    }
}

void VoucherBatchService::holdPending(std::shared_ptr<Batch> batch, std::optional<Reservation> reservation,
                                      std::optional<BatchReseller> reseller, bool unsettled) {
    for (const auto& p : pending_)
        if (p.batch == batch) return;
    // Settled later on its own, not as a line of a run.
    batch->collect = false;
    pending_.push_back(Pending{batch, reservation, reseller, unsettled});
    retryAfter_ = std::chrono::milliseconds(0);
    scheduleRetry();
}

void VoucherBatchService::scheduleRetry() {
    if (pending_.isEmpty()) {
        retryTimer_.reset();
        return;
    }
    using namespace std::chrono_literals;
    retryAfter_ =
        retryAfter_ < 5s ? std::chrono::milliseconds(5s) : std::min<std::chrono::milliseconds>(retryAfter_ * 2, 5min);
    if (!retryTimer_) retryTimer_ = clock_.createTimer();
    QPointer<VoucherBatchService> self(this);
    retryTimer_->start(retryAfter_, [self] {
        if (!self) return;
        // A batch in progress goes first; the next try follows it.
        if (self->events_.busy && self->events_.busy()) {
            self->scheduleRetry();
            return;
        }
        detach(self->settlePending(), QStringLiteral("pending batch"));
    });
}

void VoucherBatchService::routerConnected() {
    if (pending_.isEmpty()) return;
    QPointer<VoucherBatchService> self(this);
    // Not inside the channel's answer: the settling sends its own sentences.
    QTimer::singleShot(0, this, [self] {
        if (!self || (self->events_.busy && self->events_.busy()) || self->settling_ || self->pending_.isEmpty())
            return;
        detach(self->settlePending(), QStringLiteral("pending batch"));
    });
}

QCoro::Task<> VoucherBatchService::settlePending() {
    QPointer<VoucherBatchService> self(this);
    if (pending_.isEmpty() || settling_) co_return;
    settling_ = true;
    const QString routerId = seams_.routerId ? seams_.routerId() : QString();
    const QList<Pending> work = pending_;
    for (const Pending& p : work) {
        // Another router is selected: this batch waits for its own.
        if (p.batch->routerId != routerId) continue;
        co_await removeLeftoverScripts(p.batch);
        if (!self) co_return;
        bool done = p.batch->leftovers.isEmpty();
        if (p.unsettled) {
            const auto landed = co_await landedByMarker(p.batch);
            if (!self) co_return;
            if (landed) {
                pending_.removeIf([&](const Pending& q) { return q.batch == p.batch; });
                if (!p.batch->leftovers.isEmpty())
                    pending_.push_back(Pending{p.batch, std::nullopt, std::nullopt, false});
                qCDebug(lcCreate) << "[Create] pending batch" << p.batch->id << "settled:" << landed->size() << "of"
                                  << p.batch->count;
                try {
                    co_await completeBatch(p.batch, *landed, p.reservation, p.reseller);
                } catch (...) {
                    // Logged; the other pending batches are settled all the same.
                    qCWarning(lcCreate) << "[Create] pending batch" << p.batch->id
                                        << "not finished:" << failureText(std::current_exception());
                }
                if (!self) co_return;
                if (events_.settledLater)
                    events_.settledLater(
                        p.batch->id,
                        QStringLiteral("Batch %1 settled once the router answered: %2 of %3 vouchers were made.")
                            .arg(p.batch->id)
                            .arg(landed->size())
                            .arg(p.batch->count));
                continue;
            }
            done = false;
        }
        if (done) pending_.removeIf([&](const Pending& q) { return q.batch == p.batch; });
    }
    settling_ = false;
    scheduleRetry();
}

} // namespace qm
