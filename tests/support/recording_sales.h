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
    // The period marked last of each "<routerId>/<key>".
    QHash<QString, QString> renewals;
    QCoro::Task<Outcome<bool>> markRenewed(QString routerId, QString key, QString period, QString) override {
        QString& last = renewals[routerId + QLatin1Char('/') + key];
        if (last == period) co_return false;
        last = period;
        co_return true;
    }
    QCoro::Task<> unmarkRenewed(QString routerId, QString key, QString period) override {
        const QString at = routerId + QLatin1Char('/') + key;
        if (renewals.value(at) == period) renewals.remove(at);
        co_return;
    }
};

} // namespace qm::test
