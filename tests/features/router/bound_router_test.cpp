// A handle bound to one router sends only to it: once another router is
// selected, what the handle sends after is refused before it leaves, and the
// router left behind is told nothing more.
#include "core/routeros/menus/system_menus.h"
#include "core/desktop/shell/stopped_action_toast.h"
#include "core/services/router/bound_router.h"
#include "core/widgets/toast/app_toast.h"
#include "l10n/app_localizations.h"
#include "tests/support/two_routers.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>

namespace bound_router_tests {

using namespace qm;
using namespace qm::test;

class BoundRouterTest : public TwoRouters {
protected:
    // A shown window standing for the screen the shop sees, with the stops told on it.
    std::unique_ptr<QWidget> dashboardTellingStops() {
        auto dashboard = std::make_unique<QWidget>();
        dashboard->resize(900, 600);
        dashboard->show();
        toastStoppedActions(vm->selection());
        return dashboard;
    }
};

const QStringList kRename{QStringLiteral("/system/identity/set"), QStringLiteral("=name=Renamed")};
const QStringList kReadIdentity{QStringLiteral("/system/identity/print")};

QString identityOf(const sim::SimRouter& r) {
    return r.values(QStringLiteral("/system/identity")).value(QStringLiteral("name"));
}

TEST_F(BoundRouterTest, AHandleOnTheRouterLeftBehindRefusesEverySentenceAndTheNewRouterHearsNone) {
    ASSERT_NO_FATAL_FAILURE(startTwoRouters());
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    const auto handle = vm->bind();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->id(), QStringLiteral("r1"));
    EXPECT_EQ(handle->name(), QStringLiteral("Front"));
    EXPECT_TRUE(handle->isCurrent());
    const QString backName = identityOf(back);

    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    EXPECT_FALSE(handle->isCurrent());
    const qsizetype frontHeard = frontServer->received().size();
    const qsizetype backHeard = backServer->received().size();

    // Each way of sending: a write, a read, a batch, and a step boundary's check.
    auto write = capture(handle->execute(kRename));
    auto read = capture(handle->execute(kReadIdentity));
    auto batch = capture(handle->executeBatch({kRename, kReadIdentity}));
    ASSERT_TRUE(spinUntil([&] { return write->done && read->done && batch->done; }));
    const QString text = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");
    for (const auto* error : {&write->error, &read->error, &batch->error}) {
        ASSERT_TRUE(*error);
        EXPECT_EQ(failureKindOf(*error), FailureKind::routerSwitched);
        EXPECT_EQ(exceptionText(*error), text);
    }
    try {
        handle->ensureCurrent();
        ADD_FAILURE() << "the boundary check let a switched handle on";
    } catch (const AppException& e) {
        EXPECT_EQ(e.kind(), FailureKind::routerSwitched);
        EXPECT_EQ(e.message(), text);
    }
    EXPECT_EQ(frontServer->received().size(), frontHeard);
    EXPECT_EQ(backServer->received().size(), backHeard);
    EXPECT_EQ(identityOf(back), backName);

    // A handle taken now is Back's and sends to Back.
    const auto now = vm->bind();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->id(), QStringLiteral("r2"));
    auto renamed = capture(now->execute(kRename));
    ASSERT_TRUE(spinUntil([&] { return renamed->done; }));
    EXPECT_FALSE(renamed->error) << renamed->errorText().toStdString();
    EXPECT_EQ(identityOf(back), QStringLiteral("Renamed"));
    EXPECT_NE(identityOf(front), QStringLiteral("Renamed"));
}

TEST_F(BoundRouterTest, WhatWasQueuedBeforeTheSwitchStillReachesItsOwnRouterAndOnlyThatOne) {
    ASSERT_NO_FATAL_FAILURE(startTwoRouters());
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    const auto handle = vm->bind();
    ASSERT_TRUE(handle);
    // Sent while Front is selected; Back is chosen when Front hears it.
    selectBackWhenFrontHears([](const QStringList& w) { return w.value(0) == kRename.value(0); });
    auto queued = capture(handle->execute(kRename));
    auto after = capture(handle->execute(kReadIdentity));
    ASSERT_TRUE(spinUntil([&] { return queued->done && after->done; }));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_FALSE(queued->error) << queued->errorText().toStdString();
    EXPECT_EQ(identityOf(front), QStringLiteral("Renamed"));
    EXPECT_NE(identityOf(back), QStringLiteral("Renamed"));
    EXPECT_TRUE(writesOf(*backServer).isEmpty());
    // The sentence called before the switch but not yet sent may go or be
    // refused; it never goes to Back.
    if (after->error) {
        EXPECT_EQ(failureKindOf(after->error), FailureKind::routerSwitched);
    }
}

