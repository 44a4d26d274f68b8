// The PPPoE sales page offscreen: the Cloud column marks each payment with
// its icon and says in words, in both languages, whether it reached the cloud.
#include "core/desktop/table/desktop_table_view.h"
#include "features/pppoe/view_desktop/pppoe_sales_desktop_view.h"
#include "features/pppoe/viewmodel/pppoe_sales_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/pppoe/listed_pppoe_sales.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qm::pppoe_sales_page_test {
namespace {

// The page over the store's payments of router "r1" ("Front"), shown.
struct ShownPage {
    ShownPage(PppoeSaleStore& store, FakeClock& clock)
        : vm(PppoeSalesDeps{&store, [] { return QStringLiteral("r1"); }, [] { return QStringLiteral("Front"); },
                            &clock}),
          page(vm, [&clock] { return clock.now(); }) {
        page.resize(1600, 900);
        page.show();
    }
    // Whether the page came to hold that many payments, loaded.
    bool loaded(int rows) {
        const bool done = test::spinUntil([&] { return vm.sales().size() == rows && !vm.loading(); });
        test::drainEvents();
        return done;
    }
    DesktopTableView* table() { return page.findChild<DesktopTableView*>(); }
    // The table column under that header; -1 when there is none.
    int column(const char* header) {
        DesktopTableView* t = table();
        for (int c = 0; t && c < int(t->visibleColumnIndexes().size()); ++c)
            if (t->dataFor(-1, c + t->columnOffset(), Qt::DisplayRole).toString() == QLatin1String(header))
                return c + t->columnOffset();
        return -1;
    }

    PppoeSalesViewModel vm;
    PppoeSalesDesktopView page;
};

struct Language {
    const char* code;
    const char* synced;
    const char* notUploaded;
};

TEST(PppoeSalesPage, TheCloudColumnShowsAnIconAndSaysWhetherEachPaymentIsUploaded) {
    for (const Language& lang :
         {Language{"en", "Synced", "Not uploaded yet"}, Language{"my", "Cloud သို့ ရောက်ပြီး", "မတင်ရသေးပါ"}}) {
        SCOPED_TRACE(lang.code);
        LocaleController::instance().setLocale(QString::fromLatin1(lang.code));
        FakeClock clock;
        const QDateTime now = clock.now();
        test::ListedPppoeSales store;
        PppoeSale up = test::pppoeSale("maung1", "Home 10M", 15000, SaleAction::renewed, now.addSecs(-60));
        up.synced = true;
        PppoeSale waiting = test::pppoeSale("maung2", "Home 10M", 15000, SaleAction::created, now.addSecs(-30));
        store.sales = {waiting, up};
        ShownPage shown(store, clock);
        ASSERT_TRUE(shown.loaded(2));
        DesktopTableView* table = shown.table();
        ASSERT_TRUE(table);
        const int cloud = shown.column("Cloud");
        ASSERT_GE(cloud, 0) << "no Cloud column";
        ASSERT_EQ(table->pageItems().size(), 2u);
        QStringList tips;
        for (int row = 0; row < 2; ++row) {
            EXPECT_TRUE(table->dataFor(row, cloud, Qt::DisplayRole).toString().isEmpty());
            EXPECT_FALSE(table->dataFor(row, cloud, Qt::DecorationRole).value<QIcon>().isNull());
            tips << table->dataFor(row, cloud, Qt::ToolTipRole).toString();
        }
        tips.sort();
        QStringList expected{QString::fromUtf8(lang.synced), QString::fromUtf8(lang.notUploaded)};
        expected.sort();
        EXPECT_EQ(tips, expected);
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// The period button's calendar, the kind icons of the Type column and the
// icons of the offline and error banners.
// Payments the cloud does not take: every push sends none.
struct Offline : test::ListedPppoeSales {
    QCoro::Task<int> syncPending(QString) override { co_return 0; }
};

TEST(PppoeSalesPage, ThePeriodKindsAndBannersCarryTheirIcons) {
    FakeClock clock;
    const QDateTime now = clock.now();
    Offline store;
    store.pending = 3;
    store.sales = {test::pppoeSale("maung1", "Home 10M", 15000, SaleAction::created, now.addSecs(-90)),
                   test::pppoeSale("maung2", "Home 10M", 15000, SaleAction::extended, now.addSecs(-60)),
                   test::pppoeSale("maung3", "Home 10M", 15000, SaleAction::renewed, now.addSecs(-30))};
    ShownPage shown(store, clock);
    ASSERT_TRUE(shown.loaded(3));
    QWidget& page = shown.page;
    EXPECT_FALSE(page.findChild<QPushButton*>(QStringLiteral("pppoeSalesPeriod"))->icon().isNull());

    DesktopTableView* table = shown.table();
    ASSERT_TRUE(table);
    const int type = shown.column("Type");
    ASSERT_GE(type, 0) << "no Type column";
    QStringList kinds;
    for (int row = 0; row < 3; ++row) {
        EXPECT_FALSE(table->dataFor(row, type, Qt::DecorationRole).value<QIcon>().isNull()) << row;
        kinds << table->dataFor(row, type, Qt::DisplayRole).toString();
    }
    kinds.sort();
    EXPECT_EQ(kinds, (QStringList{"Extended", "New", "Renewed"}));

    // Three payments waiting for the cloud: the orange banner with its cloud-off mark.
    auto* pending = page.findChild<QWidget*>(QStringLiteral("pppoeSalesPendingBar"));
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->isVisible());
    EXPECT_FALSE(page.findChild<QLabel*>(QStringLiteral("pppoeSalesPendingBarIcon"))->pixmap().isNull());
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("pppoeSalesPending"))->text(),
              "3 payments recorded offline and not uploaded yet");
    auto* error = page.findChild<QWidget*>(QStringLiteral("pppoeSalesErrorBar"));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isVisible());
    EXPECT_FALSE(page.findChild<QLabel*>(QStringLiteral("pppoeSalesErrorBarIcon"))->pixmap().isNull());
}

} // namespace
} // namespace qm::pppoe_sales_page_test
