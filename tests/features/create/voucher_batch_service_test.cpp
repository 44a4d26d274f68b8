// The voucher batch as a service, without a screen: on the simulated router,
// with the allowance, the day's report, the sales over the embedded cloud and
// the local rows as the fixture keeps them.
#include "tests/features/create/create_sim_fixture.h"

#include "core/services/membership/shop_permission.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/create/service/voucher_batch_service.h"
#include "core/services/router/selected_router.h"
#include "tests/support/cloud/embedded_sales_shop.h"
#include "tests/support/recording_sales.h"
#include "tests/support/two_routers.h"

namespace qm::createtest {
namespace batch_service_tests {

class BatchService : public BatchSim {
public:
    void SetUp() override {
        BatchSim::SetUp();
        make(services());
    }

    void TearDown() override {
        service.reset();
        BatchSim::TearDown();
    }

    // The service over `seams`, everything it tells kept; `heard` also hears each status.
    void make(VoucherBatchSeams seams, std::function<void(const QString&)> heard = {}) {
        VoucherBatchService::Events e;
        e.status = [this, heard = std::move(heard)](const QString& text) {
            statuses << text;
            if (heard) heard(text);
        };
        e.progress = [this](qint64 made, qint64 of) { progress << std::pair{made, of}; };
        e.landed = [this](qint64 n) { landed = n; };
        e.sheet = [this](const QString& path) { sheet = path; };
        e.made = [this](const CreatedVoucherBatch& batch) { made << batch; };
        e.settledLater = [this](const QString& id, const QString& text) { settledLater << std::pair{id, text}; };
        e.busy = [] { return false; };
        service = std::make_unique<VoucherBatchService>(std::move(seams), std::move(e));
    }

    // `count` codes of the one-hour plan (500 each) through the fixture's router.
    VoucherBatchRequest requestFor(qint64 count, const QString& output = kOutputVirtual) {
        VoucherBatchRequest r;
        r.router = services().router();
        r.routerId = routerId;
        r.plan = QStringLiteral("1Hour");
        r.profile = kHourPlan;
        r.server = QStringLiteral("all");
        r.output = output;
        r.shopName = QStringLiteral("Shop");
        r.creatorName = QStringLiteral("Ann");
        r.count = count;
        r.codeLength = 6;
        return r;
    }

    VoucherBatchOutcome runBatch(VoucherBatchRequest request) {
        VoucherBatchOutcome out;
        runPatiently([&]() -> QCoro::Task<> { out = co_await service->run(std::move(request)); }());
        return out;
    }

