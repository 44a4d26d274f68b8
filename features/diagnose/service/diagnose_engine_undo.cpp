/*
 * Keeps a way back for an upgrade run and carries it out on request. beginUndo has the service
 * record a pre-image before the writes, and finishUndo hands that recording back after them.
 * loadUndo fetches the latest record worth offering; undoLastUpgrade puts its items back and then
 * checks the router again. undoService builds the service for one bound router, and the undo
 * members carry the recording, the offer and the result between calls. Calls to the service run
 * under kUndoDeadline, except the undo itself, which is awaited without a limit.
 */
#include "features/diagnose/service/diagnose_engine.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/upgrade/up_to_date_session.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/diagnose/service/diagnose_engine_reads.h"
#include "features/diagnose/diagnose_log.h"

namespace qm {

namespace diagnose_engine_undo_detail {
namespace {

// The theme files a record keeps, in this order; the "img/" ones are images.
const char* const kThemeFiles[] = {"login.html",
                                   "status.html",
                                   "logout.html",
                                   "error.html",
                                   "alogin.html",
                                   "md5.js",
                                   "radvert.html",
                                   "redirect.html",
                                   "errors.txt",
                                   "theme.json",
                                   "quillmeade-version.txt",
                                   "img/business_logo.png",
                                   "img/bg.jpg",
                                   "img/logo.png",
                                   "img/qm-logo.png"};

// A store that opens after its caller gave up is closed at once.
QCoro::Task<std::unique_ptr<UndoFileStore>> openOrClose(DiagnoseUndoSeams seams, RouterModel router, Clock* clock,
                                                        std::shared_ptr<bool> gaveUp) {
    // The wait for the session can outlast the caller, so gaveUp is looked at only once the store
    // is open. Returning the store then would hand an open session to nobody.
    std::unique_ptr<UndoFileStore> store = co_await seams.openStore(std::move(router), *clock);
    if (*gaveUp) {
        co_await undoCloseQuietly(std::move(store));
        throw AppException(QStringLiteral("no SSH session"));
    }
    co_return store;
}

// Opens the store within the deadline. The opening itself is not stopped by a timeout, so the
// shared flag tells openOrClose to close whatever still arrives; the caller gets a
// TimeoutException that names the missing SSH session. Other failures pass through unchanged.
QCoro::Task<std::unique_ptr<UndoFileStore>> openWithin(DiagnoseUndoSeams seams, RouterModel router, Clock* clock) {
    auto gaveUp = std::make_shared<bool>(false);
    bool late = false;
    try {
        std::unique_ptr<UndoFileStore> store = co_await withDeadline(
            *clock, DiagnoseEngine::kUndoDeadline, openOrClose(seams, std::move(router), clock, gaveUp),
            QStringLiteral("no SSH session"));
        co_return store;
    } catch (const TimeoutException&) {
        late = true;
    }
    if (late) *gaveUp = true;
    throw TimeoutException(timeoutText(DiagnoseEngine::kUndoDeadline, QStringLiteral("no SSH session")));
}

// Puts kUndoDeadline on one service call; the limit is that constant, whatever number the name
// carries. The two branches are needed because a void task has no value to store and return.
template <typename T>
QCoro::Task<T> within45(Clock& clock, QCoro::Task<T> task, const char* what) {
    if constexpr (std::is_void_v<T>) {
        co_await withDeadline(clock, DiagnoseEngine::kUndoDeadline, std::move(task), QString::fromLatin1(what));
    } else {
        T value =
            co_await withDeadline(clock, DiagnoseEngine::kUndoDeadline, std::move(task), QString::fromLatin1(what));
        co_return value;
    }
}

// The record's pre-image: theme folders read first, then the service's snapshot.
QCoro::Task<UndoRecording> recordBefore(std::shared_ptr<DiagnoseEngine> self,
                                        std::shared_ptr<UpgradeUndoService> service, std::shared_ptr<UndoCancel> cancel,
                                        QList<UpToDateStep> steps,
                                        std::function<QCoro::Task<QStringList>()> themeDirs) {
    // Folders are read only when the theme step will run. Without them both path lists below stay
    // empty and no theme file is recorded.
    QStringList dirs;
    if (steps.contains(UpToDateStep::theme)) dirs = co_await themeDirs();
    // Each note marks an area that the chosen steps are about to change. A step without a line
    // here still reaches the record through its name below.
    UndoNotes notes;
    if (steps.contains(UpToDateStep::clock)) notes.add(UndoNote::clock);
    if (steps.contains(UpToDateStep::tunnel)) notes.add(UndoNote::tunnel);
    if (steps.contains(UpToDateStep::theme)) notes.add(UndoNote::themeFiles);
    if (steps.contains(UpToDateStep::portLimit)) notes.add(UndoNote::rentedPorts);
    if (steps.contains(UpToDateStep::firewall)) notes.add(UndoNote::dnsSettings);
    QStringList files;
    QStringList images;
    for (const QString& dir : dirs)
        for (const char* name : kThemeFiles) {
            // Each folder adds fifteen paths, eleven to files and four to images. For
            // "flash/quillmeade-theme", "img/bg.jpg" becomes "flash/quillmeade-theme/img/bg.jpg"
            // and goes to images.
            const QString path = dir + QLatin1Char('/') + QLatin1String(name);
            (QLatin1String(name).startsWith(QLatin1String("img/")) ? images : files) << path;
        }
    QStringList names;
    for (UpToDateStep step : steps) names << upToDateStepValueName(step);
    UndoRecording recording = co_await service->begin(cancel, files, images, notes, names);
    (void)self;
    co_return recording;
}

} // namespace
} // namespace diagnose_engine_undo_detail

namespace dud = diagnose_engine_undo_detail;

// The one gate for the changed signal in this code: work that ends after dispose() may still call
// it, and nothing is emitted.
void DiagnoseEngine::notify() {
    if (!disposed_) emit changed();
}

// Running coroutines are not stopped here. They can hold the engine through their own shared
// pointer, so they look at disposed_ when they resume, and the progress callback is dropped so
// that its owner is not called again.
void DiagnoseEngine::dispose() {
    disposed_ = true;
    onReadProgress_ = nullptr;
}

// Counts as on when no router is known, so that worthOffering does not hide a record for lack of
// the flag.
bool DiagnoseEngine::lockoutEnabled() const {
    const auto router = flagRouter();
    return router ? router->lockoutEnabled : true;
}

bool DiagnoseEngine::upgradeHeld() const {
    const auto router = flagRouter();
    return router && router->upgradeHold.has_value();
}

// Asks about the run's router while there is one, else the selected one. The answer comes from the
// session, where beginUndo and noteUndoNotKept write it.
bool DiagnoseEngine::undoNotSaved() const {
    const QString id = forRouter_ ? forRouter_->id : selectedId();
    return !id.isEmpty() && UpToDateSession::undoNotSaved(id);
}

// While the lockout is off, undoLastUpgrade skips the lockout items. A record holding nothing else
// would then undo nothing, so it is not offered; one other item is enough.
bool DiagnoseEngine::worthOffering(const UpgradeUndoRecord& record) const {
    if (lockoutEnabled()) return true;
    return std::any_of(record.items.cbegin(), record.items.cend(),
                       [](const UndoItem& item) { return !isLockoutUndoItem(item); });
}

// The result is kept with its router's id, so it disappears when another router is selected and
// shows again on return.
std::optional<UndoResult> DiagnoseEngine::undoResultShown() const {
    if (!undoResult_ || undoResultRouter_ != selectedId()) return std::nullopt;
    return undoResult_;
}

// An undo is withheld while a late theme upload may still write, and also when the newest upgrade
// left no record, since an older record would not describe that upgrade.
bool DiagnoseEngine::undoOffered() const {
    return undoRecord_ && !themeUploadRunning_ && !undoNotSaved() && worthOffering(*undoRecord_);
}

QString DiagnoseEngine::whoAmI() const {
    if (!undoSeams_.whoAmI) return {};
    try {
        return undoSeams_.whoAmI();
    } catch (...) {
        // Nobody known: the record and the hold carry no name.
        return {};
    }
}

QCoro::Task<> DiagnoseEngine::readAppVersion() {
    if (appVersionRead_) co_return;
    // Set before the await, so overlapping calls start only one read. A failed read also leaves it
    // set and is not repeated here.
    appVersionRead_ = true;
    appVersion_.clear();
    if (!undoSeams_.appVersion) co_return;
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    try {
        const QString version = co_await undoSeams_.appVersion();
        appVersion_ = version;
    } catch (...) {
        // Unreadable: records carry no version.
        appVersion_.clear();
    }
}

// Gives no service unless the bound router, the selected router and the run's router, if there is
// one, are the same. The service gets the app version and user name as they are now, so
// readAppVersion has to finish first for a record to carry the version.
std::shared_ptr<UpgradeUndoService> DiagnoseEngine::undoService(const std::optional<BoundRouter>& bound) {
    if (!routersAlive() || !undoSeams_.openStore || !bound || !bound->isBound()) return nullptr;
    const std::optional<RouterModel>& selected = selectedRouter();
    // The record store opens on the selected router: only while it is the handle's.
    if (!selected || !bound->holds(selected->id) || !bound->isCurrent()) return nullptr;
    if (forRouter_ && forRouter_->id != selected->id) return nullptr;
    Clock* clock = &routerClock();
    const DiagnoseUndoSeams seams = undoSeams_;
    const RouterModel router = *selected;
    // Captures copies rather than the engine, so the service can open its store later without
    // depending on this object's lifetime.
    OpenUndoFileStore open = [seams, router, clock]() { return dud::openWithin(seams, router, clock); };
    RouterCommandFn commands = Reads::commandsOn(*bound);
    return std::make_shared<UpgradeUndoService>(std::move(commands), std::move(open), selected->id, whoAmI(),
                                                appVersion_, *clock);
}

QCoro::Task<QStringList> DiagnoseEngine::themeDirs() {
    const QStringList words{HotspotServerProfiles::sentences().command(QStringLiteral("print")),
                            QStringLiteral("=.proplist=html-directory")};
    const RouterRows rows = co_await send(words);
    QStringList dirs;
    for (const RouterRow& row : rows) {
        const QString dir = rowText(row, QStringLiteral("html-directory"));
        // Sixteen is the length of "quillmeade-theme", so a folder counts as ours with or without
        // a prefix such as "flash/". Profiles that share a folder add it once, which keeps its
        // files from being recorded twice.
        if (dir.right(16) == QLatin1String("quillmeade-theme") && !dirs.contains(dir)) dirs << dir;
    }
    co_return dirs;
}

// Has to finish before the first write, or the pre-image would already contain changes. A failure
// here does not stop the upgrade: it is noted for the user, and the run goes on without a record.
QCoro::Task<> DiagnoseEngine::beginUndo(QList<UpToDateStep> steps) {
    undoResult_.reset();
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    undoNotKept_.reset();
    undoNotKeptWhy_.reset();
    std::shared_ptr<UpgradeUndoService> service = undoService(writeRouter());
    const QString id = writeRouter().id();
    if (!service && !id.isEmpty() && !undoSeams_.openStore) {
        // Said before the first write: this run keeps no way back.
        noteUndoNotKept(id, noRecordStoreWhy());
        co_return;
    }
    if (!service || id.isEmpty()) co_return;
    auto cancel = std::make_shared<UndoCancel>();
    undoCancel_ = cancel;
    Clock& clock = routerClock();
    std::weak_ptr<DiagnoseEngine> weak = self;
    // Locks the engine only when the folders are read; if it is gone by then, the record simply
    // has no theme files.
    auto dirs = [weak]() -> QCoro::Task<QStringList> {
        auto model = weak.lock();
        if (!model) co_return QStringList{};
        co_return co_await model->themeDirs();
    };
    std::optional<QString> failure;
    try {
        UndoRecording recording = co_await withDeadline(
            clock, kUndoDeadline, dud::recordBefore(self, service, cancel, steps, dirs), QStringLiteral("undo record"));
        undoRecording_ = std::move(recording);
        undoRecorder_ = service;
    } catch (...) {
        // No record: the apply goes on without one.
        failure = failureText(std::current_exception());
    }
    if (failure) {
        // After a timeout the recording may still be running. The shared flag lets the service see
        // that the record is no longer wanted.
        cancel->cancelled = true;
        noteUndoNotKept(id, *failure);
        undoRecording_.reset();
        undoRecorder_.reset();
        co_return;
    }
    // Clears a mark left by an earlier run on this router; while it stands, undoOffered hides the
    // record.
    UpToDateSession::noteUndoNotSaved(id, false);
}

// Stores the reason twice, as the full sentence and as the bare cause, together with the router it
// belongs to. The session mark is set before notify(), so listeners already find the offer
// withdrawn.
void DiagnoseEngine::noteUndoNotKept(const QString& routerId, const QString& why) {
    qCDebug(lcDiagnose).noquote() << "[Undo] no record saved: " + why;
    UpToDateSession::noteUndoNotSaved(routerId, true);
    undoNotKept_ = undoNotKeptText(why);
    undoNotKeptWhy_ = why;
    undoNotKeptRouter_ = routerId;
    notify();
}

// Shown only for the router it was noted on, so another router's screen does not claim that its
// upgrade cannot be undone.
std::optional<QString> DiagnoseEngine::undoNotKept() const {
    const QString id = forRouter_ ? forRouter_->id : selectedId();
    if (!undoNotKept_ || undoNotKeptRouter_ != id) return std::nullopt;
    return undoNotKept_;
}

std::optional<QString> DiagnoseEngine::undoNotKeptWhy() const {
    if (!undoNotKept()) return std::nullopt;
    return undoNotKeptWhy_;
}

QString DiagnoseEngine::undoNotKeptText(const QString& why) {
    return QStringLiteral("No way back can be kept for this upgrade (%1): it cannot be undone.").arg(why);
}

QCoro::Task<> DiagnoseEngine::finishUndo() {
    // Takes both members out before anything is awaited, so a second call finds nothing to finish.
    // Moving from an optional leaves it engaged, which is why the reset below is needed.
    std::optional<UndoRecording> recording = std::move(undoRecording_);
    std::shared_ptr<UpgradeUndoService> recorder = std::move(undoRecorder_);
    undoRecording_.reset();
    undoRecorder_.reset();
    // A write that outlived its deadline may still change the router: the pre-image stays.
    if (!recording || !recorder || lateWrite_ || !routersAlive()) co_return;
    // Closing the record on another router would compare the pre-image with the wrong settings.
    if (!recording->record.routerId.isEmpty() && !writeRouter().holds(recording->record.routerId)) co_return;
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    try {
        (void)co_await dud::within45(routerClock(), recorder->finish(std::move(*recording)), "undo record");
    } catch (...) {
        // The service can still work the differences out from the pre-image later.
        qCDebug(lcDiagnose).noquote() << "[Undo] record left as the pre-image: " +
                                             failureText(std::current_exception());
    }
}

// Refreshes the offered record for the selected router. Each call takes a new generation number,
// and only the newest may store its answer: if a call numbered 4 ends after number 5 has started,
// its record is dropped. undoLastUpgrade raises the number too, so a slow read cannot bring back
// an offer already being used.
QCoro::Task<> DiagnoseEngine::loadUndo() {
    if (disposed_) co_return;
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    const int generation = ++undoGeneration_;
    const QString id = selectedId();
    // Withdrawn before the slow read, so the old router's record is not offered while the new
    // one's is fetched.
    if (undoRecord_ && !undoRecord_->routerId.isEmpty() && undoRecord_->routerId != id) {
        undoRecord_.reset();
        notify();
    }
    std::shared_ptr<UpgradeUndoService> service = undoService(bindSelected());
    if (!service) {
        undoRecord_.reset();
        co_return;
    }
    std::weak_ptr<DiagnoseEngine> weak = self;
    auto filter = [weak](const UpgradeUndoRecord& record) {
        auto model = weak.lock();
        return model && model->worthOffering(record);
    };
    std::optional<UpgradeUndoRecord> record;
    try {
        record = co_await dud::within45(routerClock(), service->latest(filter), "undo record");
    } catch (...) {
        // The offer stays as it was.
        qCDebug(lcDiagnose).noquote() << "[Undo] no record read: " + failureText(std::current_exception());
        co_return;
    }
    if (disposed_) co_return;
    if (generation != undoGeneration_ || selectedId() != id) co_return;
    undoRecord_ = std::move(record);
    notify();
}

// Puts one record back and then checks the same router. The refusals come first and change nothing
// on the router; from writing.begin() on, the state set here has to be released again before the
// closing check, so failures in between are caught and turned into part of the result.
QCoro::Task<> DiagnoseEngine::undoLastUpgrade(UpgradeUndoRecord record) {
    if (upgrading_ || undoing_) co_return;
    if (!mayAdmin()) {
        s_.runError = adminRefusal();
        notify();
        co_return;
    }
    // The record comes from the screen and may be outdated. It has to carry the name of the one on
    // offer now, else the screen is only refreshed.
    if (!undoRecord_ || undoRecord_->name != record.name) {
        notify();
        co_return;
    }
    ++undoGeneration_;
    const QString id = selectedId();
    if (!record.routerId.isEmpty() && record.routerId != id) {
        undoRecord_.reset();
        notify();
        co_return;
    }
    // The undo and its check afterwards keep to this router.
    const std::optional<BoundRouter> router = bindSelected();
    std::shared_ptr<UpgradeUndoService> service = undoService(router);
    if (!service) co_return;
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    const std::shared_ptr<DiagnoseRouterLink> routers = routers_;
    UpgradeWriting writing = writing_;
    writing.begin();
    undoing_ = true;
    pinned_ = router;
    ++generation_;
    running_ = true;
    s_.runError.reset();
    s_.stoppedAnswering = false;
    s_.undoUnanswered = false;
    step_ = DiagnoseStep::undoing;
    notify();

    bool holdNotSaved = false;
    try {
        // Saved before any item is put back. If saving fails, the undo still runs and holdNotSaved
        // carries the failure into the result.
        co_await routers->setUpgradeHold(UpgradeHold::now(appVersion_, whoAmI(), routers->clock().now().toLocalTime()));
    } catch (...) {
        // The undo goes on; its result says the hold is missing.
        qCDebug(lcDiagnose).noquote() << "[Undo] hold not saved: " + failureText(std::current_exception());
        holdNotSaved = true;
    }
    std::function<bool(const UndoItem&)> skip;
    // Left empty while the lockout is on, so no item is skipped; otherwise it uses the same test
    // as worthOffering.
    if (!lockoutEnabled()) skip = isLockoutUndoItem;
    UndoResult result;
    std::optional<QString> stopped;
    try {
        result = co_await service->undo(record, skip);
    } catch (...) {
        // Every item counts as not put back.
        stopped = redactSecrets(failureText(std::current_exception()));
    }
    if (stopped) {
        qCDebug(lcDiagnose).noquote() << "[Undo] stopped: " + *stopped;
        // An exception gives no partial result, so the list is rebuilt from the record: with four
        // items, all four are reported as failed for the same redacted reason.
        result = UndoResult{};
        for (const UndoItem& item : record.items) result.failed << UndoFailure{item, *stopped};
    }
    // The record is removed only after a finished undo, so one that stopped halfway can still be
    // loaded and tried again.
    if (routers->alive() && result.finished()) {
        try {
            co_await dud::within45(routers->clock(), service->forget(record), "undo record");
        } catch (...) {
            // An old record left behind is pruned by the next recording.
            qCDebug(lcDiagnose).noquote() << "[Undo] record not removed: " + failureText(std::current_exception());
        }
    }
    result.holdNotSaved = holdNotSaved;
    undoResult_ = result;
    undoResultRouter_ = id;
    undoRecord_.reset();
    undoing_ = false;
    // Noted before the closing awaits, because it decides whether the findings in s_ still belong
    // to the router on screen.
    const bool switched = router && !router->isCurrent();
    pinned_.reset();
    writing.end();
    running_ = false;
    step_.reset();
    if (switched) {
        // What was read on the router left behind is not shown for the new one.
        s_ = DiagnoseFindings{};
        s_.lean = lean_;
        clearPressNotes();
    }
    notify();
    if (!routers->alive()) co_return;
    if (switched) {
        // The screens' check at the selection found this undo running: the router selected now is checked
        // here once it is open; one still opening is checked by the screens when it opens.
        if (bindSelected()) co_await runDiagnostics(false);
        co_return;
    }
    // Runs after running_ and pinned_ are released, so the check starts as an ordinary one and
    // replaces the findings from before the undo.
    co_await runDiagnostics(false);
    // The router no longer answers (or closes the connection unanswered): the rows the check could not
    // read are not things for the user.
    if (disposed_ || running_ || !s_.scriptsReadFailed || !(lastReadUnanswered() || lastReadClosed())) co_return;
    s_.undoUnanswered = true;
    notify();
}

} // namespace qm
