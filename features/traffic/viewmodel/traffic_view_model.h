#pragma once

// The Data Usage page's router, period and the recorded usage and relay cursor
// of that router for that period. Loads that a newer load or another router
// overtook are dropped.

#include "core/services/traffic/traffic_documents.h"
#include "features/traffic/model/traffic_usage.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class Timer;

// The period's name on the page: "Mar 05, 2025", "01/03/25 - 15/03/25", "March 2025", "2025".
QString trafficPeriodLabel(const TrafficPeriod& period);

class TrafficViewModel : public QObject {
    Q_OBJECT
public:
    using ReadDays = std::function<QCoro::Task<TrafficBuckets>(QString routerId, QString fromKey, QString toKey)>;
    using ReadCursor = std::function<QCoro::Task<TrafficCursor>(QString routerId)>;

    static constexpr int kMaxDays = 366;

    TrafficViewModel(ReadDays readDays, ReadCursor readCursor, Clock& clock, QObject* parent = nullptr);
    ~TrafficViewModel() override;

    // Shop time now.
    QDateTime today() const;
    // The chosen period, else today (worked out again at each call).
    TrafficPeriod period() const;
    bool periodIncludesToday() const;
    // The period whose figures are held: the chosen one, else the day that was
    // loaded (today until a load ends).
    TrafficPeriod shownPeriod() const;
    QStringList dayKeys() const { return period().dayKeys(); }

    QCoro::Task<> attach(std::optional<QString> routerId);
    QCoro::Task<> setPeriod(TrafficPeriod period);
    QCoro::Task<> load();
    // Without a chosen period, loads the new day once the shop's midnight has
    // passed since the last load; else nothing. A timer calls it at midnight.
    QCoro::Task<> followToday();

    const std::optional<QString>& routerId() const { return routerId_; }
    const std::optional<TrafficPeriod>& chosenPeriod() const { return chosenPeriod_; }
    bool loading() const { return loading_; }
    // "range-too-wide" or "read-failed".
    const std::optional<QString>& error() const { return error_; }
    const TrafficUsage& usage() const { return usage_; }
    const TrafficCursor& cursor() const { return cursor_; }
    int loadSeq() const { return loadSeq_; }
    bool loaded() const { return loaded_; }

signals:
    void changed();

private:
    void armMidnight();
    void applied(int n, const QStringList& keys, const TrafficBuckets& days, const TrafficCursor& cursor, qint64 ms);

    ReadDays readDays_;
    ReadCursor readCursor_;
    Clock& clock_;
    std::optional<QString> routerId_;
    std::optional<TrafficPeriod> chosenPeriod_;
    bool loading_ = false;
    std::optional<QString> error_;
    TrafficUsage usage_;
    TrafficCursor cursor_;
    int loadSeq_ = 0;
    bool loaded_ = false;
    std::optional<QString> loadedDay_;
    std::unique_ptr<Timer> midnight_;
};

} // namespace qm
