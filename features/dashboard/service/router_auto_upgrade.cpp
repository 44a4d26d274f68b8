#include "features/dashboard/service/router_auto_upgrade.h"

#include "core/routeros/command_executor_service.h"
#include "core/services/upgrade/entry_check_marker.h"
#include "core/services/upgrade/up_to_date_session.h"
#include "core/services/upgrade/upgrade_log.h"
#include "core/utils/app_exception.h"
#include "features/router/api/router_view_model_faces.h"

#include <coroutine>

namespace qm {

struct RouterAutoUpgrade::State {
    AutoUpgradeRouter routers;
    QPointer<SelectedRouter> routersAlive;
    MayChange mayChange;
    Factory factory;
    bool ownFactory = false; // the caller's factory, not the router view model's checkers
    std::shared_ptr<UpToDateProgressHolder> progress = std::make_shared<UpToDateProgressHolder>();
    QList<UplinkOverlap> uplinkOverlaps;
};

namespace router_auto_upgrade_detail {
namespace {

using StateP = std::shared_ptr<RouterAutoUpgrade::State>;

bool& runningFlag() {
    static bool running = false;
    return running;
}

void logLine(const QString& text) { qCDebug(lcUpgrade).noquote() << QStringLiteral("[AutoUpgrade] ") + text; }

QString selectedId(const StateP& s) {
    if (!s->routersAlive) return {};
    return s->routers.selection->selectedId().value_or(QString());
}

bool routerBusy(const StateP& s) {
    if (!s->routersAlive) return false;
    return s->routers.session->writeBusy();
}

bool mayMark(const StateP& s) {
    try {
        return s->mayChange && s->mayChange();
    } catch (...) {
        return false;
    }
}

bool held(const StateP& s) {
    if (!s->routersAlive) return false;
    const auto& r = s->routers.selection->selectedRouter();
    return r && r->upgradeHold.has_value();
}

// The check bounded by the quiet and the overall timer; the first of the
// three to end settles it.
struct BoundState {
    bool settled = false;
    std::optional<QList<UpToDateStep>> due;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    std::unique_ptr<Timer> quiet;
    std::unique_ptr<Timer> overall;
    int lastAnswered = 0;

