#pragma once

// A sale-tracking port that answers as the test sets it and keeps every
// batch it is asked to record.

#include "core/services/sales/sales_port.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace qm::test {

class RecordingSales final : public SalesPort {
public:
    // The answer for every router, unless `trackingOf` names it.
    SaleTracking tracking = SaleTracking::on;
    QHash<QString, SaleTracking> trackingOf;
    // The routers asked about, in order.
    QStringList asked;
    int trackingReads = 0;
    QList<SaleBatchRecord> recorded;
    // False: every record fails with "not recorded".
    bool recordAnswer = true;

    QCoro::Task<SaleTracking> trackingState(QString routerId) override {
        ++trackingReads;
        asked << routerId;
        co_return trackingOf.value(routerId, tracking);
    }
    QCoro::Task<Outcome<void>> recordBatch(SaleBatchRecord record) override {
        recorded << record;
        if (recordAnswer) co_return Outcome<void>();
        co_return Outcome<void>(Failure{FailureKind::general, QStringLiteral("not recorded")});
    }
};

} // namespace qm::test
