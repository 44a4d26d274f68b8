// LAN Management and Rented ports on a shop of two routers: whatever is
// built from what Front showed goes to Front only, and a change stopped by
// selecting Back says so.
#include "core/utils/failure_text.h"
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "core/desktop/table/desktop_table_view.h"
#include "features/lan/view/lan_management_view.h"
#include "features/lan/view_desktop/lan_management_desktop_view.h"
#include "features/lan/view/rented_ports_view.h"
#include "features/lan/widgets/port_limit_dialogs.h"
#include "tests/features/lan/rental_sim_fixture.h"
#include "tests/support/two_routers.h"
#include "tools/routersim/sim_lan.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace lan_rent_two_routers_tests {

using namespace qm;
using namespace qm::test;

const QString kStop = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");

// How an action ended: none for its success, else its text.
using Press = std::function<QCoro::Task<std::optional<QString>>(std::optional<BoundRouter> shown)>;

class LanRentTwoRouters;

struct Row {
    const char* name;
    std::function<Press(LanRentTwoRouters*)> make;
};

class LanRentTwoRouters : public TwoRouters, public ::testing::WithParamInterface<Row> {
public:
    void start() {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters([](sim::SimRouter& r) {
            sim::seedVlanLayout(r);
            rental_sim::defineRentalMenus(r);
            r.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.0.1/24")},
                                                      {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
        }));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        lan = std::make_unique<LanManagementViewModel>(
            LanManagementDeps::of(vm->session(), [](ShopPermission) { return true; }));
        ASSERT_TRUE(spinUntil([&] { return !lan->isLoading(); }));
        ASSERT_FALSE(lan->errorText()) << lan->errorText()->toStdString();
        rented = std::make_unique<RentedPortsViewModel>(
            RentedPortsDeps::of(
                vm->session(), [](ShopPermission) { return true; }, [] { return QStringLiteral("S"); }, nullptr),
            *lan);
        // ether3 on Front is rented with a limit; ether4 is free to rent.
        ASSERT_TRUE(done(lan->setRole(QStringLiteral("ether4"), PortRoleOption::notUsed())));
        ASSERT_TRUE(done(rented->load()));
        RentLimitInput limit;
        limit.data = true;
        limit.dataAmount = QStringLiteral("5");
        auto rent = capture(rented->rent(QStringLiteral("ether3"), limit, std::nullopt));
        ASSERT_TRUE(spinUntil([&] { return rent->done; }));
        ASSERT_EQ(rent->value.value_or(QStringLiteral("threw")), std::nullopt);
        ASSERT_TRUE(rented->cardOf(QStringLiteral("ether3")));
        backBefore = back.items(QStringLiteral("/interface/bridge/port"));
    }
    template <class T>
    bool done(QCoro::Task<T> task) {
        auto out = capture(std::move(task));
        return spinUntil([&] { return out->done; }) && !out->error;
    }
    // Runs an action to its end and gives its text.
    std::optional<QString> runToEnd(const Press& run, std::optional<BoundRouter> shown) {
        auto out = capture(run(std::move(shown)));
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return out->value.value_or(QStringLiteral("no end"));
    }
    // Back rents ether3 with `limit`, and Front is selected again.
    void backRentsEther3(const RentLimitInput& limit) {
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
        ASSERT_TRUE(spinUntil([&] {
            return !rented->loading() && rented->listRouter() && rented->listRouter()->id() == QStringLiteral("r2");
        }));
        auto backRent = capture(rented->rent(QStringLiteral("ether3"), limit, std::nullopt));
        ASSERT_TRUE(spinUntil([&] { return backRent->done; }));
        ASSERT_EQ(backRent->value.value_or(QStringLiteral("threw")), std::nullopt);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
    }
    void expectBackUntouched() {
        EXPECT_TRUE(writesOf(*backServer).isEmpty())
            << writesOf(*backServer).value(0).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(back.items(QStringLiteral("/interface/bridge/port")), backBefore);
    }

