#include "features/create/viewmodel/create_voucher_view_model.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/users/viewmodel/wifi_door_view_model.h"
#include "tests/features/vouchers/lists_sim_fixture.h"
#include "tests/support/cloud/embedded_sales_shop.h"
#include "tools/routersim/sim_hotspot.h"

using namespace qm;
using namespace qm::liststest;

namespace wifi_door_view_model_test {

// 500 MB and 2 hours of use, 1000 Ks.
const QString kDoorPlan = QStringLiteral("Up2h_500:0:0:0:2:0:1000:0:0:0:0:0");
const QString kDoorMac = QStringLiteral("AA:BB:CC:00:00:01");

class WifiDoor : public ListsSim {
protected:
    void SetUp() override {
        ListsSim::SetUp();
        router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")}});
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                       {{QStringLiteral("name"), kDoorPlan},
                        {QStringLiteral("on-login"), QStringLiteral(":log info (\"door login \" . $user)")}});
        router.addItem(QStringLiteral("/ip/hotspot/host"),
                       {{QStringLiteral("mac-address"), kDoorMac},
                        {QStringLiteral("address"), QStringLiteral("10.5.50.7")},
                        {QStringLiteral("to-address"), QStringLiteral("10.5.50.70")}});
    }

    std::unique_ptr<WifiDoorViewModel> make() {
        WifiDoorDeps d;
        d.router = routerSource();
        d.clock = &clock;
        d.sales = &sales;
        d.store = &cloud.documents();
        d.can = [this](ShopPermission p) { return !denied.contains(p); };
        d.routerId = [this] { return storedRouter; };
        d.shopId = [this] { return storedShop; };
        d.allowsProfile = [this](const QString& p) { return !blockedPlan || !p.startsWith(QLatin1String("Up2h")); };
        d.drawCode = [this] { return QStringLiteral("DOOR%1").arg(++codes); };
        return std::make_unique<WifiDoorViewModel>(std::move(d));
    }

    std::optional<QString> open(WifiDoorViewModel& vm, const QString& mac = kDoorMac,
                                std::optional<QString> staticIp = std::nullopt) {
        return await(vm.openDoor(mac, QStringLiteral(" Ma Ma "), QStringLiteral("Up2h"), kDoorPlan,
                                 QStringLiteral("hotspot1"), staticIp));
    }

    QSet<ShopPermission> denied;
    // The router the preferences name.
    QString storedRouter = QStringLiteral("R1");
    // The shop the preferences name.
    QString storedShop = QStringLiteral("S1");
    bool blockedPlan = false;
    int codes = 0;
};

} // namespace wifi_door_view_model_test

using namespace wifi_door_view_model_test;

