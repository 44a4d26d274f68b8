#include "core/scripts/plans/onlogin_script.h"
#include "core/scripts/voucher_expiry_script.h"
#include "core/scripts/voucher_marker.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/users/model/limit_forms.h"
#include "features/users/model/voucher_check_labels.h"
#include "features/users/model/voucher_check_texts.h"
#include "features/users/viewmodel/voucher_check_view_model.h"
#include "tests/features/vouchers/lists_sim_fixture.h"
#include "tools/routersim/sim_hotspot.h"
#include "tests/support/cloud/embedded_sales_shop.h"

#include <QUrl>
#include <QUrlQuery>

using namespace qm;
using namespace qm::liststest;
using qm::sim::SimFetchAnswer;

namespace voucher_check_view_model_test {

const QString kDayPlan = QStringLiteral("1Day_0:1:0:1:0:0:1000:0:0:0:0:0");
const QString kMac = QStringLiteral("AA:BB:CC:00:00:01");

QDateTime routerTime(int y, int mo, int d, int h = 0, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

class VoucherCheck : public ListsSim {
protected:
    void SetUp() override {
        ListsSim::SetUp();
        sim::setRouterClock(router, routerTime(2026, 12, 14, 9, 0), sim::SimDateForm::v7);
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), kDayPlan}});
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                       {{QStringLiteral("name"), QStringLiteral("default")}});
    }

    std::unique_ptr<VoucherCheckViewModel> make(bool admin = true) {
        VoucherCheckDeps d;
        d.router = routerSource();
        d.clock = &clock;
        d.sales = &sales;
        d.ownership = ownership(admin);
        d.can = [](ShopPermission) { return true; };
        d.shopId = [] { return QStringLiteral("S1"); };
        d.relayHost = [] { return QStringLiteral("10.0.0.1"); };
        return std::make_unique<VoucherCheckViewModel>(std::move(d));
    }

    static QString email(const QString& batch) { return batchMarkerEmail(batch); }

    QString addSession(const QString& user, const QString& mac = kMac) {
        router.addItem(QStringLiteral("/ip/hotspot/cookie"),
                       {{QStringLiteral("user"), user}, {QStringLiteral("mac-address"), mac}});
        return router.addItem(QStringLiteral("/ip/hotspot/active"),
                              {{QStringLiteral("user"), user},
                               {QStringLiteral("mac-address"), mac},
                               {QStringLiteral("address"), QStringLiteral("10.5.50.9")},
                               {QStringLiteral("uptime"), QStringLiteral("10m")},
                               {QStringLiteral("bytes-in"), QStringLiteral("100")},
                               {QStringLiteral("bytes-out"), QStringLiteral("200")}});
    }

    sim::SimItem user(const QString& name) const {
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/user")))
            if (row.value(QStringLiteral("name")) == name) return row;
        return {};
    }
};

} // namespace voucher_check_view_model_test

using namespace voucher_check_view_model_test;

TEST_F(VoucherCheck, ClearingTheMacEndsAfterOnePassOrReportsTheDeviceThatLogsBackIn) {
    const struct {
        bool comesBack;
        int removals;
        std::chrono::seconds waited;
    } cases[] = {{false, 1, 2s}, {true, 2, 4s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comesBack);
        const QString code = c.comesBack ? QStringLiteral("BACK") : QStringLiteral("GONE");
        addUser(code, QStringLiteral("-at:2026-12-13 10:00:00"), kDayPlan, {{QStringLiteral("mac-address"), kMac}});
        addSession(code);
        if (c.comesBack) sim::keepLoggingBackIn(router, code, kMac);
        auto vm = make();
        await(vm->lookup(code));
        ASSERT_TRUE(vm->info());
        EXPECT_TRUE(vm->info()->online);
        const int removedBefore = received(QStringLiteral("/ip/hotspot/active/remove"));
        const QDateTime start = clock.now();

        const auto result = await(vm->clearMac(), 10s);

        EXPECT_EQ(received(QStringLiteral("/ip/hotspot/active/remove")) - removedBefore, c.removals);
        EXPECT_EQ(start.msecsTo(clock.now()), std::chrono::milliseconds(c.waited).count()) << "a pause per pass";
        EXPECT_EQ(user(code).value(QStringLiteral("mac-address")), QStringLiteral("00:00:00:00:00:00"));
        if (c.comesBack) {
            EXPECT_EQ(result, QStringLiteral("Voucher \"BACK\" logged in again straight away from AA:BB:CC:00:00:01. "
                                             "That device still has the code."));
        } else {
            EXPECT_EQ(result, std::nullopt);
            EXPECT_FALSE(vm->info()->online) << "looked up again afterwards";
        }
        EXPECT_FALSE(vm->busy());
    }
}

