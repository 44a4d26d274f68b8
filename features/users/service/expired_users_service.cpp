#include "features/users/service/expired_users_service.h"

#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/router_yes.h"
#include "core/routeros/trap_reason.h"
#include "core/scripts/router_artefacts.h"
#include "core/services/enrolment/script_installer.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/users/users_log.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace qm::expired_users_service {

namespace expired_users_service_detail {
namespace {

const QString kAutoDelete = QLatin1String(kAutoDeleteScriptName);
const QString kScheduler = QString::fromLatin1(Scheduler::kPath);
const QString kScript = QString::fromLatin1(Scripts::kPath);

void logLine(const QString& text) { qCDebug(lcUsers).noquote() << text; }

bool rowEnabled(const RouterRow& row) {
    const QVariant v = row.value(QStringLiteral("disabled"));
    if (v.typeId() == QMetaType::Bool) return !v.toBool();
    return v.toString() == QLatin1String("false");
}

QSet<QString> policySet(const QString& text) {
    QSet<QString> out;
    for (const QString& p : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) out.insert(p.trimmed());
    return out;
}

QString twoWords(const QStringList& words) {
    return words.size() < 2 ? QString() : words.at(0) + QLatin1Char(' ') + words.at(1);
}

// A write is sent once; a read that hangs is tried once more on the same router.
QCoro::Task<RouterRows> safeExecute(BoundRouter router, Clock& clock, QStringList words) {
    logLine(QStringLiteral("[ROUTER CALL START] ") + twoWords(words));
    QElapsedTimer timer;
    timer.start();
    if (CommandExecutorService::isWriteCommand(words)) {
        // A write is sent once: a repeat could apply it twice.
        RouterRows rows = co_await router.execute(words);
        logLine(QStringLiteral("[ROUTER CALL SUCCESS] (%1ms) ").arg(timer.elapsed()) + words.value(0));
        co_return rows;
    }
    try {
        RouterRows rows =
            co_await withDeadline(clock, kFirstWait, router.execute(words), QStringLiteral("router call"));
        logLine(QStringLiteral("[ROUTER CALL SUCCESS] (%1ms) ").arg(timer.elapsed()) + words.value(0));
        co_return rows;
    } catch (...) {
        // The first call after a quiet while may hang; it is tried once more below.
        if (isRouterSwitched(std::current_exception())) throw;
        logLine(QStringLiteral("[FIRST CALL HANG] Socket waking up. Retrying instantly..."));
    }
    try {
        RouterRows rows =
            co_await withDeadline(clock, kRepeatWait, router.execute(words), QStringLiteral("router call"));
        logLine(QStringLiteral("[RETRY SUCCESS] (%1ms) ").arg(timer.elapsed()) + words.value(0));
        co_return rows;
    } catch (...) {
        // Logged with its time and passed on to the caller.
        logLine(QStringLiteral("[ROUTER CALL FAILED] (%1ms) ").arg(timer.elapsed()) + words.value(0) +
                QStringLiteral(" | Error: ") + failureText(std::current_exception()));
        throw;
    }
}

// The one row of that name, or none (an empty list); a strict caller gets the failure.
QCoro::Task<RouterRows> safeFindItem(BoundRouter router, Clock& clock, QString menu, QString name,
                                     const char* props = "name,.id,disabled", bool strict = false) {
    try {
        const MenuSentences sentences(menu);
        const QStringList count = sentences.countWords(MenuQuery{}.where(QStringLiteral("name"), name));
        const RouterRows c = co_await safeExecute(router, clock, count);
        if (c.isEmpty() || !c.first().contains(QStringLiteral("ret"))) co_return RouterRows{};
        bool ok = false;
        const qint64 n = rowText(c.first(), QStringLiteral("ret")).trimmed().toLongLong(&ok);
        if (!ok || n == 0) co_return RouterRows{};
        const QStringList rowsWords = sentences.printWords(
            MenuQuery{}.where(QStringLiteral("name"), name).only(QString::fromLatin1(props).split(QLatin1Char(','))));
        const RouterRows rows = co_await safeExecute(router, clock, rowsWords);
        if (!rows.isEmpty() && rows.first().contains(QStringLiteral(".id"))) co_return RouterRows{rows.first()};
        co_return RouterRows{};
    } catch (...) {
        // A name not found is no row; a strict caller, or another router selected, gets the failure.
        logLine(QStringLiteral("[DEBUG] Safe find failed for ") + name + QStringLiteral(": ") +
                failureText(std::current_exception()));
        if (strict || isRouterSwitched(std::current_exception())) throw;
    }
    co_return RouterRows{};
}

QCoro::Task<> waking(BoundRouter router, Clock& clock) {
    const QStringList words = SystemResource::sentences().printWords();
    co_await safeExecute(router, clock, words);
}

QCoro::Task<QList<ExpiredUser>> expired(BoundRouter router, Clock& clock, bool withEmail) {
    const QStringList countWords =
        HotspotUsers::sentences().countWords(MenuQuery{}.where(QStringLiteral("disabled"), QStringLiteral("yes")));
    const RouterRows c = co_await router.execute(countWords, kListDeadline);
    const std::optional<qint64> count = CommandExecutorService::countFrom(c);
    if (count && *count == 0) co_return QList<ExpiredUser>{};
    const QString props = withEmail ? QStringLiteral(".id,name,comment,email") : QStringLiteral(".id,name,comment");
    QList<ExpiredUser> ordered;
    QHash<QString, qsizetype> at;
    const auto started = clock.monotonic();
    for (int pass = 0; pass < 3; ++pass) {
        const QStringList words = HotspotUsers::sentences().printWords(
            MenuQuery{}.where(QStringLiteral("disabled"), QStringLiteral("yes")).only(props.split(QLatin1Char(','))));
        const RouterRows rows = co_await router.execute(words, kListDeadline);
        int added = 0;
        for (const RouterRow& r : rows) {
            const ExpiredUser u = ExpiredUser::fromJson(r);
            if (u.id.isEmpty() || u.name.isEmpty()) continue;
            if (const auto it = at.constFind(u.id); it != at.cend()) {
                ordered[*it] = u;
            } else {
                at.insert(u.id, ordered.size());
                ordered << u;
                ++added;
            }
        }
        if (!count || ordered.size() >= *count || added == 0 || clock.monotonic() - started > kListDeadline) break;
    }
    co_return ordered;
}

QCoro::Task<AutoDeleteMode> readMode(BoundRouter router, Clock& clock) {
    const RouterRows row = co_await safeFindItem(router, clock, kScript, kAutoDelete, "name,.id,comment", true);
    if (row.isEmpty()) co_return AutoDeleteMode::forced;
    const QString comment = rowText(row.first(), QStringLiteral("comment"));
    static const QStringList known{"ad-v7", "ad-v7-forced-t", "ad-v6",       "ad-v6-forced-t",
                                   "ad-v5", "ad-v5-forced-t", "ad-v3",       "ad-v4",
                                   "ad-v1", "ad-v2",          "ad-v5-forced"};
    if (known.contains(comment.trimmed())) co_return autoDeleteModeOf(comment, std::nullopt);
    const RouterRows withSource = co_await safeFindItem(router, clock, kScript, kAutoDelete, "name,.id,source", true);
    std::optional<QString> source;
    if (!withSource.isEmpty()) source = rowText(withSource.first(), QStringLiteral("source"));
    co_return autoDeleteModeOf(comment, source);
}

QCoro::Task<AutoDeleteStatus> status(BoundRouter router, Clock& clock) {
    AutoDeleteStatus out;
    // Strict: a scheduler that could not be read is not one that is absent (off).
    const RouterRows main = co_await safeFindItem(router, clock, kScheduler, kAutoDelete, "name,.id,disabled", true);
    const RouterRows legacy =
        co_await safeFindItem(router, clock, kScheduler, kLegacyScheduler, "name,.id,disabled", true);
    out.legacyScheduler = !legacy.isEmpty();
    try {
        out.mode = co_await readMode(router, clock);
    } catch (...) {
        // An unread mode is none; the screen shows the switch without it.
        if (isRouterSwitched(std::current_exception())) throw;
    }
    out.enabled = (!main.isEmpty() && rowEnabled(main.first())) || (!legacy.isEmpty() && rowEnabled(legacy.first()));
    co_return out;
}

QCoro::Task<> disableScheduler(BoundRouter router, Clock& clock, QString name) {
    // Strict: a scheduler that could not be read may be there and running.
    const RouterRows row = co_await safeFindItem(router, clock, kScheduler, name, "name,.id,disabled", true);
    const QString id = row.isEmpty() ? QString() : rowText(row.first(), QStringLiteral(".id"));
    if (id.isEmpty()) {
        logLine(QStringLiteral("[DEBUG] Scheduler ") + name +
                QStringLiteral(" doesn't exist, instantly skipping disable."));
        co_return;
    }
    const QStringList words = Scheduler::sentences().words(QStringLiteral("disable"), {{QStringLiteral(".id"), id}});
    co_await safeExecute(router, clock, words);
}

RouterCommandFn pairWriter(BoundRouter router) {
    return [router](QStringList words, std::chrono::milliseconds) -> QCoro::Task<RouterRows> {
        co_return co_await router.execute(words, kPairDeadline);
    };
}

QCoro::Task<> scriptOnly(BoundRouter router, Clock& clock, AutoDeleteMode mode, AutoDeleteInterval keep) {
    const RouterRows script = co_await safeFindItem(router, clock, kScript, kAutoDelete);
    AutoDeletePairWriter writer(pairWriter(router));
    std::optional<QString> scriptId;
    if (!script.isEmpty()) scriptId = rowText(script.first(), QStringLiteral(".id"));
    co_await writer.writeScript(mode, keep, !script.isEmpty(), scriptId);
}

// Removes the auto-delete row of `path` this install added when the other half was refused; a failure is
// only logged.
QCoro::Task<> removeAdded(BoundRouter router, QString path) {
    const QStringList words{path + QStringLiteral("/remove"), QStringLiteral("=numbers=") + kAutoDelete};
    try {
        co_await router.execute(words, kPairDeadline);
    } catch (...) {
        // The refusal of the install is what the screen tells.
        logLine(QStringLiteral("[DEBUG] could not remove the %1 this install added: %2")
                    .arg(path, failureText(std::current_exception())));
    }
}

// The script and its scheduler go as one batch: both leave, or (the router switched first) neither does, so a
// switch meanwhile cannot stop the pair half made. When the router refused one half, what this install added of
// the other is removed again.
QCoro::Task<> pairAndEnable(BoundRouter router, Clock& clock, AutoDeleteMode mode, AutoDeleteInterval keep) {
    const RouterRows script = co_await safeFindItem(router, clock, kScript, kAutoDelete);
    const RouterRows scheduler = co_await safeFindItem(router, clock, kScheduler, kAutoDelete);
    std::optional<QString> scriptId;
    if (!script.isEmpty()) scriptId = rowText(script.first(), QStringLiteral(".id"));
    AutoDeletePairWriter::SchedulerFlags flags;
    flags.enable = true;
    if (!scheduler.isEmpty()) flags.id = rowText(scheduler.first(), QStringLiteral(".id"));
    std::vector<QStringList> pair{AutoDeletePairWriter::scriptWords(mode, keep, !script.isEmpty(), scriptId)};
    if (QStringList words = AutoDeletePairWriter::schedulerWords(!scheduler.isEmpty(), flags); !words.isEmpty())
        pair.push_back(std::move(words));
    const std::vector<CommandOutcome> done = co_await router.executeBatch(pair, kPairDeadline);
    std::exception_ptr failed;
    for (const CommandOutcome& o : done)
        if (o.error && !failed) failed = o.error;
    if (!failed) co_return;
    const bool refused = !writeMayHaveLanded(failed) && !isRouterSwitched(failed) && router.isCurrent();
    if (refused && script.isEmpty() && !done.front().error) co_await removeAdded(router, kScript);
    if (refused && scheduler.isEmpty() && done.size() > 1 && !done.back().error)
        co_await removeAdded(router, kScheduler);
    std::rethrow_exception(failed);
}

// The pair; after a reply lost on the way it is read again and completed on the same router, so a lost reply
// does not leave the script without its scheduler.
QCoro::Task<> completedPair(BoundRouter router, Clock& clock, AutoDeleteMode mode, AutoDeleteInterval keep) {
    std::exception_ptr failed;
    try {
        co_await pairAndEnable(router, clock, mode, keep);
    } catch (...) {
        // Completed below when the reply may have been lost; anything else is passed on.
        failed = std::current_exception();
    }
    if (!failed) co_return;
    if (!writeMayHaveLanded(failed) || !router.isCurrent()) std::rethrow_exception(failed);
    logLine(QStringLiteral("[DEBUG] a reply of the auto-delete pair was lost (%1); completing it")
                .arg(failureText(failed)));
    co_await pairAndEnable(router, clock, mode, keep);
}

// Whether the router holds the auto-delete as a change wrote it (`enabled` none:
// the script alone), read after a change whose reply was lost.
QCoro::Task<bool> holding(BoundRouter router, Clock& clock, std::optional<bool> enabled, AutoDeleteMode mode,
                          AutoDeleteInterval keep) {
    if (enabled) {
        const RouterRows legacy =
            co_await safeFindItem(router, clock, kScheduler, kLegacyScheduler, "name,.id,disabled", true);
        if (!legacy.isEmpty() && rowEnabled(legacy.first())) co_return false;
        const RouterRows main =
            co_await safeFindItem(router, clock, kScheduler, kAutoDelete, "name,.id,disabled", true);
        const bool on = !main.isEmpty() && rowEnabled(main.first());
        if (on != *enabled) co_return false;
        // Switched off, the script stays as it was.
        if (!on) co_return true;
    }
    const RouterRows script =
        co_await safeFindItem(router, clock, kScript, kAutoDelete, "name,.id,comment,source", true);
    co_return !script.isEmpty() && rowText(script.first(), QStringLiteral("comment")) == autoDeleteVersionFor(mode) &&
        rowText(script.first(), QStringLiteral("source")) == autoDeleteScriptSource(mode, keep);
}

// Runs a change of the auto-delete; a reply lost on the way is judged by what the router holds.
QCoro::Task<> judged(BoundRouter router, Clock& clock, std::function<QCoro::Task<>()> change,
                     std::optional<bool> enabled, AutoDeleteMode mode, AutoDeleteInterval keep) {
    Clock* const at = &clock;
    const std::function<QCoro::Task<bool>()> held = [router, at, enabled, mode, keep] {
        return holding(router, *at, enabled, mode, keep);
    };
    co_await writeJudged(std::move(change), held);
}

QCoro::Task<> applying(BoundRouter router, Clock& clock, bool enabled, AutoDeleteMode mode, AutoDeleteInterval keep) {
    logLine(QStringLiteral("[DEBUG] Starting Configuration Apply. Auto: ") +
            (enabled ? QStringLiteral("true") : QStringLiteral("false")));
    QElapsedTimer timer;
    timer.start();
    co_await disableScheduler(router, clock, kLegacyScheduler);
    if (enabled)
        co_await completedPair(router, clock, mode, keep);
    else
        co_await disableScheduler(router, clock, kAutoDelete);
    logLine(QStringLiteral("[DEBUG] Configuration Apply Finished! Total Time: %1ms").arg(timer.elapsed()));
}

// Whether the user of that id is gone, read after a removal whose reply was lost.
QCoro::Task<bool> voucherGone(BoundRouter router, Clock& clock, QString id) {
    const QStringList count = HotspotUsers::sentences().countWords(MenuQuery{}.where(QStringLiteral(".id"), id));
    const std::optional<qint64> left = CommandExecutorService::countFrom(co_await safeExecute(router, clock, count));
    co_return left&&* left == 0;
}

// Whether no disabled batch voucher is left, read after a delete-all whose reply was lost.
QCoro::Task<bool> noExpiredBatchVoucher(BoundRouter router, Clock& clock) {
    const QStringList words = HotspotUsers::sentences().printWords(
        MenuQuery{}.where(QStringLiteral("disabled"), QStringLiteral("yes")).only({QStringLiteral("email")}));
    const RouterRows rows = co_await safeExecute(router, clock, words);
    co_return std::none_of(rows.cbegin(), rows.cend(), [](const RouterRow& r) {
        return batchIdFromEmail(rowText(r, QStringLiteral("email"))).has_value();
    });
}

QCoro::Task<> removing(BoundRouter router, Clock& clock, QString id) {
    // Read again just before the remove: a voucher extended since the list was read is live.
    const QStringList state = HotspotUsers::sentences().printWords(
        MenuQuery{}.where(QStringLiteral(".id"), id).only({QStringLiteral("disabled")}));
    const RouterRows now = co_await safeExecute(router, clock, state);
    if (now.isEmpty()) co_return;
    if (!isYes(rowText(now.first(), QStringLiteral("disabled"))))
        throw AppException(QStringLiteral("Not deleted: this voucher is no longer expired on the router (it was "
                                          "extended or enabled since the list was read)."));
    const QStringList words = HotspotUsers::sentences().removeWords(id);
    std::exception_ptr failed;
    try {
        co_await safeExecute(router, clock, words);
        co_return;
    } catch (...) {
        // Judged below: a reply lost after the removal may have left the voucher gone.
        failed = std::current_exception();
    }
    // The router's auto-delete removed it first: gone as asked.
    if (trapReasonOf(failed) == TrapReason::noSuchItem) co_return;
    // The router says whether the voucher is still there before the shop is told.
    Clock* const at = &clock;
    const std::function<QCoro::Task<bool>()> gone = [router, at, id] { return voucherGone(router, *at, id); };
    co_await unlessLanded(failed, gone);
}

QCoro::Task<> deletingAll(BoundRouter router, Clock& clock) {
    const RouterRows script = co_await safeFindItem(router, clock, kScript, kDeleteAllScript, "name,.id,source,policy");
    if (script.isEmpty()) {
        const QStringList add = Scripts::sentences().addWords({{QStringLiteral("name"), kDeleteAllScript},
                                                               {QStringLiteral("policy"), kDeleteAllPolicy},
                                                               {QStringLiteral("source"), kDeleteAllSource}});
        co_await safeExecute(router, clock, add);
    } else if (rowText(script.first(), QStringLiteral("source")) != kDeleteAllSource ||
               policySet(rowText(script.first(), QStringLiteral("policy"))) != policySet(kDeleteAllPolicy)) {
        // Only this text may run under our name.
        const QStringList set = Scripts::sentences().setWords(
            rowText(script.first(), QStringLiteral(".id")),
            {{QStringLiteral("policy"), kDeleteAllPolicy}, {QStringLiteral("source"), kDeleteAllSource}});
        co_await safeExecute(router, clock, set);
    }
    const QStringList run =
        Scripts::sentences().words(QStringLiteral("run"), {{QStringLiteral("number"), kDeleteAllScript}});
    std::exception_ptr failed;
    try {
        co_await safeExecute(router, clock, run);
        co_return;
    } catch (...) {
        // Judged below: a reply lost after the run may have left no expired voucher.
        failed = std::current_exception();
    }
    // The router says whether an expired voucher the script removes is left before the shop is told.
    Clock* const at = &clock;
    const std::function<QCoro::Task<bool>()> noneLeft = [router, at] { return noExpiredBatchVoucher(router, *at); };
    co_await unlessLanded(failed, noneLeft);
}

} // namespace
} // namespace expired_users_service_detail

