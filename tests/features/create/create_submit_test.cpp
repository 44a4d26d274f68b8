// The create action of both screens: what submit gives each screen to show,
// print or open, and that a form it refuses writes nothing.
#include "tests/features/create/create_sim_fixture.h"

#include "core/utils/async.h"
#include "l10n/app_localizations.h"

namespace qm::createtest {
namespace submit_tests {

using Submit = CreateSim;

CreateForm formFor(CreateScreen screen, const QString& output, qint64 count) {
    CreateForm f;
    f.screen = screen;
    f.output = output;
    f.codeLength = 6;
    f.plan = QStringLiteral("1Hour");
    f.fullPlanName = kHourPlan;
    f.count = count;
    f.server = QStringLiteral("all");
    f.shopName = QStringLiteral("Shop");
    return f;
}

TEST_F(Submit, EachScreenGetsItsOwnWordsAndNextStepForOnePlan) {
    struct Case {
        CreateScreen screen;
        QString output;
        QString message; // empty: none
        bool sheet;
        bool print;
    };
    const QList<Case> cases{
        {CreateScreen::narrow, kOutputVirtual, QStringLiteral("Successfully added 3 virtual voucher(s)"), false, false},
        {CreateScreen::narrow, kOutputPdf, QStringLiteral("Successfully added 3 voucher(s)"), false, false},
        {CreateScreen::narrow, kOutputPos, QStringLiteral("Successfully added 3 voucher(s)"), false, true},
        {CreateScreen::desktop, kOutputVirtual, QStringLiteral("3 vouchers created."), false, false},
        {CreateScreen::desktop, kOutputPdf, QStringLiteral("3 vouchers created."), true, false},
        {CreateScreen::desktop, kOutputPos, QString(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.screen == CreateScreen::narrow ? "narrow " : "desktop ") + c.output.toStdString());
        CreateForm form = formFor(c.screen, c.output, 3);
        form.printerChosen = c.screen == CreateScreen::desktop ? std::optional<bool>(true) : std::nullopt;
        auto out = test::capture(vm->submit(form));
        ASSERT_TRUE(drive([&] { return out->done; }));
        ASSERT_TRUE(out->value) << out->errorText().toStdString();
        const CreateOutcome& o = *out->value;
        EXPECT_EQ(o.message.value_or(QString()), c.message);
        EXPECT_TRUE(o.done);
        EXPECT_EQ(o.sheet.has_value(), c.sheet);
        if (c.sheet) {
            EXPECT_EQ(o.sheet, vm->lastPdfPath());
        }
        ASSERT_EQ(o.print.size(), c.print ? 1 : 0);
        if (c.print) {
            EXPECT_EQ(o.print.first().codes, vm->lastBatch()->codes);
            EXPECT_FALSE(o.perPlan);
        }
        EXPECT_EQ(o.creatorName, QStringLiteral("Admin"));
    }
    EXPECT_EQ(users().size(), 18);
}

// The narrow screen's two success texts stay English under Myanmar.
TEST_F(Submit, TheNarrowSuccessTextsAreEnglishInBothLanguages) {
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    LocaleController::instance().setLocale(QStringLiteral("my"));
    const QList<std::pair<QString, QString>> cases{
        {kOutputVirtual, QStringLiteral("Successfully added 2 virtual voucher(s)")},
        {kOutputPdf, QStringLiteral("Successfully added 2 voucher(s)")},
    };
    for (const auto& [output, text] : cases) {
        auto out = test::capture(vm->submit(formFor(CreateScreen::narrow, output, 2)));
        ASSERT_TRUE(drive([&] { return out->done; }));
        ASSERT_TRUE(out->value) << out->errorText().toStdString();
        EXPECT_TRUE(out->value->success);
        EXPECT_EQ(out->value->message.value_or(QString()), text);
    }
}

TEST_F(Submit, AFormThatCannotBeUsedWritesNothing) {
    struct Case {
        const char* what;
        CreateForm form;
        const char* text;
    };
    CreateForm noCount = formFor(CreateScreen::narrow, kOutputVirtual, 0);
    CreateForm noLength = formFor(CreateScreen::desktop, kOutputVirtual, 3);
    noLength.codeLength = 0;
    CreateForm noPlan = formFor(CreateScreen::desktop, kOutputPdf, 3);
    noPlan.plan.reset();
    CreateForm noServer = formFor(CreateScreen::narrow, kOutputPdf, 3);
    noServer.server.reset();
    CreateForm noPrinter = formFor(CreateScreen::desktop, kOutputPos, 3);
    noPrinter.printerChosen = false;
    const QList<Case> cases{{"count", noCount, "cvFillAll"},
                            {"length", noLength, "cvFillAll"},
                            {"plan", noPlan, "cvFillAll"},
                            {"server", noServer, "cvFillAll"},
                            {"printer", noPrinter, "cvChoosePrinter"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = test::capture(vm->submit(c.form));
        ASSERT_TRUE(drive([&] { return out->done; }));
        ASSERT_TRUE(out->value);
        EXPECT_EQ(out->value->message, AppLocalizations::current().text(c.text));
        EXPECT_FALSE(out->value->done);
        EXPECT_TRUE(out->value->print.isEmpty());
    }
    EXPECT_TRUE(users().isEmpty());
    EXPECT_TRUE(ledger.reserves.isEmpty());
}

// A batch cut short tells how many of how many were made on both screens; a failure the view model words
// as it stands is marked an error on the narrow screen only, which offers the history for a sheet.
TEST_F(Submit, ACutShortBatchAndAFailureAreToldOnBothScreens) {
    refuseAdds({2, 3});
    auto partial = test::capture(vm->submit(formFor(CreateScreen::desktop, kOutputVirtual, 4)));
    ASSERT_TRUE(drive([&] { return partial->done; }, 20s));
    ASSERT_TRUE(partial->value);
    EXPECT_EQ(partial->value->message, QStringLiteral("2 of 4 vouchers created."));
    EXPECT_EQ(users().size(), 2);

    blocked.insert(kHourPlan);
    for (const CreateScreen screen : {CreateScreen::narrow, CreateScreen::desktop}) {
        auto out = test::capture(vm->submit(formFor(screen, kOutputPdf, 2)));
        ASSERT_TRUE(drive([&] { return out->done; }));
        ASSERT_TRUE(out->value);
        EXPECT_FALSE(out->value->success);
        EXPECT_FALSE(out->value->done);
        ASSERT_TRUE(out->value->message);
        EXPECT_TRUE(out->value->message->contains(QStringLiteral("1Hour"))) << out->value->message->toStdString();
    }
    blocked.clear();

    // A credit check that fails: the view model's text has no "Error: " of its own.
    auto seams = services();
    seams.reserveCredit = [](CreditReserveRequest) -> QCoro::Task<CreditReservation> {
        throw AppException(QStringLiteral("cloud down"));
        co_return CreditReservation{};
    };
    vm = std::make_unique<CreateVoucherViewModel>(seams);
    for (const CreateScreen screen : {CreateScreen::narrow, CreateScreen::desktop}) {
        const bool narrow = screen == CreateScreen::narrow;
        auto out = test::capture(vm->submit(formFor(screen, kOutputPdf, 2)));
        ASSERT_TRUE(drive([&] { return out->done; }));
        ASSERT_TRUE(out->value);
        ASSERT_TRUE(vm->error());
        const QString bare = *vm->error();
        EXPECT_TRUE(bare.startsWith(QStringLiteral("Could not check your voucher credit"))) << bare.toStdString();
        EXPECT_EQ(out->value->message, narrow ? QStringLiteral("Error: ") + bare : bare);
        EXPECT_EQ(out->value->offerHistory, narrow);
    }
    EXPECT_EQ(users().size(), 2);

    // A text that already reads "Error: ..." gets the narrow screen's prefix all the same.
    seams = services();
    seams.cards = nullptr;
    vm = std::make_unique<CreateVoucherViewModel>(seams);
    for (const CreateScreen screen : {CreateScreen::narrow, CreateScreen::desktop}) {
        auto out = test::capture(vm->submit(formFor(screen, kOutputPdf, 2)));
        ASSERT_TRUE(drive([&] { return out->done; }));
        ASSERT_TRUE(out->value);
        const QString bare = QStringLiteral("Error: No card sheet settings.");
        EXPECT_EQ(vm->error(), bare);
        EXPECT_EQ(out->value->message, screen == CreateScreen::narrow ? QStringLiteral("Error: ") + bare : bare);
    }
    EXPECT_EQ(users().size(), 2);
}

// A credit check given up at its deadline whose reservation lands later: the
// batch is not made, and the credit taken for it goes back.
TEST_F(Submit, ACreditReservationLandingAfterItsDeadlineIsGivenBack) {
    auto seams = services();
    Clock* late = &clock;
    const auto take = seams.reserveCredit;
    seams.reserveCredit = [late, take](CreditReserveRequest r) -> QCoro::Task<CreditReservation> {
        co_await delay(*late, 60s);
        const CreditReservation taken = co_await take(std::move(r));
        co_return taken;
    };
    vm = std::make_unique<CreateVoucherViewModel>(seams);
    const qint64 before = ledger.balance;
    auto out = test::capture(vm->submit(formFor(CreateScreen::desktop, kOutputPdf, 2)));
    ASSERT_TRUE(drive([&] { return out->done; }, 40s));
    ASSERT_TRUE(vm->error());
    EXPECT_TRUE(vm->error()->startsWith(QStringLiteral("Could not check your voucher credit")))
        << vm->error()->toStdString();
    EXPECT_TRUE(users().isEmpty());
    ASSERT_TRUE(drive([&] { return ledger.reserves.size() == 1 && !ledger.refunds.isEmpty(); }, 60s));
    EXPECT_EQ(ledger.balance, before);
    ASSERT_EQ(ledger.refunds.size(), 1);
    EXPECT_EQ(ledger.refunds.first().batchId, ledger.reserves.first().batchId);
    EXPECT_EQ(ledger.refunds.first().note, QStringLiteral("0 of 2 created"));
}

// Several plans with a failing line: both screens show the line's failure, and the desktop panel keeps it in
// place of the print run's message.
TEST_F(Submit, SeveralPlansWithAFailingLineTellTheLine) {
    router.addFilter([](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (req.command == QLatin1String("/system/script/add") &&
            req.attribute(QStringLiteral("source")).value_or(QString()).contains(kDayPlan))
            throw sim::SimTrap(QStringLiteral("failure: not enough space"));
        return next();
    });
    for (const CreateScreen screen : {CreateScreen::narrow, CreateScreen::desktop}) {
        SCOPED_TRACE(screen == CreateScreen::narrow ? "narrow" : "desktop");
        CreateForm form = formFor(screen, kOutputVirtual, 2);
        form.morePlans = {{QStringLiteral("1Day"), kDayPlan, 3}};
        auto out = test::capture(vm->submit(form));
        ASSERT_TRUE(drive([&] { return out->done; }, 20s));
        ASSERT_TRUE(out->value);
        const CreateOutcome& o = *out->value;
        ASSERT_TRUE(vm->planRowFailure());
        EXPECT_TRUE(o.perPlan);
        EXPECT_TRUE(o.print.isEmpty());
        ASSERT_TRUE(o.message);
        EXPECT_TRUE(o.message->contains(QStringLiteral("1Day"))) << o.message->toStdString();
        EXPECT_FALSE(o.success);
        EXPECT_FALSE(o.offerHistory);
        if (screen == CreateScreen::desktop) {
            EXPECT_FALSE(o.tellPrinted);
        }
    }
}

// Several plans of which one lands short: each screen tells how many were made of how many, not the number
// asked for.
TEST_F(Submit, SeveralPlansWithAShortPlanTellHowManyWereMade) {
    refuseAdds({4});
    qint64 before = 0;
    for (const CreateScreen screen : {CreateScreen::narrow, CreateScreen::desktop}) {
        SCOPED_TRACE(screen == CreateScreen::narrow ? "narrow" : "desktop");
        adds = 0;
        CreateForm form = formFor(screen, kOutputPdf, 2);
        form.morePlans = {{QStringLiteral("1Day"), kDayPlan, 3}};
        auto out = test::capture(vm->submit(form));
        ASSERT_TRUE(drive([&] { return out->done; }, 20s));
        ASSERT_TRUE(out->value) << out->errorText().toStdString();
        EXPECT_EQ(users().size(), before + 4);
        before = users().size();
        EXPECT_EQ(out->value->message.value_or(QString()), QStringLiteral("4 of 5 vouchers created."));
    }
}

} // namespace submit_tests
} // namespace qm::createtest
