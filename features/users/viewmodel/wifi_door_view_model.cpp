#include "features/users/viewmodel/wifi_door_view_model.h"

#include "core/routeros/lost_reply.h"
#include "core/scripts/plans/plan_name.h"
#include "core/scripts/plans/plan_name_of.h"
#include "core/services/membership/plan_access_pickers.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/sales/sales_port.h"
#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "core/vouchers/batch_id.h"
#include "core/vouchers/voucher_bucket.h"
#include "core/vouchers/voucher_codes.h"
#include "features/users/model/voucher_info.h"
#include "features/users/service/wifi_door_service.h"
#include "features/users/users_log.h"
#include "platform/cloud/cloud.h"
#include "platform/cloud/document_store.h"

#include <QPointer>

namespace qm {

bool isRandomMac(const QString& mac) {
    QString hex;
    for (QChar c : mac.toUpper())
        if (c.isDigit() || (c >= u'A' && c <= u'F')) hex += c;
    if (hex.size() < 2) return false;
    const QChar second = hex.at(1);
    return second == u'2' || second == u'6' || second == u'A' || second == u'E';
}

namespace wifi_door_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcUsers).noquote() << QStringLiteral("WifiDoor: ") + text; }

QString storedRouterId(const SharedPrefs& prefs) {
    try {
        const auto map = prefs.isOpen() ? prefs.routerMapOrNone() : std::nullopt;
        return map ? map->value(QStringLiteral("id")).toString() : QString();
    } catch (...) {
        // Unreadable preferences: no stored router, as when none is open.
        return {};
    }
}

QString storedShopId(const SharedPrefs& prefs) {
    try {
        return prefs.isOpen() ? prefs.shopDocId().value_or(QString()) : QString();
    } catch (...) {
        // Unreadable preferences: no stored shop, as when none is open.
        return {};
    }
}

} // namespace
} // namespace wifi_door_detail

WifiDoorViewModel::WifiDoorViewModel(SelectedRouter& router, const MembershipScopes& scopes, SalesPort* sales,
                                     const SharedPrefs& prefs, std::function<cloud::Cloud&()> cloud, QObject* parent)
    : WifiDoorViewModel(
          [&router, &scopes, sales, &prefs, &cloud] {
              WifiDoorDeps d;
              d.router = routerBinderOf(router);
              d.sales = sales;
              d.cloud = std::move(cloud);
              d.can = [s = &scopes](ShopPermission p) { return s->can(p); };
              d.routerId = [p = &prefs] { return wifi_door_detail::storedRouterId(*p); };
              d.shopId = [p = &prefs] { return wifi_door_detail::storedShopId(*p); };
              d.allowsProfile = [s = &scopes, p = &prefs](const QString& profile) {
                  return s->allowsProfile(wifi_door_detail::storedRouterId(*p), profile);
              };
              return d;
          }(),
          parent) {}

WifiDoorViewModel::WifiDoorViewModel(WifiDoorDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    if (!deps_.sales) {
        noSales_ = std::make_unique<UnknownSalesPort>();
        deps_.sales = noSales_.get();
    }
    if (!deps_.routerId) deps_.routerId = [] { return QString(); };
    if (!deps_.shopId) deps_.shopId = [] { return QString(); };
    if (!deps_.allowsProfile) deps_.allowsProfile = [](const QString&) { return true; }; // nothing blocked
    if (!deps_.drawCode) deps_.drawCode = [] { return generateRandomPassword(6); };
}

WifiDoorViewModel::~WifiDoorViewModel() = default;

QStringList WifiDoorViewModel::creatablePlanNames(const QList<PlanPickerProfile>& profiles,
                                                  const QStringList& profileNames) const {
    return creatablePlanNamesBy(deps_.allowsProfile, profiles, profileNames);
}

cloud::DocumentStore& WifiDoorViewModel::store() const {
    if (deps_.store) return *deps_.store;
    if (!deps_.cloud) throw AppException(QStringLiteral("No cloud for the Wi-Fi door"));
    return deps_.cloud().documents();
}

void WifiDoorViewModel::setStatus(QString text) {
    status_ = std::move(text);
    notify();
}

QString WifiDoorViewModel::contactsCollection() const { return contactsCollectionOf(deps_.routerId()); }

