// Both Watch Tower screens offscreen, over the simulator.

#include "core/desktop/shell/desktop_open_request.h"
#include "core/widgets/icons/app_icons.h"
#include "features/watchtower/model/watch_rules.h"
#include "features/watchtower/model/watch_tower_bands.h"
#include "features/watchtower/view/watch_tower_view.h"
#include "features/watchtower/view_desktop/watch_tower_desktop_view.h"
#include "features/watchtower/widgets/watch_tower_board.h"
#include "tests/features/watchtower/watch_sim_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontInfo>
#include <QFrame>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace qm::watch_screens_tests {
namespace {

using namespace std::chrono_literals;

class WatchScreens : public test::WatchSim {
protected:
    void SetUp() override { start({}); }

    void addGarden(int n) {
        for (int i = 0; i < n; ++i)
            router.addItem("/ip/hotspot/walled-garden", {{"dst-host", QStringLiteral("h%1.example").arg(i)}});
    }

    template <typename View>
    std::unique_ptr<View> shown(std::unique_ptr<View> view) {
        view->resize(1100, 720);
        view->show();
        test::drainEvents();
        EXPECT_TRUE(test::drive(clock, [&] { return watch->loaded() && !watch->reading(); }));
        test::drainEvents();
        return view;
    }

    std::unique_ptr<WatchTowerDesktopView> desktop() { return shown(std::make_unique<WatchTowerDesktopView>(*watch)); }
    std::unique_ptr<WatchTowerView> narrow() {
        return shown(std::make_unique<WatchTowerView>(
            *watch, [] {}, [] {}));
    }

    std::unique_ptr<QWidget> screen(bool onDesktop) {
        if (onDesktop) return desktop();
        return narrow();
    }

    template <typename T>
    T* named(QWidget* root, const QString& name) {
        return root->findChild<T*>(name);
    }

