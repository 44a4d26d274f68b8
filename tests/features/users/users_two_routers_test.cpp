// The user screens' writes on a shop with two routers: each action is read on
// Front, then Back is selected before the press or while the action runs.
// Nothing built from Front's reads reaches Back, Front is left as the text
// says, and the text is the stop text or the action's own success.
#include "core/services/router/bound_router.h"
#include "core/services/router/selected_router.h"
#include "core/utils/failure_text.h"
#include "features/users/viewmodel/active_users_view_model.h"
#include "features/users/viewmodel/advanced_user_view_model.h"
#include "features/users/viewmodel/expired_users_view_model.h"
#include "features/users/viewmodel/voucher_check_view_model.h"
#include "features/users/viewmodel/vvip_view_model.h"
#include "features/users/viewmodel/wifi_door_view_model.h"
#include "core/services/router/router_channel.h"
#include "core/services/sales/load_done.h"
#include "tests/support/recording_sales.h"
#include "tests/support/two_routers.h"

#include <QCoroSignal>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace users_two_routers_tests {

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;

const QString kStop = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");
const QString kPlan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");

// The same hotspot on both routers: one voucher in use, one expired, one
// hand-made account and one VVIP binding, with the same ids on each.
void seedHotspot(sim::SimRouter& r) {
    for (const char* path : {"/ip/hotspot/active", "/ip/hotspot/cookie", "/ip/hotspot/host", "/ip/dhcp-server/lease",
                             "/interface/bridge/host"}) {
        sim::MenuSpec spec;
        spec.keyField.clear();
        r.defineMenu(QString::fromLatin1(path), spec);
    }
    r.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
    r.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), kPlan}});
    const auto user = [&r](const char* name, const char* comment, const char* disabled, const char* email,
                           const char* password) {
        r.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QString::fromLatin1(name)},
                                                       {QStringLiteral("profile"), kPlan},
                                                       {QStringLiteral("comment"), QString::fromLatin1(comment)},
                                                       {QStringLiteral("disabled"), QString::fromLatin1(disabled)},
                                                       {QStringLiteral("email"), QString::fromLatin1(email)},
                                                       {QStringLiteral("password"), QString::fromLatin1(password)}});
    };
    user("V1", "-at:2026-12-13 10:00:00 -dl:0", "false", "batch_1700000000001@qm", "");
    user("E1", "-at:2026-12-01 10:00:00", "yes", "batch_1700000000001@qm", "");
    user("owner", "", "false", "", "pw1");
    r.addItem(QStringLiteral("/ip/hotspot/active"),
              {{QStringLiteral("user"), QStringLiteral("V1")},
               {QStringLiteral("mac-address"), QStringLiteral("AA:00:00:00:00:01")},
               {QStringLiteral("address"), QStringLiteral("10.5.50.1")},
               {QStringLiteral("uptime"), QStringLiteral("10m")}});
    r.addItem(QStringLiteral("/ip/hotspot/host"), {{QStringLiteral("mac-address"), QStringLiteral("CC:00:00:00:00:01")},
                                                   {QStringLiteral("address"), QStringLiteral("10.5.50.9")}});
    r.addItem(QStringLiteral("/ip/hotspot/ip-binding"),
              {{QStringLiteral("mac-address"), QStringLiteral("BB:00:00:00:00:01")},
               {QStringLiteral("type"), QStringLiteral("bypassed")},
               {QStringLiteral("comment"), QStringLiteral("VVIP: Boss")}});
}

// What the hotspot holds, for "left unchanged" checks.
QString hotspotOf(const sim::SimRouter& r) {
    QStringList out;
    for (const char* path :
         {"/ip/hotspot/user", "/ip/hotspot/active", "/ip/hotspot/ip-binding", "/system/script", "/interface"})
        for (const auto& row : r.items(QString::fromLatin1(path))) {
            QStringList fields;
            for (auto it = row.cbegin(); it != row.cend(); ++it) fields << it.key() + QLatin1Char('=') + it.value();
            fields.sort();
            out << QString::fromLatin1(path) + QLatin1Char(' ') + fields.join(QLatin1Char(' '));
        }
    return out.join(QLatin1Char('\n'));
}