TEST_F(VoucherCheck, RightsFollowTheScopeAndViewOnlyRefusesEveryAction) {
    saleDocument(QStringLiteral("1700000000001"), QStringLiteral("staff@shop.test"));
    saleDocument(QStringLiteral("1700000000002"), QStringLiteral("boss@shop.test"));
    addUser(QStringLiteral("V1"), QStringLiteral("-at:2026-12-13 10:00:00"), kDayPlan,
            {{QStringLiteral("email"), email(QStringLiteral("1700000000001"))}});
    addUser(QStringLiteral("V2"), QStringLiteral("-at:2026-12-13 10:00:00"), kDayPlan,
            {{QStringLiteral("email"), email(QStringLiteral("1700000000002"))}});
    addSession(QStringLiteral("V2"));
    const struct {
        bool admin;
        SaleTracking tracking;
        const char* code;
        std::optional<VoucherViewOnly> viewOnly;
    } cases[] = {
        {true, SaleTracking::on, "V2", std::nullopt},
        {false, SaleTracking::off, "V2", std::nullopt},
        {false, SaleTracking::on, "V1", std::nullopt},
        {false, SaleTracking::on, "V2", VoucherViewOnly::notYours},
        {false, SaleTracking::unknown, "V1", VoucherViewOnly::unchecked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.admin << " " << int(c.tracking) << " " << c.code);
        sales.trackingOf[QStringLiteral("R1")] = c.tracking;
        auto vm = make(c.admin);
        await(vm->lookup(QString::fromLatin1(c.code)));
        ASSERT_TRUE(vm->info());
        EXPECT_EQ(vm->viewOnly(), c.viewOnly);
        EXPECT_EQ(vm->mayChange(), !c.viewOnly);
        EXPECT_EQ(vm->canExtend(), !c.viewOnly);
        EXPECT_EQ(vm->canDelete(), !c.viewOnly);
        if (!c.viewOnly) continue;
        const int writes = received(QStringLiteral("/ip/hotspot/active/remove")) +
                           received(QStringLiteral("/ip/hotspot/user/remove")) +
                           received(QStringLiteral("/ip/hotspot/user/set")) +
                           received(QStringLiteral("/system/script/add"));
        EXPECT_EQ(await(vm->kick()), kVoucherViewOnlyRefusal);
        EXPECT_EQ(await(vm->deleteVoucher()), kVoucherViewOnlyRefusal);
        EXPECT_EQ(await(vm->clearMac()), kVoucherViewOnlyRefusal);
        EXPECT_EQ(await(vm->updateMac(kMac)), kVoucherViewOnlyRefusal);
        EXPECT_EQ(await(vm->resetUsage({}, {})).value_or(QString()), kVoucherViewOnlyRefusal);
        EXPECT_EQ(await(vm->extend({}, kDayPlan)).message, kVoucherViewOnlyRefusal);
        EXPECT_EQ(received(QStringLiteral("/ip/hotspot/active/remove")) +
                      received(QStringLiteral("/ip/hotspot/user/remove")) +
                      received(QStringLiteral("/ip/hotspot/user/set")) + received(QStringLiteral("/system/script/add")),
                  writes)
            << "nothing reaches the router";
        EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/user")).size(), 2);
    }
}

TEST_F(VoucherCheck, OverlappingLookUpsEndOnTheLaterCodeWithItsOwnRights) {
    saleDocument(QStringLiteral("1700000000001"), QStringLiteral("staff@shop.test"));
    saleDocument(QStringLiteral("1700000000002"), QStringLiteral("boss@shop.test"));
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::on;
    // The first code is online (more to read), so its look-up ends after the second's.
    addUser(QStringLiteral("SLOW"), QStringLiteral("-at:2026-12-13 10:00:00"), kDayPlan,
            {{QStringLiteral("email"), email(QStringLiteral("1700000000001"))}, {QStringLiteral("mac-address"), kMac}});
    addSession(QStringLiteral("SLOW"));
    addUser(QStringLiteral("FAST"), QStringLiteral("printed"), kDayPlan,
            {{QStringLiteral("email"), email(QStringLiteral("1700000000002"))}});
    auto vm = make(false);
    QStringList published;
    QObject::connect(vm.get(), &VoucherCheckViewModel::voucherChanged, vm.get(), [&] {
        if (vm->info()) published << vm->info()->name;
    });

    auto first = test::capture(vm->lookup(QStringLiteral("SLOW")));
    auto second = test::capture(vm->lookup(QStringLiteral("FAST")));
    ASSERT_TRUE(drive([&] { return first->done && second->done; }));

    EXPECT_EQ(published, QStringList{QStringLiteral("FAST")}) << "the older look-up publishes nothing";
    ASSERT_TRUE(vm->info());
    EXPECT_EQ(vm->info()->name, QStringLiteral("FAST"));
    EXPECT_FALSE(vm->mayChange());
    EXPECT_EQ(vm->viewOnly(), VoucherViewOnly::notYours);
    EXPECT_FALSE(vm->loading());
    EXPECT_EQ(vm->error(), std::nullopt);
}

