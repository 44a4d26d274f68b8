// The voucher look-up panel and its extend and reset dialogs, offscreen over the simulated router.
#include "core/scripts/voucher_marker.h"
#include "core/vouchers/voucher_bucket.h"
#include "core/widgets/toast/app_toast.h"
#include "features/users/view_desktop/limit_dialogs.h"
#include "features/users/view_desktop/voucher_check_desktop_view.h"
#include "features/users/viewmodel/voucher_check_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/vouchers/lists_sim_fixture.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

namespace voucher_check_screens_test {

using namespace qm;
using namespace qm::liststest;

// One day, unlimited data, price 1000. The same name is given to the router profile and to both
// vouchers, so the look-up finds a matching plan.
const QString kPlan = QStringLiteral("1Day_0:1:0:1:0:0:1000:0:0:0:0:0");
// Object names of the six action buttons. actionsShown walks this list in order, so comparing its
// result with the list itself means that all of them are visible.
const QStringList kActions{QStringLiteral("vcExtend"),   QStringLiteral("vcResetUsage"), QStringLiteral("vcEditMac"),
                           QStringLiteral("vcClearMac"), QStringLiteral("vcKick"),       QStringLiteral("vcDelete")};

QDateTime shopTime(int y, int mo, int d, int h = 0, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

// Fixture with two online vouchers that differ only in who created their batch. A test calls show
// to build the model and panel, then lookUp with a code, then reads widgets through find and
// actionsShown. Settings that a look-up reads, such as the sale tracking, must be in place before
// lookUp is called.
class VoucherCheckScreens : public ListsSim {
protected:
    // The base fixture goes first, because the lines below use the router and sales it provides.
    // The locale is set for each test, since the picker test leaves another one behind.
    void SetUp() override {
        ListsSim::SetUp();
        LocaleController::instance().setLocale(QStringLiteral("en"));
        // At 9:00 on 14 December both vouchers are one hour into a day that ends on the 15th at
        // 8:00, so they are started and not yet expired.
        sim::setRouterClock(router, shopTime(2026, 12, 14, 9, 0), sim::SimDateForm::v7);
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), kPlan}});
        // Ownership is found through the batch: the voucher's email carries the batch id, and the
        // sale document with that id names the creator. The ids here must therefore match those
        // passed to batchMarkerEmail below.
        saleDocument(QStringLiteral("1700000000001"), QStringLiteral("staff@shop.test"));
        saleDocument(QStringLiteral("1700000000002"), QStringLiteral("boss@shop.test"));
        addUser(QStringLiteral("MINE"), QStringLiteral("-at:2026-12-14 08:00:00 -et:2026-12-15 08:00:00"), kPlan,
                {{QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1700000000001"))}});
        addUser(QStringLiteral("THEIRS"), QStringLiteral("-at:2026-12-14 08:00:00 -et:2026-12-15 08:00:00"), kPlan,
                {{QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1700000000002"))}});
        // Both vouchers get a live session, as an action such as kicking needs one and the tests
        // expect the full set of buttons.
        for (const char* user : {"MINE", "THEIRS"})
            router.addItem(QStringLiteral("/ip/hotspot/active"),
                           {{QStringLiteral("user"), QString::fromLatin1(user)},
                            {QStringLiteral("mac-address"), QStringLiteral("A8:BB:CC:00:00:01")},
                            {QStringLiteral("uptime"), QStringLiteral("1h")}});
    }

    // The panel holds a reference to the model and so has to go before it. deleteLater only queues
    // the deletion of leftover dialogs, so the events are drained while the model and the base
    // fixture still exist.
    void TearDown() override {
        panel.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) w->deleteLater();
        test::drainEvents();
        model.reset();
        ListsSim::TearDown();
    }

    // Builds a new model and panel for an admin or a plain user. The clock and sales are passed as
    // pointers to the fixture's own objects, so a test can change the sale tracking after this
    // call and the next look-up sees it.
    VoucherCheckDesktopView* show(bool admin) {
        VoucherCheckDeps d;
        d.router = routerSource();
        d.clock = &clock;
        d.sales = &sales;
        d.ownership = ownership(admin);
        // Every permission is granted, so when buttons are missing the reason is the voucher's
        // ownership and not the user's rights.
        d.can = [](ShopPermission) { return true; };
        d.shopId = [] { return QStringLiteral("S1"); };
        d.relayHost = [] { return QStringLiteral("10.0.0.1"); };
        model = std::make_unique<VoucherCheckViewModel>(std::move(d));
        panel = std::make_unique<VoucherCheckDesktopView>(*model);
        panel->resize(1040, 640);
        // The panel must really be shown: isVisible is false for a child whose window is hidden,
        // and the tests rely on it.
        panel->show();
        return panel.get();
    }

    // Searches as a user would and waits for a result or an error. "Not loading" alone would also
    // hold for a model that has not started. A failed ASSERT leaves only this helper, not the
    // calling test, which is why tests check model->info() again.
    void lookUp(const QString& code) {
        panel->codeField()->setText(code);
        find<QPushButton>("vcSearch")->click();
        ASSERT_TRUE(drive([&] { return !model->loading() && (model->info() || model->error()); }));
        // Lets the panel catch up with the model before widgets are read.
        test::drainEvents();
    }

    // Gives nullptr when no such child exists. Hidden children are found as well, so a caller that
    // cares must also ask isVisible.
    template <typename T = QWidget>
    T* find(const char* name) const {
        return panel->findChild<T*>(QString::fromLatin1(name));
    }

    QStringList actionsShown() const {
        QStringList out;
        for (const QString& name : kActions)
            if (auto* b = panel->findChild<QPushButton*>(name); b && b->isVisible()) out << name;
        return out;
    }

    std::unique_ptr<VoucherCheckViewModel> model;
    std::unique_ptr<VoucherCheckDesktopView> panel;
};

} // namespace voucher_check_screens_test

using namespace voucher_check_screens_test;

TEST_F(VoucherCheckScreens, AViewOnlyVoucherShowsTheBannerAndNoActions) {
    // A null banner means the voucher may be changed. An admin may change another user's voucher;
    // a plain user may change only their own. With the tracking state unknown the creator cannot
    // be checked, so even the user's own voucher is view only, and just that case offers a retry.
    const struct {
        bool admin;
        SaleTracking tracking;
        const char* code;
        const char* banner;
        bool retry;
    } cases[] = {
        {true, SaleTracking::on, "THEIRS", nullptr, false},
        {false, SaleTracking::on, "MINE", nullptr, false},
        {false, SaleTracking::on, "THEIRS", "Created by another user — view only", false},
        {false, SaleTracking::unknown, "MINE", "Couldn't check who created this voucher — view only", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.admin << " " << c.code << " " << int(c.tracking));
        sales.trackingOf[QStringLiteral("R1")] = c.tracking;
        show(c.admin);
        lookUp(QString::fromLatin1(c.code));
        ASSERT_TRUE(model->info());
        auto* banner = find("vcViewOnlyBanner");
        // A banner that was never built and one that is hidden both count as not shown.
        EXPECT_EQ(banner != nullptr && banner->isVisible(), c.banner != nullptr);
        if (c.banner) {
            EXPECT_EQ(find<QLabel>("vcViewOnlyText")->text(), QString::fromUtf8(c.banner));
            EXPECT_EQ(actionsShown(), QStringList());
        } else {
            EXPECT_EQ(actionsShown(), kActions) << "an online, started voucher offers everything";
        }
        EXPECT_EQ(find<QPushButton>("vcViewOnlyRetry") != nullptr, c.retry);
    }
}

// The look-up's Plan row is the profile name as the router holds it, terms and
// all: the name a shop finds again in WinBox. Only the extend dialog's choices
// shorten it to the part before the "_".
TEST_F(VoucherCheckScreens, ThePlanRowIsTheFullProfileName) {
    show(true);
    lookUp(QStringLiteral("MINE"));
    ASSERT_TRUE(model->info());
    auto* plan = find<QLabel>("vcPlan");
    // Stops here if the row is missing, as the next line would use a null pointer.
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->text(), kPlan);
}

TEST_F(VoucherCheckScreens, RetryLooksUpTheShownCodeNotTheTypedOne) {
    // The unknown tracking state makes the first result view only, which is what brings up the
    // retry button.
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::unknown;
    show(false);
    lookUp(QStringLiteral("MINE"));
    ASSERT_TRUE(find<QPushButton>("vcViewOnlyRetry"));
    // The other code is typed but not searched. Had retry used the field, it would load THEIRS,
    // which this user may not change, and the wait below would never be met.
    panel->codeField()->setText(QStringLiteral("THEIRS"));
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::on;

    find<QPushButton>("vcViewOnlyRetry")->click();
    // The old result may still be in the model, so waiting for info alone could end too early.
    // mayChange becomes true only once the new check has passed.
    ASSERT_TRUE(drive([&] { return !model->loading() && model->info() && model->mayChange(); }));
    test::drainEvents();
    EXPECT_EQ(model->info()->name, QStringLiteral("MINE"));
    EXPECT_EQ(find<QLabel>("vcCodeTitle")->text(), QStringLiteral("MINE"));
    EXPECT_EQ(find("vcViewOnlyBanner"), nullptr);
    EXPECT_EQ(actionsShown(), kActions);
}

TEST_F(VoucherCheckScreens, AnUnreadableRouterClockOpensNoExtendDialog) {
    show(true);
    lookUp(QStringLiteral("MINE"));
    // Set after the look-up, so that the failure hits the clock read started by the Extend button
    // and not an earlier one.
    sim::trapNthSentence(router, QStringLiteral("/system/clock/print"), QString(), 1, QStringLiteral("failure: busy"));
    find<QPushButton>("vcExtend")->click();
    ASSERT_TRUE(drive([] { return currentAppToast() != nullptr; }));
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("Could not read the router's clock."));
    test::drainEvents();
    // A new end is counted from the router's now, so without the clock there must be no dialog,
    // and no set command may reach the router.
    EXPECT_EQ(panel->findChild<QDialog*>(QStringLiteral("extendDialog")), nullptr);
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/set")), 0);
}