class UsersTwoRouters : public TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters(seedHotspot));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
    }
    void TearDown() override {
        // A screen reading Back after the switch ends its read before the routers go.
        if (settled) {
            EXPECT_TRUE(spinUntil(settled)) << "the screen's read did not end";
        }
        settled = {};
        screen.reset();
        TwoRouters::TearDown();
    }

    RouterBinder binder() { return routerBinderOf(vm->selection()); }
    SelectedRouter* selection() { return &vm->selection(); }
    static VoucherOwnership admin() {
        VoucherOwnership o;
        o.isAdmin = [] { return true; };
        o.signedInEmail = [] { return std::optional<QString>(QStringLiteral("owner@shop.test")); };
        return o;
    }

    // Runs a task to its end on the fixture's clock.
    template <typename T>
    T finish(QCoro::Task<T> task) {
        auto out = capture(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return out->done; })) << "the action did not end";
        if (out->error) ADD_FAILURE() << out->errorText().toStdString();
        if constexpr (!std::is_void_v<T>) return out->value.value_or(T{});
    }

    // The expired vouchers screen open on Front after `open` (its first load, or its list read).
    ExpiredUsersViewModel*
    expiredScreen(QCoro::Task<> (ExpiredUsersViewModel::*open)() = &ExpiredUsersViewModel::initialize) {
        ExpiredUsersDeps d;
        d.router = binder();
        d.selection = selection();
        d.clock = &clock;
        d.ownership = admin();
        d.can = [](ShopPermission) { return true; };
        auto model = std::make_shared<ExpiredUsersViewModel>(std::move(d));
        screen = model;
        finish((model.get()->*open)());
        ExpiredUsersViewModel* m = model.get();
        settled = [m] { return !m->isLoading() && !m->isTogglingAutoDelete(); };
        return m;
    }

    // The active sessions screen open on Front after its first read.
    ActiveUsersViewModel* activeScreen() {
        ActiveUsersDeps d;
        d.router = binder();
        d.selection = selection();
        d.clock = &clock;
        d.ownership = admin();
        d.can = [](ShopPermission) { return true; };
        auto model = std::make_shared<ActiveUsersViewModel>(std::move(d));
        screen = model;
        finish(model->fetchActiveUsers());
        ActiveUsersViewModel* m = model.get();
        settled = [m] { return !m->isLoading(); };
        return m;
    }

    std::shared_ptr<QObject> screen;
    // True once the screen reads nothing more.
    std::function<bool()> settled;
};

// One press of one screen: it reads its list on Front when opened and gives
// the text the screen shows after the press ("" for a plain success).
using Press = std::function<QCoro::Task<QString>()>;
struct Action {
    const char* name;
    const char* firstWrite; // the command word of its first write on Front
    bool writesMore;        // more sentences follow the first write
    bool builtFromReads;    // its sentences come from what the screen read
    std::function<Press(UsersTwoRouters&)> open;
};

QCoro::Task<QString> errorOf(QCoro::Task<> press, std::function<std::optional<QString>()> error) {
    co_await std::move(press);
    co_return error().value_or(QString());
}

// A press that passes its failure on: the failure's text.
QCoro::Task<QString> thrownOf(QCoro::Task<> press) {
    try {
        co_await std::move(press);
    } catch (...) {
        co_return failureText(std::current_exception());
    }
    co_return QString();
}

QCoro::Task<QString> messageOf(QCoro::Task<std::optional<QString>> press) {
    const std::optional<QString> text = co_await std::move(press);
    co_return text.value_or(QString());
}

class UsersTwoRoutersRun : public UsersTwoRouters, public ::testing::WithParamInterface<int> {
public:
    enum class OnSessions { kick, kickAndRemove, kickAll, kickAndRemoveAll, namePort };
    Press activeKick(bool andRemove) { return onSessions(andRemove ? OnSessions::kickAndRemove : OnSessions::kick); }
    Press onSessions(OnSessions what) {
        ActiveUsersViewModel* m = activeScreen();
        EXPECT_EQ(m->activeUsers().size(), 1);
        const QString id = m->activeUsers().value(0).id;
        const QString on = m->listRouter()->id();
        return [m, id, on, what] {
            const auto error = [m] { return m->errorMessage(); };
            switch (what) {
            case OnSessions::kick: return errorOf(m->kick(id, on), error);
            case OnSessions::kickAndRemove: return errorOf(m->kickAndRemove(id, QStringLiteral("V1"), on), error);
            case OnSessions::kickAll: return errorOf(m->kickAll(on), error);
            case OnSessions::kickAndRemoveAll: return errorOf(m->kickAndRemoveAll(on), error);
            case OnSessions::namePort: break;
            }
            return thrownOf(m->setPortName(QStringLiteral("ether2"), QStringLiteral("Desk"), on));
        };
    }

