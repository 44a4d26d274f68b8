#pragma once

// Live interface speeds of the selected router while the Data Usage page is on
// screen: reads the counters every period, turns their growth into bits per
// second and groups the interfaces by the router's bridge and VLAN layout.
// It only reads.

#include "core/routeros/router_row.h"
#include "features/traffic/model/live_sample.h"
#include "features/traffic/model/port_topology.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class Timer;

class LiveSpeedViewModel : public QObject {
    Q_OBJECT
public:
    // Runs one router sentence (its words, command first) and gives the reply rows.
    using Execute = std::function<QCoro::Task<RouterRows>(QStringList words)>;
    using OnScreen = std::function<bool()>;

    LiveSpeedViewModel(OnScreen onScreen, Execute execute, std::chrono::milliseconds period, Clock& clock,
                       QObject* parent = nullptr);
    ~LiveSpeedViewModel() override;

    // The sentences it sends.
    static QStringList countersWords();
    static QStringList interfaceListsWords();
    static QStringList listMembersWords();
    static QStringList bridgePortsWords();
    static QStringList vlanInterfacesWords();
    static QStringList bridgeVlansWords();

    void start();
    void stop();
    // Stops, forgets the layout and starts again: the next reading reads it anew.
    void retry();
    void dispose();
    // The WAN names the relay recorded; used until QM_WAN has been read.
    void setWanNames(const QStringList& names);

    bool running() const { return running_; }
    std::chrono::milliseconds period() const { return period_; }
    const std::optional<LiveSample>& sample() const { return sample_; }
    const QList<PortSpeed>& speeds() const { return speeds_; }
    const QList<LiveGroup>& groups() const { return groups_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QSet<QString>>& qmWanMembers() const { return qmWanMembers_; }
    const PortTopology& topology() const { return topology_; }

signals:
    void changed();

private:
    void arm();
    QCoro::Task<> tick();
    QCoro::Task<RouterRows> print(QStringList words);
    QCoro::Task<> loadQmWan();
    QCoro::Task<> loadTopology();
    void logWifi() const;

    OnScreen onScreen_;
    Execute execute_;
    std::chrono::milliseconds period_;
    Clock& clock_;
    std::unique_ptr<Timer> timer_;
    bool running_ = false;
    bool busy_ = false;
    bool skippedTick_ = false;
    // Raised by every start and stop: a reading of an earlier run is dropped.
    quint64 run_ = 0;
    std::optional<LiveSample> sample_;
    QList<PortSpeed> speeds_;
    QList<LiveGroup> groups_;
    std::optional<QString> error_;
    QSet<QString> wanNames_;
    std::optional<QSet<QString>> qmWanMembers_;
    PortTopology topology_;
    bool topologyLoaded_ = false;
    bool disposed_ = false;
};

} // namespace qm
