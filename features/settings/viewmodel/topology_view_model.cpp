/*
 * Builds the network map of the selected router and keeps the operator's names, icons and photos
 * for its nodes. fetchTopology runs the router scans one after another while loadCloudNodes
 * fetches the customisations beside them; when both are done, migrateLegacyIfNeeded lifts old
 * local settings to the cloud. The scans fill lanPorts_, usersByPort_ and accessPointsByPort_, the
 * last two keyed by lower-case port name, and node keys link ports and access points to nodes_ and
 * nodePhotos_. lastLoadedRouter_ names the router those records belong to, and saves and late
 * answers are checked against it.
 */
#include "features/settings/viewmodel/topology_view_model.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/menus/wireless_menus.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/settings_log.h"
#include "features/settings/repository/topology_photo_cache.h"
#include "features/settings/topology/topology_migration.h"
#include "features/settings/topology/topology_node_key.h"
#include "core/services/prefs/preferences_store.h"
#include "core/services/prefs/shared_prefs_service.h"

#include <QPointer>

namespace qm {

namespace topology_view_model_detail {
namespace {

QString errorNow() { return failureText(std::current_exception()); }

QString text(const RouterRow& row, const char* key) { return rowText(row, QString::fromLatin1(key)); }

} // namespace
} // namespace topology_view_model_detail

namespace tvm = topology_view_model_detail;

TopologyViewModel::TopologyViewModel(RouterViewModel& router, TopologyViewModelDeps deps, QObject* parent)
    : QObject(parent), router_(router), probeAddress_(std::move(deps.probeAddress)), prefs_(std::move(deps.prefs)) {
    // repository_ is built from *cache_, so the cache has to exist first.
    cache_ = std::make_unique<TopologyPhotoCache>(std::move(deps.appSupportDir));
    repository_ = std::make_unique<TopologyNodeRepository>(std::move(deps.cloud), *cache_);
    // A QCoro task starts running at once, so everything fetchTopology uses must be set up before
    // this line.
    if (deps.scanNow) detach(fetchTopology(), QStringLiteral("TOPOLOGY"));
}

TopologyViewModel::~TopologyViewModel() = default;

void TopologyViewModel::log(const QString& line) const { qCDebug(lcSettings).noquote() << line; }

// Emits changed for each step, so a view can follow the progress of the scan.
void TopologyViewModel::updateLoadingStep(int step) {
    scanStep_ = step;
    emit changed();
}

// Hides the ports taken for the internet side and those that are not running. The match on
// "ether1" is exact, so "ether10" is still shown, while "wan" and "uplink" hide a port anywhere in
// its name and in any case.
bool TopologyViewModel::isShownPort(const QVariantMap& row) {
    const QString name = row.value(QStringLiteral("name")).toString().toLower();
    if (name == QLatin1String("ether1") || name.contains(QLatin1String("wan")) ||
        name.contains(QLatin1String("uplink")))
        return false;
    // The value may arrive as a boolean or as the text "true"; a missing one counts as not
    // running.
    const QVariant running = row.value(QStringLiteral("running"));
    if (running.typeId() == QMetaType::Bool) return running.toBool();
    return running.toString() == QLatin1String("true");
}

// Has the router count the rows instead of sending them. An empty reply or a "ret" that is no
// number gives 0, while a failed command throws to the caller.
QCoro::Task<qint64> TopologyViewModel::countOf(QStringList words) {
    words << QStringLiteral("=count-only=");
    const RouterRows rows = co_await router_.executeCommands(words);
    if (rows.isEmpty()) co_return 0;
    bool ok = false;
    const qint64 n = rowText(rows.first(), QStringLiteral("ret")).toLongLong(&ok);
    co_return ok ? n : 0;
}

// The steps run from 1 to 8, one scan after another. The scans catch their own failures, so one
// that fails does not stop those after it.
QCoro::Task<> TopologyViewModel::fetchTopology() {
    QPointer<TopologyViewModel> self(this);
    loading_ = true;
    updateLoadingStep(1);
    log(QStringLiteral("========== 🚀 TOPOLOGY DEBUG START =========="));
    // The customisations load beside the router reads.
    auto cloudLoaded = std::make_shared<bool>(false);
    // Runs at once up to its first suspension, so lastLoadedRouter_ is already set when the router
    // reads begin. It takes parameters instead of captures because the closure does not outlive
    // this statement.
    QCoro::Task<> cloudLoad = [](QPointer<TopologyViewModel> vm, std::shared_ptr<bool> ended) -> QCoro::Task<> {
        try {
            if (vm) co_await vm->loadCloudNodes();
        } catch (...) {
            // Caught here so that awaiting cloudLoad further down cannot throw.
            if (vm) vm->log(QStringLiteral("topology cloud load: ") + tvm::errorNow());
        }
        *ended = true;
    }(self, cloudLoaded);
    try {
        updateLoadingStep(2);
        const QStringList resource = SystemResource::sentences().printWords();
        const RouterRows rows = co_await router_.executeCommands(resource);
        // An empty reply keeps the label from before; a row without a board name gives the
        // "Unknown MikroTik" text.
        if (!rows.isEmpty()) {
            const QString board = tvm::text(rows.first(), "board-name");
            modelLabel_ = board.isEmpty() ? QStringLiteral("Unknown MikroTik") : board;
            log(QStringLiteral("✅ Model Found: ") + modelLabel_);
        }
        updateLoadingStep(3);
        co_await scanPing();
        updateLoadingStep(4);
        co_await scanWireless();
        updateLoadingStep(5);
        co_await scanPorts();
        updateLoadingStep(6);
        co_await scanUsers();
        updateLoadingStep(7);
        co_await scanNeighbours();
        updateLoadingStep(8);
    } catch (...) {
        // Reached when the resource read fails. The scans after it are then skipped, and their
        // lists keep what an earlier fetch left.
        log(QStringLiteral("❌ CRITICAL ERROR fetching topology: ") + tvm::errorNow());
        modelLabel_ = QStringLiteral("Error fetching data");
    }
    if (!self) co_return;
    log(QStringLiteral("========== 🏁 TOPOLOGY DEBUG END =========="));
    // Cleared before the cloud load is awaited, so the map shows without waiting for names and
    // photos.
    loading_ = false;
    emit changed();
    co_await std::move(cloudLoad);
    if (!self) co_return;
    // Has to come after both the scans and the cloud load, because it compares the devices found
    // with the records in nodes_.
    co_await migrateLegacyIfNeeded();
}

// Empty when no router is selected.
QString TopologyViewModel::routerId() const {
    const auto& r = router_.selectedRouter();
    return r ? r->id.trimmed() : QString();
}

// The router's own shop goes first; the one in the preferences serves only when the router names
// none. Empty when neither is known.
QString TopologyViewModel::shopId() const {
    const auto& r = router_.selectedRouter();
    if (r && !r->shopId.trimmed().isEmpty()) return r->shopId.trimmed();
    PreferencesStore* store = prefs_ ? prefs_() : nullptr;
    if (!store) return {};
    return SharedPrefs::shopDocIdIn(*store).value_or(QString()).trimmed();
}

// Both ids are required, because records are saved under the router and photo calls also need the
// shop.
bool TopologyViewModel::canCustomise() const { return !routerId().isEmpty() && !shopId().isEmpty(); }

// An absent key or a node without a record gives a default-made record, which the save methods
// take as their starting point.
TopologyNodeData TopologyViewModel::nodeFor(const std::optional<QString>& key) const {
    if (!key) return {};
    return nodes_.value(*key);
}

// None means that no photo is held in memory; nothing is fetched from here.
std::optional<QByteArray> TopologyViewModel::photoFor(const std::optional<QString>& key) const {
    if (!key) return std::nullopt;
    const auto it = nodePhotos_.constFind(*key);
    if (it == nodePhotos_.constEnd()) return std::nullopt;
    return *it;
}

QString TopologyViewModel::gatewayIcon() const {
    const QString icon = nodeFor(QStringLiteral("gateway")).icon;
    return icon.isEmpty() ? QStringLiteral("router") : icon;
}

bool TopologyViewModel::showsThisRouter() const {
    // The records on the map are the last load's; another router's are not saved over.
    return lastLoadedRouter_ && *lastLoadedRouter_ == routerId();
}

// Saves name and icon through the repository and changes the map only once that succeeded, so a
// failed save leaves the shown record as it was. The caller gets the result either way.
QCoro::Task<TopologyNodeResult> TopologyViewModel::saveNode(QString icon, QString name, QString nodeKey) {
    if (!canCustomise() || !showsThisRouter()) co_return TopologyNodeResult::notReady();
    QPointer<TopologyViewModel> self(this);
    // Taken before the wait, so the record goes to the router it was edited for even if the
    // selection changes meanwhile.
    const QString router = routerId();
    const TopologyNodeData current = nodeFor(nodeKey);
    QCoro::Task<TopologyNodeResult> call = repository_->saveNameAndIcon(current, icon, name, nodeKey, router);
    TopologyNodeResult result = co_await std::move(call);
    // Compared with lastLoadedRouter_, not with the selection: nodes_ belongs to the router loaded
    // last, and this record may only join its own router's records.
    if (self && result.outcome == TopologyNodeError::none && result.savedNode && lastLoadedRouter_ == router) {
        QHash<QString, TopologyNodeData> next = nodes_;
        next.insert(nodeKey, *result.savedNode);
        nodes_ = next;
        emit changed();
    }
    co_return result;
}

// Works as saveNode does, but also needs the shop and puts the saved photo into nodePhotos_ beside
// the record.
QCoro::Task<TopologyNodeResult> TopologyViewModel::saveNodePhoto(QByteArray bytes, QString nodeKey) {
    if (!canCustomise() || !showsThisRouter()) co_return TopologyNodeResult::notReady();
    QPointer<TopologyViewModel> self(this);
    const QString router = routerId();
    const TopologyNodeData current = nodeFor(nodeKey);
    const QString shop = shopId();
    QCoro::Task<TopologyNodeResult> call = repository_->savePhoto(current, nodeKey, bytes, router, shop);
    TopologyNodeResult result = co_await std::move(call);
    if (self && result.outcome == TopologyNodeError::none && result.savedNode && lastLoadedRouter_ == router) {
        QHash<QString, TopologyNodeData> next = nodes_;
        next.insert(nodeKey, *result.savedNode);
        nodes_ = next;
        // The bytes the repository returned are shown, not those passed in; without any, the photo
        // held so far stays.
        if (result.savedPhoto) nodePhotos_.insert(nodeKey, *result.savedPhoto);
        emit changed();
    }
    co_return result;
}

// Only the photo goes: the node keeps a record, the one the repository returned. The bytes in
// memory are dropped after success, so a failed removal still shows the photo.
QCoro::Task<TopologyNodeResult> TopologyViewModel::removeNodePhoto(QString nodeKey) {
    if (!canCustomise() || !showsThisRouter()) co_return TopologyNodeResult::notReady();
    QPointer<TopologyViewModel> self(this);
    const QString router = routerId();
    const TopologyNodeData current = nodeFor(nodeKey);
    const QString shop = shopId();
    QCoro::Task<TopologyNodeResult> call = repository_->removePhoto(current, nodeKey, router, shop);
    TopologyNodeResult result = co_await std::move(call);
    if (self && result.outcome == TopologyNodeError::none && result.savedNode && lastLoadedRouter_ == router) {
        QHash<QString, TopologyNodeData> next = nodes_;
        next.insert(nodeKey, *result.savedNode);
        nodes_ = next;
        nodePhotos_.remove(nodeKey);
        emit changed();
    }
    co_return result;
}

// Signals only if a photo was in memory, but with removeFiles the cached files go in either case.
void TopologyViewModel::dropPhoto(const QString& key, bool removeFiles) {
    if (nodePhotos_.remove(key) > 0) emit changed();
    if (removeFiles && lastLoadedRouter_) cache_->remove(*lastLoadedRouter_, key);
}

// Shows the cached photos first, then the cloud records, then fetches the photos the cache cannot
// serve. After each wait it stops if the object is gone or another router's load has begun.
QCoro::Task<> TopologyViewModel::loadCloudNodes() {
    QPointer<TopologyViewModel> self(this);
    const QString router = routerId();
    if (router.isEmpty()) co_return;
    // The old router's names and photos go before any wait, so they never appear on the new
    // router's map.
    if (lastLoadedRouter_ && *lastLoadedRouter_ != router) {
        nodes_ = {};
        nodePhotos_.clear();
        emit changed();
    }
    lastLoadedRouter_ = router;
    cloudSyncing_ = true;
    emit changed();
    QHash<QString, TopologyPhoto> cached;
    // An unreadable cache is only logged; `cached` stays empty and the load goes on from the
    // cloud.
    try {
        cached = cache_->readAll(router);
    } catch (...) {
        log(QStringLiteral("❌ topology cache read failed: ") + tvm::errorNow());
    }
    nodePhotos_.clear();
    for (auto it = cached.cbegin(); it != cached.cend(); ++it) nodePhotos_.insert(it.key(), it.value().bytes);
    if (!cached.isEmpty()) emit changed();
    std::optional<QHash<QString, TopologyNodeData>> loaded;
    try {
        QCoro::Task<std::optional<QHash<QString, TopologyNodeData>>> call = repository_->loadNodes(router);
        loaded = co_await std::move(call);
    } catch (...) {
        log(QStringLiteral("❌ topology node load failed: ") + tvm::errorNow());
    }
    // Another router's load has begun meanwhile: this one's answer is not shown.
    if (!self || lastLoadedRouter_ != router) co_return;
    // An empty set of records is a valid answer and clears nodes_; only a missing answer keeps the
    // records shown before.
    if (loaded) {
        nodes_ = *loaded;
        emit changed();
    }
    cloudSyncing_ = false;
    emit changed();
    // Leaving here also keeps the cached photos: the clean-up at the end would take a photo
    // without a record for a deleted one.
    if (!loaded) {
        log(QStringLiteral("topology: cloud unreachable, rendering from cache"));
        co_return;
    }
    const QString shop = shopId();
    // A copy, because a save during a photo fetch can change nodes_ while the loop is waiting.
    const QHash<QString, TopologyNodeData> records = nodes_;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        const QString key = it.key();
        const TopologyNodeData record = it.value();
        const auto c = cached.constFind(key);
        const std::optional<TopologyPhoto> cachedPhoto =
            c == cached.constEnd() ? std::nullopt : std::optional<TopologyPhoto>(*c);
        // The record and the photo cached at the start decide whether the photo is dropped, kept
        // or fetched.
        switch (topologyPhotoAction(record, cachedPhoto)) {
        case TopologyPhotoAction::none: dropPhoto(key, true); break;
        case TopologyPhotoAction::useCache: break;
        case TopologyPhotoAction::fetch: {
            QCoro::Task<std::optional<QByteArray>> call = repository_->fetchPhoto(record, key, router, shop);
            const std::optional<QByteArray> bytes = co_await std::move(call);
            if (!self || lastLoadedRouter_ != router) co_return;
            // A fetch without bytes leaves whatever photo is shown in place.
            if (bytes) {
                nodePhotos_.insert(key, *bytes);
                emit changed();
            }
            break;
        }
        }
    }
    bool dropped = false;
    // Drops photos of nodes that have no record, from memory and from the cache. keys() returns a
    // list of its own, so removing inside the loop is allowed. The test uses nodes_, not the older
    // copy, so a node saved during the fetches keeps its photo.
    for (const QString& key : nodePhotos_.keys()) {
        if (nodes_.contains(key)) continue;
        nodePhotos_.remove(key);
        cache_->remove(router, key);
        dropped = true;
    }
    if (dropped) emit changed();
}