TEST_F(BoundRouterTest, DuringAnOpeningNoHandleIsGivenAndEachSwitchIsToldWhenItStartsAndWhenTheRouterIsOpen) {
    ASSERT_NO_FATAL_FAILURE(startTwoRouters());
    QSignalSpy switched(&vm->session(), &SelectedRouter::switched);
    QSignalSpy opened(&vm->session(), &SelectedRouter::opened);
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    // Told when Front was chosen and when it was open.
    EXPECT_EQ(switched.count(), 1);
    EXPECT_EQ(opened.count(), 1);
    const auto onFront = vm->bind();
    ASSERT_TRUE(onFront);
    // Back's login is held up: from the press on, Front's handle is done with,
    // and no handle is given until Back is open.
    backServer->addFault({sim::SimFault::Kind::Delay, QStringLiteral("/login"), std::chrono::seconds(2)});
    auto opening = capture(vm->session().selectRouter(modelOf(Which::back)));
    EXPECT_EQ(vm->session().selectedId(), QStringLiteral("r2"));
    EXPECT_FALSE(onFront->isCurrent());
    EXPECT_FALSE(vm->bind()) << "a handle given while Back is still opening";
    EXPECT_EQ(switched.count(), 2);
    EXPECT_EQ(opened.count(), 1);
    ASSERT_TRUE(spinUntil([&] { return backServer->countReceived(QStringLiteral("/login")) > 0; }));
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(spinUntil([&] { return opening->done; }));
    ASSERT_TRUE(opening->value.value_or(false)) << opening->errorText().toStdString();
    const auto handle = vm->bind();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->id(), QStringLiteral("r2"));
    EXPECT_NE(handle->sharedChannel(), onFront->sharedChannel());
    EXPECT_EQ(switched.count(), 2);
    EXPECT_EQ(opened.count(), 2);

    // Clearing the selection retires the handle too.
    auto cleared = capture(vm->session().clearSelectedRouter());
    ASSERT_TRUE(spinUntil([&] { return cleared->done; }));
    EXPECT_FALSE(handle->isCurrent());
    EXPECT_FALSE(vm->bind());
    EXPECT_EQ(switched.count(), 3);
    EXPECT_EQ(opened.count(), 2);
}

TEST_F(BoundRouterTest, AFailedOpeningLeavesNoHandleAndTheRouterLeftBehindStaysDoneWith) {
    ASSERT_NO_FATAL_FAILURE(startTwoRouters());
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    const auto onFront = vm->bind();
    ASSERT_TRUE(onFront);
    backServer->setRefuseLogin(true);
    auto opening = capture(vm->session().selectRouter(modelOf(Which::back)));
    ASSERT_TRUE(spinUntil([&] { return opening->done; }));
    EXPECT_FALSE(opening->value.value_or(true));
    EXPECT_FALSE(vm->bind());
    EXPECT_FALSE(onFront->isCurrent());
    auto write = capture(onFront->execute(kRename));
    ASSERT_TRUE(spinUntil([&] { return write->done; }));
    EXPECT_EQ(failureKindOf(write->error), FailureKind::routerSwitched);
    EXPECT_NE(identityOf(front), QStringLiteral("Renamed"));
}

TEST(RouterScopedValue, AWriteBuiltFromAValueGoesOnlyToTheRouterItWasReadFrom) {
    const RouterScoped<QString> row{QStringLiteral("r1"), QStringLiteral("*4")};
    const BoundRouter none;
    EXPECT_FALSE(row.from(none));
    const BoundRouter other(QStringLiteral("r2"), QStringLiteral("Back"), ChannelMode::local, nullptr);
    EXPECT_FALSE(row.from(other)) << "a handle without a channel holds no router";
}