    Press expiredDelete(bool all) {
        ExpiredUsersViewModel* m = expiredScreen(&ExpiredUsersViewModel::fetchUsers);
        EXPECT_EQ(m->users().size(), 1);
        const QString id = m->users().value(0).id;
        const QString on = m->listRouter()->id();
        return [m, id, on, all]() -> QCoro::Task<QString> {
            try {
                if (all)
                    co_await m->deleteAllUsers(on);
                else
                    co_await m->removeUser(id, on);
            } catch (...) {
                // The deletes pass their failure on after keeping it as the error line, read below.
            }
            co_return m->errorMessage().value_or(QString());
        };
    }

    Press autoDelete(bool keepMethod) {
        ExpiredUsersViewModel* m = expiredScreen();
        EXPECT_FALSE(m->isAutoDeleteEnabled());
        return [m, keepMethod]() -> QCoro::Task<QString> {
            bool saved = false;
            if (keepMethod)
                saved = co_await m->setForced(false);
            else
                saved = co_await m->setAutoDeleteEnabled(true);
            co_return saved ? QString() : m->errorMessage().value_or(QString());
        };
    }

    enum class OnAccount { add, edit, remove };
    Press advancedDelete() { return onAccount(OnAccount::remove); }
    Press onAccount(OnAccount what) {
        auto model = std::make_shared<AdvancedUserViewmodel>(
            binder(), [](ShopPermission) { return true; }, selection());
        screen = model;
        finish(model->refreshUsers());
        EXPECT_EQ(model->users().size(), 1);
        const QString id = model->users().value(0).id;
        const QString on = model->listRouter()->id();
        AdvancedUserViewmodel* m = model.get();
        settled = [m] { return !m->isLoading(); };
        return [m, id, on, what] {
            switch (what) {
            // Its plan is one of the plans read with the list.
            case OnAccount::add:
                return errorOf(m->addUser(QStringLiteral("desk"), QStringLiteral("pw3"), kPlan, on),
                               [m] { return m->errorMessage(); });
            case OnAccount::edit:
                return errorOf(m->editUser(id, QStringLiteral("owner"), QStringLiteral("pw2"), kPlan, on),
                               [m] { return m->errorMessage(); });
            case OnAccount::remove: break;
            }
            return errorOf(m->deleteUser(id, on), [m] { return m->errorMessage(); });
        };
    }

    enum class OnBinding { add, update, remove };
    Press vvipUpdate() { return onBinding(OnBinding::update); }
    Press onBinding(OnBinding what) {
        auto model = std::make_shared<VvipViewModel>(
            binder(), [](ShopPermission) { return true; }, selection());
        screen = model;
        finish(model->fetchUsers());
        EXPECT_EQ(model->users().size(), 1);
        const QString id = model->users().value(0).bindingId;
        const QString on = model->listRouter()->id();
        VvipViewModel* m = model.get();
        settled = [m] { return !m->isLoading() && !m->isBusy(); };
        return [m, id, on, what] {
            switch (what) {
            case OnBinding::add:
                return messageOf(m->addUser(QStringLiteral("Desk"), QStringLiteral("BB:00:00:00:00:09"),
                                            QStringLiteral("till"), BindingType::bypassed));
            case OnBinding::remove: return messageOf(m->deleteUser(id, on));
            case OnBinding::update: break;
            }
            return messageOf(m->updateUser(id, QStringLiteral("Boss"), QStringLiteral("BB:00:00:00:00:02"),
                                           QStringLiteral("moved"), BindingType::bypassed, on));
        };
    }

    enum class OnVoucher { kick, remove, bindMac, freeMac, extend, reset };
    Press voucherAction(OnVoucher what) {
        VoucherCheckDeps d;
        d.router = binder();
        d.selection = selection();
        d.clock = &clock;
        d.ownership = admin();
        d.can = [](ShopPermission) { return true; };
        auto model = std::make_shared<VoucherCheckViewModel>(std::move(d));
        screen = model;
        finish(model->lookup(QStringLiteral("V1")));
        EXPECT_TRUE(model->info()) << model->error().value_or(QString()).toStdString();
        model->retryPause = std::chrono::milliseconds(0);
        VoucherCheckViewModel* m = model.get();
        settled = [m] { return !m->loading() && !m->busy(); };
        return [m, what] {
            switch (what) {
            case OnVoucher::kick: return messageOf(m->kick());
            case OnVoucher::remove: return messageOf(m->deleteVoucher());
            case OnVoucher::freeMac: return messageOf(m->clearMac());
            case OnVoucher::extend: return extendMessage(m);
            case OnVoucher::reset: return messageOf(m->resetUsage(DataChoice{}, ExpiryChoice{}));
            case OnVoucher::bindMac: break;
            }
            return messageOf(m->updateMac(QStringLiteral("DD:00:00:00:00:01")));
        };
    }