TEST_F(VoucherCheck, ExtendingAnEndedVoucherRecordsTheSaleAndPushesItsUse) {
    const QString code = QStringLiteral("A B&C");
    const struct {
        SaleTracking tracking;
        QList<SimFetchAnswer> answers;
        ExtensionSaleState state;
        const char* detail;
        int fetches;
        std::chrono::seconds waited;
    } cases[] = {
        {SaleTracking::on,
         {SimFetchAnswer::body(QStringLiteral("{\"result\": \"recorded\"}"), 2)},
         ExtensionSaleState::recorded,
         nullptr,
         1,
         0s},
        {SaleTracking::on,
         {SimFetchAnswer::body(QStringLiteral("{\"result\":\"duplicate\"}"))},
         ExtensionSaleState::recorded,
         nullptr,
         1,
         0s},
        {SaleTracking::on,
         {SimFetchAnswer::body(QStringLiteral("{\"ok\":true}"))},
         ExtensionSaleState::failed,
         "the VPS gave no answer",
         3,
         6s},
        {SaleTracking::on,
         {SimFetchAnswer::body(QStringLiteral("{\"result\":\"unknown_batch\"}"))},
         ExtensionSaleState::failed,
         "the VPS answered \"unknown_batch\"",
         3,
         6s},
        // A fetch left unanswered ends at its deadline and the channel starts over on a fresh
        // connection: each later try reaches the router and times out there too.
        {SaleTracking::on,
         {SimFetchAnswer::silence()},
         ExtensionSaleState::failed,
         "the router could not reach the VPS: ",
         3,
         66s},
        {SaleTracking::off,
         {SimFetchAnswer::body(QStringLiteral("{\"result\":\"recorded\"}"))},
         ExtensionSaleState::trackingOff,
         nullptr,
         0,
         0s},
        {SaleTracking::unknown,
         {SimFetchAnswer::body(QStringLiteral("{\"result\":\"recorded\"}"))},
         ExtensionSaleState::failed,
         "could not read whether sale tracking is on",
         0,
         0s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.tracking) << " " << (c.detail ? c.detail : ""));
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/user")))
            router.removeItem(QStringLiteral("/ip/hotspot/user"), row.value(QStringLiteral(".id")));
        sales.recorded.clear();
        sales.trackingOf[QStringLiteral("R1")] = c.tracking;
        auto fetches = sim::scriptFetches(router, c.answers);
        addUser(code, QStringLiteral("-at:2026-12-01 10:00:00 -et:2026-12-02 10:00:00"), kDayPlan,
                {{QStringLiteral("disabled"), QStringLiteral("true")},
                 {QStringLiteral("email"), email(QStringLiteral("1700000000003"))}});
        const int logLines = int(sim::simLogMessages(router).size());
        auto vm = make();
        await(vm->lookup(code));
        ASSERT_TRUE(vm->info());
        const QStringList plans = await(vm->loadPlans());
        EXPECT_EQ(plans, QStringList{kDayPlan}) << "managed plans only";
        const auto now = await(vm->readRouterClock());
        ASSERT_EQ(now, routerTime(2026, 12, 14, 9, 0));
        ExtendForm form(*vm->info(), plans, *now);
        const QDateTime start = clock.now();

        const ExtendResult result = await(vm->extend(form.edit(), form.planName()), c.waited > 6s ? 25s : 5s);

        EXPECT_EQ(result.message, std::nullopt);
        EXPECT_EQ(result.sale.state, c.state);
        if (c.detail) {
            EXPECT_TRUE(result.sale.detail.value_or(QString()).startsWith(QString::fromUtf8(c.detail)))
                << result.sale.detail.value_or(QString()).toStdString();
        }
        EXPECT_EQ(start.secsTo(clock.now()), c.waited.count());
        const sim::SimItem row = user(code);
        const VoucherStamps stamps =
            VoucherStamps::parse(row.value(QStringLiteral("comment")), row.value(QStringLiteral("email")));
        EXPECT_EQ(stamps.end, routerTime(2026, 12, 15, 9, 0)) << "router now + 1 d";
        EXPECT_EQ(stamps.activation, routerTime(2026, 12, 1, 10, 0));
        EXPECT_TRUE(sentences(QStringLiteral("/system/script/add"))
                        .last()
                        .join(QLatin1Char(' '))
                        .contains(QStringLiteral(" disabled=no")));
        ASSERT_TRUE(vm->info()) << "looked up again";
        EXPECT_FALSE(vm->info()->disabled);
        EXPECT_EQ(sim::simLogMessages(router).mid(logLines),
                  QStringList{QStringLiteral("Quillmeade: A B&C extended by staff@shop.test")});
        const bool written = c.tracking == SaleTracking::on;
        ASSERT_EQ(sales.recorded.size(), written ? 1 : 0);
        if (written) {
            const SaleBatchRecord& sale = sales.recorded.first();
            EXPECT_TRUE(sale.batchId.startsWith(QStringLiteral("ext_%1_").arg(start.toMSecsSinceEpoch())))
                << sale.batchId.toStdString();
            EXPECT_EQ(sale.planName, kDayPlan);
            EXPECT_EQ(sale.count, 1);
            EXPECT_EQ(sale.cleanComment, QStringLiteral("extend"));
            EXPECT_EQ(sale.shopId, QStringLiteral("S1"));
            EXPECT_EQ(sale.extra.value(QStringLiteral("extends_code")).toString(), code);
        }
        ASSERT_EQ(fetches->requests.size(), c.fetches);
        const QString batchId = written ? sales.recorded.first().batchId : QString();
        const QString url = QStringLiteral("http://10.0.0.1:3000/voucher-used?b=%1&u=A%20B%26C").arg(batchId);
        for (const auto& r : fetches->requests) EXPECT_EQ(r.value(QStringLiteral("url")), url);
        router.removeFilter(fetches->filterId);
    }
}

// On the embedded cloud with its rules, a member who may extend and nothing else sells the extension.
TEST_F(VoucherCheck, AnExtensionsSaleIsWrittenUnderTheCloudsRules) {
    test::EmbeddedSalesShop shop(clock, {QStringLiteral("voucher.extend")}, QStringLiteral("S1"), QStringLiteral("R1"));
    const QString code = QStringLiteral("EXT1");
    auto fetches = sim::scriptFetches(router, {SimFetchAnswer::body(QStringLiteral("{\"result\":\"recorded\"}"))});
    addUser(code, QStringLiteral("-at:2026-12-01 10:00:00 -et:2026-12-02 10:00:00"), kDayPlan,
            {{QStringLiteral("email"), email(QStringLiteral("1700000000003"))}});
    VoucherCheckDeps d;
    d.router = routerSource();
    d.clock = &clock;
    d.sales = shop.sales.get();
    d.ownership = ownership(true);
    d.can = [](ShopPermission p) { return p == ShopPermission::voucherCheck || p == ShopPermission::voucherExtend; };
    d.shopId = [] { return QStringLiteral("S1"); };
    d.relayHost = [] { return QStringLiteral("10.0.0.1"); };
    VoucherCheckViewModel vm(std::move(d));
    await(vm.lookup(code));
    ASSERT_TRUE(vm.info());
    const QStringList plans = await(vm.loadPlans());
    const auto now = await(vm.readRouterClock());
    ASSERT_TRUE(now);
    ExtendForm form(*vm.info(), plans, *now);
    const QDateTime start = clock.now();
    const ExtendResult result = await(vm.extend(form.edit(), form.planName()));
    EXPECT_EQ(result.message, std::nullopt);
    EXPECT_EQ(result.sale.state, ExtensionSaleState::recorded) << result.sale.detail.value_or(QString()).toStdString();
    ASSERT_EQ(fetches->requests.size(), 1);
    const QString batchId =
        QUrlQuery(QUrl(fetches->requests.first().value(QStringLiteral("url")))).queryItemValue(QStringLiteral("b"));
    EXPECT_TRUE(batchId.startsWith(QStringLiteral("ext_%1_").arg(start.toMSecsSinceEpoch()))) << batchId.toStdString();
    const auto sale = shop.sale(batchId);
    ASSERT_TRUE(sale);
    EXPECT_EQ(sale->value("kind").toString(), QStringLiteral("extend"));
    EXPECT_EQ(sale->value("extends_code").toString(), code);
    EXPECT_EQ(sale->value("net_amount").toInt(), 1000);
    EXPECT_EQ(sale->value("shop_id").toString(), QStringLiteral("S1"));
    EXPECT_EQ(sale->value("creator_email").toString(), shop.email);
    router.removeFilter(fetches->filterId);
}