TEST_F(WifiDoor, OpeningWritesAVirtualVoucherOfThePlanLogsItInAndSellsIt) {
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/R1/wifi_door_contacts/AABBCC000001"),
                                      {{QStringLiteral("name"), QStringLiteral("old")}, {QStringLiteral("visits"), 3}});
    const qint64 creationId = nextBatchId(clock.now().toMSecsSinceEpoch() + 60'000).toLongLong();
    auto vm = make();

    EXPECT_EQ(open(*vm), std::nullopt);

    const auto user = router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), "DOOR1");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->value(QStringLiteral("profile")), kDoorPlan) << "the plan's full profile name";
    EXPECT_EQ(user->value(QStringLiteral("server")), QStringLiteral("hotspot1"));
    EXPECT_EQ(user->value(QStringLiteral("password")), QString());
    EXPECT_EQ(user->value(QStringLiteral("limit-bytes-total")), QString::number(500LL * 1048576));
    EXPECT_FALSE(user->value(QStringLiteral("limit-uptime")).isEmpty());
    const auto batch = batchIdFromEmail(user->value(QStringLiteral("email")));
    ASSERT_TRUE(batch);
    EXPECT_EQ(user->value(QStringLiteral("email")), batchMarkerEmail(*batch));
    EXPECT_GT(batch->toLongLong(), creationId) << "ids rise past voucher creation's";

    const auto session = router.findItem(QStringLiteral("/ip/hotspot/active"), QStringLiteral("user"), "DOOR1");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->value(QStringLiteral("address")), QStringLiteral("10.5.50.70")) << "logged in at the to-address";
    EXPECT_TRUE(simLogMessages(router).contains(QStringLiteral("door login DOOR1")))
        << simLogMessages(router).join('|').toStdString();

    ASSERT_EQ(sales.recorded.size(), 1);
    EXPECT_EQ(sales.recorded.first().batchId, *batch);
    EXPECT_EQ(sales.recorded.first().planName, kDoorPlan);
    EXPECT_EQ(sales.recorded.first().cleanComment, QStringLiteral("virtual"));
    EXPECT_EQ(sales.recorded.first().count, 1);
    EXPECT_EQ(sales.recorded.first().shopId, QStringLiteral("S1"));

    const auto contact = await(cloud.documents().get(QStringLiteral("routers/R1/wifi_door_contacts/AABBCC000001")));
    EXPECT_EQ(contact.data.value(QStringLiteral("name")), QStringLiteral("Ma Ma"));
    EXPECT_EQ(contact.data.value(QStringLiteral("mac")), kDoorMac);
    EXPECT_EQ(contact.data.value(QStringLiteral("visits")), 3) << "the contact is merged";
    EXPECT_EQ(vm->status(), QStringLiteral("Done"));
    await(vm->loadContacts());
    ASSERT_EQ(vm->contacts().size(), 1);
    EXPECT_TRUE(vm->contacts().first().lastOpened);

    // A second door in the same millisecond gets a later id.
    hotspotLogout(router, QStringLiteral("DOOR1"));
    EXPECT_EQ(open(*vm), std::nullopt);
    const auto second = router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), "DOOR2");
    ASSERT_TRUE(second);
    EXPECT_GT(batchIdFromEmail(second->value(QStringLiteral("email")))->toLongLong(), batch->toLongLong());
}

// On the embedded cloud with its rules, a member who holds the door alone sells its voucher.
TEST_F(WifiDoor, TheDoorsSaleIsWrittenUnderTheCloudsRules) {
    test::EmbeddedSalesShop shop(clock, {QStringLiteral("wifidoor.use")}, QStringLiteral("S1"), QStringLiteral("R1"));
    WifiDoorDeps d;
    d.router = routerSource();
    d.clock = &clock;
    d.sales = shop.sales.get();
    d.store = &shop.cloud->documents();
    d.can = [](ShopPermission p) { return p == ShopPermission::wifiDoorUse; };
    d.routerId = [] { return QStringLiteral("R1"); };
    d.shopId = [] { return QStringLiteral("S1"); };
    d.allowsProfile = [](const QString&) { return true; };
    d.drawCode = [] { return QStringLiteral("DOOR1"); };
    WifiDoorViewModel vm(std::move(d));
    EXPECT_EQ(open(vm), std::nullopt);
    const auto user = router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), "DOOR1");
    ASSERT_TRUE(user);
    const auto batch = batchIdFromEmail(user->value(QStringLiteral("email")));
    ASSERT_TRUE(batch);
    const auto sale = shop.sale(*batch);
    ASSERT_TRUE(sale);
    EXPECT_EQ(sale->value("count").toInt(), 1);
    EXPECT_EQ(sale->value("type").toString(), QStringLiteral("virtual"));
    EXPECT_EQ(sale->value("net_amount").toInt(), 1000);
    EXPECT_EQ(sale->value("shop_id").toString(), QStringLiteral("S1"));
    EXPECT_EQ(sale->value("creator_email").toString(), shop.email);
}

