// A batch of 10,000 vouchers against a router that drops, stalls or restarts
// at each step of the batch: afterwards, and once the router answers again,
// the router, the saved rows, the sheet, the sale and the charge agree.
#include "tests/features/create/create_sim_fixture.h"

#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/vouchers/voucher_bucket.h"
#include "tests/support/cloud/embedded_sales_shop.h"
#include "tests/support/memory_device_copy.h"
#include "tests/support/pdf_tools.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <iostream>

namespace qm::createtest {
namespace fault_tests {

constexpr qint64 kCount = 10'000;
constexpr qint64 kPrice = 500;
// Rounded up from kCount: 33 scripts of 300 lines make 9,900 vouchers and the 34th holds the last
// 100. The awaited status texts are built from this number, so it must change together with
// kCount.
constexpr int kScripts = 34; // 300 lines each

// Listed in the order a batch reaches them. A new step needs a trigger in triggerOf, a name for
// the test and a place in allCases, or it is not run.
enum class Step { nameRead, script1, script17, count, removal };
enum class Fault { drop, stall, restart };

struct Case {
    Step step;
    Fault fault;
};

const char* nameOf(Step s) {
    switch (s) {
    case Step::nameRead: return "name read";
    case Step::script1: return "script 1";
    case Step::script17: return "script 17 of 34";
    case Step::count: return "count";
    case Step::removal: return "removal";
    }
    return "";
}

const char* nameOf(Fault f) {
    switch (f) {
    case Fault::drop: return "drop";
    case Fault::stall: return "stall";
    case Fault::restart: return "30 s restart";
    }
    return "";
}

// GoogleTest takes only letters, digits and underscores in a parameter name, so every other
// character is replaced: "script 17 of 34" with "30 s restart" becomes
// script_17_of_34_30_s_restart.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string out = std::string(nameOf(info.param.step)) + "_" + nameOf(info.param.fault);
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return out;
}

// The status set just before the faulted sentence is sent, and that sentence.
std::pair<QString, QString> triggerOf(Step step) {
    // The text has to match the view model's status exactly, since the tests compare whole strings
    // before they arm a fault.
    const auto applying = [](int k) {
        return QStringLiteral("Applying batch %1 of %2 to router...").arg(k).arg(kScripts);
    };
    switch (step) {
    case Step::nameRead:
        return {QStringLiteral("Checking existing users..."), QStringLiteral("/ip/hotspot/user/print")};
    case Step::script1: return {applying(1), QStringLiteral("/system/script/run")};
    case Step::script17: return {applying(17), QStringLiteral("/system/script/run")};
    // The command is the same as for the name read. Only the status tells the two apart, which is
    // why a fault is armed by status and not by command alone.
    case Step::count: return {QStringLiteral("Verifying..."), QStringLiteral("/ip/hotspot/user/print")};
    // Armed at the status of script 34, but tied to the remove command, so the run of that script
    // is not the sentence that gets hit.
    case Step::removal: return {applying(kScripts), QStringLiteral("/system/script/remove")};
    }
    return {};
}

// Only a restart gets a delay here, the time the router stays away. The held-batch tests overwrite
// it with ten minutes.
sim::SimFault faultOf(Fault fault, const QString& command) {
    sim::SimFault f;
    f.command = command;
    switch (fault) {
    case Fault::drop: f.kind = sim::SimFault::Kind::DropAfter; break;
    case Fault::stall: f.kind = sim::SimFault::Kind::Stall; break;
    case Fault::restart:
        f.kind = sim::SimFault::Kind::Restart;
        f.delay = 30s;
        break;
    }
    return f;
}

class FaultedBatch : public CreateSim {
public:
    // What the router, the device, the sheet, the sales and the allowance hold of the batch.
    struct Held {
        // Counts distinct names that carry a batch marker, read from the simulator itself and not
        // over the channel, so it holds even while the router is unreachable.
        qint64 onRouter = 0;
        qint64 rows = 0;
        // Codes from the router that are found in the text of the PDF; stays 0 when no PDF was
        // made.
        qint64 sheet = 0;
        qint64 sold = 0;
        // Net of refunds, in the unit of the balance and not in vouchers.
        qint64 charged = 0;
        qint64 scriptsLeft = 0;
    };

