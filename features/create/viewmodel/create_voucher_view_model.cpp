#include "features/create/viewmodel/create_voucher_view_model.h"

#include "core/services/membership/plan_access.h"
#include "core/utils/app_exception.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "l10n/app_localizations.h"

#include <QPointer>
#include <QSet>

namespace qm {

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

CreateVoucherViewModel::CreateVoucherViewModel(Services services, QObject* parent) : QObject(parent) {
    VoucherBatchService::Events events;
    events.status = [this](const QString& text) { setStatus(text); };
    events.progress = [this](qint64 made, qint64 of) {
        made_ = made;
        making_ = of;
        notify();
    };
    events.landed = [this](qint64 landed) { lastLanded_ = landed; };
    events.sheet = [this](const QString& path) { lastPdfPath_ = path; };
    events.made = [this](const CreatedVoucherBatch& batch) {
        lastBatch_ = batch;
        if (!collector_) createdBatches_ = {batch};
    };
    events.settledLater = [this](const QString& batchId, const QString& text) {
        if (heldBatch_ == batchId) {
            heldBatch_.reset();
            switchStop_.reset();
            error_.reset();
        }
        setStatus(text);
    };
    events.busy = [this] { return busy_; };
    events.pdfFileName = [this]() -> std::optional<QString> {
        return pdfFileName_.isEmpty() ? std::nullopt : std::optional<QString>(pdfFileName_);
    };
    service_ = std::make_unique<VoucherBatchService>(std::move(services), std::move(events));
}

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
    now.switchStop = switchStop_;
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
                       now.rowFailure != was.rowFailure || now.heldBatch != was.heldBatch ||
                       now.switchStop != was.switchStop;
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

void CreateVoucherViewModel::reset() {
    status_.clear();
    error_.reset();
    switchStop_.reset();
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
    if (cards()) cards()->setSheetLayout(columns, rows, std::move(paper));
    notify();
}

void CreateVoucherViewModel::updatePdfFileDetails(QString folder, QString fileName) {
    if (cards()) cards()->setPdfFolder(std::move(folder));
    pdfFileName_ = std::move(fileName);
    notify();
}

void CreateVoucherViewModel::updatePdfElements(const VoucherCardSpec& spec) {
    if (cards()) cards()->updatePdfElements(spec);
    notify();
}

QCoro::Task<> CreateVoucherViewModel::refreshSaleTracking() {
    QPointer<CreateVoucherViewModel> self(this);
    const QString routerId = services().routerId ? services().routerId() : QString();
    const bool on = co_await service_->trackingOn(routerId);
    if (!self) co_return;
    // Another router was stored meanwhile: this answer is not its flag.
    if ((services().routerId ? services().routerId() : QString()) != routerId) co_return;
    if (on != saleTracking_) {
        saleTracking_ = on;
        notify();
    }
}

std::optional<QString> CreateVoucherViewModel::plansRouterLeft() const {
    const std::optional<BoundRouter> from = service_->sameRouterNow(formRouter_);
    if (from && !from->isCurrent()) return from->switchedText();
    return std::nullopt;
}

QCoro::Task<QList<UnusedUser>> CreateVoucherViewModel::batchUsers(CreatedVoucherBatch batch) {
    auto users = co_await service_->batchUsers(std::move(batch));
    co_return users;
}

QCoro::Task<QList<UnusedUser>> CreateVoucherViewModel::lastBatchUsers() {
    if (!lastBatch_) co_return QList<UnusedUser>{};
    const CreatedVoucherBatch batch = *lastBatch_;
    auto users = co_await batchUsers(batch);
    co_return users;
}

QCoro::Task<> CreateVoucherViewModel::settlePending() { co_await service_->settlePending(); }

void CreateVoucherViewModel::routerConnected() { service_->routerConnected(); }

QCoro::Task<> CreateVoucherViewModel::generateVouchers(int codeLength, QString plan,
                                                       std::optional<QString> fullPlanName, QString server,
                                                       QString shopName, QString creatorName, qint64 count,
                                                       std::optional<BatchReseller> reseller) {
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
    if (const auto denied = service_->permissionRefusal()) {
        refuse(*denied);
        co_return;
    }
    // The plans were read on a router left behind: nothing is charged, read or written for them.
    if (const auto stopped = plansRouterLeft()) {
        refuse(*stopped);
        co_return;
    }
    blockedPlan_.reset();
    const QString routerId = services().routerId ? services().routerId() : QString();
    if (const auto refused = service_->planRefusal(P, server, routerId)) {
        blockedPlan_ = refused->blockedPlan;
        refuse(refused->text);
        co_return;
    }

    // Work left by an earlier batch goes first, now that the router is used again.
    busy_ = true;
    if (!collector_ && service_->hasPending()) {
        notify();
        co_await service_->settlePending();
        if (!self) co_return;
        // Another router was selected while the earlier batch was settled: nothing is charged or sent.
        if (const auto stopped = plansRouterLeft()) {
            busy_ = false;
            refuse(*stopped);
            co_return;
        }
    }
    heldBatch_.reset();
    switchStop_.reset();
    error_.reset();
    keyspaceError_.reset();
    shortfall_.reset();
    if (!collector_) service_->clearCounterWarning();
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

    VoucherBatchRequest request;
    request.router = formRouter_ ? formRouter_ : services().router ? services().router() : std::nullopt;
    request.routerId = routerId;
    request.plan = plan;
    request.profile = P;
    request.server = server;
    request.output = output_;
    request.shopName = shopName;
    request.creatorName = creatorName;
    request.count = count;
    request.codeLength = codeLength_;
    request.type = passwordType_.value_or(PasswordType::numeric);
    request.letterCase = letterCase_;
    request.avoidLookAlikes = avoidLookAlikes_;
    request.reseller = std::move(reseller);
    request.collect = collector_.has_value();
    const VoucherBatchOutcome outcome = co_await service_->run(std::move(request));
    if (!self) co_return;
    if (outcome.shortfall) shortfall_ = outcome.shortfall;
    if (outcome.keyspace) keyspaceError_ = outcome.keyspace;
    if (outcome.heldBatch) heldBatch_ = outcome.heldBatch;
    if (outcome.error) error_ = outcome.error;
    if (outcome.switchStop) {
        // The panel that pressed Create may be gone with the switch: the stop is told where the shop is now.
        switchStop_ = batchStoppedText(AppLocalizations::current(), *outcome.switchStop);
        error_ = switchStop_;
        outcome.switchStop->router.tellStopped(*switchStop_);
    }
    if (outcome.collected && collector_) collector_->push_back(*outcome.collected);
    endCall();
}

QCoro::Task<> CreateVoucherViewModel::generateForPlans(int codeLength, std::optional<BatchReseller> reseller,
                                                       QList<VoucherPlanRow> rows, QString server, QString shopName,
                                                       QString creatorName) {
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
    switchStop_.reset();
    keyspaceError_.reset();
    shortfall_.reset();
    service_->clearCounterWarning();
    lastPdfPath_.reset();
    lastBatch_.reset();
    createdBatches_.clear();
    if (const auto denied = service_->permissionRefusal()) {
        error_ = *denied;
        notify();
        co_return;
    }
    if (const auto stopped = plansRouterLeft()) {
        error_ = *stopped;
        notify();
        co_return;
    }
    const QString routerId = services().routerId ? services().routerId() : QString();
    for (const auto& row : rows) {
        const QString name = row.fullName && !row.fullName->isEmpty() ? *row.fullName : row.plan;
        if (const auto refused = service_->planRefusal(name, server, routerId)) {
            blockedPlan_ = refused->blockedPlan;
            error_ = refused->text;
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
    if (output_ == kOutputPdf && !cards()) {
        error_ = QStringLiteral("Error: No card sheet settings.");
        notify();
        co_return;
    }
    busy_ = true;
    notify();
    const QString shopId = services().shopId ? services().shopId() : QString();

    qint64 total = 0;
    for (const auto& row : rows)
        total += batchCost(
            row.count, planPriceOf(row.fullName && !row.fullName->isEmpty() ? *row.fullName : row.plan).value_or(0));
    const std::optional<qint64> allowance = services().allowance ? services().allowance() : std::nullopt;
    if (total > 0 && allowance && !shopId.isEmpty() && co_await service_->trackingOn(routerId)) {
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

    collector_ = QList<VoucherBatchRows>{};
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
    const QList<VoucherBatchRows> collected = std::move(*collector_);
    collector_.reset();
    createdBatches_ = made;
    lastBatch_ = made.isEmpty() ? std::nullopt : std::optional<CreatedVoucherBatch>(made.last());

    if (output_ == kOutputPdf && !collected.isEmpty()) {
        const VoucherSheetOutcome sheet = co_await service_->writeRunSheet(collected, shopName, routerId, shopId);
        if (!self) co_return;
        if (sheet.sheetFailed) {
            error_ = QStringLiteral("Error: ") + *sheet.sheetFailed;
            if (!rowFailure_) rowFailure_ = PlanRowFailure{int(collected.size()) - 1, collected.last().plan, *error_};
        } else {
            // The first failure is the screen's error.
            if (sheet.saveFailed && !error_) error_ = QStringLiteral("Error: ") + *sheet.saveFailed;
            if (!rowFailure_ && !error_) setStatus(service_->counterWarning().value_or(QStringLiteral("Done!")));
        }
    } else if (!rowFailure_ && !error_) {
        setStatus(service_->counterWarning().value_or(QStringLiteral("Done!")));
    }
    busy_ = false;
    notify();
}

} // namespace qm
