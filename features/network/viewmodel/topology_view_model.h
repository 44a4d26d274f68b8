#pragma once

// The network map: a scan of the selected router (its board, internet, own
// Wi-Fi clients, running LAN ports, hotspot users behind each port and the
// access points found on each port), the shop's names, icons and photos of its
// nodes from the cloud, and the one-time lift of the customisations older
// versions kept on the device. App-wide; scans when made and on Reload, each
// scan on the router it started on; forgets the map when another router is
// selected.

#include "features/network/model/topology_node.h"
#include "features/network/repository/topology_node_repository.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace qm {

class PreferencesStore;
class SelectedRouter;
class TopologyPhotoCache;

struct TopologyViewModelDeps {
    // The address the router pings.
    std::function<QString()> probeAddress;
    // The cloud of the customisations (documents, storage, signed-in user, clock).
    TopologyNodeRepository::Deps cloud;
    // The application-support folder, for the photo cache.
    std::function<QString()> appSupportDir;
    // The preferences store; none when it cannot be read.
    std::function<PreferencesStore*()> prefs;
    // The first scan starts at once unless false.
    bool scanNow = true;
};

class TopologyViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kScanSteps = 8;

    TopologyViewModel(SelectedRouter& router, TopologyViewModelDeps deps, QObject* parent = nullptr);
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

    // By node key.
    const QHash<QString, TopologyNodeData>& nodes() const { return nodes_; }
    const QHash<QString, QByteArray>& nodePhotos() const { return nodePhotos_; }
    bool cloudSyncing() const { return cloudSyncing_; }
    const std::optional<QString>& lastLoadedRouter() const { return lastLoadedRouter_; }
    // The router the shown scan read; none before a scan of the selected router.
    const std::optional<QString>& scannedRouter() const { return scannedRouter_; }

    QCoro::Task<> fetchTopology();
    void updateLoadingStep(int step);

    QString routerId() const;
    QString shopId() const;
    bool canCustomise() const;
    TopologyNodeData nodeFor(const std::optional<QString>& key) const;
    std::optional<QByteArray> photoFor(const std::optional<QString>& key) const;
    QString gatewayAlias() const { return nodeFor(QStringLiteral("gateway")).name; }
    QString gatewayIcon() const;
    std::optional<QByteArray> gatewayPhoto() const { return photoFor(QStringLiteral("gateway")); }

    // Each gives notReady at once, touching nothing, when the map may not be
    // customised or shows another router's records.
    QCoro::Task<TopologyNodeResult> saveNode(QString icon, QString name, QString nodeKey);
    QCoro::Task<TopologyNodeResult> saveNodePhoto(QByteArray bytes, QString nodeKey);
    QCoro::Task<TopologyNodeResult> removeNodePhoto(QString nodeKey);

    TopologyNodeRepository& repository() { return *repository_; }

    // Whether a port row is shown on the map.
    static bool isShownPort(const QVariantMap& row);

signals:
    void changed();

private:
    // Another router is selected: the map forgets the one it showed.
    void onSwitched();
    void log(const QString& line) const;
    QCoro::Task<> loadCloudNodes();
    QCoro::Task<> migrateLegacyIfNeeded();
    QMap<QString, LegacyTopologyNode> legacyForThisScan(const QVariantMap& values) const;
    bool showsThisRouter() const;
    void dropPhoto(const QString& key, bool removeFiles);
    // Runs `save` (given the node as held now and the router shown) when the
    // map may be customised; keeps the node it saved, and `keep` then adjusts
    // the photos, unless another router was loaded meanwhile.
    QCoro::Task<TopologyNodeResult>
    saveOnShown(QString nodeKey, std::function<QCoro::Task<TopologyNodeResult>(TopologyNodeData, QString)> save,
                std::function<void(const TopologyNodeResult&)> keep);

    SelectedRouter& router_;
    std::function<QString()> probeAddress_;
    std::function<PreferencesStore*()> prefs_;
    std::unique_ptr<TopologyPhotoCache> cache_;
    std::unique_ptr<TopologyNodeRepository> repository_;
    QHash<QString, TopologyNodeData> nodes_;
    QHash<QString, QByteArray> nodePhotos_;
    bool cloudSyncing_ = false;
    std::optional<QString> lastLoadedRouter_;
    bool loading_ = true;
    int scanStep_ = 0;
    QString modelLabel_ = QStringLiteral("Fetching...");
    bool internetUp_ = false;
    int wirelessClients_ = 0;
    QList<QVariantMap> lanPorts_;
    QHash<QString, int> usersByPort_;
    QHash<QString, QList<QVariantMap>> accessPointsByPort_;
    std::optional<QString> scannedRouter_;
    // Counts the switches: a scan started before one shows nothing.
    quint64 generation_ = 0;
};

} // namespace qm
