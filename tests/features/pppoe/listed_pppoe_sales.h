#pragma once

// A payment store that lists what the test put in it and records the periods asked for.

#include "core/utils/app_exception.h"
#include "features/pppoe/repository/pppoe_sale_store.h"

namespace qm::test {

class ListedPppoeSales : public PppoeSaleStore {
public:
    struct Period {
        QString routerId;
        std::optional<QDate> from, to;
    };

    QCoro::Task<QList<PppoeSale>> list(QString routerId, std::optional<QDate> from, std::optional<QDate> to) override {
        asked << Period{routerId, from, to};
        if (fail) throw AppException(QStringLiteral("database is locked"), FailureKind::storage);
        co_return sales;
    }
    QCoro::Task<int> pendingCount(QString) override { co_return pending; }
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