    void TearDown() override {
        // The reads a switch or a refusal started end before the routers go.
        EXPECT_TRUE(spinUntil([&] {
            return (!lan || !lan->isLoading()) && (!rented || (!rented->loading() && !rented->busyPort()));
        })) << "a read still running at the end of the test";
        rented.reset();
        lan.reset();
        TwoRouters::TearDown();
    }

    std::unique_ptr<LanManagementViewModel> lan;
    std::unique_ptr<RentedPortsViewModel> rented;
    QList<sim::SimItem> backBefore;
};

// A LAN write ends in its own success (none) or the view model's error text.
Press lanRun(LanRentTwoRouters* t, std::function<QCoro::Task<bool>(std::optional<BoundRouter>)> write) {
    return [t, write](std::optional<BoundRouter> shown) -> QCoro::Task<std::optional<QString>> {
        LanManagementViewModel* lan = t->lan.get();
        const bool ok = co_await write(std::move(shown));
        co_return ok ? std::nullopt : std::optional<QString>(lan->errorText().value_or(QStringLiteral("failed")));
    };
}

// A LAN write that throws: its text is the failure's.
Press throwingRun(std::function<QCoro::Task<>(std::optional<BoundRouter>)> write) {
    return [write](std::optional<BoundRouter> shown) -> QCoro::Task<std::optional<QString>> {
        try {
            co_await write(std::move(shown));
        } catch (...) {
            co_return failureText(std::current_exception());
        }
        co_return std::nullopt;
    };
}

QCoro::Task<bool> setRoleTask(LanManagementViewModel* lan, QString port, PortRoleOption role,
                              std::optional<BoundRouter> shown) {
    co_return co_await lan->setRole(port, role, shown);
}

PortRoleOption pppoeOf(const LanManagementViewModel& lan) {
    for (const PortRoleOption& o : lan.roleOptions())
        if (o.kind == PortRoleKind::pppoe) return o;
    return {};
}

RentLimitInput twoDays() {
    RentLimitInput in;
    in.time = true;
    in.days = QStringLiteral("2");
    return in;
}

const QList<Row> kRows = {
    {"lanRoleToPppoe",
     [](LanRentTwoRouters* t) {
         return lanRun(t, [t](std::optional<BoundRouter> s) {
             return setRoleTask(t->lan.get(), QStringLiteral("ether2"), pppoeOf(*t->lan), std::move(s));
         });
     }},
    {"lanRoleNotUsed",
     [](LanRentTwoRouters* t) {
         return lanRun(t, [t](std::optional<BoundRouter> s) {
             return setRoleTask(t->lan.get(), QStringLiteral("ether2"), PortRoleOption::notUsed(), std::move(s));
         });
     }},
    {"lanRentedBackToNotUsed",
     [](LanRentTwoRouters* t) {
         return lanRun(t, [t](std::optional<BoundRouter> s) {
             return setRoleTask(t->lan.get(), QStringLiteral("ether3"), PortRoleOption::notUsed(), std::move(s));
         });
     }},
    {"lanPortName",
     [](LanRentTwoRouters* t) {
         return throwingRun([t](std::optional<BoundRouter> s) {
             return t->lan->setPortName(QStringLiteral("ether2"), QStringLiteral("Desk"), std::move(s));
         });
     }},
    {"lanExtendLimit",
     [](LanRentTwoRouters* t) {
         return throwingRun([t](std::optional<BoundRouter> s) {
             PortLimitExtension more;
             more.addGb = QStringLiteral("1");
             return t->lan->extendLimit(QStringLiteral("ether3"), more, std::move(s));
         });
     }},
    {"lanRemoveLimit",
     [](LanRentTwoRouters* t) {
         return throwingRun(
             [t](std::optional<BoundRouter> s) { return t->lan->removeLimit(QStringLiteral("ether3"), std::move(s)); });
     }},
    {"rent",
     [](LanRentTwoRouters* t) -> Press {
         return [t](std::optional<BoundRouter> s) {
             return t->rented->rent(QStringLiteral("ether4"), twoDays(), std::nullopt, std::move(s));
         };
     }},
    {"renew",
     [](LanRentTwoRouters* t) -> Press {
         return [t](std::optional<BoundRouter> s) {
             return t->rented->renew(QStringLiteral("ether3"), {}, std::nullopt, std::move(s));
         };
     }},
    {"block",
     [](LanRentTwoRouters* t) -> Press {
         return
             [t](std::optional<BoundRouter> s) { return t->rented->blockNow(QStringLiteral("ether3"), std::move(s)); };
     }},
    {"unblock",
     [](LanRentTwoRouters* t) -> Press {
         return
             [t](std::optional<BoundRouter> s) { return t->rented->unblock(QStringLiteral("ether3"), std::move(s)); };
     }},
    {"edit",
     [](LanRentTwoRouters* t) -> Press {
         return [t](std::optional<BoundRouter> s) {
             return t->rented->editLimit(QStringLiteral("ether3"), twoDays(), std::move(s));
         };
     }},
    {"stop",
     [](LanRentTwoRouters* t) -> Press {
         return [t](std::optional<BoundRouter> s) {
             return t->rented->stopRenting(QStringLiteral("ether3"), std::move(s));
         };
     }},
    {"repair",
     [](LanRentTwoRouters* t) -> Press {
         return [t](std::optional<BoundRouter> s) { return t->rented->repair(QStringLiteral("ether3"), std::move(s)); };
     }},
};