    std::unique_ptr<VoucherBatchService> service;
    QStringList statuses;
    QList<std::pair<qint64, qint64>> progress;
    std::optional<qint64> landed;
    std::optional<QString> sheet;
    QList<CreatedVoucherBatch> made;
    QList<std::pair<QString, QString>> settledLater;
};

// 301 vouchers: two scripts of 300 and 1 line, counted by the marker, charged once, sold on the embedded cloud
// and saved as virtual rows.
TEST_F(BatchService, AWholeBatchIsWrittenInChunksChargedOnceAndSoldOnTheCloud) {
    test::EmbeddedSalesShop shop(clock, {QStringLiteral("voucher.create")}, shopId, routerId);
    auto seams = services();
    seams.sales = shop.sales.get();
    make(seams);
    const VoucherBatchOutcome out = runBatch(requestFor(301));
    ASSERT_FALSE(out.error) << out.error->toStdString();
    EXPECT_FALSE(out.heldBatch);
    ASSERT_EQ(made.size(), 1);
    const QString id = batchIdFromEmail(made.first().email).value_or(QString());
    ASSERT_FALSE(id.isEmpty());

    QStringList added;
    for (const auto& w : sentences(QStringLiteral("/system/script/add"))) added << w.value(1);
    EXPECT_EQ(added,
              (QStringList{QStringLiteral("=name=batch_%1_0").arg(id), QStringLiteral("=name=batch_%1_300").arg(id)}));
    EXPECT_TRUE(scripts().isEmpty());
    EXPECT_TRUE(statuses.contains(QStringLiteral("Applying batch 1 of 2 to router...")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Applying batch 2 of 2 to router...")));
    EXPECT_EQ(progress, (QList<std::pair<qint64, qint64>>{{0, 301}, {300, 301}, {301, 301}}));
    EXPECT_EQ(statuses.last(), QStringLiteral("Done!"));

    QStringList codes = made.first().codes;
    QStringList onRouter = markedNames();
    codes.sort();
    onRouter.sort();
    EXPECT_EQ(onRouter, codes);
    EXPECT_EQ(landed, 301);
    ASSERT_EQ(ledger.reserves.size(), 1);
    EXPECT_EQ(ledger.reserves.first().cost, 301 * 500);
    EXPECT_TRUE(ledger.refunds.isEmpty());
    const auto sale = shop.sale(id);
    ASSERT_TRUE(sale);
    EXPECT_EQ(sale->value(QStringLiteral("count")).toInt(), 301);
    EXPECT_EQ(saved.value(VoucherService::kVirtualVouchersTable).size(), 301);
    EXPECT_EQ(reports->virtuals.value(QStringLiteral("report-1Hour")), 301);
}

// Two add lines refused by the router: the allowance of those two comes back, the sale and the rows cover the
// eight that landed, and the batch says so.
TEST_F(BatchService, WhatTheRouterRefusedIsRefundedAndNotSold) {
    refuseAdds({2, 5});
    const VoucherBatchOutcome out = runBatch(requestFor(10));
    ASSERT_FALSE(out.error) << out.error->toStdString();
    EXPECT_EQ(landed, 8);
    EXPECT_EQ(markedNames().size(), 8);
    ASSERT_EQ(ledger.refunds.size(), 1);
    EXPECT_EQ(ledger.refunds.first().amount, 2 * 500);
    EXPECT_EQ(ledger.refunds.first().note, QStringLiteral("8 of 10 created"));
    ASSERT_EQ(sales.recorded.size(), 1);
    EXPECT_EQ(sales.recorded.first().count, 8);
    EXPECT_EQ(saved.value(VoucherService::kVirtualVouchersTable).size(), 8);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.first().codes.size(), 8);
    EXPECT_TRUE(statuses.contains(QStringLiteral("⚠️ Only 8 of 10 vouchers were created on the router.")));
}

// What stops a batch before anything is written: each refusal is typed, and the router hears no write.
TEST_F(BatchService, RefusalsComeBeforeAnyWrite) {
    mayCreate = false;
    EXPECT_EQ(service->permissionRefusal(), shopPermissionDenied(ShopPermission::voucherCreate));
    mayCreate = true;
    EXPECT_FALSE(service->permissionRefusal());

    blocked << kHourPlan;
    const auto access = service->planRefusal(kHourPlan, QStringLiteral("all"), routerId);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->blockedPlan, QStringLiteral("1Hour"));
    blocked.clear();
    const auto name = service->planRefusal(kHourPlan, QString::fromUtf8("ဆိုင်"), routerId);
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->blockedPlan);
    EXPECT_TRUE(name->text.startsWith(QStringLiteral("The hotspot server name holds"))) << name->text.toStdString();
    EXPECT_FALSE(service->planRefusal(kHourPlan, QStringLiteral("all"), routerId));

