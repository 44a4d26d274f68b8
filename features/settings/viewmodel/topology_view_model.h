#pragma once

// The network map: a scan of the selected router (its board, internet, own
// Wi-Fi clients, running LAN ports, hotspot users behind each port and the
// access points found on each port). App-wide; scans when made and on Reload.

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <functional>

namespace qm {

class RouterViewModel;

class TopologyViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kScanSteps = 8;

    // `probeAddress` gives the address the router pings; the first scan starts at once
    // unless `scanNow` is false.
    TopologyViewModel(RouterViewModel& router, std::function<QString()> probeAddress, bool scanNow = true,
                      QObject* parent = nullptr);
    ~TopologyViewModel() override;

    bool loading() const { return loading_; }
    int scanStep() const { return scanStep_; }
    const QString& modelLabel() const { return modelLabel_; }
    bool internetUp() const { return internetUp_; }
    int wirelessClients() const { return wirelessClients_; }
    // Each with "name", "running" and "nodeKey".
    const QList<QVariantMap>& lanPorts() const { return lanPorts_; }
    // By lower-case interface name.
    const QHash<QString, int>& usersByPort() const { return usersByPort_; }
    // By lower-case interface name; each with "mac", "originalName" and, when the MAC gives one, "nodeKey".
    const QHash<QString, QList<QVariantMap>>& accessPointsByPort() const { return accessPointsByPort_; }

    QCoro::Task<> fetchTopology();
    void updateLoadingStep(int step);

    // Whether a port row is shown on the map.
    static bool isShownPort(const QVariantMap& row);

signals:
    void changed();

private:
    QCoro::Task<qint64> countOf(QStringList words);
    QCoro::Task<> scanPing();
    QCoro::Task<> scanWireless();
    QCoro::Task<> scanPorts();
    QCoro::Task<> scanUsers();
    QCoro::Task<> scanNeighbours();
    void log(const QString& line) const;

    RouterViewModel& router_;
    std::function<QString()> probeAddress_;
    bool loading_ = true;
    int scanStep_ = 0;
    QString modelLabel_ = QStringLiteral("Fetching...");
    bool internetUp_ = false;
    int wirelessClients_ = 0;
    QList<QVariantMap> lanPorts_;
    QHash<QString, int> usersByPort_;
    QHash<QString, QList<QVariantMap>> accessPointsByPort_;
};

} // namespace qm
