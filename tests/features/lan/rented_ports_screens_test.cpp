// The Rented ports panel, its rent and limit dialogs, the narrow screen and
// flow, and LAN Management's hand-offs to them, offscreen.
#include "core/desktop/shell/feature_context.h"
#include "core/desktop/table/desktop_table_view.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/toast/app_toast.h"
#include "features/lan/rented_ports_feature.h"
#include "features/lan/view/lan_management_view.h"
#include "features/lan/view/rented_ports_view.h"
#include "features/lan/view_desktop/lan_management_desktop_view.h"
#include "features/lan/view_desktop/rented_ports_desktop_view.h"
#include "features/lan/widgets/port_limit_dialogs.h"
#include "core/scripts/rent_network.h"
#include "l10n/app_localizations.h"
#include "tests/features/lan/rented_ports_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace qm::rented_ports_screens_test {
namespace {

class RentedScreens : public rented_ports_test::RentedPortsSim {
protected:
    void SetUp() override {
        RentedPortsSim::SetUp();
        LocaleController::instance().setLocale(QStringLiteral("en"));
    }
    void TearDown() override {
        closeDialogs();
        screen.reset();
        test::drainEvents();
        RentedPortsSim::TearDown();
    }
    void closeDialogs() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w)) {
                d->hide();
                d->deleteLater();
            }
        test::drainEvents();
    }
    template <typename V>
    V* show(V* view, int width = 1000) {
        screen.reset(view);
        view->resize(width, 800);
        view->show();
        test::drainEvents();
        return view;
    }
    QDialog* dialog(const QString& name) const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible()) return d;
        return nullptr;
    }
    QDialog* waitDialog(const QString& name) {
        EXPECT_TRUE(test::spinUntil([&] { return dialog(name) != nullptr; })) << name.toStdString();
        return dialog(name);
    }
    template <typename W = QWidget>
    static W* child(QWidget* in, const QString& name) {
        return in ? in->findChild<W*>(name) : nullptr;
    }
    // ether3 rented with a 5 GB, 2-day limit, the list read.
    RentedPortsViewModel& rentedEther3(const RentLimitInput& input = fiveGbTwoDays()) {
        RentedPortsViewModel& m = rented();
        EXPECT_TRUE(setRole(QStringLiteral("ether3"), PortRoleOption::notUsed()));
        EXPECT_EQ(go(m.rent(QStringLiteral("ether3"), input, std::nullopt)), std::nullopt);
        return m;
    }
    std::unique_ptr<QWidget> screen;
};

// ---- the desktop panel ----

TEST_F(RentedScreens, APanelOfANonAdminHasNoRentButtonAndNoActions) {
    RentedPortsViewModel& m = rentedEther3();
    admin = false;
    auto* view = show(new RentedPortsDesktopView(m));
    ASSERT_TRUE(test::spinUntil([&] { return child(view, QStringLiteral("rpCard-ether3")) != nullptr; }));
    auto* rent = child<QPushButton>(view, QStringLiteral("rpRentButton"));
    EXPECT_TRUE(!rent || !rent->isVisible());
    EXPECT_FALSE(child(view, QStringLiteral("rpStop-ether3")));
    EXPECT_FALSE(child(view, QStringLiteral("rpEdit-ether3")));
}

TEST_F(RentedScreens, StoppingAsksThenTheCardIsGoneWithItsToast) {
    RentedPortsViewModel& m = rentedEther3();
    auto* view = show(new RentedPortsDesktopView(m));
    ASSERT_TRUE(test::spinUntil([&] { return child(view, QStringLiteral("rpStop-ether3")) != nullptr; }));
    EXPECT_TRUE(child<QPushButton>(view, QStringLiteral("rpRentButton"))->isVisible());
    EXPECT_TRUE(child(view, QStringLiteral("rpRenew-ether3"))) << "a card with a limit offers renewal";
    EXPECT_TRUE(child(view, QStringLiteral("rpBlock-ether3")));
    EXPECT_FALSE(child(view, QStringLiteral("rpUnblock-ether3")));
    auto run = test::capture(view->run(QStringLiteral("ether3"), RentedPortAction::stop));
    QDialog* ask = waitDialog(QStringLiteral("rpStopConfirm"));
    ASSERT_TRUE(ask);
    EXPECT_TRUE(child<QPushButton>(ask, QStringLiteral("rpConfirmGo"))->property("destructive").toBool());
    child<QPushButton>(ask, QStringLiteral("rpConfirmGo"))->click();
    ASSERT_TRUE(test::spinUntil([&] { return run->done; }, std::chrono::seconds(30)));
    ASSERT_TRUE(currentAppToast());
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("ether3 is back on the management network."));
    test::drainEvents();
    EXPECT_FALSE(child(view, QStringLiteral("rpCard-ether3")));
    EXPECT_TRUE(child(view, QStringLiteral("rpEmpty")));
}

TEST_F(RentedScreens, CardsStandInOneColumnBelow900PixelsAndTheFocusPortIsOutlined) {
    RentedPortsViewModel& m = rentedEther3();
    ASSERT_EQ(go(m.rent(QStringLiteral("ether4"), {}, std::nullopt)), std::nullopt);
    auto* view = show(new RentedPortsDesktopView(m), 899);
    ASSERT_TRUE(test::spinUntil([&] { return child(view, QStringLiteral("rpCard-ether4")) != nullptr; }));
    EXPECT_EQ(view->columns(), 1);
    view->resize(900, 800);
    test::drainEvents();
    EXPECT_EQ(view->columns(), 2);
    QWidget* a = child(view, QStringLiteral("rpCard-ether3"));
    QWidget* b = child(view, QStringLiteral("rpCard-ether4"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->y(), b->y());
    EXPECT_LT(a->x(), b->x());
    m.showPort(QStringLiteral("ether4"));
    ASSERT_TRUE(test::spinUntil([&] { return !m.focusPort(); }));
    test::drainEvents();
    EXPECT_EQ(view->highlighted(), QStringLiteral("ether4"));
    EXPECT_TRUE(child(view, QStringLiteral("rpCard-ether4"))->property("highlighted").toBool());
    // A port that is not rented is dropped without a scroll.
    m.showPort(QStringLiteral("ether5"));
    ASSERT_TRUE(test::spinUntil([&] { return !m.focusPort(); }));
    EXPECT_EQ(view->highlighted(), QStringLiteral("ether4"));
}

// A port brought into view stays there through the rebuild that outlines it
// and through every later notification; the keyboard focus stays on the
// button it was on.
TEST_F(RentedScreens, AShownPortStaysInViewAndTheFocusStaysThroughRefreshes) {
    RentedPortsViewModel& m = rentedEther3();
    for (const char* port : {"ether4", "ether5"}) {
        ASSERT_TRUE(setRole(QString::fromLatin1(port), PortRoleOption::notUsed()));
        ASSERT_EQ(go(m.rent(QString::fromLatin1(port), {}, std::nullopt)), std::nullopt);
    }
    auto* view = show(new RentedPortsDesktopView(m), 899);
    view->resize(899, 420);
    QApplication::setActiveWindow(view);
    ASSERT_TRUE(
        test::spinUntil([&] { return child(view, QStringLiteral("rpCard-ether5")) != nullptr && !m.loading(); }));
    test::drainEvents();
    const auto scroll = [&] { return child<QScrollArea>(view, QStringLiteral("rpScroll")); };
    ASSERT_TRUE(scroll());
    ASSERT_GT(scroll()->verticalScrollBar()->maximum(), 0) << "the cards do not fit";
    // In view: the card's top inside the viewport.
    const auto inView = [&](const QString& port) {
        QWidget* card = child(view, QStringLiteral("rpCard-") + port);
        if (!card || !scroll()) return false;
        const int top = card->mapTo(scroll()->viewport(), QPoint(0, 0)).y();
        return top >= 0 && top < scroll()->viewport()->height();
    };
    ASSERT_FALSE(inView(QStringLiteral("ether5")));
    m.showPort(QStringLiteral("ether5"));
    ASSERT_TRUE(test::spinUntil([&] { return !m.focusPort() && view->highlighted() == QStringLiteral("ether5"); }));
    // The scroll runs for a quarter of a second.
    ASSERT_TRUE(test::spinUntil([&] { return inView(QStringLiteral("ether5")); }, std::chrono::seconds(5)))
        << "the shown port is out of view";
    ASSERT_TRUE(
        test::spinUntil([&] { return scroll()->verticalScrollBar()->findChildren<QPropertyAnimation*>().isEmpty(); },
                        std::chrono::seconds(5)));
    test::drainEvents();
    EXPECT_TRUE(inView(QStringLiteral("ether5")));
    EXPECT_TRUE(child(view, QStringLiteral("rpCard-ether5"))->property("highlighted").toBool());
    const int place = scroll()->verticalScrollBar()->value();
    ASSERT_GT(place, 0);
    auto* edit = child<QPushButton>(view, QStringLiteral("rpEdit-ether5"));
    ASSERT_TRUE(edit);
    edit->setFocus();
    // A read of the list notifies at its start and at its end.
    load();
    test::drainEvents();
    EXPECT_EQ(scroll()->verticalScrollBar()->value(), place);
    EXPECT_TRUE(inView(QStringLiteral("ether5")));
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus && focus != edit && focus->objectName() == QStringLiteral("rpEdit-ether5"))
        << "the focus stays on the port's Edit limit button";
}

