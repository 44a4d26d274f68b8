#pragma once

// Reads the selected router's clock, zone and NTP state, and makes the three
// clock changes: the fix onto Myanmar time with NTP, a zone change and a time
// set by hand. Every change moves the voucher stamps (end, activation, e-mail
// expiry) by the same shift, in the order the shift asks, so each voucher
// keeps the time it had left; a failed zone change or hand-set time puts moved
// stamps back where it can and names those it could not.

#include "core/routeros/check_reads.h"
#include "core/services/clock/clock_model.h"
#include "core/utils/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace qm {

class CommandExecutorService;

// The outcome of a clock change.
struct ClockFixResult {
    ClockDuration shift{0};
    int movedCount = 0;
    QStringList notMoved;
    QStringList leftMoved;
    bool changed = false;
    bool unconfirmed = false;
    std::optional<QString> error;

    static ClockFixResult refused(QString error);
};

class RouterClockService {
public:
    static constexpr std::chrono::milliseconds kDeadline{12'000};
    static constexpr int kUserPasses = 8;

    // The channel must outlive the calls. `ntpServers` is what the fix writes
    // (ClockSettings::ntpServers when empty).
    RouterClockService(RouterCommandFn channel, Clock& clock = Clock::system(), QString ntpServers = {});
    explicit RouterClockService(CommandExecutorService& channel, Clock& clock = Clock::system(),
                                QString ntpServers = {});

    // Never throws; a failure is the reading's error. With `reads`, the clock is
    // read through the check's shared reads.
    QCoro::Task<ClockReading> read(CheckReads* reads = nullptr);
    // Puts the router on Myanmar time and lets NTP hold it; `armedWipeAt` is the
    // start of an armed one-off voucher wipe. Never throws.
    QCoro::Task<ClockFixResult> fix(ClockReading reading, std::optional<QDateTime> armedWipeAt = std::nullopt);
    // Never throws.
    QCoro::Task<ClockFixResult> setZone(ClockZone zone);
    // `target` gives the wanted router time each time it is called. Never throws.
    using TimeTarget = std::function<QDateTime()>;
    QCoro::Task<ClockFixResult> setTimeByHand(TimeTarget target);

private:
    struct Moved;
    // A clock write that is confirmed when it fails: `landed` reads the router
    // back (true: it took effect anyway, false: it did not, none: cannot tell).
    // `what` and `effect` name the write and its effect in the log line.
    struct ConfirmedWrite {
        std::function<QCoro::Task<>()> write;
        std::function<QCoro::Task<std::optional<bool>>()> landed;
        QString what;
        QString effect;
    };
    QCoro::Task<RouterRows> send(QStringList words);
    QCoro::Task<> sendWrite(QStringList words);
    // Writes one voucher's stamps (each field where given); the failure's text,
    // if any, instead of throwing it. A reply lost after the sentence left is
    // judged by reading the voucher back.
    QCoro::Task<std::optional<QString>> writeStamps(QString id, std::optional<QString> comment,
                                                    std::optional<QString> email);
    QCoro::Task<bool> holdsStamps(QString id, std::optional<QString> comment, std::optional<QString> email);
    // Sends a write; a failure whose reply may have been lost stands unless
    // `landed` reads that the router holds it.
    QCoro::Task<> sendJudged(QStringList words, std::function<QCoro::Task<bool>()> landed);
    // Whether the first row of `print` has `key` and it is not yes.
    QCoro::Task<bool> settingIsOff(QString print, QString key);
    // Whether the clock is on zone `name` with autodetect off.
    QCoro::Task<bool> zoneHolds(QString name);
    // A print through the check's reads when given (`shared` with the other
    // checks, or its own), else sent on the channel.
    QCoro::Task<RouterRows> readRows(CheckReads* reads, QStringList words, bool shared);
    // Returns when the write landed; throws ClockUnconfirmed or ClockRefused
    // with the write's short failure text otherwise.
    QCoro::Task<> writeConfirmed(ConfirmedWrite step);
    QCoro::Task<> setClock(RouterDateFormat format);
    // `clockMoved`: the clock (or zone) write went first, so a voucher the router
    // changed after the read may carry stamps on the new time already.
    QCoro::Task<QList<Moved>> shiftStamps(ClockDuration shift, QStringList* notMoved, bool clockMoved);
    QCoro::Task<qint64> exactCount();
    // A one-off scheduler of this app's (a change's automatic restore) that a forward
    // jump of `shift` from `routerTime` would set off: its name and time.
    QCoro::Task<std::optional<QString>> restoreInsideJump(ClockDuration shift, QDateTime routerTime);
    QCoro::Task<QStringList> restore(QList<Moved> moved);
    QCoro::Task<> restoreNtp(bool wasOn);
    QCoro::Task<std::optional<bool>> zoneLanded(ClockZone zone, ClockReading before);
    QCoro::Task<std::optional<bool>> timeLanded(ClockReading before, TimeTarget target);
    // timeLanded where a clock that cannot be read back counts as not moved.
    QCoro::Task<std::optional<bool>> timeLandedOrNot(ClockReading before, TimeTarget target);
    QCoro::Task<std::optional<QString>> enableNtp();
    // Whether the NTP client is on with these servers.
    QCoro::Task<bool> ntpHolds(QString servers);
    static ClockFixResult unconfirmed(ClockDuration shift, const QList<Moved>& moved, QString error);
    // The write and the voucher move, in the order the shift asks for, up to the first failure.
    struct StepRun;
    QCoro::Task<StepRun> writeAndMove(ConfirmedWrite write, ClockDuration shift, QStringList* notMoved);
    // What a failed run says, each followed by the failure text.
    struct StepFailureTexts {
        QString log;
        QString unconfirmed;
        QString partlyMoved;
        QString refused;
        QString unread;
    };
    // The result of a failed run: undoes the moves when the write did not land, and
    // switches NTP back to `ntpWasOn` when given.
    QCoro::Task<ClockFixResult> failedRun(ClockFixResult r, StepRun run, StepFailureTexts texts,
                                          std::optional<bool> ntpWasOn);
    // The texts of a step that sets `thing` ("the clock"): `write` names the write
    // ("the clock change"), `done` says it took effect ("The clock was set").
    static StepFailureTexts stepFailureTexts(QString log, const QString& write, const QString& done, QString refused,
                                             const QString& thing);
    // writeAndMove, then failedRun when it failed: the result to give. Else none,
    // `r` counts the moved vouchers and is changed, and `moved` (when given) holds them.
    QCoro::Task<std::optional<ClockFixResult>> runStep(ClockFixResult* r, ConfirmedWrite write, ClockDuration shift,
                                                       StepFailureTexts texts, std::optional<bool> ntpWasOn,
                                                       QList<Moved>* moved = nullptr);

    RouterCommandFn channel_;
    Clock& clock_;
    QString ntpServers_;
};

} // namespace qm