    void open(QWidget* root, const QString& prefix, const QString& rule) {
        auto* row = named<QToolButton>(root, prefix + "Row-" + rule);
        ASSERT_NE(row, nullptr);
        row->click();
        test::drainEvents();
    }
};

TEST_F(WatchScreens, FoldsLongTablesAtEightOnTheDesktopAndFiveNarrow) {
    struct Case {
        bool desktop;
        int lines;
        std::optional<QString> button;
    };
    for (const Case& c : {Case{true, 8, std::nullopt}, Case{true, 9, "Show all 9"}, Case{false, 5, std::nullopt},
                          Case{false, 6, "Show all 6"}}) {
        router.clearMenu("/ip/hotspot/walled-garden");
        addGarden(c.lines);
        finish(watch->refresh());
        std::unique_ptr<QWidget> view;
        if (c.desktop)
            view = desktop();
        else
            view = narrow();
        const QString prefix = c.desktop ? "wtDesktop" : "wt";
        open(view.get(), prefix, "walledGarden");
        auto* more = named<QPushButton>(view.get(), prefix + "ShowAll-walledGarden");
        if (!c.button) {
            EXPECT_EQ(more, nullptr) << c.lines;
        } else {
            ASSERT_NE(more, nullptr) << c.lines;
            EXPECT_EQ(more->text(), *c.button);
        }
    }
}

// A rule whose targets do not pair with its lines: the walled garden with its last target left out.
class WatchScreensUnpaired : public WatchScreens {
protected:
    void SetUp() override {
        evaluate = [](const WatchTables& t) {
            QList<WatchFinding> all = evaluateWatch(t);
            for (WatchFinding& f : all)
                if (f.rule == WatchRule::walledGarden && !f.targets.isEmpty()) f.targets.removeLast();
            return all;
        };
        start({});
    }
};

TEST_F(WatchScreensUnpaired, TargetsThatAreNotTheLinesGiveNoCheckboxesOnEitherScreen) {
    addGarden(2);
    for (const bool onDesktop : {true, false}) {
        const std::unique_ptr<QWidget> view = screen(onDesktop);
        const QString prefix = onDesktop ? "wtDesktop" : "wt";
        SCOPED_TRACE(prefix.toStdString());
        const WatchFinding& f = findingOf(WatchRule::walledGarden);
        ASSERT_EQ(f.items.size(), 2);
        ASSERT_EQ(f.targets.size(), 1);
        ASSERT_TRUE(f.canAct()) << "the rule has an action";
        open(view.get(), prefix, "walledGarden");
        ASSERT_NE(named<QWidget>(view.get(), prefix + "Table-walledGarden"), nullptr) << "the lines show";
        EXPECT_TRUE(view->findChildren<QCheckBox*>().isEmpty()) << "no checkboxes";
        EXPECT_EQ(named<QWidget>(view.get(), prefix + "SelectAll-walledGarden"), nullptr) << "no select bar";
        EXPECT_EQ(named<QWidget>(view.get(), prefix + "Action-walledGarden"), nullptr);
    }
}

TEST_F(WatchScreens, RowTitlesGetTheRowsWidth) {
    addGarden(2);
    for (const bool onDesktop : {true, false}) {
        const std::unique_ptr<QWidget> view = screen(onDesktop);
        const QString prefix = onDesktop ? "wtDesktop" : "wt";
        auto* row = named<QToolButton>(view.get(), prefix + "Row-walledGarden");
        ASSERT_NE(row, nullptr);
        QLabel* title = nullptr;
        for (QLabel* l : row->findChildren<QLabel*>())
            if (l->text() == "Walled garden") title = l;
        ASSERT_NE(title, nullptr) << prefix.toStdString();
        EXPECT_GE(title->width(), title->sizeHint().width()) << prefix.toStdString();
        EXPECT_GE(row->width(), row->parentWidget()->width() / 2) << prefix.toStdString();
    }
}

TEST_F(WatchScreens, PicksSurviveOnlyForEqualTargetsAndADismissedDialogSendsNothing) {
    addGarden(2);
    auto view = desktop();
    open(view.get(), "wtDesktop", "walledGarden");
    auto* pick = named<QCheckBox>(view.get(), "wtDesktopPick-walledGarden-1");
    ASSERT_NE(pick, nullptr);
    pick->click();
    test::drainEvents();
    auto* action = named<QPushButton>(view.get(), "wtDesktopAction-walledGarden");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Remove 1");

    int asked = 0;
    view->board()->confirm = [&](QWidget*, WatchRule, const QStringList& lines, int) {
        ++asked;
        EXPECT_EQ(lines, QStringList{"h1.example"});
        return false;
    };
    server->clearReceived();
    action->click();
    test::drainEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(sentences(), 0);
    EXPECT_NE(named<QPushButton>(view.get(), "wtDesktopAction-walledGarden"), nullptr);

    // The picked row goes away on the router: the pick no longer counts.
    const QString second = router.items("/ip/hotspot/walled-garden").at(1).value(".id");
    router.removeItem("/ip/hotspot/walled-garden", second);
    router.addItem("/ip/hotspot/walled-garden", {{"dst-host", "h1.example"}});
    finish(watch->refresh());
    test::drainEvents();
    EXPECT_EQ(named<QPushButton>(view.get(), "wtDesktopAction-walledGarden"), nullptr);
}

TEST_F(WatchScreens, PicksStayWithTheRouterTheyWereMadeOn) {
    addGarden(2);
    auto view = desktop();
    open(view.get(), "wtDesktop", "walledGarden");
    named<QCheckBox>(view.get(), "wtDesktopPick-walledGarden-0")->click();
    test::drainEvents();
    auto* action = named<QPushButton>(view.get(), "wtDesktopAction-walledGarden");
    ASSERT_NE(action, nullptr);

    // While the dialog is open another router is selected and read: its rows
    // carry the same ids, and the confirmed picks are still the first router's.
    view->board()->confirm = [&](QWidget*, WatchRule, const QStringList&, int) {
        selected.id = QStringLiteral("r2");
        finish(watch->refresh());
        return true;
    };
    server->clearReceived();
    action->click();
    EXPECT_TRUE(test::drive(clock, [&] { return !watch->acting() && !watch->reading(); }));
    test::drainEvents();
    EXPECT_EQ(server->countReceived("/ip/hotspot/walled-garden/remove"), 0);
    EXPECT_EQ(router.items("/ip/hotspot/walled-garden").size(), 2);
    bool told = false;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* l = qobject_cast<QLabel*>(w))
            told = told || l->text() == "Stopped: another router was selected. Nothing more was sent to Shop.";
    EXPECT_TRUE(told) << "the refusal was not shown";
    // The first router's picks are not the second's.
    EXPECT_EQ(watch->findingsRouterId(), QStringLiteral("r2"));
    auto* pick = named<QCheckBox>(view.get(), "wtDesktopPick-walledGarden-0");
    ASSERT_NE(pick, nullptr);
    EXPECT_FALSE(pick->isChecked());
    EXPECT_EQ(named<QPushButton>(view.get(), "wtDesktopAction-walledGarden"), nullptr);
}

