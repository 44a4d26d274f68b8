#pragma once

#include "core/services/router/router_model.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>

namespace qm {

class Clock;
namespace cloud {
class DocumentStore;
}

// Status-page fields of a router as last read by readRouterFlags.
struct StatusPageFlags {
    std::optional<QString> contact;
    bool on = false;
};

// What readRouterFlags answers.
struct RouterFlags {
    std::optional<UpgradeHold> hold;
    bool lockoutEnabled = true;
};

// The only reader and writer of router records in the cloud: the collection
// "routers", the shop documents and the serial index "router_serials".
class RouterRepository {
public:
    // The selected shop, read at each call; none when absent.
    using ShopIdSource = std::function<std::optional<QString>()>;

    // `shopId` defaults to the preference shopDocId.
    RouterRepository(cloud::DocumentStore& store, Clock& clock, ShopIdSource shopId = {});

    // Trimmed, upper case, every character outside A-Z 0-9 . _ - made "_".
    static QString serialKey(const QString& serial);

    // The selected shop's routers from the server, newest first. A document
    // that cannot be read is skipped (and logged).
    QCoro::Task<QList<RouterModel>> getRouters();
    // A new document with a generated id; answers that id.
    QCoro::Task<QString> addRouter(RouterModel router);
    QCoro::Task<> checkCanAddRouter(QString serial);
    QCoro::Task<> deleteRouter(QString routerId);
    QCoro::Task<std::optional<QVariantMap>> readRouter(QString routerId);
    QCoro::Task<RouterFlags> readRouterFlags(QString routerId);

    QCoro::Task<> updateRouterActiveState(QString routerId, bool active);
    QCoro::Task<> updateHardwareModel(QString routerId, QString model);
    QCoro::Task<> updateRouterOsVersion(QString routerId, QString version);
    QCoro::Task<> updateRouterCredentials(QString routerId, QString username, QString password, bool stampChangedAt);
    // With `opened` (the record the edit was made on), only the fields the
    // edit changed are written, so another device's change of the others stays;
    // nothing is written when it changed none.
    QCoro::Task<> updateRouterSettings(QString routerId, RouterSettingsEdit edit,
                                       std::optional<RouterModel> opened = std::nullopt);
    QCoro::Task<> markReprovisioned(QString routerId);
    QCoro::Task<> updateAutoDeleteInterval(QString routerId, AutoDeleteInterval interval);
    QCoro::Task<> updateEntryChecked(QString routerId, QString app, QString by);
    QCoro::Task<> updateUpgradeHold(QString routerId, std::optional<UpgradeHold> hold);
    QCoro::Task<> updateStatusPage(QString routerId, std::optional<QString> contact, bool on);
    QCoro::Task<> updateLockoutEnabled(QString routerId, bool on);
    QCoro::Task<> updateRouterSharing(QString routerId, bool block);
    QCoro::Task<> updateSshHostKey(QString routerId, QString fingerprint);
    QCoro::Task<std::optional<QString>> readAccountShopName();

    // Filled by readRouterFlags.
    const QHash<QString, StatusPageFlags>& statusPageCache() const { return statusPageCache_; }

private:
    static QString routerPath(const QString& id);
    QString utcNowText() const;
    QCoro::Task<> update(QString routerId, QVariantMap fields);

    cloud::DocumentStore& store_;
    Clock& clock_;
    ShopIdSource shopId_;
    QHash<QString, StatusPageFlags> statusPageCache_;
};

} // namespace qm
