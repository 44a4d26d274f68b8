/*
 * Puts the main script and the auto-delete script on a router, each with a scheduler that runs it,
 * and later brings the main script up to date. installScripts reads what the router holds and
 * writes each script before the scheduler that calls it, reading a write back when its reply is
 * lost. AutoDeletePairWriter turns a mode and flags into the sentences for the auto-delete pair.
 * upgradeMainScript pauses the scheduler, ends running jobs, replaces the source and resumes, in
 * that order. Router failures come back as text or go to the log.
 */
#include "core/services/enrolment/script_installer.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/scripts/main_enforcement_script.h"
#include "core/scripts/router_artefacts.h"
#include "core/services/enrolment/enrolment_log.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"

#include <QSet>

#include <algorithm>

namespace qm::script_installer_detail {
namespace {

constexpr auto kInstallDeadline = CommandExecutorService::kDefaultDeadline;
const QString kAutoDelete = QString::fromLatin1(kAutoDeleteScriptName);
const QString kMain = QString::fromLatin1(kMainScriptName);
// Only looked up, to log that an older install left it behind; nothing here writes it.
const QString kForced = QStringLiteral("quillmeade_forced_auto_delete");
// Sent with scripts and schedulers alike, so a scheduler carries the same rights as the script it
// starts.
const QString kPolicy = QStringLiteral("=policy=") + QLatin1String(kRouterScriptPolicy);

// Lets two copies of a script compare equal when they differ only in CRLF against LF line ends; a
// lone carriage return stays.
QString withoutCarriageReturns(QString text) { return text.replace(QLatin1String("\r\n"), QLatin1String("\n")); }

// Takes the words by value so that they live in the coroutine's frame, and drops the answer rows
// because writeJudged works with a task that has no result.
QCoro::Task<> send(RouterCommandFn commands, QStringList words) { co_await commands(words, kInstallDeadline); }

// Whether the router holds the script `name` with the source and comment of `sent`.
QCoro::Task<bool> holdsScript(RouterCommandFn commands, QString name, QStringList sent) {
    const QStringList read{QStringLiteral("/system/script/print"), QStringLiteral("?name=") + name,
                           QStringLiteral("=.proplist=source,comment")};
    const RouterRows rows = co_await commands(read, kInstallDeadline);
    // The expected values come from the sentence that was sent, so this test follows any change to
    // the words. The comment must match too, since it is what later version tests read.
    const QString source = withoutCarriageReturns(sentenceWord(sent, QStringLiteral("source")));
    const QString comment = sentenceWord(sent, QStringLiteral("comment"));
    for (const RouterRow& r : rows)
        if (withoutCarriageReturns(rowText(r, QStringLiteral("source"))) == source &&
            rowText(r, QStringLiteral("comment")) == comment)
            co_return true;
    co_return false;
}

// Whether the router holds the scheduler `name` with the on-event of `sent`.
QCoro::Task<bool> holdsScheduler(RouterCommandFn commands, QString name, QStringList sent) {
    const QStringList read{QStringLiteral("/system/scheduler/print"), QStringLiteral("?name=") + name,
                           QStringLiteral("=.proplist=on-event")};
    const RouterRows rows = co_await commands(read, kInstallDeadline);
    // Interval, policy and the disabled state are not compared.
    const QString onEvent = sentenceWord(sent, QStringLiteral("on-event"));
    for (const RouterRow& r : rows)
        if (rowText(r, QStringLiteral("on-event")) == onEvent) co_return true;
    co_return false;
}

// Sends a write of the pass; a reply lost or late after the router took it is
// no failure when the router holds what was sent (`scheduler`: a scheduler, else a script).
QCoro::Task<> judgedWrite(RouterCommandFn commands, QStringList words, QString name, bool scheduler) {
    // Neither lambda is a coroutine itself. Each calls one that takes its arguments by value, so
    // the running task does not depend on the closure.
    const std::function<QCoro::Task<>()> write = [commands, words]() { return send(commands, words); };
    const std::function<QCoro::Task<bool>()> landed = [commands, name, words, scheduler]() {
        return scheduler ? holdsScheduler(commands, name, words) : holdsScript(commands, name, words);
    };
    // A value means that the reply was lost but the read-back matched, so the write counts as done
    // and is only logged.
    const std::optional<QString> lost = co_await writeJudged(write, landed);
    if (lost)
        qCDebug(lcEnrolment).noquote() << "[Router] the reply to" << words.value(0) << name
                                       << "was lost; the router holds it:" << *lost;
}

} // namespace
} // namespace qm::script_installer_detail

