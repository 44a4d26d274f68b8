/*
 * Changes a router's clock, zone or hand-set time and moves voucher stamps by the same amount, so
 * vouchers keep their remaining time. The fix, setZone and setTimeByHand methods work out a shift
 * and pass a clock write to writeAndMove, which runs it before or after shiftStamps by the shift's
 * sign. A write that fails is judged by reading the router back, as landed, refused or
 * unconfirmed. For zone and hand-set changes failedRun then restores the stamps, leaves them or
 * reports a partial move; fix leaves moved stamps in place. Commands are awaited one after another
 * on the shared channel.
 */
#include "core/services/clock/router_clock_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/router_yes.h"
#include "core/services/clock/clock_log.h"
#include "core/services/clock/clock_settings.h"
#include "core/utils/failure_text.h"
#include "core/utils/exception_of.h"
#include "core/utils/redact.h"
#include "core/utils/shop_time.h"
#include "core/vouchers/router_date.h"

#include <QHash>
#include <QSet>

#include <cstdlib>

namespace qm {

// The undo record of one voucher. An old value is filled only beside its new one, so restore can
// check that the router still holds the written text before it puts the former text back.
struct RouterClockService::Moved {
    QString id;
    QString name;
    std::optional<QString> oldComment;
    std::optional<QString> oldEmail;
    // What the move wrote, beside each old value.
    std::optional<QString> newComment;
    std::optional<QString> newEmail;
};

namespace router_clock_service_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcClock).noquote() << QStringLiteral("[Clock] ") + text; }

// The clock or zone write failed and did not take effect; carries the short text.
class ClockRefused : public AppException {
public:
    using AppException::AppException;
};

// The write failed and the clock could not be read back; carries the short text.
class ClockUnconfirmed : public AppException {
public:
    using AppException::AppException;
};

QString two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

QString timeText(const QDateTime& t) {
    const QTime tm = t.time();
    return two(tm.hour()) + QLatin1Char(':') + two(tm.minute()) + QLatin1Char(':') + two(tm.second());
}

QString stampText(const QDateTime& t) {
    return t.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + timeText(t);
}

QString secondsText(ClockDuration d) { return QString::number(wholeSecondsOf(d)); }

QString offsetText(ClockDuration d) {
    const qint64 minutes = std::abs(d.count()) / 60'000;
    return (d.count() < 0 ? QStringLiteral("-") : QStringLiteral("+")) + two(static_cast<int>(minutes / 60)) +
           QLatin1Char(':') + two(static_cast<int>(minutes % 60));
}

// Positive when `to` is later, so between(router time, target) is directly the shift the clock
// needs.
ClockDuration between(const QDateTime& from, const QDateTime& to) { return ClockDuration(from.msecsTo(to)); }

ClockDuration absolute(ClockDuration d) { return d.count() < 0 ? -d : d; }

QString doneLine(ClockDuration shift, int moved, qsizetype notMoved) {
    return QStringLiteral("moved ") + secondsText(shift) + QStringLiteral("s, ") + QString::number(moved) +
           QStringLiteral(" voucher(s) moved, ") + QString::number(notMoved) + QStringLiteral(" could not be");
}

// The set of one voucher's stamps: its comment and e-mail, each where given.
QStringList stampWords(const QString& id, const std::optional<QString>& comment, const std::optional<QString>& email) {
    QStringList words{QStringLiteral("/ip/hotspot/user/set"), QStringLiteral("=.id=") + id};
    if (comment) words << QStringLiteral("=comment=") + *comment;
    if (email) words << QStringLiteral("=email=") + *email;
    return words;
}

} // namespace
} // namespace router_clock_service_detail

namespace rcs = router_clock_service_detail;

// For refusals that come before any clock write: just the error is filled, and the other fields
// keep their defaults.
ClockFixResult ClockFixResult::refused(QString error) {
    ClockFixResult r;
    r.error = std::move(error);
    return r;
}

RouterClockService::RouterClockService(RouterCommandFn channel, Clock& clock, QString ntpServers)
    : channel_(std::move(channel)), clock_(clock), ntpServers_(std::move(ntpServers)) {}

RouterClockService::RouterClockService(CommandExecutorService& channel, Clock& clock, QString ntpServers)
    : RouterClockService(routerCommandsOf(channel), clock, std::move(ntpServers)) {}

QCoro::Task<RouterRows> RouterClockService::send(QStringList words) {
    RouterRows rows = co_await channel_(std::move(words), kDeadline);
    co_return rows;
}

QCoro::Task<> RouterClockService::sendWrite(QStringList words) { co_await send(std::move(words)); }

