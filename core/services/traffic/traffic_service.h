#pragma once

// Reads the usage the relay records for a router; writes nothing.

#include "core/services/traffic/traffic_documents.h"

#include <QCoroTask>
#include <QString>

namespace qm {

namespace cloud {
class DocumentStore;
}

class TrafficService {
public:
    static constexpr int kDefaultRangeLimit = 400;

    explicit TrafficService(cloud::DocumentStore& store) : store_(store) {}

    static QString routerRef(const QString& routerId);
    static QString dailyRef(const QString& routerId);
    static QString hourlyRef(const QString& routerId);
    static QString cursorPath(const QString& routerId);

    // The daily buckets whose "day" lies from fromKey to toKey, at most 400.
    // A failed query reaches the caller.
    QCoro::Task<TrafficBuckets> days(QString routerId, QString fromKey, QString toKey);
    // The hourly buckets whose "hour" lies from fromKey to toKey, at most `limit`.
    QCoro::Task<TrafficBuckets> hours(QString routerId, QString fromKey, QString toKey, int limit);
    // The relay's cursor: the cursor document, else the router record's form,
    // else the empty cursor; never fails.
    QCoro::Task<TrafficCursor> cursor(QString routerId);

private:
    QCoro::Task<TrafficBuckets> range(QString collection, QString field, QString fromKey, QString toKey, int limit);

    cloud::DocumentStore& store_;
};

} // namespace qm
