/*
 * Pages recorded print jobs into a list, looks one job's codes up on the router they came from,
 * and prints the ticked codes again as slips or a card sheet. Control runs from open() through
 * loadMore() to the list, from openDetail() through checkState() to states and ticks, and from
 * printPos() or savePdf() through act(), which reloads both when the detail is still open. Two
 * generation counters let a coroutine notice after an await that its list or detail was replaced,
 * and a QPointer that the view model is gone. State changes reach the screens through notify(),
 * which compares against the last snapshot.
 */
#include "features/printer/viewmodel/print_history_view_model.h"

#include "core/services/membership/membership_scopes.h"
#include "core/services/reports/report_service.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/printer/api/print_job_store.h"
#include "features/printer/service/slip_printing.h"
#include "features/vouchers/api/voucher_card_settings.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>

namespace qm {

namespace print_history_vm_detail {
namespace {

// Takes whichever separator comes last, so "C:\out/a.pdf" gives "a.pdf". With neither present both
// searches give -1 and the path comes back whole.
QString baseName(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The stamp may stand anywhere in the comment; one match is enough for checkState() to call an
// enabled code used.
bool hasFirstUseStamp(const QString& comment) {
    for (const char* stamp : {"-et:", "-dl:", "-ut:", "-at:"})
        if (comment.contains(QLatin1String(stamp))) return true;
    return false;
}

// The last chunk holds the remainder: 120 items at size 50 give 50, 50 and 20. An empty list gives
// no chunks. The size must be positive, or the loop would not advance.
QList<QStringList> chunksOf(const QStringList& items, int size) {
    QList<QStringList> out;
    for (qsizetype at = 0; at < items.size(); at += size) out << items.mid(at, size);
    return out;
}

} // namespace
} // namespace print_history_vm_detail

using namespace print_history_vm_detail;

QString printHistoryFilterName(PrintHistoryFilter filter) {
    switch (filter) {
    case PrintHistoryFilter::all: return QStringLiteral("all");
    case PrintHistoryFilter::problems: return QStringLiteral("problems");
    case PrintHistoryFilter::pos: return QStringLiteral("pos");
    case PrintHistoryFilter::pdf: return QStringLiteral("pdf");
    }
    // Reached only by a value outside the enumerators, which gets an empty name.
    return {};
}

// The initialisers read services_ and not the moved-from parameter, which relies on services_
// being declared before clock_ and recorder_. clock_ is a reference, so a clock passed in must
// outlive the view model.
PrintHistoryViewModel::PrintHistoryViewModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), clock_(services_.clock ? *services_.clock : Clock::system()),
      recorder_(services_.recorder) {}

PrintHistoryViewModel::~PrintHistoryViewModel() = default;

PrintHistoryRecorder& PrintHistoryViewModel::recorder() {
    // Built late so that a view model given no recorder makes one at the first call; later calls
    // share it.
    if (!recorder_)
        recorder_ = std::make_shared<PrintHistoryRecorder>(nullptr, PrintHistoryRecorder::IdentityReader{}, &clock_);
    return *recorder_;
}

// ---- list ----

QCoro::Task<> PrintHistoryViewModel::open(QString routerId, std::optional<QString> creatorEmail, bool everyCreator) {
    routerId_ = routerId;
    // No email here means every creator. A member whose email is missing gets an empty string
    // instead, so the list does not widen to everybody's jobs.
    creatorEmail_ = everyCreator ? std::nullopt : std::optional<QString>(creatorEmail.value_or(QString()));
    jobs_.clear();
    nextOffset_.reset();
    hasMore_ = true;
    readFailed_ = false;
    // Makes a page read still in flight for the earlier list drop its result when it resumes.
    ++generation_;
    // Shows the emptied list before the first page is awaited.
    notify();
    co_await loadMore();
}

QCoro::Task<> PrintHistoryViewModel::loadMore() {
    // A load blocks another only within the same generation. After open() has moved on, the new
    // list's first read starts even though the old read has not returned.
    if ((loading_ && loadingGeneration_ == generation_) || routerId_.isEmpty() || !hasMore_) co_return;
    const quint64 generation = generation_;
    loadingGeneration_ = generation;
    loading_ = true;
    notify();
    QPointer<PrintHistoryViewModel> self(this);
    const Outcome<PrintJobPage> page = co_await recorder().store().page(routerId_, creatorEmail_, nextOffset_);
    // A stale read leaves without touching the rows or loading_, since a newer load may own both
    // by now.
    if (!self || generation != generation_) co_return;
    if (!page) {
        qCDebug(lcPrintHistory).noquote() << QStringLiteral("[PrintHistory] read failed: ") + page.failure().text;
        readFailed_ = true;
        // Stops further loadMore() calls after a failure; the rows already listed stay, and open()
        // makes reading possible again.
        hasMore_ = false;
    } else {
        // Runs recorded since the page before move the older jobs down: a job already listed is not added again.
        QSet<QString> listed;
        listed.reserve(jobs_.size());
        for (const PrintJob& j : jobs_) listed.insert(j.id);
        for (const PrintJob& j : page.value().jobs)
            if (!listed.contains(j.id)) jobs_ << j;
        // The next offset comes from the store's page and not from the length of jobs_, which can
        // be shorter because of skipped duplicates.
        nextOffset_ = page.value().nextOffset;
        hasMore_ = page.value().hasMore;
    }
    loading_ = false;
    notify();
}

// Filters just the pages loaded so far, so the result can be empty while hasMore() is still true.
// "Problems" means every status other than done.
QList<PrintJob> PrintHistoryViewModel::visible() const {
    QList<PrintJob> out;
    for (const PrintJob& j : jobs_) {
        const bool keep = filter_ == PrintHistoryFilter::all ||
                          (filter_ == PrintHistoryFilter::problems && j.status != PrintJobStatus::done) ||
                          (filter_ == PrintHistoryFilter::pos && j.kind == PrintJobKind::pos) ||
                          (filter_ == PrintHistoryFilter::pdf && j.kind == PrintJobKind::pdf);
        if (keep) out << j;
    }
    return out;
}

// Changes the view of the loaded jobs without reading the store again.
void PrintHistoryViewModel::setFilter(PrintHistoryFilter filter) {
    if (filter == filter_) return;
    filter_ = filter;
    notify();
}

// ---- detail ----

QCoro::Task<> PrintHistoryViewModel::openDetail(PrintJob job) {
    // The codes are first built from the record alone, so the detail can be shown at once;
    // checkState() then adds what the router knows.
    QList<HistoryCode> codes;
    for (qsizetype i = 0; i < job.codes.size(); ++i) {
        HistoryCode c;
        c.code = job.codes[i];
        // Equals the index in codes_, which setTicked() and checkState() rely on, and is the base
        // of the printed serial.
        c.position = i;
        // The record keeps a count, so the first job.sent codes are taken as sent: with sent = 3,
        // positions 0, 1 and 2.
        c.sent = i < job.sent;
        // A plan index outside the job's plans leaves the name and profile empty, and byPlan()
        // later drops such a code.
        const bool inPlans = c.code.p >= 0 && c.code.p < job.plans.size();
        c.planName = inPlans ? job.plans[c.code.p].plan : QString();
        const QString profile = inPlans ? planProfileOf(job, c.code.p) : QString();
        c.blocked = !scopes().allowsProfile(job.routerId, profile);
        c.routerId = c.code.i;
        // Starts with the codes that still have to be printed ticked; the state check can take a
        // tick away but does not add one.
        c.ticked = !c.blocked && !c.sent;
        codes << c;
    }
    job_ = job;
    codes_ = codes;
    stateFailed_ = false;
    stateProblem_.reset();
    // Makes a state check still running for the earlier detail stop before it writes into the new
    // codes_.
    ++detailGeneration_;
    notify();
    co_await checkState();
}

void PrintHistoryViewModel::closeDetail() {
    job_.reset();
    codes_.clear();
    ++detailGeneration_;
    // Cleared here because the check stopped by the new generation returns without clearing it.
    checking_ = false;
    notify();
}

// Falls back to the plan name when the record holds no profile, and gives an empty string for an
// index out of range.
QString PrintHistoryViewModel::planProfileOf(const PrintJob& job, qint64 position) const {
    if (position < 0 || position >= job.plans.size()) return QString();
    const PrintJobPlan& p = job.plans[position];
    return p.profile.isEmpty() ? p.plan : p.profile;
}

// Asks in chunks for the codes' texts and repeats the question for those not answered, up to
// kPasses times. A text still missing after that counts as gone, so one incomplete answer does not
// condemn a code. With 120 distinct codes the first pass reads 50, 50 and 20; if 5 stay
// unanswered, the second pass reads one chunk of 5.
QCoro::Task<> PrintHistoryViewModel::checkState() {
    if (!job_) co_return;
    const quint64 generation = detailGeneration_;
    const QString routerId = job_->routerId;
    const std::optional<SelectedRouterChannel> ch = services_.channel ? services_.channel() : std::nullopt;
    if (!ch || !ch->channel || ch->routerId != routerId) {
        // Print history looks codes up only on the router they came from.
        stateFailed_ = true;
        // Set only when another router is connected; with no channel at all the check fails
        // without this text. After openDetail() the codes are still unknown here, which leaves
        // them selectable unless blocked.
        if (ch && ch->channel) stateProblem_ = otherRouterSelectedText();
        notify();
        co_return;
    }
    checking_ = true;
    notify();
    QPointer<PrintHistoryViewModel> self(this);
    // self is tested first, because detailGeneration_ cannot be read once the view model is gone.
    // It must be asked after each await, before codes_ is touched.
    auto current = [&] { return self && generation == detailGeneration_; };
    // Every chunk goes through the channel taken now.
    const HistoryCodeReads reads(ch->channel);

    // Maps a text to all its positions, so a code listed twice is asked for once and both entries
    // get the answer.
    QHash<QString, QList<qsizetype>> byText;
    for (const HistoryCode& c : codes_) byText[c.code.n] << c.position;
    QSet<QString> found;
    bool failed = false;
    for (int pass = 0; pass < kPasses && !failed; ++pass) {
        QStringList pending;
        for (const HistoryCode& c : codes_)
            if (!found.contains(c.code.n) && !pending.contains(c.code.n)) pending << c.code.n;
        if (pending.isEmpty()) break;
        for (const QStringList& chunk : chunksOf(pending, kChunk)) {
            const Outcome<RouterRows> read = co_await reads.read(chunk, kReadDeadline);
            if (!current()) co_return;
            if (!read) {
                // A failed read may just mean that none of the names exist. A count of 0 settles
                // that and marks the chunk gone; a positive or unread count lets the failure
                // stand.
                const Outcome<std::optional<qint64>> counted = co_await reads.count(chunk, kReadDeadline);
                if (!current()) co_return;
                // An unread count leaves the chunk's codes unjudged; the read failure stands.
                const std::optional<qint64> count = counted ? counted.value() : std::nullopt;
                if (count && *count == 0) {
                    for (const QString& text : chunk) {
                        // Counts as answered here, not as present, so later passes do not ask for
                        // it again.
                        found.insert(text);
                        for (qsizetype p : byText.value(text)) codes_[p].state = HistoryCodeState::gone;
                    }
                    continue;
                }
                qCDebug(lcPrintHistory).noquote()
                    << QStringLiteral("[PrintHistory] state read failed: ") + redactSecrets(read.failure().text);
                // Stopped by a switch: the problem names the router the codes are on.
                if (read.failure().kind == FailureKind::routerSwitched) stateProblem_ = read.failure().text;
                // Ends the remaining passes too, while the break leaves the chunk loop.
                failed = true;
                break;
            }
            const RouterRows& rows = read.value();
            for (const RouterRow& row : rows) {
                const QString name = rowText(row, QStringLiteral("name"));
                // Rows for names that were not asked for are ignored.
                if (!byText.contains(name)) continue;
                found.insert(name);
                const QString id = rowText(row, QStringLiteral(".id"));
                const QString comment = rowText(row, QStringLiteral("comment"));
                const QString disabled = rowText(row, QStringLiteral("disabled"));
                // Disabled is tested before the stamp, so a disabled user whose comment holds
                // "-et:" is expired and not used.
                const HistoryCodeState state = disabled == QLatin1String("yes") || disabled == QLatin1String("true")
                                                   ? HistoryCodeState::expired
                                               : hasFirstUseStamp(comment) ? HistoryCodeState::used
                                                                           : HistoryCodeState::unused;
                for (qsizetype p : byText.value(name)) {
                    HistoryCode& c = codes_[p];
                    // A row without an id keeps the one from the record.
                    if (!id.isEmpty()) c.routerId = id;
                    // The whole trimmed comment must be this word; a longer comment containing it
                    // does not count.
                    c.printed = comment.trimmed() == QLatin1String("printed");
                    c.state = state;
                }
            }
        }
    }
    // A failure resets every code to unknown, including those an earlier chunk had answered, so
    // the list does not mix checked and unchecked states. Unknown stays selectable, which keeps
    // printing possible after a failed check.
    for (HistoryCode& c : codes_) {
        if (failed) {
            c.state = HistoryCodeState::unknown;
            c.printed = false;
        } else if (!found.contains(c.code.n)) {
            c.state = HistoryCodeState::gone;
        }
        // Used, expired, gone and blocked codes lose the tick that openDetail() or the user gave
        // them.
        if (!c.selectable()) c.ticked = false;
    }
    stateFailed_ = failed;
    checking_ = false;
    notify();
}

// Ignores an out-of-range position and a code that may not be picked. Ticks are also frozen while
// an action runs.
void PrintHistoryViewModel::setTicked(qsizetype position, bool value) {
    if (position < 0 || position >= codes_.size()) return;
    HistoryCode& c = codes_[position];
    if (c.blocked || busy_ || !c.selectable()) return;
    if (c.ticked == value) return;
    c.ticked = value;
    notify();
}

void PrintHistoryViewModel::setAllTicked(bool value) {
    if (busy_) return;
    // Codes that are not selectable are passed over, whichever value is asked for.
    for (HistoryCode& c : codes_)
        if (c.selectable()) c.ticked = value;
    notify();
}

// Filters by selectable() again, so a tick alone does not bring a code into an action.
QList<HistoryCode> PrintHistoryViewModel::ticked() const {
    QList<HistoryCode> out;
    for (const HistoryCode& c : codes_)
        if (c.ticked && c.selectable()) out << c;
    return out;
}

// Counts selectable codes alone: with 10 codes of which 4 are used, 6 ticks give true and 3 give
// no value.
std::optional<bool> PrintHistoryViewModel::allTicked() const {
    int selectable = 0, ticked = 0;
    for (const HistoryCode& c : codes_) {
        if (!c.selectable()) continue;
        ++selectable;
        if (c.ticked) ++ticked;
    }
    if (selectable == 0 || ticked == 0) return false;
    if (ticked == selectable) return true;
    return std::nullopt;
}

// Uses the same sent-or-printed test as splitFirstTime(). Keep the two alike, or this number will
// differ from what an action treats as a reprint.
int PrintHistoryViewModel::tickedAlreadyPrinted() const {
    int n = 0;
    for (const HistoryCode& c : ticked())
        if (c.sent || c.printed) ++n;
    return n;
}

bool PrintHistoryViewModel::hasBlockedPlanCodes() const {
    return std::any_of(codes_.cbegin(), codes_.cend(), [](const HistoryCode& c) { return c.blocked; });
}

// ---- actions ----

std::unique_ptr<VoucherPrintJob> PrintHistoryViewModel::makeJob(const SelectedRouterChannel& router) {
    // The source hands back the captured channel each time it is asked, so selecting another
    // router in the middle of a run does not redirect the job. services_.reports must be set, as
    // it is dereferenced below.
    RouterChannelSource pinned = [router]() -> std::optional<SelectedRouterChannel> { return router; };
    return std::make_unique<VoucherPrintJob>(std::move(pinned), services_.vouchers, *services_.reports, recorder(),
                                             clock_, services_.pause);
}

// Groups come out in ascending plan index with the codes' order kept inside each. With two plans,
// codes of plans 1, 0, 1 and 5 give one code for plan 0, two for plan 1, and the last is dropped.
// No group is empty, which is why callers may use group.first().
QList<QList<HistoryCode>> PrintHistoryViewModel::byPlan(const PrintJob& job, const QList<HistoryCode>& codes) const {
    std::map<qint64, QList<HistoryCode>> groups;
    for (const HistoryCode& c : codes)
        if (c.code.p >= 0 && c.code.p < job.plans.size()) groups[c.code.p] << c;
    QList<QList<HistoryCode>> out;
    for (auto& entry : groups) out << entry.second;
    return out;
}

// An unknown id becomes an empty string; first-time codes pass through resolveIds() beforehand so
// that theirs are filled.
QList<UnusedUser> PrintHistoryViewModel::usersOf(const QList<HistoryCode>& group) {
    QList<UnusedUser> users;
    for (const HistoryCode& c : group) users << UnusedUser{c.routerId.value_or(QString()), c.code.n};
    return users;
}

// The serial follows the place in the original job and not in the selection: reprinting positions
// 2 and 7 gives serials 3 and 8.
QList<std::optional<int>> PrintHistoryViewModel::serialsOf(const QList<HistoryCode>& group) {
    QList<std::optional<int>> serials;
    for (const HistoryCode& c : group) serials << int(c.position + 1);
    return serials;
}

void PrintHistoryViewModel::splitFirstTime(const QList<HistoryCode>& picked, QList<HistoryCode>& first,
                                           QList<HistoryCode>& again) {
    for (const HistoryCode& c : picked) (c.sent || c.printed ? again : first) << c;
}

void PrintHistoryViewModel::setProgress(int done) {
    progressDone_ = done;
    notify();
}

QCoro::Task<std::optional<QString>> PrintHistoryViewModel::resolveIds(SelectedRouterChannel router, QString routerId,
                                                                      QList<HistoryCode>* codes) {
    // Only the router the codes came from is asked, even when every id is known.
    if (!router.channel) co_return QStringLiteral("No router is connected.");
    // Row ids belong to one router, so ids recorded for another must not be used on the selected
    // one.
    if (router.routerId != routerId) co_return otherRouterSelectedText();
    const HistoryCodeReads reads(router.channel);
    auto missingId = [](const HistoryCode& c) { return !c.routerId || c.routerId->isEmpty(); };
    // Each pass asks just for codes still lacking an id. The ids are written through the pointer,
    // so the caller's list must stay alive until this task ends.
    for (int pass = 0; pass < kPasses; ++pass) {
        QStringList pending;
        for (const HistoryCode& c : *codes)
            if (missingId(c) && !pending.contains(c.code.n)) pending << c.code.n;
        if (pending.isEmpty()) break;
        for (const QStringList& chunk : chunksOf(pending, kChunk)) {
            const Outcome<RouterRows> read = co_await reads.read(chunk, kReadDeadline);
            // One failed read ends the lookup; ids already found stay in the list, but callers
            // stop on the error.
            if (!read) co_return read.failure().text;
            const RouterRows& rows = read.value();
            for (const RouterRow& row : rows) {
                const QString name = rowText(row, QStringLiteral("name"));
                const QString id = rowText(row, QStringLiteral(".id"));
                if (id.isEmpty() || !chunk.contains(name)) continue;
                for (HistoryCode& c : *codes)
                    if (c.code.n == name && missingId(c)) c.routerId = id;
            }
        }
    }
    // A single missing code is enough for an error, and callers then return before printing or
    // writing anything. Up to five names are given: with 8 missing, the text lists five and ends
    // in " and 3 more".
    QStringList missing;
    for (const HistoryCode& c : *codes)
        if (missingId(c)) missing << c.code.n;
    if (missing.isEmpty()) co_return std::nullopt;
    QString text = QStringLiteral("Not on the router: ") + missing.mid(0, 5).join(QStringLiteral(", "));
    if (missing.size() > 5)
        text += QStringLiteral(" and ") + QString::number(missing.size() - 5) + QStringLiteral(" more");
    co_return text;
}

QCoro::Task<> PrintHistoryViewModel::noteReprint(PrintJob job, int count, PrintJobKind kind) {
    // Keeps a reprint that put out nothing from being recorded.
    if (count <= 0) co_return;
    co_await recorder().addReprint(job, count, kind);
}

QCoro::Task<HistoryActionResult> PrintHistoryViewModel::printPos(QString printerName, PrintSend send, QString shopId,
                                                                 SlipPrintingFor slips, QString userName) {
    // Positional, so the order must follow the fields of ActionArgs. The router stays empty here
    // because act() fills it in after its checks.
    ActionArgs args{printerName, std::move(send), shopId, std::move(slips), userName, {}, {}};
    co_return co_await act(Action::pos, std::move(args));
}

QCoro::Task<HistoryActionResult> PrintHistoryViewModel::savePdf(QString shopId, QString userName, PdfWriter writer) {
    // The empty sender and slips are not used on the PDF path, which needs just the writer.
    ActionArgs args{QString(), {}, shopId, {}, userName, std::move(writer), {}};
    co_return co_await act(Action::pdf, std::move(args));
}

QCoro::Task<HistoryActionResult> PrintHistoryViewModel::act(Action action, ActionArgs args) {
    HistoryActionResult result;
    // The same "busy" answer is given when no job is open.
    if (!job_ || busy_) {
        result.error = QStringLiteral("busy");
        co_return result;
    }
    if (!scopes().can(ShopPermission::voucherPrint)) {
        result.error = shopPermissionDenied(ShopPermission::voucherPrint);
        co_return result;
    }
    const QList<HistoryCode> picked = ticked();
    // Nothing ticked is no error: the result comes back with zero counts and no text.
    if (picked.isEmpty()) co_return result;
    const std::optional<SelectedRouterChannel> ch = services_.channel ? services_.channel() : std::nullopt;
    if (!ch || !ch->channel) {
        result.error = QStringLiteral("No router is connected.");
        co_return result;
    }
    args.router = *ch;
    // Set before the first await, so a second action is refused and the ticks cannot change while
    // this one runs.
    busy_ = true;
    notify();
    // A copy, since closeDetail() may reset job_ while the action is awaiting.
    const PrintJob job = *job_;
    QPointer<PrintHistoryViewModel> self(this);
    try {
        if (action == Action::pos)
            result = co_await runPos(job, picked, args);
        else
            result = co_await runPdf(job, picked, args);
    } catch (...) {
        // The action's end: any failed step becomes the result's text.
        result = HistoryActionResult{};
        result.error = failureText(std::current_exception());
    }
    // The result is still returned when the view model is gone, as slips or a file may already be
    // out.
    if (!self) co_return result;
    busy_ = false;
    // With a detail still open, the list and then the detail are read anew, so the caller gets the
    // result after both have finished. If the detail was closed meanwhile, just the busy change is
    // announced.
    if (job_) {
        const QString router = routerId_.isEmpty() ? job.routerId : routerId_;
        // An absent creatorEmail_ stands for every creator, so the flag is derived from it to
        // reopen the same selection.
        co_await open(router, creatorEmail_, !creatorEmail_.has_value());
        if (!self) co_return result;
        // open() loads one page; a job not on it is shown again from the copy taken at the start.
        PrintJob fresh = job;
        for (const PrintJob& j : jobs_)
            if (j.id == job.id) fresh = j;
        co_await openDetail(fresh);
    } else {
        notify();
    }
    co_return result;
}

QCoro::Task<HistoryActionResult> PrintHistoryViewModel::runPos(PrintJob job, QList<HistoryCode> picked,
                                                               ActionArgs args) {
    HistoryActionResult result;
    // First-time codes run before the reprints, and an error among them returns early, so the
    // reprints are then not started.
    QList<HistoryCode> first, again;
    splitFirstTime(picked, first, again);
    // Covers both kinds, so progress runs once from 0 across all groups.
    progressTotal_ = int(picked.size());
    progressDone_ = 0;
    notify();
    QPointer<PrintHistoryViewModel> self(this);

    if (!first.isEmpty()) {
        if (const auto error = co_await resolveIds(args.router, job.routerId, &first)) {
            result.error = error;
            co_return result;
        }
        if (!self) co_return result;
        for (const QList<HistoryCode>& group : byPlan(job, first)) {
            const QString planName = group.first().planName;
            const QString profile = planProfileOf(job, group.first().code.p);
            PrintRunRequest req;
            req.planName = planName;
            req.planProfile = profile;
            req.printerName = args.printerName;
            req.reprintOf = job.id;
            req.routerId = job.routerId;
            req.send = args.send;
            req.shopId = args.shopId;
            // The total is that of the whole original job, which matches serials counted from the
            // original positions.
            req.slips = args.slips(planName, profile, int(job.total()));
            req.memberName = args.userName;
            req.users = usersOf(group);
            req.serials = serialsOf(group);
            // Codes printed by earlier groups. After a group of 3, the next group's first slip
            // reports 3 + 1 = 4.
            const int base = result.firstTime;
            req.onBatch = [self, base](int done, int) {
                // The callback holds the guarded pointer, since it may fire after the view model
                // is gone.
                if (self) self->setProgress(base + done);
            };
            std::unique_ptr<VoucherPrintJob> printJob = makeJob(args.router);
            const Outcome<VoucherPrintOutcome> run = co_await printJob->run(req);
            if (!run) {
                // The run's failure is the result's text; what printed before it is kept above.
                result.error = run.failure().text;
                co_return result;
            }
            const VoucherPrintOutcome& outcome = run.value();
            // Counted before the errors are looked at, so a partly failed group still reports the
            // slips that came out.
            result.firstTime += int(outcome.printed.size());
            // The slips are out: they count, and the text says what failed after.
            if (outcome.recordingError) {
                result.error = outcome.recordingError;
                co_return result;
            }
            if (outcome.error) {
                result.error = outcome.error;
                co_return result;
            }
            if (!self) co_return result;
        }
    }

    if (!again.isEmpty()) {
        // Reprinted codes are not looked up on the router, so usersOf() may pass an empty id for
        // them.
        for (const QList<HistoryCode>& group : byPlan(job, again)) {
            const QString planName = group.first().planName;
            const QString profile = planProfileOf(job, group.first().code.p);
            ReprintRequest req;
            req.send = args.send;
            req.slips = args.slips(planName, profile, int(job.total()));
            req.users = usersOf(group);
            req.serials = serialsOf(group);
            // Continues the progress after all first-time codes and the earlier reprint groups.
            const int base = result.firstTime + result.again;
            req.onBatch = [self, base](int done, int) {
                if (self) self->setProgress(base + done);
            };
            std::unique_ptr<VoucherPrintJob> printJob = makeJob(args.router);
            std::optional<QString> error;
            // The reprint's failure is this group's text; the groups before it are kept.
            const Outcome<VoucherPrintOutcome> outcome = co_await printJob->reprint(req);
            if (outcome) {
                result.again += int(outcome.value().printed.size());
                error = outcome.value().error;
            } else {
                error = outcome.failure().text;
            }
            if (!self) co_return result;
            if (error) {
                // Slips already out are noted even when a group fails. If 4 came out of the first
                // group and 1 of the second before its error, 5 are noted.
                co_await noteReprint(job, result.again, PrintJobKind::pos);
                result.error = error;
                co_return result;
            }
        }
        // One note covers all groups, since result.again adds up across them.
        co_await noteReprint(job, result.again, PrintJobKind::pos);
    }
    co_return result;
}

QCoro::Task<HistoryActionResult> PrintHistoryViewModel::runPdf(PrintJob job, QList<HistoryCode> picked,
                                                               ActionArgs args) {
    HistoryActionResult result;
    QList<HistoryCode> first, again;
    splitFirstTime(picked, first, again);
    QPointer<PrintHistoryViewModel> self(this);
    if (!first.isEmpty()) {
        if (const auto error = co_await resolveIds(args.router, job.routerId, &first)) {
            result.error = error;
            co_return result;
        }
        if (!self) co_return result;
        // splitFirstTime() made copies, so the ids found must be carried back into picked, from
        // which the cards are built. Position is the key because the same text may occur twice.
        QHash<qsizetype, std::optional<QString>> ids;
        for (const HistoryCode& c : first) ids.insert(c.position, c.routerId);
        for (HistoryCode& c : picked)
            if (ids.contains(c.position)) c.routerId = ids.value(c.position);
    }

    QList<Voucher> cards;
    QStringList planNames;
    const qint64 now = clock_.now().toMSecsSinceEpoch();
    // First-time and reprinted codes share one sheet, ordered by plan; planNames gets one entry
    // per group in that same order.
    for (const QList<HistoryCode>& group : byPlan(job, picked)) {
        planNames << group.first().planName;
        for (const HistoryCode& c : group) {
            Voucher v;
            v.vid = c.routerId.value_or(QString());
            v.username = c.code.n;
            v.plan = c.planName;
            v.date = now;
            v.routerId = job.routerId;
            cards << v;
        }
    }
    QString path;
    // The sheet is written before anything is recorded, so a failed write leaves no code marked as
    // printed by this action.
    try {
        path = co_await args.writer(cards, planNames);
    } catch (...) {
        // A file not written is the result's text.
        result.error = failureText(std::current_exception());
        co_return result;
    }
    if (!self) co_return result;

    if (!first.isEmpty()) {
        PrintJobDraft draft;
        draft.kind = PrintJobKind::pdf;
        // The whole plan list is copied because each code's p is an index into it; leaving plans
        // out would shift those indexes.
        draft.plans = job.plans;
        for (const HistoryCode& c : first) draft.codes << PrintJobCode{c.code.n, c.routerId, c.code.p};
        draft.reprintOf = job.id;
        draft.pdfFile = baseName(path);
        // Opened before the groups are recorded; both the error path and the normal end below must
        // finish this handle.
        const std::optional<PrintJobHandle> handle = co_await recorder().begin(draft, job.routerId);
        for (const QList<HistoryCode>& group : byPlan(job, first)) {
            std::unique_ptr<VoucherPrintJob> printJob = makeJob(args.router);
            std::optional<QString> error;
            // The record's failure is this group's text; the groups before it are kept.
            const Outcome<void> recorded = co_await printJob->recordPrinted(group.first().planName, job.routerId,
                                                                            args.shopId, args.userName, usersOf(group));
            if (!recorded) error = recorded.failure().text;
            if (error) {
                co_await recorder().finish(handle, first.size(), error);
                result.error = error;
                // The file exists even though recording failed, so its path is returned together
                // with the error.
                result.file = path;
                co_return result;
            }
            result.firstTime += int(group.size());
        }
        co_await recorder().finish(handle, first.size(), std::nullopt);
    }
    if (!again.isEmpty()) co_await noteReprint(job, int(again.size()), PrintJobKind::pdf);
    result.again = int(again.size());
    result.file = path;
    co_return result;
}

void PrintHistoryViewModel::notify() {
    // Positional, so the values must keep the order of the fields in Seen.
    Seen now{jobs_,        filter_,       hasMore_, loading_, checking_,     busy_,         readFailed_,
             stateFailed_, stateProblem_, job_,     codes_,   progressDone_, progressTotal_};
    const bool rows = now.jobs != seen_.jobs || now.filter != seen_.filter || now.hasMore != seen_.hasMore;
    const bool busy = now.loading != seen_.loading || now.checking != seen_.checking || now.busy != seen_.busy;
    const bool error = now.readFailed != seen_.readFailed || now.stateFailed != seen_.stateFailed ||
                       now.stateProblem != seen_.stateProblem;
    const bool job = now.job != seen_.job || now.codes != seen_.codes;
    const bool progress = now.progressDone != seen_.progressDone || now.progressTotal != seen_.progressTotal;
    // Stored before the signals go out, so a slot that calls back into the view model and causes a
    // nested notify() does not emit the same change again.
    seen_ = std::move(now);
    if (rows) emit rowsChanged();
    if (busy) emit busyChanged();
    if (error) emit errorChanged();
    if (job) emit jobChanged();
    if (progress) emit progressChanged();
}

QCoro::Task<> openPrintHistory(const PrintHistoryScreenDeps& deps) {
    // deps.history must be set; the function readers may be empty. A missing admin reader counts
    // as not an admin, which narrows the list to one creator.
    PrintHistoryViewModel& vm = *deps.history;
    const QString router = deps.routerId ? deps.routerId().value_or(QString()) : QString();
    const bool admin = deps.isShopAdmin && deps.isShopAdmin();
    const QString email = vm.recorder().identity().first;
    // Hands on the task of open() without being a coroutine itself, so deps is not read after this
    // returns.
    return vm.open(router, email, admin);
}

// A missing reader or value gives an empty shop field. The fallback replaces an absent member
// name, but not one that is present and empty.
HistoryReprintFor historyReprintFor(const PrintHistoryScreenDeps& deps, const QString& memberFallback) {
    return HistoryReprintFor{
        .shopId = deps.shopId ? deps.shopId().value_or(QString()) : QString(),
        .shopName = deps.shopName ? deps.shopName() : QString(),
        .member = deps.memberName ? deps.memberName().value_or(memberFallback) : memberFallback,
    };
}

PrintHistoryViewModel::SlipPrintingFor historySlips(PosSlipSpec settings, bool cutAfterEach, QString shopName) {
    // Captures copies, so the function stays usable after the caller's settings are gone. runPos()
    // calls it once per plan group, which is what lets each plan get its own picture.
    return [settings, cutAfterEach, shopName](const QString& plan, const QString& profile, int total) {
        const PosSlipSpec forPlan = settings.printsAsPicture() ? settings.forPlanProfile(profile) : settings;
        return slipPrintingFor(forPlan, cutAfterEach, shopName, plan, total);
    };
}

PrintHistoryViewModel::PdfWriter historyPdfWriter(VoucherCardSettings* cards, QString shopName,
                                                  std::optional<QString> folder) {
    // cards is captured as a plain pointer: it must be set and still alive when the writer is
    // called, which runPdf() does after its id lookup.
    return [cards, shopName, folder](QList<Voucher> vouchers, QStringList plans) {
        return cards->writeHistoryPdf(std::move(vouchers), std::move(plans), shopName, folder);
    };
}

} // namespace qm