TEST_F(VoucherCheck, ResetClearsTheCountersAndStartOrChangesNothingWhileASessionStays) {
    const QString comment = QStringLiteral("-at:2026-12-13 10:00:00 -et:2026-12-14 10:00:00");
    for (const bool sessionStays : {false, true}) {
        SCOPED_TRACE(sessionStays);
        const QString code = sessionStays ? QStringLiteral("STAYS") : QStringLiteral("RESET");
        addUser(code, comment, kDayPlan,
                {{QStringLiteral("bytes-in"), QStringLiteral("5000")},
                 {QStringLiteral("bytes-out"), QStringLiteral("7000")},
                 {QStringLiteral("packets-in"), QStringLiteral("50")},
                 {QStringLiteral("uptime"), QStringLiteral("1h")}});
        addSession(code);
        if (sessionStays)
            sim::refuseRemoval(router, QStringLiteral("/ip/hotspot/active"), QStringLiteral("user"), code);
        const sim::SimItem before = user(code);
        const int resets = received(QStringLiteral("/ip/hotspot/user/reset-counters"));
        const int logLines = int(sim::simLogMessages(router).size());
        auto vm = make();
        await(vm->lookup(code));
        ASSERT_TRUE(vm->info());
        ResetForm form(*vm->info(), await(vm->readRouterClock()));
        ASSERT_TRUE(form.ready());

        const auto result = await(vm->resetUsage(form.data(), form.expiry()));

        const sim::SimItem after = user(code);
        if (sessionStays) {
            const QString text = result.value_or(QString());
            EXPECT_TRUE(text.startsWith(QStringLiteral("Could not log \"STAYS\" out, so its usage was not reset: ")))
                << text.toStdString();
            EXPECT_TRUE(text.contains(sim::kSimRemoveRefusal)) << text.toStdString();
            EXPECT_EQ(after, before) << "nothing changed";
            EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/reset-counters")), resets);
            EXPECT_EQ(sim::simLogMessages(router).size(), logLines);
            continue;
        }
        EXPECT_EQ(result, std::nullopt);
        for (const char* counter : {"bytes-in", "bytes-out", "packets-in"})
            EXPECT_EQ(after.value(QString::fromLatin1(counter)), QStringLiteral("0")) << counter;
        EXPECT_EQ(after.value(QStringLiteral("uptime")), QStringLiteral("0s"));
        EXPECT_FALSE(after.value(QStringLiteral("comment")).contains(QStringLiteral("-at:")));
        EXPECT_EQ(
            VoucherStamps::parse(after.value(QStringLiteral("comment")), after.value(QStringLiteral("email"))).end,
            routerTime(2026, 12, 15, 9, 0))
            << "a full window from the router's now";
        EXPECT_EQ(after.value(QStringLiteral("disabled")), QStringLiteral("false")) << "enabled by the rewrite";
        EXPECT_EQ(sim::simLogMessages(router).mid(logLines),
                  QStringList{QStringLiteral("Quillmeade: usage reset for RESET by staff@shop.test")});
        EXPECT_FALSE(vm->info()->online);
        EXPECT_EQ(vm->info()->totalBytesIn(), 0);
    }
}

// The router refuses the extension, or the connection drops after it applied it and before it answered: a
// refusal is told as one, and after a lost answer the router is read before the shop is told, so an extension
// that landed is told and sold as one and one that cannot be read back is not told as refused.
TEST_F(VoucherCheck, AnExtensionWhoseReplyIsLostIsToldAsTheRouterHoldsIt) {
    enum class Told { refused, landed, unknown };
    const struct {
        const char* name;
        sim::SimFault::Kind fault;
        bool readBackFails;
        Told told;
    } cases[] = {{"refused", sim::SimFault::Kind::Trap, false, Told::refused},
                 {"read back", sim::SimFault::Kind::DropAfter, false, Told::landed},
                 {"read back refused", sim::SimFault::Kind::DropAfter, true, Told::unknown}};
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::off;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = QStringLiteral("EXT-%1").arg(int(c.told));
        addUser(code, QStringLiteral("-at:2026-12-01 10:00:00 -et:2026-12-02 10:00:00"), kDayPlan,
                {{QStringLiteral("disabled"), QStringLiteral("true")},
                 {QStringLiteral("email"), email(QStringLiteral("1700000000003"))}});
        auto vm = make();
        await(vm->lookup(code));
        ASSERT_TRUE(vm->info());
        const QStringList plans = await(vm->loadPlans());
        const auto now = await(vm->readRouterClock());
        ASSERT_TRUE(now);
        ExtendForm form(*vm->info(), plans, *now);
        sim::SimFault lost;
        lost.kind = c.fault;
        lost.command = QStringLiteral("/system/script/run");
        server->addFault(lost);
        bool dropped = false;
        const int filter = router.addFilter(
            [&](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                if (req.command == QLatin1String("/system/script/run")) dropped = true;
                if (c.readBackFails && dropped && req.command == QLatin1String("/ip/hotspot/user/print"))
                    throw sim::SimTrap(QStringLiteral("failure: table busy"));
                return next();
            });

        const ExtendResult result = await(vm->extend(form.edit(), form.planName()), 30s);
        router.removeFilter(filter);

        ASSERT_TRUE(dropped || c.told == Told::refused);
        const sim::SimItem row = user(code);
        EXPECT_EQ(VoucherStamps::parse(row.value(QStringLiteral("comment")), row.value(QStringLiteral("email"))).end,
                  c.told == Told::refused ? routerTime(2026, 12, 2, 10, 0) : routerTime(2026, 12, 15, 9, 0));
        const QString message = result.message.value_or(QString());
        if (c.told == Told::refused) {
            EXPECT_TRUE(message.startsWith(QStringLiteral("The router refused to extend \"%1\": ").arg(code)) &&
                        message.endsWith(QStringLiteral(". No sale was recorded.")))
                << message.toStdString();
        } else if (c.told == Told::unknown) {
            EXPECT_TRUE(message.startsWith(QStringLiteral("Failed to extend: ")) &&
                        message.contains(QStringLiteral("could not be read back")))
                << message.toStdString();
            EXPECT_NE(result.sale.state, ExtensionSaleState::trackingOff) << "no sale step ran";
        } else {
            EXPECT_EQ(result.message, std::nullopt) << message.toStdString();
            EXPECT_EQ(result.sale.state, ExtensionSaleState::trackingOff);
            ASSERT_TRUE(vm->info()) << "looked up again";
            EXPECT_FALSE(vm->info()->disabled);
        }
    }
}

