// A print run on a shop with two routers: the slips are printed, then the
// printed vouchers are marked on the router they were made on. Back selected
// before the run or while it marks them: nothing reaches Back.
#include "core/services/router/bound_router.h"
#include "features/printer/service/voucher_print_job.h"
#include "tests/features/printer/print_run_fixture.h"
#include "tests/support/two_routers.h"

namespace print_two_routers_tests {

using namespace qm;
using namespace qm::test;

const QString kStop = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");

void seedVouchers(sim::SimRouter& r) {
    for (const char* code : {"V1", "V2"})
        r.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QString::fromLatin1(code)},
                                                       {QStringLiteral("comment"), QStringLiteral("new")}});
}

QStringList commentsOf(const sim::SimRouter& r) {
    QStringList out;
    for (const auto& row : r.items(QStringLiteral("/ip/hotspot/user"))) out << row.value(QStringLiteral("comment"));
    return out;
}

QCoro::Task<> printed(QList<int>* sent, int index) {
    sent->append(index);
    co_return;
}

QCoro::Task<PrinterBytes> slip(SlipBatch) { co_return PrinterBytes::plain(QByteArrayLiteral("slip")); }

class PrintTwoRouters : public TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters(seedVouchers));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        RouterViewModel* routers = vm.get();
        job = std::make_unique<VoucherPrintJob>(
            [routers]() -> std::optional<SelectedRouterChannel> {
                const std::optional<BoundRouter> bound = routers->bind();
                if (!bound) return std::nullopt;
                return SelectedRouterChannel{bound->id(), bound->sharedChannel()};
            },
            [](QList<Voucher>) -> QCoro::Task<> { co_return; }, reports, *history.recorder, clock,
            std::chrono::milliseconds(0));
        for (const auto& row : front.items(QStringLiteral("/ip/hotspot/user")))
            users << UnusedUser{row.value(QStringLiteral(".id")), row.value(QStringLiteral("name"))};
    }
    void TearDown() override {
        job.reset();
        TwoRouters::TearDown();
    }

    VoucherPrintOutcome run() {
        PrintRunRequest r;
        r.planName = QStringLiteral("1Hour");
        r.routerId = QStringLiteral("r1");
        r.shopId = QStringLiteral("S1");
        r.users = users;
        r.slips.build = slip;
        r.send = [this](PrinterBytes, int index) { return printed(&sent, index); };
        auto out = capture(job->run(r));
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        const Outcome<VoucherPrintOutcome> outcome = out->value.value_or(Outcome<VoucherPrintOutcome>(Failure{}));
        EXPECT_TRUE(outcome.ok()) << outcome.failure().text.toStdString();
        return outcome.ok() ? outcome.value() : VoucherPrintOutcome{};
    }

    HistoryDb history;
    FakeReportCounters reports;
    std::unique_ptr<VoucherPrintJob> job;
    QList<UnusedUser> users;
    QList<int> sent;
};

TEST_F(PrintTwoRouters, RunAfterBackIsSelectedPrintsButMarksNothingOnEitherRouter) {
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    const qsizetype frontFrom = frontServer->received().size();
    const qsizetype backFrom = backServer->received().size();
    const VoucherPrintOutcome out = run();
    EXPECT_EQ(out.printed.size(), 2);
    EXPECT_EQ(out.recordingError, otherRouterSelectedText());
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_EQ(commentsOf(front), (QStringList{"new", "new"}));
    EXPECT_EQ(commentsOf(back), (QStringList{"new", "new"}));
}

TEST_F(PrintTwoRouters, BackSelectedWhileTheRunMarksStopsTheMarkOnFront) {
    const qsizetype backFrom = backServer->received().size();
    selectBackWhenFrontHears(
        [](const QStringList& w) { return w.value(0) == QLatin1String("/ip/hotspot/user/print"); });
    const VoucherPrintOutcome out = run();
    ASSERT_TRUE(switchedOn);
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_EQ(out.printed.size(), 2);
    EXPECT_EQ(out.recordingError, kStop);
    // The read went to Front before the switch; the mark that follows it was not sent.
    EXPECT_EQ(commentsOf(front), (QStringList{"new", "new"}));
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_EQ(commentsOf(back), (QStringList{"new", "new"}));
}

} // namespace print_two_routers_tests
