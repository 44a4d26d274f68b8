#include "app/app_main.h"
#include "app/registry/app_registry.h"
#include "app/registry/router_session_port.h"
#include "core/desktop/shell/nav_item.h"
#include "core/vouchers/voucher_service.h"
#include "core/utils/app_paths.h"
#include "features/printer/api/print_job_store.h"
#include "features/printer/widgets/print_history_items.h"
#include "features/printer/view_desktop/print_history_desktop_view.h"
#include "features/printer/viewmodel/print_history_view_model.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"
#include "tests/features/auth/auth_test_fixture.h"

#include <QFileInfo>
#include <QJsonObject>

#include <memory>

namespace qm::print_history_panel_tests {
using qm::authtest::run;

namespace {

QCoro::Task<> recordJob(PrintHistoryRecorder& recorder, QString routerId, QString code) {
    PrintJobDraft draft;
    draft.plans = {PrintJobPlan{QStringLiteral("1 Day"), QStringLiteral("1 Day_0:0:0:1:0:0:1000"), 0}};
    draft.codes = {PrintJobCode{code, std::nullopt, 0}};
    const std::optional<PrintJobHandle> handle = co_await recorder.begin(draft, routerId);
    co_await recorder.finish(handle, 1, std::nullopt);
}

class PrintHistoryPanelTest : public qm::authtest::AuthFixtureBase {
protected:
    void SetUp() override {
        AuthFixtureBase::SetUp();
        cloud::Cloud::setInstance(mem);
        VoucherService::closeDatabase();
        AppPaths::setDatabasesDirOverride(dir.filePath(QStringLiteral("databases")));
        run(SharedPrefsService::setRouterMap(QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")},
                                                         {QStringLiteral("name"), QStringLiteral("Tower")},
                                                         {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1")},
                                                         {QStringLiteral("mode"), QStringLiteral("local")}}));
        mem->memoryAccounts().signInAs(QStringLiteral("aye@shop.mm"), QStringLiteral("u1"));
    }
    void TearDown() override {
        VoucherService::closeDatabase();
        AppPaths::setDatabasesDirOverride({});
        AuthFixtureBase::TearDown();
    }
    AppRegistry::RouterSessionFactory realSession() {
        return [this](SaleTrackingSource& saleTracking) {
            return std::make_unique<RouterSessionPort>(mem->documents(), clock, 8728, &saleTracking);
        };
    }
    std::shared_ptr<cloud::InMemoryCloud> mem = std::make_shared<cloud::InMemoryCloud>(clock);
};

TEST_F(PrintHistoryPanelTest, TheRailEntryOpensThePanelOverTheAppsHistoryAndPrintQueue) {
    AppRegistry registry(clock, realSession());
    registry.build();
    const PanelRegistry panels = railPanels(registry);
    ASSERT_TRUE(panels.contains(QStringLiteral("hotspot.printHistory")));

    // The member's job on the stored router, another member's there, and one of another router.
    PrintHistoryRecorder& recorder = registry.entries().get<PrintHistoryViewModel>().recorder();
    run(recordJob(recorder, QStringLiteral("r1"), QStringLiteral("MINE1")));
    run(recordJob(recorder, QStringLiteral("r2"), QStringLiteral("ELSEWHERE")));
    PrintHistoryRecorder other(
        std::make_shared<LocalPrintJobStore>([] { return VoucherService().openDatabase(); }, &clock),
        [] {
            return PrintHistoryRecorder::Identity{QStringLiteral("ko@shop.mm"), QStringLiteral("u2")};
        },
        &clock);
    run(recordJob(other, QStringLiteral("r1"), QStringLiteral("THEIRS")));
    EXPECT_TRUE(QFileInfo::exists(VoucherService::databasePath()));

    std::unique_ptr<QWidget> widget(panels.find(QStringLiteral("hotspot.printHistory"))());
    auto* panel = qobject_cast<PrintHistoryDesktopView*>(widget.get());
    ASSERT_NE(panel, nullptr) << "the rail entry still opens a placeholder";
    run(panel->load());
    ASSERT_EQ(panel->jobModel()->rowCount(), 1);
    const PrintJob shown = panel->jobModel()->job(0);
    EXPECT_EQ(shown.routerId, QStringLiteral("r1"));
    EXPECT_EQ(shown.codes.value(0).n, QStringLiteral("MINE1"));

    // One history and one print queue for the app, sharing one recorder.
    EXPECT_EQ(registry.made().count(QStringLiteral("PrintHistoryViewModel")), 1);
    EXPECT_EQ(registry.made().count(QStringLiteral("UsbPosPrintViewModel")), 1);
    EXPECT_EQ(&registry.entries().get<UsbPosPrintViewModel>().history(), &recorder);
    std::unique_ptr<QWidget> again(panels.find(QStringLiteral("hotspot.printHistory"))());
    EXPECT_EQ(registry.made().count(QStringLiteral("PrintHistoryViewModel")), 1);
    EXPECT_EQ(registry.entries().get<PrintHistoryViewModel>().jobs().size(), 1);
}

TEST_F(PrintHistoryPanelTest, WithoutARouterSessionThereIsNoPanelAndNoPrintEntries) {
    AppRegistry registry(clock);
    registry.build();
    EXPECT_FALSE(railPanels(registry).contains(QStringLiteral("hotspot.printHistory")));
    EXPECT_THROW(registry.entries().get<PrintHistoryViewModel>(), AppException);
    EXPECT_THROW(registry.entries().get<UsbPosPrintViewModel>(), AppException);
}

} // namespace
} // namespace qm::print_history_panel_tests
