#include "core/services/router/router_repository.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "platform/cloud/document_store.h"
#include "core/services/router/router_log.h"

#include <algorithm>

namespace qm {

namespace router_repository_detail {
namespace {

const QString kRoutersCollection = QStringLiteral("routers");

std::optional<QString> prefsShopId() {
    if (!SharedPrefsService::isOpen()) return std::nullopt;
    return SharedPrefsService::shopDocId();
}

} // namespace
} // namespace router_repository_detail

RouterRepository::RouterRepository(cloud::DocumentStore& store, Clock& clock, ShopIdSource shopId)
    : store_(store), clock_(clock),
      shopId_(shopId ? std::move(shopId) : ShopIdSource(&router_repository_detail::prefsShopId)) {}

QString RouterRepository::serialKey(const QString& serial) {
    QString key = serial.trimmed().toUpper();
    for (QChar& c : key) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_' || u == '-';
        if (!ok) c = QLatin1Char('_');
    }
    return key;
}

QString RouterRepository::routerPath(const QString& id) {
    return router_repository_detail::kRoutersCollection + QLatin1Char('/') + id;
}

QString RouterRepository::utcNowText() const { return RouterModel::isoText(clock_.now().toUTC()); }

QCoro::Task<QList<RouterModel>> RouterRepository::getRouters() {
    const auto shopId = shopId_();
    if (!shopId) throw AppException(QStringLiteral("Shop ID not found"));
    cloud::Query q(router_repository_detail::kRoutersCollection);
    q.whereEqual(QStringLiteral("shop_id"), *shopId);
    const cloud::QuerySnapshot snap = co_await store_.query(q, cloud::Source::Server);
    const QDateTime readAt = clock_.now();
    QList<RouterModel> routers;
    for (const auto& doc : snap.docs) {
        try {
            routers.append(RouterModel::fromMap(doc.id, doc.data, readAt));
        } catch (const std::exception&) {
            // One bad document must not hide the shop's other routers.
            qCWarning(lcRouter).noquote() << "[SERVICE-ROUTER] skipped router document" << doc.id << ":"
                                          << exceptionText(std::current_exception());
        }
    }
    std::stable_sort(routers.begin(), routers.end(),
                     [](const RouterModel& a, const RouterModel& b) { return a.createdAt > b.createdAt; });
    co_return routers;
}

QCoro::Task<QString> RouterRepository::addRouter(RouterModel router) {
    if (!shopId_()) throw AppException(QStringLiteral("Shop ID not found in SharedPrefs"));
    const QString id = store_.newDocumentId();
    const QString path = routerPath(id);
    const QVariantMap data = router.toMap();
    // Named first: g++ 12 destroys captures of a lambda temporary in a co_await expression twice.
    const auto body = [path, data](cloud::Transaction& tx) -> QCoro::Task<> {
        tx.set(path, data);
        co_return;
    };
    co_await store_.runTransaction(body);
    co_return id;
}

QCoro::Task<> RouterRepository::checkCanAddRouter(QString serial) {
    const auto shopId = shopId_();
    if (!shopId) throw AppException(QStringLiteral("Shop ID not found in SharedPrefs"));
    const auto shop = co_await store_.get(QStringLiteral("shops/") + *shopId);
    if (!shop.exists) throw AppException(QStringLiteral("Shop data not found"));
    const QString trimmed = serial.trimmed();
    if (trimmed.isEmpty()) {
        qCDebug(lcRouter).noquote() << "router reported no serial — duplicate check skipped.";
        co_return;
    }
    const auto index = co_await store_.get(QStringLiteral("router_serials/") + serialKey(trimmed));
    if (index.exists) {
        qCDebug(lcRouter).noquote() << "[SERVICE-ROUTER] serial already registered: router"
                                    << index.value(QStringLiteral("router_id")).toString() << "shop"
                                    << index.value(QStringLiteral("shop_id")).toString();
        throw AppException(QStringLiteral("This router is already registered."), FailureKind::alreadyExists);
    }
}

QCoro::Task<> RouterRepository::deleteRouter(QString routerId) {
    if (!shopId_()) throw AppException(QStringLiteral("Shop ID not found"));
    const QString path = routerPath(routerId);
    const auto body = [path](cloud::Transaction& tx) -> QCoro::Task<> {
        tx.remove(path);
        co_return;
    };
    co_await store_.runTransaction(body);
}

QCoro::Task<std::optional<QVariantMap>> RouterRepository::readRouter(QString routerId) {
    const auto snap = co_await store_.get(routerPath(routerId));
    if (!snap.exists) co_return std::nullopt;
    co_return QVariantMap(snap.data);
}

QCoro::Task<RouterFlags> RouterRepository::readRouterFlags(QString routerId) {
    const auto snap = co_await store_.get(routerPath(routerId));
    RouterFlags flags;
    if (!snap.exists) co_return flags;
    flags.hold = UpgradeHold::fromMap(snap.value(QStringLiteral("upgrade_hold")));
    const QVariant lockout = snap.value(QStringLiteral("lockout_enabled"));
    flags.lockoutEnabled = !(lockout.typeId() == QMetaType::Bool && !lockout.toBool());
    const QVariant status = snap.value(QStringLiteral("status_page"));
    statusPageCache_.insert(
        routerId, StatusPageFlags{RouterModel::cleanShopName(snap.value(QStringLiteral("status_page_contact"))),
                                  status.typeId() == QMetaType::Bool && status.toBool()});
    co_return flags;
}

