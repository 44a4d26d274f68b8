#include "features/create/viewmodel/create_voucher_view_model.h"

#include "core/utils/app_exception.h"
#include "core/scripts/plans/plan_name_of.h"
#include "core/scripts/voucher_batch_script.h"
#include "core/services/membership/plan_access.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/reports/report_service.h"
#include "core/services/sales/sales_port.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "core/utils/text_guards.h"
#include "core/vouchers/voucher_bucket.h"
#include "core/vouchers/voucher_code_worker.h"
#include "features/create/create_log.h"
#include "features/printer/api/print_job.h"
#include "features/printer/api/print_job_store.h"
#include "features/vouchers/api/voucher_card_settings.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <cmath>

namespace qm {

namespace create_voucher_detail {
namespace {

using namespace std::chrono_literals;

// The seventh field of the encoded terms as a whole number; 0 otherwise.
qint64 unitPriceOf(const QString& fullName) {
    const qsizetype cut = fullName.lastIndexOf(QLatin1Char('_'));
    if (cut < 0) return 0;
    const QStringList fields = fullName.mid(cut + 1).split(QLatin1Char(':'));
    if (fields.size() < 7) return 0;
    bool ok = false;
    const qint64 price = fields.at(6).trimmed().toLongLong(&ok);
    return ok ? price : 0;
}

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

} // namespace
} // namespace create_voucher_detail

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

std::optional<PlanRowsProblem> checkPlanRows(const QList<VoucherPlanRow>& rows, qint64 alphabetSize, int codeLength) {
    if (rows.isEmpty()) return PlanRowsProblem{PlanRowsIssue::none, 0, std::nullopt};
    qint64 before = 0;
    QSet<QString> seen;
    for (int i = 0; i < rows.size(); ++i) {
        const auto& row = rows.at(i);
        if (row.plan.isEmpty()) return PlanRowsProblem{PlanRowsIssue::plan, i, std::nullopt};
        if (seen.contains(row.plan)) return PlanRowsProblem{PlanRowsIssue::duplicate, i, std::nullopt};
        if (row.count < 1) return PlanRowsProblem{PlanRowsIssue::count, i, std::nullopt};
        try {
            assertKeyspaceSufficient(alphabetSize, before, codeLength, row.count);
        } catch (const VoucherKeyspaceException& e) {
            // A plan row too large for the code space is a row problem, not a failure.
            return PlanRowsProblem{PlanRowsIssue::keyspace, i, e};
        }
        seen.insert(row.plan);
        before += row.count;
    }
    return std::nullopt;
}

// One batch as it goes through its steps.
struct CreateVoucherViewModel::Batch {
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
    qint64 count = 0;
    QStringList codes;
    // Scripts of the batch that may still be on the router.
    QStringList leftovers;
    // The handle taken when the batch started: every sentence of the batch goes through it.
    std::optional<BoundRouter> router;
    std::optional<QString> reportId;
};

CreateVoucherViewModel::CreateVoucherViewModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), clock_(services_.clock ? *services_.clock : Clock::system()) {}

CreateVoucherViewModel::~CreateVoucherViewModel() = default;

void CreateVoucherViewModel::notify() {
    Seen now;
    now.status = status_;
    now.busy = busy_;
    now.error = error_;
    now.shortfall = shortfall_.has_value();
    now.keyspace = keyspaceError_.has_value();
    now.blockedPlan = blockedPlan_;
    now.rowsProblem = rowsProblem_.has_value();
    now.rowFailure = rowFailure_.has_value();
    now.heldBatch = heldBatch_;
    now.made = made_;
    now.making = making_;
    now.output = output_;
    now.passwordType = passwordType_;
    now.letterCase = letterCase_;
    now.avoidLookAlikes = avoidLookAlikes_;
    now.codeLength = codeLength_;
    now.saleTracking = saleTracking_;
    now.pdfFileName = pdfFileName_;
    now.lastPdfPath = lastPdfPath_;
    if (lastBatch_) now.lastBatch = lastBatch_->email;
    now.batches = createdBatches_.size();
    now.lastLanded = lastLanded_;
    const Seen& was = seen_;
    const bool status = now.status != was.status;
    const bool busy = now.busy != was.busy;
    const bool error = now.error != was.error || now.shortfall != was.shortfall || now.keyspace != was.keyspace ||
                       now.blockedPlan != was.blockedPlan || now.rowsProblem != was.rowsProblem ||
                       now.rowFailure != was.rowFailure || now.heldBatch != was.heldBatch;
    const bool progress = now.made != was.made || now.making != was.making;
    const bool options = now.output != was.output || now.passwordType != was.passwordType ||
                         now.letterCase != was.letterCase || now.avoidLookAlikes != was.avoidLookAlikes ||
                         now.codeLength != was.codeLength || now.saleTracking != was.saleTracking ||
                         now.pdfFileName != was.pdfFileName;
    const bool batch = now.lastPdfPath != was.lastPdfPath || now.lastBatch != was.lastBatch ||
                       now.batches != was.batches || now.lastLanded != was.lastLanded;
    seen_ = std::move(now);
    if (status) emit statusChanged();
    if (busy) emit busyChanged();
    if (error) emit errorChanged();
    if (progress) emit progressChanged();
    if (options) emit optionsChanged();
    if (batch) emit batchChanged();
}

void CreateVoucherViewModel::setStatus(const QString& text) {
    status_ = prefix_ + text;
    notify();
}

void CreateVoucherViewModel::endCall() {
    if (!collector_) busy_ = false;
    notify();
}