TEST_F(RentedScreens, TheUsageBarTurnsOrangeAt90PercentAndRedAtTheCap) {
    struct Case {
        const char* used;
        const char* tone;
    };
    RentedPortsViewModel& m = rentedEther3();
    auto* view = show(new RentedPortsDesktopView(m));
    for (const Case& c : {Case{"4831838208", "warning"}, Case{"5368709120", "error"}, Case{"100", "accent"}}) {
        SCOPED_TRACE(c.used);
        editStamp(QStringLiteral("ether3"), QRegularExpression(QStringLiteral("-used:\\d+")),
                  QStringLiteral("-used:") + QLatin1String(c.used));
        load();
        test::drainEvents();
        auto* bar = child<QProgressBar>(view, QStringLiteral("rpDataBar-ether3"));
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->property("tone").toString(), QLatin1String(c.tone));
        EXPECT_LE(bar->value(), bar->maximum());
    }
}

TEST_F(RentedScreens, TheNarrowLanLimitLineCarriesABarOfTheUsedShareInTheStatesColour) {
    RentedPortsViewModel& m = rentedEther3();
    (void)m;
    // A quarter of the 5 GB used.
    editStamp(QStringLiteral("ether3"), QRegularExpression(QStringLiteral("-used:\\d+")),
              QStringLiteral("-used:1342177280"));
    load();
    test::run(vm->fetchLanData(true));
    auto* view = show(new LanManagementView(*vm));
    test::drainEvents();
    auto* bar = child<QProgressBar>(view, QStringLiteral("lanPortLimitBar-ether3"));
    ASSERT_TRUE(bar) << "a data cap shows its bar";
    EXPECT_EQ(bar->value() * 4, bar->maximum());
    EXPECT_EQ(bar->property("colour").value<QColor>(), DesktopTheme::success) << "an active limit is green";
    EXPECT_TRUE(child(view, QStringLiteral("lanPortLimitLine-ether3")));
}

TEST(RentedPortTexts, TheNetworkLineCountsDevices) {
    LocaleController::instance().setLocale(QStringLiteral("en"));
    RentedPortCard card;
    card.vlanId = 3005;
    const AppLocalizations& l = AppLocalizations::current();
    card.leases = 1;
    EXPECT_EQ(rentedVlanLine(l, card), QStringLiteral("VLAN 3005 · 1 device"));
    card.leases = 0;
    EXPECT_EQ(rentedVlanLine(l, card), QStringLiteral("VLAN 3005 · 0 devices"));
    card.leases.reset();
    EXPECT_EQ(rentedVlanLine(l, card), QStringLiteral("VLAN 3005"));
}

// ---- the rent dialog ----

TEST_F(RentedScreens, TheRentDialogForARentablePortLandsOnTheLimitStepAndClosesOnlyAtTheEnd) {
    RentedPortsViewModel& m = rented();
    ASSERT_TRUE(setRole(QStringLiteral("ether3"), PortRoleOption::notUsed()));
    load();
    pushAnswer = ExtensionSale::failed(QStringLiteral("relay down"));
    auto* host = show(new QWidget);
    auto flow = test::capture(showRentPortDesktopFlow(host, &m, QStringLiteral("ether3")));
    QDialog* d = waitDialog(QStringLiteral("rpFlow"));
    ASSERT_TRUE(d);
    ASSERT_TRUE(test::spinUntil([&] { return child(d, QStringLiteral("rpFlowStep-limit")) != nullptr; }));
    child<QPushButton>(d, QStringLiteral("rpBack"))->click();
    test::drainEvents();
    ASSERT_TRUE(child<QPushButton>(d, QStringLiteral("rpPick-ether3")));
    EXPECT_TRUE(child<QPushButton>(d, QStringLiteral("rpPick-ether3"))->isChecked()) << "the pick stays";
    child<QPushButton>(d, QStringLiteral("rpNext"))->click();
    test::drainEvents();
    child<QLineEdit>(d, QStringLiteral("rpPrice"))->setText(QStringLiteral("1500"));
    child<QPushButton>(d, QStringLiteral("rpNext"))->click();
    test::drainEvents();
    EXPECT_EQ(child<QLabel>(d, QStringLiteral("rpSumLimit"))->text(), QStringLiteral("No limit"));
    EXPECT_EQ(child<QLabel>(d, QStringLiteral("rpSumVlan"))->text(), QStringLiteral("3000"));
    EXPECT_TRUE(child<QLabel>(d, QStringLiteral("rpSumNetwork"))->text().endsWith(QLatin1String("/28")));
    EXPECT_EQ(child<QLabel>(d, QStringLiteral("rpSumPrice"))->text(), QStringLiteral("1,500 Ks"));
    child<QPushButton>(d, QStringLiteral("rpNext"))->click();
    test::drainEvents();
    auto* confirm = child<QPushButton>(d, QStringLiteral("rpFlowConfirm"));
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(child(d, QStringLiteral("lanCableWarning")));
    confirm->click();
    test::drainEvents();
    auto* close = child<QPushButton>(d, QStringLiteral("rpFlowClose"));
    ASSERT_TRUE(close);
    EXPECT_FALSE(close->isEnabled()) << "not while the rent runs";
    ASSERT_TRUE(
        test::spinUntil([&] { return child(d, QStringLiteral("rpRentOk")) != nullptr; }, std::chrono::seconds(30)));
    auto* sale = child<QLabel>(d, QStringLiteral("rpRentSale"));
    ASSERT_TRUE(sale);
    EXPECT_TRUE(sale->property("failed").toBool()) << "drawn orange";
    EXPECT_TRUE(sale->text().contains(QLatin1String("relay down")));
    child<QPushButton>(d, QStringLiteral("rpFlowClose"))->click();
    ASSERT_TRUE(test::spinUntil([&] { return flow->done; }));
    EXPECT_EQ(flow->value, true);
    EXPECT_TRUE(m.cardOf(QStringLiteral("ether3")));
}