// An action stopped by the switch is told once, as a toast on the window the
// shop sees now, in the active language.
TEST_F(BoundRouterTest, AStoppedActionIsToldOnceOnTheWindowShownNamingItsRouter) {
    ASSERT_NO_FATAL_FAILURE(startTwoRouters());
    const std::unique_ptr<QWidget> dashboard = dashboardTellingStops();
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    struct Case {
        const char* name;
        const char* lang;
        QString routerName;
        QString shownAs;
        QString toast;
    };
    const Case cases[] = {
        {"named, English", "en", QStringLiteral("Front"), QStringLiteral("Front"),
         QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.")},
        {"without a name, Myanmar", "my", QString(), QStringLiteral("127.0.0.1"),
         QString::fromUtf8("ရပ်လိုက်ပါပြီ - အခြား Router ကို ရွေးလိုက်သဖြင့် 127.0.0.1 သို့ ဘာမျှ ထပ်မပို့တော့ပါ။")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stops.clear();
        LocaleController::instance().setLocale(QString::fromLatin1(c.lang));
        frontRecord.insert(QStringLiteral("name"), c.routerName);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        const auto handle = vm->bind();
        ASSERT_TRUE(handle);
        ASSERT_NO_FATAL_FAILURE(select(Which::back));

        EXPECT_EQ(stops.size(), 0) << "a switch alone stops nothing";
        auto write = capture(handle->execute(kRename));
        ASSERT_TRUE(spinUntil([&] { return write->done; }));
        ASSERT_EQ(stops.size(), 1);
        const QString logged =
            QStringLiteral("Stopped: another router was selected. Nothing more was sent to %1.").arg(c.shownAs);
        EXPECT_EQ(exceptionText(write->error), logged);
        EXPECT_EQ(stops[0][0].toString(), c.shownAs);
        EXPECT_EQ(stops[0][1].toString(), logged);
        ASSERT_TRUE(currentAppToast());
        EXPECT_EQ(currentAppToast()->window(), dashboard.get());
        EXPECT_EQ(currentAppToast()->text(), c.toast);

        // The same action's next read, batch or step check tells nothing more.
        auto read = capture(handle->execute(kReadIdentity));
        auto again = capture(handle->executeBatch({kRename}));
        ASSERT_TRUE(spinUntil([&] { return read->done && again->done; }));
        EXPECT_THROW(handle->ensureCurrent(), AppException);
        EXPECT_EQ(stops.size(), 1);
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// Whatever way an action meets the router left behind stops it there, and is told:
// its next read, its step check, or the stop's text it asks of its handle.
TEST_F(BoundRouterTest, EveryWayAnActionMeetsTheRouterLeftBehindTellsTheStop) {
    ASSERT_NO_FATAL_FAILURE(startTwoRouters());
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    const std::pair<const char*, std::function<void(const BoundRouter&)>> ways[] = {
        {"a read",
         [](const BoundRouter& h) {
             auto read = capture(h.execute(kReadIdentity));
             ASSERT_TRUE(spinUntil([&] { return read->done; }));
         }},
        {"a step check", [](const BoundRouter& h) { EXPECT_THROW(h.ensureCurrent(), AppException); }},
        {"the stop's text", [](const BoundRouter& h) { (void)h.switchedText(); }},
    };
    for (const auto& [way, meet] : ways) {
        SCOPED_TRACE(way);
        stops.clear();
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        const auto handle = vm->bind();
        ASSERT_TRUE(handle);
        handle->ensureCurrent();
        (void)handle->switchedText();
        EXPECT_EQ(stops.size(), 0) << "nothing is stopped on the router still selected";
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
        meet(*handle);
        ASSERT_EQ(stops.size(), 1);
        EXPECT_EQ(stops[0][0].toString(), QStringLiteral("Front"));
    }
}

// An action that took back on its finishing handle what it had begun is told so,
// once, in place of the plain stop, in the active language.
TEST_F(BoundRouterTest, AnActionThatTookBackItsWorkIsToldSoInPlaceOfThePlainStop) {
    ASSERT_NO_FATAL_FAILURE(startTwoRouters());
    const std::unique_ptr<QWidget> dashboard = dashboardTellingStops();
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    QSignalSpy takenBack(&vm->selection(), &SelectedRouter::actionTakenBack);
    const struct {
        const char* lang;
        QString toast;
    } cases[] = {
        {"en", QStringLiteral("Stopped: another router was selected. What had been begun on Front was removed there.")},
        {"my", QString::fromUtf8("ရပ်လိုက်ပါပြီ - အခြား Router ကို ရွေးလိုက်သဖြင့် Front တွင် စတင်ထားသည်များကို ပြန်ဖယ်ရှားပြီးပါပြီ။")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        stops.clear();
        takenBack.clear();
        LocaleController::instance().setLocale(QString::fromLatin1(c.lang));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        const auto handle = vm->bind();
        ASSERT_TRUE(handle);
        // Taken back before the switch: nothing to tell.
        handle->tellTakenBack(QStringLiteral("early"));
        EXPECT_EQ(takenBack.size(), 0);
        ASSERT_NO_FATAL_FAILURE(select(Which::back));

        handle->tellTakenBack(QStringLiteral("The hotspot was not made on Front."));
        ASSERT_EQ(takenBack.size(), 1);
        EXPECT_EQ(takenBack[0][0].toString(), QStringLiteral("Front"));
        EXPECT_EQ(takenBack[0][1].toString(), QStringLiteral("The hotspot was not made on Front."));
        ASSERT_TRUE(currentAppToast());
        EXPECT_EQ(currentAppToast()->text(), c.toast);
        // Told once: a later refusal of the same handle adds no plain stop.
        auto write = capture(handle->execute(kRename));
        ASSERT_TRUE(spinUntil([&] { return write->done; }));
        EXPECT_EQ(stops.size(), 0);
        EXPECT_EQ(takenBack.size(), 1);
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// The stop is met while a dialog is in front, as the busy dialog of the router
// opening that stopped it: the toast goes to the window beneath, so it is still
// there once the dialog closes. An action that says what it left on the router
// behind is told in its words, after the plain stop, as often as it says so.
TEST_F(BoundRouterTest, AStopMetBehindADialogIsToldOnTheWindowThatStaysInTheActionsOwnWords) {
    ASSERT_NO_FATAL_FAILURE(startTwoRouters());
    const std::unique_ptr<QWidget> dashboard = dashboardTellingStops();
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    QSignalSpy said(&vm->selection(), &SelectedRouter::actionStoppedSaying);
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    const auto handle = vm->bind();
    ASSERT_TRUE(handle);
    handle->tellStopped(QStringLiteral("early"));
    EXPECT_EQ(said.size(), 0) << "nothing is stopped on the router still selected";

    QPointer<QDialog> busy = new QDialog(dashboard.get());
    busy->resize(300, 120);
    busy->open();
    QApplication::setActiveWindow(busy);
    ASSERT_EQ(QApplication::activeWindow(), busy.data());
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    auto write = capture(handle->execute(kRename));
    ASSERT_TRUE(spinUntil([&] { return write->done; }));
    ASSERT_EQ(stops.size(), 1);
    ASSERT_TRUE(currentAppToast());
    EXPECT_EQ(currentAppToast()->window(), dashboard.get()) << "not on the dialog, which closes";

    const QString left = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front. "
                                        "3 of 5 were done there.");
    handle->tellStopped(left);
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0][0].toString(), QStringLiteral("Front"));
    EXPECT_EQ(said[0][1].toString(), left);
    ASSERT_TRUE(currentAppToast());
    EXPECT_EQ(currentAppToast()->text(), left);
    delete busy.data();
    ASSERT_TRUE(currentAppToast()) << "the toast outlives the dialog";
    EXPECT_EQ(currentAppToast()->window(), dashboard.get());
    EXPECT_EQ(currentAppToast()->text(), left);

    handle->tellStopped(QStringLiteral("And one more thing."));
    EXPECT_EQ(said.size(), 2);
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("And one more thing."));
    EXPECT_EQ(stops.size(), 1) << "the plain stop is told once";
}

TEST_F(BoundRouterTest, AFinishingHandleStillReachesTheRouterLeftBehindAndOnlyThatOne) {
    ASSERT_NO_FATAL_FAILURE(startTwoRouters());
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    const auto handle = vm->bind();
    ASSERT_TRUE(handle);
    const BoundRouter finishing = handle->finishing();
    EXPECT_FALSE(handle->routerLeft());
    const QString backName = identityOf(back);

    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    EXPECT_TRUE(handle->routerLeft());
    EXPECT_TRUE(finishing.routerLeft());
    // The handle itself still refuses; one taken for finishing after the switch sends too.
    auto refused = capture(handle->execute(kRename));
    auto later = handle->finishing();
    auto renamed = capture(finishing.execute(kRename));
    auto read = capture(later.execute(kReadIdentity));
    ASSERT_TRUE(spinUntil([&] { return refused->done && renamed->done && read->done; }));
    EXPECT_EQ(failureKindOf(refused->error), FailureKind::routerSwitched);
    EXPECT_FALSE(renamed->error) << renamed->errorText().toStdString();
    EXPECT_FALSE(read->error) << read->errorText().toStdString();
    EXPECT_NO_THROW(later.ensureCurrent());
    EXPECT_EQ(identityOf(front), QStringLiteral("Renamed"));
    EXPECT_EQ(identityOf(back), backName);
    EXPECT_EQ(later.id(), QStringLiteral("r1"));
}

} // namespace bound_router_tests