QCoro::Task<> RouterRepository::update(QString routerId, QVariantMap fields) {
    co_await store_.update(routerPath(routerId), std::move(fields));
}

QCoro::Task<> RouterRepository::updateRouterActiveState(QString routerId, bool active) {
    return update(std::move(routerId), {{QStringLiteral("is_active"), active}});
}

QCoro::Task<> RouterRepository::updateHardwareModel(QString routerId, QString model) {
    return update(std::move(routerId), {{QStringLiteral("hardware_model"), model}});
}

QCoro::Task<> RouterRepository::updateSshHostKey(QString routerId, QString fingerprint) {
    return update(std::move(routerId), {{QStringLiteral("ssh_host_key"), fingerprint}});
}

QCoro::Task<> RouterRepository::updateRouterOsVersion(QString routerId, QString version) {
    return update(std::move(routerId), {{QStringLiteral("routeros_version"), version}});
}

QCoro::Task<> RouterRepository::updateRouterCredentials(QString routerId, QString username, QString password,
                                                        bool stampChangedAt) {
    QVariantMap fields{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}};
    if (stampChangedAt) fields.insert(QStringLiteral("password_changed_at"), utcNowText());
    return update(std::move(routerId), std::move(fields));
}

QCoro::Task<> RouterRepository::updateRouterSettings(QString routerId, RouterSettingsEdit edit,
                                                     std::optional<RouterModel> opened) {
    QVariantMap fields;
    // A field the edit left as it was opened is not written.
    const auto put = [&](const char* field, QVariant value, bool changed) {
        if (!opened || changed) fields.insert(QString::fromLatin1(field), std::move(value));
    };
    put("router_ip", edit.routerIp, opened && edit.routerIp != opened->routerIp);
    put("username", edit.username, opened && edit.username != opened->username);
    put("password", edit.password, opened && edit.password != opened->password);
    const QString name = edit.name.trimmed();
    if (!name.isEmpty()) put("name", name, opened && name != opened->name);
    const auto cleaned = RouterModel::cleanShopName(edit.shopName);
    put("shop_name", cleaned ? QVariant(*cleaned) : cloud::FieldValue::deleteField(),
        opened && cleaned != opened->shopName);
    if (fields.isEmpty()) co_return;
    co_await update(std::move(routerId), std::move(fields));
}

QCoro::Task<> RouterRepository::markReprovisioned(QString routerId) {
    return update(std::move(routerId), {{QStringLiteral("router_ip"), QStringLiteral("10.10.10.254")},
                                        {QStringLiteral("reprovisioned_at"), utcNowText()}});
}

QCoro::Task<> RouterRepository::updateAutoDeleteInterval(QString routerId, AutoDeleteInterval interval) {
    return update(std::move(routerId), {{QStringLiteral("auto_delete_interval"), interval.wire()}});
}

QCoro::Task<> RouterRepository::updateEntryChecked(QString routerId, QString app, QString by) {
    const QVariantMap entry{{QStringLiteral("app"), app},
                            {QStringLiteral("at"), cloud::FieldValue::serverTimestamp()},
                            {QStringLiteral("by"), by}};
    return update(std::move(routerId), {{QStringLiteral("entry_checked"), entry}});
}

QCoro::Task<> RouterRepository::updateUpgradeHold(QString routerId, std::optional<UpgradeHold> hold) {
    if (hold) {
        return update(std::move(routerId), {{QStringLiteral("upgrade_hold"), hold->toMap()},
                                            {QStringLiteral("entry_checked"), cloud::FieldValue::deleteField()}});
    }
    return update(std::move(routerId), {{QStringLiteral("upgrade_hold"), cloud::FieldValue::deleteField()}});
}

QCoro::Task<> RouterRepository::updateStatusPage(QString routerId, std::optional<QString> contact, bool on) {
    QVariantMap fields{{QStringLiteral("status_page"), on}};
    if (contact) fields.insert(QStringLiteral("status_page_contact"), contact->trimmed());
    return update(std::move(routerId), std::move(fields));
}

QCoro::Task<> RouterRepository::updateLockoutEnabled(QString routerId, bool on) {
    return update(std::move(routerId),
                  {{QStringLiteral("lockout_enabled"), on ? cloud::FieldValue::deleteField() : QVariant(false)}});
}

QCoro::Task<> RouterRepository::updateRouterSharing(QString routerId, bool block) {
    return update(std::move(routerId), {{QStringLiteral("block_router_sharing"), block}});
}

QCoro::Task<std::optional<QString>> RouterRepository::readAccountShopName() {
    const auto shopId = shopId_();
    if (!shopId || shopId->isEmpty()) co_return std::nullopt;
    const auto shop = co_await store_.get(QStringLiteral("shops/") + *shopId);
    if (!shop.exists) co_return std::nullopt;
    co_return RouterModel::cleanShopName(shop.value(QStringLiteral("name")));
}

} // namespace qm