TEST_F(RentedScreens, ARentThatSucceededEndsTheFlowTrueHoweverTheDialogIsClosed) {
    RentedPortsViewModel& m = rented();
    const struct {
        const char* port;
        const char* how;
    } cases[] = {{"ether3", "Esc"}, {"ether4", "the window's close button"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const QString port = QString::fromLatin1(c.port);
        ASSERT_TRUE(setRole(port, PortRoleOption::notUsed()));
        load();
        auto* host = show(new QWidget);
        auto flow = test::capture(showRentPortDesktopFlow(host, &m, port));
        QDialog* d = waitDialog(QStringLiteral("rpFlow"));
        ASSERT_TRUE(d);
        ASSERT_TRUE(test::spinUntil([&] { return child(d, QStringLiteral("rpFlowStep-limit")) != nullptr; }));
        for (int i = 0; i < 2; ++i) {
            child<QPushButton>(d, QStringLiteral("rpNext"))->click();
            test::drainEvents();
        }
        child<QPushButton>(d, QStringLiteral("rpFlowConfirm"))->click();
        test::drainEvents();
        ASSERT_TRUE(
            test::spinUntil([&] { return child(d, QStringLiteral("rpRentOk")) != nullptr; }, std::chrono::seconds(30)));
        if (std::string(c.how) == "Esc")
            QTest::keyClick(d, Qt::Key_Escape);
        else
            d->close();
        ASSERT_TRUE(test::spinUntil([&] { return flow->done; }));
        EXPECT_EQ(flow->value, true) << "the panel is told the port was rented";
        EXPECT_TRUE(m.cardOf(port));
        closeDialogs();
    }
}

TEST_F(RentedScreens, EveryStepTitleOfTheRentDialogIsShownWholeInBothLanguages) {
    RentedPortsViewModel& m = rented();
    ASSERT_TRUE(setRole(QStringLiteral("ether3"), PortRoleOption::notUsed()));
    load();
    for (const char* lang : {"en", "my"}) {
        SCOPED_TRACE(lang);
        LocaleController::instance().setLocale(QString::fromLatin1(lang));
        const AppLocalizations& l = AppLocalizations::current();
        const QStringList titles{l.text("rpStepPick"), l.text("rpStepLimit"), l.text("rpStepSummary"),
                                 l.text("rpStepConfirm")};
        auto* host = show(new QWidget);
        auto flow = test::capture(showRentPortDesktopFlow(host, &m, QStringLiteral("ether3")));
        QDialog* d = waitDialog(QStringLiteral("rpFlow"));
        ASSERT_TRUE(d);
        ASSERT_TRUE(test::spinUntil([&] { return child(d, QStringLiteral("rpFlowStep-limit")) != nullptr; }));
        test::drainEvents();
        auto* current = child<QLabel>(d, QStringLiteral("rpFlowStepTitle"));
        ASSERT_TRUE(current);
        EXPECT_EQ(current->text(), titles[1]);
        int seen = 0;
        for (QLabel* label : d->findChildren<QLabel*>()) {
            if (!titles.contains(label->text()) || !label->isVisible()) continue;
            ++seen;
            SCOPED_TRACE(label->text().toStdString());
            // All of its text within its own box, and the box within the dialog.
            const QRect box = label->contentsRect();
            const int flags = label->alignment() | (label->wordWrap() ? Qt::TextWordWrap : 0);
            const QRect need =
                label->fontMetrics().boundingRect(QRect(0, 0, box.width(), 10'000), flags, label->text());
            EXPECT_LE(need.width(), box.width());
            EXPECT_LE(need.height(), box.height());
            const QRect inDialog(label->mapTo(d, QPoint(0, 0)), label->size());
            EXPECT_TRUE(d->rect().contains(inDialog)) << inDialog.x() << "+" << inDialog.width();
        }
        EXPECT_EQ(seen, 4);
        child<QPushButton>(d, QStringLiteral("rpFlowCancel"))->click();
        ASSERT_TRUE(test::spinUntil([&] { return flow->done; }));
        closeDialogs();
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

TEST_F(RentedScreens, TheRentDialogForAPortThatCannotBeRentedStaysOnThePick) {
    RentedPortsViewModel& m = rentedEther3();
    auto* host = show(new QWidget);
    auto flow = test::capture(showRentPortDesktopFlow(host, &m, QStringLiteral("ether3")));
    QDialog* d = waitDialog(QStringLiteral("rpFlow"));
    ASSERT_TRUE(test::spinUntil([&] { return !m.choicesLoading() && child(d, QStringLiteral("rpPick-ether4")); }));
    EXPECT_TRUE(child(d, QStringLiteral("rpFlowStep-pick")));
    EXPECT_FALSE(child<QPushButton>(d, QStringLiteral("rpNext"))->isEnabled());
    child<QPushButton>(d, QStringLiteral("rpFlowCancel"))->click();
    ASSERT_TRUE(test::spinUntil([&] { return flow->done; }));
    EXPECT_EQ(flow->value, false);
}

// ---- the limit dialogs ----

TEST_F(RentedScreens, TheLimitDialogNeedsAPartAndShowsAFailureInside) {
    RentedPortsViewModel& m = rentedEther3();
    (void)m;
    auto* host = show(new QWidget);
    int saves = 0;
    bool fail = true;
    PortLimitSave save = [&saves, &fail](PortLimitForm) -> QCoro::Task<> {
        ++saves;
        if (fail) throw AppException(QStringLiteral("failure: not enough permissions"));
        co_return;
    };
    auto open = test::capture(
        showPortLimitDialog(host, std::nullopt, 20261214090000LL, {QStringLiteral("ether3")}, {}, save, false));
    QDialog* d = waitDialog(QStringLiteral("portLimitDialog"));
    ASSERT_TRUE(d);
    EXPECT_FALSE(child(d, QStringLiteral("portLimitRemove"))) << "no limit, nothing to remove";
    auto* saveButton = child<QPushButton>(d, QStringLiteral("portLimitSave"));
    EXPECT_FALSE(saveButton->isEnabled()) << "every part off";
    child<SwitchBox>(d, QStringLiteral("portLimitTimeSwitch"))->click();
    test::drainEvents();
    EXPECT_TRUE(saveButton->isEnabled()) << "30 days";
    saveButton->click();
    ASSERT_TRUE(test::spinUntil([&] { return child<QLabel>(d, QStringLiteral("portLimitFailed"))->isVisible(); }));
    EXPECT_TRUE(
        child<QLabel>(d, QStringLiteral("portLimitFailed"))->text().startsWith(QLatin1String("Could not save: ")));
    EXPECT_TRUE(saveButton->isEnabled());
    EXPECT_TRUE(child<QPushButton>(d, QStringLiteral("limitCancel"))->isEnabled());
    fail = false;
    saveButton->click();
    ASSERT_TRUE(test::spinUntil([&] { return open->done; }));
    EXPECT_EQ(open->value, true);
    EXPECT_EQ(saves, 2);
}

TEST(PortLimitDialogRule, APastEndMayStayOnlyWhereKeptAndUnchanged) {
    RentLimitInput initial;
    initial.time = true;
    initial.timeMode = PortLimitTimeMode::endAt;
    initial.endAt = QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
    const std::int64_t now = 20261214090000LL;
    EXPECT_EQ(portLimitDialogProblem(initial, initial, now, false), PortLimitProblem::endAt);
    // The end alone, left as it was read: it may be saved as it stands.
    EXPECT_EQ(portLimitDialogProblem(initial, initial, now, true), std::nullopt);
    RentLimitInput withData = initial.copyWith({.data = true, .dataAmount = QStringLiteral("2")});
    EXPECT_EQ(portLimitDialogProblem(withData, initial, now, true), std::nullopt);
    RentLimitInput moved = withData.copyWith({.endAt = initial.endAt->addDays(1)});
    EXPECT_EQ(portLimitDialogProblem(moved, initial, now, true), PortLimitProblem::endAt);
    EXPECT_EQ(portLimitDialogProblem(RentLimitInput::empty(), initial, now, true), PortLimitProblem::nothing);
}

TEST_F(RentedScreens, TheExtendDialogTakesDecimalsAndMarksABadDuration) {
    auto* host = show(new QWidget);
    std::optional<PortLimitExtension> got;
    PortLimitApply apply = [&got](PortLimitExtension e) -> QCoro::Task<> {
        got = e;
        co_return;
    };
    auto open = test::capture(showPortLimitExtendDialog(host, apply, {QStringLiteral("ether3")}));
    QDialog* d = waitDialog(QStringLiteral("portLimitExtendDialog"));
    ASSERT_TRUE(d);
    auto* done = child<QPushButton>(d, QStringLiteral("portLimitExtendDone"));
    EXPECT_FALSE(done->isEnabled()) << "nothing to add";
    auto* data = child<QLineEdit>(d, QStringLiteral("portLimitExtendData"));
    data->setText(QStringLiteral("1,5"));
    test::drainEvents();
    EXPECT_TRUE(done->isEnabled());
    QLineEdit* days = child<QLineEdit>(d, QStringLiteral("portLimitExtendDays"));
    days->setText(QStringLiteral("5000"));
    test::drainEvents();
    EXPECT_FALSE(done->isEnabled());
    EXPECT_EQ(child<QLabel>(d, QStringLiteral("portLimitExtendDaysError"))->text(), QStringLiteral("invalid"));
    days->setText(QStringLiteral("2"));
    test::drainEvents();
    done->click();
    ASSERT_TRUE(test::spinUntil([&] { return open->done; }));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->addGb, QStringLiteral("1,5"));
    EXPECT_EQ(got->addDays, QStringLiteral("2"));
}

TEST_F(RentedScreens, TheEditDialogKeepsAPastEndAndRefusesAnotherPastOne) {
    RentedPortsViewModel& m = rentedEther3();
    sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 20), QTime(9, 0), Qt::UTC));
    load();
    auto* host = show(new QWidget);
    auto open = test::capture(showRentLimitDesktopDialog(host, &m, QStringLiteral("ether3")));
    QDialog* d = waitDialog(QStringLiteral("rpEditDialog"));
    ASSERT_TRUE(d);
    auto* save = child<QPushButton>(d, QStringLiteral("rpEditSave"));
    EXPECT_TRUE(save->isEnabled()) << "the passed end may stay";
    EXPECT_FALSE(child<QPushButton>(d, QStringLiteral("rpEndPick"))->property("error").toBool());
    save->click();
    ASSERT_TRUE(test::spinUntil([&] { return open->done; }, std::chrono::seconds(30)));
    EXPECT_EQ(open->value, true);
}

// ---- the narrow flow and screen ----

TEST_F(RentedScreens, TheNarrowFlowLeavesNextOffForAPortThatIsNotAChoice) {
    RentedPortsViewModel& m = rentedEther3();
    auto* flow = show(new RentPortFlowView(m, QStringLiteral("ether3"), {}), 380);
    ASSERT_TRUE(test::spinUntil([&] { return child(flow, QStringLiteral("rpPick-ether4")) != nullptr; }));
    EXPECT_FALSE(flow->chosen());
    EXPECT_FALSE(child<QPushButton>(flow, QStringLiteral("rpFlowNext"))->isEnabled());
}

TEST_F(RentedScreens, TheNarrowFlowOffTheManagementPortWarnsAndKeepsValuesAfterAFailure) {
    RentedPortsViewModel& m = rented();
    place(QStringLiteral("ether3"), 30);
    test::run(vm->fetchLanData());
    load();
    bool closed = false;
    auto* flow = show(new RentPortFlowView(m, QStringLiteral("ether3"), [&closed] { closed = true; }), 380);
    ASSERT_TRUE(test::spinUntil([&] { return flow->chosen().has_value(); }));
    EXPECT_EQ(flow->step(), 0) << "the page does not skip ahead";
    child<QPushButton>(flow, QStringLiteral("rpFlowNext"))->click();
    test::drainEvents();
    auto* price = child<QLineEdit>(flow, QStringLiteral("rpFlowPrice"));
    ASSERT_TRUE(price);
    price->setText(QStringLiteral("12345678901"));
    EXPECT_EQ(price->text(), QStringLiteral("123456789"));
    price->setText(QStringLiteral("12a"));
    EXPECT_NE(price->text(), QStringLiteral("12a"));
    price->setText(QStringLiteral("2000"));
    child<QPushButton>(flow, QStringLiteral("rpFlowNext"))->click();
    test::drainEvents();
    child<QPushButton>(flow, QStringLiteral("rpFlowNext"))->click();
    test::drainEvents();
    auto* confirm = child<QPushButton>(flow, QStringLiteral("rpFlowConfirm"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), QStringLiteral("Move anyway"));
    EXPECT_TRUE(confirm->property("destructive").toBool());
    EXPECT_TRUE(child(flow, QStringLiteral("rpFlowAutoRestore")));
    // The rent is refused by the router.
    const int refuse =
        router.addFilter([](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
            if (req.command == QLatin1String("/interface/vlan/add")) throw sim::SimTrap(QStringLiteral("no room"));
            return next();
        });
    confirm->click();
    test::drainEvents();
    EXPECT_EQ(flow->phase(), RentPortFlowView::Phase::running);
    flow->back();
    EXPECT_FALSE(closed) << "back is ignored while running";
    ASSERT_TRUE(
        test::spinUntil([&] { return flow->phase() == RentPortFlowView::Phase::failed; }, std::chrono::seconds(30)));
    router.removeFilter(refuse);
    ASSERT_TRUE(child<QLabel>(flow, QStringLiteral("rpFlowFailed")));
    EXPECT_TRUE(
        child<QLabel>(flow, QStringLiteral("rpFlowFailed"))->text().startsWith(QLatin1String("Could not save: ")));
    EXPECT_TRUE(child<QLabel>(flow, QStringLiteral("rpFlowFailedIcon"))) << "the red error mark";
    child<QPushButton>(flow, QStringLiteral("rpFlowBack"))->click();
    test::drainEvents();
    EXPECT_EQ(flow->phase(), RentPortFlowView::Phase::asking);
    EXPECT_EQ(flow->step(), 3);
    EXPECT_EQ(flow->chosen(), QStringLiteral("ether3"));
    EXPECT_TRUE(child(flow, QStringLiteral("rpFlowConfirmCard")));
    flow->back();
    test::drainEvents();
    EXPECT_EQ(child<QLabel>(flow, QStringLiteral("rpSummaryPrice"))->text(), QStringLiteral("2,000 Ks"));

    // Pressed again with the router taking it: the green mark and the port rented.
    child<QPushButton>(flow, QStringLiteral("rpFlowNext"))->click();
    test::drainEvents();
    child<QPushButton>(flow, QStringLiteral("rpFlowConfirm"))->click();
    ASSERT_TRUE(
        test::spinUntil([&] { return flow->phase() == RentPortFlowView::Phase::done; }, std::chrono::seconds(30)));
    EXPECT_EQ(child<QLabel>(flow, QStringLiteral("rpFlowDone"))->text(), QStringLiteral("ether3 is rented."));
    EXPECT_TRUE(child<QLabel>(flow, QStringLiteral("rpFlowDoneIcon"))) << "the green check mark";
    EXPECT_FALSE(child(flow, QStringLiteral("rpFlowFailedIcon")));
}

TEST_F(RentedScreens, TheNarrowScreenOpensARequestedFlowOnceAndShowsItsStates) {
    RentedPortsViewModel& m = rented();
    m.requestRent(QStringLiteral("ether2"));
    auto* view = show(new RentedPortsView(m), 380);
    ASSERT_TRUE(test::spinUntil([&] { return view->flow() != nullptr; }));
    EXPECT_FALSE(m.rentRequest());
    ASSERT_TRUE(test::spinUntil([&] { return view->flow()->chosen() == QStringLiteral("ether2"); }));
    child<QPushButton>(view->flow(), QStringLiteral("rpFlowBack"))->click();
    test::drainEvents();
    ASSERT_TRUE(test::spinUntil([&] { return view->flow() == nullptr; }));
    ASSERT_TRUE(test::spinUntil([&] { return child(view, QStringLiteral("rpEmptyState")) != nullptr; }));
    EXPECT_TRUE(child<QPushButton>(view, QStringLiteral("rpRentPort"))->isVisible());
    // A failed read shows its notice instead.
    ch.reset();
    load();
    test::drainEvents();
    EXPECT_TRUE(child(view, QStringLiteral("rpReadError")));
    EXPECT_FALSE(child(view, QStringLiteral("rpEmptyState")));
}

TEST_F(RentedScreens, TheNarrowActionsFollowTheStatusAndTheRenewSheetSaysWhatItDoes) {
    RentedPortsViewModel& m = rentedEther3();
    ASSERT_EQ(go(m.blockNow(QStringLiteral("ether3"))), std::nullopt);
    auto* view = show(new RentedPortsView(m), 380);
    ASSERT_TRUE(test::spinUntil([&] { return child(view, QStringLiteral("rpCardMenu-ether3")) != nullptr; }));
    auto sheet = test::capture(view->showActions(QStringLiteral("ether3")));
    QDialog* actions = waitDialog(QStringLiteral("rpActionSheet"));
    ASSERT_TRUE(actions);
    EXPECT_TRUE(child(actions, QStringLiteral("rpAction-rpUnblock")));
    EXPECT_FALSE(child(actions, QStringLiteral("rpAction-rpBlock")));
    EXPECT_TRUE(child(actions, QStringLiteral("rpAction-rpRenew")));
    EXPECT_FALSE(child(actions, QStringLiteral("rpAction-rpRepair")));
    child<QPushButton>(actions, QStringLiteral("rpAction-rpRenew"))->click();
    QDialog* renew = waitDialog(QStringLiteral("rpRenewSheet"));
    ASSERT_TRUE(renew);
    QStringList lines;
    for (QLabel* l : renew->findChildren<QLabel*>()) lines << l->text();
    EXPECT_TRUE(lines.contains(QStringLiteral("It stays blocked by you until you unblock it.")));
    // The figures: the data used of the cap, then the period as the time left.
    EXPECT_TRUE(child<QLabel>(renew, QStringLiteral("rpRenewSheetLine0"))
                    ->text()
                    .startsWith(QLatin1String("Data used goes back to 0. Ends ")));
    EXPECT_EQ(child<QLabel>(renew, QStringLiteral("rpRenewSheetLine1"))->text(),
              QStringLiteral("Data used: 0 B of 5 GB"));
    EXPECT_EQ(child<QLabel>(renew, QStringLiteral("rpRenewSheetLine2"))->text(), QStringLiteral("Time left: 2d"));
    EXPECT_EQ(child<QLabel>(renew, QStringLiteral("rpRenewSheetLine3"))->text(),
              QStringLiteral("It stays blocked by you until you unblock it."));
    for (QLabel* l : renew->findChildren<QLabel*>()) {
        if (l->text() == QStringLiteral("It stays blocked by you until you unblock it.")) {
            EXPECT_EQ(l->palette().color(QPalette::WindowText), DesktopTheme::warning) << "the held line is orange";
        }
    }
    EXPECT_TRUE(child(renew, QStringLiteral("rpRenewPrice")));
    child<QPushButton>(renew, QStringLiteral("rpSheetCancel"))->click();
    ASSERT_TRUE(test::spinUntil([&] { return sheet->done; }));
    // With the clock unset there is no plan: the red bar says so. The screen's
    // own first read may still be running, and a load joins it: it ends first,
    // so the next read is one made after the clock changed.
    load();
    sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC));
    load();
    ASSERT_FALSE(m.renewPlanFor(QStringLiteral("ether3"))) << "the read after the change saw the unset clock";
    auto renewRun = test::capture(view->runAction(QStringLiteral("ether3"), RentedPortAction::renew));
    ASSERT_TRUE(test::spinUntil([&] { return renewRun->done; }));
    ASSERT_TRUE(currentSnackBar(view));
    EXPECT_EQ(currentSnackBar(view)->property("tone").toString(), QStringLiteral("error"));
    EXPECT_FALSE(dialog(QStringLiteral("rpRenewSheet")));
}