    // A list screen open on Front: what it shows ("<router id><rows>", "" while it reads)
    // and a press on its first row; `menu` is where the press removes it.
    struct ListScreen {
        std::function<QString()> shows;
        Press press;
        QString menu;
    };
    template <class Model>
    static std::function<QString()> showsOf(Model* m, std::function<qsizetype()> rows) {
        return [m, rows] {
            return m->isLoading() || !m->listRouter() ? QString() : m->listRouter()->id() + QString::number(rows());
        };
    }
    ListScreen listScreen(int which) {
        if (which == 0) {
            ActiveUsersViewModel* m = activeScreen();
            Press press = [m] {
                return errorOf(m->kick(m->activeUsers().value(0).id, m->listRouter()->id()),
                               [m] { return m->errorMessage(); });
            };
            return {showsOf(m, [m] { return m->activeUsers().size(); }), press, QStringLiteral("/ip/hotspot/active")};
        }
        if (which == 1) {
            ExpiredUsersViewModel* m = expiredScreen();
            Press press = [m] {
                return errorOf(m->removeUser(m->users().value(0).id, m->listRouter()->id()),
                               [m] { return m->errorMessage(); });
            };
            return {showsOf(m, [m] { return m->users().size(); }), press, QStringLiteral("/ip/hotspot/user")};
        }
        if (which == 2) {
            auto model = std::make_shared<AdvancedUserViewmodel>(
                binder(), [](ShopPermission) { return true; }, selection());
            screen = model;
            finish(model->refreshUsers());
            AdvancedUserViewmodel* m = model.get();
            settled = [m] { return !m->isLoading(); };
            Press press = [m] {
                return errorOf(m->deleteUser(m->users().value(0).id, m->listRouter()->id()),
                               [m] { return m->errorMessage(); });
            };
            return {showsOf(m, [m] { return m->users().size(); }), press, QStringLiteral("/ip/hotspot/user")};
        }
        auto model = std::make_shared<VvipViewModel>(
            binder(), [](ShopPermission) { return true; }, selection());
        screen = model;
        finish(model->fetchUsers());
        VvipViewModel* m = model.get();
        settled = [m] { return !m->isLoading() && !m->isBusy(); };
        Press press = [m] { return messageOf(m->deleteUser(m->users().value(0).bindingId, m->listRouter()->id())); };
        return {showsOf(m, [m] { return m->users().size(); }), press, QStringLiteral("/ip/hotspot/ip-binding")};
    }

    void pressAfterBack(bool screenOnBack);

    static QCoro::Task<QString> extendMessage(VoucherCheckViewModel* m) {
        ExtendEdit edit;
        edit.routerNow = QDateTime(QDate(2026, 12, 14), QTime(9, 0));
        edit.endSecondsToAdd = 3600;
        const QString plan = kPlan;
        const ExtendResult result = co_await m->extend(edit, plan);
        co_return result.message.value_or(QString());
    }

    Press wifiDoor() {
        WifiDoorDeps d;
        d.router = binder();
        d.clock = &clock;
        d.can = [](ShopPermission) { return true; };
        d.drawCode = [] { return QStringLiteral("DOOR01"); };
        auto model = std::make_shared<WifiDoorViewModel>(std::move(d));
        screen = model;
        WifiDoorViewModel* m = model.get();
        settled = [m] { return !m->isBusy(); };
        // The plan picker was read on Front.
        const std::optional<BoundRouter> plansFrom = vm->bind();
        return [m, plansFrom] {
            return messageOf(m->openDoor(QStringLiteral("CC:00:00:00:00:01"), QStringLiteral("Aye"), kPlan, kPlan,
                                         QStringLiteral("all"), std::nullopt, plansFrom));
        };
    }
};

