#pragma once

// The router steps of the voucher look-up and of what a member does with the
// voucher, each on the router of the handle given: the voucher's row, its
// sessions and phone, ending its sessions, its deletion, its MAC binding,
// freeing it for a new device, its extension and its usage reset, and what
// the dialogs read first (the plans, the router's clock).

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "core/vouchers/voucher_stamps.h"
#include "features/users/model/voucher_info.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace qm {

class Clock;

// What the look-up found of a code: whether a user of that name exists, and its row.
struct FoundVoucher {
    bool exists = false;
    std::optional<RouterRow> row;
};

namespace voucher_check_service {

QCoro::Task<Outcome<FoundVoucher>> findVoucher(BoundRouter router, QString code);
// The voucher's active sessions (none when it has none).
QCoro::Task<Outcome<RouterRows>> readSessions(BoundRouter router, QString code);
// The phone of `mac` from its DHCP lease; never fails (an unread phone says so).
QCoro::Task<VoucherPhone> readPhone(BoundRouter router, QString mac);

QCoro::Task<Outcome<void>> endSessions(BoundRouter router, QString code);
// Ends its sessions (as far as it can), then removes the user.
QCoro::Task<Outcome<void>> removeVoucher(BoundRouter router, VoucherInfo voucher);
// None clears the binding.
QCoro::Task<Outcome<void>> setMac(BoundRouter router, QString userId, std::optional<QString> mac);
// Clears the binding, the sessions, the cookies and the stale hosts of the
// voucher's devices, checks after `pause` and tries once more: none when it
// is free, else the message to show.
QCoro::Task<Outcome<std::optional<QString>>>
freeForNewDevice(BoundRouter router, Clock& clock, std::chrono::milliseconds pause, QString code, QString boundMac);

// The rewrite of a voucher's stamps, from its comment and e-mail.
using RewriteOf = std::function<VoucherRewrite(const QString& comment, const QString& email)>;

// Writes the extended limits (the rewrite of what the router holds when it
// writes) and a log line naming `viewer`; with
// `logOutReconnecting`, the sessions of the voucher's known devices end. None
// when written, else the router's refusal.
QCoro::Task<Outcome<std::optional<QString>>>
applyExtension(BoundRouter router, VoucherInfo voucher, RewriteOf rewriteOf, QString viewer, bool logOutReconnecting);
// Logs the voucher out, resets its counters, writes the new limits and a log
// line naming `viewer`: none when done, else the message to show.
QCoro::Task<Outcome<std::optional<QString>>> resetUsage(BoundRouter router, VoucherInfo voucher, RewriteOf rewriteOf,
                                                        QString viewer);

// The router's managed plan names.
QCoro::Task<Outcome<QStringList>> readPlans(BoundRouter router);
QCoro::Task<Outcome<std::optional<QDateTime>>> readClock(BoundRouter router, std::chrono::milliseconds deadline);

} // namespace voucher_check_service
} // namespace qm
