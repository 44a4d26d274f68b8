#include "tests/features/create/create_sim_fixture.h"

#include "core/widgets/toast/app_toast.h"
#include "features/create/view_desktop/create_voucher_desktop_view.h"
#include "features/create/view_desktop/voucher_credit_line.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "features/printer/model/pos_slip_prefs.h"
#include "features/printer/viewmodel/pos_slip_settings_port.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace qm::createtest {
namespace panel_tests {

class Panel : public CreateSim {
public:
    void SetUp() override {
        CreateSim::SetUp();
        router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")}});
        PlanServiceSeams seams;
        seams.channel = [this] { return channel; };
        seams.can = [](ShopPermission) { return true; };
        seams.clock = &clock;
        plans = std::make_unique<ProfileViewModel>(seams);
    }
    void TearDown() override {
        panel.reset();
        slip.reset();
        plans.reset();
        CreateSim::TearDown();
    }

    void openPanel() {
        CreateVoucherPanelDeps deps;
        deps.vm = vm.get();
        deps.plans = plans.get();
        deps.allowance = [this] { return limited ? std::optional<qint64>(ledger.balance) : std::nullopt; };
        deps.memberName = [] { return QStringLiteral("Ann"); };
        deps.shopName = [] { return QStringLiteral("Corner Shop"); };
        deps.routerId = [] { return QStringLiteral("R1"); };
        deps.slipPort = slip.get();
        deps.showSheet = [this](QWidget*, QString path) -> QCoro::Task<> {
            sheets << path;
            co_return;
        };
        panel = std::make_unique<CreateVoucherDesktopView>(deps);
        panel->resize(1180, 760);
        run(panel->open());
    }

    template <typename T>
    T* child(const QString& name) const {
        return panel->findChild<T*>(name);
    }

    QString create() {
        run(panel->create());
        return currentAppToast() ? currentAppToast()->text() : QString();
    }

    std::unique_ptr<ProfileViewModel> plans;
    std::unique_ptr<PrefsPosSlipSettings> slip;
    std::unique_ptr<CreateVoucherDesktopView> panel;
    QStringList sheets;
};

TEST_F(Panel, OpeningSelectsTheFirstPlanAndAllAndAVirtualBatchIsCreated) {
    openPanel();
    EXPECT_EQ(plans->state().selectedName, QStringLiteral("1Hour"));
    EXPECT_EQ(plans->state().selectedServer, QStringLiteral("all"));
    EXPECT_EQ(child<QComboBox>(QStringLiteral("cvPlan"))->currentText(), QStringLiteral("1Hour"));
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("cvFolder"))->text(), cards->pdfFolder());
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral(" 25 "));
    panel->setOutput(kOutputVirtual);
    EXPECT_EQ(create(), QStringLiteral("25 vouchers created."));
    EXPECT_EQ(users().size(), 25);
    EXPECT_EQ(users().first().value(QStringLiteral("profile")), kHourPlan);
    EXPECT_EQ(panel->statusText(), QStringLiteral("Done!"));
    EXPECT_TRUE(sheets.isEmpty());
}

TEST_F(Panel, APdfBatchOpensTheSheetOfTheWrittenFile) {
    openPanel();
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("4"));
    child<QLineEdit>(QStringLiteral("cvFolder"))->setText(dir.filePath(QStringLiteral("out")));
    panel->setOutput(kOutputPdf);
    EXPECT_EQ(create(), QStringLiteral("4 vouchers created."));
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_TRUE(sheets.first().startsWith(dir.filePath(QStringLiteral("out"))));
    EXPECT_TRUE(QFile::exists(sheets.first()));
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("cvVoucherSheet"))->isVisibleTo(panel.get()));
}

TEST_F(Panel, FieldsThatCannotBeUsedAreRefusedBeforeAnyWork) {
    openPanel();
    struct Case {
        const char* name;
        QString count;
        QString length;
        QString output;
        QString toast;
    };
    const QList<Case> cases{
        {"empty count", QString(), QStringLiteral("6"), kOutputVirtual,
         QStringLiteral("Please fill all fields correctly.")},
        {"zero count", QStringLiteral("0"), QStringLiteral("6"), kOutputVirtual,
         QStringLiteral("Please fill all fields correctly.")},
        {"letters", QStringLiteral("ten"), QStringLiteral("6"), kOutputVirtual,
         QStringLiteral("Please fill all fields correctly.")},
        {"no length", QStringLiteral("5"), QStringLiteral("0"), kOutputVirtual,
         QStringLiteral("Please fill all fields correctly.")},
        {"no printer", QStringLiteral("5"), QStringLiteral("6"), kOutputPos, QStringLiteral("Choose a printer first.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        child<QLineEdit>(QStringLiteral("cvCount"))->setText(c.count);
        child<QLineEdit>(QStringLiteral("cvLength"))->setText(c.length);
        panel->setOutput(c.output);
        EXPECT_EQ(create(), c.toast);
    }
    EXPECT_TRUE(users().isEmpty());
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), 0);
}

