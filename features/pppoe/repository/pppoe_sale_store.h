#pragma once

// Where the PPPoE payments are kept: on this computer first, then pushed to
// the cloud under their router.

#include "features/pppoe/model/pppoe_records.h"

#include <QCoroTask>
#include <QDate>
#include <QList>

#include <optional>

namespace qm {

// The payments of one plan and kind in a period: how many and their sum.
struct PppoeSaleGroup {
    QString planName;
    SaleAction action = SaleAction::renewed;
    qint64 count = 0;
    qint64 amount = 0;
    bool operator==(const PppoeSaleGroup&) const = default;
};

class PppoeSaleStore {
public:
    // At most this many payments a listing, newest first.
    static constexpr int kListLimit = 500;

    virtual ~PppoeSaleStore() = default;
    // Stores the payment and starts its push; completes once it is stored.
    virtual QCoro::Task<PppoeSale> record(PppoeSale sale) = 0;
    // The router's payments taken from the first day to the last (local days;
    // none leaves that end open), newest first.
    virtual QCoro::Task<QList<PppoeSale>> list(QString routerId, std::optional<QDate> from,
                                               std::optional<QDate> to) = 0;
    // Every payment of the same period, however many, by plan and kind.
    virtual QCoro::Task<QList<PppoeSaleGroup>> totals(QString routerId, std::optional<QDate> from,
                                                      std::optional<QDate> to) = 0;
    // How many of the router's payments have not reached the cloud yet.
    virtual QCoro::Task<int> pendingCount(QString routerId) = 0;
    // Pushes them; answers how many were written.
    virtual QCoro::Task<int> syncPending(QString routerId) = 0;
};

} // namespace qm