    // The balance passed in must be the one from before the batch was started. Besides counting,
    // this checks that each saved row has its user on the router, which equal totals alone would
    // not show.
    Held held(qint64 before) {
        Held h;
        const QStringList names = markedNames();
        const QSet<QString> marked(names.cbegin(), names.cend());
        h.onRouter = marked.size();
        // A set, so a voucher saved twice counts once.
        QSet<QString> rows;
        for (const auto& v : saved.value(VoucherService::kVouchersTable)) {
            rows << v.username;
            EXPECT_TRUE(marked.contains(v.username)) << "a saved row not on the router: " << v.username.toStdString();
        }
        h.rows = rows.size();
        if (vm->lastPdfPath()) {
            const QString text = test::runTool(QStringLiteral("pdftotext"), {*vm->lastPdfPath(), QStringLiteral("-")});
            for (const QString& code : marked) h.sheet += text.contains(code) ? 1 : 0;
        }
        for (const auto& s : sales.recorded) h.sold += s.count;
        // A reservation lowers the balance and a refund raises it again. With 5,100 of 10,000
        // made, 5,000,000 is reserved and 2,450,000 returned, which leaves 2,550,000 charged.
        h.charged = before - ledger.balance;
        for (const auto& s : scripts())
            if (s.value(QStringLiteral("name")).startsWith(QLatin1String("batch_"))) ++h.scriptsLeft;
        return h;
    }

    // The router's count is the yardstick for all the others. A batch of which nothing landed also
    // agrees, with zero everywhere, so this does not say how many vouchers a fault should leave.
    void expectAgreement(const Held& h, const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(h.rows, h.onRouter);
        EXPECT_EQ(h.sheet, h.onRouter);
        EXPECT_EQ(h.sold, h.onRouter);
        EXPECT_EQ(h.charged, h.onRouter * kPrice);
        EXPECT_EQ(h.scriptsLeft, 0) << "a batch script with codes in clear text stayed";
    }
};

class FaultTable : public FaultedBatch, public ::testing::WithParamInterface<Case> {};

TEST_P(FaultTable, RouterRowsSheetSaleAndChargeAgree) {
    const Case c = GetParam();
    const auto [status, command] = triggerOf(c.step);
    bool armed = false;
    // The slot runs inside the signal, on the same thread, so the fault is in place before the
    // view model goes on to send the sentence. The status and command are copied by name because
    // C++17 lambdas cannot capture structured bindings directly.
    QObject::connect(vm.get(), &CreateVoucherViewModel::statusChanged, vm.get(),
                     [&, status = status, command = command] {
                         if (armed || vm->status() != status) return;
                         armed = true;
                         server->addFault(faultOf(c.fault, command));
                     });
    cards->setSheetLayout(10, 10, QStringLiteral("A4"));
    vm->selectOption(kOutputPdf);
    // Enough for a hundred such batches, so a shortfall of credit cannot be what ends the run.
    ledger.balance = 100 * kCount * kPrice;
    const qint64 before = ledger.balance;
    // The patient variant moves the clock to a far timer only when the event loop has gone quiet,
    // so a long script still running on the simulator does not run into a deadline.
    runPatiently(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"),
                                      QStringLiteral("Shop"), QStringLiteral("Ann"), kCount));
    // Without this, a reworded status would leave the fault unset and the case would pass as an
    // undisturbed batch.
    EXPECT_TRUE(armed);
    // Recovering from the fault must not reserve credit a second time.
    ASSERT_EQ(ledger.reserves.size(), 1);
    const Held after = held(before);
    expectAgreement(after, "after the batch");

    // The router answers again (a restart is long over): nothing changes, nothing is left waiting.
    EXPECT_TRUE(until([&] { return !vm->hasPendingBatches(); }));
    // Runs any timer still due within ten minutes, and the drain lets its work finish before the
    // second count.
    clock.advance(10min);
    test::drainEvents();
    const Held back = held(before);
    expectAgreement(back, "after the router came back");
    // Agreement alone would also hold if a late script had added vouchers and everything else had
    // followed, so the count itself is compared.
    EXPECT_EQ(back.onRouter, after.onRouter);
    EXPECT_FALSE(vm->hasPendingBatches());
    EXPECT_FALSE(vm->busy());

    const QString outcome = vm->error() ? *vm->error() : vm->status();
    // One table row per case for the test log, with the charge next to the amount that the
    // vouchers on the router should cost.
    std::cout << "| " << nameOf(c.step) << " | " << nameOf(c.fault) << " | " << after.onRouter << " | " << after.rows
              << " | " << after.sheet << " | " << after.sold << " | " << after.charged << " | "
              << after.onRouter * kPrice << " | " << after.scriptsLeft << " | " << outcome.toStdString() << " |"
              << std::endl;
}