TEST_F(RentedScreens, TheNarrowCardIsTappedForItsActionsByAnAdminOnly) {
    RentedPortsViewModel& m = rentedEther3();
    for (const bool isAdmin : {true, false}) {
        SCOPED_TRACE(isAdmin);
        admin = isAdmin;
        auto* view = show(new RentedPortsView(m), 380);
        ASSERT_TRUE(test::spinUntil([&] { return child(view, QStringLiteral("rpCard-ether3")) != nullptr; }));
        QWidget* card = child(view, QStringLiteral("rpCard-ether3"));
        EXPECT_EQ(card->property("tappable").toBool(), isAdmin);
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, card->height() - 4));
        test::drainEvents();
        EXPECT_EQ(dialog(QStringLiteral("rpActionSheet")) != nullptr, isAdmin);
        closeDialogs();
    }
}

TEST_F(RentedScreens, TheNarrowUsageBarIsRedOnlyWhenUsedUpAndTheFiguresSayWhenTheyAreRead) {
    struct Case {
        const char* used;
        bool usedUp;
        const char* tone;
    };
    RentedPortsViewModel& m = rentedEther3();
    ASSERT_EQ(go(m.rent(QStringLiteral("ether4"), {}, std::nullopt)), std::nullopt);
    auto* view = show(new RentedPortsView(m), 380);
    for (const Case& c :
         {Case{"100", false, "accent"}, Case{"4831838208", false, "accent"}, Case{"5368709120", true, "error"}}) {
        SCOPED_TRACE(c.used);
        editStamp(QStringLiteral("ether3"), QRegularExpression(QStringLiteral("-used:\\d+")),
                  QStringLiteral("-used:") + QLatin1String(c.used));
        load();
        test::drainEvents();
        ASSERT_TRUE(m.cardOf(QStringLiteral("ether3")));
        ASSERT_EQ(m.cardOf(QStringLiteral("ether3"))->status == RentedPortStatus::usedUp, c.usedUp);
        auto* bar = child<QProgressBar>(view, QStringLiteral("rpDataBar-ether3"));
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->property("tone").toString(), QLatin1String(c.tone));
        EXPECT_LE(bar->value(), bar->maximum());
        auto* note = child<QLabel>(view, QStringLiteral("rpUpdated-ether3"));
        ASSERT_TRUE(note);
        EXPECT_EQ(note->text(), QStringLiteral("Updated every 5 minutes"));
    }
    EXPECT_TRUE(child(view, QStringLiteral("rpCard-ether4")));
    EXPECT_FALSE(child(view, QStringLiteral("rpUpdated-ether4"))) << "no limit, no counted data";
    EXPECT_FALSE(child(view, QStringLiteral("rpDataBar-ether4")));
}

