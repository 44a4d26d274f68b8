// A voucher batch on a shop with two routers: the plans are read on Front,
// then Back is selected before the press or while the batch is written.
// Nothing reaches Back, and the text says what is left on Front.
#include "core/desktop/shell/stopped_action_toast.h"
#include "core/services/router/selected_router.h"
#include "core/widgets/toast/app_toast.h"
#include "features/create/viewmodel/create_voucher_view_model.h"
#include "tests/support/recording_sales.h"
#include "l10n/app_localizations.h"
#include "tests/support/two_routers.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>

#include <functional>

namespace create_two_routers_tests {

using namespace qm;
using namespace qm::test;

const QString kStop = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");
const QString kPlan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");

void seedPlan(sim::SimRouter& r) {
    r.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
    r.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), kPlan}});
}

QStringList namesOf(const sim::SimRouter& r, const char* path) {
    QStringList out;
    for (const auto& row : r.items(QString::fromLatin1(path))) out << row.value(QStringLiteral("name"));
    return out;
}

class CreateTwoRouters : public TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters(seeding));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        create = std::make_unique<CreateVoucherViewModel>(services());
        // The plan picker's plans were read on Front.
        plansRouter = vm->bind();
        ASSERT_TRUE(plansRouter);
    }
    CreateVoucherViewModel::Services services() {
        CreateVoucherViewModel::Services s;
        SelectedRouter* selection = &vm->selection();
        s.router = [selection] { return selection->bind(); };
        s.routerId = [selection] { return selection->selectedId().value_or(QString()); };
        s.shopId = [] { return QStringLiteral("S1"); };
        s.mayCreate = [] { return true; };
        s.saveVouchers = [](QList<Voucher>, QString) -> QCoro::Task<> { co_return; };
        s.clock = &clock;
        s.notePause = std::chrono::milliseconds(0);
        s.readBackPause = std::chrono::milliseconds(0);
        return s;
    }
    void TearDown() override {
        create.reset();
        TwoRouters::TearDown();
    }
    // The screen of a member with a voucher allowance; every reserve and refund of credit is kept.
    void createWithAllowance(RecordingSales& sales, QList<CreditReserveRequest>& reserved, int& refunds) {
        CreateVoucherViewModel::Services s = services();
        s.sales = &sales;
        s.allowance = [] { return std::optional<qint64>(10'000); };
        s.reserveCredit = [&reserved](CreditReserveRequest r) -> QCoro::Task<CreditReservation> {
            reserved << r;
            co_return CreditReservation{r.batchId, r.cost};
        };
        s.refundCredit = [&refunds](qint64, QString, QString, QString, QString) -> QCoro::Task<> {
            ++refunds;
            co_return;
        };
        create = std::make_unique<CreateVoucherViewModel>(std::move(s));
    }

    // Five codes of the one-hour plan for `output`, from the desktop panel.
    CreateForm formFor(const QString& output) const {
        CreateForm form;
        form.screen = CreateScreen::desktop;
        form.output = output;
        form.codeLength = 6;
        form.plan = QStringLiteral("1Hour");
        form.fullPlanName = kPlan;
        form.count = 5;
        form.server = QStringLiteral("all");
        form.plansRouter = plansRouter;
        return form;
    }

    QString submit() {
        auto out = capture(create->submit(formFor(kOutputVirtual)));
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return create->error().value_or(QString());
    }

    std::function<void(sim::SimRouter&)> seeding = seedPlan;
    std::unique_ptr<CreateVoucherViewModel> create;
    std::optional<BoundRouter> plansRouter;
};

TEST_F(CreateTwoRouters, PressedAfterBackIsSelectedTheBatchSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    const qsizetype frontFrom = frontServer->received().size();
    const qsizetype backFrom = backServer->received().size();
    const QString text = submit();
    EXPECT_TRUE(text.contains(kStop)) << text.toStdString();
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_TRUE(namesOf(front, "/ip/hotspot/user").isEmpty());
    EXPECT_TRUE(namesOf(back, "/ip/hotspot/user").isEmpty());
}

// A member with a voucher allowance presses on Front's plans after Back is selected: no credit is taken
// (nor given back), Back's sale tracking is not read for it, and the text is the stop text.
TEST_F(CreateTwoRouters, PressedAfterBackIsSelectedTheBatchTakesNoCredit) {
    RecordingSales sales;
    QList<CreditReserveRequest> reserved;
    int refunds = 0;
    createWithAllowance(sales, reserved, refunds);
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    const qsizetype backFrom = backServer->received().size();

    const QString text = submit();

    EXPECT_TRUE(text.contains(kStop)) << text.toStdString();
    EXPECT_TRUE(reserved.isEmpty()) << reserved.value(0).routerId.toStdString();
    EXPECT_EQ(refunds, 0);
    EXPECT_FALSE(sales.asked.contains(QStringLiteral("r2")));
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_TRUE(namesOf(back, "/ip/hotspot/user").isEmpty());
}

TEST_F(CreateTwoRouters, BackSelectedWhileTheBatchIsWrittenHoldsItAndSaysWhatLandedOnFront) {
    const qsizetype backFrom = backServer->received().size();
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    selectBackWhenFrontHears([](const QStringList& w) { return w.value(0) == QLatin1String("/system/script/add"); });
    const QString text = submit();
    ASSERT_TRUE(switchedOn);
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_TRUE(text.startsWith(kStop)) << text.toStdString();
    // The stop is told once, for Front, on whatever screen the shop sees now.
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops[0][0].toString(), QStringLiteral("Front"));
    // The batch script was added on Front but not run: no voucher landed there, and the text says so.
    EXPECT_TRUE(text.contains(QStringLiteral("0 of 5"))) << text.toStdString();
    EXPECT_TRUE(namesOf(front, "/ip/hotspot/user").isEmpty());
    EXPECT_TRUE(create->heldBatch());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_TRUE(namesOf(back, "/ip/hotspot/user").isEmpty());
    EXPECT_TRUE(namesOf(back, "/system/script").isEmpty());
}