const Action kActions[] = {
    {"kick a session", "/ip/hotspot/active/remove", false, true,
     [](UsersTwoRouters& t) { return static_cast<UsersTwoRoutersRun&>(t).activeKick(false); }},
    {"kick a session and remove its voucher", "/ip/hotspot/active/remove", true, true,
     [](UsersTwoRouters& t) { return static_cast<UsersTwoRoutersRun&>(t).activeKick(true); }},
    {"kick every session", "/system/script/add", true, true,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).onSessions(UsersTwoRoutersRun::OnSessions::kickAll);
     }},
    {"kick every session and remove the vouchers", "/system/script/add", true, true,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).onSessions(UsersTwoRoutersRun::OnSessions::kickAndRemoveAll);
     }},
    {"name a session port", "/interface/set", false, true,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).onSessions(UsersTwoRoutersRun::OnSessions::namePort);
     }},
    {"delete an expired voucher", "/ip/hotspot/user/remove", false, true,
     [](UsersTwoRouters& t) { return static_cast<UsersTwoRoutersRun&>(t).expiredDelete(false); }},
    {"delete every expired voucher", "/system/script/add", true, true,
     [](UsersTwoRouters& t) { return static_cast<UsersTwoRoutersRun&>(t).expiredDelete(true); }},
    // Runs on the screen's router at the press.
    // The script and its scheduler go as one batch: nothing more follows the first write.
    {"switch auto-delete on", "/system/script/add", false, false,
     [](UsersTwoRouters& t) { return static_cast<UsersTwoRoutersRun&>(t).autoDelete(false); }},
    {"choose the keep method", "/system/script/add", false, false,
     [](UsersTwoRouters& t) { return static_cast<UsersTwoRoutersRun&>(t).autoDelete(true); }},
    {"add a hand-made account", "/ip/hotspot/user/add", false, true,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).onAccount(UsersTwoRoutersRun::OnAccount::add);
     }},
    {"edit a hand-made account", "/ip/hotspot/user/set", false, true,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).onAccount(UsersTwoRoutersRun::OnAccount::edit);
     }},
    {"delete a hand-made account", "/ip/hotspot/user/remove", false, true,
     [](UsersTwoRouters& t) { return static_cast<UsersTwoRoutersRun&>(t).advancedDelete(); }},
    {"add a VVIP binding", "/ip/hotspot/ip-binding/add", false, false,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).onBinding(UsersTwoRoutersRun::OnBinding::add);
     }},
    // Checked and written by one script on the router.
    {"move a VVIP binding", "/system/script/add", false, true,
     [](UsersTwoRouters& t) { return static_cast<UsersTwoRoutersRun&>(t).vvipUpdate(); }},
    {"remove a VVIP binding", "/ip/hotspot/ip-binding/remove", false, true,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).onBinding(UsersTwoRoutersRun::OnBinding::remove);
     }},
    {"kick a looked-up voucher", "/ip/hotspot/active/remove", false, true,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).voucherAction(UsersTwoRoutersRun::OnVoucher::kick);
     }},
    {"delete a looked-up voucher", "/ip/hotspot/active/remove", true, true,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).voucherAction(UsersTwoRoutersRun::OnVoucher::remove);
     }},
    {"bind a looked-up voucher to a MAC", "/ip/hotspot/user/set", false, true,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).voucherAction(UsersTwoRoutersRun::OnVoucher::bindMac);
     }},
    {"free a looked-up voucher for a new device", "/ip/hotspot/active/remove", false, true,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).voucherAction(UsersTwoRoutersRun::OnVoucher::freeMac);
     }},
    // Its write is a script run after the script's add; its later log line is only logged when refused.
    {"extend a looked-up voucher", "/system/script/add", true, true,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).voucherAction(UsersTwoRoutersRun::OnVoucher::extend);
     }},
    {"reset the usage of a looked-up voucher", "/ip/hotspot/active/remove", true, true,
     [](UsersTwoRouters& t) {
         return static_cast<UsersTwoRoutersRun&>(t).voucherAction(UsersTwoRoutersRun::OnVoucher::reset);
     }},
    {"open the WiFi door", "/ip/hotspot/user/add", true, true,
     [](UsersTwoRouters& t) { return static_cast<UsersTwoRoutersRun&>(t).wifiDoor(); }},
};

// Back is selected before the press; with `screenOnBack` the press waits
// until the screen has taken the switch in (and read Back where it reads).
void UsersTwoRoutersRun::pressAfterBack(bool screenOnBack) {
    const Action& a = kActions[GetParam()];
    if (!a.builtFromReads) GTEST_SKIP() << "its press takes the router selected at the press";
    const Press press = a.open(*this);
    const QString frontBefore = hotspotOf(front);
    const QString backBefore = hotspotOf(back);
    bool opened = false;
    QObject::connect(selection(), &SelectedRouter::opened, vm.get(), [&opened] { opened = true; });
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    if (screenOnBack) {
        ASSERT_TRUE(spinUntil([&] { return opened && (!settled || settled()); }));
    }
    const qsizetype frontFrom = frontServer->received().size();
    const qsizetype backFrom = backServer->received().size();
    const QString text = finish(press());
    EXPECT_TRUE(text.contains(kStop)) << text.toStdString();
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    EXPECT_EQ(hotspotOf(back), backBefore);
    EXPECT_EQ(hotspotOf(front), frontBefore);
}