namespace detail = expired_users_service_detail;

QCoro::Task<Outcome<void>> wake(BoundRouter router, Clock& clock) {
    return outcomeOf(detail::waking(std::move(router), clock));
}

QCoro::Task<Outcome<QList<ExpiredUser>>> readExpired(BoundRouter router, Clock& clock, bool withEmail) {
    return outcomeOf(detail::expired(std::move(router), clock, withEmail));
}

QCoro::Task<Outcome<AutoDeleteStatus>> readAutoDelete(BoundRouter router, Clock& clock) {
    return outcomeOf(detail::status(std::move(router), clock));
}

QCoro::Task<Outcome<void>> applyAutoDelete(BoundRouter router, Clock& clock, bool enabled, AutoDeleteMode mode,
                                           AutoDeleteInterval keep) {
    Clock* const at = &clock;
    std::function<QCoro::Task<>()> change = [router, at, enabled, mode, keep] {
        return detail::applying(router, *at, enabled, mode, keep);
    };
    return outcomeOf(detail::judged(std::move(router), clock, std::move(change), enabled, mode, keep));
}

QCoro::Task<Outcome<void>> writeScript(BoundRouter router, Clock& clock, AutoDeleteMode mode, AutoDeleteInterval keep) {
    Clock* const at = &clock;
    std::function<QCoro::Task<>()> change = [router, at, mode, keep] {
        return detail::scriptOnly(router, *at, mode, keep);
    };
    return outcomeOf(detail::judged(std::move(router), clock, std::move(change), std::nullopt, mode, keep));
}

QCoro::Task<Outcome<void>> removeUser(BoundRouter router, Clock& clock, QString id) {
    return outcomeOf(detail::removing(std::move(router), clock, std::move(id)));
}

QCoro::Task<Outcome<void>> deleteAllExpired(BoundRouter router, Clock& clock) {
    return outcomeOf(detail::deletingAll(std::move(router), clock));
}

} // namespace qm::expired_users_service