// Reads the old local settings for just the ports and access points of this scan; devices not
// found now are left for a later one.
QMap<QString, LegacyTopologyNode> TopologyViewModel::legacyForThisScan(const QVariantMap& values) const {
    QStringList ports, macs;
    for (const QVariantMap& p : lanPorts_) {
        const QString name = p.value(QStringLiteral("name")).toString();
        if (!name.isEmpty()) ports << name;
    }
    for (const auto& list : accessPointsByPort_)
        for (const QVariantMap& ap : list) {
            const QString mac = ap.value(QStringLiteral("mac")).toString();
            if (!mac.isEmpty()) macs << mac;
        }
    QMap<QString, LegacyTopologyNode> legacy = TopologyMigration::readLegacy(macs, ports, values);
    for (const auto& list : accessPointsByPort_)
        for (const QVariantMap& ap : list) {
            const QString key = ap.value(QStringLiteral("nodeKey")).toString();
            if (key.isEmpty()) continue;
            const auto it = legacy.constFind(key);
            // An entry whose name equals the one the router itself reported is left out of the
            // migration.
            if (it != legacy.constEnd() && it->node.name == ap.value(QStringLiteral("originalName")).toString())
                legacy.remove(key);
        }
    return legacy;
}

// Decides from the stored marks, this scan's devices and the cloud what to lift. A failure is only
// logged and leaves the done mark unset, so the next fetch can try again.
QCoro::Task<> TopologyViewModel::migrateLegacyIfNeeded() {
    QPointer<TopologyViewModel> self(this);
    try {
        PreferencesStore* store = prefs_ ? prefs_() : nullptr;
        if (!store) throw AppException(QStringLiteral("the preferences store cannot be read"));
        QVariantMap values;
        const QStringList keys = store->keys();
        for (const QString& k : keys) {
            // Flags and texts are collected; a value the store gives as neither is passed over.
            if (const auto b = store->getBool(k)) values.insert(k, *b);
            else if (const auto t = store->getString(k)) values.insert(k, *t);
        }
        const bool migrated = store->getBool(TopologyMigration::kMigratedKey).value_or(false);
        const std::optional<QString> migratedRouter = store->getString(TopologyMigration::kMigratedRouterKey);
        const bool devices = !lanPorts_.isEmpty() || !accessPointsByPort_.isEmpty();
        const bool legacyPrefs = TopologyMigration::hasAnyLegacyPrefs(keys);
        const bool customisable = canCustomise();
        const QString router = customisable ? routerId() : QString();
        bool cloudHasNodes = false;
        // The cloud is asked only when no router has been noted yet and there are devices and old
        // settings to move; otherwise cloudHasNodes stays false.
        if (!migrated && legacyPrefs && devices && customisable && !migratedRouter)
        {
            QCoro::Task<bool> call = repository_->hasNodes(router);
            cloudHasNodes = co_await std::move(call);
        }
        if (!self) co_return;
        const TopologyMigrationStep step =
            TopologyMigration::decide(migrated, legacyPrefs, router, migratedRouter, cloudHasNodes, devices);
        if (step == TopologyMigrationStep::wait || step == TopologyMigrationStep::skip) co_return;
        if (step == TopologyMigrationStep::markDone) {
            co_await store->setBool(TopologyMigration::kMigratedKey, true);
            co_return;
        }
        QMap<QString, LegacyTopologyNode> legacy = legacyForThisScan(values);
        if (step == TopologyMigrationStep::topUp) {
            // Records already in the cloud win: a top-up adds missing nodes and does not overwrite
            // a newer name or photo.
            for (const QString& key : legacy.keys())
                if (nodes_.contains(key)) legacy.remove(key);
            if (legacy.isEmpty()) co_return;
        } else {
            // Noted before anything is uploaded, so a run that breaks off is found again with the
            // router it began for.
            co_await store->setString(TopologyMigration::kMigratedRouterKey, router);
            if (legacy.isEmpty()) co_return;
        }
        const QString shop = shopId();
        QCoro::Task<int> call = repository_->migrate(legacy, router, shop);
        const int lifted = co_await std::move(call);
        // A negative count means the migration did not go through; the done mark must not be set
        // then.
        if (!self || lifted < 0) co_return;
        co_await store->setBool(TopologyMigration::kMigratedKey, true);
        log(QStringLiteral("✅ topology migration: ") + QString::number(lifted) + QStringLiteral(" node(s) lifted to cloud"));
        // Loads again so that the lifted nodes appear on the map without another scan.
        if (self) co_await loadCloudNodes();
    } catch (...) {
        if (self) log(QStringLiteral("topology migration deferred: ") + tvm::errorNow());
    }
}