TEST_P(UsersTwoRoutersRun, PressedAfterBackIsSelectedTheActionSendsNothing) { pressAfterBack(false); }

TEST_P(UsersTwoRoutersRun, PressedAfterTheScreenTookBackInTheActionSendsNothing) { pressAfterBack(true); }

TEST_P(UsersTwoRoutersRun, BackSelectedWhileTheActionRunsStopsItAtItsNextSentence) {
    const Action& a = kActions[GetParam()];
    const Press press = a.open(*this);
    const QString frontBefore = hotspotOf(front);
    const QString backBefore = hotspotOf(back);
    const qsizetype backFrom = backServer->received().size();
    const QString first = QString::fromLatin1(a.firstWrite);
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    selectBackWhenFrontHears([first](const QStringList& w) { return w.value(0) == first; });
    const QString text = finish(press());
    ASSERT_TRUE(switchedOn) << "Front never heard " << a.firstWrite;
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_EQ(hotspotOf(back), backBefore);
    // The first write was on its way to Front before the switch: it landed there.
    EXPECT_NE(hotspotOf(front), frontBefore);
    if (a.writesMore) {
        EXPECT_TRUE(text.contains(kStop)) << text.toStdString();
        // The stop is told once, for Front, on whatever screen the shop sees now.
        ASSERT_EQ(stops.size(), 1);
        EXPECT_EQ(stops[0][0].toString(), QStringLiteral("Front"));
        EXPECT_EQ(stops[0][1].toString(), kStop);
    } else {
        EXPECT_TRUE(text.isEmpty() || text.contains(kStop)) << text.toStdString();
    }
}

// Auto-delete switched on, and Back selected the moment Front hears each write of the install: the pair Front
// had been sent is complete there (script and running scheduler), Back hears no write and holds none of it, and
// the press is told as done or stopped, never with an empty failure.
class UsersTwoRoutersInstall : public UsersTwoRoutersRun {};

TEST_F(UsersTwoRoutersInstall, AnAutoDeleteInstallStoppedBySelectingBackIsWholeOnFront) {
    for (const char* write : {"/system/script/add", "/system/scheduler/add"}) {
        SCOPED_TRACE(write);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        backOpening.reset();
        for (sim::SimRouter* r : {&front, &back})
            for (const char* path : {"/system/script", "/system/scheduler"})
                for (const auto& row : r->items(QString::fromLatin1(path)))
                    if (row.value(QStringLiteral("name")) == QLatin1String("quillmeade_auto_delete"))
                        r->removeItem(QString::fromLatin1(path), row.value(QStringLiteral(".id")));
        const Press press = autoDelete(false);
        const qsizetype backFrom = backServer->received().size();
        const QString at = QString::fromLatin1(write);
        selectBackWhenFrontHears([at](const QStringList& w) { return w.value(0) == at; });
        const QString text = finish(press());
        ASSERT_TRUE(switchedOn) << "Front never heard " << write;
        ASSERT_NO_FATAL_FAILURE(waitForBack());
        QObject::disconnect(switchConnection);

        EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
        for (const char* path : {"/system/script", "/system/scheduler"}) {
            EXPECT_FALSE(back.findItem(QString::fromLatin1(path), QStringLiteral("name"),
                                       QStringLiteral("quillmeade_auto_delete")))
                << path;
            EXPECT_TRUE(front.findItem(QString::fromLatin1(path), QStringLiteral("name"),
                                       QStringLiteral("quillmeade_auto_delete")))
                << "the pair is whole on Front: " << path;
        }
        const auto scheduler = front.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"),
                                              QStringLiteral("quillmeade_auto_delete"));
        ASSERT_TRUE(scheduler);
        EXPECT_TRUE(sim::simValuesEqual(scheduler->value(QStringLiteral("disabled")), "false"));
        EXPECT_TRUE(text.isEmpty() || text.contains(kStop)) << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, UsersTwoRoutersRun, ::testing::Range(0, int(std::size(kActions))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             QString name = QString::fromLatin1(kActions[info.param].name);
                             name.replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char('-'));
                             return name.toStdString();
                         });