    // Too little allowance: the shortfall, no reservation kept, nothing written.
    ledger.balance = 1'000;
    VoucherBatchOutcome out = runBatch(requestFor(3));
    ASSERT_TRUE(out.shortfall);
    EXPECT_EQ(out.shortfall->balance, 1'000);
    EXPECT_EQ(out.shortfall->cost, 1'500);
    EXPECT_EQ(out.error, QStringLiteral("Not enough voucher credit: this batch costs 1500, you have 1000. Ask a shop "
                                        "admin."));

    // A code space too small: the keyspace refusal, and the whole reservation back.
    ledger.balance = 1'000'000;
    VoucherBatchRequest tiny = requestFor(20);
    tiny.codeLength = 1;
    out = runBatch(tiny);
    ASSERT_TRUE(out.keyspace);
    EXPECT_EQ(out.error, out.keyspace->message());
    ASSERT_EQ(ledger.refunds.size(), 1);
    EXPECT_EQ(ledger.refunds.first().amount, 20 * 500);
    EXPECT_EQ(ledger.balance, 1'000'000);

    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), 0);
    EXPECT_TRUE(users().isEmpty());
    EXPECT_TRUE(made.isEmpty());
    EXPECT_TRUE(sales.recorded.isEmpty());
}

// The router restarts as the second of three scripts runs and stays down past the read-back: the batch is
// held with its whole charge; once the router answers, the held batch is settled from its marker.
TEST_F(BatchService, AHeldBatchIsSettledFromItsMarkerOnceTheRouterAnswers) {
    auto seams = services();
    seams.linesPerScript = 10;
    bool armed = false;
    make(seams, [this, &armed](const QString& text) {
        if (armed || text != QStringLiteral("Applying batch 2 of 3 to router...")) return;
        armed = true;
        sim::SimFault f;
        f.kind = sim::SimFault::Kind::Restart;
        f.command = QStringLiteral("/system/script/run");
        f.delay = 10min;
        server->addFault(f);
    });

    const VoucherBatchOutcome out = runBatch(requestFor(30));
    EXPECT_TRUE(armed);
    ASSERT_TRUE(out.heldBatch);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->contains(*out.heldBatch));
    EXPECT_TRUE(service->hasPending());
    EXPECT_EQ(ledger.reserves.size(), 1);
    EXPECT_TRUE(ledger.refunds.isEmpty());
    EXPECT_TRUE(sales.recorded.isEmpty());
    EXPECT_TRUE(made.isEmpty());
    EXPECT_EQ(markedNames().size(), 20);

    server->restart(0ms);
    runPatiently(service->settlePending());
    EXPECT_FALSE(service->hasPending());
    ASSERT_EQ(settledLater.size(), 1);
    EXPECT_EQ(settledLater.first().first, *out.heldBatch);
    EXPECT_EQ(
        settledLater.first().second,
        QStringLiteral("Batch %1 settled once the router answered: 20 of 30 vouchers were made.").arg(*out.heldBatch));
    EXPECT_EQ(landed, 20);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.first().codes.size(), 20);
    ASSERT_EQ(sales.recorded.size(), 1);
    EXPECT_EQ(sales.recorded.first().count, 20);
    ASSERT_EQ(ledger.refunds.size(), 1);
    EXPECT_EQ(ledger.refunds.first().amount, 10 * 500);
    EXPECT_EQ(saved.value(VoucherService::kVirtualVouchersTable).size(), 20);
    EXPECT_TRUE(scripts().isEmpty());
}

// A batch's POS users are read back on the router it was made on, in code order, without the ones deleted since.
TEST_F(BatchService, ABatchsUsersAreReadBackByItsMarkerInCodeOrder) {
    ASSERT_FALSE(runBatch(requestFor(5, kOutputPos)).error);
    ASSERT_EQ(made.size(), 1);
    const CreatedVoucherBatch batch = made.first();
    const QString gone = batch.codes.at(2);
    for (const auto& u : users())
        if (u.value(QStringLiteral("name")) == gone)
            router.removeItem(QStringLiteral("/ip/hotspot/user"), u.value(QStringLiteral(".id")));
    QList<UnusedUser> read;
    run([&]() -> QCoro::Task<> { read = co_await service->batchUsers(batch); }());
    QStringList names;
    for (const UnusedUser& u : read) names << u.code;
    QStringList want = batch.codes;
    want.removeAll(gone);
    EXPECT_EQ(names, want);
    // A POS batch saves no rows: the print run reads the users back.
    EXPECT_TRUE(saved.isEmpty());
}

} // namespace batch_service_tests
} // namespace qm::createtest