// Sends one ping from the router and sets internetUp_. An empty reply or an error counts as
// offline, as does a "received" that is no number, since it converts to 0.
QCoro::Task<> TopologyViewModel::scanPing() {
    try {
        const QStringList words = RouterPing::words(probeAddress_ ? probeAddress_() : QString(), 1);
        const RouterRows rows = co_await router_.executeCommands(words);
        if (rows.isEmpty()) {
            internetUp_ = false;
            log(QStringLiteral("❌ Ping returned empty. Internet OFF."));
            co_return;
        }
        // Several rows may come (a "sent" row per try); the last one holds the total.
        const qint64 received = tvm::text(rows.last(), "received").toLongLong();
        internetUp_ = received > 0;
        log(QStringLiteral("✅ Internet Status: ") +
            (internetUp_ ? QStringLiteral("ONLINE") : QStringLiteral("OFFLINE")) + QStringLiteral(" (Received: ") +
            QString::number(received) + QStringLiteral(" packets)"));
    } catch (...) {
        internetUp_ = false;
        log(QStringLiteral("❌ Ping crashed: ") + tvm::errorNow());
    }
}

// Adds up two client tables, of which a router may lack either. Each has its own try, so a missing
// table adds nothing and does not stop the other: 3 clients in one and 5 in the other give 8.
QCoro::Task<> TopologyViewModel::scanWireless() {
    wirelessClients_ = 0;
    try {
        const QStringList countWirelessRegistrations = WirelessRegistrations::sentences().printWords();
        const qint64 n = co_await countOf(countWirelessRegistrations);
        wirelessClients_ += static_cast<int>(n);
        log(QStringLiteral("✅ Wireless Users (v6) count: ") + QString::number(n));
    } catch (...) {
        log(QStringLiteral("Wireless v6 table not available: ") + tvm::errorNow());
    }
    try {
        const QStringList countWifiRegistrations = WifiRegistrations::sentences().printWords();
        const qint64 n = co_await countOf(countWifiRegistrations);
        wirelessClients_ += static_cast<int>(n);
        log(QStringLiteral("✅ WiFi (v7) count: ") + QString::number(n));
    } catch (...) {
        log(QStringLiteral("WiFi v7 table not available: ") + tvm::errorNow());
    }
}