// A press on Front whose earlier batch's leftover script is cleared first, Back selected while that clean-up
// waits for Front: the press stops there, takes no credit and sends nothing to either router.
TEST_F(CreateTwoRouters, BackSelectedWhileAnEarlierBatchIsSettledStopsThePressBeforeTheCredit) {
    RecordingSales sales;
    QList<CreditReserveRequest> reserved;
    int refunds = 0;
    createWithAllowance(sales, reserved, refunds);
    sim::SimFault refused;
    refused.kind = sim::SimFault::Kind::Trap;
    refused.command = QStringLiteral("/system/script/remove");
    refused.times = 2; // in the write, and again in its clean-up
    frontServer->addFault(refused);
    EXPECT_EQ(submit(), QString());
    frontServer->clearFaults();
    ASSERT_TRUE(create->hasPendingBatches());
    ASSERT_EQ(reserved.size(), 1);
    ASSERT_EQ(namesOf(front, "/ip/hotspot/user").size(), 5);

    sim::SimFault slow;
    slow.kind = sim::SimFault::Kind::Delay;
    slow.command = QStringLiteral("/system/script/print");
    slow.delay = std::chrono::seconds(2);
    frontServer->addFault(slow);
    selectBackWhenFrontHears([](const QStringList& w) { return w.value(0) == QLatin1String("/system/script/print"); });
    const qsizetype frontFrom = frontServer->received().size();
    const qsizetype backFrom = backServer->received().size();
    auto pressed = capture(create->submit(formFor(kOutputVirtual)));
    ASSERT_TRUE(spinUntil([&] { return switchedOn.has_value(); }));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(drive(
        clock, [&] { return pressed->done; }, std::chrono::seconds(10)));

    const QString text = create->error().value_or(QString());
    EXPECT_TRUE(text.contains(kStop)) << text.toStdString();
    EXPECT_EQ(reserved.size(), 1) << "no credit for the stopped press";
    EXPECT_EQ(refunds, 0);
    EXPECT_EQ(namesOf(front, "/ip/hotspot/user").size(), 5);
    for (const QStringList& w : writesOf(*frontServer, frontFrom))
        EXPECT_EQ(w.value(0), QStringLiteral("/system/script/remove")) << "only the leftover's removal";
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_TRUE(namesOf(back, "/ip/hotspot/user").isEmpty());
    EXPECT_FALSE(create->busy());
}

} // namespace create_two_routers_tests

namespace create_two_routers_tests {

const QString kSecondPlan = QStringLiteral("2Hour_0:2:0:0:1:0:900:0:0:0:0:0");

void seedTwoPlans(sim::SimRouter& r) {
    seedPlan(r);
    r.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), kSecondPlan}});
}