TEST_F(WatchScreens, ConfirmedActionRunsAndCleanCountIsSingular) {
    addGarden(1);
    auto view = desktop();
    open(view.get(), "wtDesktop", "walledGarden");
    named<QCheckBox>(view.get(), "wtDesktopSelectAll-walledGarden")->click();
    test::drainEvents();
    view->board()->confirm = [](QWidget*, WatchRule, const QStringList&, int) { return true; };
    named<QPushButton>(view.get(), "wtDesktopAction-walledGarden")->click();
    EXPECT_TRUE(test::drive(clock, [&] { return !watch->acting() && !watch->reading(); }));
    EXPECT_TRUE(router.items("/ip/hotspot/walled-garden").isEmpty());

    // Only the rules that read nothing are left as rows besides clean ones.
    int clean = 0;
    for (const WatchFinding& f : watch->findings())
        if (f.severity == WatchSeverity::clean || f.severity == WatchSeverity::info) ++clean;
    EXPECT_GT(clean, 0);
}

TEST_F(WatchScreens, OneCheckIsClean) {
    // Every list but the hotspot servers is refused: twelve rules are not checked, one is clean.
    for (const char* command : {"/ip/hotspot/host/print", "/ip/hotspot/active/print", "/ip/hotspot/ip-binding/print",
                                "/ip/firewall/address-list/print", "/ip/hotspot/walled-garden/print",
                                "/ip/hotspot/walled-garden/ip/print", "/ipv6/address/print", "/ip/hotspot/user/print",
                                "/ip/dhcp-server/lease/print", "/ip/firewall/mangle/print"}) {
        sim::SimFault refuse;
        refuse.kind = sim::SimFault::Kind::Trap;
        refuse.command = QString::fromLatin1(command);
        refuse.times = -1;
        server->addFault(refuse);
    }
    for (const bool onDesktop : {true, false}) {
        const std::unique_ptr<QWidget> view = screen(onDesktop);
        const QString prefix = onDesktop ? "wtDesktop" : "wt";
        EXPECT_EQ(watchCleanCountOf(watch->findings()), 1);
        auto* line = named<QLabel>(view.get(), prefix + "CleanLine");
        ASSERT_NE(line, nullptr) << prefix.toStdString();
        EXPECT_EQ(line->text(), "✓ 1 check is clean");
        EXPECT_EQ(named<QWidget>(view.get(), prefix + "AllClear"), nullptr);
    }
}

TEST_F(WatchScreens, OpenDiagnoseTwiceAsksTwice) {
    addGarden(0);
    // Heavy DNS from a device not logged in gives a row with the Diagnose reason.
    router.addItem("/ip/hotspot/host", {{"mac-address", "AA:00:00:00:00:09"},
                                        {"address", "10.5.50.9"},
                                        {"authorized", "false"},
                                        {"bypassed", "false"}});
    router.addItem("/ip/firewall/connection", {{"protocol", "udp"},
                                               {"src-address", "10.5.50.9:5000"},
                                               {"dst-address", "8.8.8.8:53"},
                                               {"orig-bytes", "2000000"},
                                               {"repl-bytes", "10"}});
    auto view = desktop();
    open(view.get(), "wtDesktop", "dnsHeavy");
    auto* diagnose = named<QPushButton>(view.get(), "wtDesktopDiagnose-dnsHeavy");
    ASSERT_NE(diagnose, nullptr);
    int requests = 0;
    QObject guard;
    QObject::connect(&DesktopOpenRequest::instance(), &DesktopOpenRequest::changed, &guard, [&] {
        if (DesktopOpenRequest::instance().pending() == QStringLiteral("diagnostics")) ++requests;
    });
    diagnose->click();
    diagnose->click();
    EXPECT_EQ(requests, 2);
    DesktopOpenRequest::take();
}

