/*
 * Keeps undo records as files in a store reached through UndoFileStore and works out what an
 * upgrade changed. begin() saves a full picture of the tables and theme files before the upgrade,
 * and finish() takes a second picture and replaces that record with the list of differences. If
 * finish() never ran, latest() compares the saved picture with the router's present state instead,
 * and begin() does the same for older records through settleOlder. A replacement is written under
 * a higher number before the record it supersedes is removed, so an interruption leaves at least
 * one of them, and the `supersedes` field lets a leftover be removed later.
 */
#include "core/services/enforcement/upgrade_undo_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/scripts/plans/plan_name.h"
#include "core/services/enforcement/enforcement_log.h"
#include "core/services/enforcement/enforcement_reads.h"
#include "core/utils/failure_text.h"
#include "core/vouchers/router_date.h"

#include <QSet>

#include <algorithm>

namespace qm::upgrade_undo_service_detail {
namespace {

QString errorOf(const std::exception_ptr& e) { return failureText(e); }

void debug(const QString& line) { qCDebug(lcEnforcement).noquote() << QStringLiteral("[Undo] ") + line; }

// Splits at the first space into date and time, the form routerTime produces. Text without a space
// cannot be parsed and gives no value.
std::optional<QDateTime> parsedTime(const QString& text) {
    const QString t = text.trimmed();
    const qsizetype space = t.indexOf(QLatin1Char(' '));
    if (space < 0) return std::nullopt;
    return parseRouterDateTime(t.left(space), t.mid(space + 1).trimmed());
}

// A missing table becomes an empty one, so that both snapshots passed to undoDiff contain the
// profile table.
UndoSnapshot profilesOnly(const UndoSnapshot& s) {
    const QString path = QStringLiteral("/ip/hotspot/user/profile");
    const QList<UndoRow>* rows = undoTableOf(s.tables, path);
    UndoSnapshot out;
    out.tables.append({path, rows ? *rows : QList<UndoRow>{}});
    return out;
}

// A hotspot plan setting the router did not show before the upgrade.
bool statusPageHidden(const UndoSnapshot& before, const UndoSnapshot& after) {
    for (const UndoItem& i : undoDiff(profilesOnly(before), profilesOnly(after)))
        if (!i.before.contains(QStringLiteral("open-status-page"))) return true;
    return false;
}

// An empty id means unknown, and unknown does not count as different; records without an id are
// therefore still considered.
bool otherRouter(const QString& mine, const QString& theirs) {
    return !mine.isEmpty() && !theirs.isEmpty() && mine != theirs;
}

qsizetype sizeOf(const std::optional<QByteArray>& bytes) { return bytes ? bytes->size() : 0; }

} // namespace
} // namespace qm::upgrade_undo_service_detail