TEST_P(LanRentTwoRouters, APressOnWhatFrontShowedAfterBackIsSelectedIsStoppedAndReachesNeither) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    // What the screen showed: the handles its lists were read with.
    const bool onLan = QString::fromLatin1(row.name).startsWith(QLatin1String("lan"));
    const std::optional<BoundRouter> shown = onLan ? lan->layoutRouter() : rented->listRouter();
    ASSERT_TRUE(shown && shown->id() == QStringLiteral("r1"));
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    const qsizetype frontFrom = frontServer->received().size();
    EXPECT_EQ(runToEnd(row.make(this), shown), kStop);
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    expectBackUntouched();
}

TEST_P(LanRentTwoRouters, SelectingBackBetweenTwoSentencesStopsTheChangeOnFrontOrLetsItEndThere) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    // Back is chosen the moment Front hears the action's first write.
    selectBackWhenFrontHears([](const QStringList& words) { return CommandExecutorService::isWriteCommand(words); });
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    const std::optional<QString> text = runToEnd(row.make(this), std::nullopt);
    if (!switchedOn) {
        // A whole port needs no repair: nothing was written, and Back heard none of it.
        EXPECT_EQ(text, std::nullopt) << text.value_or(QString()).toStdString();
        expectBackUntouched();
        return;
    }
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    if (text) {
        EXPECT_TRUE(text->endsWith(kStop)) << text->toStdString();
        // Told on the screen the shop sees, whatever became of the rented ports panel.
        EXPECT_EQ(stops.size(), 1);
    }
    // Nothing was written to Front after the sentence the switch came on.
    const auto& heard = frontServer->received();
    qsizetype at = heard.size() - 1;
    while (at >= 0 && heard[at].words != *switchedOn) --at;
    EXPECT_TRUE(writesOf(*frontServer, at + 1).isEmpty())
        << writesOf(*frontServer, at + 1).value(0).join(QLatin1Char(' ')).toStdString();
    expectBackUntouched();
}