QList<Case> allCases() {
    QList<Case> out;
    for (Step s : {Step::nameRead, Step::script1, Step::script17, Step::count, Step::removal})
        for (Fault f : {Fault::drop, Fault::stall, Fault::restart}) out.push_back({s, f});
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FaultTable, ::testing::ValuesIn(allCases()), caseName);

using HeldBatch = FaultedBatch;

// A router down for ten minutes after script 17: the credit stays held, and the batch is finished from its
// marker once the router answers, by the timer or by the next batch.
TEST_F(HeldBatch, ARecountThatCannotBeReadHoldsTheCreditUntilTheRouterAnswers) {
    // Both passes share one fixture, so what the first pass left must be cleared. Uncleared users,
    // for example, would make the second count 10,200 instead of 5,100.
    for (const bool byNextBatch : {false, true}) {
        SCOPED_TRACE(byNextBatch ? "next batch" : "timer");
        router.clearMenu(QStringLiteral("/ip/hotspot/user"));
        saved.clear();
        sales.recorded.clear();
        // Empties the reservations and refunds but also puts back the default balance, so the
        // large balance has to be set after it.
        ledger = {};
        ledger.balance = 100 * kCount * kPrice;
        bool armed = false;
        const auto connection = QObject::connect(vm.get(), &CreateVoucherViewModel::statusChanged, vm.get(), [&] {
            if (armed || vm->status() != QStringLiteral("Applying batch 17 of %1 to router...").arg(kScripts)) return;
            armed = true;
            sim::SimFault f = faultOf(Fault::restart, QStringLiteral("/system/script/run"));
            // Long enough that the recount fails too, which is what turns the batch into a held
            // one.
            f.delay = 10min;
            server->addFault(f);
        });
        cards->setSheetLayout(10, 10, QStringLiteral("A4"));
        vm->selectOption(kOutputPdf);
        const qint64 before = ledger.balance;
        runPatiently(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"),
                                          QStringLiteral("Shop"), QStringLiteral("Ann"), kCount));
        // The lambda refers to this pass's armed flag, so it must be gone before the pass ends.
        QObject::disconnect(connection);
        ASSERT_TRUE(vm->heldBatch());
        EXPECT_TRUE(vm->hasPendingBatches());
        ASSERT_TRUE(vm->error());
        EXPECT_TRUE(vm->error()->contains(*vm->heldBatch()));
        EXPECT_FALSE(vm->busy());
        // Nothing settled, nothing recorded while nothing is known.
        EXPECT_EQ(before - ledger.balance, kCount * kPrice);
        EXPECT_TRUE(ledger.refunds.isEmpty());
        EXPECT_TRUE(sales.recorded.isEmpty());
        EXPECT_TRUE(saved.isEmpty());
        // Script 17 ran to its end although its answer was lost, so its 300 users count as well.
        EXPECT_EQ(users().size(), 17 * 300);

        if (byNextBatch) {
            server->restart(0ms); // up again before the retry's timer
            vm->selectOption(kOutputVirtual);
            runPatiently(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"),
                                              QStringLiteral("Shop"), QStringLiteral("Ann"), 1));
            ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
            // The held batch was finished first: its sale and rows, then the new batch's.
            ASSERT_EQ(sales.recorded.size(), 2);
            EXPECT_EQ(sales.recorded.first().count, 17 * 300);
            // The one virtual voucher adds no row to this table, while the charge on the next line
            // does include it: 5,101 times 500 is 2,550,500.
            EXPECT_EQ(saved.value(VoucherService::kVouchersTable).size(), 17 * 300);
            EXPECT_EQ(before - ledger.balance, (17 * 300 + 1) * kPrice);
            EXPECT_TRUE(scripts().isEmpty());
            EXPECT_FALSE(vm->hasPendingBatches());
            continue;
        }
        // Settled means read back and finished: its sale, rows and sheet, after the warning's pause.
        ASSERT_TRUE(test::drive(
            clock, [&] { return !vm->hasPendingBatches() && !vm->heldBatch(); }, 15min));
        expectAgreement(held(before), "settled by the timer");
        EXPECT_EQ(users().size(), 17 * 300);
        EXPECT_FALSE(vm->heldBatch());
        EXPECT_FALSE(vm->error());
        EXPECT_EQ(vm->status(), QStringLiteral("Batch %1 settled once the router answered: 5100 of 10000 vouchers "
                                               "were made.")
                                    .arg(batchIdFromEmail(vm->lastBatch()->email).value_or(QString())));
    }
}

