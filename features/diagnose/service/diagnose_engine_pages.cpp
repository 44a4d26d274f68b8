// The login and status pages, the subscriber page and the tunnel: their reads
// in the check, their writers, and the notes the writers leave.
#include "features/diagnose/service/diagnose_engine.h"
#include "features/diagnose/service/diagnose_engine_reads.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/services/clock/router_clock_service.h"
#include "core/services/enforcement/status_page_service.h"
#include "core/services/enrolment/router_tunnel.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/hotspot_theme/api/default_theme.h"
#include "features/hotspot_theme/api/last_uploaded_theme_store.h"
#include "features/diagnose/diagnose_log.h"

#include <cstdlib>

namespace qm {

namespace diagnose_engine_pages_detail {
namespace {

// Sits directly inside the theme folder, so checkTheme joins the two names with a slash:
// "quillmeade-theme/quillmeade-version.txt".
const char* const kMarkerFile = "quillmeade-version.txt";
// Matched only against the end of a profile's html-directory, so "quillmeade-theme" and
// "flash/quillmeade-theme" both count as ours.
const char* const kThemeDirEnd = "quillmeade-theme";

// The re-apply's end, seen by the step while it waits and by the engine after.
struct ReapplyRun {
    // Set once the step has stopped waiting. It is held through a shared_ptr because
    // reapplyTracked still reads it after the step has returned.
    bool late = false;
};

// Passes the outcome or the exception through while the step waits. Once run->late is set nobody
// takes the result any more, so the end is reported through lateEnded instead, and only if the
// engine still exists. The arguments are taken by value because this coroutine can outlive the
// call that started it.
QCoro::Task<DiagnoseLookSeams::Reapplied>
reapplyTracked(std::function<QCoro::Task<DiagnoseLookSeams::Reapplied>()> reapply, std::shared_ptr<ReapplyRun> run,
               std::weak_ptr<DiagnoseEngine> model, std::function<void()> lateEnded) {
    DiagnoseLookSeams::Reapplied outcome;
    std::exception_ptr failed;
    try {
        outcome = co_await reapply();
    } catch (...) {
        // A late re-apply's failure is dropped; an early one goes to the step.
        failed = std::current_exception();
    }
    // Tested only after the re-apply has ended, since the flag can be set at any moment while it
    // is suspended.
    if (run->late) {
        if (model.lock()) lateEnded();
        co_return DiagnoseLookSeams::Reapplied{};
    }
    if (failed) std::rethrow_exception(failed);
    co_return outcome;
}

} // namespace
} // namespace diagnose_engine_pages_detail

namespace dpd = diagnose_engine_pages_detail;

// Forgets what the last press left to show. undoLastUpgrade also calls it when another router has
// been selected meanwhile, so that notes about the old router do not appear under the new one.
void DiagnoseEngine::clearPressNotes() {
    *notes_ = {};
    vouchersNotMoved_.clear();
    s_.vouchersNotMoved = 0;
    clockFixProblem_.reset();
    themeReapply_.reset();
    themeReapplyError_.reset();
}

// Cuts leftover seconds: 3599 gives "59m" and 3725 gives "1h02m". Anything under a minute would
// read "0m", which is why describeClockFix writes those spans in seconds itself.
QString DiagnoseEngine::span(qint64 seconds) {
    if (seconds < 3600) return QString::number(seconds / 60) + QLatin1Char('m');
    return QString::number(seconds / 3600) + QLatin1Char('h') +
           QStringLiteral("%1").arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0')) + QLatin1Char('m');
}

// Takes the direction from the sign and the length from the absolute value: a shift of -5400
// seconds with three moved vouchers reads "clock moved back 1h30m; 3 voucher(s) kept their
// remaining time".
QString DiagnoseEngine::describeClockFix(const ClockFixResult& result) {
    const qint64 shift = std::chrono::duration_cast<std::chrono::seconds>(result.shift).count();
    const qint64 s = std::llabs(shift);
    const QString spanText = s < 60 ? QString::number(s) + QLatin1Char('s') : span(s);
    const bool back = shift < 0;
    QString text = QStringLiteral("clock moved ") + (back ? QStringLiteral("back") : QStringLiteral("forward")) +
                   QLatin1Char(' ') + spanText + QStringLiteral("; ") + QString::number(result.movedCount) +
                   QStringLiteral(" voucher(s) kept their remaining time");
    // A voucher that kept its old end gains time when the clock goes back and loses it when the
    // clock goes forward: after a move of 1h30m back, the same end lies 1h30m further away.
    if (!result.notMoved.isEmpty())
        text += QStringLiteral("; ") + QString::number(result.notMoved.size()) +
                QStringLiteral(" could not be moved and ") +
                (back ? QStringLiteral("gained") : QStringLiteral("lost")) + QLatin1Char(' ') + spanText +
                QStringLiteral(" — extend by hand: ") + result.notMoved.join(QStringLiteral(", "));
    return text;
}

// Check: the login and status pages.

QCoro::Task<std::optional<QString>> DiagnoseEngine::themeMarkerAt(std::shared_ptr<Reads> reads, QStringList queries) {
    if (!reads->reads) co_return std::nullopt;
    // The caller's query words choose the files. Only the first row is used below, so a query that
    // matches two files yields the contents of whichever the router lists first.
    QStringList words{Files::sentences().command(QStringLiteral("print"))};
    words << queries << QStringLiteral("=.proplist=name,contents");
    try {
        const RouterRows rows = co_await reads->reads->run(words);
        if (rows.isEmpty()) co_return std::nullopt;
        co_return rowText(rows.first(), QStringLiteral("contents"));
    } catch (...) {
        // An unreadable marker counts as a missing one.
        co_return std::nullopt;
    }
}

// Judges whether pages with an outdated marker can be put back from here. The order matters: a
// marker that installTheme remembered as having no look is ruled out first, so the same fruitless
// re-apply is not offered again, while a changed marker no longer matches and is judged afresh.
// After that, a marker that names a look, the default pages or a stored look is enough; with none
// of them a re-apply is merely worth trying.
DiagnoseEngine::ThemeLookFound DiagnoseEngine::themeLookFound(const QString& marker) const {
    const QString id = selectedId();
    // The stored look is filed under the selected router's id, so it says nothing about a run that
    // belongs to another router.
    if (id.isEmpty() || (forRouter_ && forRouter_->id != id)) return {};
    PreferencesStore* prefs = themeSeams_.prefs ? themeSeams_.prefs() : nullptr;
    if (!prefs) {
        qCDebug(lcDiagnose).noquote() << "[Diagnose] theme row: snapshot not read: the preferences are not open";
        return {};
    }
    try {
        const LastUploadedThemeStore store(*prefs);
        // Comparing with a filled optional keeps "nothing remembered" apart from "remembered for
        // an empty marker": an empty optional never equals a filled one.
        if (store.lookDiffersAt(id) == std::optional<QString>(marker)) return {};
        const bool namesLook = themeLookFromMarker(marker).has_value();
        const bool defaultLook =
            statusVersionFromMarker(marker) == std::optional<QString>(QStringLiteral("qm-status-default"));
        if (!namesLook && !defaultLook && !store.has(id)) return {false, true};
        return {true, false};
    } catch (...) {
        // The row shows the pages as unknown rather than fail the check.
        qCDebug(lcDiagnose).noquote() << "[Diagnose] theme row: snapshot not read: " +
                                             failureText(std::current_exception());
        return {};
    }
}

QCoro::Task<> DiagnoseEngine::checkTheme(std::shared_ptr<Reads> reads) {
    // Reset before the first await, because the early returns below leave these values as the
    // answer. A plain return therefore means unknown, not current.
    reads->f().themeState = ThemeRowState::unknown;
    reads->f().themeForeignDirs.clear();
    reads->f().themeError.reset();
    reads->f().themeMarker.reset();
    reads->f().themeWorthTrying = false;
    std::optional<std::optional<QString>> leanMarker;
    // A lean run tries to settle the row with one file query. A current marker ends the check, and
    // so does a missing one, which leaves the row unknown. Only an outdated marker goes on to the
    // profiles, and it is then reused for each folder of ours.
    if (lean_) {
        const QString file = QLatin1String(dpd::kThemeDirEnd) + QLatin1Char('/') + QLatin1String(dpd::kMarkerFile);
        // RouterOS joins query words with "and" unless told otherwise. The closing "?#|" turns the
        // two name tests into an "or"; without it a file would need both names at once and none
        // would match.
        const QStringList queries{QStringLiteral("?name=") + file, QStringLiteral("?name=flash/") + file,
                                  QStringLiteral("?#|")};
        const std::optional<QString> marker = co_await themeMarkerAt(reads, queries);
        if (themeMarkerIsCurrent(marker)) {
            reads->f().themeState = ThemeRowState::current;
            co_return;
        }
        if (!marker) co_return;
        leanMarker = marker;
    }
    QStringList dirs;
    try {
        if (!reads->reads) throw AppException(QStringLiteral("No executor available"));
        const QStringList words{HotspotServerProfiles::sentences().command(QStringLiteral("print"))};
        const RouterRows rows = co_await reads->reads->shared(words);
        // Several profiles can share one folder, so each folder is kept once. Profiles without a
        // directory are passed over.
        for (const RouterRow& row : rows) {
            const QString dir = rowText(row, QStringLiteral("html-directory")).trimmed();
            if (!dir.isEmpty() && !dirs.contains(dir)) dirs << dir;
        }
    } catch (...) {
        // The pages' failure is their own row.
        const QString text = failureText(std::current_exception());
        qCDebug(lcDiagnose).noquote() << "[Diagnose] theme row: hotspot profiles not read: " + text;
        reads->f().themeError = QStringLiteral("Could not read the hotspot profiles: ") + text;
        co_return;
    }
    if (dirs.isEmpty()) co_return;
    QStringList ours;
    for (const QString& dir : dirs) {
        if (dir.endsWith(QLatin1String(dpd::kThemeDirEnd)))
            ours << dir;
        else
            reads->f().themeForeignDirs << dir;
    }
    // Foreign folders are listed either way, but the row says notOurs only when no folder is ours;
    // a single one of ours is enough to go on to the markers.
    if (ours.isEmpty()) {
        reads->f().themeState = ThemeRowState::notOurs;
        co_return;
    }
    // Starts at current and can only get worse. With folders that are current, stale and current
    // again, the row ends as stale with the second folder's marker, and needsEditor ends the loop
    // at once.
    reads->f().themeState = ThemeRowState::current;
    for (const QString& dir : ours) {
        std::optional<QString> marker;
        if (leanMarker)
            marker = *leanMarker;
        else {
            const QStringList queries{QStringLiteral("?name=") + dir + QLatin1Char('/') +
                                      QLatin1String(dpd::kMarkerFile)};
            marker = co_await themeMarkerAt(reads, queries);
        }
        if (themeMarkerIsCurrent(marker)) continue;
        reads->f().themeMarker = marker;
        const ThemeLookFound found = themeLookFound(marker.value_or(QString()));
        reads->f().themeState = found.canReapply ? ThemeRowState::stale : ThemeRowState::needsEditor;
        reads->f().themeWorthTrying = found.worthTrying;
        if (reads->f().themeState == ThemeRowState::needsEditor) co_return;
    }
}

// Check: the subscriber status page.

QCoro::Task<> DiagnoseEngine::checkSubscriberPage(std::shared_ptr<Reads> reads) {
    // The status page flag is read after this wait, so it is judged on the refreshed cloud flags.
    co_await awaitFlags(reads);
    const auto router = flagRouter();
    const bool on = router && router->statusPage;
    // A page that is switched off is still audited when the PPPoE pair applies. That answer comes
    // from the findings, so the step that fills pppoePair has to run before this one.
    if (!on && !reads->f().pppoePair.applies) {
        reads->f().subscriberPage.reset();
        co_return;
    }
    if (!reads->reads) {
        StatusPageAudit audit;
        audit.on = on;
        // Marked applicable so that the row appears and carries the error.
        audit.applicable = true;
        audit.error = QStringLiteral("No router connection to check the status page with.");
        reads->f().subscriberPage = audit;
        co_return;
    }
    StatusPageService service(reads->commands());
    StatusPageAudit audit = co_await service.audit(reads->reads.get(), on);
    if (!audit.applicable && audit.error.isEmpty())
        reads->f().subscriberPage.reset();
    else
        reads->f().subscriberPage = std::move(audit);
}

// Writers.

QCoro::Task<ThemeReapply> DiagnoseEngine::reapplyThemePages() {
    // Keeps the engine alive across the awaits below, which touch its members after resuming.
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    const std::function<QCoro::Task<DiagnoseLookSeams::Reapplied>()> reapplyLook = themeSeams_.reapply;
    if (!reapplyLook || !routersAlive()) {
        themeReapply_ = ThemeReapply::failed;
        themeReapplyError_ = QStringLiteral("the theme editor is not available");
        co_return ThemeReapply::failed;
    }
    // The editor uploads to the selected router: only while it is still this run's.
    writeRouter().ensureCurrent();
    auto run = std::make_shared<dpd::ReapplyRun>();
    std::weak_ptr<DiagnoseEngine> weak = self;
    // Holds the engine weakly, so an upload that runs on for long does not keep a closed engine
    // alive.
    auto lateEnded = [weak] {
        if (auto model = weak.lock()) {
            model->themeUploadRunning_ = false;
            model->notify();
        }
    };
    ThemeReapply outcome = ThemeReapply::failed;
    const QString what = QStringLiteral("the login page upload");
    Clock& clock = routerClock();
    try {
        QCoro::Task<DiagnoseLookSeams::Reapplied> reapply = dpd::reapplyTracked(reapplyLook, run, weak, lateEnded);
        const DiagnoseLookSeams::Reapplied done =
            co_await withDeadline(clock, kThemeDeadline, std::move(reapply), what);
        outcome = done.outcome;
        themeReapply_ = outcome;
        themeReapplyError_ = done.error;
    } catch (const TimeoutException&) {
        // The upload runs on; the record of this apply stays unfinished and no undo is offered until it ends.
        run->late = true;
        // These two flags reach the undo code: lateWrite_ makes finishUndo leave the pre-image
        // alone, and themeUploadRunning_ makes undoOffered say no until lateEnded clears it.
        lateWrite_ = true;
        themeUploadRunning_ = true;
        themeReapply_ = ThemeReapply::failed;
        themeReapplyError_.reset();
        notify();
        co_return ThemeReapply::failed;
    } catch (...) {
        // The re-apply's own failure is the step's.
        const QString text = failureText(std::current_exception());
        qCDebug(lcDiagnose).noquote() << "[Diagnose] theme re-apply failed: " + text;
        themeReapply_ = ThemeReapply::failed;
        themeReapplyError_ = text;
        co_return ThemeReapply::failed;
    }
    co_return outcome;
}

// Turns the outcome into the step's result. A missing look is remembered and does not fail the
// step, a failed re-apply throws, and any other outcome returns normally.
QCoro::Task<> DiagnoseEngine::installTheme() {
    std::shared_ptr<DiagnoseEngine> self = shared_from_this();
    const ThemeReapply outcome = co_await reapplyThemePages();
    if (outcome == ThemeReapply::noLook) {
        // The router the pages were read from, also when another one is selected by now.
        const QString id = writeRouter().id();
        PreferencesStore* prefs = themeSeams_.prefs ? themeSeams_.prefs() : nullptr;
        try {
            if (!prefs) throw AppException(QStringLiteral("the preferences are not open"));
            LastUploadedThemeStore store(*prefs);
            // Has to be built the way checkTheme builds the marker it passes to themeLookFound,
            // with a missing marker as an empty text, or the remembered entry would not match at
            // the next check.
            const QString seen = s_.themeMarker.value_or(QString());
            QCoro::Task<> remember = store.rememberLookDiffers(id, seen);
            co_await std::move(remember);
        } catch (...) {
            // The next check tries the re-apply once more.
            qCDebug(lcDiagnose).noquote()
                << "[Diagnose] theme: could not remember the look: " + failureText(std::current_exception());
        }
        co_return;
    }
    if (outcome == ThemeReapply::failed) {
        QString text = QStringLiteral("the login page could not be installed");
        if (themeReapplyError_ && !themeReapplyError_->isEmpty()) text += QStringLiteral(": ") + *themeReapplyError_;
        throw AppException(text);
    }
}

} // namespace qm