// Answers with the failure text instead of throwing, so the loops over vouchers can note one
// failure and go on with the next voucher.
QCoro::Task<std::optional<QString>> RouterClockService::writeStamps(QString id, std::optional<QString> comment,
                                                                    std::optional<QString> email) {
    std::exception_ptr failure;
    try {
        const QStringList words = rcs::stampWords(id, comment, email);
        co_await send(words);
    } catch (...) {
        // The exception is stored and dealt with after the handler because C++ does not allow
        // co_await inside a catch block; the other methods here do the same.
        failure = std::current_exception();
    }
    if (!failure) co_return std::nullopt;
    const std::function<QCoro::Task<bool>()> landed = [this, id, comment, email] {
        return holdsStamps(id, comment, email);
    };
    try {
        // Reads the voucher back through `landed`. Returning normally means the write is taken as
        // done despite the error; an exception is the final failure.
        co_await unlessLanded(failure, landed);
    } catch (...) {
        co_return failureText(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<bool> RouterClockService::holdsStamps(QString id, std::optional<QString> comment,
                                                  std::optional<QString> email) {
    const QStringList words{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?.id=") + id};
    const RouterRows rows = co_await send(words);
    // A voucher that is gone cannot hold the stamps, so the write counts as not landed.
    if (rows.isEmpty()) co_return false;
    const RouterRow& row = rows.first();
    // Compares only the fields that were written; a field without a value cannot make the check
    // fail.
    co_return (!comment || rowText(row, QStringLiteral("comment")) == *comment) &&
        (!email || rowText(row, QStringLiteral("email")) == *email);
}

QCoro::Task<> RouterClockService::sendJudged(QStringList words, std::function<QCoro::Task<bool>()> landed) {
    // The callable is a named local that lives across the await, because a coroutine lambda
    // reaches `this` and `words` through its closure and would read freed memory if the closure
    // died first.
    const std::function<QCoro::Task<>()> write = [this, words]() -> QCoro::Task<> { co_await send(words); };
    co_await qm::writeJudged(write, std::move(landed));
}

QCoro::Task<bool> RouterClockService::settingIsOff(QString print, QString key) {
    const QStringList words{std::move(print)};
    const RouterRows rows = co_await send(words);
    // The key has to be present: an absent one reads as "not yes" too, and would otherwise pass
    // for proof that the setting is off.
    co_return !rows.isEmpty() && rowHas(rows.first(), key) && !isYes(rowText(rows.first(), key));
}

// The name alone is not enough: with autodetect still on, the write that also switches it off has
// not taken full effect.
QCoro::Task<bool> RouterClockService::zoneHolds(QString name) {
    const QStringList words{QStringLiteral("/system/clock/print")};
    const RouterRows rows = co_await send(words);
    co_return !rows.isEmpty() && rowText(rows.first(), QStringLiteral("time-zone-name")) == name &&
        !isYes(rowText(rows.first(), QStringLiteral("time-zone-autodetect")));
}

// `reads` may be null, in which case the command goes straight to the channel and `shared` has no
// effect.
QCoro::Task<RouterRows> RouterClockService::readRows(CheckReads* reads, QStringList words, bool shared) {
    if (!reads) co_return co_await send(std::move(words));
    if (shared) co_return co_await reads->shared(words);
    co_return co_await reads->run(words);
}

// Failure to read the clock, or a date that cannot be parsed, ends in a failed reading. Failure to
// read the NTP client does not: it leaves the two NTP fields missing, so callers must tell "off"
// from "not known".
QCoro::Task<ClockReading> RouterClockService::read(CheckReads* reads) {
    RouterRows clockRows;
    std::exception_ptr failure;
    try {
        const QStringList words{QStringLiteral("/system/clock/print")};
        clockRows = co_await readRows(reads, words, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return ClockReading::failed(QStringLiteral("Could not read the router clock: ") +
                                       shortFailureText(failureText(failure)));
    if (clockRows.isEmpty()) co_return ClockReading::failed(QStringLiteral("The router did not report a clock."));

    const RouterRow row = clockRows.first();
    const QString date = rowText(row, QStringLiteral("date"));
    const QString time = rowText(row, QStringLiteral("time"));
    ClockReading out;
    out.routerTime = parseRouterDateTime(date, time);
    if (!out.routerTime)
        co_return ClockReading::failed(QStringLiteral("The router reported a date this app could not read (\"") + date +
                                       QLatin1Char(' ') + time + QStringLiteral("\")."));

    RouterRows ntpRows;
    bool ntpRead = true;
    try {
        const QStringList words{QStringLiteral("/system/ntp/client/print")};
        ntpRows = co_await readRows(reads, words, false);
    } catch (...) {
        ntpRead = false;
        rcs::logLine(QStringLiteral("ntp read failed: ") + failureText(std::current_exception()));
    }
    // No row is treated like a failed read, so ntpEnabled stays missing rather than false.
    if (ntpRead && !ntpRows.isEmpty()) {
        const RouterRow& ntp = ntpRows.first();
        out.ntpEnabled = isYes(rowText(ntp, QStringLiteral("enabled")));
        // A status text counts only while the client is enabled; a disabled client is reported as
        // not synced whatever its status says.
        out.ntpSynced =
            *out.ntpEnabled && rowText(ntp, QStringLiteral("status")).contains(QLatin1String("synchronized"));
    }

    // Taken only after both replies, so the rcs::two times are as close as they can be.
    out.trueTime = myanmarNow(clock_.now());
    // Fields are filled only when the router sent the key, which keeps "not reported" apart from
    // an empty or negative value.
    if (rowHas(row, QStringLiteral("time-zone-name"))) out.zoneName = rowText(row, QStringLiteral("time-zone-name"));
    if (rowHas(row, QStringLiteral("time-zone-autodetect")))
        out.zoneAutodetect = isYes(rowText(row, QStringLiteral("time-zone-autodetect")));
    // May stay missing even when the date was parsed; fix and setTimeByHand then refuse, since
    // they would not know how to write a date back.
    out.dateFormat = routerDateFormatOf(date);
    out.gmtOffset = parseGmtOffset(rowText(row, QStringLiteral("gmt-offset")));
    if (rowHas(row, QStringLiteral("dst-active"))) out.dstActive = isYes(rowText(row, QStringLiteral("dst-active")));
    co_return out;
}

// The zone must go first: changing it moves the router's wall clock, so a time written before it
// would be shifted again.
QCoro::Task<> RouterClockService::setClock(RouterDateFormat format) {
    const QString zoneName = shopClockZone().name;
    const QStringList zone{QStringLiteral("/system/clock/set"), QStringLiteral("=time-zone-autodetect=no"),
                           QStringLiteral("=time-zone-name=") + zoneName};
    // A reply lost after the sentence left: the clock's zone says whether it took.
    const std::function<QCoro::Task<bool>()> onZone = [this, zoneName] { return zoneHolds(zoneName); };
    co_await sendJudged(zone, onZone);
    // Taken after the zone write has been answered, so the time spent on that exchange is not lost
    // from the value sent.
    const QDateTime now = myanmarNow(clock_.now());
    const QStringList time{QStringLiteral("/system/clock/set"), QStringLiteral("=date=") + routerDateOf(now, format),
                           QStringLiteral("=time=") + rcs::timeText(now)};
    // Not judged here: an error goes up to writeConfirmed, which compares the clock before and
    // after.
    co_await send(time);
}

// Counts enabled vouchers, the same filter as the full print in shiftStamps; the two must match,
// or the completeness check there would compare different sets.
QCoro::Task<qint64> RouterClockService::exactCount() {
    const QStringList words{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?disabled=no"),
                            QStringLiteral("=count-only=")};
    const RouterRows rows = co_await send(words);
    const auto count = CommandExecutorService::countFrom(rows);
    if (!count)
        throw AppException(QStringLiteral("the router did not say how many vouchers it has, so this build cannot "
                                          "prove it has seen them all"));
    co_return *count;
}

// Moves the stamps of every enabled voucher that holds one and returns undo records for those
// written. Names that could not be moved are appended to `notMoved`, which must not be null.
// `clockMoved` tells whether the router already runs on the new time, which decides how a voucher
// changed in the meantime is treated.
QCoro::Task<QList<RouterClockService::Moved>> RouterClockService::shiftStamps(ClockDuration shift,
                                                                              QStringList* notMoved, bool clockMoved) {
    QList<Moved> moved;
    if (shift.count() == 0) co_return moved;
    const qint64 count = co_await exactCount();
    if (count == 0) co_return moved;

    // Each pass may miss rows (a router answers long prints short): keep every
    // distinct row, a later copy replacing an earlier one in its first-seen place.
    QHash<QString, qsizetype> placeOf;
    RouterRows kept;
    // Stops as soon as enough distinct rows are known. With a count of 500, a first pass of 480
    // rows and a second that brings the other 20, no third pass is made.
    for (int pass = 0; pass < kUserPasses && kept.size() < count; ++pass) {
        const QStringList words{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?disabled=no")};
        const RouterRows rows = co_await send(words);
        for (const RouterRow& row : rows) {
            const QString id = rowText(row, QStringLiteral(".id"));
            // A row without an id can be neither told apart from others nor written to, so it does
            // not count towards the total.
            if (id.isEmpty()) continue;
            const auto it = placeOf.constFind(id);
            if (it != placeOf.constEnd()) {
                kept[*it] = row;
            } else {
                placeOf.insert(id, kept.size());
                kept.append(row);
            }
        }
    }
    // Comes before the first write, so a short list throws with no voucher touched by this call.
    // When the stamps are due first, the clock write is then not sent either.
    if (kept.size() < count)
        throw AppException(QStringLiteral("read ") + QString::number(kept.size()) + QStringLiteral(" of ") +
                           QString::number(count) + QStringLiteral(" vouchers in ") + QString::number(kUserPasses) +
                           QStringLiteral(" passes; refusing to move the clock on a partial list"));
    rcs::logLine(QStringLiteral("read ") + QString::number(kept.size()) + QStringLiteral(" of ") +
                 QString::number(count) + QStringLiteral(" enabled vouchers"));

    for (const RouterRow& row : kept) {
        const QString id = rowText(row, QStringLiteral(".id"));
        const QString name = rowText(row, QStringLiteral("name"));
        QString comment = rowText(row, QStringLiteral("comment"));
        QString email = rowText(row, QStringLiteral("email"));
        // Looks for stamps whether valid or not, so a voucher with a malformed stamp stays in the
        // run and ends up in `notMoved` instead of being passed over in silence.
        if (!holdsEndStamp(comment) && !holdsEmailExpiryStamp(email)) continue;
        // Read again just before the write: the router's own scripts (the on-login
        // stamp, auto-delete) may have written the voucher since the long read.
        std::optional<QString> readFailure;
        RouterRows now;
        try {
            const QStringList words{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?.id=") + id,
                                    QStringLiteral("=.proplist=comment,email")};
            now = co_await send(words);
        } catch (...) {
            readFailure = failureText(std::current_exception());
        }
        if (readFailure) {
            rcs::logLine(QStringLiteral("could not move ") + name + QStringLiteral(": ") + *readFailure);
            notMoved->append(name);
            continue;
        }
        // A voucher deleted since the long read has nothing left to move, so it is logged but not
        // counted as a failure.
        if (now.isEmpty()) {
            rcs::logLine(name + QStringLiteral(" is no longer on the router"));
            continue;
        }
        const QString nowComment = rowText(now.first(), QStringLiteral("comment"));
        const QString nowEmail = rowText(now.first(), QStringLiteral("email"));
        if (nowComment != comment || nowEmail != email) {
            // Moving such a voucher could apply the shift twice: a stamp written at 10:00 on the
            // new clock would be moved once more. Before the clock moves there is no such doubt,
            // and the fresh values simply replace the old ones.
            if (clockMoved) {
                // Written after the clock moved: its stamps may already be on the new time.
                rcs::logLine(QStringLiteral("could not move ") + name +
                             QStringLiteral(": the router changed it after the clock moved"));
                notMoved->append(name);
                continue;
            }
            comment = nowComment;
            email = nowEmail;
            // The change may have removed the stamps, which leaves nothing to move.
            if (!holdsEndStamp(comment) && !holdsEmailExpiryStamp(email)) continue;
        }
        const auto newComment = shiftExpiryComment(comment, shift);
        const auto newEmail = shiftExpiryEmail(email, shift);
        // Reached when stamps are present but none names a real instant. One valid field is enough
        // to go on; the other is then left as it is.
        if (!newComment && !newEmail) {
            notMoved->append(name);
            continue;
        }
        const std::optional<QString> failure = co_await writeStamps(id, newComment, newEmail);
        if (failure) {
            rcs::logLine(QStringLiteral("could not move ") + name + QStringLiteral(": ") + *failure);
            notMoved->append(name);
            continue;
        }
        Moved m{id, name, std::nullopt, std::nullopt, newComment, newEmail};
        // Keeps the text from the fresh read, not from the long list, so that an undo returns the
        // voucher to what it held just before this write.
        if (newComment) m.oldComment = comment;
        if (newEmail) m.oldEmail = email;
        moved.append(m);
    }
    co_return moved;
}

// Undoes a move voucher by voucher and returns the names not fully put back; one failure does not
// stop the rest.
QCoro::Task<QStringList> RouterClockService::restore(QList<Moved> moved) {
    QStringList notBack;
    for (const Moved& m : moved) {
        // Read just before the write: a field the router changed since the move
        // (its own scripts stamp vouchers) is not this run's to put back.
        std::optional<QString> failure;
        RouterRows rows;
        try {
            const QStringList words{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?.id=") + m.id};
            rows = co_await send(words);
        } catch (...) {
            failure = failureText(std::current_exception());
        }
        std::optional<QString> comment;
        std::optional<QString> email;
        if (!failure && rows.isEmpty()) failure = QStringLiteral("it is no longer on the router");
        if (!failure) {
            const RouterRow& row = rows.first();
            // A field this run did not write counts as held, and its old value is missing, so it
            // is neither compared nor written.
            const bool commentHeld = !m.newComment || rowText(row, QStringLiteral("comment")) == *m.newComment;
            const bool emailHeld = !m.newEmail || rowText(row, QStringLiteral("email")) == *m.newEmail;
            if (commentHeld) comment = m.oldComment;
            if (emailHeld) email = m.oldEmail;
            // The two fields are judged apart: if the router rewrote the comment but the e-mail is
            // untouched, the e-mail alone is put back.
            if (comment || email) failure = co_await writeStamps(m.id, comment, email);
            // Even when one field went back, the voucher is still reported, because the other
            // keeps a value that was not restored.
            if (!failure && (!commentHeld || !emailHeld))
                failure = QStringLiteral("the router changed its stamps since they were moved");
        }
        if (failure) {
            rcs::logLine(QStringLiteral("could not put ") + m.name + QStringLiteral(" back: ") + *failure);
            notBack << m.name;
        }
    }
    co_return notBack;
}

// Best effort: an error is logged and swallowed so that the caller can still report the failure
// that led here. Does nothing unless NTP was known to be on before.
QCoro::Task<> RouterClockService::restoreNtp(bool wasOn) {
    if (!wasOn) co_return;
    try {
        const QStringList words{QStringLiteral("/system/ntp/client/set"), QStringLiteral("=enabled=yes")};
        co_await send(words);
    } catch (...) {
        rcs::logLine(QStringLiteral("could not switch NTP back on: ") + failureText(std::current_exception()));
    }
}

// Returns nothing on success and the short text of the last failure otherwise; it does not throw
// for a refused command. A list given to the constructor wins over the stored or default one.
QCoro::Task<std::optional<QString>> RouterClockService::enableNtp() {
    const QString servers = ntpServers_.isEmpty() ? ClockSettings::ntpServers() : ntpServers_;
    // RouterOS 7 names the servers "servers"; RouterOS 6 refuses that and takes "server-dns-names".
    const QStringList forms{QStringLiteral("=servers="), QStringLiteral("=server-dns-names=")};
    std::exception_ptr failure;
    for (const QString& form : forms) {
        // Cleared for each form, so an error from the first spelling does not outlive a success
        // with the second.
        failure = nullptr;
        try {
            const QStringList words{QStringLiteral("/system/ntp/client/set"), QStringLiteral("=enabled=yes"),
                                    form + servers};
            co_await send(words);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return std::nullopt;
        // A reply lost after the sentence left: the client's settings say whether it took.
        const std::function<QCoro::Task<bool>()> landed = [this, servers] { return ntpHolds(servers); };
        try {
            // The check comes before the next form is tried, so a write that took effect but lost
            // its reply ends the loop at once.
            co_await unlessLanded(failure, landed);
            co_return std::nullopt;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    const QString text = failureText(failure);
    rcs::logLine(QStringLiteral("NTP not enabled: ") + text);
    co_return shortFailureText(text);
}

QCoro::Task<bool> RouterClockService::ntpHolds(QString servers) {
    const QStringList words{QStringLiteral("/system/ntp/client/print")};
    const RouterRows rows = co_await send(words);
    if (rows.isEmpty()) co_return false;
    const RouterRow& row = rows.first();
    // Either spelling of the server key is accepted, as the loop in enableNtp may have written
    // either. The text must equal the sent list exactly, including the order of the hosts.
    co_return isYes(rowText(row, QStringLiteral("enabled"))) &&
        (rowText(row, QStringLiteral("servers")) == servers ||
         rowText(row, QStringLiteral("server-dns-names")) == servers);
}

// Three answers: true or false when the router shows which, and no value when it cannot be read or
// reports neither the wanted name nor an offset. The empty case makes writeConfirmed throw
// ClockUnconfirmed.
QCoro::Task<std::optional<bool>> RouterClockService::zoneLanded(ClockZone zone, ClockReading before) {
    const ClockReading after = co_await read();
    if (!after.usable()) co_return std::nullopt;
    if (after.zoneName == zone.name) co_return true;
    // Without the expected name, a changed GMT offset is taken as the sign that the write had an
    // effect.
    if (after.gmtOffset) co_return after.gmtOffset != before.gmtOffset;
    co_return std::nullopt;
}

// Decides by distance. If the router stood at 12:00:00 when it was truly 10:00:00, and is read
// again at a true 10:00:05, an untouched clock would show 12:00:05. With a target of 10:00:05 and
// a reading of 10:00:05, the distances are 0 and 7200 s, so the write landed.
QCoro::Task<std::optional<bool>> RouterClockService::timeLanded(ClockReading before, TimeTarget target) {
    const ClockReading after = co_await read();
    if (!before.usable() || !after.usable()) co_return std::nullopt;
    // Where the clock would be had the write done nothing.
    const QDateTime course = before.routerTime->addMSecs(rcs::between(*before.trueTime, *after.trueTime).count());
    const ClockDuration toTarget = rcs::absolute(rcs::between(*after.routerTime, target()));
    const ClockDuration toCourse = rcs::absolute(rcs::between(*after.routerTime, course));
    // A tie counts as not landed, which is also the answer when the target and the undisturbed
    // course coincide.
    co_return toTarget < toCourse;
}

// Folds "cannot tell" into "no", so a failed write in fix is reported as refused and does not
// become ClockUnconfirmed.
QCoro::Task<std::optional<bool>> RouterClockService::timeLandedOrNot(ClockReading before, TimeTarget target) {
    auto judged = timeLanded(std::move(before), std::move(target));
    const std::optional<bool> landed = co_await std::move(judged);
    co_return landed == true;
}

// Returns when the write went through or the read-back shows it did. Otherwise it throws, and the
// type carries the verdict: ClockRefused when the clock is judged unchanged, ClockUnconfirmed when
// that could not be told. Later code chooses between restoring and leaving the stamps by this
// type.
QCoro::Task<> RouterClockService::writeConfirmed(ConfirmedWrite step) {
    std::exception_ptr writeFailure;
    try {
        auto sent = step.write();
        co_await std::move(sent);
    } catch (...) {
        writeFailure = std::current_exception();
    }
    if (!writeFailure) co_return;
    const QString text = shortFailureText(failureText(writeFailure));
    auto check = step.landed();
    const std::optional<bool> landed = co_await std::move(check);
    if (landed == true) {
        rcs::logLine(QStringLiteral("the ") + step.what + QStringLiteral(" write said \"") + text +
                     QStringLiteral("\", but ") + step.effect);
        co_return;
    }
    if (!landed) throw rcs::ClockUnconfirmed(text);
    throw rcs::ClockRefused(text);
}

// Lists the moved vouchers as left moved without restoring them: since nobody knows which time the
// router is on, putting stamps back could be as wrong as leaving them.
ClockFixResult RouterClockService::unconfirmed(ClockDuration shift, const QList<Moved>& moved, QString error) {
    ClockFixResult r;
    r.shift = shift;
    for (const Moved& m : moved) r.leftMoved << m.name;
    r.unconfirmed = true;
    r.error = std::move(error);
    return r;
}

// The outcome of both steps. A failure with `written` set means that the stamps failed after the
// clock write; without it, either the clock write or an earlier stamp move failed.
struct RouterClockService::StepRun {
    QList<Moved> moved;
    bool written = false;
    std::exception_ptr failure;
};

QCoro::Task<RouterClockService::StepRun> RouterClockService::writeAndMove(ConfirmedWrite write, ClockDuration shift,
                                                                          QStringList* notMoved) {
    StepRun run;
    const bool clockFirst = clockFixOrderFor(shift) == ClockFixOrder::clockThenStamps;
    // Runs two steps at most and stops at the first failure, so a clock write does not follow a
    // stamp move that threw.
    for (int step = 0; step < 2 && !run.failure; ++step) {
        try {
            // With clockFirst true, step 0 writes the clock and step 1 moves the stamps; with it
            // false, the comparison swaps them.
            if ((step == 0) == clockFirst) {
                auto task = writeConfirmed(write);
                co_await std::move(task);
                run.written = true;
            } else {
                // `run.written` doubles as the clockMoved argument, so it is true here just when
                // the clock went first. If shiftStamps throws, nothing is appended and `run.moved`
                // stays empty.
                run.moved += co_await shiftStamps(shift, notMoved, run.written);
            }
        } catch (...) {
            run.failure = std::current_exception();
        }
    }
    co_return run;
}

// Turns a failed run into the result to show, in three cases: state unknown, clock changed but
// stamps not finished, and clock unchanged. `ntpWasOn` is empty when the caller did not touch NTP.
QCoro::Task<ClockFixResult> RouterClockService::failedRun(ClockFixResult r, StepRun run, StepFailureTexts texts,
                                                          std::optional<bool> ntpWasOn) {
    const QString text = failureText(run.failure);
    rcs::logLine(texts.log + text);
    if (!run.written && isExceptionOf<rcs::ClockUnconfirmed>(run.failure)) {
        if (ntpWasOn) co_await restoreNtp(*ntpWasOn);
        ClockFixResult u = unconfirmed(r.shift, run.moved, texts.unconfirmed + text);
        // The unconfirmed result is built afresh, so the names collected during the move have to
        // be carried over.
        u.notMoved = r.notMoved;
        co_return u;
    }
    // No undo and no return to NTP here: the clock is already on the new time, and restored stamps
    // would be on the old one.
    if (run.written) {
        r.movedCount = static_cast<int>(run.moved.size());
        r.changed = true;
        r.error = texts.partlyMoved + shortFailureText(text);
        co_return r;
    }
    // The clock did not change, so the stamps go back to their former values; what remains in
    // leftMoved are the vouchers that could not be put back.
    r.leftMoved = co_await restore(run.moved);
    if (ntpWasOn) co_await restoreNtp(*ntpWasOn);
    r.error =
        isExceptionOf<rcs::ClockRefused>(run.failure) ? texts.refused + text : texts.unread + shortFailureText(text);
    co_return r;
}

RouterClockService::StepFailureTexts RouterClockService::stepFailureTexts(QString log, const QString& write,
                                                                          const QString& done, QString refused,
                                                                          const QString& thing) {
    // Each text apart from the log prefix ends where the router's own error text is appended,
    // hence the trailing colon and blank. Designated initialisers must keep the order in which the
    // struct declares its fields.
    return StepFailureTexts{
        .log = std::move(log),
        .unconfirmed = QStringLiteral("The router did not confirm ") + write +
                       QStringLiteral(" and its clock could not be read back, so the vouchers already moved were "
                                      "left as they are: "),
        .partlyMoved = done + QStringLiteral(", but the vouchers could not all be moved with it, so some are still on "
                                             "the old times: "),
        .refused = std::move(refused),
        .unread =
            QStringLiteral("The vouchers could not be read in full, so ") + thing + QStringLiteral(" was left alone: "),
    };
}

// An empty answer means success, with the counts in `*r` and the undo records in `*moved` if asked
// for. A filled one is the final result, and the caller must return it rather than `*r`, which has
// been moved from by then.
QCoro::Task<std::optional<ClockFixResult>> RouterClockService::runStep(ClockFixResult* r, ConfirmedWrite write,
                                                                       ClockDuration shift, StepFailureTexts texts,
                                                                       std::optional<bool> ntpWasOn,
                                                                       QList<Moved>* moved) {
    auto running = writeAndMove(std::move(write), shift, &r->notMoved);
    StepRun run = co_await std::move(running);
    if (!run.failure) {
        r->movedCount = static_cast<int>(run.moved.size());
        r->changed = true;
        if (moved) *moved = std::move(run.moved);
        co_return std::nullopt;
    }
    auto failed = failedRun(std::move(*r), std::move(run), std::move(texts), ntpWasOn);
    co_return co_await std::move(failed);
}

// Looks for an enabled one-off scheduler entry with a "qm_" or "qm-" name whose start lies in the
// stretch a forward move skips, and returns its name and time. A backward or sub-second move skips
// nothing, so the router is not even asked.
QCoro::Task<std::optional<QString>> RouterClockService::restoreInsideJump(ClockDuration shift, QDateTime routerTime) {
    if (wholeSecondsOf(shift) <= 0) co_return std::nullopt;
    RouterRows rows;
    const QStringList words{QStringLiteral("/system/scheduler/print"),
                            QStringLiteral("=.proplist=name,start-date,start-time,interval,disabled")};
    try {
        rows = co_await send(words);
    } catch (...) {
        // Nothing read, nothing known to be armed: the fix goes on as before.
        co_return std::nullopt;
    }
    for (const RouterRow& row : rows) {
        const QString name = row.text(QStringLiteral("name"));
        if (!name.startsWith(QLatin1String("qm_")) && !name.startsWith(QLatin1String("qm-"))) continue;
        if (row.text(QStringLiteral("disabled")) == QLatin1String("true")) continue;
        const QString interval = row.text(QStringLiteral("interval"));
        // An entry with a repeat interval is passed over; an empty interval or a zero in either
        // notation marks a one-off.
        if (!interval.isEmpty() && interval != QLatin1String("0s") && interval != QLatin1String("00:00:00")) continue;
        const QString date = row.text(QStringLiteral("start-date"));
        const QString time = row.text(QStringLiteral("start-time"));
        // "startup" is a trigger, not a time of day, so there is no instant to compare.
        if (time == QLatin1String("startup")) continue;
        const std::optional<QDateTime> at = parseRouterDateTime(date, time);
        // An entry whose date cannot be parsed is passed over as well. With the router at 10:00, a
        // shift of two hours and an entry at 11:30, the fix is refused; an entry at 12:30 does not
        // stop it.
        if (at && clockFixJumpsPast(at, shift, routerTime))
            co_return name + QStringLiteral(" at ") + rcs::stampText(*at);
    }
    co_return std::nullopt;
}

// Works from the caller's reading, which supplies the shift and the date format, so an old reading
// would move the stamps by an outdated amount. All refusals come before the first write.
QCoro::Task<ClockFixResult> RouterClockService::fix(ClockReading reading, std::optional<QDateTime> armedWipeAt) {
    if (!reading.usable() || !reading.correction() || !reading.dateFormat) {
        ClockFixResult r;
        r.error = reading.error.value_or(QStringLiteral("The clock has not been read."));
        co_return r;
    }
    const ClockDuration correction = *reading.correction();
    // A missing wipe time passes this test, as there is then nothing to compare.
    if (clockFixJumpsPast(armedWipeAt, correction, *reading.routerTime)) {
        rcs::logLine(QStringLiteral("refused: a voucher wipe at ") + rcs::stampText(*armedWipeAt) +
                     QStringLiteral(" is inside the jump"));
        ClockFixResult r;
        r.shift = correction;
        r.error = QStringLiteral("A voucher wipe is scheduled inside the time this fix would skip. Cancel it or set it "
                                 "again from the Vouchers screen, then fix the clock.");
        co_return r;
    }

    if (const auto restore = co_await restoreInsideJump(correction, *reading.routerTime)) {
        rcs::logLine(QStringLiteral("refused: ") + *restore + QStringLiteral(" is inside the jump"));
        ClockFixResult r;
        r.shift = correction;
        r.error = QStringLiteral("An automatic restore (") + *restore +
                  QStringLiteral(") is scheduled inside the time this fix would skip, and moving the clock would "
                                 "set it off now. Let the change that armed it finish, then fix the clock.");
        co_return r;
    }

    ClockFixResult r;
    r.shift = correction;
    Clock* clock = &clock_;
    // A function rather than a value, so that each call gives the shop's time at that moment;
    // timeLanded asks for it only after its own read.
    const TimeTarget shopTime = [clock] { return myanmarNow(clock->now()); };

    // The clock step: a failed write that the read-back shows landed still counts;
    // any other failure is a refusal.
    const RouterDateFormat format = *reading.dateFormat;
    const ConfirmedWrite clockWrite{
        .write = [this, format] { return setClock(format); },
        .landed = [this, reading, shopTime] { return timeLandedOrNot(reading, shopTime); },
        .what = QStringLiteral("clock"),
        .effect = QStringLiteral("the clock moved"),
    };
    // Calls writeAndMove directly instead of runStep, because runStep would put the stamps back
    // after a refused clock write, which this method does not do.
    auto running = writeAndMove(clockWrite, correction, &r.notMoved);
    const StepRun run = co_await std::move(running);
    r.movedCount = static_cast<int>(run.moved.size());
    r.changed = run.written;
    if (run.failure) {
        // The moved stamps stay moved, counted: the result says how many.
        const StepFailureTexts texts = stepFailureTexts(
            QStringLiteral("fix failed: "), QStringLiteral("the clock change"), QStringLiteral("The clock was set"),
            QStringLiteral("The router refused the clock change: "), QStringLiteral("the clock"));
        const QString text = failureText(run.failure);
        rcs::logLine(texts.log + text);
        if (isExceptionOf<rcs::ClockRefused>(run.failure))
            r.error = texts.refused + text;
        else
            r.error = (run.written ? texts.partlyMoved : texts.unread) + shortFailureText(text);
        co_return r;
    }

    // Logged by enableNtp when it fails; the fix itself stands.
    co_await enableNtp();
    // This last read serves the log line alone: if it fails, the skew shows as "?" and the result
    // is unaffected.
    const ClockReading after = co_await read();
    const auto skew = after.skewSeconds();
    rcs::logLine(QStringLiteral("corrected by ") + rcs::secondsText(correction) + QStringLiteral("s, ") +
                 QString::number(r.movedCount) + QStringLiteral(" voucher(s) moved, ") +
                 QString::number(r.notMoved.size()) + QStringLiteral(" could not be, skew now ") +
                 (skew ? QString::number(*skew) : QStringLiteral("?")) + QStringLiteral("s"));
    co_return r;
}

// Sends no time of its own: the router moves its wall clock by the difference of the two offsets,
// and the stamps follow by that same difference.
QCoro::Task<ClockFixResult> RouterClockService::setZone(ClockZone zone) {
    const ClockReading before = co_await read();
    if (!before.usable())
        co_return ClockFixResult::refused(before.error.value_or(QStringLiteral("The router clock could not be read.")));
    if (!before.gmtOffset)
        co_return ClockFixResult::refused(
            QStringLiteral("The router did not say which GMT offset it is on, so the app cannot tell how far its "
                           "clock would move. Nothing was changed."));
    // From +07:00 to +06:30 the shift is -30 minutes, so the clock goes first; from +06:30 to
    // +08:00 it is +90 minutes and the stamps go first.
    const ClockDuration shift = zone.offset - *before.gmtOffset;

    ClockFixResult r;
    r.shift = shift;
    QStringList zoneWords{QStringLiteral("/system/clock/set")};
    // Sent only when autodetect is known to be on; a router that did not report the setting is not
    // given the argument.
    if (before.zoneAutodetect == true) zoneWords << QStringLiteral("=time-zone-autodetect=no");
    zoneWords << QStringLiteral("=time-zone-name=") + zone.name;
    const ConfirmedWrite zoneWrite{
        .write = [this, zoneWords] { return sendWrite(zoneWords); },
        .landed = [this, zone, before] { return zoneLanded(zone, before); },
        .what = QStringLiteral("zone"),
        .effect = QStringLiteral("the zone changed"),
    };
    QList<Moved> moved;
    auto running =
        runStep(&r, zoneWrite, shift,
                stepFailureTexts(QStringLiteral("zone change failed: "), QStringLiteral("the time zone ") + zone.name,
                                 QStringLiteral("The time zone was changed"),
                                 QStringLiteral("The router refused the time zone ") + zone.name +
                                     QStringLiteral(", so nothing was changed: "),
                                 QStringLiteral("the time zone")),
                std::nullopt, &moved);
    const std::optional<ClockFixResult> failed = co_await std::move(running);
    if (failed) co_return *failed;

    const QString oldName = before.zoneName.value_or(QStringLiteral("?"));
    const ClockReading after = co_await read();
    // If this read fails or brings no offset, the expected one is taken as reached and no further
    // move is made.
    if (after.gmtOffset && *after.gmtOffset != zone.offset) {
        // The router's own zone table put it elsewhere: move the vouchers the rest of the way.
        const ClockDuration extra = *after.gmtOffset - zone.offset;
        rcs::logLine(zone.name + QStringLiteral(" landed on ") + rcs::offsetText(*after.gmtOffset) +
                     QStringLiteral(", not ") + rcs::offsetText(zone.offset) +
                     QStringLiteral("; moving the vouchers ") + rcs::secondsText(extra) + QStringLiteral("s more"));
        r.shift = *after.gmtOffset - *before.gmtOffset;
        std::exception_ptr extraFailure;
        QList<Moved> more;
        try {
            // The zone is already in force, so clockMoved is true, and a voucher changed between
            // the long read and its own read is reported rather than moved.
            more = co_await shiftStamps(extra, &r.notMoved, true);
        } catch (...) {
            extraFailure = std::current_exception();
        }
        // The count in `r` still stands for the first pass, whose stamps stay moved by the
        // expected shift.
        if (extraFailure) {
            const QString text = failureText(extraFailure);
            rcs::logLine(QStringLiteral("zone change failed: ") + text);
            r.error = QStringLiteral("The time zone was changed, but the router put it ") + clockSpan(extra) +
                      QStringLiteral(" away from where this app expected and the vouchers could not all be moved the "
                                     "rest of the way: ") +
                      shortFailureText(text);
            co_return r;
        }
        // A voucher moved in both passes must count once, so the ids are merged in a set instead
        // of adding the two list sizes.
        QSet<QString> ids;
        for (const Moved& m : moved) ids.insert(m.id);
        for (const Moved& m : more) ids.insert(m.id);
        r.movedCount = static_cast<int>(ids.size());
        rcs::logLine(QStringLiteral("zone ") + oldName + QStringLiteral(" -> ") + zone.name + QStringLiteral(": ") +
                     rcs::doneLine(r.shift, r.movedCount, r.notMoved.size()));
        co_return r;
    }
    rcs::logLine(QStringLiteral("zone ") + oldName + QStringLiteral(" -> ") + zone.name + QStringLiteral(": ") +
                 rcs::doneLine(shift, r.movedCount, r.notMoved.size()));
    co_return r;
}

// Stops whatever could overwrite a hand-set time, measures the clock again, then writes time and
// stamps. After success NTP stays off; switching it back on would undo the chosen time.
QCoro::Task<ClockFixResult> RouterClockService::setTimeByHand(TimeTarget target) {
    const ClockReading before = co_await read();
    if (!before.usable() || !before.dateFormat)
        co_return ClockFixResult::refused(before.error.value_or(QStringLiteral("The router clock could not be read.")));
    const bool ntpWasOn = before.ntpEnabled == true;

    std::exception_ptr stopFailure;
    try {
        // A reply lost after the sentence left: the router's own setting says whether it took.
        if (before.ntpEnabled != false) {
            const QStringList words{QStringLiteral("/system/ntp/client/set"), QStringLiteral("=enabled=no")};
            const std::function<QCoro::Task<bool>()> off = [this] {
                return settingIsOff(QStringLiteral("/system/ntp/client/print"), QStringLiteral("enabled"));
            };
            co_await sendJudged(words, off);
        }
        if (before.zoneAutodetect == true) {
            const QStringList words{QStringLiteral("/system/clock/set"), QStringLiteral("=time-zone-autodetect=no")};
            const std::function<QCoro::Task<bool>()> off = [this] {
                return settingIsOff(QStringLiteral("/system/clock/print"), QStringLiteral("time-zone-autodetect"));
            };
            co_await sendJudged(words, off);
        }
    } catch (...) {
        stopFailure = std::current_exception();
    }
    if (stopFailure) {
        const QString text = shortFailureText(failureText(stopFailure));
        // Autodetect may have failed after NTP was already stopped, so NTP is put back before the
        // refusal.
        co_await restoreNtp(ntpWasOn);
        co_return ClockFixResult::refused(
            QStringLiteral("The router would not stop setting its own clock, so the time was left alone: ") + text);
    }

    // A second reading is needed because the clock may have been adjusted up to the moment its own
    // setting was stopped, and the shift must start from where it stands now.
    const ClockReading now = co_await read();
    if (!now.usable() || !now.dateFormat) {
        co_await restoreNtp(ntpWasOn);
        co_return ClockFixResult::refused(now.error.value_or(QStringLiteral("The router clock could not be read.")));
    }
    // Cut to whole seconds, the resolution of the stamps. A router at 12:00:00 and a target of
    // 10:30:00 give -5400 s, so the clock is written before the stamps move back.
    const ClockDuration shift = std::chrono::seconds(wholeSecondsOf(rcs::between(*now.routerTime, target())));

    ClockFixResult r;
    r.shift = shift;
    // The time is taken from `target` when the write is sent, after any stamps moved first.
    const RouterDateFormat format = *now.dateFormat;
    const ConfirmedWrite timeWrite{
        .write =
            [this, target, format] {
                // One value serves both date and time; calling `target` twice could straddle
                // midnight and pair the old date with the new time.
                const QDateTime t = target();
                return sendWrite({QStringLiteral("/system/clock/set"),
                                  QStringLiteral("=date=") + routerDateOf(t, format),
                                  QStringLiteral("=time=") + rcs::timeText(t)});
            },
        .landed = [this, now, target] { return timeLanded(now, target); },
        .what = QStringLiteral("time"),
        .effect = QStringLiteral("the clock moved"),
    };
    // The plain bool becomes a filled optional even when false, which is harmless as restoreNtp
    // returns at once for false.
    auto running = runStep(&r, timeWrite, shift,
                           stepFailureTexts(QStringLiteral("hand-set time failed: "), QStringLiteral("the new time"),
                                            QStringLiteral("The time was set"),
                                            QStringLiteral("The router refused the new time, so nothing was changed: "),
                                            QStringLiteral("the time")),
                           ntpWasOn);
    const std::optional<ClockFixResult> failed = co_await std::move(running);
    if (failed) co_return *failed;

    rcs::logLine(QStringLiteral("set by hand: ") + rcs::doneLine(shift, r.movedCount, r.notMoved.size()));
    co_return r;
}

} // namespace qm