TEST_F(LanRentTwoRouters, SelectingBackEmptiesBothScreensAndReadsThemFromBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_FALSE(lan->rentedPorts().isEmpty());
    ASSERT_FALSE(rented->cards().isEmpty());
    QStringList seen;
    QObject::connect(rented.get(), &RentedPortsViewModel::changed, rented.get(), [&] {
        if (rented->cards().isEmpty() && !seen.contains(QStringLiteral("emptied"))) seen << QStringLiteral("emptied");
    });
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    EXPECT_TRUE(seen.contains(QStringLiteral("emptied")));
    ASSERT_TRUE(spinUntil([&] {
        return !lan->isLoading() && !rented->loading() && lan->layoutRouter() &&
               lan->layoutRouter()->id() == QStringLiteral("r2") && rented->listRouter() &&
               rented->listRouter()->id() == QStringLiteral("r2");
    }));
    // Back rents nothing: what Front had is gone from both screens.
    EXPECT_TRUE(lan->rentedPorts().isEmpty());
    EXPECT_FALSE(lan->limitOf(QStringLiteral("ether3")));
    EXPECT_TRUE(rented->cards().isEmpty());
    EXPECT_EQ(rented->listRouterId(), QStringLiteral("r2"));
    EXPECT_FALSE(lan->errorText()) << lan->errorText().value_or(QString()).toStdString();
}

QDialog* shownDialog(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible()) return d;
    return nullptr;
}

TEST_F(LanRentTwoRouters, AnActionPickedOnFrontsCardAfterBackIsSelectedReachesNeither) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Back rents ether3 too, so its list has a card of the same name.
    ASSERT_NO_FATAL_FAILURE(backRentsEther3(RentLimitInput::empty()));
    ASSERT_TRUE(spinUntil([&] {
        return !rented->loading() && rented->listRouter() && rented->listRouter()->id() == QStringLiteral("r1") &&
               rented->cardOf(QStringLiteral("ether3"));
    }));
    const QList<sim::SimItem> backVlans = back.items(QStringLiteral("/interface/vlan"));

    // The narrow screen's action list opened on Front's card of ether3.
    auto view = std::make_unique<RentedPortsView>(*rented);
    view->resize(380, 800);
    view->show();
    auto sheet = capture(view->showActions(QStringLiteral("ether3")));
    ASSERT_TRUE(spinUntil([&] { return shownDialog(QStringLiteral("rpActionSheet")) != nullptr; }));
    QDialog* actions = shownDialog(QStringLiteral("rpActionSheet"));
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    ASSERT_TRUE(spinUntil([&] {
        return !rented->loading() && rented->listRouter() && rented->listRouter()->id() == QStringLiteral("r2") &&
               rented->cardOf(QStringLiteral("ether3"));
    }));
    const qsizetype frontFrom = frontServer->received().size();
    const qsizetype backFrom = backServer->received().size();
    // Stop renting, picked on what Front showed; a question asked after it is answered yes.
    auto* stop = actions->findChild<QPushButton*>(QStringLiteral("rpAction-rpStop"));
    ASSERT_TRUE(stop);
    stop->click();
    ASSERT_TRUE(spinUntil([&] { return sheet->done || shownDialog(QStringLiteral("rpStopSheet")) != nullptr; }));
    if (QDialog* ask = shownDialog(QStringLiteral("rpStopSheet"))) {
        ADD_FAILURE() << "the stop was asked about after Back was selected";
        ask->findChild<QPushButton*>(QStringLiteral("rpSheetGo"))->click();
    }
    ASSERT_TRUE(spinUntil([&] { return sheet->done && !rented->busyPort(); }));
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty())
        << writesOf(*backServer, backFrom).value(0).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(back.items(QStringLiteral("/interface/vlan")), backVlans) << "Back's rent of ether3 stays";
    EXPECT_EQ(rented->message(), kStop);
    view.reset();
}

QCoro::Task<> limitActionOf(QWidget* context, LanManagementViewModel* lan, QString port, int action) {
    co_await runPortLimitAction(context, lan, port, static_cast<PortLimitAction>(action));
}