QCoro::Task<> CreateVoucherViewModel::pause() { co_await delay(clock_, services_.notePause); }

void CreateVoucherViewModel::reset() {
    status_.clear();
    error_.reset();
    busy_ = false;
    output_.reset();
    lastPdfPath_.reset();
    lastBatch_.reset();
    notify();
}

void CreateVoucherViewModel::selectOption(std::optional<QString> output) {
    output_ = std::move(output);
    notify();
}

void CreateVoucherViewModel::selectPasswordType(std::optional<PasswordType> type) {
    passwordType_ = type;
    notify();
}

void CreateVoucherViewModel::selectLetterCase(LetterCase letterCase) {
    letterCase_ = letterCase;
    notify();
}

void CreateVoucherViewModel::setAvoidLookAlikes(bool on) {
    avoidLookAlikes_ = on;
    notify();
}

void CreateVoucherViewModel::updatePdfLayout(int columns, int rows, QString paper) {
    if (services_.cards) services_.cards->setSheetLayout(columns, rows, std::move(paper));
    notify();
}

void CreateVoucherViewModel::updatePdfFileDetails(QString folder, QString fileName) {
    if (services_.cards) services_.cards->setPdfFolder(std::move(folder));
    pdfFileName_ = std::move(fileName);
    notify();
}

void CreateVoucherViewModel::updatePdfElements(const VoucherCardSpec& spec) {
    if (services_.cards) services_.cards->updatePdfElements(spec);
    notify();
}

QCoro::Task<bool> CreateVoucherViewModel::trackingOn(QString routerId) {
    if (!services_.sales || routerId.isEmpty()) co_return false;
    try {
        const SaleTracking state =
            co_await withDeadline(clock_, services_.cloudLimit, services_.sales->trackingState(routerId),
                                  QStringLiteral("sale tracking flag"));
        co_return state == SaleTracking::on;
    } catch (...) {
        // An unread switch counts as off: the batch is created without sale tracking.
        qCWarning(lcCreate) << "[Create] sale tracking not read:" << failureText(std::current_exception());
        co_return false;
    }
}

QCoro::Task<> CreateVoucherViewModel::refreshSaleTracking() {
    QPointer<CreateVoucherViewModel> self(this);
    const QString routerId = services_.routerId ? services_.routerId() : QString();
    const bool on = co_await trackingOn(routerId);
    if (!self) co_return;
    // Another router was stored meanwhile: this answer is not its flag.
    if ((services_.routerId ? services_.routerId() : QString()) != routerId) co_return;
    if (on != saleTracking_) {
        saleTracking_ = on;
        notify();
    }
}