TEST_F(RentedScreens, PullingTheNarrowListDownFarEnoughReadsItAgain) {
    RentedPortsViewModel& m = rentedEther3();
    auto* view = show(new RentedPortsView(m), 380);
    ASSERT_TRUE(test::spinUntil([&] { return m.loaded() && !m.loading(); }));
    test::drainEvents();
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    QWidget* port = scroll->viewport();
    const auto drag = [&](int distance) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(40, 20), port->mapToGlobal(QPointF(40, 20)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(port, &press);
        const QPointF end(40, 20 + distance);
        QMouseEvent release(QEvent::MouseButtonRelease, end, port->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(port, &release);
    };
    server->clearReceived();
    drag(30);
    test::drainEvents();
    EXPECT_FALSE(m.loading()) << "a short drag reads nothing";
    EXPECT_TRUE(server->received().isEmpty());
    drag(80);
    EXPECT_TRUE(m.loading());
    ASSERT_TRUE(test::spinUntil([&] { return !m.loading(); }));
    EXPECT_FALSE(server->received().isEmpty());
}

TEST_F(RentedScreens, TheDesktopQuestionClosesAsANoOnAClickBesideIt) {
    RentedPortsViewModel& m = rentedEther3();
    auto* view = show(new RentedPortsDesktopView(m));
    ASSERT_TRUE(test::spinUntil([&] { return child(view, QStringLiteral("rpBlock-ether3")) != nullptr; }));
    server->clearReceived();
    auto run = test::capture(view->run(QStringLiteral("ether3"), RentedPortAction::block));
    ASSERT_TRUE(waitDialog(QStringLiteral("rpBlockConfirm")));
    QWidget* barrier = child(view->window(), QStringLiteral("dialogBarrier"));
    ASSERT_TRUE(barrier);
    EXPECT_TRUE(barrier->isVisible());
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(test::spinUntil([&] { return run->done; }));
    EXPECT_FALSE(dialog(QStringLiteral("rpBlockConfirm")));
    EXPECT_EQ(writes(), QStringList()) << "a click beside the question blocks nothing";
    test::drainEvents();
    EXPECT_FALSE(child(view->window(), QStringLiteral("dialogBarrier")));
    EXPECT_NE(m.cardOf(QStringLiteral("ether3"))->status, RentedPortStatus::held);
}

TEST_F(RentedScreens, TheNarrowLanCardOfARentedPortOpensRentedPortsForAnAdmin) {
    RentedPortsViewModel& m = rentedEther3();
    (void)m;
    test::run(vm->fetchLanData(true));
    for (const bool isAdmin : {true, false}) {
        SCOPED_TRACE(isAdmin);
        admin = isAdmin;
        QStringList opened;
        LanManagementHooks hooks;
        hooks.openRented = [&opened](QString port) { opened << port; };
        auto* view = show(new LanManagementView(*vm, hooks), 380);
        EXPECT_TRUE(child(view, QStringLiteral("lanCard-ether2"))) << "a port that is not rented is no button";
        EXPECT_FALSE(child(view, QStringLiteral("lanRentedOpen-ether2")));
        auto* card = child<QPushButton>(view, QStringLiteral("lanRentedOpen-ether3"));
        EXPECT_EQ(card != nullptr, isAdmin);
        if (card) {
            EXPECT_TRUE(card->isEnabled());
            card->click();
            EXPECT_EQ(opened, QStringList{QStringLiteral("ether3")});
        }
        screen.reset();
    }
}

// ---- the card actions, on both screens ----

// How each screen asks before an action and shows how it ended: the narrow one
// in sheets and a coloured bar, the desktop one in dialogs and a toast.
struct ActionScreen {
    const char* name;
    bool desktop;
    const char* renewAsk;
    const char* blockAsk;
    const char* stopAsk;
    const char* cancel;
    const char* go;
    // The screen's own limit form and its save button.
    const char* editForm;
    const char* editSave;
};

const ActionScreen kActionScreens[] = {
    {"narrow", false, "rpRenewSheet", "rpBlockSheet", "rpStopSheet", "rpSheetCancel", "rpSheetGo", "portLimitDialog",
     "portLimitSave"},
    {"desktop", true, "rpRenewConfirm", "rpBlockConfirm", "rpStopConfirm", "rpConfirmCancel", "rpConfirmGo",
     "rpEditDialog", "rpEditSave"},
};

QString askOf(const ActionScreen& s, RentedPortAction a) {
    return QString::fromLatin1(a == RentedPortAction::renew   ? s.renewAsk
                               : a == RentedPortAction::block ? s.blockAsk
                                                              : s.stopAsk);
}

class RentedActions : public RentedScreens {
protected:
    QWidget* open(const ActionScreen& s, RentedPortsViewModel& m) {
        QWidget* view = s.desktop ? static_cast<QWidget*>(show(new RentedPortsDesktopView(m)))
                                  : static_cast<QWidget*>(show(new RentedPortsView(m), 380));
        EXPECT_TRUE(test::spinUntil([&] { return m.loaded() && !m.loading(); }));
        test::drainEvents();
        return view;
    }
    static std::shared_ptr<test::TaskOutcome<void>> start(const ActionScreen& s, QWidget* view, RentedPortAction a) {
        const QString port = QStringLiteral("ether3");
        if (s.desktop) return test::capture(static_cast<RentedPortsDesktopView*>(view)->run(port, a));
        return test::capture(static_cast<RentedPortsView*>(view)->runAction(port, a));
    }
    // The text the screen ended with, and the narrow bar's tone ("" on the desktop).
    static std::pair<QString, QString> shown(const ActionScreen& s, QWidget* view) {
        if (s.desktop) return {currentAppToast() ? currentAppToast()->text() : QString(), QString()};
        QWidget* bar = currentSnackBar(view);
        if (!bar) return {};
        QString text;
        for (QLabel* l : bar->findChildren<QLabel*>())
            if (!l->text().isEmpty()) text = l->text();
        return {text, bar->property("tone").toString()};
    }
    // Runs the action, answering its question with `go` when it has one.
    std::pair<QString, QString> runAndAnswer(const ActionScreen& s, QWidget* view, RentedPortAction a,
                                             const QString& price = QString()) {
        auto run = start(s, view, a);
        if (a == RentedPortAction::renew || a == RentedPortAction::block || a == RentedPortAction::stop) {
            QDialog* ask = waitDialog(askOf(s, a));
            if (!ask) return {};
            if (!price.isEmpty()) child<QLineEdit>(ask, QStringLiteral("rpRenewPrice"))->setText(price);
            child<QPushButton>(ask, QString::fromLatin1(s.go))->click();
        }
        EXPECT_TRUE(test::spinUntil([&] { return run->done; }, std::chrono::seconds(30)));
        test::drainEvents();
        return shown(s, view);
    }
};

TEST_F(RentedActions, AQuestionSaidNoOrLeftOpenAsTheScreenGoesSendsNothing) {
    for (const ActionScreen& s : kActionScreens) {
        SCOPED_TRACE(s.name);
        RentedPortsViewModel& m = rentedEther3();
        QWidget* view = open(s, m);
        for (const RentedPortAction a : {RentedPortAction::renew, RentedPortAction::block, RentedPortAction::stop}) {
            SCOPED_TRACE(askOf(s, a).toStdString());
            server->clearReceived();
            auto run = start(s, view, a);
            QDialog* ask = waitDialog(askOf(s, a));
            ASSERT_TRUE(ask);
            child<QPushButton>(ask, QString::fromLatin1(s.cancel))->click();
            ASSERT_TRUE(test::spinUntil([&] { return run->done; }));
            test::drainEvents();
            EXPECT_EQ(writes(), QStringList());
            EXPECT_EQ(shown(s, view).first, QString()) << "no end shown";
        }
        // The screen closed while its question is open: the question goes and nothing runs.
        server->clearReceived();
        auto run = start(s, view, RentedPortAction::stop);
        ASSERT_TRUE(waitDialog(askOf(s, RentedPortAction::stop)));
        screen.reset();
        ASSERT_TRUE(test::spinUntil([&] { return run->done; }));
        test::drainEvents();
        EXPECT_FALSE(dialog(askOf(s, RentedPortAction::stop)));
        EXPECT_EQ(writes(), QStringList());
        load();
        ASSERT_TRUE(m.cardOf(QStringLiteral("ether3"))) << "still rented";
        EXPECT_FALSE(m.cardOf(QStringLiteral("ether3"))->limit->stamp.held);
        ASSERT_EQ(go(m.stopRenting(QStringLiteral("ether3"))), std::nullopt);
    }
}

TEST_F(RentedActions, EachActionEndsWithItsTextAndTheRenewalWithItsSaleLine) {
    using A = RentedPortAction;
    for (const ActionScreen& s : kActionScreens) {
        SCOPED_TRACE(s.name);
        RentedPortsViewModel& m = rentedEther3();
        QWidget* view = open(s, m);
        const QString ok = s.desktop ? QString() : QStringLiteral("success");
        EXPECT_EQ(runAndAnswer(s, view, A::block), std::pair(QStringLiteral("ether3 is blocked."), ok));
        EXPECT_TRUE(m.cardOf(QStringLiteral("ether3"))->limit->stamp.held);
        EXPECT_EQ(runAndAnswer(s, view, A::unblock), std::pair(QStringLiteral("ether3 is unblocked."), ok));
        EXPECT_FALSE(m.cardOf(QStringLiteral("ether3"))->limit->stamp.held);
        // The edit opens the screen's own form; saving it ends with its text.
        {
            auto edit = start(s, view, A::edit);
            QDialog* form = waitDialog(QString::fromLatin1(s.editForm));
            ASSERT_TRUE(form);
            child<QPushButton>(form, QString::fromLatin1(s.editSave))->click();
            ASSERT_TRUE(test::spinUntil([&] { return edit->done; }, std::chrono::seconds(30)));
            test::drainEvents();
            EXPECT_EQ(shown(s, view), std::pair(QStringLiteral("Limit saved."), ok));
        }
        EXPECT_EQ(runAndAnswer(s, view, A::renew), std::pair(QStringLiteral("ether3 is renewed."), ok));
        EXPECT_TRUE(sales.recorded.isEmpty()) << "no price, no sale";
        // A price sells the renewal; a sale that fails to record turns the narrow bar orange. Each renewal
        // comes a little later on the router's clock: one in the same second as the last is a repeat.
        clock.advance(std::chrono::seconds(2));
        EXPECT_EQ(runAndAnswer(s, view, A::renew, QStringLiteral("1500")).first,
                  QStringLiteral("ether3 is renewed.\nSale recorded: 1,500 Ks"));
        pushAnswer = ExtensionSale::failed(QStringLiteral("no answer"));
        clock.advance(std::chrono::seconds(2));
        const auto [failedSale, tone] = runAndAnswer(s, view, A::renew, QStringLiteral("1500"));
        EXPECT_TRUE(failedSale.startsWith(QLatin1String("ether3 is renewed.\n"))) << failedSale.toStdString();
        EXPECT_EQ(tone, s.desktop ? QString() : QStringLiteral("warning"));
        pushAnswer = ExtensionSale::recorded();
        // A lost part shows as a repair.
        const auto net = router.findItem(QStringLiteral("/ip/dhcp-server/network"), QStringLiteral("comment"),
                                         rentComment(QStringLiteral("ether3"), RentPart::dhcpNet));
        ASSERT_TRUE(net);
        router.removeItem(QStringLiteral("/ip/dhcp-server/network"), net->value(QStringLiteral(".id")));
        load();
        ASSERT_EQ(rentedPortActionsOf(*m.cardOf(QStringLiteral("ether3"))).value(0), A::repair);
        EXPECT_EQ(runAndAnswer(s, view, A::repair), std::pair(QStringLiteral("ether3 is repaired."), ok));
        // A failure: the narrow bar says it could not save, in red; the toast gives the failure itself.
        const std::shared_ptr<CommandExecutorService> kept = ch;
        ch.reset();
        const auto [failure, red] = runAndAnswer(s, view, A::unblock);
        EXPECT_EQ(failure, s.desktop
                               ? QStringLiteral("No router selected. Please select a router first.")
                               : QStringLiteral("Could not save: No router selected. Please select a router first."));
        EXPECT_EQ(red, s.desktop ? QString() : QStringLiteral("error"));
        ch = kept;
        EXPECT_EQ(runAndAnswer(s, view, A::stop),
                  std::pair(QStringLiteral("ether3 is back on the management network."), ok));
        EXPECT_FALSE(m.cardOf(QStringLiteral("ether3")));
        closeDialogs();
        screen.reset();
        test::drainEvents();
        sales.recorded.clear();
        pushes.clear();
    }
}

// ---- LAN Management's hand-offs ----

TEST_F(RentedScreens, TheLanLimitActionsOpenTheirDialogs) {
    RentedPortsViewModel& m = rentedEther3();
    (void)m;
    auto* host = show(new QWidget);
    const QList<std::pair<PortLimitAction, QString>> cases{
        {PortLimitAction::edit, QStringLiteral("portLimitDialog")},
        {PortLimitAction::extend, QStringLiteral("portLimitExtendDialog")},
        {PortLimitAction::reset, QStringLiteral("portLimitConfirmDialog")},
        {PortLimitAction::remove, QStringLiteral("portLimitConfirmDialog")},
    };
    for (const auto& [action, name] : cases) {
        SCOPED_TRACE(name.toStdString());
        server->clearReceived();
        auto run = test::capture(runPortLimitAction(host, vm.get(), QStringLiteral("ether3"), action));
        QDialog* d = waitDialog(name);
        ASSERT_TRUE(d);
        if (action == PortLimitAction::edit) {
            EXPECT_TRUE(child(d, QStringLiteral("portLimitRemove")));
        }
        if (action == PortLimitAction::reset) {
            EXPECT_EQ(child<QPushButton>(d, QStringLiteral("portLimitConfirm"))->text(), QStringLiteral("Reset usage"));
        }
        child<QPushButton>(d, QStringLiteral("limitCancel"))->click();
        ASSERT_TRUE(test::spinUntil([&] { return run->done; }));
        EXPECT_EQ(run->value, false);
        EXPECT_EQ(writes(), QStringList()) << "cancelling sends nothing";
        closeDialogs();
    }
}

TEST_F(RentedScreens, AnAdminPickingRentedOnTheLanPanelOpensTheRentFlowForThatPort) {
    RentedPortsViewModel& m = rented();
    FeatureEntries entries;
    entries.lend<LanManagementViewModel>([this] { return vm.get(); });
    entries.lend<RentedPortsViewModel>([this] { return rp.get(); });
    auto* view = show(new LanManagementDesktopView(*vm, lan_feature::rentalHooks(&entries, {}, true)));
    auto flow = test::capture(view->confirmAndApply(QStringLiteral("ether3"), PortRoleOption::rented()));
    QDialog* d = waitDialog(QStringLiteral("rpFlow"));
    ASSERT_TRUE(d);
    ASSERT_TRUE(test::spinUntil([&] { return child(d, QStringLiteral("rpFlowStep-limit")) != nullptr; }));
    EXPECT_FALSE(dialog(QStringLiteral("roleChangeDialog")));
    child<QPushButton>(d, QStringLiteral("rpFlowCancel"))->click();
    ASSERT_TRUE(test::spinUntil([&] { return flow->done; }));
    (void)m;
}

// ether3 rented with a limit and ether4 without one, on the LAN panel with
// hooks that record what the buttons ask for.
class LanPanelButtons : public RentedScreens {
protected:
    LanManagementDesktopView* open(bool asAdmin = true) {
        RentedPortsViewModel& m = rentedEther3();
        EXPECT_EQ(go(m.rent(QStringLiteral("ether4"), {}, std::nullopt)), std::nullopt);
        admin = asAdmin;
        test::run(vm->fetchLanData(true));
        LanManagementHooks hooks;
        hooks.openRented = [this](QString port) { opened << port; };
        hooks.limitAction = [this](QWidget*, QString port, int action) -> QCoro::Task<> {
            limits << port + QLatin1Char(':') + QString::number(action);
            co_return;
        };
        auto* view = show(new LanManagementDesktopView(*vm, hooks));
        test::drainEvents();
        return view;
    }
    QStringList opened;
    QStringList limits;
};

TEST_F(LanPanelButtons, AnAdminGetsThePencilOpenLimitAndMenuInTheirCells) {
    auto* view = open();
    auto* table = view->findChild<DesktopTableView*>(QStringLiteral("lanPorts"));
    ASSERT_TRUE(table);
    for (const char* port : {"ether2", "ether3", "ether4"})
        EXPECT_TRUE(child(view, QStringLiteral("lanPortNamePencil-") + QLatin1String(port))) << port;
    EXPECT_TRUE(child(view, QStringLiteral("lanOpenRented-ether3")));
    EXPECT_FALSE(child(view, QStringLiteral("lanOpenRented-ether2"))) << "only a rented port opens Rented ports";
    EXPECT_FALSE(child(view, QStringLiteral("lanPortLimit-ether3"))) << "a limited port has its menu instead";
    EXPECT_FALSE(child(view, QStringLiteral("lanPortLimitMenu-ether4")));

    child<QToolButton>(view, QStringLiteral("lanOpenRented-ether3"))->click();
    EXPECT_EQ(opened, QStringList{QStringLiteral("ether3")});
    child<QToolButton>(view, QStringLiteral("lanPortLimit-ether4"))->click();
    auto* more = child<QToolButton>(view, QStringLiteral("lanPortLimitMenu-ether3"));
    ASSERT_TRUE(more && more->menu());
    QStringList labels;
    for (QAction* a : more->menu()->actions()) {
        labels << a->text();
        a->trigger();
    }
    test::drainEvents();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Limit"), QStringLiteral("Extend"), QStringLiteral("Reset usage"),
                                   QStringLiteral("Remove limit")}));
    EXPECT_TRUE(more->menu()->actions().last()->property("destructive").toBool());
    EXPECT_EQ(limits, (QStringList{QStringLiteral("ether4:0"), QStringLiteral("ether3:0"), QStringLiteral("ether3:1"),
                                   QStringLiteral("ether3:2"), QStringLiteral("ether3:3")}));
    // The row menu no longer carries them.
    std::unique_ptr<QMenu> rowMenu(table->contextMenuFor(0));
    for (QAction* a : rowMenu ? rowMenu->actions() : QList<QAction*>{}) EXPECT_NE(a->text(), QStringLiteral("Extend"));

    child<QToolButton>(view, QStringLiteral("lanPortNamePencil-ether2"))->click();
    QDialog* name = waitDialog(QStringLiteral("portNameDialog"));
    ASSERT_TRUE(name);
    child<QPushButton>(name, QStringLiteral("portNameCancel"))->click();
}