namespace qm {

// For clean-up whose failure must not hide the real outcome. An exception raised in the step
// surfaces at the await, inside this try, and is only logged.
QCoro::Task<> undoQuietly(QCoro::Task<> step) {
    try {
        co_await std::move(step);
    } catch (...) {
        upgrade_undo_service_detail::debug(failureText(std::current_exception()));
    }
}

// Takes ownership, so the store stays alive until close() has finished and is destroyed
// afterwards.
QCoro::Task<> undoCloseQuietly(std::unique_ptr<UndoFileStore> store) {
    if (!store) co_return;
    co_await undoQuietly(store->close());
}

UpgradeUndoService::UpgradeUndoService(RouterCommandFn commands, OpenUndoFileStore openStore, QString routerId,
                                       QString who, QString appVersion, Clock& clock)
    : commands_(std::move(commands)), openStore_(std::move(openStore)), routerId_(std::move(routerId)),
      who_(std::move(who)), appVersion_(std::move(appVersion)), clock_(clock) {}

// Silence is recognised by the failure kind first; the text is searched for errors that carry the
// same meaning under another kind. Callers use it to choose between giving up and carrying on.
bool UpgradeUndoService::noAnswer(const std::exception_ptr& error) {
    const FailureKind kind = failureKindOf(error);
    if (kind == FailureKind::timeout || kind == FailureKind::unreachable) return true;
    const QString text = exceptionText(error);
    return text.contains(QLatin1String("TimeoutException")) || text.contains(QLatin1String("did not answer"));
}

// The record may take up at most a quarter of the free space: with 40000 bytes free, 10000 pass
// and 10001 do not. An unknown amount of free space lets the write go ahead.
bool UpgradeUndoService::hasRoom(std::optional<qint64> freeSpace, qint64 size) {
    return !freeSpace || *freeSpace / 4 >= size;
}

// The number is the current time in milliseconds, raised above the existing ones if the clock went
// back: with u-500.json present and a time of 300, the result is u-501.json. Names without a
// readable stamp are ignored.
QString UpgradeUndoService::nextName(const QStringList& existing, qint64 nowMs) {
    qint64 n = nowMs;
    for (const QString& name : existing)
        if (const auto stamp = undoRecordStamp(name)) n = std::max(n, *stamp + 1);
    return QStringLiteral("u-") + QString::number(n) + QStringLiteral(".json");
}

std::optional<qint64> UpgradeUndoService::ageOf(const UpgradeUndoRecord& record, const QString& routerClock,
                                                std::optional<qint64> routerUptime) {
    // Uptime is preferred because setting the clock does not affect it: 600 recorded and 900 now
    // means 300 seconds. A lower uptime than recorded shows a restart, and the clock texts are
    // used instead.
    if (record.uptimeSeconds && routerUptime && *routerUptime >= *record.uptimeSeconds)
        return *routerUptime - *record.uptimeSeconds;
    const auto now = upgrade_undo_service_detail::parsedTime(routerClock);
    const auto then = upgrade_undo_service_detail::parsedTime(record.time);
    // Negative if the router's clock was set back in the meantime; latest() does not treat such a
    // record as recent.
    if (now && then) return then->secsTo(*now);
    return std::nullopt;
}

QCoro::Task<RouterRows> UpgradeUndoService::send(QStringList words) {
    RouterRows rows = co_await commands_(std::move(words), kEnforcementDeadline);
    co_return rows;
}

// Passes the rows through undoRecordedRow, which may drop some. Snapshots and the undo both read
// this way, so the rows they compare have been through the same filter.
QCoro::Task<QList<UndoRow>> UpgradeUndoService::read(UndoMenu menu) {
    CheckReads reads(commands_, kEnforcementDeadline);
    const RouterRows rows = co_await reads.run(menu.printWords());
    QList<UndoRow> out;
    for (const RouterRow& r : rows)
        if (std::optional<UndoRow> kept = undoRecordedRow(menu, r)) out << std::move(*kept);
    co_return out;
}

// Reads the known menus and then the given files into one picture. `cancel` may be null, as in
// finish() and worked(), and is otherwise checked before each read.
QCoro::Task<UndoSnapshot> UpgradeUndoService::snapshot(UndoFileStore* store, QStringList paths,
                                                       std::shared_ptr<UndoCancel> cancel) {
    UndoSnapshot s;
    for (const UndoMenu& menu : undoMenus()) {
        if (cancel) cancel->check();
        std::exception_ptr failed;
        try {
            QList<UndoRow> rows = co_await read(menu);
            s.tables.append({menu.path, std::move(rows)});
        } catch (...) {
            failed = std::current_exception();
        }
        if (!failed) continue;
        // An optional menu that returns an error is left out of the snapshot. Silence ends the
        // snapshot even then, because it says nothing about whether the menu exists.
        if (!menu.optional || noAnswer(failed)) std::rethrow_exception(failed);
        upgrade_undo_service_detail::debug(menu.path + QStringLiteral(" not read, left out: ") +
                                           upgrade_undo_service_detail::errorOf(failed));
    }
    for (const QString& path : paths) {
        if (cancel) cancel->check();
        // A path without a value is kept in the list: it records that the file was absent, which a
        // missing entry would not.
        std::optional<QByteArray> bytes = co_await store->readPath(path);
        s.files.append({path, std::move(bytes)});
    }
    co_return s;
}

QCoro::Task<std::optional<qint64>> UpgradeUndoService::routerUptime() {
    RouterRows rows;
    try {
        const QStringList words{QStringLiteral("/system/resource/print"), QStringLiteral("=.proplist=uptime")};
        rows = co_await send(words);
    } catch (...) {
        // A router that refuses the query merely leaves the uptime unknown, since ageOf can fall
        // back on the clock. Silence is passed on to the caller.
        if (noAnswer(std::current_exception())) throw;
        co_return std::nullopt;
    }
    if (rows.isEmpty()) co_return std::nullopt;
    const QString uptime = rowText(rows.first(), QStringLiteral("uptime"));
    if (uptime.isEmpty()) co_return std::nullopt;
    co_return parseRouterOsDuration(uptime);
}

QCoro::Task<QString> UpgradeUndoService::routerTime() {
    const QStringList words{QStringLiteral("/system/clock/print")};
    const RouterRows rows = co_await send(words);
    if (rows.isEmpty()) co_return QString();
    const QString date = rowText(rows.first(), QStringLiteral("date"));
    const QString time = rowText(rows.first(), QStringLiteral("time"));
    const std::optional<QDateTime> at = parseRouterDateTime(date, time);
    // An unreadable date is stored as the router wrote it; ageOf will probably not parse it either
    // and then reports the age as unknown.
    if (!at) co_return (date + QLatin1Char(' ') + time).trimmed();
    // Writes the date, one space and the time, which is the layout parsedTime splits again.
    co_return QString::number(at->date().year()) + at->toString(QStringLiteral("-MM-dd HH:mm:ss"));
}

QCoro::Task<> UpgradeUndoService::roomFor(qsizetype size) {
    const QStringList words{QStringLiteral("/system/resource/print"), QStringLiteral("=.proplist=free-hdd-space")};
    const RouterRows rows = co_await send(words);
    std::optional<qint64> free;
    if (!rows.isEmpty()) {
        bool ok = false;
        // If the number cannot be read, `free` stays unset and hasRoom accepts the write.
        const qint64 n = rowText(rows.first(), QStringLiteral("free-hdd-space")).trimmed().toLongLong(&ok);
        if (ok) free = n;
    }
    if (hasRoom(free, size)) co_return;
    throw AppException(QStringLiteral("not enough free space for an undo record"), FailureKind::storage);
}

// Must have finished before the upgrade changes anything, because its snapshot is the "before"
// side of each later comparison. A failure up to the record's write is passed on, so the caller
// does not proceed without a record.
QCoro::Task<UndoRecording> UpgradeUndoService::begin(std::shared_ptr<UndoCancel> cancel, QStringList filePaths,
                                                     QStringList imagePaths, UndoNotes notes, QStringList steps) {
    // A caller without a token gets a fresh one, so the checks below need no null test.
    if (!cancel) cancel = std::make_shared<UndoCancel>();
    std::unique_ptr<UndoFileStore> store = co_await openStore_();
    UndoRecording recording;
    // Holds the error until the store has been closed, as closing needs an await and that is not
    // possible in a catch block.
    std::exception_ptr failed;
    try {
        cancel->check();
        recording.snapshot = co_await snapshot(store.get(), filePaths, cancel);
        for (const QString& path : imagePaths) {
            cancel->check();
            try {
                const std::optional<qint64> size = co_await store->sizeOfPath(path);
                recording.imageSizes.append({path, size});
            } catch (...) {
                // An unknown size does not stop the upgrade, but it makes themeUntouched answer
                // false later, so the theme note is kept.
                recording.imageSizesUnsure = true;
            }
        }
        const QStringList existing = co_await store->listRecords();
        const QString name = nextName(existing, clock_.now().toMSecsSinceEpoch());
        const std::optional<qint64> uptime = co_await routerUptime();
        const QString time = co_await routerTime();

        UpgradeUndoRecord& r = recording.record;
        r.time = time;
        r.name = name;
        r.uptimeSeconds = uptime;
        r.who = who_;
        r.appVersion = appVersion_;
        r.routerId = routerId_;
        r.steps = steps;
        r.notes = notes;
        // The full tables go into the record, so that latest() can still work out the changes if
        // finish() is never reached.
        r.preTables = recording.snapshot.tables;
        UndoFiles files;
        for (const auto& [path, bytes] : recording.snapshot.files) {
            // A file above the limit is not stored, to keep the record small; the note says that
            // the theme cannot be put back completely.
            if (upgrade_undo_service_detail::sizeOf(bytes) > kMaxKeptFile) {
                r.notes.add(UndoNote::themeFiles);
                continue;
            }
            // No value means that the file did not exist, while an empty string is an existing
            // empty file; difference() relies on that distinction.
            files.append({path, bytes ? std::optional<QString>(QString::fromLatin1(bytes->toBase64())) : std::nullopt});
        }
        r.preFiles = std::move(files);

        const QByteArray bytes = r.encode();
        co_await roomFor(bytes.size());
        // Last chance to cancel before something is written to the store.
        cancel->check();
        std::exception_ptr writeFailed;
        try {
            co_await store->writeRecord(name, bytes);
        } catch (...) {
            writeFailed = std::current_exception();
        }
        if (writeFailed) {
            // Removes what a failed write may have left behind, without letting a second failure
            // replace the first one.
            co_await undoQuietly(store->removeRecord(name));
            std::rethrow_exception(writeFailed);
        }
        // Older records are touched only once the new one is stored. Failures in this step and in
        // prune() are logged and do not make begin() fail.
        co_await settleOlder(store.get(), name, recording.snapshot);
        co_await prune(store.get());
    } catch (...) {
        failed = std::current_exception();
    }
    co_await undoCloseQuietly(std::move(store));
    if (failed) std::rethrow_exception(failed);
    co_return recording;
}

// Turns older records that still hold a full picture into finished ones, with the new snapshot as
// their "after" side. This has to happen before the coming upgrade, whose changes would otherwise
// be mixed into them.
QCoro::Task<> UpgradeUndoService::settleOlder(UndoFileStore* store, QString newName, UndoSnapshot snapshot) {
    try {
        const QStringList listed = co_await store->listRecords();
        const QStringList names = undoRecordNames(listed);
        QSet<QString> superseded;
        for (const QString& name : names) {
            if (name == newName) continue;
            // Works only if a superseding record is listed before the one it replaces, as the set
            // is filled while the loop runs.
            if (superseded.contains(name)) {
                co_await undoQuietly(store->removeRecord(name));
                continue;
            }
            // A failed read ends the whole loop through the outer catch; the records not reached
            // yet stay as they are for a later run.
            const QByteArray bytes = co_await store->readRecord(name);
            std::optional<UpgradeUndoRecord> record = UpgradeUndoRecord::decode(bytes, name);
            if (!record || upgrade_undo_service_detail::otherRouter(routerId_, record->routerId)) continue;
            if (!record->supersedes.isEmpty()) superseded.insert(record->supersedes);
            if (record->complete) continue;
            // Works on a copy for each record, because files that the new snapshot lacks are read
            // and added for that record alone.
            UndoSnapshot after = snapshot;
            if (record->preFiles)
                for (const auto& [path, text] : *record->preFiles) {
                    bool held = false;
                    for (const auto& f : after.files) held = held || f.first == path;
                    if (held) continue;
                    std::optional<QByteArray> bytes = co_await store->readPath(path);
                    after.files.append({path, std::move(bytes)});
                }
            const std::optional<QList<UndoItem>> items = co_await difference(store, &*record, after);
            // Without a usable comparison the record is left unchanged, which differs from an
            // empty list, where nothing was altered and the record is removed.
            if (!items) continue;
            if (items->isEmpty()) {
                co_await undoQuietly(store->removeRecord(name));
                continue;
            }
            record->items = *items;
            co_await freeze(store, &*record);
        }
    } catch (...) {
        upgrade_undo_service_detail::debug(QStringLiteral("older records not settled: ") +
                                           failureText(std::current_exception()));
    }
}

// Rebuilds the "before" side from the record and compares it with `after`. No value means the
// record cannot be used, an empty list means there are no differences.
QCoro::Task<std::optional<QList<UndoItem>>> UpgradeUndoService::difference(UndoFileStore*, UpgradeUndoRecord* record,
                                                                           UndoSnapshot after) {
    UndoSnapshot before;
    if (record->preTables) before.tables = *record->preTables;
    if (record->preFiles)
        for (const auto& [path, text] : *record->preFiles) {
            if (!text) {
                before.files.append({path, std::nullopt});
                continue;
            }
            const auto decoded =
                QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            // toLatin1() changes characters it cannot represent, so the text itself is also
            // checked for characters outside ASCII.
            bool latin = true;
            for (QChar c : *text) latin = latin && c.unicode() < 128;
            if (!decoded || !latin) {
                upgrade_undo_service_detail::debug(QStringLiteral("record ") + record->name + QStringLiteral(": ") +
                                                   path + QStringLiteral(" is not Base64"));
                // One damaged file rejects the whole record, since a partial list would look like
                // a complete one.
                co_return std::nullopt;
            }
            before.files.append({path, *decoded});
        }
    if (upgrade_undo_service_detail::statusPageHidden(before, after)) record->notes.add(UndoNote::unknownFields);
    co_return undoDiff(before, after, false);
}

// Compares against the router's state at this moment, so changes made by hand since the upgrade
// show up as differences too.
QCoro::Task<std::optional<QList<UndoItem>>> UpgradeUndoService::worked(UndoFileStore* store,
                                                                       UpgradeUndoRecord* record) {
    QStringList paths;
    if (record->preFiles)
        for (const auto& [path, text] : *record->preFiles) paths << path;
    UndoSnapshot now = co_await snapshot(store, paths, nullptr);
    std::optional<QList<UndoItem>> items = co_await difference(store, record, std::move(now));
    co_return items;
}

// Expects the items to be filled in already, because it drops the tables and files from which they
// were worked out.
QCoro::Task<> UpgradeUndoService::freeze(UndoFileStore* store, UpgradeUndoRecord* record) {
    record->complete = true;
    record->preTables.reset();
    record->preFiles.reset();
    record->preOmitted = false;
    const QString oldName = record->name;
    // Takes the next number, so u-500.json becomes u-501.json and stays next to its old place in
    // the order, whereas a name from the current time would make an old record look new.
    const QString newName =
        QStringLiteral("u-") + QString::number(undoRecordStamp(oldName).value_or(0) + 1) + QStringLiteral(".json");
    const QStringList listed = co_await store->listRecords();
    // If that name belongs to another record, the finished version is written over its own old
    // file instead of destroying the other one.
    if (listed.contains(newName)) {
        co_await undoQuietly(store->writeRecord(oldName, record->encode()));
        co_return;
    }
    record->name = newName;
    record->supersedes = oldName;
    std::exception_ptr failed;
    try {
        co_await store->writeRecord(newName, record->encode());
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        upgrade_undo_service_detail::debug(QStringLiteral("record not frozen: ") + failureText(failed));
        // The old file still holds the full picture, so the record in memory goes back to that
        // name and a later run can freeze it again.
        record->name = oldName;
        record->supersedes.clear();
        co_return;
    }
    // If this removal fails, both files remain, and the `supersedes` entry lets latest() or
    // settleOlder remove the old one.
    co_await undoQuietly(store->removeRecord(oldName));
}

// Keeps the first kKeptRecords names of the list and removes the rest. Errors are logged, as one
// record too many does no harm to the caller.
QCoro::Task<> UpgradeUndoService::prune(UndoFileStore* store) {
    QStringList names;
    try {
        const QStringList listed = co_await store->listRecords();
        names = undoRecordNames(listed);
    } catch (...) {
        upgrade_undo_service_detail::debug(QStringLiteral("prune: ") + failureText(std::current_exception()));
        co_return;
    }
    for (qsizetype i = kKeptRecords; i < names.size(); ++i) co_await undoQuietly(store->removeRecord(names[i]));
}

// True only if it is certain that the theme did not change: sizes were known for the images both
// times and are equal, and no file was too large to keep. A doubt of any kind gives false.
QCoro::Task<bool> UpgradeUndoService::themeUntouched(UndoFileStore* store, const UndoRecording& recording) {
    if (recording.imageSizesUnsure) co_return false;
    for (const auto& [path, bytes] : recording.snapshot.files)
        if (upgrade_undo_service_detail::sizeOf(bytes) > kMaxKeptFile) co_return false;
    for (const auto& [path, size] : recording.imageSizes) {
        std::optional<qint64> now;
        try {
            now = co_await store->sizeOfPath(path);
        } catch (...) {
            co_return false;
        }
        // Compares optional values, so an image missing both times counts as unchanged, and one
        // that appeared or vanished does not.
        if (now != size) co_return false;
    }
    co_return true;
}

// Returns the finished record, or no value if the upgrade changed nothing. An error before the new
// record is written leaves the one from begin() in place for latest() to work from.
QCoro::Task<std::optional<UpgradeUndoRecord>> UpgradeUndoService::finish(UndoRecording recording) {
    std::unique_ptr<UndoFileStore> store = co_await openStore_();
    std::optional<UpgradeUndoRecord> out;
    std::exception_ptr failed;
    try {
        QStringList paths;
        for (const auto& [path, bytes] : recording.snapshot.files) paths << path;
        const UndoSnapshot after = co_await snapshot(store.get(), paths, nullptr);
        QList<UndoItem> items;
        for (const UndoItem& i : undoDiff(recording.snapshot, after, true)) {
            if (i.op == UndoOp::file) {
                qsizetype was = 0;
                for (const auto& [path, bytes] : recording.snapshot.files)
                    if (path == i.key) was = upgrade_undo_service_detail::sizeOf(bytes);
                // The record has no earlier contents for such a file, so an item for it could not
                // be undone.
                if (was > kMaxKeptFile) continue;
            }
            items << i;
        }
        UpgradeUndoRecord r = recording.record;
        const QString preName = r.name;
        r.items = items;
        r.complete = true;
        r.preTables.reset();
        r.preFiles.reset();
        r.preOmitted = false;
        r.notes.remove(UndoNote::omitted);
        // begin() or its caller may have set the note as a precaution; it goes away only when the
        // theme is shown to be unchanged.
        if (co_await themeUntouched(store.get(), recording)) r.notes.remove(UndoNote::themeFiles);
        if (upgrade_undo_service_detail::statusPageHidden(recording.snapshot, after))
            r.notes.add(UndoNote::unknownFields);
        if (items.isEmpty()) {
            // With no differences there is nothing to offer, so the record from begin() goes too.
            // A failure here is passed on to the caller.
            co_await store->removeRecord(preName);
        } else {
            const QStringList listed = co_await store->listRecords();
            // The list still contains the record from begin(), so the new number is higher than
            // that one even if the clock went back.
            r.name = nextName(listed, clock_.now().toMSecsSinceEpoch());
            r.supersedes = preName;
            co_await store->writeRecord(r.name, r.encode());
            // The new record is already stored, so a failure here is harmless: `supersedes` marks
            // the old one for later removal.
            co_await undoQuietly(store->removeRecord(preName));
            co_await prune(store.get());
            out = std::move(r);
        }
    } catch (...) {
        failed = std::current_exception();
    }
    co_await undoCloseQuietly(std::move(store));
    if (failed) std::rethrow_exception(failed);
    co_return out;
}

// Goes through the names in order and returns the first record for this router that has items and
// that `worthOffering` accepts. On the way it removes superseded, outdated and empty records and
// finishes those that begin() left behind.
QCoro::Task<std::optional<UpgradeUndoRecord>>
UpgradeUndoService::latest(std::function<bool(const UpgradeUndoRecord&)> worthOffering) {
    using upgrade_undo_service_detail::debug;
    std::unique_ptr<UndoFileStore> store = co_await openStore_();
    std::optional<UpgradeUndoRecord> answer;
    std::exception_ptr failed;
    try {
        const QStringList listed = co_await store->listRecords();
        const QStringList names = undoRecordNames(listed);
        bool newerUnreadable = false;
        bool clockRead = false;
        QString routerClock;
        std::optional<qint64> uptime;
        for (const QString& name : names) {
            QByteArray bytes;
            std::exception_ptr readFailed;
            try {
                bytes = co_await store->readRecord(name);
            } catch (...) {
                readFailed = std::current_exception();
            }
            if (readFailed) {
                const FailureKind kind = failureKindOf(readFailed);
                // Silence ends the search, since the remaining reads would run into it as well.
                // Another error concerns this record only and the next one is tried.
                if (kind == FailureKind::timeout || kind == FailureKind::unreachable)
                    std::rethrow_exception(readFailed);
                debug(QStringLiteral("record ") + name + QStringLiteral(" not read: ") + failureText(readFailed));
                newerUnreadable = true;
                continue;
            }
            std::optional<UpgradeUndoRecord> record = UpgradeUndoRecord::decode(bytes, name);
            if (!record) {
                newerUnreadable = true;
                continue;
            }
            // Records of another router are neither offered nor removed.
            if (upgrade_undo_service_detail::otherRouter(routerId_, record->routerId)) continue;
            if (!record->supersedes.isEmpty()) co_await undoQuietly(store->removeRecord(record->supersedes));
            bool recentPreImage = false;
            if (!record->complete) {
                // Clock and uptime are asked for once, and only when an unfinished record turns
                // up; finished records need no age.
                if (!clockRead) {
                    routerClock = co_await routerTime();
                    uptime = co_await routerUptime();
                    clockRead = true;
                }
                const std::optional<qint64> age = ageOf(*record, routerClock, uptime);
                // An upgrade may still be running for a record under 30 minutes old: 1200 seconds
                // is recent, 1800 is not. An unknown age is treated as recent, a negative one is
                // not.
                const bool recent = !age || (*age >= 0 && *age < 30 * 60);
                // After a day, 86400 seconds, a comparison with the present state says little
                // about the upgrade, so the record is dropped. The clock note exempts it from this
                // rule.
                if (age && *age >= 24 * 3600 && !record->notes.contains(UndoNote::clock)) {
                    co_await undoQuietly(store->removeRecord(name));
                    continue;
                }
                std::optional<QList<UndoItem>> items;
                std::exception_ptr workFailed;
                try {
                    items = co_await worked(store.get(), &*record);
                } catch (...) {
                    workFailed = std::current_exception();
                }
                if (workFailed) {
                    // Silence is passed on, while another failure makes just this record unusable
                    // and lets an older one be offered.
                    if (noAnswer(workFailed)) std::rethrow_exception(workFailed);
                    debug(QStringLiteral("record ") + name + QStringLiteral(" not worked out: ") +
                          failureText(workFailed));
                    newerUnreadable = true;
                    continue;
                }
                if (!items) {
                    newerUnreadable = true;
                    continue;
                }
                record->items = *items;
                if (record->preOmitted) record->notes.add(UndoNote::omitted);
                // Only the copy in memory loses its picture; the stored file keeps it, so a
                // finish() still to come finds its record unchanged.
                if (recent) {
                    record->preTables.reset();
                    record->preFiles.reset();
                    recentPreImage = true;
                } else if (!items->isEmpty()) {
                    // An older unfinished record is fixed in its present state, so that later
                    // changes on the router are no longer counted as part of the upgrade.
                    co_await freeze(store.get(), &*record);
                }
            }
            if (record->items.isEmpty()) {
                // A recent record without differences is kept, because its upgrade may not have
                // written anything yet.
                if (!recentPreImage) co_await undoQuietly(store->removeRecord(name));
                continue;
            }
            // A record the caller does not want stays stored, and the search goes on with the next
            // one.
            if (worthOffering && !worthOffering(*record)) continue;
            answer = std::move(record);
            break;
        }
        // Tells the user that the offered record may not belong to the last upgrade, because one
        // listed before it could not be used.
        if (answer && newerUnreadable) answer->notes.add(UndoNote::newerUnreadable);
    } catch (...) {
        failed = std::current_exception();
    }
    co_await undoCloseQuietly(std::move(store));
    if (failed) std::rethrow_exception(failed);
    co_return answer;
}

// The record's own removal must succeed or the error is passed on. The superseded one is removed
// as well, as it could otherwise be offered by latest() afterwards.
QCoro::Task<> UpgradeUndoService::forget(UpgradeUndoRecord record) {
    std::unique_ptr<UndoFileStore> store = co_await openStore_();
    std::exception_ptr failed;
    try {
        co_await store->removeRecord(record.name);
        if (!record.supersedes.isEmpty()) co_await undoQuietly(store->removeRecord(record.supersedes));
    } catch (...) {
        failed = std::current_exception();
    }
    co_await undoCloseQuietly(std::move(store));
    if (failed) std::rethrow_exception(failed);
}

} // namespace qm