namespace qm {

using namespace script_installer_detail;

// Without an id, or with an empty one, the name goes into numbers, which RouterOS accepts in place
// of an id. This serves the script and the scheduler, because both bear the same name.
QString AutoDeletePairWriter::select(const std::optional<QString>& id) {
    if (id && !id->isEmpty()) return QStringLiteral("=.id=") + *id;
    return QStringLiteral("=numbers=") + kAutoDelete;
}

// Source and comment travel in one command because the comment records the version for the mode,
// and installScripts relies on it at the next install. The id matters only when the script exists.
QStringList AutoDeletePairWriter::scriptWords(AutoDeleteMode mode, const AutoDeleteInterval& keep, bool exists,
                                              const std::optional<QString>& id) {
    const QString source = QStringLiteral("=source=") + autoDeleteScriptSource(mode, keep);
    const QString comment = QStringLiteral("=comment=") + autoDeleteVersionFor(mode);
    if (exists) return {QStringLiteral("/system/script/set"), select(id), source, comment, kPolicy};
    return {QStringLiteral("/system/script/add"), QStringLiteral("=name=") + kAutoDelete, source, comment, kPolicy};
}

// An add carries every word and ignores the flags. A set carries only what the flags name: enable
// and policy give four words, the command, the target, disabled=no and the policy, and leave
// interval and on-event alone.
QStringList AutoDeletePairWriter::schedulerWords(bool exists, const SchedulerFlags& f) {
    const QString interval = QStringLiteral("=interval=") + AutoDeleteInterval::kSchedulerRun.routerOs();
    const QString onEvent = QStringLiteral("=on-event=/system script run ") + kAutoDelete;
    if (!exists)
        return {
            QStringLiteral("/system/scheduler/add"), QStringLiteral("=name=") + kAutoDelete, interval, onEvent, kPolicy,
            QStringLiteral("=disabled=no")};
    QStringList w{QStringLiteral("/system/scheduler/set"), select(f.id)};
    if (f.interval) w << interval;
    if (f.enable) w << QStringLiteral("=disabled=no");
    if (f.onEvent) w << onEvent;
    if (f.policy) w << kPolicy;
    // Two words are just the command and its target, so nothing would change; the empty list tells
    // writeScheduler to send nothing.
    if (w.size() == 2) return {};
    return w;
}

QCoro::Task<RouterRows> AutoDeletePairWriter::writeScript(AutoDeleteMode mode, AutoDeleteInterval keep, bool exists,
                                                          std::optional<QString> id) {
    const QStringList w = scriptWords(mode, keep, exists, id);
    co_return co_await write_(w, kInstallDeadline);
}

QCoro::Task<> AutoDeletePairWriter::writeScheduler(bool exists, SchedulerFlags flags) {
    const QStringList w = schedulerWords(exists, flags);
    if (w.isEmpty()) co_return;
    co_await write_(w, kInstallDeadline);
}

// Gives the install 60 seconds and turns a failure into a result the caller can report. The call
// to install() stands inside the try, so a throw before its task exists is caught as well.
QCoro::Task<WatchCountersBestEffort>
installWatchCountersBestEffort(std::function<QCoro::Task<WatchCountersInstallResult>()> install, Clock& clock) {
    WatchCountersBestEffort out;
    try {
        const WatchCountersInstallResult r =
            co_await withDeadline(clock, std::chrono::seconds(60), install(), QStringLiteral("watch counters install"));
        out.detail = r.problem();
        out.installed = r.ok();
        out.noWan = r.noWan;
    } catch (...) {
        // There is no result to take noWan from after a throw, so it is false and the detail text
        // alone tells what happened.
        out.detail = exceptionText(std::current_exception());
        out.installed = false;
        out.noWan = false;
    }
    co_return out;
}

RouterScriptInstaller::RouterScriptInstaller(RouterCommandFn commands) : commands_(std::move(commands)) {}

// Returns none on success and a text on failure. Steps already taken are not undone, but the pass
// can be repeated: what is found by name is not added a second time.
QCoro::Task<std::optional<QString>>
RouterScriptInstaller::installScripts(AutoDeleteInterval recordInterval,
                                      std::function<QCoro::Task<>()> refreshProfiles) {
    try {
        const QStringList scriptsRead{QStringLiteral("/system/script/print"),
                                      QStringLiteral("=.proplist=name,comment")};
        const RouterRows scripts = co_await commands_(scriptsRead, kInstallDeadline);
        QSet<QString> names;
        QString autoDeleteComment;
        for (const RouterRow& r : scripts) {
            const QString n = rowText(r, QStringLiteral("name"));
            names.insert(n);
            if (n == kAutoDelete && autoDeleteComment.isEmpty())
                autoDeleteComment = rowText(r, QStringLiteral("comment"));
        }
        // An existing main script is left alone here even when its version is old; replacing it is
        // the work of upgradeMainScript, which first stops what is running.
        if (!names.contains(kMain)) {
            const QStringList add{QStringLiteral("/system/script/add"), QStringLiteral("=name=") + kMain,
                                  QStringLiteral("=source=") + QuillmeadeScripts::mainScript(),
                                  QStringLiteral("=comment=") + QLatin1String(kMainScriptVersion), kPolicy};
            co_await judgedWrite(commands_, add, kMain, false);
        }

        const bool autoDeleteExists = names.contains(kAutoDelete);
        std::optional<QString> source;
        const QString fresh = autoDeleteVersionFor(AutoDeleteMode::keep);
        const QString forced = autoDeleteVersionFor(AutoDeleteMode::forced);
        // The source is fetched only when the comment matches neither of the two versions written
        // today, because then the comment may not be enough to tell the mode.
        if (autoDeleteExists && autoDeleteComment != fresh && autoDeleteComment != forced) {
            try {
                const QStringList read{QStringLiteral("/system/script/print"), QStringLiteral("?name=") + kAutoDelete,
                                       QStringLiteral("=.proplist=source")};
                const RouterRows rows = co_await commands_(read, kInstallDeadline);
                // Tests for the field itself, so an empty source gives an empty text while a row
                // without the field leaves source at none.
                if (!rows.isEmpty() && rows.first().contains(QStringLiteral("source")))
                    source = rowText(rows.first(), QStringLiteral("source"));
            } catch (...) {
                // Not fatal: source stays none and the mode is chosen from the comment alone.
                qCDebug(lcEnrolment).noquote()
                    << "[Router] could not read the auto-delete source:" << exceptionText(std::current_exception());
            }
        }
        const std::optional<QString> comment =
            autoDeleteExists ? std::optional<QString>(autoDeleteComment) : std::nullopt;
        // A router without the script starts in forced mode; for an existing one the comment and
        // any source read above decide.
        const AutoDeleteMode mode = autoDeleteExists ? autoDeleteModeToWrite(comment, source) : AutoDeleteMode::forced;
        const auto migration = autoDeleteExists ? autoDeleteMigrationOf(comment, source) : std::nullopt;
        AutoDeleteInterval keep = recordInterval;
        // An interval found in the existing script goes before the record's. It is clamped before
        // AutoDeleteInterval is built, so a value under kMinSeconds becomes kMinSeconds and one
        // over kMaxSeconds becomes kMaxSeconds.
        if (migration && migration->keepSeconds)
            keep = AutoDeleteInterval(std::clamp<std::int64_t>(*migration->keepSeconds, AutoDeleteInterval::kMinSeconds,
                                                               AutoDeleteInterval::kMaxSeconds));
        AutoDeletePairWriter writer(commands_);
        const QStringList autoDeleteWords =
            AutoDeletePairWriter::scriptWords(mode, keep, autoDeleteExists, std::nullopt);
        // Written at each install, even over a script with a current comment, so that the interval
        // in keep reaches the router.
        co_await judgedWrite(commands_, autoDeleteWords, kAutoDelete, false);

        QSet<QString> schedulers;
        const QStringList countRead{QStringLiteral("/system/scheduler/print"), QStringLiteral("=count-only=")};
        const RouterRows countRows = co_await commands_(countRead, kInstallDeadline);
        const auto count = CommandExecutorService::countFrom(countRows);
        // A clear 0 spares the read of the names. An unreadable count must not pass for 0, or
        // schedulers that exist would look absent and be added again.
        if (!count || *count != 0) {
            const QStringList namesRead{QStringLiteral("/system/scheduler/print"), QStringLiteral("=.proplist=name")};
            const RouterRows rows = co_await commands_(namesRead, kInstallDeadline);
            for (const RouterRow& r : rows) schedulers.insert(rowText(r, QStringLiteral("name")));
        }
        // Runs the main script once a minute. A scheduler that already exists is neither changed
        // nor enabled here.
        if (!schedulers.contains(kMain)) {
            const QStringList add{QStringLiteral("/system/scheduler/add"), QStringLiteral("=name=") + kMain,
                                  QStringLiteral("=interval=00:01:00"),
                                  QStringLiteral("=on-event=/system script run ") + kMain, kPolicy};
            co_await judgedWrite(commands_, add, kMain, true);
        }
        // An existing scheduler is only switched on and given the policy. A failure of that is
        // logged, whereas a failed add below fails the install, since the script would then have
        // nothing to run it.
        if (schedulers.contains(kAutoDelete)) {
            const AutoDeletePairWriter::SchedulerFlags enable{.enable = true, .policy = true};
            try {
                co_await writer.writeScheduler(true, enable);
            } catch (...) {
                qCDebug(lcEnrolment).noquote()
                    << "[Router] could not enable auto-delete:" << exceptionText(std::current_exception());
            }
        } else {
            const QStringList add = AutoDeletePairWriter::schedulerWords(false, {});
            co_await judgedWrite(commands_, add, kAutoDelete, true);
        }
        if (names.contains(kForced) || schedulers.contains(kForced))
            qCDebug(lcEnrolment).noquote() << "[Router] quillmeade_forced_auto_delete is present from an older install "
                                              "- Diagnose > Repair removes it";
        // An empty function skips this step. The scripts are in place by now, so a failure is
        // logged and the install still counts as done.
        if (refreshProfiles) {
            try {
                co_await refreshProfiles();
            } catch (...) {
                qCDebug(lcEnrolment).noquote() << "[Router] profile on-login refresh at install failed:"
                                               << exceptionText(std::current_exception());
            }
        }
        co_return std::nullopt;
    } catch (...) {
        co_return QStringLiteral("Failed to install Quillmeade scripts: ") + exceptionText(std::current_exception());
    }
}

// Reports nothing to the caller; the outcome goes to the log. Pause, kill and write each have
// their own try, so a failure in one does not keep the next from running.
QCoro::Task<> RouterScriptInstaller::upgradeMainScript(Clock& clock) {
    qCDebug(lcEnrolment).noquote() << "🚀 [UPGRADE] Silently checking router scripts...";
    try {
        const QStringList all{QStringLiteral("/system/script/print")};
        const RouterRows scripts = co_await commands_(all, kInstallDeadline);
        // Stays none when the router has no such script; the write below then adds it instead of
        // setting it.
        std::optional<RouterRow> main;
        for (const RouterRow& r : scripts)
            if (rowText(r, QStringLiteral("name")) == kMain) {
                main = r;
                break;
            }
        const QString comment = main ? rowText(*main, QStringLiteral("comment")) : QString();
        // The comment alone decides. The source is not compared, so a script edited by hand under
        // the current comment is left as it is.
        if (comment == QLatin1String(kMainScriptVersion)) {
            qCDebug(lcEnrolment).noquote() << "✅ [UPGRADE] Script 'Quillmeade' is already up to date (v1.3.7).";
        } else {
            qCDebug(lcEnrolment).noquote() << "🔄 Upgrading script 'Quillmeade' to v1.3.7...";
            const auto started = clock.monotonic();
            // The pause, kill and write steps share one budget of 60 seconds. After 45 seconds a
            // command gets the remaining 15,000 ms; after 70 it gets 0 rather than a negative
            // limit.
            const auto left = [&clock, started] {
                const auto used = clock.monotonic() - started;
                return std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(60'000) - used);
            };
            // This lambda is a coroutine and reaches its captures through the closure, so the
            // closure must outlive each task. It does, because each call is awaited while this
            // local is in scope.
            const auto budgeted = [this, &clock](QStringList w,
                                                 std::chrono::milliseconds limit) -> QCoro::Task<RouterRows> {
                co_return co_await withDeadline(clock, limit, commands_(w, limit));
            };
            std::optional<QString> schedulerId;
            try {
                const QStringList countRead{QStringLiteral("/system/scheduler/print"), QStringLiteral("?name=") + kMain,
                                            QStringLiteral("=count-only=")};
                const RouterRows countRows = co_await budgeted(countRead, left());
                const auto n = CommandExecutorService::countFrom(countRows);
                if (!n || *n != 0) {
                    const QStringList idRead{QStringLiteral("/system/scheduler/print"),
                                             QStringLiteral("?name=") + kMain, QStringLiteral("=.proplist=.id")};
                    const RouterRows rows = co_await budgeted(idRead, left());
                    if (!rows.isEmpty()) {
                        // Stored before the pause is sent, so the resume below addresses this
                        // scheduler even when the pause fails or its reply is lost.
                        schedulerId = rowText(rows.first(), QStringLiteral(".id"));
                        const QStringList pause{QStringLiteral("/system/scheduler/set"),
                                                QStringLiteral("=.id=") + *schedulerId,
                                                QStringLiteral("=disabled=yes")};
                        co_await budgeted(pause, left());
                        qCDebug(lcEnrolment).noquote() << "⏸️ Paused scheduler for Quillmeade";
                    }
                }
            } catch (...) {}
            // Jobs are ended after the pause, so that the scheduler does not start a new one
            // behind them. Errors are dropped, and the write is still tried.
            try {
                const QStringList jobs{QStringLiteral("/system/script/job/print"), QStringLiteral("?script=") + kMain,
                                       QStringLiteral("=.proplist=.id")};
                const RouterRows rows = co_await budgeted(jobs, left());
                for (const RouterRow& r : rows) {
                    const QStringList kill{QStringLiteral("/system/script/job/remove"),
                                           QStringLiteral("=.id=") + rowText(r, QStringLiteral(".id"))};
                    co_await budgeted(kill, left());
                    qCDebug(lcEnrolment).noquote() << "🔪 Killed locked job for Quillmeade";
                }
            } catch (...) {}
            try {
                QStringList write;
                if (main)
                    write << QStringLiteral("/system/script/set")
                          << QStringLiteral("=.id=") + rowText(*main, QStringLiteral(".id"));
                else
                    write << QStringLiteral("/system/script/add") << QStringLiteral("=name=") + kMain;
                // Source and version go in one command; written apart, the comment could claim a
                // version whose source never arrived, and later checks would skip the upgrade.
                write << QStringLiteral("=source=") + QuillmeadeScripts::mainScript()
                      << QStringLiteral("=comment=") + QLatin1String(kMainScriptVersion) << kPolicy;
                co_await budgeted(write, left());
                qCDebug(lcEnrolment).noquote() << "✅ Script 'Quillmeade' successfully updated to v1.3.7.";
            } catch (...) {
                qCDebug(lcEnrolment).noquote()
                    << "❌ Failed to update 'Quillmeade':" << exceptionText(std::current_exception());
            }
            // Sent whether or not the write worked, because a scheduler left paused would no
            // longer run the script. It also switches on one that was off before the upgrade.
            const QStringList resume{QStringLiteral("/system/scheduler/set"),
                                     schedulerId ? QStringLiteral("=.id=") + *schedulerId
                                                 : QStringLiteral("=numbers=") + kMain,
                                     QStringLiteral("=disabled=no")};
            // Each try has its own 20 seconds outside the shared budget, so a write that used up
            // all 60 does not cost the resume. Two tries add 40 seconds at most.
            for (int attempt = 0; attempt < 2; ++attempt) {
                try {
                    co_await budgeted(resume, std::chrono::seconds(20));
                    qCDebug(lcEnrolment).noquote() << "▶️ Resumed and enabled scheduler for Quillmeade";
                    break;
                } catch (...) {
                    qCDebug(lcEnrolment).noquote() << "⚠️ Could not resume the scheduler for Quillmeade:"
                                                   << exceptionText(std::current_exception());
                }
            }
        }
        qCDebug(lcEnrolment).noquote() << "✅ [UPGRADE] Check complete.";
    } catch (...) {
        qCDebug(lcEnrolment).noquote() << "⚠️ [UPGRADE] Silent upgrade failed:"
                                       << exceptionText(std::current_exception());
    }
}

} // namespace qm