TEST_F(VoucherCheckScreens, TheExtendDialogSaysWhenItAddsNothing) {
    VoucherInfo info;
    info.id = QStringLiteral("*1");
    info.name = QStringLiteral("V1");
    info.profile = kPlan;
    info.comment = QStringLiteral("-at:2026-12-01 10:00:00 -et:2026-12-02 10:00:00");
    // The dialog is built directly, without the panel. With an empty plan list the form starts on
    // custom terms of zero, so it opens with nothing to add.
    ExtendDesktopDialog dialog(ExtendForm(info, {}, shopTime(2026, 12, 14, 9, 0)), std::nullopt, SaleTracking::on);
    dialog.show();
    test::drainEvents();
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint) << "the dialog sits in the app's dialog frame";
    EXPECT_TRUE(dialog.isModal());
    auto* nothing = dialog.findChild<QLabel*>(QStringLiteral("vxNothing"));
    auto* confirm = dialog.findChild<QPushButton*>(QStringLiteral("limitConfirm"));
    ASSERT_TRUE(nothing && confirm);
    EXPECT_EQ(nothing->text(), QStringLiteral("This adds nothing to this voucher."));
    EXPECT_TRUE(nothing->isVisible());
    EXPECT_FALSE(confirm->isEnabled());

    // One day is enough, because this voucher has an "-et:" end to extend. The typed text must
    // reach the form, and the note and the button must follow it at once.
    dialog.findChild<QLineEdit*>(QStringLiteral("vxDays-field"))->setText(QStringLiteral("1"));
    test::drainEvents();
    EXPECT_FALSE(nothing->isVisible());
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_EQ(dialog.form().days, 1);
}

