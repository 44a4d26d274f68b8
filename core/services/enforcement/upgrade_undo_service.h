#pragma once

#include "core/routeros/check_reads.h"
#include "core/services/enforcement/undo_file_store.h"
#include "core/services/enforcement/upgrade_undo_record.h"
#include "core/utils/app_exception.h"
#include "core/utils/clock.h"

#include <QCoroTask>
#include <map>

#include <exception>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

// The caller gave up waiting for `begin`.
class UndoAbandoned : public AppException {
public:
    UndoAbandoned() : AppException(QStringLiteral("undo record abandoned"), FailureKind::superseded) {}
};

// Set by the caller when it stops waiting; the recording stops at its next check.
struct UndoCancel {
    bool cancelled = false;
    void check() const {
        if (cancelled) throw UndoAbandoned();
    }
};

// What `begin` hands to `finish`.
struct UndoRecording {
    UpgradeUndoRecord record;
    // With every file's contents, also those too large for the record.
    UndoSnapshot snapshot;
    QList<QPair<QString, std::optional<qint64>>> imageSizes;
    bool imageSizesUnsure = false;
};

// An item that was not put back, and why.
struct UndoFailure {
    UndoItem item;
    QString reason;
    QString text() const;
};

// What an undo did.
struct UndoResult {
    QList<UndoItem> restored;
    QList<UndoFailure> failed;
    QList<UndoItem> skipped;
    UndoNotes notes;
    // Set by the caller when it could not store the hold of the restored setup.
    bool holdNotSaved = false;

    // Every failure is one that a person decides on, not one to try again.
    bool finished() const;
    QList<QPair<UndoArea, int>> restoredAreas() const;
};

namespace undo_reasons {
inline const QString kChangedByHand = QStringLiteral("changed by hand since the upgrade");
inline const QString kPartlyBack = QStringLiteral("put back, except what was changed by hand");
inline const QString kGone = QStringLiteral("no longer on the router");
inline const QString kStoppedAnswering = QStringLiteral("the router stopped answering");
inline const QString kNotThemeFile = QStringLiteral("not a hotspot theme file");
// An earlier row went back in but the newer one is still there: both are on the router.
inline const QString kHalfBack = QStringLiteral("half restored: the earlier row is back, the newer one is still there");
} // namespace undo_reasons

// The on-login script that does not run on RouterOS is never put back.
bool undoRefusesField(const QString& menu, const QString& field, const std::optional<QString>& before);
bool undoRecordHoldsRefused(const UpgradeUndoRecord& record);
// A file an undo may write or remove: a theme file in a "quillmeade-theme" folder.
bool undoIsThemePath(const QString& path);

