// A print run on a shop with two routers: the slips are printed, then the
// printed vouchers are marked on the router they were made on. Back selected
// before the run or while it marks them: nothing reaches Back.
#include "core/services/membership/membership_scopes.h"
#include "core/services/router/bound_router.h"
#include "features/printer/service/voucher_print_job.h"
#include "features/printer/viewmodel/print_history_view_model.h"
#include "tests/features/printer/print_run_fixture.h"
#include "tests/support/two_routers.h"

#include <QSignalSpy>

#include <functional>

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
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    selectBackWhenFrontHears(
        [](const QStringList& w) { return w.value(0) == QLatin1String("/ip/hotspot/user/print"); });
    const VoucherPrintOutcome out = run();
    ASSERT_TRUE(switchedOn);
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_EQ(out.printed.size(), 2);
    EXPECT_EQ(out.recordingError, kStop);
    // Told on the screen the shop sees, whatever became of the screen that printed.
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops[0][0].toString(), QStringLiteral("Front"));
    // The read went to Front before the switch; the mark that follows it was not sent.
    EXPECT_EQ(commentsOf(front), (QStringList{"new", "new"}));
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_EQ(commentsOf(back), (QStringList{"new", "new"}));
}

} // namespace print_two_routers_tests

namespace print_two_routers_tests {

// The ticked codes of a job made on Front printed again from the history: first-time codes, so the
// run marks them "printed" on Front.
struct HistoryAction {
    const char* name;
    std::function<QCoro::Task<HistoryActionResult>(PrintHistoryViewModel&, QList<int>* sent)> press;
};

QCoro::Task<HistoryActionResult> pos(PrintHistoryViewModel& h, QList<int>* sent) {
    const PrintHistoryViewModel::SlipPrintingFor slips = [](const QString&, const QString&, int) {
        return SlipPrinting{1, slip};
    };
    const PrintSend send = [sent](PrinterBytes, int index) { return printed(sent, index); };
    const QString printer = QStringLiteral("POS-80");
    const QString shop = QStringLiteral("S1");
    const QString member = QStringLiteral("Aye");
    co_return co_await h.printPos(printer, send, shop, slips, member);
}

QCoro::Task<QString> sheet(QList<int>* sent, QList<Voucher> cards) {
    sent->append(int(cards.size()));
    co_return QStringLiteral("/tmp/sheet.pdf");
}

QCoro::Task<HistoryActionResult> pdf(PrintHistoryViewModel& h, QList<int>* sent) {
    const PrintHistoryViewModel::PdfWriter writer = [sent](QList<Voucher> cards, QStringList) {
        return sheet(sent, std::move(cards));
    };
    const QString shop = QStringLiteral("S1");
    const QString member = QStringLiteral("Aye");
    co_return co_await h.savePdf(shop, member, writer);
}

const HistoryAction kHistoryActions[] = {{"pos_reprint", pos}, {"pdf_reprint", pdf}};

class HistoryTwoRouters : public TwoRouters, public ::testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters(seedVouchers));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        RouterViewModel* routers = vm.get();
        PrintHistoryViewModel::Services s;
        s.channel = [routers]() -> std::optional<SelectedRouterChannel> {
            const std::optional<BoundRouter> bound = routers->bind();
            if (!bound) return std::nullopt;
            return SelectedRouterChannel{bound->id(), bound->sharedChannel()};
        };
        s.vouchers = [](QList<Voucher>) -> QCoro::Task<> { co_return; };
        s.reports = reports;
        s.recorder = recorder;
        s.clock = &clock;
        s.pause = std::chrono::milliseconds(0);
        s.scopes = &scopes;
        historyVm = std::make_unique<PrintHistoryViewModel>(s);
        // A job of Front's two vouchers, never sent: both print for the first time.
        PrintJobDraft draft;
        draft.kind = PrintJobKind::pos;
        draft.plans = {{QStringLiteral("1 Day"), QStringLiteral("1 Day_0:0:0:1:0:0:1000"), 0}};
        for (const auto& row : front.items(QStringLiteral("/ip/hotspot/user")))
            draft.codes << PrintJobCode{row.value(QStringLiteral("name")), row.value(QStringLiteral(".id")), 0};
        draft.printer = QStringLiteral("POS-80");
        auto begun = capture(recorder->begin(draft, QStringLiteral("r1")));
        ASSERT_TRUE(spinUntil([&] { return begun->done; }));
        ASSERT_TRUE(begun->value && *begun->value);
        auto finished = capture(recorder->finish(*begun->value, 0, std::nullopt));
        ASSERT_TRUE(spinUntil([&] { return finished->done; }));
        auto page = capture(history.store->page(QStringLiteral("r1"), std::nullopt, std::nullopt));
        ASSERT_TRUE(spinUntil([&] { return page->done; }));
        ASSERT_TRUE(page->value && page->value->ok());
        ASSERT_EQ(page->value->value().jobs.size(), 1);
        auto opened = capture(historyVm->openDetail(page->value->value().jobs.first()));
        ASSERT_TRUE(spinUntil([&] { return opened->done; }));
        ASSERT_EQ(historyVm->ticked().size(), 2);
    }
    void TearDown() override {
        historyVm.reset();
        TwoRouters::TearDown();
    }

    HistoryDb history;
    std::shared_ptr<PrintHistoryRecorder> recorder = std::make_shared<PrintHistoryRecorder>(
        history.store,
        [this] {
            return PrintHistoryRecorder::Identity{history.email, history.uid};
        },
        &history.clock);
    std::shared_ptr<FakeReportCounters> reports = std::make_shared<FakeReportCounters>();
    MembershipScopes scopes;
    std::unique_ptr<PrintHistoryViewModel> historyVm;
    QList<int> sent;
};

// Back selected before the press, or while the run reads Front's rows to mark them.
TEST_P(HistoryTwoRouters, NothingIsMarkedOnBackAndFrontKeepsWhatTheTextSays) {
    const auto [index, beforePress] = GetParam();
    const HistoryAction& action = kHistoryActions[index];
    const qsizetype frontFrom = frontServer->received().size();
    const qsizetype backFrom = backServer->received().size();
    if (beforePress) {
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
    } else {
        selectBackWhenFrontHears(
            [](const QStringList& w) { return w.value(0) == QLatin1String("/ip/hotspot/user/print"); });
    }
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    auto out = capture(action.press(*historyVm, &sent));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value) << out->errorText().toStdString();
    const HistoryActionResult result = *out->value;
    if (beforePress) {
        // Refused before anything is printed or sent.
        EXPECT_EQ(result.error, otherRouterSelectedText());
        EXPECT_TRUE(sent.isEmpty());
    } else {
        ASSERT_TRUE(switchedOn);
        ASSERT_NO_FATAL_FAILURE(waitForBack());
        EXPECT_EQ(result.error, kStop);
        EXPECT_EQ(stops.size(), 1) << "the stop is told on the screen the shop sees";
        EXPECT_FALSE(sent.isEmpty());
    }
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    EXPECT_EQ(commentsOf(front), (QStringList{"new", "new"}));
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_EQ(commentsOf(back), (QStringList{"new", "new"}));
}

INSTANTIATE_TEST_SUITE_P(EveryAction, HistoryTwoRouters,
                         ::testing::Combine(::testing::Range(0, int(std::size(kHistoryActions))), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return std::string(kHistoryActions[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_pressed_after_the_switch" : "_switch_at_the_mark");
                         });

} // namespace print_two_routers_tests