TEST_F(WatchScreens, TheNarrowSheetRisesFromTheBottomAndATapOutsideItSendsNothing) {
    addGarden(2);
    auto view = narrow();
    open(view.get(), "wt", "walledGarden");
    named<QCheckBox>(view.get(), "wtPick-walledGarden-0")->click();
    test::drainEvents();
    auto* action = named<QPushButton>(view.get(), "wtAction-walledGarden");
    ASSERT_NE(action, nullptr);
    QRect sheetAt;
    bool popup = false;
    QTimer::singleShot(0, [&] {
        QWidget* sheet = QApplication::activePopupWidget();
        popup = sheet && sheet->objectName() == QStringLiteral("wtSheet");
        if (sheet) {
            sheetAt = sheet->geometry();
            // A tap above the sheet, on the screen behind it.
            QMouseEvent tap(QEvent::MouseButtonPress, QPointF(10, -20), sheet->mapToGlobal(QPointF(10, -20)),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(sheet, &tap);
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    });
    server->clearReceived();
    action->click();
    test::drainEvents();
    EXPECT_TRUE(popup) << "a bottom sheet, dismissed by a tap outside";
    const QRect screen(view->mapToGlobal(QPoint(0, 0)), view->size());
    EXPECT_EQ(sheetAt.width(), screen.width());
    EXPECT_EQ(sheetAt.bottom(), screen.bottom());
    EXPECT_LE(sheetAt.height(), screen.height() * 8 / 10);
    EXPECT_EQ(sentences(), 0);
    EXPECT_NE(named<QPushButton>(view.get(), "wtAction-walledGarden"), nullptr) << "the picks stay";
}

// On the desktop the question is a card over the panel: a click beside it
// closes it, sends nothing and keeps the picks; a click on it keeps it open.
TEST_F(WatchScreens, TheDesktopQuestionClosesOnAClickBesideItAndSendsNothing) {
    addGarden(2);
    auto view = desktop();
    open(view.get(), "wtDesktop", "walledGarden");
    named<QCheckBox>(view.get(), "wtDesktopPick-walledGarden-0")->click();
    test::drainEvents();
    auto* action = named<QPushButton>(view.get(), "wtDesktopAction-walledGarden");
    ASSERT_NE(action, nullptr);
    bool found = false;
    bool stayed = false;
    bool closed = false;
    QTimer::singleShot(0, [&] {
        QPointer<QWidget> card = QApplication::activePopupWidget();
        found = card && card->objectName() == QStringLiteral("wtDesktopSheet");
        if (card) {
            QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, card->height() / 2));
            stayed = card && card->isVisible();
            // A click on the panel behind it.
            QTest::mouseClick(view->windowHandle(), Qt::LeftButton, {}, QPoint(4, 4));
            closed = !card || !card->isVisible();
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    });
    server->clearReceived();
    action->click();
    test::drainEvents();
    EXPECT_TRUE(found);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(closed) << "a click beside the question closes it";
    EXPECT_EQ(sentences(), 0);
    EXPECT_NE(named<QPushButton>(view.get(), "wtDesktopAction-walledGarden"), nullptr) << "the picks stay";
}

// The found table's text can be selected, its first column takes no more than
// its share beside the detail, and the action and Diagnose buttons carry
// their icons, on both screens; a failed read is a banner with an icon.
TEST_F(WatchScreens, FoundTablesAreSelectableWithTheirFirstColumnCappedAndIconsOnTheButtons) {
    router.addItem("/ip/hotspot/walled-garden",
                   {{"dst-host", QStringLiteral("a-very-long-walled-garden-host-name-that-goes-on.example.com")}});
    addGarden(1);
    struct Case {
        bool desktop;
        double share; // of the first column beside the checkboxes
    };
    for (const Case& c : {Case{true, 0.45}, Case{false, 0.50}}) {
        const QString prefix = c.desktop ? "wtDesktop" : "wt";
        SCOPED_TRACE(prefix.toStdString());
        const std::unique_ptr<QWidget> view = screen(c.desktop);
        view->resize(700, 720);
        open(view.get(), prefix, "walledGarden");
        if (AppIcons::available()) {
            auto* mark = named<QToolButton>(view.get(), prefix + "Row-walledGarden")->findChild<QLabel*>("wtSeverity");
            ASSERT_NE(mark, nullptr) << "the severity's icon";
            EXPECT_FALSE(mark->pixmap().isNull());
        }
        auto* table = named<QWidget>(view.get(), prefix + "Table-walledGarden");
        ASSERT_NE(table, nullptr);
        const QList<QLabel*> texts = table->findChildren<QLabel*>();
        ASSERT_FALSE(texts.isEmpty());
        for (QLabel* l : texts)
            EXPECT_TRUE(l->textInteractionFlags() & Qt::TextSelectableByMouse) << l->text().toStdString();
        QStringList shownTexts;
        for (QLabel* l : texts) shownTexts << l->text();
        EXPECT_TRUE(shownTexts.contains("Entry")) << "the rule's column heading";
        EXPECT_TRUE(shownTexts.contains("Detail"));
        auto* first = named<QLabel>(view.get(), prefix + "Cell-walledGarden-0");
        ASSERT_NE(first, nullptr);
        auto* frame = first->parentWidget()->parentWidget();
        EXPECT_LE(first->parentWidget()->width(), int(frame->width() * c.share) + 1) << "capped";
        EXPECT_TRUE(first->font().fixedPitch() || first->font().styleHint() == QFont::Monospace ||
                    QFontInfo(first->font()).fixedPitch());
        auto* pick = named<QCheckBox>(view.get(), prefix + "Pick-walledGarden-0");
        ASSERT_NE(pick, nullptr);
        pick->click();
        test::drainEvents();
        auto* action = named<QPushButton>(view.get(), prefix + "Action-walledGarden");
        ASSERT_NE(action, nullptr);
        EXPECT_FALSE(action->icon().isNull()) << "the action's icon";
        auto* diagnose = named<QPushButton>(view.get(), prefix + "Diagnose-walledGarden");
        if (diagnose) {
            EXPECT_FALSE(diagnose->icon().isNull());
        }
        auto* refresh = named<QToolButton>(view.get(), prefix + "Refresh");
        ASSERT_NE(refresh, nullptr);
        EXPECT_TRUE(refresh->text().isEmpty() || refresh->toolButtonStyle() == Qt::ToolButtonIconOnly);
        EXPECT_FALSE(refresh->icon().isNull()) << "a refresh icon";
        EXPECT_EQ(refresh->toolTip(), "Refresh");

        // The confirmation lists the picked line with the action's icon on its button.
        QStringList listed;
        bool confirmIcon = false;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QDialog*>(w);
                if (!d || !d->isVisible() || d->objectName() != prefix + "Sheet") continue;
                if (auto* line = d->findChild<QWidget*>(prefix + "SheetItem-0"))
                    for (QLabel* l : line->findChildren<QLabel*>()) listed << l->text();
                if (auto* ok = d->findChild<QPushButton*>(prefix + "SheetConfirm")) confirmIcon = !ok->icon().isNull();
                d->reject();
            }
        });
        action->click();
        test::drainEvents();
        EXPECT_EQ(listed, (QStringList{"a-very-long-walled-garden-host-name-that-goes-on.example.com"}));
        EXPECT_TRUE(confirmIcon);
    }

    connected = false;
    finish(watch->refresh());
    for (const bool onDesktop : {true, false}) {
        const QString prefix = onDesktop ? "wtDesktop" : "wt";
        const std::unique_ptr<QWidget> view = screen(onDesktop);
        auto* banner = named<QFrame>(view.get(), prefix + "Error");
        ASSERT_NE(banner, nullptr) << prefix.toStdString();
        const QList<QLabel*> parts = banner->findChildren<QLabel*>();
        ASSERT_EQ(parts.size(), 2) << "an icon and the text";
        EXPECT_TRUE(!parts.at(0)->pixmap().isNull() || !parts.at(0)->text().isEmpty());
        EXPECT_EQ(parts.at(1)->text(), *watch->error());
    }
}