TEST_F(WifiDoor, ARefusedLoginRemovesTheVoucherAndSellsNothing) {
    trapNthSentence(router, QStringLiteral("/ip/hotspot/active/login"), QString(), 1,
                    QStringLiteral("invalid username or password"));
    auto vm = make();
    EXPECT_EQ(open(*vm),
              QStringLiteral("Could not open the door. Ask the customer to reconnect to the Wi-Fi and try again."));
    EXPECT_FALSE(router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), "DOOR1"));
    const auto removes = sentences(QStringLiteral("/ip/hotspot/user/remove"));
    ASSERT_EQ(removes.size(), 1);
    EXPECT_EQ(removes.first().value(1), QStringLiteral("=numbers=DOOR1"));
    EXPECT_TRUE(sales.recorded.isEmpty());
    const auto contact = await(cloud.documents().get(QStringLiteral("routers/R1/wifi_door_contacts/AABBCC000001")));
    EXPECT_FALSE(contact.exists);
    EXPECT_FALSE(vm->isBusy());
}

// A login whose reply was lost is read back: the customer who got
// online keeps the voucher and the sale is written; one who did not loses the voucher.
TEST_F(WifiDoor, ALoginWithoutItsReplyIsReadBackBeforeTheVoucherGoes) {
    const struct {
        sim::SimFault::Kind fault;
        bool online;
    } cases[] = {
        {sim::SimFault::Kind::DropAfter, true}, // logged in, the connection gone before the reply
        {sim::SimFault::Kind::Raw, false},      // the connection gone before the login was done
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.online);
        for (const char* path : {"/ip/hotspot/active", "/ip/hotspot/user"})
            for (const auto& row : router.items(QString::fromLatin1(path)))
                router.removeItem(QString::fromLatin1(path), row.value(QStringLiteral(".id")));
        sales.recorded.clear();
        codes = 0;
        const int removes = received(QStringLiteral("/ip/hotspot/user/remove"));
        sim::SimFault fault;
        fault.kind = c.fault;
        fault.command = QStringLiteral("/ip/hotspot/active/login");
        fault.closeAfter = true;
        server->addFault(fault);
        auto vm = make();
        const auto said = open(*vm);
        server->clearFaults();
        if (c.online) {
            EXPECT_EQ(said, std::nullopt);
        } else {
            EXPECT_EQ(said, QStringLiteral(
                                "Could not open the door. Ask the customer to reconnect to the Wi-Fi and try again."));
        }
        EXPECT_EQ(router.findItem(QStringLiteral("/ip/hotspot/active"), QStringLiteral("user"), "DOOR1").has_value(),
                  c.online);
        EXPECT_EQ(router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), "DOOR1").has_value(),
                  c.online);
        EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/remove")) - removes, c.online ? 0 : 1);
        EXPECT_EQ(sales.recorded.size(), c.online ? 1 : 0);
        EXPECT_FALSE(vm->isBusy());
    }
}

// A voucher add whose reply was lost is read back: the voucher that landed opens
// the door and is sold; one that did not land leaves nothing behind.
TEST_F(WifiDoor, AVoucherAddWhoseReplyWasLostIsReadBackBeforeTheDoorFails) {
    const struct {
        sim::SimFault::Kind fault;
        bool added;
    } cases[] = {
        {sim::SimFault::Kind::DropAfter, true}, // added, the connection gone before the reply
        {sim::SimFault::Kind::Raw, false},      // the connection gone before the add
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.added);
        for (const char* path : {"/ip/hotspot/active", "/ip/hotspot/user"})
            for (const auto& row : router.items(QString::fromLatin1(path)))
                router.removeItem(QString::fromLatin1(path), row.value(QStringLiteral(".id")));
        sales.recorded.clear();
        codes = 0;
        const int adds = received(QStringLiteral("/ip/hotspot/user/add"));
        sim::SimFault fault;
        fault.kind = c.fault;
        fault.command = QStringLiteral("/ip/hotspot/user/add");
        fault.closeAfter = true;
        server->addFault(fault);
        auto vm = make();
        const auto said = open(*vm);
        server->clearFaults();
        if (c.added) {
            EXPECT_EQ(said, std::nullopt);
        } else {
            EXPECT_EQ(said, QStringLiteral("Could not open the door. Check the router connection and try again."));
        }
        EXPECT_EQ(router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), "DOOR1").has_value(),
                  c.added);
        EXPECT_EQ(router.findItem(QStringLiteral("/ip/hotspot/active"), QStringLiteral("user"), "DOOR1").has_value(),
                  c.added);
        EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/add")) - adds, 1) << "no add is repeated";
        EXPECT_EQ(sales.recorded.size(), c.added ? 1 : 0);
        EXPECT_FALSE(vm->isBusy());
    }
}

