// The voucher inventory panel and its detail dialog, offscreen over the simulated router.
#include "core/desktop/kit/desktop_page_size.h"
#include "core/desktop/table/desktop_table.h"
#include "core/services/prefs/preferences_store.h"
#include "features/vouchers/view_desktop/voucher_bucket_desktop_view.h"
#include "features/vouchers/view_desktop/voucher_detail_dialog.h"
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/vouchers/lists_sim_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

namespace voucher_screens_test {

using namespace qm;
using namespace qm::liststest;

class VoucherScreens : public ListsSim {
protected:
    void SetUp() override {
        ListsSim::SetUp();
        LocaleController::instance().setLocale(QStringLiteral("en"));
        DesktopPageSize::setStoreForTests([this]() -> PreferencesStore& { return prefs; });
    }

    void TearDown() override {
        panel.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) w->deleteLater();
        test::drainEvents();
        bucket.reset();
        DesktopPageSize::setStoreForTests({});
        ListsSim::TearDown();
    }

    VoucherBucketDesktopView* show(VoucherBucket start, bool admin = true, bool hidden = false) {
        VoucherListDeps d;
        d.router = routerSource();
        d.clock = &clock;
        d.sales = &sales;
        d.ownership = ownership(admin);
        d.can = [](ShopPermission) { return true; };
        d.isHidden = [hidden](ShopScreen) { return hidden; };
        bucket = std::make_unique<VoucherBucketViewModel>(std::move(d));
        VoucherScreenAccess access;
        access.can = [](ShopPermission) { return true; };
        access.isHidden = [hidden](ShopScreen) { return hidden; };
        access.isAdmin = [admin] { return admin; };
        panel = std::make_unique<VoucherBucketDesktopView>(counts, *bucket, start, access);
        panel->resize(1180, 700);
        panel->show();
        return panel.get();
    }

    template <typename T = QWidget>
    T* child(const char* name) const {
        return panel->findChild<T*>(QString::fromLatin1(name));
    }

    QWidget* body() const { return child<QWidget>("vouchersBusy")->parentWidget(); }
    bool showing(const char* name) const {
        return qobject_cast<QStackedWidget*>(body())->currentWidget() == child<QWidget>(name);
    }
    bool listed() const { return !bucket->isLoading() && showing("vouchersBusy") == false; }

    QTemporaryDir prefsDir;
    PreferencesStore prefs{prefsDir.filePath(QStringLiteral("prefs.json"))};
    VouchersViewModel counts{routerSource(), &clock};
    std::unique_ptr<VoucherBucketViewModel> bucket;
    std::unique_ptr<VoucherBucketDesktopView> panel;
};

} // namespace voucher_screens_test

using namespace voucher_screens_test;

TEST_F(VoucherScreens, AHiddenScreenSaysSoAndReadsNothing) {
    addUser(QStringLiteral("V1"), QStringLiteral("virtual"));
    show(VoucherBucket::virtual_, false, true);
    test::drainEvents();
    EXPECT_EQ(qobject_cast<QStackedWidget*>(child("vouchersHidden")->parentWidget())->currentWidget(),
              child("vouchersHidden"));
    EXPECT_FALSE(child<QToolButton>("vouchersCountAll")->isVisible());
    EXPECT_FALSE(child<QToolButton>("vouchersRefresh")->isVisible());
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/print")), 0);
    EXPECT_EQ(sales.trackingReads, 0);
}