// The "Remove limit" item of a limit menu, drawn in red.
bool removeIsRed(QMenu* menu) {
    for (QAction* a : menu ? menu->actions() : QList<QAction*>{}) {
        if (a->objectName() != QStringLiteral("lanPortLimitItem-3")) continue;
        auto* wa = qobject_cast<QWidgetAction*>(a);
        QWidget* label = wa ? wa->defaultWidget() : nullptr;
        if (!label) return false;
        label->ensurePolished();
        return label->palette().color(QPalette::ButtonText) == DesktopTheme::error;
    }
    return false;
}

TEST_F(LanPanelButtons, RemoveLimitIsRedInTheLimitMenuOfBothScreens) {
    auto* view = open();
    auto* more = child<QToolButton>(view, QStringLiteral("lanPortLimitMenu-ether3"));
    ASSERT_TRUE(more && more->menu());
    EXPECT_TRUE(removeIsRed(more->menu())) << "desktop";

    LanManagementHooks hooks;
    hooks.limitAction = [this](QWidget*, QString port, int action) -> QCoro::Task<> {
        limits << port + QLatin1Char(':') + QString::number(action);
        co_return;
    };
    auto* narrow = show(new LanManagementView(*vm, hooks), 380);
    bool seen = false;
    bool red = false;
    QTimer::singleShot(0, narrow, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        seen = menu && menu->objectName() == QStringLiteral("lanPortLimitMenu");
        red = removeIsRed(menu);
        for (QAction* a : menu ? menu->actions() : QList<QAction*>{})
            if (a->objectName() == QStringLiteral("lanPortLimitItem-3")) a->trigger();
        if (menu) menu->close();
    });
    child<QToolButton>(narrow, QStringLiteral("lanPortLimitMenu-ether3"))->click();
    test::drainEvents();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(red) << "narrow";
    EXPECT_TRUE(limits.contains(QStringLiteral("ether3:3"))) << "the red item still removes";
}

