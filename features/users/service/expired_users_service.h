#pragma once

// The expired vouchers (disabled hotspot users) of the router of the handle
// given, their deletion, and that router's auto-delete script and scheduler.
// A read that hangs after a quiet while is tried once more, on the same router.

#include "core/scripts/auto_delete_script.h"
#include "core/services/router/bound_router.h"
#include "core/utils/auto_delete_interval.h"
#include "core/utils/outcome.h"
#include "features/users/model/expired_user.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace qm {

class Clock;

// The auto-delete as the router has it.
struct AutoDeleteStatus {
    bool enabled = false;
    // The old forced scheduler is there.
    bool legacyScheduler = false;
    // None when the script's mode could not be read.
    std::optional<AutoDeleteMode> mode;
};

namespace expired_users_service {

inline constexpr std::chrono::milliseconds kFirstWait{1'500};
inline constexpr std::chrono::milliseconds kRepeatWait{10'000};
inline constexpr std::chrono::milliseconds kListDeadline{60'000};
inline constexpr std::chrono::milliseconds kPairDeadline{20'000};
inline const QString kDeleteAllScript = QStringLiteral("quillmeade_delete_all_users");
inline const QString kDeleteAllSource =
    QStringLiteral("/ip hotspot user remove [find where disabled=yes && email~\"^batch_[0-9]\"];");
inline const QString kDeleteAllPolicy = QStringLiteral("read,write,test,policy");
inline const QString kLegacyScheduler = QStringLiteral("quillmeade_forced_auto_delete");

// One light read that wakes the connection.
QCoro::Task<Outcome<void>> wake(BoundRouter router, Clock& clock);
// `withEmail`: the rows carry their batch marker (to narrow them to a member's batches).
QCoro::Task<Outcome<QList<ExpiredUser>>> readExpired(BoundRouter router, Clock& clock, bool withEmail);
QCoro::Task<Outcome<AutoDeleteStatus>> readAutoDelete(BoundRouter router, Clock& clock);

// The old forced scheduler off, then the script and scheduler written and
// enabled (`enabled`), or the scheduler disabled.
QCoro::Task<Outcome<void>> applyAutoDelete(BoundRouter router, Clock& clock, bool enabled, AutoDeleteMode mode,
                                           AutoDeleteInterval keep);
// The script alone, for a method change while auto-delete is off.
QCoro::Task<Outcome<void>> writeScript(BoundRouter router, Clock& clock, AutoDeleteMode mode, AutoDeleteInterval keep);

QCoro::Task<Outcome<void>> removeUser(BoundRouter router, Clock& clock, QString id);
// Runs the router's delete-all script (written first when missing or changed).
QCoro::Task<Outcome<void>> deleteAllExpired(BoundRouter router, Clock& clock);

} // namespace expired_users_service
} // namespace qm