TEST_F(VoucherScreens, ChipsCarryTheirNumbersAfterACountAndThePageSizeIsKept) {
    for (int i = 0; i < 25; ++i) addUser(QStringLiteral("N%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("new"));
    addUser(QStringLiteral("P1"), QStringLiteral("printed"));
    addUser(QStringLiteral("A1"), QStringLiteral("-at:2026-12-13 10:00:00"));
    test::run(prefs.setInt(QString::fromLatin1(DesktopPageSize::kKey), 50));
    show(VoucherBucket::printed);
    ASSERT_TRUE(drive([&] { return bucket->rows().size() == 1 && !bucket->isLoading(); }));
    EXPECT_EQ(panel->pageSize(), 50) << "the stored page size";
    EXPECT_EQ(child<QPushButton>("bucketChip-newly")->text(), QStringLiteral("Unprinted"))
        << "no number before a count";

    child<QToolButton>("vouchersCountAll")->click();
    ASSERT_TRUE(drive([&] { return counts.hasRows() && !counts.isPartial() && !counts.isFirstCount(); }));
    test::drainEvents();
    EXPECT_EQ(child<QPushButton>("bucketChip-newly")->text(), QStringLiteral("Unprinted  25"));
    EXPECT_EQ(child<QPushButton>("bucketChip-printed")->text(), QStringLiteral("Printed  1"));
    EXPECT_EQ(child<QPushButton>("bucketChip-activated")->text(), QStringLiteral("Activated  1"));
    EXPECT_EQ(child<QPushButton>("bucketChip-expired")->text(), QStringLiteral("Expired  0"));

    panel->chooseBucket(VoucherBucket::newly);
    ASSERT_TRUE(drive([&] { return bucket->bucket() == VoucherBucket::newly && bucket->rows().size() == 25; }));
    test::drainEvents();
    EXPECT_TRUE(child<QPushButton>("bucketChip-newly")->isChecked());
    EXPECT_EQ(panel->table()->pageCount(), 1);
    panel->table()->choosePageSize(10);
    test::drainEvents();
    EXPECT_EQ(panel->pageSize(), 10);
    EXPECT_EQ(panel->table()->pageCount(), 3);
    EXPECT_EQ(DesktopPageSize::load(), 10) << "stored for the next opening";
    EXPECT_EQ(child<QLabel>("vouchersCountText")->text(), QStringLiteral("25 of 25"));

    // Activating a row opens its detail while the list is rebuilt under it.
    const QString first = panel->table()->cellText(0, 0);
    panel->table()->activateRow(0);
    auto* detail = panel->findChild<VoucherDetailDialog*>();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->findChild<QLabel*>(QStringLiteral("voucherDetailCode"))->text(), first);
    ASSERT_TRUE(drive([&] { return bucket->detailFor(first).has_value(); }));
}

TEST_F(VoucherScreens, DeletingTheShownVouchersAsksThenRemovesThem) {
    addUser(QStringLiteral("P1"), QStringLiteral("printed"));
    addUser(QStringLiteral("P2"), QStringLiteral("printed"));
    addUser(QStringLiteral("N1"), QStringLiteral("new"));
    show(VoucherBucket::printed);
    ASSERT_TRUE(drive([&] { return bucket->rows().size() == 2 && !bucket->isLoading(); }));
    test::drainEvents();
    auto* del = child<QPushButton>("vouchersDelete");
    EXPECT_EQ(del->text(), QStringLiteral("Delete Filtered Vouchers"));
    ASSERT_TRUE(del->isEnabled());

    del->click();
    QDialog* confirm = nullptr;
    ASSERT_TRUE(test::spinUntil(
        [&] { return (confirm = panel->findChild<QDialog*>(QStringLiteral("vouchersDeleteDialog"))); }));
    bool bodyNamesTwo = false;
    for (QLabel* l : confirm->findChildren<QLabel*>())
        if (l->text().contains(QStringLiteral("\n\n2 vouchers will be permanently removed"))) bodyNamesTwo = true;
    EXPECT_TRUE(bodyNamesTwo);
    confirm->findChild<QPushButton*>(QStringLiteral("vouchersDeleteConfirm"))->click();
    ASSERT_TRUE(drive([&] { return userNames() == QStringList{QStringLiteral("N1")} && !bucket->isLoading(); }, 10s));
    test::drainEvents();
    EXPECT_TRUE(panel->table()->showingEmpty());
    EXPECT_FALSE(del->isEnabled()) << "nothing left to delete";
    EXPECT_EQ(bucket->error(), std::nullopt);
}

TEST_F(VoucherScreens, AFailedOwnershipCheckShowsTheErrorWithTryAgain) {
    addUser(QStringLiteral("MINE"), QStringLiteral("virtual"), QStringLiteral("p"),
            {{QStringLiteral("email"), QStringLiteral("batch_1700000000001@qm.local")}});
    saleDocument(QStringLiteral("1700000000001"), QStringLiteral("staff@shop.test"));
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::unknown;
    show(VoucherBucket::virtual_, false);
    ASSERT_TRUE(drive([&] { return bucket->error().has_value() && !bucket->isLoading(); }));
    test::drainEvents();
    EXPECT_TRUE(showing("vouchersError"));
    EXPECT_EQ(child<QLabel>("vouchersErrorText")->text(),
              AppLocalizations::current().text("voucherListOwnershipFailed"));
    auto* again = child<QPushButton>("vouchersTryAgain");
    ASSERT_TRUE(again->isVisible());

    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::on;
    again->click();
    ASSERT_TRUE(drive([&] { return !bucket->error() && !bucket->isLoading() && bucket->rows().size() == 1; }));
    test::drainEvents();
    EXPECT_TRUE(showing("vouchersBusy") == false && !showing("vouchersError"));
    EXPECT_EQ(panel->table()->cellText(0, 0), QStringLiteral("MINE"));
    EXPECT_EQ(child<QPushButton>("bucketChip-virtual")->text(), QStringLiteral("Virtual  1")) << "the own count";
}

TEST_F(VoucherScreens, TheDetailOfACodeThatIsGoneOffersTryAgain) {
    addUser(QStringLiteral("P1"), QStringLiteral("printed"));
    show(VoucherBucket::printed);
    ASSERT_TRUE(drive([&] { return !bucket->isLoading() && bucket->rows().size() == 1; }));
    BucketVoucher row;
    row.name = QStringLiteral("LATE");
    row.profile = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");
    row.comment = QStringLiteral("printed");
    auto* dialog = new VoucherDetailDialog(row, *bucket, panel.get());
    dialog->show();
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint) << "the detail sits in the app's dialog frame";
    EXPECT_TRUE(dialog->isModal());
    auto load = test::capture(bucket->loadDetail(row.name));
    ASSERT_TRUE(drive([&] { return load->done; }));
    test::drainEvents();
    auto* failed = dialog->findChild<QWidget*>(QStringLiteral("voucherDetailFailed"));
    ASSERT_EQ(bucket->detailErrorFor(row.name), VoucherBucketViewModel::kNotFound);
    ASSERT_TRUE(failed->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("voucherDetailError"))->text(),
              AppLocalizations::current().text("voucherListDetailNotFound"));
    const auto fromTheRow = dialog->shownLines().size();

    addUser(QStringLiteral("LATE"), QStringLiteral("printed"), row.profile,
            {{QStringLiteral("bytes-in"), QStringLiteral("2048")}, {QStringLiteral("uptime"), QStringLiteral("1h")}});
    dialog->findChild<QPushButton*>(QStringLiteral("voucherDetailTryAgain"))->click();
    ASSERT_TRUE(drive([&] { return bucket->detailFor(row.name).has_value(); }));
    test::drainEvents();
    EXPECT_FALSE(failed->isVisible());
    EXPECT_GT(dialog->shownLines().size(), fromTheRow) << "the router's figures join the row's";
}