// Fills lanPorts_ with the running ethernet ports that isShownPort lets through. The list is
// emptied first, so a failed read shows no ports, not old ones.
QCoro::Task<> TopologyViewModel::scanPorts() {
    lanPorts_.clear();
    try {
        const MenuQuery ether = MenuQuery{}.where(QStringLiteral("type"), QStringLiteral("ether"));
        const QStringList countInterfaces = Interfaces::sentences().printWords(ether);
        const qint64 n = co_await countOf(countInterfaces);
        if (n <= 0) {
            log(QStringLiteral("No ethernet interfaces detected."));
            co_return;
        }
        // A copy of the filter: the property list is added for this read only, after the count was
        // made without it.
        MenuQuery listed = ether;
        listed.only({QStringLiteral("name"), QStringLiteral("running")});
        const QStringList words = Interfaces::sentences().printWords(listed);
        const RouterRows rows = co_await router_.executeCommands(words);
        for (const RouterRow& r : rows) {
            QVariantMap row = r.toMap();
            if (!isShownPort(row)) continue;
            const std::optional<QString> key = TopologyNodeKey::forPort(row.value(QStringLiteral("name")).toString());
            // A port without a key still appears on the map; its null nodeKey means it has nothing
            // to customise by.
            row.insert(QStringLiteral("nodeKey"), key ? QVariant(*key) : QVariant());
            lanPorts_.append(row);
        }
        log(QStringLiteral("✅ Map complete: ") + QString::number(lanPorts_.size()) +
            QStringLiteral(" active LAN ports found."));
    } catch (...) {
        log(QStringLiteral("❌ Interface Fetch Error: ") + tvm::errorNow());
    }
}