QString WifiDoorViewModel::contactsCollectionOf(const QString& routerId) {
    if (routerId.isEmpty()) return {};
    return QStringLiteral("routers/") + routerId + QStringLiteral("/wifi_door_contacts");
}

QCoro::Task<bool> WifiDoorViewModel::isActive(BoundRouter router, QString mac) {
    const Outcome<bool> active = co_await wifi_door_service::isActive(std::move(router), std::move(mac));
    // No channel or no answer: the device counts as not logged in.
    if (!active) wifi_door_detail::logLine(QStringLiteral("active check failed: ") + active.failure().text);
    co_return active.valueOr(false);
}

// Failures reach the caller.
QCoro::Task<DoorHost> WifiDoorViewModel::findHost(BoundRouter router, QString key, QString value) {
    const Outcome<DoorHost> found =
        co_await wifi_door_service::findHost(std::move(router), std::move(key), std::move(value));
    if (!found) throw AppException(found.failure().text, found.failure().kind);
    co_return found.value();
}

QCoro::Task<std::optional<QString>> WifiDoorViewModel::openDoor(QString deviceMac, QString customerName,
                                                                QString planName, std::optional<QString> fullPlanName,
                                                                QString server, std::optional<QString> staticIp,
                                                                std::optional<BoundRouter> plansFrom) {
    if (busy_) co_return kBusy;
    if (!deps_.can(ShopPermission::wifiDoorUse)) co_return shopPermissionDenied(ShopPermission::wifiDoorUse);
    const auto mac = normaliseMac(deviceMac);
    if (!mac) co_return QStringLiteral("Invalid MAC address. Use AA:BB:CC:DD:EE:FF.");
    if (customerName.trimmed().isEmpty()) co_return QStringLiteral("Enter a name.");
    if (planName.isEmpty()) co_return QStringLiteral("Select a plan.");
    const QString profile = fullPlanName && !fullPlanName->isEmpty() ? *fullPlanName : planName;
    if (!deps_.allowsProfile(profile)) co_return planAccessDenied(planNameOf(profile.trimmed()));

    // Every sentence of the door goes to the router selected at the press.
    const std::optional<BoundRouter> bound = deps_.router ? deps_.router() : std::nullopt;
    if (!bound) co_return QStringLiteral("Could not open the door. Check the router connection and try again.");
    // A plan read on a router left behind opens no door on another.
    if (plansFrom && (!plansFrom->isCurrent() || !bound->holds(plansFrom->id()))) co_return plansFrom->switchedText();
    const BoundRouter router = *bound;
    // The sale is the shop's selected at the press, whichever the preferences name by the login's answer.
    const QString shopId = deps_.shopId();
    // The view model can be gone when a reply resumes this: nothing is touched then.
    QPointer<WifiDoorViewModel> self(this);
    busy_ = true;
    setStatus(QStringLiteral("Checking device..."));
    const bool active = co_await isActive(router, *mac);
    if (!self) co_return std::nullopt;
    if (!router.isCurrent()) {
        busy_ = false;
        setStatus(QString());
        co_return router.switchedText();
    }
    if (active) {
        busy_ = false;
        setStatus(QString());
        co_return QStringLiteral("User is already active.");
    }

    QString code;
    DoorHost host;
    try {
        host = co_await findHost(router, QStringLiteral("mac-address"), *mac);
        if (!self) co_return std::nullopt;
        const QString ip = staticIp.value_or(QString()).trimmed();
        if (host.mac.isEmpty() && !ip.isEmpty()) {
            try {
                host = co_await findHost(router, QStringLiteral("address"), ip);
                if (!self) co_return std::nullopt;
            } catch (...) {
                // Logged with its step, then the door flow's own handler ends the flow.
                wifi_door_detail::logLine(QStringLiteral("host lookup by IP failed: ") +
                                          failureText(std::current_exception()));
                throw;
            }
        }
        if (host.mac.isEmpty()) {
            busy_ = false;
            notify();
            co_return QStringLiteral("This phone is not connected to the Wi-Fi yet. Ask the customer to connect to "
                                     "this router's Wi-Fi, then try again.");
        }
        setStatus(QStringLiteral("Creating voucher..."));
        code = deps_.drawCode();
        // The same rising ids as voucher creation.
        const QString batchId = nextBatchId(clock_.now().toMSecsSinceEpoch());
        Outcome<void> added = co_await wifi_door_service::addVoucher(router, code, profile, server, batchId);
        if (!self) co_return std::nullopt;
        if (!added && writeMayHaveLanded(added.failure())) {
            // A reply lost after the add: the router says whether the voucher is there before the door fails.
            const Outcome<bool> there = co_await wifi_door_service::hasVoucher(router, code, batchId);
            if (!self) co_return std::nullopt;
            if (there && there.value()) added = Outcome<void>();
        }
        if (!added) throw AppException(added.failure().text, added.failure().kind);

        setStatus(QStringLiteral("Opening door..."));
        bool loggedIn = false;
        {
            const Outcome<void> done = co_await wifi_door_service::login(router, code, host);
            loggedIn = done.ok();
            if (!done && done.failure().kind == FailureKind::routerSwitched) {
                // The switch stops the door here: the voucher made for it stays unused on its router.
                if (!self) co_return std::nullopt;
                busy_ = false;
                setStatus(QString());
                co_return router.switchedText() + QStringLiteral(" Voucher %1 was made there but not used.").arg(code);
            }
            if (!done)
                wifi_door_detail::logLine(QStringLiteral("active login failed for ") + code + QStringLiteral(" (mac=") +
                                          host.mac + QStringLiteral(" ip=") + host.loginIp + QStringLiteral("): ") +
                                          done.failure().text);
            if (!done && writeMayHaveLanded(done.failure())) {
                // A reply lost after the login may have put the customer online: the router says first.
                if (!self) co_return std::nullopt;
                const Outcome<bool> online = co_await wifi_door_service::hasSession(router, code);
                if (!self) co_return std::nullopt;
                if (!online) {
                    // Not known: the voucher may be in use, so it stays.
                    wifi_door_detail::logLine(QStringLiteral("session of ") + code +
                                              QStringLiteral(" not read back: ") + online.failure().text);
                    busy_ = false;
                    if (online.failure().kind == FailureKind::routerSwitched) {
                        setStatus(QString());
                        co_return router.switchedText();
                    }
                    notify();
                    co_return QStringLiteral("Could not open the door. Check the router connection and try again.");
                }
                loggedIn = online.value();
            }
        }
        if (!self) co_return std::nullopt;
        if (!loggedIn) {
            // No unused voucher is left behind.
            if (const Outcome<void> removed = co_await wifi_door_service::removeVoucher(router, code); !removed)
                wifi_door_detail::logLine(QStringLiteral("could not remove orphan voucher ") + code +
                                          QStringLiteral(": ") + removed.failure().text);
            if (!self) co_return std::nullopt;
            busy_ = false;
            notify();
            co_return QStringLiteral("Could not open the door. Ask the customer to reconnect to the Wi-Fi and try "
                                     "again.");
        }

        SaleBatchRecord sale;
        sale.batchId = batchId;
        sale.shopId = shopId;
        // The router the door opened on, whichever router the preferences name by now.
        const QString doorRouter = router.id().isEmpty() ? deps_.routerId() : router.id();
        sale.routerId = doorRouter;
        sale.planName = profile;
        sale.cleanComment = QStringLiteral("virtual");
        sale.count = 1;
        // The door is open already; a sale not written is told by kSaleNotRecorded.
        const Outcome<void> recorded = co_await deps_.sales->recordBatch(sale);
        if (!self) co_return std::nullopt;
        if (!recorded) wifi_door_detail::logLine(QStringLiteral("sale record failed: ") + recorded.failure().text);
        try {
            // No stored router record: no saved phones, as the list shows none.
            if (!deps_.routerId().isEmpty()) co_await saveContact(customerName, host.mac, doorRouter);
        } catch (...) {
            // The contact list is a convenience; the door is open without it.
            wifi_door_detail::logLine(QStringLiteral("saveContact failed: ") + failureText(std::current_exception()));
        }
        if (!self) co_return std::nullopt;
        busy_ = false;
        setStatus(QStringLiteral("Done"));
        if (!recorded) co_return kSaleNotRecorded;
        co_return std::nullopt;
    } catch (...) {
        // The flow's end: any failed step is logged and the screen shows the fixed failure text.
        wifi_door_detail::logLine(QStringLiteral("openDoor failed: ") + failureText(std::current_exception()));
        if (isRouterSwitched(std::current_exception())) {
            if (!self) co_return std::nullopt;
            busy_ = false;
            setStatus(QString());
            co_return router.switchedText();
        }
    }
    if (!self) co_return std::nullopt;
    busy_ = false;
    notify();
    co_return QStringLiteral("Could not open the door. Check the router connection and try again.");
}