// A press on Front's list whose answer comes once the screen shows Back's list:
// Back's row of the same id stays listed.
class UsersLateAnswers : public UsersTwoRoutersRun {};

TEST_P(UsersLateAnswers, APressAnsweredAfterBackIsShownLeavesBacksListAlone) {
    const ListScreen s = listScreen(GetParam());
    ASSERT_EQ(s.shows(), QStringLiteral("r11"));
    const QString remove = s.menu + QStringLiteral("/remove");
    sim::SimFault late;
    late.kind = sim::SimFault::Kind::Delay;
    late.command = remove;
    late.delay = 5s;
    frontServer->addFault(late);
    selectBackWhenFrontHears([remove](const QStringList& w) { return w.value(0) == remove; });
    auto out = capture(s.press());
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(spinUntil([&] { return s.shows() == QStringLiteral("r21"); })) << s.shows().toStdString();
    clock.advance(6s);
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    drainEvents();
    EXPECT_EQ(s.shows(), QStringLiteral("r21"));
}

// A port named on Front's list whose answer comes once the screen shows Back's
// list: Back's port keeps the name Back gave it.
TEST_F(UsersTwoRouters, APortNameAnsweredAfterBackIsShownLeavesBacksPortNamesAlone) {
    ActiveUsersViewModel* m = activeScreen();
    ASSERT_EQ(m->activeUsers().size(), 1);
    ASSERT_EQ(m->portNameOf(QStringLiteral("ether2")), std::nullopt);
    const QString on = m->listRouter()->id();

    sim::SimFault late;
    late.kind = sim::SimFault::Kind::Delay;
    late.command = QStringLiteral("/interface/set");
    late.delay = 5s;
    frontServer->addFault(late);
    selectBackWhenFrontHears([](const QStringList& w) { return w.value(0) == QLatin1String("/interface/set"); });
    auto out = capture(thrownOf(m->setPortName(QStringLiteral("ether2"), QStringLiteral("Desk"), on)));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(
        spinUntil([&] { return !m->isLoading() && m->listRouter() && m->listRouter()->id() == QLatin1String("r2"); }));
    clock.advance(6s);
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    drainEvents();
    EXPECT_EQ(m->listRouter()->id(), QStringLiteral("r2"));
    EXPECT_EQ(m->portNameOf(QStringLiteral("ether2")), std::nullopt);
}

// The list screens left on Front read Back's lists once Back is open, and a
// press on a row read there goes to Back alone.
class UsersListScreens : public UsersTwoRoutersRun {};

TEST_P(UsersListScreens, ReadBackOnceItIsOpenAndWriteThere) {
    const ListScreen s = listScreen(GetParam());
    EXPECT_EQ(s.shows(), QStringLiteral("r11"));
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    EXPECT_TRUE(spinUntil([&] { return s.shows() == QStringLiteral("r21"); })) << s.shows().toStdString();
    const QString frontBefore = hotspotOf(front);
    const qsizetype backRows = back.items(s.menu).size();
    EXPECT_EQ(finish(s.press()), QString());
    EXPECT_EQ(back.items(s.menu).size(), backRows - 1);
    EXPECT_EQ(hotspotOf(front), frontBefore);
}

const char* const kListNames[] = {"active_sessions", "expired_vouchers", "handmade_accounts", "vvip_bindings"};

INSTANTIATE_TEST_SUITE_P(EveryList, UsersListScreens, ::testing::Range(0, int(std::size(kListNames))),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kListNames[info.param]); });
INSTANTIATE_TEST_SUITE_P(EveryList, UsersLateAnswers, ::testing::Range(0, int(std::size(kListNames))),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kListNames[info.param]); });

