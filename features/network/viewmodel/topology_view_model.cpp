/*
 * Keeps the state of the network map: what a router scan found, and the names, icons and photos
 * given to its nodes. fetchTopology loads the customisations beside the scan, shows both, and then
 * lifts old locally stored ones to the cloud. Photos come from a disk cache first and are then
 * checked against the cloud records. Scan answers are guarded by generation_, which grows with
 * each switch, and cloud answers by lastLoadedRouter_, so a late reply does not land on another
 * router's map. Saving needs a load begun for the selected router.
 */
#include "features/network/viewmodel/topology_view_model.h"

#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/services/router/selected_router.h"
#include "features/network/network_log.h"
#include "features/network/repository/topology_photo_cache.h"
#include "features/network/service/topology_scan.h"
#include "features/network/model/topology_migration.h"
#include "features/network/model/topology_node_key.h"
#include "core/services/prefs/preferences_store.h"
#include "core/services/prefs/shared_prefs_service.h"

#include <QPointer>

namespace qm {

namespace topology_view_model_detail {
namespace {

QString errorNow() { return failureText(std::current_exception()); }

} // namespace
} // namespace topology_view_model_detail

namespace tvm = topology_view_model_detail;

TopologyViewModel::TopologyViewModel(SelectedRouter& router, TopologyViewModelDeps deps, QObject* parent)
    : QObject(parent), router_(router), probeAddress_(std::move(deps.probeAddress)), prefs_(std::move(deps.prefs)) {
    cache_ = std::make_unique<TopologyPhotoCache>(std::move(deps.appSupportDir));
    // Built from *cache_, so the cache has to exist first.
    repository_ = std::make_unique<TopologyNodeRepository>(std::move(deps.cloud), *cache_);
    connect(&router_, &SelectedRouter::switched, this, [this] { onSwitched(); });
    if (deps.scanNow) detach(fetchTopology(), QStringLiteral("TOPOLOGY"));
}

TopologyViewModel::~TopologyViewModel() = default;

void TopologyViewModel::log(const QString& line) const { qCDebug(lcNetwork).noquote() << line; }

void TopologyViewModel::updateLoadingStep(int step) {
    scanStep_ = step;
    emit changed();
}

bool TopologyViewModel::isShownPort(const QVariantMap& row) { return isShownTopologyPort(row); }

// Runs the scan and the cloud load side by side, then waits for both before the migration, which
// needs the scanned devices and the loaded records. A switch during the wait makes it drop its
// answers.
QCoro::Task<> TopologyViewModel::fetchTopology() {
    QPointer<TopologyViewModel> self(this);
    const quint64 generation = generation_;
    loading_ = true;
    updateLoadingStep(1);
    log(QStringLiteral("========== 🚀 TOPOLOGY DEBUG START =========="));
    // The customisations load beside the router reads.
    auto cloudLoaded = std::make_shared<bool>(false);
    // The pointers are parameters and not captures: the lambda object is gone after this
    // statement, while parameters are kept in the coroutine's own frame. Errors are caught inside,
    // so waiting for this task later does not throw them into the scan.
    QCoro::Task<> cloudLoad = [](QPointer<TopologyViewModel> vm, std::shared_ptr<bool> ended) -> QCoro::Task<> {
        try {
            if (vm) co_await vm->loadCloudNodes();
        } catch (...) {
            if (vm) vm->log(QStringLiteral("topology cloud load: ") + tvm::errorNow());
        }
        *ended = true;
    }(self, cloudLoaded);
    const std::optional<BoundRouter> handle = router_.bind();
    auto onStep = [self, generation](int step) {
        // A step reported by a scan of the router left behind must not move the progress of the
        // map now shown.
        if (self && self->generation_ == generation) self->updateLoadingStep(step);
    };
    // Named first: g++ 12 destroys a conditional's temporary twice inside a co_await.
    BoundRouter scanned = handle.value_or(BoundRouter{});
    QString probe;
    if (probeAddress_) probe = probeAddress_();
    const TopologyScan scan = co_await scanTopology(std::move(scanned), std::move(probe), onStep);
    if (!self) co_return;
    log(QStringLiteral("========== 🏁 TOPOLOGY DEBUG END =========="));
    // Another router was selected meanwhile: this scan's answers are not shown as its.
    if (generation != generation_) co_return;
    // Each part is optional. One the scan could not read keeps its earlier value instead of being
    // shown as empty or zero.
    if (scan.modelLabel) modelLabel_ = *scan.modelLabel;
    if (scan.internetUp) internetUp_ = *scan.internetUp;
    if (scan.wirelessClients) wirelessClients_ = *scan.wirelessClients;
    if (scan.lanPorts) lanPorts_ = *scan.lanPorts;
    if (scan.usersByPort) usersByPort_ = *scan.usersByPort;
    if (scan.accessPointsByPort) accessPointsByPort_ = *scan.accessPointsByPort;
    scannedRouter_ = handle ? std::optional<QString>(handle->id()) : std::nullopt;
    loading_ = false;
    emit changed();
    // The scan is shown without waiting for the cloud. The wait comes before the migration because
    // a top-up compares the old entries with nodes_.
    co_await std::move(cloudLoad);
    if (!self || generation != generation_) co_return;
    co_await migrateLegacyIfNeeded();
}

void TopologyViewModel::onSwitched() {
    // Makes a scan still running drop its steps and its answers. No new scan is started here.
    ++generation_;
    // Nothing of the router left behind stays on the map: its scan, names and photos.
    loading_ = false;
    scanStep_ = 0;
    modelLabel_ = QStringLiteral("Fetching...");
    internetUp_ = false;
    wirelessClients_ = 0;
    lanPorts_.clear();
    usersByPort_.clear();
    accessPointsByPort_.clear();
    scannedRouter_.reset();
    nodes_ = {};
    nodePhotos_.clear();
    cloudSyncing_ = false;
    // With no router on record showsThisRouter() is false, so saves are refused until a load
    // begins, and a cloud load still under way stops at its next check.
    lastLoadedRouter_.reset();
    emit changed();
}

QString TopologyViewModel::routerId() const {
    const auto& r = router_.selectedRouter();
    return r ? r->id.trimmed() : QString();
}

QString TopologyViewModel::shopId() const {
    const auto& r = router_.selectedRouter();
    // The router's own shop comes first; the one stored in the preferences is used when that is
    // blank. Empty means that neither is known, and canCustomise() is then false.
    if (r && !r->shopId.trimmed().isEmpty()) return r->shopId.trimmed();
    PreferencesStore* store = prefs_ ? prefs_() : nullptr;
    if (!store) return {};
    return SharedPrefs::shopDocIdIn(*store).value_or(QString()).trimmed();
}

bool TopologyViewModel::canCustomise() const { return !routerId().isEmpty() && !shopId().isEmpty(); }

TopologyNodeData TopologyViewModel::nodeFor(const std::optional<QString>& key) const {
    if (!key) return {};
    // A key without a record gives a default record, so a node that was not customised needs no
    // special case.
    return nodes_.value(*key);
}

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

// The common path of the three saves: refuse when the map is not this router's, run `save` with
// the present record, then put the answer on the map. `keep` updates the photos and may be empty.
QCoro::Task<TopologyNodeResult>
TopologyViewModel::saveOnShown(QString nodeKey,
                               std::function<QCoro::Task<TopologyNodeResult>(TopologyNodeData, QString)> save,
                               std::function<void(const TopologyNodeResult&)> keep) {
    if (!canCustomise() || !showsThisRouter()) co_return TopologyNodeResult::notReady();
    QPointer<TopologyViewModel> self(this);
    // Fixed before the wait, so the save and the check after it speak of the same router.
    const QString router = routerId();
    QCoro::Task<TopologyNodeResult> call = save(nodeFor(nodeKey), router);
    TopologyNodeResult result = co_await std::move(call);
    // If the user moved from router A to B during the save, the result is still returned to the
    // caller, but B's map is left as it is.
    if (self && result.outcome == TopologyNodeError::none && result.savedNode && lastLoadedRouter_ == router) {
        // Starts from nodes_ as it is after the wait, so a save of another node that ended
        // meanwhile is kept.
        QHash<QString, TopologyNodeData> next = nodes_;
        next.insert(nodeKey, *result.savedNode);
        nodes_ = next;
        // Runs before the signal, so the record and its photo change on screen together.
        if (keep) keep(result);
        emit changed();
    }
    co_return result;
}

QCoro::Task<TopologyNodeResult> TopologyViewModel::saveNode(QString icon, QString name, QString nodeKey) {
    return saveOnShown(nodeKey,
                       [this, icon, name, nodeKey](TopologyNodeData current, QString router) {
                           return repository_->saveNameAndIcon(std::move(current), icon, name, nodeKey,
                                                               std::move(router));
                       },
                       {});
}

QCoro::Task<TopologyNodeResult> TopologyViewModel::saveNodePhoto(QByteArray bytes, QString nodeKey) {
    return saveOnShown(
        nodeKey,
        [this, bytes, nodeKey](TopologyNodeData current, QString router) {
            return repository_->savePhoto(std::move(current), nodeKey, bytes, std::move(router), shopId());
        },
        [this, nodeKey](const TopologyNodeResult& result) {
            // A result without a photo leaves the one shown in place.
            if (result.savedPhoto) nodePhotos_.insert(nodeKey, *result.savedPhoto);
        });
}

QCoro::Task<TopologyNodeResult> TopologyViewModel::removeNodePhoto(QString nodeKey) {
    return saveOnShown(
        nodeKey,
        [this, nodeKey](TopologyNodeData current, QString router) {
            return repository_->removePhoto(std::move(current), nodeKey, std::move(router), shopId());
        },
        [this, nodeKey](const TopologyNodeResult&) { nodePhotos_.remove(nodeKey); });
}

void TopologyViewModel::dropPhoto(const QString& key, bool removeFiles) {
    // The signal is sent only when a photo was really taken off the map.
    if (nodePhotos_.remove(key) > 0) emit changed();
    if (removeFiles && lastLoadedRouter_) cache_->remove(*lastLoadedRouter_, key);
}

// Shows the cached photos at once, then the cloud records, then fetches the photos the cache
// cannot supply, and last drops photos without a record. After each wait it checks
// lastLoadedRouter_ and stops if the map has moved on.
QCoro::Task<> TopologyViewModel::loadCloudNodes() {
    QPointer<TopologyViewModel> self(this);
    const QString router = routerId();
    if (router.isEmpty()) co_return;
    // A load for the same router keeps its records on screen while the new ones are read.
    if (lastLoadedRouter_ && *lastLoadedRouter_ != router) {
        nodes_ = {};
        nodePhotos_.clear();
        emit changed();
    }
    // Set before the first wait: the checks below compare against it, and it lets saves through
    // for this router.
    lastLoadedRouter_ = router;
    cloudSyncing_ = true;
    emit changed();
    QHash<QString, TopologyPhoto> cached;
    // An unreadable cache does not end the load; it goes on as if no photo had been stored.
    try {
        cached = cache_->readAll(router);
    } catch (...) {
        log(QStringLiteral("❌ topology cache read failed: ") + tvm::errorNow());
    }
    nodePhotos_.clear();
    for (auto it = cached.cbegin(); it != cached.cend(); ++it) nodePhotos_.insert(it.key(), it.value().bytes);
    if (!cached.isEmpty()) emit changed();
    // Stays none both when the repository gives no answer and when it throws; nodes_ then keeps
    // what it had.
    std::optional<QHash<QString, TopologyNodeData>> loaded;
    try {
        QCoro::Task<std::optional<QHash<QString, TopologyNodeData>>> call = repository_->loadNodes(router);
        loaded = co_await std::move(call);
    } catch (...) {
        log(QStringLiteral("❌ topology node load failed: ") + tvm::errorNow());
    }
    // Another router's load has begun meanwhile: this one's answer is not shown.
    if (!self || lastLoadedRouter_ != router) co_return;
    if (loaded) {
        nodes_ = *loaded;
        emit changed();
    }
    // Lowered before the photos are fetched, so the syncing state covers the records alone.
    cloudSyncing_ = false;
    emit changed();
    if (!loaded) {
        log(QStringLiteral("topology: cloud unreachable, rendering from cache"));
        // Has to end here: the clean-up at the bottom would take photos without a loaded record
        // for leftovers and delete their files.
        co_return;
    }
    const QString shop = shopId();
    // A copy is walked through, because a save during one of the photo fetches may change nodes_.
    const QHash<QString, TopologyNodeData> records = nodes_;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        const QString key = it.key();
        const TopologyNodeData record = it.value();
        const auto c = cached.constFind(key);
        const std::optional<TopologyPhoto> cachedPhoto =
            c == cached.constEnd() ? std::nullopt : std::optional<TopologyPhoto>(*c);
        switch (topologyPhotoAction(record, cachedPhoto)) {
        // A record that calls for no photo also loses its cached file, or the next load would show
        // it again.
        case TopologyPhotoAction::none: dropPhoto(key, true); break;
        // The cached photo was put on the map before the records were read.
        case TopologyPhotoAction::useCache: break;
        case TopologyPhotoAction::fetch: {
            QCoro::Task<std::optional<QByteArray>> call = repository_->fetchPhoto(record, key, router, shop);
            const std::optional<QByteArray> bytes = co_await std::move(call);
            if (!self || lastLoadedRouter_ != router) co_return;
            // A fetch without a result leaves the cached photo, if there was one, on screen.
            if (bytes) {
                nodePhotos_.insert(key, *bytes);
                emit changed();
            }
            break;
        }
        }
    }
    bool dropped = false;
    // keys() gives a copy, so removing inside the loop does not disturb it. nodes_ is read as it
    // is now, so a node saved during the fetches keeps its photo.
    for (const QString& key : nodePhotos_.keys()) {
        if (nodes_.contains(key)) continue;
        nodePhotos_.remove(key);
        cache_->remove(router, key);
        dropped = true;
    }
    if (dropped) emit changed();
}

