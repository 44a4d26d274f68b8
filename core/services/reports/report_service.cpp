#include "core/services/reports/report_service.h"

#include "core/utils/clock.h"
#include "platform/cloud/cloud.h"
#include "platform/cloud/document_store.h"

namespace qm {

ReportService::ReportService(cloud::DocumentStore* store, Clock* clock)
    : store_(store), clock_(clock ? clock : &Clock::system()) {}

cloud::DocumentStore& ReportService::store() const { return store_ ? *store_ : cloud::Cloud::instance().documents(); }

QString ReportService::reportsPath(const QString& shopId) {
    return QStringLiteral("shops/") + shopId + QStringLiteral("/reports");
}

QCoro::Task<QString> ReportService::getOrCreateReportId(QString plan, QString routerId, QString shopId,
                                                        QString username) {
    const QString date = clock_->now().date().toString(QStringLiteral("yyyy-MM-dd"));
    cloud::Query q(reportsPath(shopId));
    q.whereEqual(QStringLiteral("router_id"), routerId)
        .whereEqual(QStringLiteral("username"), username)
        .whereEqual(QStringLiteral("date"), date)
        .whereEqual(QStringLiteral("plan"), plan);
    q.limitCount = 1;
    const cloud::QuerySnapshot found = co_await store().query(q);
    if (!found.empty()) co_return found.docs.front().id;
    const QString id = store().newDocumentId();
    QVariantMap fields{{QStringLiteral("router_id"), routerId},
                       {QStringLiteral("username"), username},
                       {QStringLiteral("date"), date},
                       {QStringLiteral("plan"), plan},
                       {QStringLiteral("printed"), 0},
                       {QStringLiteral("used"), 0},
                       {QStringLiteral("total"), 0},
                       {QStringLiteral("virtual"), 0},
                       {QStringLiteral("virtual_used"), 0},
                       {QStringLiteral("virtual_total"), 0}};
    const QString path = reportsPath(shopId) + QLatin1Char('/') + id;
    co_await store().set(path, fields);
    co_return id;
}

QCoro::Task<> ReportService::incrementPrinted(bool isVirtual, QString reportId, QString shopId, qint64 count) {
    QVariantMap fields{
        {isVirtual ? QStringLiteral("virtual") : QStringLiteral("printed"), cloud::FieldValue::increment(count)}};
    const QString path = reportsPath(shopId) + QLatin1Char('/') + reportId;
    co_await store().update(path, fields);
}

} // namespace qm
