#pragma once

// The router-side facts that decide whether the clock may be changed: an armed
// one-off voucher wipe or VLAN layout rollback, the set-by-hand note (a script
// that says the clock was set by hand, which diagnostics and PPPoE set-up
// respect) and whether PPPoE subscribers exist.

#include "core/routeros/check_reads.h"
#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace qm {

class CommandExecutorService;

inline constexpr const char* kClockManualNoteName = "quillmeade_clock_manual";
inline constexpr const char* kClockManualNoteVersion = "qm-clock-manual-v1";

// The note's source: three comment lines; it does nothing when run.
QString clockManualNoteSource();

// Every field is missing when that fact could not be read.
struct ClockGuard {
    std::optional<bool> wipeArmed;
    std::optional<QDateTime> wipeAt;
    std::optional<bool> rollbackArmed;
    std::optional<bool> setByHand;
    std::optional<bool> hasPppoe;
};

class RouterClockModeService {
public:
    static constexpr std::chrono::milliseconds kDeadline{12'000};

    // The channel must outlive the calls.
    explicit RouterClockModeService(RouterCommandFn channel);
    explicit RouterClockModeService(CommandExecutorService& channel);

    // Never throws.
    QCoro::Task<ClockGuard> read();
    // Done, or the warning to show (its text redacted and cut). Never throw.
    QCoro::Task<Outcome<void>> markSetByHand();
    QCoro::Task<Outcome<void>> clearSetByHand();

private:
    QCoro::Task<bool> exists(QString printCommand, QString name);
    // Whether the note's existence is `wanted`.
    QCoro::Task<bool> noteIs(bool wanted);
    // Sends `words` unless the set-by-hand note is already `wanted` (there or not);
    // a failure is logged under `failedLog` and answered as `failedText` and its short text.
    QCoro::Task<Outcome<void>> changeNote(bool wanted, QStringList words, QString failedLog, QString failedText,
                                          QString doneLog);

    RouterCommandFn channel_;
};

} // namespace qm
