#include "features/watchtower/service/watch_actor.h"

#include "core/routeros/menus/firewall_menus.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/menus/watch_menus.h"
#include "core/routeros/trap_reason.h"
#include "core/scripts/lockout_script.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/watchtower/watchtower_log.h"

namespace qm {

namespace watch_actor_detail {
namespace {

const QString kRecordPrefix = QStringLiteral("qm-lk-v6 ");
const QString kBindingPrefix = QStringLiteral("QM lockout [qm-lk-v");

void needId(const WatchTarget& t) {
    if (t.id.trimmed().isEmpty()) throw AppException(QStringLiteral("no id"), FailureKind::invalidInput);
}

QString idOf(const RouterRow& row) { return strOf(row, QStringLiteral(".id")); }

// The MAC a record names: the 17 characters after its prefix, as the lockout rule reads them.
QString recordMacOf(const QString& comment) {
    const QString c = comment.trimmed();
    if (!c.startsWith(kRecordPrefix) || c.size() < 26) return {};
    return c.mid(kRecordPrefix.size(), 17).toUpper();
}

QString lockFileOf(const QString& directory, const QString& mac) {
    return directory + QStringLiteral("/qm-lock-") + mac.toUpper().remove(QLatin1Char(':')) + QStringLiteral(".txt");
}

// A failure that is ignored elsewhere still ends the run when the router was left.
void passOnSwitch(const std::exception_ptr& error) {
    if (isRouterSwitched(error)) std::rethrow_exception(error);
}

} // namespace
} // namespace watch_actor_detail

WatchActor::WatchActor(BoundRouter router, Clock& clock) : router_(std::move(router)), clock_(clock) {}

QCoro::Task<WatchActionResult> WatchActor::runAll(WatchAction action, QList<WatchTarget> targets) {
    WatchActionResult result;
    for (const WatchTarget& target : targets) {
        try {
            // A target boundary: nothing of the run goes out once the shop left the router.
            router_.ensureCurrent();
            co_await run(action, target);
            ++result.done;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (isRouterSwitched(error)) {
                result.stopped = router_.switchedText();
                break;
            }
            // Each target fails alone; only the counts reach the user.
            ++result.failed;
            qCDebug(lcWatchTower).noquote() << "[Watch] " + target.toString() + ": " + failureText(error);
        }
    }
    co_return result;
}

QCoro::Task<RouterRows> WatchActor::write(QStringList words) {
    const BoundRouter router = router_;
    co_return co_await withDeadline(clock_, kActionDeadline, router.execute(std::move(words), kActionDeadline));
}

QCoro::Task<RouterRows> WatchActor::idsOf(QStringList sentence, QStringList fields) {
    QStringList countWords = sentence;
    countWords << QString::fromLatin1("=count-only=");
    const RouterRows counted = co_await write(countWords);
    if (CommandExecutorService::countFrom(counted) == 0) co_return RouterRows();
    QStringList rowWords = sentence;
    rowWords << QString::fromLatin1("=.proplist=") + fields.join(QLatin1Char(','));
    const RouterRows rows = co_await write(rowWords);
    co_return rows;
}

QCoro::Task<> WatchActor::endSessionsOf(QString name) {
    if (name.isEmpty()) co_return;
    if (!sessions_) {
        const QStringList words = HotspotActive::sentences().printWords(MenuQuery().only({".id", "user"}));
        sessions_ = co_await write(words);
    }
    const RouterRows rows = *sessions_;
    for (const RouterRow& row : rows) {
        if (strOf(row, QStringLiteral("user")) != name || watch_actor_detail::idOf(row).isEmpty()) continue;
        const QStringList words = HotspotActive::sentences().removeWords(watch_actor_detail::idOf(row));
        try {
            co_await write(words);
        } catch (...) {
            // A session that ended meanwhile is what was wanted.
            watch_actor_detail::passOnSwitch(std::current_exception());
        }
    }
}

QCoro::Task<> WatchActor::removeRow(QString id) {
    const QStringList words = HotspotIpBindings::sentences().removeWords(id);
    try {
        co_await write(words);
    } catch (...) {
        // A row already gone counts as removed.
        if (trapReasonOf(std::current_exception()) != TrapReason::noSuchItem) throw;
    }
}

QCoro::Task<> WatchActor::removeOldLockRows(QString mac) {
    if (mac.isEmpty()) co_return;
    const QStringList sentence =
        HotspotIpBindings::sentences().printWords(MenuQuery().where(QStringLiteral("mac-address"), mac));
    const QStringList fields{QStringLiteral(".id"), QStringLiteral("comment")};
    const RouterRows rows = co_await idsOf(sentence, fields);
    for (const RouterRow& row : rows) {
        if (watch_actor_detail::idOf(row).isEmpty()) continue;
        if (!strOf(row, QStringLiteral("comment")).startsWith(watch_actor_detail::kBindingPrefix)) continue;
        co_await removeRow(watch_actor_detail::idOf(row));
    }
}

QCoro::Task<> WatchActor::unlockParts(QString mac) {
    if (mac.isEmpty()) co_return;
    // Every failure in here is ignored: the lock ends with its record either way.
    try {
        const QStringList words = HotspotServerProfiles::sentences().printWords(MenuQuery().only({"html-directory"}));
        const RouterRows profiles = co_await write(words);
        QStringList dirs;
        for (const RouterRow& row : profiles) {
            const QString dir = strOf(row, QStringLiteral("html-directory"));
            if (!dir.isEmpty() && !dirs.contains(dir)) dirs << dir;
        }
        for (const QString& dir : dirs) {
            try {
                const QStringList find = Files::sentences().printWords(
                    MenuQuery().where(QStringLiteral("name"), watch_actor_detail::lockFileOf(dir, mac)));
                const RouterRows files = co_await idsOf(find);
                for (const RouterRow& row : files) {
                    if (watch_actor_detail::idOf(row).isEmpty()) continue;
                    const QStringList remove = Files::sentences().removeWords(watch_actor_detail::idOf(row));
                    co_await write(remove);
                }
            } catch (...) {
                // One directory's failure does not stop the next.
                watch_actor_detail::passOnSwitch(std::current_exception());
            }
        }
    } catch (...) {
        watch_actor_detail::passOnSwitch(std::current_exception());
    }
    try {
        const QStringList find = AddressLists::sentences().printWords(
            MenuQuery()
                .where(QStringLiteral("list"), QString::fromLatin1(kLockoutLockList))
                .where(QStringLiteral("comment"), lockoutListComment(mac)));
        const RouterRows rows = co_await idsOf(find);
        for (const RouterRow& row : rows) {
            if (watch_actor_detail::idOf(row).isEmpty()) continue;
            const QStringList remove = AddressLists::sentences().removeWords(watch_actor_detail::idOf(row));
            co_await write(remove);
        }
    } catch (...) {
        watch_actor_detail::passOnSwitch(std::current_exception());
    }
}

QCoro::Task<> WatchActor::unlock(WatchTarget target) {
    std::optional<LockoutState> state = lockoutUnlocked(target.extra);
    if (!state) throw AppException(QStringLiteral("not a lockout row"), FailureKind::invalidInput);
    const QString mac = target.mac;
    const bool record = target.kind == WatchTargetKind::lockoutRecord;
    if (record) {
        const QStringList remove = AddressLists::sentences().removeWords(target.id);
        co_await write(remove);
    } else if (!mac.isEmpty()) {
        // Every earlier record of the device, short ones too, so that the new one can be added.
        const QStringList find = AddressLists::sentences().printWords(
            MenuQuery()
                .where(QStringLiteral("list"), QString::fromLatin1(kLockoutRecordList))
                .where(QStringLiteral("address"), lockoutRecordAddress(mac)));
        const QStringList fields{QStringLiteral(".id"), QStringLiteral("comment")};
        const RouterRows rows = co_await idsOf(find, fields);
        for (const RouterRow& row : rows) {
            const QString comment = strOf(row, QStringLiteral("comment"));
            if (watch_actor_detail::idOf(row).isEmpty() || watch_actor_detail::recordMacOf(comment) != mac.toUpper())
                continue;
            if (const std::optional<LockoutState> old = LockoutState::parse(comment);
                old && old->lockouts > state->lockouts)
                state->lockouts = old->lockouts;
            const QStringList remove = AddressLists::sentences().removeWords(watch_actor_detail::idOf(row));
            co_await write(remove);
        }
    }
    const QStringList add =
        AddressLists::sentences().addWords({{QStringLiteral("list"), QString::fromLatin1(kLockoutRecordList)},
                                            {QStringLiteral("address"), lockoutRecordAddress(mac)},
                                            {QStringLiteral("timeout"), QStringLiteral("8d")},
                                            {QStringLiteral("comment"), state->toRecord(mac)}});
    try {
        co_await write(add);
    } catch (...) {
        if (record) throw;
        watch_actor_detail::passOnSwitch(std::current_exception());
        // The old binding still goes; the device is unlocked without a record.
        qCDebug(lcWatchTower).noquote() << "[Watch] record not written for " + mac + ": " +
                                               failureText(std::current_exception());
    }
    if (record)
        co_await removeOldLockRows(mac);
    else
        co_await removeRow(target.id);
    co_await unlockParts(mac);
}

QCoro::Task<> WatchActor::run(WatchAction action, WatchTarget target) {
    if (action != WatchAction::endSession) watch_actor_detail::needId(target);
    const QString id = target.id;
    QStringList words;
    switch (action) {
    case WatchAction::turnOn:
        words = HotspotServers::sentences().setWords(id, {{QStringLiteral("disabled"), QStringLiteral("no")}});
        break;
    case WatchAction::removeEntry:
        words = target.kind == WatchTargetKind::gardenIp ? HotspotWalledGardenIp::sentences().removeWords(id)
                                                         : HotspotWalledGarden::sentences().removeWords(id);
        break;
    case WatchAction::disableAddress:
        words = Ipv6Addresses::sentences().setWords(id, {{QStringLiteral("disabled"), QStringLiteral("yes")}});
        break;
    case WatchAction::deleteAccount:
        co_await endSessionsOf(target.name);
        words = HotspotUsers::sentences().removeWords(id);
        break;
    case WatchAction::disableVoucher: {
        const QStringList disable =
            HotspotUsers::sentences().setWords(id, {{QStringLiteral("disabled"), QStringLiteral("yes")}});
        co_await write(disable);
        co_await endSessionsOf(target.name);
        co_return;
    }
    case WatchAction::endSession:
        if (!id.isEmpty()) {
            words = HotspotActive::sentences().removeWords(id);
            break;
        }
        // A target that names no session and no user would end nothing.
        if (target.name.isEmpty()) throw AppException(QStringLiteral("no id or name"), FailureKind::invalidInput);
        co_await endSessionsOf(target.name);
        co_return;
    case WatchAction::removeVvip: words = HotspotIpBindings::sentences().removeWords(id); break;
    case WatchAction::unlock: co_await unlock(target); co_return;
    }
    co_await write(words);
}

} // namespace qm