TEST_F(Panel, TheAllowanceLineShowsTheShortfallAndBlocksTheButton) {
    ledger.balance = 500;
    openPanel();
    run(vm->refreshSaleTracking());
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("2")); // 2 x 500
    auto* line = child<VoucherCreditLine>(QStringLiteral("voucherCreditLine"));
    auto* button = child<QPushButton>(QStringLiteral("cvCreate"));
    EXPECT_TRUE(line->isVisibleTo(panel.get()));
    EXPECT_TRUE(line->isShort());
    EXPECT_EQ(line->text(),
              QStringLiteral("Not enough credit: this batch costs 1,000, you have 500. Ask a shop admin."));
    EXPECT_FALSE(button->isEnabled());
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("1")); // a balance equal to the cost
    EXPECT_FALSE(line->isShort());
    EXPECT_EQ(line->text(), QStringLiteral("Credit remaining: 500"));
    EXPECT_TRUE(button->isEnabled());

    sales.tracking = SaleTracking::off;
    run(vm->refreshSaleTracking());
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("2"));
    EXPECT_FALSE(line->isVisibleTo(panel.get()));
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(Panel, ExtraPlanRowsTakeTheFreePlansAndMakeOneRun) {
    openPanel();
    auto* add = child<QPushButton>(QStringLiteral("cvAddPlan"));
    panel->addPlanRow();
    panel->addPlanRow();
    EXPECT_FALSE(add->isEnabled()); // three creatable plans, three taken
    auto* main = child<QComboBox>(QStringLiteral("cvPlan"));
    EXPECT_EQ(main->count(), 1);
    ASSERT_TRUE(child<QComboBox>(QStringLiteral("cvPlanRow0:1Day")));
    ASSERT_TRUE(child<QComboBox>(QStringLiteral("cvPlanRow1:1Week")));
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("2"));
    child<QLineEdit>(QStringLiteral("cvPlanRowCount1"))->setText(QStringLiteral("3"));
    panel->removePlanRow(0);
    // The row that moved up keeps its text and its plan.
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("cvPlanRowCount0"))->text(), QStringLiteral("3"));
    ASSERT_TRUE(child<QComboBox>(QStringLiteral("cvPlanRow0:1Week")));
    EXPECT_EQ(child<QLabel>(QStringLiteral("cvTotalCodes"))->text(), QStringLiteral("Total: 5 codes"));
    panel->setOutput(kOutputVirtual);
    EXPECT_EQ(create(), QStringLiteral("5 vouchers created: 1Hour 2, 1Week 3"));
    EXPECT_EQ(users().size(), 5);
}

TEST_F(Panel, WithoutAFolderOfTheSessionTheDownloadsFolderIsProposed) {
    cards->setPdfFolder(QString());
    qputenv("USERPROFILE", "");
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", dir.path().toUtf8());
    openPanel();
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("cvFolder"))->text(),
              dir.path() + QStringLiteral("/Downloads/Quillmeade_Vouchers"));
    qputenv("HOME", home);
}

TEST_F(Panel, AStoredPaperSizeTheListDoesNotOfferIsShownAndKept) {
    cards->setSheetLayout(4, 11, QStringLiteral("A3"));
    openPanel();
    auto* paper = child<QComboBox>(QStringLiteral("cvPaper"));
    EXPECT_EQ(paper->currentText(), QStringLiteral("A3"));
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("1"));
    panel->setOutput(kOutputPdf);
    create();
    EXPECT_EQ(cards->pageType(), QStringLiteral("A3"));
}

TEST_F(Panel, TheSlipFormatChoiceShowsUnderThePosOutputAndSavesWhatTheQueuePrints) {
    slip = std::make_unique<PrefsPosSlipSettings>(*prefs);
    openPanel();
    test::drainEvents(); // the choice reads the stored settings
    auto* compact = child<QToolButton>(QStringLiteral("posFormat_compact"));
    ASSERT_TRUE(compact);
    panel->setOutput(kOutputPdf);
    EXPECT_FALSE(compact->isVisibleTo(panel.get()));
    panel->setOutput(kOutputPos);
    EXPECT_TRUE(compact->isVisibleTo(panel.get()));
    EXPECT_TRUE(compact->isEnabled());
    compact->click();
    test::drainEvents();
    EXPECT_EQ(PosSlipPrefs::specFrom(*prefs, PosSlipSpec()).format(), PosSlipFormat::compact);
    UsbPosPrintViewModel::Services ps;
    ps.prefs = prefs.get();
    ps.clock = &clock;
    UsbPosPrintViewModel queue(ps);
    EXPECT_EQ(queue.slip().first.format(), PosSlipFormat::compact);

    // While a batch is generated the choice does not react.
    panel->setOutput(kOutputVirtual);
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("2"));
    QList<bool> enabledWhileBusy;
    QObject::connect(vm.get(), &CreateVoucherViewModel::changed, panel.get(), [this, compact, &enabledWhileBusy] {
        if (vm->busy()) enabledWhileBusy << compact->isEnabled();
    });
    create();
    ASSERT_FALSE(enabledWhileBusy.isEmpty());
    EXPECT_FALSE(enabledWhileBusy.contains(true));
    EXPECT_TRUE(compact->isEnabled());
}

} // namespace panel_tests
} // namespace qm::createtest