// Counts hotspot users per port by looking up each user's MAC address in the bridge host table,
// since the session itself names just an interface.
QCoro::Task<> TopologyViewModel::scanUsers() {
    usersByPort_.clear();
    try {
        const QStringList countHotspotActive = HotspotActive::sentences().printWords();
        const qint64 n = co_await countOf(countHotspotActive);
        if (n < 1) {
            log(QStringLiteral("💤 No active users. Skipping MAC matching."));
            co_return;
        }
        log(QStringLiteral("🚀 Processing ") + QString::number(n) + QStringLiteral(" active users..."));
        const QStringList activeWords = HotspotActive::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("mac-address"), QStringLiteral("interface")}));
        const RouterRows active = co_await router_.executeCommands(activeWords);
        QHash<QString, QString> portOf;
        // Has its own try, because without the host table the users can still be counted by the
        // interface of their session.
        try {
            const QStringList countBridgeHosts = BridgeHosts::sentences().printWords();
            const qint64 hosts = co_await countOf(countBridgeHosts);
            if (hosts >= 1) {
                log(QStringLiteral("🌉 Host table has ") + QString::number(hosts) +
                    QStringLiteral(" entries. Fetching mappings..."));
                const QStringList hostWords = BridgeHosts::sentences().printWords(
                    MenuQuery{}.only({QStringLiteral("mac-address"), QStringLiteral("on-interface")}));
                const RouterRows rows = co_await router_.executeCommands(hostWords);
                for (const RouterRow& h : rows) {
                    const QString mac = tvm::text(h, "mac-address");
                    const QString port = tvm::text(h, "on-interface");
                    // Addresses are stored in upper case and ports in lower case, so differing
                    // spellings still meet. If an address is listed twice, the later row wins.
                    if (!mac.isEmpty() && !port.isEmpty()) portOf.insert(mac.toUpper(), port.toLower());
                }
                log(QStringLiteral("✅ MAC to Port mapping built: ") + QString::number(portOf.size()) +
                    QStringLiteral(" hosts found."));
            } else {
                log(QStringLiteral("🌉 Bridge host table is empty. Skipping mapping."));
            }
        } catch (...) {
            log(QStringLiteral("❌ Error fetching bridge hosts: ") + tvm::errorNow());
        }
        for (const RouterRow& a : active) {
            const QString mac = tvm::text(a, "mac-address");
            if (mac.isEmpty()) continue;
            QString port = portOf.value(mac.toUpper());
            // A user missing from the host table counts under the session's interface; one with no
            // interface either is left out.
            if (port.isEmpty()) port = tvm::text(a, "interface").toLower();
            if (port.isEmpty()) continue;
            // A new port starts at 0, so two users found on "Ether3" and one on "ether3" give 3
            // under "ether3".
            usersByPort_[port] += 1;
        }
        log(QStringLiteral("✅ User matching complete."));
    } catch (...) {
        log(QStringLiteral("❌ Error counting users: ") + tvm::errorNow());
    }
}