QCoro::Task<DeviceLookup> WifiDoorViewModel::resolveScannedIp(QString ipText) {
    DeviceLookup out;
    const QString ip = ipText.trimmed();
    if (ip.isEmpty()) {
        out.error = QStringLiteral("No IP in the QR code.");
        co_return out;
    }
    const std::optional<BoundRouter> bound = deps_.router ? deps_.router() : std::nullopt;
    Outcome<std::optional<QString>> found = Failure{FailureKind::general, QStringLiteral("No router selected.")};
    if (bound) found = co_await wifi_door_service::hostMacOf(*bound, ip);
    if (!found) {
        // The lookup's end: the screen shows a fixed text, the log the cause.
        wifi_door_detail::logLine(QStringLiteral("host lookup by IP failed: ") + found.failure().text);
        out.error = QStringLiteral("Could not check the device. Check the router connection and try again.");
        co_return out;
    }
    if (!found.value()) {
        out.error = QStringLiteral("Device not found. Ask them to reconnect to the Wi-Fi.");
        co_return out;
    }
    const QString raw = *found.value();
    if (raw.isEmpty()) {
        out.error = QStringLiteral("Could not read the device MAC.");
        co_return out;
    }
    const QString mac = normaliseMac(raw).value_or(raw);
    out.mac = mac;
    out.isRandom = isRandomMac(mac);
    co_return out;
}