// The sale and the saved phone belong to the router the door was opened on,
// even when the preferences name another router by the time its login is answered.
TEST_F(WifiDoor, TheSaleAndThePhoneGoToTheRouterAndShopTheDoorOpenedOn) {
    auto vm = make();
    QObject::connect(server.get(), &sim::RouterSimServer::sentenceReceived, server.get(), [this] {
        if (server->received().last().words.value(0) == QLatin1String("/ip/hotspot/active/login")) {
            storedRouter = QStringLiteral("R2");
            storedShop = QStringLiteral("S2");
        }
    });
    EXPECT_EQ(open(*vm), std::nullopt);
    ASSERT_EQ(sales.recorded.size(), 1);
    EXPECT_EQ(sales.recorded.first().routerId, QStringLiteral("R1"));
    EXPECT_EQ(sales.recorded.first().shopId, QStringLiteral("S1"));
    EXPECT_TRUE(await(cloud.documents().get(QStringLiteral("routers/R1/wifi_door_contacts/AABBCC000001"))).exists);
    EXPECT_FALSE(await(cloud.documents().get(QStringLiteral("routers/R2/wifi_door_contacts/AABBCC000001"))).exists);
}

TEST_F(WifiDoor, AnUnrecordedSaleIsReported) {
    sales.recordAnswer = false;
    auto vm = make();
    EXPECT_EQ(open(*vm), WifiDoorViewModel::kSaleNotRecorded);
    EXPECT_TRUE(router.findItem(QStringLiteral("/ip/hotspot/active"), QStringLiteral("user"), "DOOR1"))
        << "the customer is online all the same";
}

TEST_F(WifiDoor, ChecksComeFirstAndWriteNothing) {
    router.addItem(QStringLiteral("/ip/hotspot/active"), {{QStringLiteral("user"), QStringLiteral("X")},
                                                          {QStringLiteral("mac-address"), "AA:BB:CC:00:00:09"}});
    auto vm = make();
    denied = {ShopPermission::wifiDoorUse};
    EXPECT_EQ(open(*vm), shopPermissionDenied(ShopPermission::wifiDoorUse));
    denied.clear();
    EXPECT_EQ(open(*vm, QStringLiteral("nonsense")), QStringLiteral("Invalid MAC address. Use AA:BB:CC:DD:EE:FF."));
    EXPECT_EQ(await(vm->openDoor(kDoorMac, QStringLiteral("  "), "Up2h", kDoorPlan, "all", std::nullopt)),
              QStringLiteral("Enter a name."));
    EXPECT_EQ(await(vm->openDoor(kDoorMac, QStringLiteral("A"), QString(), kDoorPlan, "all", std::nullopt)),
              QStringLiteral("Select a plan."));
    blockedPlan = true;
    EXPECT_EQ(open(*vm), QStringLiteral("Your account cannot create or print vouchers for the plan \"Up2h\" on this "
                                        "router. Ask a shop admin."));
    blockedPlan = false;
    EXPECT_EQ(open(*vm, QStringLiteral("aa:bb:cc:00:00:09")), QStringLiteral("User is already active."));
    EXPECT_EQ(vm->status(), QString());
    EXPECT_EQ(open(*vm, QStringLiteral("AA:BB:CC:00:00:05")),
              QStringLiteral("This phone is not connected to the Wi-Fi yet. Ask the customer to connect to this "
                             "router's Wi-Fi, then try again."));
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/add")), 0);

    // Found through its static IP, the device logs in with the MAC of that row.
    EXPECT_EQ(open(*vm, QStringLiteral("AA:BB:CC:00:00:05"), QStringLiteral(" 10.5.50.7 ")), std::nullopt);
    EXPECT_EQ(
        router.findItem(QStringLiteral("/ip/hotspot/active"), QStringLiteral("user"), "DOOR1")->value("mac-address"),
        kDoorMac);
}