// Groups the discovered neighbours by port as access points. A failed read leaves the map empty,
// because it is cleared first.
QCoro::Task<> TopologyViewModel::scanNeighbours() {
    accessPointsByPort_.clear();
    try {
        const QStringList countIpNeighbors = IpNeighbors::sentences().printWords();
        const qint64 n = co_await countOf(countIpNeighbors);
        if (n < 1) {
            log(QStringLiteral("📡 No neighbors discovered."));
            co_return;
        }
        log(QStringLiteral("📡 Found ") + QString::number(n) + QStringLiteral(" neighbors. Mapping Access Points..."));
        const QStringList words = IpNeighbors::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("interface"), QStringLiteral("identity"), QStringLiteral("board-name"),
                              QStringLiteral("mac-address")}));
        const RouterRows rows = co_await router_.executeCommands(words);
        for (const RouterRow& r : rows) {
            const QString iface = tvm::text(r, "interface");
            if (iface.isEmpty()) continue;
            const QString port = iface.toLower();
            QString mac = tvm::text(r, "mac-address");
            // The identity stands in for a missing address, since `mac` is what tells the
            // neighbours of a port apart and what the node key is made from.
            if (mac.isEmpty()) mac = tvm::text(r, "identity");
            if (mac.isEmpty()) mac = QStringLiteral("unknown_mac");
            QString name = tvm::text(r, "identity");
            if (name.isEmpty()) name = tvm::text(r, "board-name");
            if (name.isEmpty()) name = QStringLiteral("Unknown AP");
            // A neighbour with neither identity nor board name is not shown.
            if (name == QLatin1String("Unknown AP")) continue;
            // Reached only for a named neighbour, so a port gets an entry only if it has something
            // to show; the migration takes a non-empty map as a sign of devices.
            QList<QVariantMap>& list = accessPointsByPort_[port];
            // Repeats are dropped within one port only; the same address on another port is listed
            // there as well.
            const bool seen = std::any_of(list.cbegin(), list.cend(), [&](const QVariantMap& ap) {
                return ap.value(QStringLiteral("mac")).toString() == mac;
            });
            if (seen) continue;
            QVariantMap ap{{QStringLiteral("mac"), mac}, {QStringLiteral("originalName"), name}};
            // The entry is left out when there is no key, which legacyForThisScan reads as an
            // empty text and skips.
            if (const std::optional<QString> key = TopologyNodeKey::forAccessPoint(mac))
                ap.insert(QStringLiteral("nodeKey"), *key);
            list.append(ap);
        }
        log(QStringLiteral("✅ AP mapping complete: ") + QString::number(accessPointsByPort_.size()) +
            QStringLiteral(" interfaces have APs."));
    } catch (...) {
        log(QStringLiteral("❌ Error in Neighbor Discovery: ") + tvm::errorNow());
    }
}

} // namespace qm