TEST_F(WatchScreens, PullingTheNarrowListDownFromItsTopReadsAgain) {
    addGarden(1);
    auto view = narrow();
    QScrollArea* scroll = view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const auto drag = [&](int distance) {
        QWidget* port = scroll->viewport();
        for (const auto& [type, y] :
             {std::pair{QEvent::MouseButtonPress, 10}, std::pair{QEvent::MouseMove, 10 + distance},
              std::pair{QEvent::MouseButtonRelease, 10 + distance}}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent e(type, QPointF(40, y), port->mapToGlobal(QPointF(40, y)), Qt::LeftButton, held,
                          Qt::NoModifier);
            QCoreApplication::sendEvent(port, &e);
        }
    };
    server->clearReceived();
    drag(30);
    test::drainEvents();
    EXPECT_FALSE(watch->reading()) << "a short drag is no pull";
    EXPECT_EQ(sentences(), 0);

    drag(100);
    auto* indicator = named<QProgressBar>(view.get(), "wtPullIndicator");
    ASSERT_NE(indicator, nullptr);
    EXPECT_TRUE(indicator->isVisibleTo(view.get()));
    EXPECT_TRUE(watch->reading());
    EXPECT_FALSE(named<QProgressBar>(view.get(), "wtRefreshBar")->isVisibleTo(view.get()))
        << "the pull's own indicator instead of the top bar";
    EXPECT_TRUE(test::drive(clock, [&] { return !watch->reading(); }));
    test::drainEvents();
    EXPECT_FALSE(indicator->isVisibleTo(view.get())) << "until the pass ends";
    EXPECT_GT(sentences(), 0);

    // The desktop panel has no pull.
    auto panel = desktop();
    server->clearReceived();
    scroll = panel->findChild<QScrollArea*>();
    drag(100);
    test::drainEvents();
    EXPECT_FALSE(watch->reading());
    EXPECT_EQ(sentences(), 0);
}

} // namespace
} // namespace qm::watch_screens_tests