// The undo records of one router: recording around Upgrade and Repair, the
// record to offer, and putting one back.
class UpgradeUndoService {
public:
    static constexpr qint64 kMaxKeptFile = 65'536;
    // Reads of an item after its write went unanswered, and the pause between them.
    static constexpr int kVerifyReads = 5;
    static constexpr std::chrono::milliseconds kVerifyPause{10'000};
    static constexpr int kKeptRecords = 3;

    UpgradeUndoService(RouterCommandFn commands, OpenUndoFileStore openStore, QString routerId, QString who,
                       QString appVersion, Clock& clock = Clock::system());

    // Records the tables and files before the upgrade writes; throws.
    QCoro::Task<UndoRecording> begin(std::shared_ptr<UndoCancel> cancel, QStringList filePaths, QStringList imagePaths,
                                     UndoNotes notes, QStringList steps);
    // Rewrites the record as the upgrade's differences; none when it changed nothing.
    QCoro::Task<std::optional<UpgradeUndoRecord>> finish(UndoRecording recording);
    // The newest record with differences that passes the test, or none.
    QCoro::Task<std::optional<UpgradeUndoRecord>> latest(std::function<bool(const UpgradeUndoRecord&)> worthOffering);
    // Deletes the record and the one it supersedes.
    QCoro::Task<> forget(UpgradeUndoRecord record);
    // Puts the record back item by item; never throws.
    QCoro::Task<UndoResult> undo(UpgradeUndoRecord record, std::function<bool(const UndoItem&)> skip = {});

    // "u-<n>.json": n the computer's milliseconds, above every number in use.
    static QString nextName(const QStringList& existing, qint64 nowMs);
    // Seconds since the record began, from the uptime on the same boot, else the clocks.
    static std::optional<qint64> ageOf(const UpgradeUndoRecord& record, const QString& routerClock,
                                       std::optional<qint64> routerUptime);
    // Room for a record: a quarter of the free space, or a router that does not say.
    static bool hasRoom(std::optional<qint64> freeSpace, qint64 size);
    // A time-out, an unreachable router, or a text saying the router did not answer.
    static bool noAnswer(const std::exception_ptr& error);

    const OpenUndoFileStore& openStore() const { return openStore_; }

private:
    QCoro::Task<QList<UndoRow>> read(UndoMenu menu);
    QCoro::Task<UndoSnapshot> snapshot(UndoFileStore* store, QStringList paths, std::shared_ptr<UndoCancel> cancel);
    QCoro::Task<std::optional<qint64>> routerUptime();
    QCoro::Task<QString> routerTime();
    QCoro::Task<> roomFor(qsizetype size);
    QCoro::Task<> settleOlder(UndoFileStore* store, QString newName, UndoSnapshot snapshot);
    QCoro::Task<std::optional<QList<UndoItem>>> difference(UndoFileStore* store, UpgradeUndoRecord* record,
                                                           UndoSnapshot after);
    QCoro::Task<std::optional<QList<UndoItem>>> worked(UndoFileStore* store, UpgradeUndoRecord* record);
    QCoro::Task<> freeze(UndoFileStore* store, UpgradeUndoRecord* record);
    QCoro::Task<> prune(UndoFileStore* store);
    QCoro::Task<bool> themeUntouched(UndoFileStore* store, const UndoRecording& recording);

    // The undo of one item: a reason when it was not put back.
    struct UndoRun;
    QCoro::Task<std::optional<QString>> undoItem(UndoRun* run, UndoItem item);
    QCoro::Task<std::optional<QString>> undoAdded(UndoRun* run, const UndoMenu& menu, UndoItem item);
    QCoro::Task<std::optional<QString>> undoBack(UndoRun* run, const UndoMenu& menu, UndoItem item);
    QCoro::Task<std::optional<QString>> undoOrder(UndoRun* run, const UndoMenu& menu, UndoItem item);
    QCoro::Task<std::optional<QString>> undoFile(UndoRun* run, UndoItem item);
    QCoro::Task<QList<UndoRow>*> tableOf(UndoRun* run, UndoMenu menu, bool fresh = false);
    // After a write went unanswered: what the router holds of `item` now
    // (none: as before the upgrade), read again while the router comes back.
    // Sets `answered` when the router was read.
    QCoro::Task<std::optional<QString>> verifyAfterSilence(UndoRun* run, UndoItem item, bool* answered);
    // A write whose reply never came, or came too late: it may have landed.
    static bool replyLost(const std::exception_ptr& error);
    QCoro::Task<> dropRecordsWithOldLockout(UndoResult* result);
    QCoro::Task<RouterRows> send(QStringList words);

    RouterCommandFn commands_;
    OpenUndoFileStore openStore_;
    QString routerId_;
    QString who_;
    QString appVersion_;
    Clock& clock_;
};

// Quiet steps: a failure is a debug line and the work goes on.
QCoro::Task<> undoQuietly(QCoro::Task<> step);
// Closes a store as a quiet step.
QCoro::Task<> undoCloseQuietly(std::unique_ptr<UndoFileStore> store);

} // namespace qm
