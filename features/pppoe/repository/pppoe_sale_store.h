#pragma once

// Where the PPPoE payments are kept: on this computer first, then pushed to
// the cloud under their router.

#include "features/pppoe/model/pppoe_records.h"

#include <QCoroTask>
#include <QDate>
#include <QList>

#include <optional>

namespace qm {

class PppoeSaleStore {
public:
    // At most this many payments a listing, newest first.
    static constexpr int kListLimit = 500;

    virtual ~PppoeSaleStore() = default;
    // The router's payments taken from the first day to the last (local days;
    // none leaves that end open), newest first.
    virtual QCoro::Task<QList<PppoeSale>> list(QString routerId, std::optional<QDate> from,
                                               std::optional<QDate> to) = 0;
    // How many of the router's payments have not reached the cloud yet.
    virtual QCoro::Task<int> pendingCount(QString routerId) = 0;
    // Pushes them; answers how many were written.
    virtual QCoro::Task<int> syncPending(QString routerId) = 0;
};

} // namespace qm