namespace qm::createtest {
namespace batch_service_two_router_tests {

using test::TwoRouters;

const QString kPlan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");

class BatchServiceTwoRouters : public TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters([](sim::SimRouter& r) {
            r.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
            r.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), kPlan}});
        }));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        SelectedRouter* selection = &vm->selection();
        VoucherBatchSeams s;
        s.router = [selection] { return selection->bind(); };
        s.routerId = [selection] { return selection->selectedId().value_or(QString()); };
        s.shopId = [] { return QStringLiteral("S1"); };
        s.mayCreate = [] { return true; };
        s.saveVouchers = [](QList<Voucher>, QString) -> QCoro::Task<> { co_return; };
        s.sales = &sales;
        s.clock = &clock;
        s.notePause = std::chrono::milliseconds(0);
        s.readBackPause = std::chrono::milliseconds(0);
        VoucherBatchService::Events e;
        e.settledLater = [this](const QString& id, const QString&) { settled << id; };
        e.busy = [] { return false; };
        service = std::make_unique<VoucherBatchService>(std::move(s), std::move(e));
    }
    void TearDown() override {
        service.reset();
        TwoRouters::TearDown();
    }

    QStringList names(const sim::SimRouter& r, const char* path) const {
        QStringList out;
        for (const auto& row : r.items(QString::fromLatin1(path))) out << row.value(QStringLiteral("name"));
        return out;
    }

    test::RecordingSales sales;
    QStringList settled;
    std::unique_ptr<VoucherBatchService> service;
};

// A batch bound to Front while Back is selected after its first script ran: nothing reaches Back, the batch is
// held for Front, not settled while Back is selected, and settled on Front once Front is selected again.
TEST_F(BatchServiceTwoRouters, ABatchBoundToFrontIsHeldThereAndSettledOnlyThere) {
    VoucherBatchRequest r;
    r.router = vm->bind();
    ASSERT_TRUE(r.router);
    r.routerId = r.router->id();
    r.plan = QStringLiteral("1Hour");
    r.profile = kPlan;
    r.server = QStringLiteral("all");
    r.output = kOutputVirtual;
    r.count = 5;
    selectBackWhenFrontHears([](const QStringList& w) { return w.value(0) == QLatin1String("/system/script/run"); });
    const qsizetype backFrom = backServer->received().size();
    auto ran = test::capture(service->run(r));
    ASSERT_TRUE(test::spinUntil([&] { return ran->done; }));
    ASSERT_TRUE(ran->value) << ran->errorText().toStdString();
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    const VoucherBatchOutcome out = *ran->value;
    ASSERT_TRUE(out.heldBatch);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->contains(QStringLiteral("5 of 5 vouchers were written there"))) << out.error->toStdString();
    EXPECT_TRUE(service->hasPending());
    EXPECT_EQ(names(front, "/ip/hotspot/user").size(), 5);

    auto onBack = test::capture(service->settlePending());
    ASSERT_TRUE(test::spinUntil([&] { return onBack->done; }));
    EXPECT_TRUE(settled.isEmpty());
    EXPECT_TRUE(service->hasPending());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_TRUE(names(back, "/ip/hotspot/user").isEmpty());
    EXPECT_TRUE(names(back, "/system/script").isEmpty());

    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    auto onFront = test::capture(service->settlePending());
    ASSERT_TRUE(test::spinUntil([&] { return onFront->done; }));
    EXPECT_EQ(settled, QStringList{*out.heldBatch});
    EXPECT_FALSE(service->hasPending());
    ASSERT_EQ(sales.recorded.size(), 1);
    EXPECT_EQ(sales.recorded.first().count, 5);
    EXPECT_TRUE(names(front, "/system/script").isEmpty());
    EXPECT_TRUE(names(back, "/ip/hotspot/user").isEmpty());
}

} // namespace batch_service_two_router_tests
} // namespace qm::createtest