TEST_F(LanRentTwoRouters, ALimitActionPickedFromFrontsRowMenuAfterBackIsSelectedReachesNeither) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Back rents ether3 with a limit too.
    RentLimitInput limit;
    limit.data = true;
    limit.dataAmount = QStringLiteral("5");
    ASSERT_NO_FATAL_FAILURE(backRentsEther3(limit));
    ASSERT_TRUE(spinUntil([&] {
        return !lan->isLoading() && lan->layoutRouter() && lan->layoutRouter()->id() == QStringLiteral("r1") &&
               lan->limitOf(QStringLiteral("ether3"));
    }));

    LanManagementHooks hooks;
    LanManagementViewModel* model = lan.get();
    hooks.limitAction = [model](QWidget* context, QString port, int action) {
        return limitActionOf(context, model, std::move(port), action);
    };
    auto view = std::make_unique<LanManagementView>(*lan, hooks);
    view->resize(380, 800);
    view->show();
    ASSERT_TRUE(
        spinUntil([&] { return view->findChild<QToolButton*>(QStringLiteral("lanPortLimitMenu-ether3")) != nullptr; }));
    // While Front's row menu is open, Back is selected and read; then Reset usage is picked.
    qsizetype frontFrom = 0;
    qsizetype backFrom = 0;
    bool picked = false;
    QTimer::singleShot(0, view.get(), [&] {
        QMenu* menu = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMenu*>(w); m && m->objectName() == QStringLiteral("lanPortLimitMenu")) menu = m;
        ASSERT_TRUE(menu);
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
        ASSERT_TRUE(spinUntil([&] {
            return !lan->isLoading() && lan->layoutRouter() && lan->layoutRouter()->id() == QStringLiteral("r2") &&
                   lan->limitOf(QStringLiteral("ether3"));
        }));
        frontFrom = frontServer->received().size();
        backFrom = backServer->received().size();
        for (QAction* a : menu->actions())
            if (a->objectName() == QStringLiteral("lanPortLimitItem-2")) a->trigger();
        picked = true;
        menu->close();
    });
    view->findChild<QToolButton*>(QStringLiteral("lanPortLimitMenu-ether3"))->click();
    ASSERT_TRUE(spinUntil([&] { return picked; }));
    drainEvents();
    if (QDialog* ask = shownDialog(QStringLiteral("portLimitConfirmDialog"))) {
        ADD_FAILURE() << "Front's reset was asked about on Back";
        ask->findChild<QPushButton*>(QStringLiteral("portLimitConfirm"))->click();
        spinUntil([&] { return !shownDialog(QStringLiteral("portLimitConfirmDialog")) && !lan->isSaving(); });
    }
    drainEvents();
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty())
        << writesOf(*backServer, backFrom).value(0).join(QLatin1Char(' ')).toStdString();
    view.reset();
}

TEST_F(LanRentTwoRouters, ARolePickedInFrontsDropDownAsBackIsSelectedReachesNeither) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto view = std::make_unique<LanManagementDesktopView>(*lan, LanManagementHooks{});
    view->resize(1000, 800);
    view->show();
    drainEvents();
    QPointer<QComboBox> combo = view->findChild<QComboBox*>(QStringLiteral("lanRole-ether2"));
    ASSERT_TRUE(combo);
    const int pppoe = combo->findText(QStringLiteral("PPPoE"), Qt::MatchContains);
    ASSERT_GE(pppoe, 0);
    const qsizetype frontFrom = frontServer->received().size();
    const qsizetype backFrom = backServer->received().size();
    // PPPoE picked on Front's row; its flow starts only after Back is selected and read.
    combo->setCurrentIndex(pppoe);
    emit combo->activated(pppoe);
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    ASSERT_TRUE(spinUntil(
        [&] { return !lan->isLoading() && lan->layoutRouter() && lan->layoutRouter()->id() == QStringLiteral("r2"); }));
    drainEvents();
    if (QDialog* ask = shownDialog(QStringLiteral("roleChangeDialog"))) {
        ADD_FAILURE() << "Front's role change was asked about on Back";
        ask->findChild<QPushButton*>(QStringLiteral("roleChangeConfirm"))->click();
        spinUntil([&] { return !writesOf(*backServer, backFrom).isEmpty() && !lan->isSaving(); },
                  std::chrono::seconds(10));
    }
    drainEvents();
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty())
        << writesOf(*backServer, backFrom).value(0).join(QLatin1Char(' ')).toStdString();
    view.reset();
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, LanRentTwoRouters, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace lan_rent_two_routers_tests