// A started voucher of a one-day plan, as the reset dialog gets it.
VoucherInfo startedDayVoucher() {
    VoucherInfo info;
    info.id = QStringLiteral("*1");
    info.name = QStringLiteral("V1");
    info.profile = QStringLiteral("1Day_500:1:0:1:0:0:1000:0:0:0:0:0");
    // The voucher has started but has no "-et:" end. The one-day plan still lets a reset count a
    // full window when the router's clock is known.
    info.comment = QStringLiteral("-at:2026-12-01 10:00:00 -dl:0");
    return info;
}

TEST_F(VoucherCheckScreens, PickWithoutATimeKeepsTheResetDisabled) {
    const VoucherInfo info = startedDayVoucher();
    // Runs the same taps with and without the router's clock, because the clock decides which
    // choice is selected at the start and so what a cancelled picker falls back to.
    for (const bool clockRead : {false, true}) {
        SCOPED_TRACE(clockRead);
        ResetUsageDesktopDialog dialog(
            ResetForm(info, clockRead ? std::optional<QDateTime>(shopTime(2026, 12, 14, 9, 0)) : std::nullopt));
        std::optional<QDate> date;
        std::optional<QTime> time;
        // Stand in for the real pickers. They read date and time by reference at each call, so the
        // test changes the answer between taps; an empty value means the user cancelled.
        dialog.pickDate = [&date](QWidget*, QDate) -> QCoro::Task<std::optional<QDate>> { co_return date; };
        dialog.pickTime = [&time](QWidget*, QTime) -> QCoro::Task<std::optional<QTime>> { co_return time; };
        dialog.show();
        test::drainEvents();
        EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint) << "the dialog sits in the app's dialog frame";
        EXPECT_TRUE(dialog.isModal());
        auto* confirm = dialog.findChild<QPushButton*>(QStringLiteral("limitConfirm"));
        auto* pick = dialog.findChild<LimitChoice*>(QStringLiteral("vrExpiry-pick"));
        ASSERT_TRUE(confirm && pick);
        // Without the router's clock only "Pick date and time" is offered, chosen without a time.
        EXPECT_EQ(pick->selected(), !clockRead);
        EXPECT_EQ(confirm->isEnabled(), clockRead) << "a full window when the clock was read";

        // Both answers are still empty here, so this tap is cancelled at the date picker.
        pick->onTap();
        test::drainEvents();
        EXPECT_EQ(pick->selected(), !clockRead) << "cancelled pickers leave the earlier choice";
        EXPECT_EQ(confirm->isEnabled(), clockRead);
        date = QDate(2026, 12, 20);
        // The date is now given but the time is not. Half an answer must change nothing: no picked
        // end is stored and the earlier choice stays.
        pick->onTap();
        test::drainEvents();
        EXPECT_EQ(confirm->isEnabled(), clockRead) << "a date without a time";
        EXPECT_FALSE(dialog.form().pickedExpiry);

        // With both answers the end is put together as 20 December 18:30, and Reset becomes
        // possible in both runs.
        time = QTime(18, 30);
        pick->onTap();
        test::drainEvents();
        EXPECT_TRUE(pick->selected());
        EXPECT_TRUE(confirm->isEnabled());
        EXPECT_EQ(dialog.form().pickedExpiry, shopTime(2026, 12, 20, 18, 30));
    }
}

