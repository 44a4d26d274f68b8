/*
 * Reads a router's usage buckets and sample cursor from the document store. days and hours differ
 * only in collection, field and limit and share range, which lets a failed query through to the
 * caller. cursor instead catches failures and falls back step by step.
 */
#include "core/services/traffic/traffic_service.h"

#include "core/services/traffic/traffic_log.h"
#include "core/utils/failure_text.h"
#include "platform/cloud/document_store.h"

namespace qm {

QString TrafficService::routerRef(const QString& routerId) { return QStringLiteral("routers/") + routerId; }

QString TrafficService::dailyRef(const QString& routerId) {
    return routerRef(routerId) + QStringLiteral("/traffic_daily");
}

QString TrafficService::hourlyRef(const QString& routerId) {
    return routerRef(routerId) + QStringLiteral("/traffic_hourly");
}

QString TrafficService::cursorPath(const QString& routerId) {
    return routerRef(routerId) + QStringLiteral("/traffic_meta/cursor");
}

QCoro::Task<TrafficBuckets> TrafficService::days(QString routerId, QString fromKey, QString toKey) {
    co_return co_await range(dailyRef(routerId), QStringLiteral("day"), fromKey, toKey, kDefaultRangeLimit);
}

QCoro::Task<TrafficBuckets> TrafficService::hours(QString routerId, QString fromKey, QString toKey, int limit) {
    co_return co_await range(hourlyRef(routerId), QStringLiteral("hour"), fromKey, toKey, limit);
}

QCoro::Task<TrafficBuckets> TrafficService::range(QString collection, QString field, QString fromKey, QString toKey,
                                                  int limit) {
    TrafficBuckets out;
    // Keys compare as text, which matches time order for padded keys; a reversed range ends here
    // without a query.
    if (QStringView(fromKey).compare(QStringView(toKey)) > 0) co_return out;
    cloud::Query q(collection);
    q.whereBetween(field, fromKey, toKey).orderBy(field).limit(limit);
    const cloud::QuerySnapshot snap = co_await store_.query(std::move(q));
    // The document id serves as both the list key and the bucket's own key.
    for (const auto& d : snap.docs) out.insert(d.id, TrafficBucket::fromData(d.id, d.data));
    co_return out;
}

QCoro::Task<TrafficCursor> TrafficService::cursor(QString routerId) {
    try {
        const cloud::DocumentSnapshot doc = co_await store_.get(cursorPath(routerId));
        // A missing document falls through to the router record, just as a failed read does.
        if (doc.exists) co_return TrafficCursor::fromMetaData(doc.data);
    } catch (...) {
        qCDebug(lcTraffic).noquote() << "TrafficService: cursor doc read failed for" << routerId + QLatin1Char(':')
                                     << failureText(std::current_exception());
    }
    // C++ forbids co_await inside a catch block, so the fallback read stands after the first
    // handler, with a try of its own.
    try {
        const cloud::DocumentSnapshot router = co_await store_.get(routerRef(routerId));
        // A missing router record is parsed as an empty map rather than treated as a failure.
        co_return TrafficCursor::fromRouterData(router.exists ? router.data : QVariantMap());
    } catch (...) {
        qCDebug(lcTraffic).noquote() << "TrafficService: cursor read failed for" << routerId + QLatin1Char(':')
                                     << failureText(std::current_exception());
    }
    co_return TrafficCursor();
}

} // namespace qm