// The extension landed but its answer was lost, and the customer logged in before the app read the voucher back:
// the on-login script put the missing activation stamp in front of the extension it read. The read-back tells the
// extension as written, once, and it is not sent again.
TEST_F(VoucherCheck, AnExtensionWhoseReplyIsLostAndALoginStampedSinceIsToldAsWritten) {
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::off;
    const QString code = QStringLiteral("EXT-LOGIN");
    addUser(code, QStringLiteral("-dl:1000"), kDayPlan,
            {{QStringLiteral("disabled"), QStringLiteral("true")},
             {QStringLiteral("email"), email(QStringLiteral("1700000000003-e20261202100000"))}});
    auto vm = make();
    await(vm->lookup(code));
    ASSERT_TRUE(vm->info());
    const QStringList plans = await(vm->loadPlans());
    const auto now = await(vm->readRouterClock());
    ASSERT_TRUE(now);
    ExtendForm form(*vm->info(), plans, *now);
    sim::SimFault lost;
    lost.kind = sim::SimFault::Kind::DropAfter;
    lost.command = QStringLiteral("/system/script/run");
    server->addFault(lost);
    int runs = 0;
    bool stamped = false;
    const int filter = router.addFilter(
        [&](sim::SimRouter& r, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
            if (req.command == QLatin1String("/system/script/run")) ++runs;
            if (runs > 0 && !stamped && req.command == QLatin1String("/ip/hotspot/user/print")) {
                stamped = true;
                const sim::SimItem row = *r.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), code);
                const QString comment = row.value(QStringLiteral("comment"));
                if (!comment.contains(QLatin1String("-at:")))
                    r.updateItem(QStringLiteral("/ip/hotspot/user"), row.value(QStringLiteral(".id")),
                                 {{QStringLiteral("comment"), QStringLiteral("-at:2026-12-14 09:05:00 ") + comment}});
                else
                    stamped = false;
            }
            return next();
        });

    const ExtendResult result = await(vm->extend(form.edit(), form.planName()), 30s);
    router.removeFilter(filter);

    ASSERT_TRUE(stamped) << "the login stamped the extension after it was written";
    EXPECT_EQ(runs, 1) << "the extension was not sent again";
    EXPECT_EQ(result.message, std::nullopt) << result.message.value_or(QString()).toStdString();
    const sim::SimItem row = user(code);
    EXPECT_TRUE(row.value(QStringLiteral("comment")).startsWith(QLatin1String("-at:2026-12-14 09:05:00 ")));
    EXPECT_EQ(VoucherStamps::parse(row.value(QStringLiteral("comment")), row.value(QStringLiteral("email"))).emailEnd,
              routerTime(2026, 12, 15, 9, 0));
}

// A usage reset whose counter reset or new limits the router applied without an answer reaching the app: the
// router is read before the shop is told, so the reset is told as done; a refusal stays a refusal.
TEST_F(VoucherCheck, AResetWhoseAnswersAreLostIsToldAsTheRouterHoldsIt) {
    const struct {
        const char* command;
        sim::SimFault::Kind fault;
        const char* told; // none: done
    } cases[] = {
        {"/ip/hotspot/user/reset-counters", sim::SimFault::Kind::DropAfter, nullptr},
        {"/system/script/run", sim::SimFault::Kind::DropAfter, nullptr},
        {"/ip/hotspot/user/reset-counters", sim::SimFault::Kind::Trap, "The router refused to reset the usage of"},
        {"/system/script/run", sim::SimFault::Kind::Trap, "was reset, but the router refused the new limits"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.command << " " << (c.told ? c.told : "done"));
        const QString code = QStringLiteral("RST%1").arg(++n);
        addUser(code, QStringLiteral("-at:2026-12-13 10:00:00 -et:2026-12-14 10:00:00"), kDayPlan,
                {{QStringLiteral("bytes-in"), QStringLiteral("5000")},
                 {QStringLiteral("bytes-out"), QStringLiteral("7000")},
                 {QStringLiteral("uptime"), QStringLiteral("1h")}});
        auto vm = make();
        await(vm->lookup(code));
        ASSERT_TRUE(vm->info());
        ResetForm form(*vm->info(), await(vm->readRouterClock()));
        ASSERT_TRUE(form.ready());
        sim::SimFault fault;
        fault.kind = c.fault;
        fault.command = QString::fromLatin1(c.command);
        server->addFault(fault);

        const auto result = await(vm->resetUsage(form.data(), form.expiry()), 30s);

        const sim::SimItem after = user(code);
        if (c.told) {
            EXPECT_TRUE(result.value_or(QString()).contains(QString::fromLatin1(c.told)))
                << result.value_or(QString()).toStdString();
            continue;
        }
        EXPECT_EQ(result, std::nullopt) << result.value_or(QString()).toStdString();
        EXPECT_EQ(after.value(QStringLiteral("uptime")), QStringLiteral("0s"));
        EXPECT_EQ(
            VoucherStamps::parse(after.value(QStringLiteral("comment")), after.value(QStringLiteral("email"))).end,
            routerTime(2026, 12, 15, 9, 0));
    }
}

