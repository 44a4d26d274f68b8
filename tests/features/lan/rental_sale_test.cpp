/*
 * Runs FirestoreRentalSaleRecorder against a cloud fixture and a simulated router on a loopback
 * socket, and checks the result it returns, the sale record it leaves and the fetch it makes
 * through the router. A test builds a recorder, starts a sale with record and usually hands it to
 * finish, which gives it real socket time and fake clock time by turns. The sales of one test
 * share the store, the clock and the channel, so clock time spent on one has passed for the next
 * as well. Steps swapped for an hour's wait bring out the recorder's own time limits without any
 * real waiting.
 */
#include "features/lan/service/rental_sale_recorder.h"

#include "core/routeros/command_executor_service.h"
#include "core/services/sales/sales_service.h"
#include "core/utils/async.h"
#include "features/users/service/extension_sale_recorder.h"
#include "tests/core/services/sales/sales_cloud_fixture.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_voucher_lists.h"

namespace qm::rental_sale_tests {
namespace {

class RentalSale : public sales_test::SalesCloud {
protected:
    void SetUp() override {
        SalesCloud::SetUp();
        router.defineMenu(QStringLiteral("/system/identity"), sim::MenuSpec{true, QString(), {}});
        server = std::make_unique<sim::RouterSimServer>(router, clock);
        server->setCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
        // Listening comes before the credentials are built, since they carry the port the server
        // has bound.
        ASSERT_TRUE(server->listen());
        const RouterCredentials creds{QStringLiteral("127.0.0.1"), server->port(), QStringLiteral("admin"),
                                      QStringLiteral("secret")};
        channel = std::make_shared<CommandExecutorService>(ChannelMode::local, creds, QString(), true,
                                                           CommandChannelSettings{.clock = &clock});
        fetches = sim::scriptFetches(router, {sim::SimFetchAnswer::body(QStringLiteral("{\"result\":\"recorded\"}"))});
    }
    RentalSaleRequest request(const QString& routerId = QStringLiteral("r1")) const {
        return RentalSaleRequest{routerId, QStringLiteral("S"), QStringLiteral("ether5"),
                                 QStringLiteral("Rent ether5_5120:1:0:2:0:0:0"), QStringLiteral("rent")};
    }
    // Gives the data of the first record under r1 whose id opens with rent_, or none if there is
    // no such record. Extension sales, whose ids open with ext_, are passed over.
    std::optional<QVariantMap> rentSale() {
        const auto snap = test::run(cloud->documents().query(cloud::Query(QStringLiteral("routers/r1/sales"))));
        for (const auto& d : snap.docs)
            if (d.id.startsWith(QLatin1String("rent_"))) return d.data;
        return std::nullopt;
    }
    // Only starts the sale: the caller may get it back unfinished, so the recorder has to outlive
    // the run.
    std::unique_ptr<sales_test::Started<ExtensionSale>> record(const FirestoreRentalSaleRecorder& recorder,
                                                               const QString& routerId = QStringLiteral("r1")) {
        return sales_test::start(recorder.record(request(routerId), channel));
    }
    // Lets the fetch over the loopback socket and the fake-clock waits run until the sale is done.
    void finish(sales_test::Started<ExtensionSale>& run) {
        // A round waits up to 50 ms of real time for the socket and then moves the fake clock by 1
        // s. Forty rounds thus give about 2 s real and 40 s fake, more than the recorder's 15 s
        // limits. The real wait goes first so that a fetch under way can be answered before a
        // limit comes nearer. A sale already done leaves the clock alone.
        for (int i = 0; i < 40 && !run.done; ++i) {
            test::spinUntil([&run] { return run.done; }, std::chrono::milliseconds(50));
            clock.advance(std::chrono::seconds(1));
            test::drainEvents();
        }
        // A failure here returns from finish only, and the calling test runs on.
        ASSERT_TRUE(run.done);
    }