// The method dialog opens on Front's auto-delete and is answered once the
// screen has taken Back in: the choice was made on Front's method and keep
// time, so it reaches neither router.
TEST_F(UsersTwoRouters, AMethodChosenInADialogOpenedBeforeBackWasSelectedSendsNothing) {
    ExpiredUsersViewModel* m = expiredScreen();

    qm::sales_load::LoadDone answered;
    bool asked = false;
    AutoDeletePick pick = [&](AutoDeleteMode, AutoDeleteInterval keep) -> QCoro::Task<std::optional<AutoDeleteChoice>> {
        asked = true;
        if (!answered.done()) co_await qCoro(&answered, &qm::sales_load::LoadDone::finished);
        co_return AutoDeleteChoice{AutoDeleteMode::keep, keep};
    };
    AutoDeleteAsk yes = [](AutoDeleteQuestion) -> QCoro::Task<bool> { co_return true; };
    auto out = capture(m->pickMethod(std::move(pick), std::move(yes)));
    ASSERT_TRUE(spinUntil([&] { return asked; }));

    bool opened = false;
    QObject::connect(selection(), &SelectedRouter::opened, vm.get(), [&opened] { opened = true; });
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    ASSERT_TRUE(spinUntil([&] { return opened && settled(); }));
    const QString frontBefore = hotspotOf(front);
    const QString backBefore = hotspotOf(back);
    const qsizetype frontFrom = frontServer->received().size();
    const qsizetype backFrom = backServer->received().size();
    answered.finish();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));

    ASSERT_TRUE(out->value && *out->value);
    EXPECT_FALSE((*out->value)->ok);
    EXPECT_TRUE((*out->value)->message.contains(kStop)) << (*out->value)->message.toStdString();
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    EXPECT_EQ(hotspotOf(back), backBefore);
    EXPECT_EQ(hotspotOf(front), frontBefore);
}

// An action on Front's voucher answered once Back is selected and the same code
// looked up there: the screen keeps Back's look-up, Back is not read for it,
// and an extension's sale is Front's.
TEST_F(UsersTwoRouters, AnActionAnsweredAfterALookUpOnBackLeavesBacksVoucherAlone) {
    using Run = UsersTwoRoutersRun;
    const struct {
        const char* name;
        const char* lateWrite;
        bool sells;
        std::function<QCoro::Task<QString>(VoucherCheckViewModel*)> press;
    } cases[] = {
        {"extend", "/system/script/run", true, [](VoucherCheckViewModel* m) { return Run::extendMessage(m); }},
        {"bind a MAC", "/ip/hotspot/user/set", false,
         [](VoucherCheckViewModel* m) { return messageOf(m->updateMac(QStringLiteral("DD:00:00:00:00:01"))); }},
        // Last: Front's voucher is gone after it.
        {"delete", "/ip/hotspot/user/remove", false,
         [](VoucherCheckViewModel* m) { return messageOf(m->deleteVoucher()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        backOpening.reset();
        RecordingSales sales;
        VoucherCheckDeps d;
        d.router = binder();
        d.selection = selection();
        d.clock = &clock;
        d.sales = &sales;
        d.ownership = admin();
        d.can = [](ShopPermission) { return true; };
        d.shopId = [] { return QStringLiteral("shop1"); };
        auto model = std::make_shared<VoucherCheckViewModel>(std::move(d));
        screen = model;
        VoucherCheckViewModel* m = model.get();
        settled = [m] { return !m->loading(); };
        finish(m->lookup(QStringLiteral("V1")));
        ASSERT_TRUE(m->info());

        const QString late = QString::fromLatin1(c.lateWrite);
        sim::SimFault held;
        held.kind = sim::SimFault::Kind::Delay;
        held.command = late;
        held.delay = 5s;
        held.times = 1;
        frontServer->addFault(held);
        selectBackWhenFrontHears([late](const QStringList& w) { return w.value(0) == late; });
        auto pressed = capture(c.press(m));
        ASSERT_NO_FATAL_FAILURE(waitForBack());
        QObject::disconnect(switchConnection);
        finish(m->lookup(QStringLiteral("V1")));
        ASSERT_TRUE(m->info());
        const std::shared_ptr<const VoucherInfo> backsVoucher = m->info();
        const qsizetype backFrom = backServer->received().size();
        // An extension's sale pushes to Front are stopped and tried again after their pauses.
        for (int i = 0; i < 20 && !pressed->done; ++i) {
            clock.advance(6s);
            spinUntil([&] { return pressed->done; }, 200ms);
        }
        ASSERT_TRUE(pressed->done);
        drainEvents();

        EXPECT_TRUE(m->info() == backsVoucher) << "Back's look-up was replaced";
        ASSERT_TRUE(m->voucherRouter());
        EXPECT_EQ(m->voucherRouter()->id(), QStringLiteral("r2"));
        EXPECT_EQ(backServer->received().size(), backFrom) << "Front's action read Back";
        if (c.sells) {
            ASSERT_EQ(sales.recorded.size(), 1);
            EXPECT_EQ(sales.recorded.first().routerId, QStringLiteral("r1"));
            EXPECT_FALSE(sales.asked.contains(QStringLiteral("r2")));
        }
        frontServer->clearFaults();
    }
}

} // namespace users_two_routers_tests