TEST_F(LanPanelButtons, TheButtonsFollowTheirRowsWhenTheTableIsSorted) {
    auto* view = open();
    auto* table = view->findChild<DesktopTableView*>(QStringLiteral("lanPorts"));
    ASSERT_TRUE(table);
    const auto rowOf = [&](const QString& port) {
        for (int r = 0; r < static_cast<int>(table->pageItems().size()); ++r)
            if (table->cellText(r, 0) == port) return r;
        return -1;
    };
    for (int click = 0; click < 2; ++click) {
        SCOPED_TRACE(click);
        table->clickHeader(0);
        test::drainEvents();
        QAbstractItemModel* shown = table->body()->model();
        for (const char* port : {"ether3", "ether4"}) {
            const int row = rowOf(QLatin1String(port));
            ASSERT_GE(row, 0) << port;
            QWidget* pencil = child(view, QStringLiteral("lanPortNamePencil-") + QLatin1String(port));
            ASSERT_TRUE(pencil) << port;
            EXPECT_EQ(pencil->parentWidget(), table->body()->indexWidget(shown->index(row, 0))) << port;
        }
        QWidget* open = child(view, QStringLiteral("lanOpenRented-ether3"));
        ASSERT_TRUE(open);
        EXPECT_EQ(open->parentWidget(), table->body()->indexWidget(shown->index(rowOf(QStringLiteral("ether3")), 3)));
    }
}

TEST_F(LanPanelButtons, AMemberWithoutAdminSeesTheSummaryButNoButtons) {
    auto* view = open(false);
    auto* table = view->findChild<DesktopTableView*>(QStringLiteral("lanPorts"));
    ASSERT_TRUE(table);
    for (const char* key :
         {"lanPortNamePencil-ether3", "lanOpenRented-ether3", "lanPortLimit-ether4", "lanPortLimitMenu-ether3"})
        EXPECT_FALSE(child(view, QLatin1String(key))) << key;
    int row = -1;
    for (int r = 0; r < static_cast<int>(table->pageItems().size()); ++r)
        if (table->cellText(r, 0) == QLatin1String("ether3")) row = r;
    ASSERT_GE(row, 0);
    EXPECT_FALSE(table->cellText(row, 4).isEmpty()) << "the limit summary shows to every member";
}

} // namespace
} // namespace qm::rented_ports_screens_test