// A delete from a list handed over by the counts, whose re-read then fails: the vouchers are gone from the
// router, and the panel says the list could not be read instead of counting them as left.
TEST_F(VoucherScreens, ADeleteWhoseReReadFailsSaysSoInsteadOfCountingTheCodesAsLeft) {
    addUser(QStringLiteral("A1"), QStringLiteral("-at:2026-12-13 10:00:00"));
    addUser(QStringLiteral("A2"), QStringLiteral("-at:2026-12-13 11:00:00"));
    addUser(QStringLiteral("N1"), QStringLiteral("new"));
    show(VoucherBucket::printed);
    ASSERT_TRUE(drive([&] { return !bucket->isLoading(); }));
    panel->chooseBucket(VoucherBucket::activated);
    ASSERT_TRUE(drive([&] {
        return bucket->bucket() == VoucherBucket::activated && bucket->rows().size() == 2 && !bucket->isLoading() &&
               !counts.isCounting();
    }));
    ASSERT_TRUE(bucket->seeded());
    // Once the delete script has run, the router stops answering the user table's reads.
    bool ran = false;
    router.addFilter([&ran](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (req.command == QLatin1String("/system/script/run")) ran = true;
        if (ran && req.command == QLatin1String("/ip/hotspot/user/print"))
            throw sim::SimTrap(QStringLiteral("failure: table busy"));
        return next();
    });
    test::drainEvents();
    child<QPushButton>("vouchersDelete")->click();
    QDialog* confirm = nullptr;
    ASSERT_TRUE(test::spinUntil(
        [&] { return (confirm = panel->findChild<QDialog*>(QStringLiteral("vouchersDeleteDialog"))); }));
    confirm->findChild<QPushButton*>(QStringLiteral("vouchersDeleteConfirm"))->click();
    ASSERT_TRUE(drive([&] { return ran && !bucket->isLoading() && !counts.isCounting() && bucket->error(); }, 10s));
    EXPECT_EQ(userNames(), QStringList{QStringLiteral("N1")});
    const QString error = *bucket->error();
    EXPECT_FALSE(error.startsWith(QStringLiteral("Deleted 0 of 2"))) << error.toStdString();
    EXPECT_TRUE(error.startsWith(QStringLiteral("Could not read vouchers: ")) &&
                error.contains(QStringLiteral("table busy")))
        << error.toStdString();
}

// A bucket without a query of its own chosen while a count started elsewhere (the dashboard's) still runs: the
// list is handed over from that count once it has ended, not from the nothing held before it.
TEST_F(VoucherScreens, ABucketChosenWhileACountRunsShowsThatCountsRows) {
    for (int i = 0; i < 3; ++i) addUser(QStringLiteral("A%1").arg(i), QStringLiteral("-at:2026-12-13 10:00:00"));
    addUser(QStringLiteral("P1"), QStringLiteral("printed"));
    show(VoucherBucket::printed);
    ASSERT_TRUE(drive([&] { return !bucket->isLoading() && bucket->rows().size() == 1; }));
    sim::SimFault slow;
    slow.kind = sim::SimFault::Kind::Delay;
    slow.command = QStringLiteral("/ip/hotspot/active/print");
    slow.delay = 3s;
    server->addFault(slow);
    auto running = test::capture(counts.loadCounts());
    ASSERT_TRUE(counts.isCounting());
    panel->chooseBucket(VoucherBucket::activated);
    ASSERT_TRUE(drive(
        [&] {
            return running->done && !counts.isCounting() && !bucket->isLoading() &&
                   bucket->bucket() == VoucherBucket::activated;
        },
        10s));
    test::drainEvents();
    EXPECT_EQ(bucket->bucket(), VoucherBucket::activated);
    EXPECT_EQ(bucket->rows().size(), 3);
    EXPECT_FALSE(panel->table()->showingEmpty());
}