QCoro::Task<> WifiDoorViewModel::saveContact(QString name, QString mac, QString routerId) {
    const QString col = contactsCollectionOf(routerId);
    if (col.isEmpty()) co_return;
    QVariantMap data{{QStringLiteral("name"), name.trimmed()},
                     {QStringLiteral("mac"), mac},
                     {QStringLiteral("last_opened"), cloud::FieldValue::serverTimestamp()}};
    const QString path = col + QLatin1Char('/') + WifiDoorContact::idOf(mac);
    co_await store().set(path, data, true);
}

QCoro::Task<> WifiDoorViewModel::loadContacts() {
    const QString col = contactsCollection();
    if (col.isEmpty()) {
        contacts_.clear();
        notify();
        co_return;
    }
    QPointer<WifiDoorViewModel> self(this);
    contactsLoading_ = true;
    notify();
    QList<WifiDoorContact> out;
    bool ordered = false;
    try {
        cloud::Query newestFirst(col);
        newestFirst.orderBy(QStringLiteral("last_opened"), true);
        const cloud::QuerySnapshot snap = co_await store().query(newestFirst);
        for (const auto& d : snap.docs) out << WifiDoorContact::fromMap(d.data);
        ordered = true;
    } catch (...) {
        // The ordered read failed: the read below tries once more without the order.
        out.clear();
    }
    if (!self) co_return;
    if (!ordered) {
        try {
            const cloud::Query plain(col);
            const cloud::QuerySnapshot snap = co_await store().query(plain);
            for (const auto& d : snap.docs) out << WifiDoorContact::fromMap(d.data);
        } catch (...) {
            // No contacts to offer; the door works without them.
            out.clear();
        }
        if (!self) co_return;
    }
    contacts_ = out;
    contactsLoading_ = false;
    notify();
}

QCoro::Task<> WifiDoorViewModel::deleteContact(QString mac) {
    const QString col = contactsCollection();
    if (col.isEmpty()) co_return;
    QPointer<WifiDoorViewModel> self(this);
    try {
        const QString path = col + QLatin1Char('/') + WifiDoorContact::idOf(mac);
        co_await store().remove(path);
    } catch (...) {
        // The list stays as it was; the log says why.
        wifi_door_detail::logLine(QStringLiteral("deleteContact failed: ") + failureText(std::current_exception()));
        co_return;
    }
    if (!self) co_return;
    co_await loadContacts();
}

} // namespace qm