// One batch press: one plan (5 vouchers) or two (5, then 3); Back selected before the press (`hears`
// empty) or when Front hears the `nth` sentence `hears`.
struct BatchRow {
    const char* name;
    bool twoPlans;
    const char* hears;
    int nth;
    // What the text says after the stop text's batch number: the count written on Front.
    const char* landed;
    int frontUsers;
};

const BatchRow kBatchRows[] = {
    {"two_plans_pressed_after_the_switch", true, "", 0, nullptr, 0},
    // The first script ran on Front; what follows it there is refused.
    {"one_plan_switch_at_the_script_run", false, "/system/script/run", 1, "5 of 5", 5},
    // The first plan's batch is whole on Front; the second's script never ran.
    {"two_plans_switch_at_the_second_script_add", true, "/system/script/add", 2, "0 of 3", 5},
};

class BatchTwoRouters : public CreateTwoRouters, public ::testing::WithParamInterface<int> {
protected:
    BatchTwoRouters() { seeding = seedTwoPlans; }

    QString submitRow(const BatchRow& row) {
        CreateForm form;
        form.screen = CreateScreen::desktop;
        form.output = kOutputVirtual;
        form.codeLength = 6;
        form.plan = QStringLiteral("1Hour");
        form.fullPlanName = kPlan;
        form.count = 5;
        form.server = QStringLiteral("all");
        form.plansRouter = plansRouter;
        if (row.twoPlans) form.morePlans = {VoucherPlanRow{QStringLiteral("2Hour"), kSecondPlan, 3}};
        auto out = capture(create->submit(form));
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return create->error().value_or(QString());
    }
};

TEST_P(BatchTwoRouters, NothingReachesBackAndTheTextSaysWhatLandedOnFront) {
    const BatchRow& row = kBatchRows[GetParam()];
    const QString hears = QString::fromLatin1(row.hears);
    const qsizetype backFrom = backServer->received().size();
    if (hears.isEmpty()) {
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
    } else {
        auto heard = std::make_shared<int>(0);
        selectBackWhenFrontHears(
            [hears, heard, nth = row.nth](const QStringList& w) { return w.value(0) == hears && ++*heard == nth; });
    }
    const qsizetype frontFrom = frontServer->received().size();
    const QString text = submitRow(row);
    if (!hears.isEmpty()) {
        ASSERT_TRUE(switchedOn);
        ASSERT_NO_FATAL_FAILURE(waitForBack());
    }
    EXPECT_TRUE(text.contains(kStop)) << text.toStdString();
    if (row.landed) {
        EXPECT_TRUE(text.contains(QString::fromLatin1(row.landed) + QStringLiteral(" vouchers were written there")))
            << text.toStdString();
    } else {
        EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    }
    EXPECT_EQ(namesOf(front, "/ip/hotspot/user").size(), row.frontUsers);
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_TRUE(namesOf(back, "/ip/hotspot/user").isEmpty());
    EXPECT_TRUE(namesOf(back, "/system/script").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(EveryPress, BatchTwoRouters, ::testing::Range(0, int(std::size(kBatchRows))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kBatchRows[info.param].name);
                         });

// A batch held for Front after the stop is not settled while Back is selected: nothing reaches Back.
TEST_F(CreateTwoRouters, AHeldBatchIsNotSettledOnBack) {
    selectBackWhenFrontHears([](const QStringList& w) { return w.value(0) == QLatin1String("/system/script/add"); });
    const QString text = submit();
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(create->heldBatch()) << text.toStdString();
    const qsizetype backFrom = backServer->received().size();
    auto settled = capture(create->settlePending());
    ASSERT_TRUE(spinUntil([&] { return settled->done; }));
    EXPECT_TRUE(create->heldBatch());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_TRUE(namesOf(back, "/system/script").isEmpty());
}

// Back opened while Front runs the batch's script, from a page that takes the Create panel away: the stop is
// told on the window the shop sees (beneath the opening's busy dialog), in the active language, with the
// vouchers written on Front; the press's own message (what a panel still there shows) says the same.
struct StopInLanguage {
    const char* lang;
    const char* text; // %1: the batch
};

const StopInLanguage kStopTexts[] = {
    {"en", "Stopped: another router was selected. Nothing more was sent to Front. Batch %1: 5 of 5 vouchers were "
           "written there before the stop; its credit is held until they are counted there."},
    {"my", "ရပ်လိုက်ပါပြီ - အခြား Router ကို ရွေးလိုက်သဖြင့် Front သို့ ဘာမျှ ထပ်မပို့တော့ပါ။ Batch %1: ဘောက်ချာ 5 ခုအနက် 5 "
           "ခုကို မရပ်မီ ထို router ပေါ်တွင် ရေးပြီးပါပြီ။ ၎င်းတို့ကို ထို router တွင် ရေတွက်ပြီးသည်အထိ ၎င်း၏ credit ကို "
           "ထိန်းထားပါသည်။"},
};

void PrintTo(const StopInLanguage& s, std::ostream* os) { *os << s.lang; }

class BatchStopTold : public CreateTwoRouters, public ::testing::WithParamInterface<StopInLanguage> {
protected:
    void TearDown() override {
        LocaleController::instance().setLocale(QStringLiteral("en"));
        CreateTwoRouters::TearDown();
    }
};

TEST_P(BatchStopTold, OnTheWindowTheShopSeesWithTheVouchersWrittenOnFront) {
    LocaleController::instance().setLocale(QString::fromLatin1(GetParam().lang));
    auto window = std::make_unique<QWidget>();
    window->resize(900, 600);
    window->show();
    toastStoppedActions(vm->selection());
    QSignalSpy said(&vm->selection(), &SelectedRouter::actionStoppedSaying);
    QPointer<QDialog> busy;
    selectBackWhenFrontHears([&](const QStringList& w) {
        if (w.value(0) != QLatin1String("/system/script/run")) return false;
        busy = new QDialog(window.get());
        busy->open();
        QApplication::setActiveWindow(busy);
        return true;
    });
    auto pressed = capture(create->submit(formFor(kOutputVirtual)));
    ASSERT_TRUE(spinUntil([&] { return pressed->done; }));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(create->heldBatch());
    ASSERT_EQ(QApplication::activeWindow(), busy.data()) << "the busy dialog is in front when the stop is told";
    const QString expected = QString::fromUtf8(GetParam().text).arg(*create->heldBatch());

    ASSERT_TRUE(pressed->value);
    EXPECT_EQ(pressed->value->message.value_or(QString()), expected);
    EXPECT_EQ(create->error().value_or(QString()), expected) << "the panel's status line";
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0][0].toString(), QStringLiteral("Front"));
    delete busy.data();
    ASSERT_TRUE(currentAppToast()) << "no toast outlived the busy dialog";
    EXPECT_EQ(currentAppToast()->window(), window.get());
    EXPECT_EQ(currentAppToast()->text(), expected);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, BatchStopTold, ::testing::ValuesIn(kStopTexts),
                         [](const ::testing::TestParamInfo<StopInLanguage>& info) {
                             return std::string(info.param.lang);
                         });

} // namespace create_two_routers_tests