// A delete whose answer is lost after the router removed the voucher is told as done once the router shows it
// gone; when the router cannot be read back, the text says that nothing is known.
TEST_F(VoucherCheck, ADeleteWhoseAnswerIsLostIsToldAsTheRouterHoldsIt) {
    for (const bool readBackFails : {false, true}) {
        SCOPED_TRACE(readBackFails ? "read back refused" : "read back");
        const QString code = readBackFails ? QStringLiteral("DEL2") : QStringLiteral("DEL1");
        addUser(code, QStringLiteral("printed"), kDayPlan);
        auto vm = make();
        await(vm->lookup(code));
        ASSERT_TRUE(vm->info());
        sim::SimFault lost;
        lost.kind = sim::SimFault::Kind::DropAfter;
        lost.command = QStringLiteral("/ip/hotspot/user/remove");
        server->addFault(lost);
        bool removed = false;
        const int filter = router.addFilter(
            [&](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                if (req.command == QLatin1String("/ip/hotspot/user/remove")) removed = true;
                if (readBackFails && removed && req.command == QLatin1String("/ip/hotspot/user/print"))
                    throw sim::SimTrap(QStringLiteral("failure: table busy"));
                return next();
            });

        const auto result = await(vm->deleteVoucher(), 30s);
        router.removeFilter(filter);

        ASSERT_TRUE(removed);
        EXPECT_TRUE(user(code).isEmpty()) << "the router removed it";
        if (readBackFails) {
            const QString text = result.value_or(QString());
            EXPECT_TRUE(text.startsWith(QStringLiteral("Failed to delete: ")) &&
                        text.contains(QStringLiteral("could not be read back")))
                << text.toStdString();
        } else {
            EXPECT_EQ(result, std::nullopt) << result.value_or(QString()).toStdString();
            EXPECT_FALSE(vm->info());
        }
    }
}

// A voucher the router's auto-delete removed after the look-up: the delete answered "no such item" is done as
// asked, and the voucher is no longer shown.
TEST_F(VoucherCheck, ADeleteOfAVoucherTheRouterRemovedMeanwhileIsDone) {
    const QString code = QStringLiteral("GONE1");
    addUser(code, QStringLiteral("-at:2026-12-01 10:00:00 -et:2026-12-02 10:00:00"), kDayPlan,
            {{QStringLiteral("disabled"), QStringLiteral("yes")}});
    auto vm = make();
    await(vm->lookup(code));
    ASSERT_TRUE(vm->info());
    ASSERT_TRUE(router.removeItem(QStringLiteral("/ip/hotspot/user"), user(code).value(QStringLiteral(".id"))));
    const int removes = received(QStringLiteral("/ip/hotspot/user/remove"));

    const auto result = await(vm->deleteVoucher(), 30s);

    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/remove")), removes + 1);
    EXPECT_EQ(result, std::nullopt) << result.value_or(QString()).toStdString();
    EXPECT_FALSE(vm->info());
    EXPECT_FALSE(vm->busy());
}

