/*
 * Keeps payments in memory behind the store interface, so a test fills the public fields, runs the
 * code under test and reads the fields back. list() and totals() both work from sales, which
 * record() adds to, and neither filters by router or period. pending changes only through the test
 * and syncPending(), so a recorded payment doesn't raise it.
 */
#pragma once

// A payment store that lists what the test put in it and records the periods asked for.

#include "core/utils/app_exception.h"
#include "features/pppoe/repository/pppoe_sale_store.h"

#include <algorithm>

namespace qm::test {

class ListedPppoeSales : public PppoeSaleStore {
public:
    struct Period {
        QString routerId;
        std::optional<QDate> from, to;
    };

    QCoro::Task<QList<PppoeSale>> list(QString routerId, std::optional<QDate> from, std::optional<QDate> to) override {
        // Noted before the failure check, so a load that throws still shows in asked.
        asked << Period{routerId, from, to};
        if (fail) throw AppException(QStringLiteral("database is locked"), FailureKind::storage);
        // A copy: co_return moves from what it is given.
        QList<PppoeSale> listed = sales;
        co_return listed;
    }
    QCoro::Task<PppoeSale> record(PppoeSale sale) override {
        sales.prepend(sale);
        co_return sale;
    }
    QCoro::Task<QList<PppoeSaleGroup>> totals(QString, std::optional<QDate>, std::optional<QDate>) override {
        QList<PppoeSaleGroup> groups;
        for (const PppoeSale& s : sales) {
            // Groups stand in the order their plan and action first appear: two renewals of one
            // plan for 100 and 50 make one group with count 2 and amount 150.
            auto g = std::find_if(groups.begin(), groups.end(), [&s](const PppoeSaleGroup& x) {
                return x.planName == s.planName && x.action == s.action;
            });
            if (g == groups.end()) {
                groups << PppoeSaleGroup{s.planName, s.action, 1, s.amount};
            } else {
                ++g->count;
                g->amount += s.amount;
            }
        }
        co_return groups;
    }
    QCoro::Task<int> pendingCount(QString) override { co_return pending; }
    // Returns the count it clears, so a second call gives 0 but still adds to pushes.
    QCoro::Task<int> syncPending(QString) override {
        ++pushes;
        const int n = pending;
        pending = 0;
        co_return n;
    }

    QList<Period> asked;
    QList<PppoeSale> sales;
    int pending = 0;
    int pushes = 0;
    bool fail = false;
};

inline PppoeSale pppoeSale(const char* who, const char* plan, qint64 amount, SaleAction action, QDateTime at) {
    PppoeSale s;
    s.routerId = QStringLiteral("r1");
    s.subscriber = QString::fromUtf8(who);
    s.planName = QString::fromUtf8(plan);
    s.amount = amount;
    s.unitPrice = amount;
    s.action = action;
    s.createdAt = at;
    return s;
}

} // namespace qm::test