// Uses the real picker dialogs instead of replaced functions, once in each language.
TEST_F(VoucherCheckScreens, TheDateAndTimePickersSetThePickedEndInTheScreensLanguage) {
    const VoucherInfo info = startedDayVoucher();
    // Finds an open picker by its object name among the top-level windows. The visibility test
    // skips one that was closed but not yet deleted.
    const auto picker = [](const char* name) -> QDialog* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name) && w->isVisible()) return qobject_cast<QDialog*>(w);
        return nullptr;
    };
    for (const char* locale : {"en", "my"}) {
        SCOPED_TRACE(locale);
        // The language must be set before the dialog is built and before the texts are fetched, so
        // that both use the same one.
        LocaleController::instance().setLocale(QString::fromLatin1(locale));
        const auto& l10n = AppLocalizations::current();
        ResetUsageDesktopDialog dialog(ResetForm(info, shopTime(2026, 12, 14, 9, 0)));
        dialog.show();
        test::drainEvents();
        auto* pick = dialog.findChild<LimitChoice*>(QStringLiteral("vrExpiry-pick"));
        ASSERT_TRUE(pick);
        // The date picker, then the time picker, each with OK and Cancel in the screen's language.
        const auto answer = [&](const char* name, bool accept, const std::function<void(QDialog*)>& set) {
            SCOPED_TRACE(name);
            // The ASSERTs below end only this lambda. A missing picker is still reported, under
            // the picker's name from SCOPED_TRACE.
            QDialog* shown = picker(name);
            ASSERT_TRUE(shown);
            auto* ok = shown->findChild<QPushButton*>(QStringLiteral("pickerOk"));
            auto* cancel = shown->findChild<QPushButton*>(QStringLiteral("pickerCancel"));
            ASSERT_TRUE(ok && cancel);
            EXPECT_EQ(ok->text(), l10n.text("voucherLimitOk"));
            EXPECT_EQ(cancel->text(), l10n.text("voucherLimitCancel"));
            // Comparing with the looked-up text would also pass if the translation were simply the
            // English word, so this checks that it differs.
            if (QLatin1String(locale) == QLatin1String("my")) {
                EXPECT_NE(ok->text(), QStringLiteral("OK"));
            }
            // The value is set before the click, because OK takes what the picker holds at that
            // moment. An empty function leaves the picker's starting value.
            if (set) set(shown);
            (accept ? ok : cancel)->click();
            test::drainEvents();
        };
        pick->onTap();
        test::drainEvents();
        answer("limitDatePicker", true, {});
        // Accepting the date opens the time picker, and cancelling there must drop the accepted
        // date too. The clock was given, so the choice goes back to the one selected at opening.
        answer("limitTimePicker", false, {});
        EXPECT_FALSE(dialog.form().pickedExpiry) << "the time picker was cancelled";
        EXPECT_FALSE(pick->selected());

        // A second tap starts again from the date picker; nothing from the cancelled round may
        // carry over into the result.
        pick->onTap();
        test::drainEvents();
        answer("limitDatePicker", true,
               [](QDialog* d) { d->findChild<QCalendarWidget*>()->setSelectedDate(QDate(2026, 12, 20)); });
        answer("limitTimePicker", true, [](QDialog* d) { d->findChild<QTimeEdit*>()->setTime(QTime(18, 30)); });
        // The chosen day and time are joined in UTC, the form shopTime uses, without a shift for
        // the machine's own time zone.
        EXPECT_EQ(dialog.form().pickedExpiry, shopTime(2026, 12, 20, 18, 30));
        EXPECT_TRUE(pick->selected());
    }
}