namespace create_two_routers_tests {

// A POS batch made on Front is read back for its print on Front, also after a batch was made on Back.
TEST_F(CreateTwoRouters, APosBatchIsReadBackOnItsOwnRouterAfterABatchOnAnother) {
    auto press = [&](const QString& output) {
        auto out = capture(create->submit(formFor(output)));
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        EXPECT_FALSE(create->error()) << create->error().value_or(QString()).toStdString();
        return out->value.value_or(CreateOutcome{});
    };
    const CreateOutcome onFront = press(kOutputPos);
    ASSERT_EQ(onFront.print.size(), 1);
    const CreatedVoucherBatch frontBatch = onFront.print.first();

    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    plansRouter = vm->bind();
    press(kOutputVirtual);
    ASSERT_EQ(namesOf(back, "/ip/hotspot/user").size(), 5);

    // While Back is selected nothing of Front's batch is read there.
    const qsizetype backFrom = backServer->received().size();
    auto onBack = capture(create->batchUsers(frontBatch));
    ASSERT_TRUE(spinUntil([&] { return onBack->done; }));
    EXPECT_TRUE(onBack->error);
    EXPECT_EQ(backServer->received().size(), backFrom);

    // Front selected again: the print queue's read of the batch finds its five users there.
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    auto users = capture(create->batchUsers(frontBatch));
    ASSERT_TRUE(spinUntil([&] { return users->done; }));
    ASSERT_FALSE(users->error) << users->errorText().toStdString();
    QStringList codes;
    for (const UnusedUser& u : users->value.value_or(QList<UnusedUser>{})) {
        EXPECT_FALSE(u.id.isEmpty());
        codes << u.code;
    }
    EXPECT_EQ(codes, frontBatch.codes);
    EXPECT_EQ(codes.size(), 5);
}

} // namespace create_two_routers_tests