// A MAC binding set or cleared whose answer is lost after the router applied it is told as done once the router
// shows it.
TEST_F(VoucherCheck, ABindingWhoseAnswerIsLostIsToldAsTheRouterHoldsIt) {
    const struct {
        const char* typed;
        const char* held; // the binding the router holds afterwards
    } cases[] = {{"aa-bb-cc-00-00-09", "AA:BB:CC:00:00:09"}, {"", "00:00:00:00:00:00"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString code = QStringLiteral("MAC%1").arg(++n);
        addUser(code, QStringLiteral("printed"), kDayPlan, {{QStringLiteral("mac-address"), kMac}});
        auto vm = make();
        await(vm->lookup(code));
        ASSERT_TRUE(vm->info());
        sim::SimFault lost;
        lost.kind = sim::SimFault::Kind::DropAfter;
        lost.command = QStringLiteral("/ip/hotspot/user/set");
        server->addFault(lost);
        const int drops = received(QStringLiteral("/ip/hotspot/user/set"));

        const auto result = await(vm->updateMac(QString::fromLatin1(c.typed)), 30s);

        ASSERT_EQ(received(QStringLiteral("/ip/hotspot/user/set")), drops + 1);
        EXPECT_EQ(user(code).value(QStringLiteral("mac-address")), QString::fromLatin1(c.held));
        EXPECT_EQ(result, std::nullopt) << result.value_or(QString()).toStdString();
    }
}

// A kick whose answer is lost after the router ended the session is told as done once the router shows no
// session of the code left.
// A session the router ended itself between the kick's read and its removal (logged off, cut by the
// enforcement): the removal answered "no such item" is done as asked.
TEST_F(VoucherCheck, AKickOfASessionTheRouterEndedMeanwhileIsDone) {
    const QString code = QStringLiteral("KICK2");
    addUser(code, QStringLiteral("-at:2026-12-13 10:00:00 -et:2026-12-14 10:00:00"), kDayPlan);
    const QString session = addSession(code);
    auto vm = make();
    await(vm->lookup(code));
    ASSERT_TRUE(vm->info() && vm->info()->online);
    const int filter = router.addFilter(
        [&](sim::SimRouter& r, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
            if (req.command == QLatin1String("/ip/hotspot/active/remove"))
                r.removeItem(QStringLiteral("/ip/hotspot/active"), session);
            return next();
        });

    const auto result = await(vm->kick(), 30s);
    router.removeFilter(filter);

    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/active/remove")), 1);
    EXPECT_EQ(result, std::nullopt) << result.value_or(QString()).toStdString();
    ASSERT_TRUE(vm->info()) << "looked up again";
    EXPECT_FALSE(vm->info()->online);
}

TEST_F(VoucherCheck, AKickWhoseAnswerIsLostIsToldAsTheRouterHoldsIt) {
    const QString code = QStringLiteral("KICK1");
    addUser(code, QStringLiteral("-at:2026-12-13 10:00:00 -et:2026-12-14 10:00:00"), kDayPlan);
    addSession(code);
    auto vm = make();
    await(vm->lookup(code));
    ASSERT_TRUE(vm->info() && vm->info()->online);
    sim::SimFault lost;
    lost.kind = sim::SimFault::Kind::DropAfter;
    lost.command = QStringLiteral("/ip/hotspot/active/remove");
    server->addFault(lost);

    const auto result = await(vm->kick(), 30s);

    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/active/remove")), 1);
    EXPECT_TRUE(router.items(QStringLiteral("/ip/hotspot/active")).isEmpty()) << "the router ended it";
    EXPECT_EQ(result, std::nullopt) << result.value_or(QString()).toStdString();
    ASSERT_TRUE(vm->info()) << "looked up again";
    EXPECT_FALSE(vm->info()->online);
}

// Another code looked up on the same router while an action on the first still waits for the router: when
// the action ends, the screen keeps the later code (its buttons act on what is shown), and the first is not
// read back over it.
TEST_F(VoucherCheck, AnActionEndingAfterAnotherCodeWasLookedUpLeavesThatCodeShown) {
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::off;
    const struct {
        const char* name;
        const char* held;
        std::function<std::function<bool()>(VoucherCheckViewModel&)> press;
    } cases[] = {
        {"extend", "/system/script/run",
         [](VoucherCheckViewModel& m) {
             ExtendForm form(*m.info(), {kDayPlan}, routerTime(2026, 12, 14, 9, 0));
             return started(m.extend(form.edit(), form.planName()));
         }},
        {"reset", "/ip/hotspot/user/reset-counters",
         [](VoucherCheckViewModel& m) { return started(m.resetUsage({}, {})); }},
        {"kick", "/ip/hotspot/active/remove", [](VoucherCheckViewModel& m) { return started(m.kick()); }},
        {"bind a MAC", "/ip/hotspot/user/set",
         [](VoucherCheckViewModel& m) { return started(m.updateMac(QStringLiteral("DD:00:00:00:00:01"))); }},
        {"clear the MAC", "/ip/hotspot/user/set", [](VoucherCheckViewModel& m) { return started(m.clearMac()); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString first = QStringLiteral("FIRST%1").arg(n);
        const QString later = QStringLiteral("LATER%1").arg(n++);
        addUser(first, QStringLiteral("-at:2026-12-13 10:00:00 -et:2026-12-14 10:00:00"), kDayPlan,
                {{QStringLiteral("mac-address"), kMac}});
        addSession(first);
        addUser(later, QStringLiteral("printed"), kDayPlan);
        auto vm = make();
        await(vm->lookup(first));
        ASSERT_TRUE(vm->info());

        const QString held = QString::fromLatin1(c.held);
        sim::SimFault hold;
        hold.kind = sim::SimFault::Kind::Delay;
        hold.command = held;
        hold.delay = 3s;
        hold.times = 1;
        server->addFault(hold);
        const int before = received(held);
        const auto done = c.press(*vm);
        ASSERT_TRUE(test::spinUntil([&] { return received(held) > before; })) << "the write was not sent";
        const auto looked = started(vm->lookup(later));
        ASSERT_TRUE(drive([&] { return looked() && done(); }, 30s));
        server->clearFaults();

        ASSERT_TRUE(vm->info());
        EXPECT_EQ(vm->info()->name, later);
        EXPECT_FALSE(vm->loading());
        EXPECT_FALSE(vm->busy());
    }
}

// Another shop selected while an extension waits for the router's answer: its sale is the shop's whose
// voucher was extended.
TEST_F(VoucherCheck, AnExtensionsSaleIsFiledUnderTheShopItWasMadeIn) {
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::on;
    auto fetches = sim::scriptFetches(router, {SimFetchAnswer::body(QStringLiteral("{\"result\":\"recorded\"}"))});
    const QString code = QStringLiteral("SHOP1");
    addUser(code, QStringLiteral("-at:2026-12-01 10:00:00 -et:2026-12-02 10:00:00"), kDayPlan,
            {{QStringLiteral("email"), email(QStringLiteral("1700000000003"))}});
    QString shop = QStringLiteral("S1");
    VoucherCheckDeps d;
    d.router = routerSource();
    d.clock = &clock;
    d.sales = &sales;
    d.ownership = ownership(true);
    d.can = [](ShopPermission) { return true; };
    d.shopId = [&shop] { return shop; };
    d.relayHost = [] { return QStringLiteral("10.0.0.1"); };
    VoucherCheckViewModel vm(std::move(d));
    await(vm.lookup(code));
    ASSERT_TRUE(vm.info());
    ExtendForm form(*vm.info(), {kDayPlan}, routerTime(2026, 12, 14, 9, 0));
    sim::SimFault hold;
    hold.kind = sim::SimFault::Kind::Delay;
    hold.command = QStringLiteral("/system/script/run");
    hold.delay = 2s;
    server->addFault(hold);
    const int before = received(hold.command);
    auto extended = test::capture(vm.extend(form.edit(), form.planName()));
    ASSERT_TRUE(test::spinUntil([&] { return received(hold.command) > before; }));
    shop = QStringLiteral("S2");
    ASSERT_TRUE(drive([&] { return extended->done; }, 10s));

    ASSERT_TRUE(extended->value);
    EXPECT_EQ(extended->value->message, std::nullopt);
    ASSERT_EQ(sales.recorded.size(), 1);
    EXPECT_EQ(sales.recorded.first().shopId, QStringLiteral("S1"));
    EXPECT_EQ(sales.recorded.first().routerId, QStringLiteral("R1"));
    router.removeFilter(fetches->filterId);
}

namespace voucher_check_view_model_test {

// The plan's own on-login script on its router profile, as the plan service writes it.
void withOnLogin(sim::SimRouter& r, const QString& plan) {
    auto params = onLoginParamsFromPlanName(plan, QStringLiteral("10.99.0.1"));
    ASSERT_TRUE(params);
    params->salePush = false;
    for (const auto& row : r.items(QStringLiteral("/ip/hotspot/user/profile")))
        if (row.value(QStringLiteral("name")) == plan)
            r.updateItem(QStringLiteral("/ip/hotspot/user/profile"), row.value(QStringLiteral(".id")),
                         {{QStringLiteral("on-login"), buildOnLoginScript(*params)}});
}

} // namespace voucher_check_view_model_test

// The customer logs in after the look-up read the voucher and before the member's extension, reset or MAC
// edit is written: the plan's on-login script stamps the voucher ("-at:" of a voucher that lacked one, the
// first login's "-at:" and "-et:" of an unused one), and what it stamped stays beside the member's change.
TEST_F(VoucherCheck, AWriteAfterTheOnLoginScriptStampedTheVoucherKeepsItsStamps) {
    const QString loginAt = QStringLiteral("-at:2026-12-14 09:00:00");
    const QString newMac = QStringLiteral("AA:BB:CC:00:00:09");
    enum class Write { extend, reset, mac };
    const struct {
        const char* name;
        Write write;
        const char* comment;
        std::optional<QDateTime> end; // the end the router holds afterwards
    } cases[] = {
        {"extension", Write::extend, "-et:2026-12-14 20:00:00", routerTime(2026, 12, 15, 20, 0)},
        {"reset of an unused voucher", Write::reset, "printed", routerTime(2026, 12, 15, 9, 0)},
        {"MAC binding", Write::mac, "-et:2026-12-14 20:00:00", routerTime(2026, 12, 14, 20, 0)},
    };
    withOnLogin(router, kDayPlan);
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::off;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = QStringLiteral("RACE%1").arg(++n);
        addUser(code, QString::fromLatin1(c.comment), kDayPlan,
                {{QStringLiteral("uptime"), QStringLiteral("0s")},
                 {QStringLiteral("bytes-in"), QStringLiteral("4000")},
                 {QStringLiteral("email"), email(QStringLiteral("1700000000003"))}});
        auto vm = make();
        await(vm->lookup(code));
        ASSERT_TRUE(vm->info());
        const auto now = await(vm->readRouterClock());
        ASSERT_TRUE(now);
        const QStringList plans = await(vm->loadPlans());

        // The program has read the voucher; the router's own script writes it now.
        sim::HotspotLogin login;
        login.user = code;
        const sim::HotspotLoginResult in = sim::hotspotLogin(router, login);
        ASSERT_TRUE(in.accepted) << in.refusal.toStdString();
        ASSERT_FALSE(in.scriptError) << in.scriptError->reason.toStdString();
        ASSERT_TRUE(user(code).value(QStringLiteral("comment")).startsWith(loginAt))
            << user(code).value(QStringLiteral("comment")).toStdString();

        switch (c.write) {
        case Write::extend: {
            ExtendForm form(*vm->info(), plans, *now);
            const ExtendResult result = await(vm->extend(form.edit(), form.planName()), 30s);
            EXPECT_EQ(result.message, std::nullopt) << result.message.value_or(QString()).toStdString();
            break;
        }
        case Write::reset: {
            ResetForm form(*vm->info(), now);
            ASSERT_TRUE(form.ready());
            const auto result = await(vm->resetUsage(form.data(), form.expiry()), 30s);
            EXPECT_EQ(result, std::nullopt) << result.value_or(QString()).toStdString();
            EXPECT_EQ(user(code).value(QStringLiteral("bytes-in")), QStringLiteral("0")) << "the member's reset";
            break;
        }
        case Write::mac: {
            const auto result = await(vm->updateMac(newMac), 30s);
            EXPECT_EQ(result, std::nullopt) << result.value_or(QString()).toStdString();
            EXPECT_EQ(user(code).value(QStringLiteral("mac-address")), newMac) << "the member's binding";
            break;
        }
        }

        const sim::SimItem after = user(code);
        const QString comment = after.value(QStringLiteral("comment"));
        const VoucherStamps stamps = VoucherStamps::parse(comment, after.value(QStringLiteral("email")));
        EXPECT_EQ(stamps.end, c.end) << comment.toStdString();
        if (c.write == Write::reset)
            EXPECT_FALSE(comment.contains(QStringLiteral("-at:"))) << "a reset starts the voucher anew";
        else
            EXPECT_TRUE(comment.startsWith(loginAt)) << "the login's stamp stays: " << comment.toStdString();
        EXPECT_TRUE(stamps.started) << comment.toStdString();
        EXPECT_FALSE(vm->busy());
    }
}

// The router's voucher expiry fires after the look-up read the voucher and before the member's extension is
// written: the voucher it removed is not made again, and the extension is told as refused with no sale.
TEST_F(VoucherCheck, AnExtensionAfterTheExpiryRemovedTheVoucherIsRefusedAndSellsNothing) {
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::on;
    const QString code = QStringLiteral("EXPIRED1");
    addUser(code, QStringLiteral("-at:2026-12-13 10:00:00 -et:2026-12-14 10:00:00"), kDayPlan,
            {{QStringLiteral("email"), email(QStringLiteral("1700000000003"))}});
    auto vm = make();
    await(vm->lookup(code));
    ASSERT_TRUE(vm->info());
    ExtendForm form(*vm->info(), {kDayPlan}, routerTime(2026, 12, 14, 9, 0));

    const sim::RosRunResult fired = sim::RosScriptInterpreter(router).run(voucherExpiryScriptSource());
    ASSERT_TRUE(fired.ok());
    ASSERT_TRUE(user(code).isEmpty());

    const ExtendResult result = await(vm->extend(form.edit(), form.planName()), 30s);
    EXPECT_EQ(result.message, QStringLiteral("The router refused to extend \"EXPIRED1\": the voucher is no longer on "
                                             "the router. No sale was recorded."));
    EXPECT_TRUE(user(code).isEmpty()) << "not made again";
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty()) << "the run's script is removed";
    EXPECT_TRUE(sales.recorded.isEmpty());
}

// A voucher whose comment carries a note in Myanmar is extended with that note as it stands (the script guard
// would write it as ASCII stand-ins).
TEST_F(VoucherCheck, AnExtensionKeepsANoteAboveAsciiAsItReads) {
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::off;
    const QString note = QString::fromUtf8("\xe1\x80\x99\xe1\x80\xbe\xe1\x80\xac\xe1\x80\x85\xe1\x80\xaf");
    const QString code = QStringLiteral("NOTE1");
    addUser(code, QStringLiteral("-at:2026-12-13 20:00:00 -et:2026-12-14 20:00:00 ") + note, kDayPlan,
            {{QStringLiteral("email"), email(QStringLiteral("1700000000003"))}});
    auto vm = make();
    await(vm->lookup(code));
    ASSERT_TRUE(vm->info());
    ExtendForm form(*vm->info(), {kDayPlan}, routerTime(2026, 12, 14, 9, 0));

    const ExtendResult result = await(vm->extend(form.edit(), form.planName()), 30s);

    EXPECT_EQ(result.message, std::nullopt) << result.message.value_or(QString()).toStdString();
    EXPECT_EQ(user(code).value(QStringLiteral("comment")),
              QStringLiteral("-at:2026-12-13 20:00:00 -et:2026-12-15 20:00:00 ") + note);
}