TEST_F(WifiDoor, LookingADeviceUpByItsAddress) {
    router.addItem(QStringLiteral("/ip/hotspot/host"),
                   {{QStringLiteral("mac-address"), QStringLiteral("d2-00-00-00-00-05")},
                    {QStringLiteral("address"), QStringLiteral("10.5.50.8")}});
    router.addItem(QStringLiteral("/ip/hotspot/host"), {{QStringLiteral("address"), QStringLiteral("10.5.50.9")}});
    auto vm = make();
    const struct {
        QString ip;
        std::optional<QString> error;
        std::optional<QString> mac;
        bool random;
    } cases[] = {
        {QStringLiteral("  "), QStringLiteral("No IP in the QR code."), std::nullopt, false},
        {QStringLiteral("10.5.50.99"), QStringLiteral("Device not found. Ask them to reconnect to the Wi-Fi."),
         std::nullopt, false},
        {QStringLiteral("10.5.50.9"), QStringLiteral("Could not read the device MAC."), std::nullopt, false},
        {QStringLiteral("10.5.50.7"), std::nullopt, kDoorMac, true}, // "AA" is locally administered
        {QStringLiteral(" 10.5.50.8 "), std::nullopt, QStringLiteral("D2:00:00:00:00:05"), true},
    };
    for (const auto& c : cases) {
        const DeviceLookup r = await(vm->resolveScannedIp(c.ip));
        EXPECT_EQ(r.error, c.error) << c.ip.toStdString();
        EXPECT_EQ(r.mac, c.mac) << c.ip.toStdString();
        EXPECT_EQ(r.isRandom, c.random) << c.ip.toStdString();
    }
    connected = false;
    EXPECT_EQ(await(vm->resolveScannedIp(QStringLiteral("10.5.50.7"))).error,
              QStringLiteral("Could not check the device. Check the router connection and try again."));
    for (const char* mac : {"02:00", "a6", "0E:11", "1A-00", "x0e"})
        EXPECT_TRUE(isRandomMac(QString::fromLatin1(mac))) << mac;
    for (const char* mac : {"AB:00", "A", "04:11", "x2:00"}) EXPECT_FALSE(isRandomMac(QString::fromLatin1(mac))) << mac;
}

TEST_F(WifiDoor, AViewModelGoneBeforeItsReplyIsLeftAlone) {
    const auto start = [](WifiDoorViewModel& vm) {
        return started(vm.openDoor(kDoorMac, QStringLiteral("Ma Ma"), QStringLiteral("Up2h"), kDoorPlan,
                                   QStringLiteral("hotspot1"), std::nullopt));
    };
    for (const char* command :
         {"/ip/hotspot/active/print", "/ip/hotspot/host/print", "/ip/hotspot/user/add", "/ip/hotspot/active/login"}) {
        SCOPED_TRACE(command);
        expectLeftAloneWhenGone<WifiDoorViewModel>(make(), QString::fromLatin1(command), start);
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/active")))
            router.removeItem(QStringLiteral("/ip/hotspot/active"), row.value(QStringLiteral(".id")));
    }
}
