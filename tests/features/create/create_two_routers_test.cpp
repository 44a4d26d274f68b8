// A voucher batch on a shop with two routers: the plans are read on Front,
// then Back is selected before the press or while the batch is written.
// Nothing reaches Back, and the text says what is left on Front.
#include "core/services/router/selected_router.h"
#include "features/create/viewmodel/create_voucher_view_model.h"
#include "tests/support/two_routers.h"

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
        ASSERT_NO_FATAL_FAILURE(startTwoRouters(seedPlan));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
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
        create = std::make_unique<CreateVoucherViewModel>(std::move(s));
        // The plan picker's plans were read on Front.
        plansRouter = vm->bind();
        ASSERT_TRUE(plansRouter);
    }
    void TearDown() override {
        create.reset();
        TwoRouters::TearDown();
    }

    QString submit() {
        CreateForm form;
        form.screen = CreateScreen::desktop;
        form.output = kOutputVirtual;
        form.codeLength = 6;
        form.plan = QStringLiteral("1Hour");
        form.fullPlanName = kPlan;
        form.count = 5;
        form.server = QStringLiteral("all");
        form.plansRouter = plansRouter;
        auto out = capture(create->submit(form));
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return create->error().value_or(QString());
    }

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

TEST_F(CreateTwoRouters, BackSelectedWhileTheBatchIsWrittenHoldsItAndSaysWhatLandedOnFront) {
    const qsizetype backFrom = backServer->received().size();
    selectBackWhenFrontHears([](const QStringList& w) { return w.value(0) == QLatin1String("/system/script/add"); });
    const QString text = submit();
    ASSERT_TRUE(switchedOn);
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_TRUE(text.startsWith(kStop)) << text.toStdString();
    // The batch script was added on Front but not run: no voucher landed there, and the text says so.
    EXPECT_TRUE(text.contains(QStringLiteral("0 of 5"))) << text.toStdString();
    EXPECT_TRUE(namesOf(front, "/ip/hotspot/user").isEmpty());
    EXPECT_TRUE(create->heldBatch());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_TRUE(namesOf(back, "/ip/hotspot/user").isEmpty());
    EXPECT_TRUE(namesOf(back, "/system/script").isEmpty());
}

} // namespace create_two_routers_tests
