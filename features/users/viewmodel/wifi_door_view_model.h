#pragma once

// The WiFi Door: a customer's phone, already on the router's Wi-Fi, is let in
// from the counter with a fresh one-voucher virtual batch, the sale is
// recorded and the phone saved under the customer's name. App-wide.

#include "core/services/membership/membership_scopes.h"
#include "core/services/membership/plan_access_pickers.h"
#include "core/services/sales/sales_port.h"
#include "features/users/model/wifi_door_contact.h"
#include "features/users/service/wifi_door_service.h"
#include "core/services/router/router_channel.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace qm {

class Clock;
class SelectedRouter;
class SharedPrefs;

namespace cloud {
class Cloud;
class DocumentStore;
} // namespace cloud

struct WifiDoorDeps {
    RouterBinder router;
    Clock* clock = nullptr;
    SalesPort* sales = nullptr;
    cloud::DocumentStore* store = nullptr; // the documents of `cloud` when none
    std::function<cloud::Cloud&()> cloud;
    std::function<bool(ShopPermission)> can = [](ShopPermission p) { return signedOutStanding().can(p); };
    // The stored router record's id ("" when none): names the contacts and the sale.
    std::function<QString()> routerId;
    std::function<QString()> shopId;
    // Plan access of the signed-in member on the router (every plan when not given).
    std::function<bool(const QString& profileName)> allowsProfile;
    std::function<QString()> drawCode;
};

struct DeviceLookup {
    std::optional<QString> error;
    bool isRandom = false;
    std::optional<QString> mac;
};

class WifiDoorViewModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kBusy = QStringLiteral("Please wait...");
    static inline const QString kSaleNotRecorded =
        QStringLiteral("The phone is online, but its sale could not be recorded. Check the sales list.");

    // Over the router session, the member's standing and the device preferences
    // (which outlive this), and the app's cloud.
    WifiDoorViewModel(SelectedRouter& router, const MembershipScopes& scopes, SalesPort* sales,
                      const SharedPrefs& prefs, std::function<cloud::Cloud&()> cloud, QObject* parent = nullptr);
    explicit WifiDoorViewModel(WifiDoorDeps deps, QObject* parent = nullptr);
    ~WifiDoorViewModel() override;

    bool isBusy() const { return busy_; }
    // The names of `profileNames` the member may sell on the router, in that order.
    QStringList creatablePlanNames(const QList<PlanPickerProfile>& profiles, const QStringList& profileNames) const;
    const std::optional<QString>& status() const { return status_; }
    const QList<WifiDoorContact>& contacts() const { return contacts_; }
    bool contactsLoading() const { return contactsLoading_; }

    // None when the door opened and the sale was recorded, else the message to show.
    // `plansFrom`: the router the plan and server were read from; the door opens
    // only there (the selected router when none).
    QCoro::Task<std::optional<QString>> openDoor(QString deviceMac, QString customerName, QString planName,
                                                 std::optional<QString> fullPlanName, QString server,
                                                 std::optional<QString> staticIp,
                                                 std::optional<BoundRouter> plansFrom = std::nullopt);
    QCoro::Task<DeviceLookup> resolveScannedIp(QString ip);
    static bool isRandomMac(const QString& mac) { return qm::isRandomMac(mac); }
    QCoro::Task<> loadContacts();
    QCoro::Task<> deleteContact(QString mac);

signals:
    void changed();

private:
    void notify() { emit changed(); }
    void setStatus(QString text);
    QString contactsCollection() const;
    // The saved phones of router `routerId` ("" when none).
    static QString contactsCollectionOf(const QString& routerId);
    static QCoro::Task<bool> isActive(BoundRouter router, QString mac);
    static QCoro::Task<DoorHost> findHost(BoundRouter router, QString key, QString value);
    // Saved among the phones of router `routerId`.
    QCoro::Task<> saveContact(QString name, QString mac, QString routerId);
    cloud::DocumentStore& store() const;

    WifiDoorDeps deps_;
    Clock& clock_;
    std::unique_ptr<SalesPort> noSales_;
    bool busy_ = false;
    std::optional<QString> status_;
    QList<WifiDoorContact> contacts_;
    bool contactsLoading_ = false;
};

} // namespace qm