// Reads the old entries for the ports and access points of the last scan, then drops those that
// merely repeat a device's own name.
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
            // With originalName "AP-1" an old entry named "AP-1" is removed as a whole, while one
            // named "Counter" stays.
            if (it != legacy.constEnd() && it->node.name == ap.value(QStringLiteral("originalName")).toString())
                legacy.remove(key);
        }
    return legacy;
}

// Lifts customisations from the preferences to the cloud. TopologyMigration::decide picks the step
// from the gathered facts. A run that breaks off before the done mark is stored leaves that mark
// unset, so a later scan looks at it again.
QCoro::Task<> TopologyViewModel::migrateLegacyIfNeeded() {
    QPointer<TopologyViewModel> self(this);
    try {
        PreferencesStore* store = prefs_ ? prefs_() : nullptr;
        // Caught at the end of this method, where it is logged as a deferred migration.
        if (!store) throw AppException(QStringLiteral("the preferences store cannot be read"));
        QVariantMap values;
        const QStringList keys = store->keys();
        for (const QString& k : keys) {
            // Values that are neither a bool nor a string are left out.
            if (const auto b = store->getBool(k))
                values.insert(k, *b);
            else if (const auto t = store->getString(k))
                values.insert(k, *t);
        }
        const bool migrated = store->getBool(TopologyMigration::kMigratedKey).value_or(false);
        const std::optional<QString> migratedRouter = store->getString(TopologyMigration::kMigratedRouterKey);
        const bool devices = !lanPorts_.isEmpty() || !accessPointsByPort_.isEmpty();
        const bool legacyPrefs = TopologyMigration::hasAnyLegacyPrefs(keys);
        const bool customisable = canCustomise();
        const QString router = customisable ? routerId() : QString();
        bool cloudHasNodes = false;
        // The cloud is asked only when no mark is set and there are old entries, devices and a
        // router to give them to; otherwise the request is spared and the answer stays false.
        if (!migrated && legacyPrefs && devices && customisable && !migratedRouter) {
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
            // The cloud record wins: an old entry fills in only a node that has none.
            for (const QString& key : legacy.keys())
                if (nodes_.contains(key)) legacy.remove(key);
            if (legacy.isEmpty()) co_return;
        } else {
            // Stored before the lift, so that if it breaks off the next run knows which router the
            // old entries were meant for.
            co_await store->setString(TopologyMigration::kMigratedRouterKey, router);
            // Nothing matched the devices of this scan. The done mark stays unset, as a later scan
            // may find others.
            if (legacy.isEmpty()) co_return;
        }
        const QString shop = shopId();
        QCoro::Task<int> call = repository_->migrate(legacy, router, shop);
        const int lifted = co_await std::move(call);
        // A negative count ends the run without the done mark; zero still counts as done.
        if (!self || lifted < 0) co_return;
        co_await store->setBool(TopologyMigration::kMigratedKey, true);
        log(QStringLiteral("✅ topology migration: ") + QString::number(lifted) +
            QStringLiteral(" node(s) lifted to cloud"));
        // Reads the records back, so the lifted names and photos appear without another scan.
        if (self) co_await loadCloudNodes();
    } catch (...) {
        if (self) log(QStringLiteral("topology migration deferred: ") + tvm::errorNow());
    }
}

} // namespace qm
