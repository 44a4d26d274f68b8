#pragma once

// The router steps of the WiFi Door, each on the router of the handle given:
// whether a phone is logged in, the hotspot host of a phone, the one-voucher
// batch made for it, its login and the removal of an unused voucher.

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace qm {

// A hotspot host: empty when none matched.
struct DoorHost {
    QString loginIp;
    QString mac;
};

namespace wifi_door_service {

QCoro::Task<Outcome<bool>> isActive(BoundRouter router, QString mac);
// The host whose `key` ("mac-address" or "address") is `value`.
QCoro::Task<Outcome<DoorHost>> findHost(BoundRouter router, QString key, QString value);
// The host's MAC as the router lists it ("" when the host carries none); none when no host has that address.
QCoro::Task<Outcome<std::optional<QString>>> hostMacOf(BoundRouter router, QString ip);
// The voucher `code` on plan `profile`, marked with `batchId`.
QCoro::Task<Outcome<void>> addVoucher(BoundRouter router, QString code, QString profile, QString server,
                                      QString batchId);
// Whether the voucher `code` of batch `batchId` is on the router (after an add whose reply was lost).
QCoro::Task<Outcome<bool>> hasVoucher(BoundRouter router, QString code, QString batchId);
QCoro::Task<Outcome<void>> login(BoundRouter router, QString code, DoorHost host);
// Whether a session of the voucher `code` is there (after a login whose reply was lost).
QCoro::Task<Outcome<bool>> hasSession(BoundRouter router, QString code);
QCoro::Task<Outcome<void>> removeVoucher(BoundRouter router, QString code);

} // namespace wifi_door_service
} // namespace qm
