/*
 * Declares a QObject that brings together an injected fetch function, the hourly cache, a clock
 * and the followed traffic view model. Readers take its state through const getters. The single
 * changed() signal carries no arguments, so a listener has to re-read whichever getters it shows.
 */
#pragma once

// The state behind "Usage by time of day": follows the page's traffic view
// model and, while the dialog is open, reads the window's hourly buckets, the
// final days from the hourly cache and the rest from the cloud.

#include "core/services/traffic/traffic_hourly_cache.h"
#include "features/traffic/model/usage_by_hour.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

class Clock;
class TrafficViewModel;

class UsageByHourViewModel : public QObject {
    Q_OBJECT
public:
    using Fetch =
        std::function<QCoro::Task<TrafficBuckets>(QString routerId, QString fromKey, QString toKey, int limit)>;

    UsageByHourViewModel(Fetch fetch, TrafficHourlyCache& cache, Clock& clock, QObject* parent = nullptr);
    ~UsageByHourViewModel() override;

    void follow(TrafficViewModel* traffic);
    void open();
    void close();
    // The arguments are taken by value so that a coroutine keeps its own copies across suspension;
    // reference parameters could dangle once the caller moves on.
    QCoro::Task<> load(TrafficCursor cursor, QStringList dayKeys, QString routerId);
    QCoro::Task<> retry();
    void setMode(UsageByHourMode mode);
    void dispose();

    UsageByHourMode mode() const { return mode_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<UsageByHour>& usage() const { return usage_; }
    bool isOpen() const { return isOpen_; }

    static QString signatureOf(const QString& routerId, const QStringList& dayKeys);

signals:
    void changed();

private:
    void onTraffic();
    void rebuild();

    Fetch fetch_;
    // The cache and the clock are held by reference and not owned, so both must outlive this
    // object.
    TrafficHourlyCache& cache_;
    Clock& clock_;
    UsageByHourMode mode_ = UsageByHourMode::average;
    bool loading_ = false;
    std::optional<QString> error_;
    std::optional<UsageByHour> usage_;
    std::optional<UsageByHourDays> days_;
    TrafficBuckets buckets_;
    std::optional<QString> loadedSig_;
    std::optional<QString> pendingSig_;
    int generation_ = 0;
    std::optional<QString> lastRouterId_;
    QStringList lastDayKeys_;
    TrafficCursor lastCursor_;
    // Not owned: the QPointer turns null when the followed view model is destroyed, so test it
    // before each use.
    QPointer<TrafficViewModel> traffic_;
    QMetaObject::Connection trafficConnection_;
    bool trafficReloaded_ = false;
    bool isOpen_ = false;
};

} // namespace qm
