// The dashboard's voucher figure over two simulated routers: after Back is
// selected the page never shows Front's count, nor a count Back was not read to.

#include "core/desktop/dash/dash_pieces.h"
#include "features/dashboard/view_desktop/dashboard_desktop_view.h"
#include "features/pppoe/view_desktop/pppoe_dash_tiles.h"
#include "features/report/view_desktop/sales_dash_tiles.h"
#include "features/users/view_desktop/users_dash_tiles.h"
#include "features/vouchers/view_desktop/vouchers_dash_tiles.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"
#include "tests/support/two_routers.h"

#include <QPushButton>
#include <QTimer>

namespace qm::dashboard_figures_two_routers_test {
namespace {

class DashboardTwoRouters : public test::TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters());
        for (int i = 0; i < 22; ++i)
            front.addItem(QStringLiteral("/ip/hotspot/user"), {{"name", QStringLiteral("f%1").arg(i)}});
        for (int i = 0; i < 3; ++i)
            back.addItem(QStringLiteral("/ip/hotspot/user"), {{"name", QStringLiteral("b%1").arg(i)}});
        vouchers = std::make_unique<VouchersViewModel>(routerBinderOf(vm->selection()), &clock, &vm->selection());
        DashboardViewModelDeps m;
        m.routers = &vm->selection();
        m.session = &vm->session();
        // The app's sources, the voucher inventory's over the view model under test.
        m.tiles = {std::make_shared<ActiveUsersTiles>(nullptr),     std::make_shared<SalesTiles>(nullptr),
                   std::make_shared<VouchersTiles>(vouchers.get()), std::make_shared<ExpiredUsersTiles>(nullptr),
                   std::make_shared<PppoeSubscriberTiles>(nullptr), std::make_shared<PppoeSalesTiles>(nullptr)};
        m.now = [this] { return clock.now(); };
        model = std::make_unique<DashboardViewModel>(std::move(m));
        DashboardDeps d;
        d.model = model.get();
        d.routers = &vm->selection();
        d.records = &vm->session();
        d.clock = &clock;
        RouterHealthSource quiet;
        quiet.bind = [] { return std::optional<BoundRouter>(); };
        quiet.noteVersion = [](QString, std::optional<QString>) {};
        d.health = quiet;
        page = std::make_unique<DashboardDesktopView>(d);
        page->resize(1200, 900);
        page->show();
        settle();
    }
    void TearDown() override {
        page.reset();
        model.reset();
        vouchers.reset();
        test::drainEvents();
        TwoRouters::TearDown();
    }
    void settle() {
        for (int i = 0; i < 8; ++i) test::drainEvents();
    }
    QString voucherTile() const {
        for (const DashStatTile* t : page->findChildren<DashStatTile*>())
            if (t->isVisible() && t->spec().label == QLatin1String("Vouchers on router")) return t->spec().value;
        return QStringLiteral("<none>");
    }

    std::unique_ptr<VouchersViewModel> vouchers;
    std::unique_ptr<DashboardViewModel> model;
    std::unique_ptr<DashboardDesktopView> page;
};

TEST_F(DashboardTwoRouters, AfterASwitchTheVoucherTileShowsOnlyCountsReadFromTheRouterShown) {
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    auto* load = page->findChild<QPushButton*>(QStringLiteral("dashLoad"));
    ASSERT_TRUE(load);
    ASSERT_TRUE(test::spinUntil([&] { return load->isEnabled(); }));
    load->click();
    ASSERT_TRUE(test::spinUntil([&] { return page->hotspotLoadedAt().has_value() && !page->loading(); }));
    settle();
    EXPECT_EQ(voucherTile(), "22");

    // Every figure the page shows from the switch on.
    QStringList seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { seen << voucherTile(); });
    watch.start(0);
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    settle();
    EXPECT_FALSE(page->hotspotLoadedAt().has_value()) << "Front's load does not count for Back";
    // Nothing yet, or Back's own count once the voucher lists have read Back: never Front's.
    EXPECT_TRUE(voucherTile() == QStringLiteral("\u2014") || voucherTile() == QLatin1String("3"))
        << voucherTile().toStdString();
    ASSERT_TRUE(test::spinUntil([&] { return load->isEnabled(); }));
    load->click();
    ASSERT_TRUE(test::spinUntil([&] { return page->hotspotLoadedAt().has_value() && !page->loading(); }));
    settle();
    watch.stop();
    ASSERT_TRUE(vouchers->rowsRouter() && vouchers->rowsRouter()->holds(QStringLiteral("r2")));
    EXPECT_EQ(voucherTile(), "3");
    seen.removeDuplicates();
    seen.removeAll(QStringLiteral("<none>")); // between two builds of the tiles
    for (const QString& v : seen)
        EXPECT_TRUE(v == QStringLiteral("\u2014") || v == QLatin1String("3")) << v.toStdString();
}

} // namespace
} // namespace qm::dashboard_figures_two_routers_test