    void settle() {
        settled = true;
        if (quiet) quiet->cancel();
        if (overall) overall->cancel();
        if (waiter) {
            auto h = waiter;
            waiter = {};
            h.resume();
        }
    }
};

// Holds a plain pointer: the state is kept alive by the awaiting frame.
struct BoundAwaiter {
    BoundState* st;
    bool await_ready() const noexcept { return st->settled; }
    void await_suspend(std::coroutine_handle<> h) noexcept { st->waiter = h; }
    void await_resume() const noexcept {}
};

void armQuiet(const std::shared_ptr<BoundState>& st) {
    std::weak_ptr<BoundState> weak = st;
    st->quiet->start(RouterAutoUpgrade::kQuietLimit, [weak] {
        auto s = weak.lock();
        if (!s || s->settled) return;
        s->error = std::make_exception_ptr(TimeoutException(QStringLiteral("no command returned for 20s")));
        s->settle();
    });
}

// Runs to its end even when a timer settled first; its late answer is dropped.
QCoro::Task<> runBoundedCheck(std::shared_ptr<BoundState> st, std::shared_ptr<RouterUpToDate> run,
                              QSet<UpToDateStep> skip, std::shared_ptr<UpToDateProgressHolder> progress) {
    std::shared_ptr<DiagnoseChecker> checker = run->checkerShared();
    std::weak_ptr<BoundState> weak = st;
    const UpToDateProgressFn onProgress = [weak, progress, checker](UpToDateProgress p) {
        auto s = weak.lock();
        if (!s || s->settled) return;
        progress->set(p);
        const int answered = checker->readsAnswered();
        if (answered != s->lastAnswered) {
            s->lastAnswered = answered;
            armQuiet(s);
        }
    };
    std::optional<QList<UpToDateStep>> due;
    std::exception_ptr failure;
    try {
        due = co_await run->check(onProgress, skip, RouterAutoUpgrade::kReadDeadline);
    } catch (...) {
        failure = std::current_exception();
    }
    if (st->settled) co_return;
    st->due = due;
    st->error = failure;
    st->settle();
}

QCoro::Task<std::optional<QList<UpToDateStep>>> boundedCheck(Clock& clock, std::shared_ptr<RouterUpToDate> run,
                                                             QSet<UpToDateStep> heldBack,
                                                             std::shared_ptr<UpToDateProgressHolder> progress) {
    auto st = std::make_shared<BoundState>();
    st->quiet = clock.createTimer();
    st->overall = clock.createTimer();
    st->lastAnswered = run->checker().readsAnswered();
    armQuiet(st);
    std::weak_ptr<BoundState> weak = st;
    st->overall->start(RouterAutoUpgrade::kOverallLimit, [weak] {
        auto s = weak.lock();
        if (!s || s->settled) return;
        s->error = std::make_exception_ptr(TimeoutException(QStringLiteral("the check passed 90s")));
        s->settle();
    });
    QSet<UpToDateStep> skip = heldBack;
    for (UpToDateStep step : upToDateHeavy()) skip.insert(step);
    runBoundedCheck(st, run, skip, progress);
    co_await BoundAwaiter{st.get()};
    if (st->error) std::rethrow_exception(st->error);
    std::optional<QList<UpToDateStep>> out = st->due;
    co_return out;
}

AutoUpgradeNotices noticesOf(const DiagnoseChecker& checker) {
    AutoUpgradeNotices n;
    n.voucherCheckCutsOverdue = checker.voucherCheckCutsOverdue();
    n.voucherCheckCutsUsedData = checker.voucherCheckCutsUsedData();
    if (checker.autoDeleteChanges()) {
        n.autoDeleteKeep = checker.keep();
        n.autoDeleteMigration = checker.autoDeleteMigration();
    }
    return n;
}

bool anyHeldBack(const QList<UpToDateStep>& due, const QSet<UpToDateStep>& heldBack) {
    for (UpToDateStep step : due)
        if (heldBack.contains(step)) return true;
    return false;
}

struct DialogState {
    bool ended = false;
    bool shown = false;
};

QCoro::Task<AutoUpgradeOutcome> entry(StateP s, AutoUpgradeNotes* notes, QPointer<QObject> notesAlive, QString id) {
    auto tell = [&](auto&& call) {
        if (notesAlive) call();
    };
    if (routerBusy(s)) co_return AutoUpgradeOutcome::busy;
    std::shared_ptr<RouterUpToDate> run = s->factory ? s->factory() : nullptr;
    if (!run) {
        logLine(QStringLiteral("no checker yet; the entry check is skipped"));
        co_return AutoUpgradeOutcome::checkFailed;
    }
    const QSet<UpToDateStep> heldBack = UpToDateSession::heldBack(id);
    Clock& clock = s->routers.session->clock();

    std::optional<QList<UpToDateStep>> due;
    bool timedOut = false;
    try {
        due = co_await boundedCheck(clock, run, heldBack, s->progress);
    } catch (const TimeoutException&) {
        timedOut = true;
    }
    if (timedOut) {
        run->checker().abandonCheck();
        if (selectedId(s) == id) tell([&] { notes->showCheckTimedOut(); });
        co_return AutoUpgradeOutcome::checkTimedOut;
    }
    if (selectedId(s) != id) co_return AutoUpgradeOutcome::noRouter;
    if (!due) co_return AutoUpgradeOutcome::checkFailed;
    s->uplinkOverlaps = run->checker().uplinkOverlaps();
    if (due->isEmpty()) {
        if (anyHeldBack(run->checker().due(), heldBack)) co_return AutoUpgradeOutcome::heldBack;
        UpToDateSession::markCurrent(id);
        co_return AutoUpgradeOutcome::current;
    }
    if (held(s)) {
        if (selectedId(s) == id) tell([&] { notes->showHeld(); });
        co_return AutoUpgradeOutcome::held;
    }
    if (!mayMark(s)) {
        tell([&] { notes->showStaffNote(); });
        co_return AutoUpgradeOutcome::staffNote;
    }
    if (routerBusy(s)) co_return AutoUpgradeOutcome::busy;

    const AutoUpgradeNotices notices = noticesOf(run->checker());
    s->progress->set(UpToDateProgress{due->first(), std::nullopt, std::nullopt});
    auto dialog = std::make_shared<DialogState>();
    std::unique_ptr<Timer> delay = clock.createTimer();
    std::shared_ptr<UpToDateProgressHolder> progress = s->progress;
    delay->start(RouterAutoUpgrade::kProgressDelay, [dialog, notes, notesAlive, progress, notices] {
        if (dialog->ended || !notesAlive) return;
        dialog->shown = true;
        notes->showProgress(progress, notices);
    });
    std::optional<UpToDateResult> result;
    std::exception_ptr failure;
    try {
        // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
        const UpToDateProgressFn onProgress = [progress](UpToDateProgress p) { progress->set(p); };
        const QString who = QStringLiteral("dashboard");
        result = co_await run->update(who, onProgress);
    } catch (...) {
        failure = std::current_exception();
    }
    dialog->ended = true;
    delay->cancel();
    if (dialog->shown) tell([&] { notes->hideProgress(); });
    if (failure) std::rethrow_exception(failure);
    // Another router selected meanwhile: the run stopped on this one; nothing is held back for it,
    // and what its check found is not shown over the router selected now.
    if (selectedId(s) != id) {
        s->uplinkOverlaps.clear();
        logLine(QStringLiteral("dashboard: ") + result->summary() + QStringLiteral(" (") +
                result->detail.value_or(QString()) + QLatin1Char(')'));
        co_return AutoUpgradeOutcome::noRouter;
    }

    if (result->outcome == UpToDateOutcome::current || result->outcome == UpToDateOutcome::updated) {
        if (UpToDateSession::heldBack(id).isEmpty()) UpToDateSession::markCurrent(id);
        co_return AutoUpgradeOutcome::updated;
    }
    const QList<UpToDateStep> unfinished = result->unfinished();
    UpToDateSession::holdBack(id, QSet<UpToDateStep>(unfinished.begin(), unfinished.end()));
    if (result->recheckUnfinished && result->refused.isEmpty()) {
        tell([&] { notes->showUnverified(); });
        co_return AutoUpgradeOutcome::unverified;
    }
    tell([&] { notes->showFailed(); });
    co_return AutoUpgradeOutcome::failed;
}

bool noted(AutoUpgradeOutcome o) {
    switch (o) {
    case AutoUpgradeOutcome::current:
    case AutoUpgradeOutcome::heldBack:
    case AutoUpgradeOutcome::held:
    case AutoUpgradeOutcome::staffNote:
    case AutoUpgradeOutcome::updated:
    case AutoUpgradeOutcome::failed:
    case AutoUpgradeOutcome::unverified: return true;
    default: return false;
    }
}

QCoro::Task<AutoUpgradeOutcome> dashboardEntry(StateP s, AutoUpgradeNotes* notes, QPointer<QObject> notesAlive) {
    const QString id = selectedId(s);
    if (id.isEmpty()) co_return AutoUpgradeOutcome::noRouter;
    if (UpToDateSession::isCurrent(id)) co_return AutoUpgradeOutcome::alreadyCurrent;
    const auto& selected = s->routers.selection->selectedRouter();
    if (const auto skip = EntryCheckMarker::skipFor(selected, s->routers.records->appVersion())) {
        const QString name = selected && !selected->name.isEmpty() ? selected->name : id;
        logLine(QStringLiteral("entry check skipped: ") + name + QLatin1Char(' ') + skip->line());
        co_return AutoUpgradeOutcome::checkedThisBuild;
    }
    if (runningFlag()) co_return AutoUpgradeOutcome::running;
    // Another change to a router is under way: this check waits for the next entry.
    if (s->routers.writing && s->routers.writing->any()) {
        logLine(QStringLiteral("entry check held: another change to a router is under way"));
        co_return AutoUpgradeOutcome::busy;
    }
    runningFlag() = true;
    std::optional<UpgradeWriting> writing;
    if (s->routers.writing) {
        writing = *s->routers.writing;
        writing->begin();
    }
    s->progress->set(UpToDateProgress{});
    AutoUpgradeOutcome outcome = AutoUpgradeOutcome::failed;
    std::exception_ptr failure;
    try {
        outcome = co_await entry(s, notes, notesAlive, id);
    } catch (...) {
        failure = std::current_exception();
    }
    runningFlag() = false;
    if (writing) writing->end();
    if (failure) {
        logLine(QStringLiteral("entry check failed: ") + exceptionText(failure));
        co_return AutoUpgradeOutcome::failed;
    }
    if (noted(outcome) && s->routersAlive) s->routers.records->noteEntryChecked(id, mayMark(s));
    co_return outcome;
}

} // namespace
} // namespace router_auto_upgrade_detail

namespace rau = router_auto_upgrade_detail;

AutoUpgradeRouter AutoUpgradeRouter::of(RouterViewModelFaces& faces) {
    return AutoUpgradeRouter{&faces.selection(), &faces.session(), &faces.session(), &faces};
}

RouterAutoUpgrade::RouterAutoUpgrade(MayChange mayChange, AutoUpgradeRouter routers, Factory factory)
    : s_(std::make_shared<State>()) {
    s_->routers = routers;
    s_->routersAlive = routers.selection;
    s_->mayChange = std::move(mayChange);
    if (factory) {
        s_->factory = std::move(factory);
        s_->ownFactory = true;
    } else {
        RouterUpToDateRuns* runs = routers.runs;
        s_->factory = [runs] { return runs->makeRun(std::nullopt, true); };
    }
}

bool RouterAutoUpgrade::wouldCheck() const {
    const QString id = rau::selectedId(s_);
    if (id.isEmpty() || UpToDateSession::isCurrent(id)) return false;
    if (EntryCheckMarker::skipFor(s_->routers.selection->selectedRouter(), s_->routers.records->appVersion()))
        return false;
    if (rau::runningFlag() || rau::routerBusy(s_)) return false;
    if (s_->routers.writing && s_->routers.writing->any()) return false;
    // Without a checker (no diagnostics in this build) nothing is checked.
    return s_->ownFactory || s_->routers.runs->hasChecker();
}

QCoro::Task<AutoUpgradeOutcome> RouterAutoUpgrade::onDashboardEntry(AutoUpgradeNotes* notes, QObject* notesAlive) {
    return rau::dashboardEntry(s_, notes, QPointer<QObject>(notesAlive));
}

std::shared_ptr<UpToDateProgressHolder> RouterAutoUpgrade::progress() const { return s_->progress; }
const QList<UplinkOverlap>& RouterAutoUpgrade::uplinkOverlaps() const { return s_->uplinkOverlaps; }
bool RouterAutoUpgrade::entryCheckRunning() { return rau::runningFlag(); }

QString autoUpgradeOutcomeName(AutoUpgradeOutcome outcome) {
    static const char* const names[] = {
        "noRouter", "alreadyCurrent", "checkedThisBuild", "running", "busy",       "current",     "heldBack",
        "held",     "staffNote",      "updated",          "failed",  "unverified", "checkFailed", "checkTimedOut"};
    return QString::fromLatin1(names[static_cast<int>(outcome)]);
}

} // namespace qm