namespace create_voucher_detail {
namespace {

// Throws a failed outcome's failure as it came (its kind kept).
void throwIfFailed(const Failure& f) { throw AppException(f.text, f.kind); }

// Raises the day's counter, again only after a refused raise (three in all, 2 s and 4 s apart): a raise
// still unanswered may land yet, so it is never sent twice. The last refusal's text, none once raised.
// Holds nothing of the view model: it may end after the batch did.
QCoro::Task<std::optional<QString>> raiseCounter(std::shared_ptr<ReportCounters> reports, Clock& clock,
                                                 bool isVirtual, QString reportId, QString shopId, qint64 count) {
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
} // namespace create_voucher_detail

std::optional<BoundRouter> CreateVoucherViewModel::sameRouterNow(const std::optional<BoundRouter>& held) const {
    if (held && held->isCurrent()) return held;
    std::optional<BoundRouter> now = services_.router ? services_.router() : std::nullopt;
    if (!held) return now;
    if (now && now->id() == held->id()) return now;
    return held;
}

std::optional<QString> CreateVoucherViewModel::plansRouterLeft() const {
    const std::optional<BoundRouter> from = sameRouterNow(formRouter_);
    if (from && !from->isCurrent()) return from->switchedText();
    return std::nullopt;
}

VoucherBatchRouter CreateVoucherViewModel::routerOf(const std::shared_ptr<Batch>& batch) const {
    batch->router = sameRouterNow(batch->router);
    if (!batch->router) throw AppException(QStringLiteral("No router is connected."), FailureKind::unavailable);
    return VoucherBatchRouter(*batch->router);
}

QCoro::Task<std::optional<qint64>> CreateVoucherViewModel::countByMarker(VoucherBatchRouter router, QString email) {
    const Outcome<std::optional<qint64>> counted = co_await router.countByMarker(email);
    if (!counted) create_voucher_detail::throwIfFailed(counted.failure());
    co_return counted.value();
}

QCoro::Task<QSet<QString>> CreateVoucherViewModel::namesByMarker(VoucherBatchRouter router, QString email) {
    const Outcome<QSet<QString>> names = co_await router.namesByMarker(email);
    if (!names) create_voucher_detail::throwIfFailed(names.failure());
    co_return names.value();
}

std::optional<BoundRouter> CreateVoucherViewModel::batchRouter(const CreatedVoucherBatch& batch) const {
    if (batch.routerId.isEmpty()) return sameRouterNow(lastRouter_);
    if (const auto it = batchRouters_.constFind(batch.routerId); it != batchRouters_.cend()) return sameRouterNow(*it);
    std::optional<BoundRouter> now = services_.router ? services_.router() : std::nullopt;
    if (now && now->id() == batch.routerId) return now;
    return std::nullopt;
}

QCoro::Task<QList<UnusedUser>> CreateVoucherViewModel::batchUsers(CreatedVoucherBatch batch) {
    // Read where the batch was made, not where the last batch was.
    const std::optional<BoundRouter> router = batchRouter(batch);
    if (!router) throw AppException(QStringLiteral("No router is connected."), FailureKind::unavailable);
    const Outcome<QHash<QString, QString>> ids = co_await VoucherBatchRouter(*router).idsByMarker(batch.email);
    if (!ids) create_voucher_detail::throwIfFailed(ids.failure());
    QList<UnusedUser> out;
    for (const QString& code : batch.codes)
        if (const auto it = ids.value().constFind(code); it != ids.value().cend()) out.push_back({*it, code});
    co_return out;
}

QCoro::Task<QList<UnusedUser>> CreateVoucherViewModel::lastBatchUsers() {
    if (!lastBatch_) co_return QList<UnusedUser>{};
    const CreatedVoucherBatch batch = *lastBatch_;
    auto users = co_await batchUsers(batch);
    co_return users;
}

QCoro::Task<> CreateVoucherViewModel::writeScripts(std::shared_ptr<Batch> batch) {
    VoucherBatchUser user;
    user.profile = batch->profile;
    user.server = batch->server;
    user.comment = batch->comment;
    user.email = batch->email;
    user.limitWords = creationLimitScriptWords(parsePlanLimits(batch->profile));
    const int per = std::max(1, services_.linesPerScript);
    const int chunks = int((batch->codes.size() + per - 1) / per);
    const VoucherBatchRouter router = routerOf(batch);
    made_ = 0;
    making_ = batch->codes.size();
    for (int k = 0; k < chunks; ++k) {
        const int offset = k * per;
        setStatus(QStringLiteral("Applying batch %1 of %2 to router...").arg(k + 1).arg(chunks));
        // One script at a time: the memory held stays that of one chunk.
        const QStringList lines = batch->codes.mid(offset, per);
        const VoucherBatchScript script = voucherBatchScripts(batch->id, lines, user, per).front();
        const QString name = voucherBatchScriptName(batch->id, offset);
        // The script holds valid codes in clear text: until its removal is answered it counts as left on the
        // router, and removeLeftoverScripts takes it away.
        batch->leftovers << name;
        const Outcome<void> added = co_await router.addScript(name, script.source);
        if (!added) create_voucher_detail::throwIfFailed(added.failure());
        const Outcome<void> ran = co_await router.runScript(name);
        if (!ran) create_voucher_detail::throwIfFailed(ran.failure());
        // The chunk's users are on the router once its script ran, whether or not its removal is answered.
        made_ = offset + lines.size();
        const Outcome<void> removed = co_await router.removeScript(name);
        if (!removed) create_voucher_detail::throwIfFailed(removed.failure());
        batch->leftovers.removeAll(name);
        notify();
    }
}

QCoro::Task<QString> CreateVoucherViewModel::reportIdOf(std::shared_ptr<Batch> batch) {
    if (batch->reportId) co_return *batch->reportId;
    if (!services_.reports) throw AppException(QStringLiteral("No report service."), FailureKind::unavailable);
    const QString id = co_await withDeadline(
        clock_, services_.cloudLimit,
        services_.reports->getOrCreateReportId(batch->plan, batch->routerId, batch->shopId, batch->creatorName),
        QStringLiteral("report document"));
    batch->reportId = id;
    co_return id;
}

QCoro::Task<> CreateVoucherViewModel::countPrinted(bool isVirtual, QList<Voucher> rows, std::shared_ptr<Batch> batch) {
    if (rows.isEmpty() || !services_.reports) co_return;
    const QString notCounted =
        QStringLiteral("⚠️ Vouchers saved, but the day's report was not updated for batch %1.").arg(batch->id);
    const QString reportId = rows.first().uid;
    if (reportId.isEmpty()) {
        qCWarning(lcCreate) << "[Create] no report document for batch" << batch->id << "- counter not raised";
        counterWarning_ = notCounted;
        setStatus(notCounted);
        co_return;
    }
    // The vouchers exist whatever the cloud answers: the batch waits for the counter within the limit only.
    QPointer<CreateVoucherViewModel> self(this);
    QCoro::Task<std::optional<QString>> raise = create_voucher_detail::raiseCounter(
        services_.reports, clock_, isVirtual, reportId, batch->shopId, qint64(rows.size()));
    std::optional<QString> refused;
    try {
        refused = co_await withDeadline(clock_, services_.cloudLimit, std::move(raise),
                                        QStringLiteral("report counter"));
    } catch (const TimeoutException&) {
        // Still on its way: it ends by itself, and is not sent again.
        qCWarning(lcCreate) << "[Create] report counter of batch" << batch->id << "not answered yet";
        co_return;
    }
    if (!self || !refused) co_return;
    counterWarning_ = notCounted;
    setStatus(notCounted);
}

QCoro::Task<std::optional<PrintJobHandle>> CreateVoucherViewModel::beginJob(QList<CreatedRow> rows, QString routerId) {
    if (!history_ && services_.history) history_ = services_.history();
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

QCoro::Task<> CreateVoucherViewModel::finishJob(std::optional<PrintJobHandle> handle, qint64 sent,
                                                std::optional<QString> error) {
    if (!history_ || !handle) co_return;
    co_await history_->finish(std::move(handle), sent, std::move(error));
}

QCoro::Task<> CreateVoucherViewModel::settle(std::optional<Reservation> reservation, std::optional<qint64> landed,
                                             qint64 count, QString batchId, QString shopId) {
    if (!reservation || reservation->amount <= 0) co_return;
    if (!landed) {
        setStatus(
            QStringLiteral("⚠️ Batch %1 failed and the credit for it was kept — ask a shop admin to adjust.")
                .arg(batchId));
        co_return;
    }
    const qint64 missing = count - *landed;
    const qint64 refund = (reservation->unitPrice < 1 || missing <= 0) ? 0 : reservation->unitPrice * missing;
    if (refund <= 0 || !services_.refundCredit) co_return;
    const QString uid = services_.memberUid ? services_.memberUid() : QString();
    try {
        co_await withDeadline(clock_, services_.cloudLimit,
                              services_.refundCredit(refund, batchId,
                                                     QStringLiteral("%1 of %2 created").arg(*landed).arg(count), shopId,
                                                     uid),
                              QStringLiteral("credit refund"));
        qCDebug(lcCreate) << "[Create] refunded" << refund << "for batch" << batchId;
    } catch (...) {
        // The vouchers are made; a refund that failed is told in the status.
        qCWarning(lcCreate) << "[Create] refund failed:" << failureText(std::current_exception());
        setStatus(QStringLiteral("⚠️ Could not return %1 unused credit for batch %2.").arg(refund).arg(batchId));
    }
}

QCoro::Task<> CreateVoucherViewModel::finishOutput(std::shared_ptr<Batch> batch, QList<Voucher> rows) {
    const bool pdf = batch->output == kOutputPdf;
    if (pdf && collector_) {
        collector_->push_back({batch->plan, batch->profile, rows});
        co_return;
    }
    if (pdf) {
        if (!services_.cards) throw AppException(QStringLiteral("No card sheet settings."), FailureKind::unavailable);
        setStatus(QStringLiteral("Generating PDF..."));
        QPointer<CreateVoucherViewModel> self(this);
        QList<CreatedRow> jobRows;
        jobRows.push_back(CreatedRow{batch->plan, batch->profile, rows});
        const auto job = co_await beginJob(jobRows, batch->routerId);
        if (!self) co_return;
        // The sheet is written on a worker: the job is closed through this
        // copy even when the screen's model is gone by then.
        const std::shared_ptr<PrintHistoryRecorder> history = history_;
        const QStringList planNames(batch->plan);
        QString path;
        std::exception_ptr failed;
        try {
            path = co_await services_.cards->writePdf(rows, planNames, batch->shopName,
                                                      pdfFileName_.isEmpty() ? std::nullopt
                                                                             : std::optional<QString>(pdfFileName_));
        } catch (...) {
            // Held until the print job is closed with it, then passed on.
            failed = std::current_exception();
        }
        if (!self) {
            if (history && job)
                co_await history->finish(job, failed ? 0 : rows.size(),
                                         failed ? std::optional<QString>(failureText(failed)) : std::nullopt);
            co_return;
        }
        if (failed) {
            co_await finishJob(job, 0, failureText(failed));
            std::rethrow_exception(failed);
        }
        lastPdfPath_ = path;
        co_await finishJob(job, rows.size(), std::nullopt);
        setStatus(QStringLiteral("Finalizing..."));
        co_await services_.saveVouchers(rows, VoucherService::kVouchersTable);
        co_await countPrinted(false, rows, batch);
        co_return;
    }
    if (batch->output != kOutputPos) {
        co_await services_.saveVouchers(rows, VoucherService::kVirtualVouchersTable);
        co_await countPrinted(true, rows, batch);
    }
}

QCoro::Task<> CreateVoucherViewModel::generateVouchers(int codeLength, QString plan,
                                                       std::optional<QString> fullPlanName, QString server,
                                                       QString shopName, QString creatorName, qint64 count,
                                                       std::optional<BatchReseller> reseller) {
    using namespace create_voucher_detail;
    QPointer<CreateVoucherViewModel> self(this);
    // A press while a batch runs (or the leftovers of one are settled) makes no second batch.
    if (busy_ && !collector_) co_return;
    const QString P = fullPlanName && !fullPlanName->isEmpty() ? *fullPlanName : plan;
    const auto refuse = [this](QString text) {
        error_ = std::move(text);
        keyspaceError_.reset();
        shortfall_.reset();
        lastPdfPath_.reset();
        lastBatch_.reset();
        notify();
    };
    if (!services_.mayCreate || !services_.mayCreate()) {
        refuse(shopPermissionDenied(ShopPermission::voucherCreate));
        co_return;
    }
    // The plans were read on a router left behind: nothing is charged, read or written for them.
    if (const auto stopped = plansRouterLeft()) {
        refuse(*stopped);
        co_return;
    }
    blockedPlan_.reset();
    const QString routerId = services_.routerId ? services_.routerId() : QString();
    if (services_.allowsProfile && !services_.allowsProfile(routerId, P)) {
        blockedPlan_ = planNameOf(P.trimmed());
        refuse(planAccessDenied(*blockedPlan_));
        co_return;
    }
    if (const auto unsendable = unsendableName(P, server)) {
        refuse(*unsendable);
        co_return;
    }

    // Work left by an earlier batch goes first, now that the router is used again.
    busy_ = true;
    if (!collector_ && !pending_.isEmpty()) {
        notify();
        co_await settlePending();
        if (!self) co_return;
        // Another router was selected while the earlier batch was settled: nothing is charged or sent.
        if (const auto stopped = plansRouterLeft()) {
            busy_ = false;
            refuse(*stopped);
            co_return;
        }
    }
    heldBatch_.reset();
    error_.reset();
    keyspaceError_.reset();
    shortfall_.reset();
    if (!collector_) counterWarning_.reset();
    if (codeLength > 0) codeLength_ = codeLength;
    lastPdfPath_.reset();
    lastBatch_.reset();
    lastLanded_ = 0;
    if (!collector_) createdBatches_.clear();
    // A new batch's progress starts at none made, not at the last batch's end.
    made_ = 0;
    making_ = count;
    busy_ = true;
    setStatus(QStringLiteral("Initializing..."));
    QElapsedTimer timer;
    timer.start();

    auto batch = std::make_shared<Batch>();
    batch->router = formRouter_ ? formRouter_ : services_.router ? services_.router() : std::nullopt;
    batch->shopId = services_.shopId ? services_.shopId() : QString();
    batch->routerId = routerId;
    batch->id = nextBatchId(clock_.now().toMSecsSinceEpoch());
    batch->email = batchMarkerEmail(batch->id);
    batch->plan = plan;
    batch->profile = P;
    batch->server = server;
    batch->output = output_;
    batch->comment = batchCommentWord(output_);
    batch->shopName = shopName;
    batch->creatorName = creatorName;
    batch->count = count;
    if (output_ == kOutputPdf && services_.cards && services_.cards->design().showDescription())
        batch->description = services_.cards->design().description();

    // Refused before anything is charged or written: without both ids nothing could be recorded, without the
    // card settings no sheet drawn.
    if (batch->shopId.isEmpty() || batch->routerId.isEmpty()) {
        error_ = QStringLiteral("Error: No shop or router is selected.");
        endCall();
        co_return;
    }
    if (output_ == kOutputPdf && !services_.cards) {
        error_ = QStringLiteral("Error: No card sheet settings.");
        endCall();
        co_return;
    }

    std::optional<Reservation> reservation;
    std::optional<VoucherKeyspaceException> keyspace;
    std::exception_ptr failure;
    bool settled = false;
    bool writeStarted = false;
    try {
        const qint64 unitPrice = unitPriceOf(P);
        const qint64 cost = batchCost(count, unitPrice);
        const bool limited = services_.allowance && services_.allowance().has_value();
        if (cost >= 1 && limited && co_await trackingOn(routerId)) {
            if (!self) co_return;
            setStatus(QStringLiteral("Checking voucher credit..."));
            CreditReserveRequest request{batch->id,
                                         cost,
                                         count,
                                         P,
                                         routerId,
                                         batch->shopId,
                                         services_.memberUid ? services_.memberUid() : QString(),
                                         unitPrice};
            // Given up at its deadline, the reservation still runs on: credit it
            // takes then is for a batch never made, and goes back.
            const auto givenUp = std::make_shared<bool>(false);
            try {
                const CreditReservation r = co_await withDeadline(
                    clock_, services_.cloudLimit,
                    create_voucher_detail::reserveOrGiveBack(services_.reserveCredit, services_.refundCredit, givenUp,
                                                             count, request),
                    QStringLiteral("credit reservation"));
                reservation = Reservation{r.amount > 0 ? r.amount : batchCost(count, unitPrice), unitPrice};
                qCDebug(lcCreate) << "[Create] reserved" << reservation->amount << "for batch" << batch->id;
            } catch (const InsufficientCredit& e) {
                // The shortfall is its own state: the sheet offers the admin's help.
                shortfall_ = CreditShortfall{e.balance(), e.cost()};
                error_ =
                    QStringLiteral("Not enough voucher credit: this batch costs %1, you have %2. Ask a shop admin.")
                        .arg(e.cost())
                        .arg(e.balance());
                endCall();
                co_return;
            } catch (...) {
                *givenUp = true;
                // No reservation, no batch: the failure is the screen's error.
                error_ =
                    QStringLiteral("Could not check your voucher credit: ") + failureText(std::current_exception());
                endCall();
                co_return;
            }
        }

        setStatus(QStringLiteral("Checking existing users..."));
        QSet<QString> existing;
        {
            const Outcome<QSet<QString>> names = co_await routerOf(batch).userNames();
            if (!names) create_voucher_detail::throwIfFailed(names.failure());
            existing = names.value();
        }

        setStatus(QStringLiteral("Generating %1 unique codes...").arg(count));
        VoucherCodeRequest request;
        request.count = count;
        request.length = codeLength_;
        request.type = passwordType_.value_or(PasswordType::numeric);
        request.letterCase = letterCase_;
        request.avoidLookAlikes = avoidLookAlikes_;
        batch->codes = co_await newVoucherCodesInWorker(request, existing);
        existing = {};
        if (!self) co_return;
        qCDebug(lcCreate) << "[Create] drew" << batch->codes.size() << "codes in" << timer.elapsed() << "ms";

        // The router write and the day's report document run side by side.
        setStatus(QStringLiteral("Processing vouchers on router and device..."));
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
        if (!self) co_return;
        if (writeFailed)
            qCWarning(lcCreate) << "[Create] write of batch" << batch->id << "cut short:" << failureText(writeFailed);
        else
            qCDebug(lcCreate) << "[Create] written in" << timer.elapsed() << "ms";

        if (writeFailed && isRouterSwitched(writeFailed)) {
            // Another router was selected mid-write: nothing more goes to the batch's router; what landed
            // there is counted when it is selected again, the credit held till then.
            settled = true;
            holdPending(batch, reservation, reseller, true);
            heldBatch_ = batch->id;
            error_ = batch->router->switchedText() +
                     QStringLiteral(" Batch %1: %2 of %3 vouchers were written there before the stop; its credit is "
                                    "held until they are counted there.")
                         .arg(batch->id)
                         .arg(made_)
                         .arg(count);
            setStatus(
                QStringLiteral("⚠️ Batch %1 waits for its router: the credit for it is held.").arg(batch->id));
            endCall();
            co_return;
        }
        setStatus(QStringLiteral("Verifying..."));
        std::optional<QStringList> landedCodes;
        if (!writeFailed) {
            // After a whole write a count that cannot be read (a trap, rows instead of a number, no answer)
            // leaves the batch whole.
            std::optional<qint64> counted;
            try {
                counted = co_await countByMarker(routerOf(batch), batch->email);
            } catch (...) {
                // After a whole write an unread count leaves the batch whole.
                qCWarning(lcCreate) << "[Create] count of batch" << batch->id
                                    << "not read, taken as whole:" << failureText(std::current_exception());
            }
            if (!self) co_return;
            if (!counted || *counted >= count) landedCodes = batch->codes;
        }
        // Cut short, or fewer counted: the vouchers that landed, read back by the marker, a batch script left
        // behind removed first. A router that restarts is waited for a while.
        for (int attempt = 0; !landedCodes; ++attempt) {
            co_await removeLeftoverScripts(batch);
            if (!self) co_return;
            landedCodes = co_await landedByMarker(batch);
            if (!self) co_return;
            if (landedCodes || attempt >= kReadBackTries) break;
            setStatus(QStringLiteral("Waiting for the router to answer..."));
            co_await delay(clock_, services_.readBackPause * (1 << attempt));
            if (!self) co_return;
        }
        if (!landedCodes) {
            // Nothing known of what landed: the reservation stays pending until the router answers again.
            settled = true;
            holdPending(batch, reservation, reseller, true);
            heldBatch_ = batch->id;
            error_ = QStringLiteral("The router stopped answering during batch %1. Its credit is held and the "
                                    "vouchers on the router are saved as soon as it answers again.")
                         .arg(batch->id);
            setStatus(
                QStringLiteral("⚠️ Batch %1 waits for the router: the credit for it is held.").arg(batch->id));
            endCall();
            co_return;
        }
        qCDebug(lcCreate) << "[Create] verified" << landedCodes->size() << "of" << count << "in" << timer.elapsed()
                          << "ms";
        settled = true;
        co_await completeBatch(batch, *landedCodes, reservation, reseller);
        if (!self) co_return;
        if (!batch->leftovers.isEmpty()) holdPending(batch, std::nullopt, std::nullopt, false);
        qCDebug(lcCreate) << "[Create] batch" << batch->id << "done in" << timer.elapsed() << "ms";
    } catch (const VoucherKeyspaceException& e) {
        // A code space too small is its own state: the screen shows it.
        keyspace = e;
    } catch (...) {
        // The batch's end: its failure becomes the screen's error, and what landed is settled.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (keyspace) {
        keyspaceError_ = keyspace;
        error_ = keyspace->message();
        if (!settled) co_await settle(reservation, qint64(0), count, batch->id, batch->shopId);
        if (!self) co_return;
    } else if (failure) {
        const QString why = failureText(failure);
        qCWarning(lcCreate) << "[Create] batch" << batch->id << "failed:" << why;
        error_ = QStringLiteral("Error: ") + why;
        notify();
        // Before the write nothing landed; after it every road above settles by itself.
        if (!settled) {
            lastLanded_ = 0;
            co_await settle(reservation, qint64(0), count, batch->id, batch->shopId);
            if (!self) co_return;
        }
        if (writeStarted && !batch->leftovers.isEmpty()) holdPending(batch, std::nullopt, std::nullopt, false);
    }
    endCall();
}

QCoro::Task<> CreateVoucherViewModel::completeBatch(std::shared_ptr<Batch> batch, QStringList landedCodes,
                                                    std::optional<Reservation> reservation,
                                                    std::optional<BatchReseller> reseller) {
    using namespace create_voucher_detail;
    QPointer<CreateVoucherViewModel> self(this);
    const qint64 count = batch->count;
    const qint64 landed = landedCodes.size();
    lastLanded_ = landed;
    co_await settle(reservation, landed, count, batch->id, batch->shopId);
    if (!self) co_return;

    if (landed > 0 && services_.sales) {
        SaleBatchRecord sale{batch->id, batch->shopId, batch->routerId, batch->profile, batch->comment, landed, {}, {}};
        // The buyer's terms go with the sale, which takes its discount from them.
        if (reseller) sale.reseller = reseller->toReseller();
        // Past the time limit the outcome is the timeout's (the vouchers are made;
        // sales tracking is a record only).
        const Outcome<Outcome<void>> recorded = co_await outcomeOf(withDeadline(
            clock_, services_.cloudLimit, services_.sales->recordBatch(sale), QStringLiteral("sale record")));
        if (!self) co_return;
        if (!recorded) {
            qCWarning(lcCreate) << "[Create] sale not recorded:" << recorded.failure().text;
        } else if (!recorded.value()) {
            setStatus(
                QStringLiteral("⚠️ Vouchers created, but sales tracking failed for batch %1.").arg(batch->id));
            co_await pause();
            if (!self) co_return;
        }
    }
    if (landed == 0)
        throw AppException(QStringLiteral("None of the %1 vouchers were created on the router.").arg(count));

    QString warning;
    if (landed < count) {
        warning = QStringLiteral("⚠️ Only %1 of %2 vouchers were created on the router.").arg(landed).arg(count);
        setStatus(warning);
        co_await pause();
        if (!self) co_return;
    }

    setStatus(QStringLiteral("Saving to database..."));
    QString reportId;
    if (batch->output != kOutputPos) {
        try {
            reportId = co_await reportIdOf(batch);
        } catch (...) {
            // Saved without the report id: the counter is not raised, and the status says so.
            qCWarning(lcCreate) << "[Create] report document still not read:" << failureText(std::current_exception());
        }
        if (!self) co_return;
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
    co_await finishOutput(batch, rows);
    if (!self) co_return;

    lastBatch_ = CreatedVoucherBatch{batch->email, landedCodes, batch->plan,
                                     batch->router ? batch->router->id() : batch->routerId};
    lastRouter_ = batch->router;
    if (batch->router) batchRouters_.insert(batch->router->id(), *batch->router);
    if (!collector_) createdBatches_ = {*lastBatch_};
    // A day's report left short is what the batch ends on.
    setStatus(counterWarning_ ? *counterWarning_ : warning.isEmpty() ? QStringLiteral("Done!") : warning);
}

QCoro::Task<std::optional<QStringList>> CreateVoucherViewModel::landedByMarker(std::shared_ptr<Batch> batch) {
    try {
        const QSet<QString> onRouter = co_await namesByMarker(routerOf(batch), batch->email);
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

QCoro::Task<> CreateVoucherViewModel::removeLeftoverScripts(std::shared_ptr<Batch> batch) {
    if (batch->leftovers.isEmpty()) co_return;
    try {
        const VoucherBatchRouter router = routerOf(batch);
        const Outcome<QList<RouterScriptEntry>> scripts = co_await router.scripts();
        if (!scripts) create_voucher_detail::throwIfFailed(scripts.failure());
        for (const RouterScriptEntry& script : scripts.value()) {
            if (!batch->leftovers.contains(script.name)) continue;
            const Outcome<void> removed = co_await router.removeScript(script.id);
            if (!removed) create_voucher_detail::throwIfFailed(removed.failure());
            qCDebug(lcCreate) << "[Create] left batch script" << script.name << "removed";
        }
        batch->leftovers.clear();
    } catch (...) {
        // The leftovers stay listed and are removed on a later try.
        qCWarning(lcCreate) << "[Create] left batch scripts of" << batch->id
                            << "not removed yet:" << failureText(std::current_exception());
    }
}

void CreateVoucherViewModel::holdPending(std::shared_ptr<Batch> batch, std::optional<Reservation> reservation,
                                         std::optional<BatchReseller> reseller, bool unsettled) {
    for (const auto& p : pending_)
        if (p.batch == batch) return;
    pending_.push_back(Pending{batch, reservation, reseller, unsettled});
    retryAfter_ = std::chrono::milliseconds(0);
    scheduleRetry();
}

void CreateVoucherViewModel::scheduleRetry() {
    if (pending_.isEmpty()) {
        retryTimer_.reset();
        return;
    }
    using namespace std::chrono_literals;
    retryAfter_ =
        retryAfter_ < 5s ? std::chrono::milliseconds(5s) : std::min<std::chrono::milliseconds>(retryAfter_ * 2, 5min);
    if (!retryTimer_) retryTimer_ = clock_.createTimer();
    QPointer<CreateVoucherViewModel> self(this);
    retryTimer_->start(retryAfter_, [self] {
        if (!self) return;
        // A batch in progress goes first; the next try follows it.
        if (self->busy_) {
            self->scheduleRetry();
            return;
        }
        detach(self->settlePending(), QStringLiteral("pending batch"));
    });
}

void CreateVoucherViewModel::routerConnected() {
    if (pending_.isEmpty()) return;
    QPointer<CreateVoucherViewModel> self(this);
    // Not inside the channel's answer: the settling sends its own sentences.
    QTimer::singleShot(0, this, [self] {
        if (!self || self->busy_ || self->settling_ || self->pending_.isEmpty()) return;
        detach(self->settlePending(), QStringLiteral("pending batch"));
    });
}

QCoro::Task<> CreateVoucherViewModel::settlePending() {
    QPointer<CreateVoucherViewModel> self(this);
    if (pending_.isEmpty() || settling_) co_return;
    settling_ = true;
    const QString routerId = services_.routerId ? services_.routerId() : QString();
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
                if (heldBatch_ == p.batch->id) {
                    heldBatch_.reset();
                    error_.reset();
                }
                setStatus(QStringLiteral("Batch %1 settled once the router answered: %2 of %3 vouchers were made.")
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

QCoro::Task<> CreateVoucherViewModel::generateForPlans(int codeLength, std::optional<BatchReseller> reseller,
                                                       QList<VoucherPlanRow> rows, QString server, QString shopName,
                                                       QString creatorName) {
    using namespace create_voucher_detail;
    QPointer<CreateVoucherViewModel> self(this);
    if (busy_) co_return;
    rowsProblem_.reset();
    rowFailure_.reset();
    blockedPlan_.reset();
    if (rows.size() == 1) {
        const VoucherPlanRow row = rows.front();
        if (row.count > 0) {
            co_await generateVouchers(codeLength, row.plan, row.fullName, server, shopName, creatorName, row.count,
                                      reseller);
        } else {
            rowsProblem_ = PlanRowsProblem{PlanRowsIssue::count, 0, std::nullopt};
            error_.reset();
            keyspaceError_.reset();
            notify();
        }
        co_return;
    }
    error_.reset();
    keyspaceError_.reset();
    shortfall_.reset();
    counterWarning_.reset();
    lastPdfPath_.reset();
    lastBatch_.reset();
    createdBatches_.clear();
    if (!services_.mayCreate || !services_.mayCreate()) {
        error_ = shopPermissionDenied(ShopPermission::voucherCreate);
        notify();
        co_return;
    }
    if (const auto stopped = plansRouterLeft()) {
        error_ = *stopped;
        notify();
        co_return;
    }
    const QString routerId = services_.routerId ? services_.routerId() : QString();
    for (const auto& row : rows) {
        const QString name = row.fullName && !row.fullName->isEmpty() ? *row.fullName : row.plan;
        if (services_.allowsProfile && !services_.allowsProfile(routerId, name)) {
            blockedPlan_ = planNameOf(name.trimmed());
            error_ = planAccessDenied(*blockedPlan_);
            notify();
            co_return;
        }
        if (const auto unsendable = unsendableName(name, server)) {
            error_ = *unsendable;
            notify();
            co_return;
        }
    }
    const int length = codeLength > 0 ? codeLength : codeLength_;
    const qint64 alphabetSize =
        alphabetFor(passwordType_.value_or(PasswordType::numeric), avoidLookAlikes_, letterCase_).size();
    if (const auto problem = checkPlanRows(rows, alphabetSize, length)) {
        rowsProblem_ = problem;
        if (problem->keyspace) {
            keyspaceError_ = problem->keyspace;
            error_ = problem->keyspace->message();
        }
        notify();
        co_return;
    }
    // A card sheet cannot be drawn without its settings: refuse before anything is written.
    if (output_ == kOutputPdf && !services_.cards) {
        error_ = QStringLiteral("Error: No card sheet settings.");
        notify();
        co_return;
    }
    busy_ = true;
    notify();
    const QString shopId = services_.shopId ? services_.shopId() : QString();

    qint64 total = 0;
    for (const auto& row : rows)
        total += batchCost(row.count, unitPriceOf(row.fullName && !row.fullName->isEmpty() ? *row.fullName : row.plan));
    const std::optional<qint64> allowance = services_.allowance ? services_.allowance() : std::nullopt;
    if (total > 0 && allowance && !shopId.isEmpty() && co_await trackingOn(routerId)) {
        if (!self) co_return;
        if (*allowance < total) {
            shortfall_ = CreditShortfall{*allowance, total};
            error_ = QStringLiteral("Not enough voucher credit: these plans cost %1, you have %2. Ask a shop admin.")
                         .arg(total)
                         .arg(*allowance);
            busy_ = false;
            prefix_.clear();
            notify();
            co_return;
        }
    }

    collector_ = QList<CreatedRow>{};
    QList<CreatedVoucherBatch> made;
    for (int j = 0; j < rows.size(); ++j) {
        const VoucherPlanRow row = rows.at(j);
        prefix_ = QStringLiteral("Plan %1 of %2: ").arg(j + 1).arg(rows.size());
        co_await generateVouchers(codeLength, row.plan, row.fullName, server, shopName, creatorName, row.count,
                                  reseller);
        if (!self) co_return;
        if (lastBatch_) made.push_back(*lastBatch_);
        if (error_) {
            rowFailure_ = PlanRowFailure{j, row.plan, *error_};
            break;
        }
    }
    prefix_.clear();
    const QList<CreatedRow> collected = std::move(*collector_);
    collector_.reset();
    createdBatches_ = made;
    lastBatch_ = made.isEmpty() ? std::nullopt : std::optional<CreatedVoucherBatch>(made.last());

    if (output_ == kOutputPdf && !collected.isEmpty()) {
        QList<Voucher> all;
        QStringList planNames;
        for (const auto& row : collected) {
            all += row.vouchers;
            planNames << row.plan;
        }
        setStatus(QStringLiteral("Generating PDF..."));
        const auto job = co_await beginJob(collected, routerId);
        if (!self) co_return;
        std::exception_ptr failed;
        QString path;
        try {
            path = co_await services_.cards->writePdf(
                all, planNames, shopName, pdfFileName_.isEmpty() ? std::nullopt : std::optional<QString>(pdfFileName_));
        } catch (...) {
            // Held until the print job is closed with it.
            failed = std::current_exception();
        }
        if (!self) co_return;
        if (failed) {
            const QString why = failureText(failed);
            co_await finishJob(job, 0, why);
            if (!self) co_return;
            error_ = QStringLiteral("Error: ") + why;
            if (!rowFailure_) rowFailure_ = PlanRowFailure{int(collected.size()) - 1, collected.last().plan, *error_};
        } else {
            lastPdfPath_ = path;
            co_await finishJob(job, all.size(), std::nullopt);
            if (!self) co_return;
            setStatus(QStringLiteral("Finalizing..."));
            try {
                for (const auto& row : collected) {
                    if (row.vouchers.isEmpty()) continue;
                    co_await services_.saveVouchers(row.vouchers, VoucherService::kVouchersTable);
                    auto context = std::make_shared<Batch>();
                    context->shopId = shopId;
                    context->id = row.vouchers.first().vid.section(QLatin1Char('_'), 0, 0);
                    co_await countPrinted(false, row.vouchers, context);
                    if (!self) co_return;
                }
            } catch (...) {
                // The first failure is the screen's error; the counts go on.
                if (!self) co_return;
                if (!error_) error_ = QStringLiteral("Error: ") + failureText(std::current_exception());
            }
            if (!rowFailure_ && !error_) setStatus(counterWarning_.value_or(QStringLiteral("Done!")));
        }
    } else if (!rowFailure_ && !error_) {
        setStatus(counterWarning_.value_or(QStringLiteral("Done!")));
    }
    busy_ = false;
    notify();
}

} // namespace qm