    SalesService sales{store, clock, [] { return std::optional<QString>(QStringLiteral("owner@shop.test")); }};
    // Members are destroyed in reverse order, so the channel is let go before the server, and the
    // server before the router it was built on.
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    std::shared_ptr<sim::SimFetchScript> fetches;
};

// The sale is made for r2, whose tracking is off, in place of the default r1. That is a result of
// its own, not a failure, and the use must not be pushed either.
TEST_F(RentalSale, TrackingOffWritesNothingAndFetchesNothing) {
    setRouter(QStringLiteral("r2"), false);
    FirestoreRentalSaleRecorder recorder(sales, clock, [] { return QStringLiteral("127.0.0.1"); });
    auto run = record(recorder, QStringLiteral("r2"));
    finish(*run);
    EXPECT_EQ(run->value, ExtensionSale::trackingOff());
    EXPECT_EQ(rentSale(), std::nullopt);
    EXPECT_TRUE(fetches->requests.isEmpty());
}

TEST_F(RentalSale, AFreeRentalIsRecordedAndItsUsePushedOnce) {
    FirestoreRentalSaleRecorder recorder(sales, clock, [] { return QStringLiteral("127.0.0.1"); });
    auto run = record(recorder);
    finish(*run);
    EXPECT_EQ(run->value, ExtensionSale::recorded()) << run->value.detail.value_or(QString()).toStdString();
    const auto sale = rentSale();
    ASSERT_TRUE(sale);
    const QString batchId = sale->value(QStringLiteral("batch_id")).toString();
    // A QDateTime given no zone is in local time, so the expected milliseconds follow the time
    // zone of the machine running the test.
    EXPECT_TRUE(batchId.startsWith(QStringLiteral("rent_") +
                                   QString::number(QDateTime(QDate(2026, 3, 7), QTime(10, 0)).toMSecsSinceEpoch()) +
                                   QLatin1Char('_')))
        << batchId.toStdString();
    EXPECT_EQ(sale->value(QStringLiteral("kind")).toString(), QStringLiteral("rent"));
    EXPECT_EQ(sale->value(QStringLiteral("port")).toString(), QStringLiteral("ether5"));
    EXPECT_EQ(sale->value(QStringLiteral("plan_name")).toString(), QStringLiteral("Rent ether5_5120:1:0:2:0:0:0"));
    EXPECT_EQ(sale->value(QStringLiteral("count")).toLongLong(), 1);
    // A second request would mean the same use was pushed twice.
    ASSERT_EQ(fetches->requests.size(), 1);
    EXPECT_TRUE(fetches->requests.first().value(QStringLiteral("url")).endsWith(QLatin1String("&u=rent-ether5")))
        << fetches->requests.first().value(QStringLiteral("url")).toStdString();
}

TEST_F(RentalSale, AnUnreadableFlagAndASilentCloudGiveTheirTexts) {
    // With reads failing, the flag is unknown, and that must be told as a failure and not taken
    // for tracking being off.
    store.failGets = -1;
    FirestoreRentalSaleRecorder recorder(sales, clock, [] { return QStringLiteral("127.0.0.1"); });
    auto unreadable = record(recorder);
    finish(*unreadable);
    EXPECT_EQ(unreadable->value, ExtensionSale::failed(QStringLiteral("could not read whether sale tracking is on")));
    // Reads work again from here, as silentWrite below still gets its flag from the store.
    store.failGets = 0;

    FirestoreRentalSaleRecorder silentFlag(sales, clock);
    // The hour is far beyond the recorder's limit, so only that limit can end the sale.
    silentFlag.trackingState = [this](QString) -> QCoro::Task<SaleTracking> {
        co_await delay(clock, std::chrono::hours(1));
        co_return SaleTracking::on;
    };
    auto flag = record(silentFlag);
    // Pins the limit to the millisecond: still waiting at 14,999 ms, ended at 15,000 ms.
    clock.advance(std::chrono::milliseconds(14'999));
    test::drainEvents();
    EXPECT_FALSE(flag->done);
    clock.advance(std::chrono::milliseconds(1));
    test::drainEvents();
    ASSERT_TRUE(flag->done);
    EXPECT_EQ(flag->value, ExtensionSale::failed(QStringLiteral("timed out reading whether sale tracking is on")));

    FirestoreRentalSaleRecorder silentWrite(sales, clock);
    silentWrite.recordBatch = [this](SaleBatchRecord) -> QCoro::Task<bool> {
        co_await delay(clock, std::chrono::hours(1));
        co_return true;
    };
    auto write = record(silentWrite);
    // One step of 15 s is enough only if the save has begun before the clock moves; a limit that
    // started later would still be running.
    clock.advance(std::chrono::seconds(15));
    test::drainEvents();
    ASSERT_TRUE(write->done);
    EXPECT_EQ(write->value, ExtensionSale::failed(QStringLiteral("timed out saving the sale record")));
    // Covers all three sales above: none of them got as far as pushing the use.
    EXPECT_TRUE(fetches->requests.isEmpty());
}

// Two sales of one millisecond (a double press, or two devices): two records.
TEST_F(RentalSale, TwoSalesInOneMillisecondAreTwoRecords) {
    FirestoreRentalSaleRecorder rentals(sales, clock, [] { return QStringLiteral("127.0.0.1"); });
    FirestoreExtensionSaleRecorder extensions(sales, clock, [] { return QStringLiteral("127.0.0.1"); });
    const auto rent = [&]() { return sales_test::start(rentals.record(request(), channel)); };
    const auto extend = [&]() {
        const ExtensionSaleRequest r{QStringLiteral("r1"), QStringLiteral("S"), QStringLiteral("AB12"),
                                     QStringLiteral("Day_1:0:0:0:0:0:999999999")};
        return sales_test::start(extensions.record(r, channel));
    };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<sales_test::Started<ExtensionSale>>()> sell;
        QString prefix;
    };
    const QString ms = QString::number(clock.now().toMSecsSinceEpoch());
    for (const Case& c :
         {Case{"rent", rent, QStringLiteral("rent_")}, Case{"extension", extend, QStringLiteral("ext_")}}) {
        SCOPED_TRACE(c.name);
        // Both sales start before either is finished, because finish moves the clock and would
        // give them different times.
        auto first = c.sell();
        auto second = c.sell();
        finish(*first);
        finish(*second);
        const auto snap = test::run(cloud->documents().query(cloud::Query(QStringLiteral("routers/r1/sales"))));
        QStringList ids;
        for (const auto& d : snap.docs)
            if (d.id.startsWith(c.prefix + ms + QLatin1Char('_'))) ids << d.id;
        // Two sales under the same id would be one document, and the count would be 1.
        EXPECT_EQ(ids.size(), 2) << ids.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(RentalSale, AMemberOfAnotherShopCannotWriteIt) {
    const QString other =
        test::run(cloud->accounts().signUp(QStringLiteral("other@b.test"), QStringLiteral("pass-word"))).uid;
    test::run(
        cloud->documents().set(QStringLiteral("shops/B"), {{QStringLiteral("owner_id"), other},
                                                           {QStringLiteral("allowed_users"), QVariantList{other}}}));
    // Uses the same store as the owner's service but names the other member, who belongs to shop B
    // only.
    SalesService theirs{store, clock, [] { return std::optional<QString>(QStringLiteral("other@b.test")); }};
    FirestoreRentalSaleRecorder recorder(theirs, clock, [] { return QStringLiteral("127.0.0.1"); });
    auto run = record(recorder);
    finish(*run);
    EXPECT_EQ(run->value.state, ExtensionSaleState::failed);
    EXPECT_TRUE(fetches->requests.isEmpty());
    // The owner signs in again so that the check below reads r1's sales with an account of that
    // shop.
    test::run(cloud->accounts().signIn(QStringLiteral("owner@shop.test"), QStringLiteral("pass-word")));
    EXPECT_EQ(rentSale(), std::nullopt);
}

} // namespace
} // namespace qm::rental_sale_tests