// The same held batch on a router session over the embedded cloud: another screen's read is the first answer
// after the restart, and the session's connection settles the batch at once, before any timer is due.
TEST_F(HeldBatch, AHeldBatchIsSettledWhenTheSessionsRouterAnswersAgain) {
    test::EmbeddedSalesShop shop(clock, {QStringLiteral("voucher.create")}, shopId, routerId);
    auto s = services();
    // Sales now go to the embedded cloud, so the fixture's own recorder stays empty in this test.
    s.sales = shop.sales.get();
    vm = std::make_unique<CreateVoucherViewModel>(s);
    RouterRepository repo{shop.cloud->documents(), clock, [this] { return std::optional<QString>(shopId); }};
    RouterSessionSeams seams;
    seams.clock = &clock;
    seams.deviceCopy = std::make_shared<test::MemoryDeviceCopy>();
    RouterSession session(repo, seams);
    // The link under test: without it a held batch would have to wait for its timer or the next
    // batch.
    QObject::connect(&session, &RouterSession::connected, vm.get(), &CreateVoucherViewModel::routerConnected);
    RouterModel record;
    record.id = routerId;
    record.shopId = shopId;
    record.routerIp = QStringLiteral("127.0.0.1");
    record.username = test::kSimUser;
    // The session takes over the fixture's channel, so its reads and the view model's batch use
    // the same connection.
    test::run(session.adoptChannel(record, channel));
    test::drainEvents();

    bool armed = false;
    QObject::connect(vm.get(), &CreateVoucherViewModel::statusChanged, vm.get(), [&] {
        if (armed || vm->status() != QStringLiteral("Applying batch 17 of %1 to router...").arg(kScripts)) return;
        armed = true;
        sim::SimFault f = faultOf(Fault::restart, QStringLiteral("/system/script/run"));
        f.delay = 10min;
        server->addFault(f);
    });
    cards->setSheetLayout(10, 10, QStringLiteral("A4"));
    vm->selectOption(kOutputPdf);
    ledger.balance = 100 * kCount * kPrice;
    const qint64 before = ledger.balance;
    runPatiently(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"),
                                      QStringLiteral("Shop"), QStringLiteral("Ann"), kCount));
    ASSERT_TRUE(vm->heldBatch());
    // Copied now, because settling clears the held batch and the sale is looked up by this id
    // afterwards.
    const QString id = *vm->heldBatch();
    EXPECT_FALSE(shop.sale(id));
    EXPECT_EQ(before - ledger.balance, kCount * kPrice);

    // Up again; the clock stands still, so no retry timer can fire.
    server->restart(0ms);
    const QDateTime now = clock.now();
    ASSERT_TRUE(session.bind());
    auto read = test::capture(session.bind()->execute({QStringLiteral("/system/identity/print")}));
    ASSERT_TRUE(test::spinUntil([&] { return read->done; }));
    EXPECT_FALSE(read->error) << read->errorText().toStdString();
    // Waits for the refund as well as the sale, since the balance checked below is right only
    // after both.
    ASSERT_TRUE(test::spinUntil([&] { return shop.sale(id).has_value() && !ledger.refunds.isEmpty(); }))
        << "the connection did not settle the held batch";
    // Proves that the connection did the settling, as no timer can fall due on a clock that has
    // not moved.
    EXPECT_EQ(clock.now(), now);
    EXPECT_EQ(shop.sale(id)->value("count").toInt(), 17 * 300);
    EXPECT_EQ(before - ledger.balance, 17 * 300 * kPrice);

    // The rest of the batch (its warning's pause, the sheet and the rows) follows on the clock.
    ASSERT_TRUE(until([&] { return !vm->hasPendingBatches() && !vm->heldBatch(); }));
    // The fields are compared one by one because the sold count reads the unused recorder and
    // would be 0 here.
    const Held h = held(before);
    EXPECT_EQ(h.onRouter, 17 * 300);
    EXPECT_EQ(h.rows, h.onRouter);
    EXPECT_EQ(h.sheet, h.onRouter);
    EXPECT_EQ(h.charged, h.onRouter * kPrice);
    EXPECT_EQ(h.scriptsLeft, 0);
}

} // namespace fault_tests
} // namespace qm::createtest
