// A LAN port role change on Front, one of a shop's two routers, whose reply is
// lost after the write landed, comes past its deadline, or whose router
// restarts for 30 s, at each write of the change (the management port's
// restore, its arm and its removal, included). Afterwards, and once the router
// answers again: Front holds what the screen says, no row of the shop's own
// is touched, and Back hears nothing.
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "tests/features/lan/rental_sim_fixture.h"
#include "tests/support/two_routers.h"
#include "tests/support/write_faults.h"
#include "tools/routersim/sim_clock.h"
#include "tools/routersim/sim_lan.h"
#include "tools/routersim/sim_scheduler.h"

#include <iterator>

namespace lan_role_faults_tests {

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;
using sim::SimFault;

using Fault = test::WriteFault;

struct Move {
    const char* port;
    int from; // its VLAN before (30: the management VLAN, the restore's)
    PortRoleKind to;
};

const Move kToPppoe{"ether4", 10, PortRoleKind::pppoe};
const Move kOffTheBridge{"ether2", 10, PortRoleKind::notUsed};
const Move kManagement{"ether3", 30, PortRoleKind::hotspot};

struct Step {
    const char* name;
    Move move;
    const char* command;
    int after; // matching sentences let through first
};

const Step kSteps[] = {
    {"pppoe_leave_vlan", kToPppoe, "/interface/bridge/vlan/set", 0},
    {"pppoe_join_vlan", kToPppoe, "/interface/bridge/vlan/set", 1},
    {"pppoe_pvid", kToPppoe, "/interface/bridge/port/set", 0},
    {"notused_leave_vlan", kOffTheBridge, "/interface/bridge/vlan/set", 0},
    {"notused_port_off", kOffTheBridge, "/interface/bridge/port/remove", 0},
    {"mgmt_arm", kManagement, "/system/scheduler/add", 0},
    {"mgmt_leave_vlan", kManagement, "/interface/bridge/vlan/set", 0},
    {"mgmt_join_vlan", kManagement, "/interface/bridge/vlan/set", 1},
    {"mgmt_pvid", kManagement, "/interface/bridge/port/set", 0},
    {"mgmt_disarm", kManagement, "/system/scheduler/remove", 0},
};

struct Case {
    int step;
    Fault fault;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(kSteps[info.param.step].name) + "_" + test::writeFaultName(info.param.fault);
}

SimFault faultOf(const Case& c) {
    return test::simFaultAt(QString::fromLatin1(kSteps[c.step].command), kSteps[c.step].after, c.fault);
}

// A port placed on a VLAN as a shop would have it.
void place(sim::SimRouter& r, const QString& port, int vlan) {
    const auto row = r.findItem(QStringLiteral("/interface/bridge/port"), QStringLiteral("interface"), port);
    ASSERT_TRUE(row);
    r.updateItem(QStringLiteral("/interface/bridge/port"), row->value(QStringLiteral(".id")),
                 {{QStringLiteral("pvid"), QString::number(vlan)}});
    for (const sim::SimItem& v : r.items(QStringLiteral("/interface/bridge/vlan"))) {
        if (v.value(QStringLiteral("dynamic")) == QLatin1String("true")) continue;
        if (v.value(QStringLiteral("bridge")) != QLatin1String("QM_Bridge")) continue;
        QStringList untagged = v.value(QStringLiteral("untagged")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        untagged.removeAll(port);
        if (v.value(QStringLiteral("vlan-ids")) == QString::number(vlan)) untagged << port;
        r.updateItem(QStringLiteral("/interface/bridge/vlan"), v.value(QStringLiteral(".id")),
                     {{QStringLiteral("untagged"), untagged.join(QLatin1Char(','))}});
    }
}

class LanRoleFaults : public TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters([](sim::SimRouter& r) {
            sim::seedVlanLayout(r);
            rental_sim::defineRentalMenus(r);
            r.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.0.1/24")},
                                                      {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
            // Rows of the shop's own beside what a role change writes.
            r.addItem(QStringLiteral("/ip/firewall/filter"), {{QStringLiteral("chain"), QStringLiteral("forward")},
                                                              {QStringLiteral("action"), QStringLiteral("accept")},
                                                              {QStringLiteral("comment"), QStringLiteral("shop rule")}});
            r.addItem(QStringLiteral("/system/scheduler"),
                      {{QStringLiteral("name"), QStringLiteral("shop-backup")},
                       {QStringLiteral("interval"), QStringLiteral("1d")},
                       {QStringLiteral("on-event"), QStringLiteral("/system backup save name=shop")}});
            r.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QStringLiteral("shop-br")}});
            r.addItem(QStringLiteral("/interface/bridge/vlan"), {{QStringLiteral("bridge"), QStringLiteral("shop-br")},
                                                                {QStringLiteral("vlan-ids"), QStringLiteral("100")},
                                                                {QStringLiteral("tagged"), QStringLiteral("ether5")}});
            place(r, QStringLiteral("ether3"), 30);
        }));
        sim::SimClock::run(*frontServer).setRouterTime(QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        lan = std::make_unique<LanManagementViewModel>(
            LanManagementDeps::of(vm->session(), [](ShopPermission) { return true; }));
        ASSERT_TRUE(spinUntil([&] { return !lan->isLoading(); }));
        ASSERT_FALSE(lan->errorText()) << lan->errorText()->toStdString();
        backBefore = everything(back);
    }
    void TearDown() override {
        EXPECT_TRUE(drive(clock, [&] { return !lan || !lan->isLoading(); }, 60s)) << "a read still running";
        lan.reset();
        TwoRouters::TearDown();
    }

    PortRoleOption option(PortRoleKind kind) const {
        if (kind == PortRoleKind::notUsed) return PortRoleOption::notUsed();
        for (const PortRoleOption& o : lan->roleOptions())
            if (o.kind == kind) return o;
        return {};
    }
    // The change run to its end, the clock moved for the router's waits.
    bool drivenRole(const QString& port, const PortRoleOption& role) {
        auto out = capture(lan->setRole(port, role));
        EXPECT_TRUE(drive(clock, [&] { return out->done; }, 30min, {2000, 500ms})) << "the change did not end";
        if (out->error) ADD_FAILURE() << out->errorText().toStdString();
        return out->value.value_or(false);
    }

    // Every row of the menus a role change reads or writes, as "menu|fields".
    static std::multiset<QString> everything(const sim::SimRouter& r) {
        std::multiset<QString> out;
        for (const char* menu : {"/interface/bridge/port", "/interface/bridge/vlan", "/system/scheduler",
                                 "/ip/firewall/filter", "/interface/bridge", "/ip/address", "/interface/vlan"}) {
            for (const sim::SimItem& row : r.items(QString::fromLatin1(menu))) {
                if (row.value(QStringLiteral("dynamic")) == QLatin1String("true")) continue;
                QStringList fields;
                for (auto it = row.cbegin(); it != row.cend(); ++it)
                    if (!it.key().startsWith(QLatin1Char('.')) && it.key() != QLatin1String("next-run") &&
                        it.key() != QLatin1String("run-count"))
                        fields << it.key() + QLatin1Char('=') + it.value();
                out.insert(QString::fromLatin1(menu) + QLatin1Char('|') + fields.join(QLatin1Char(' ')));
            }
        }
        return out;
    }
    // Front's rows that a change of `port` may not touch: everything but the
    // port's own bridge row, the layout's VLAN rows and the port's restore.
    std::multiset<QString> notOurs(const QString& port) const {
        std::multiset<QString> out;
        for (const QString& row : everything(front)) {
            if (row.startsWith(QLatin1String("/interface/bridge/port|")) &&
                row.contains(QStringLiteral("interface=") + port + QLatin1Char(' ')))
                continue;
            if (row.startsWith(QLatin1String("/interface/bridge/vlan|")) &&
                row.contains(QLatin1String("bridge=QM_Bridge")))
                continue;
            if (row.startsWith(QLatin1String("/system/scheduler|")) && row.contains(QLatin1String("qm-port-restore-")))
                continue;
            out.insert(row);
        }
        return out;
    }
    // The port's role as Front holds it: its pvid, -1 off the bridge (the
    // router adds a port to its pvid's VLAN by itself).
    int heldVlan(const QString& port) const {
        const auto row = front.findItem(QStringLiteral("/interface/bridge/port"), QStringLiteral("interface"), port);
        if (!row) return -1;
        return row->value(QStringLiteral("pvid")).toInt();
    }
    int vlanOf(PortRoleKind kind) const { return kind == PortRoleKind::notUsed ? -1 : option(kind).vlanId; }
    bool restoreArmed() const {
        for (const sim::SimItem& row : front.items(QStringLiteral("/system/scheduler")))
            if (row.value(QStringLiteral("name")).startsWith(QStringLiteral("qm-port-restore-"))) return true;
        return false;
    }
    // The role the screen shows for the port, as a VLAN as heldVlan gives it.
    int shownVlan(const QString& port) const {
        const auto role = lan->portRoles().constFind(port);
        if (role == lan->portRoles().constEnd() || role->kind == PortRoleKind::notUsed) return -1;
        return role->vlanId;
    }

    std::unique_ptr<LanManagementViewModel> lan;
    std::multiset<QString> backBefore;
};

class EveryRoleWrite : public LanRoleFaults, public ::testing::WithParamInterface<Case> {};

TEST_P(EveryRoleWrite, FrontHoldsWhatTheScreenSaysAndNothingElseIsTouched) {
    const Case c = GetParam();
    const Step& step = kSteps[c.step];
    const QString port = QString::fromLatin1(step.move.port);
    const PortRoleOption to = option(step.move.to);
    ASSERT_EQ(to.kind, step.move.to);
    ASSERT_EQ(heldVlan(port), step.move.from);
    sim::SimSchedulers schedulers(front, clock);
    const std::multiset<QString> shops = notOurs(port);
    const int target = vlanOf(step.move.to);
    const qsizetype sentBefore = frontServer->received().size();

    frontServer->addFault(faultOf(c));
    const bool made = drivenRole(port, to);
    frontServer->clearFaults();
    bool reached = false;
    for (qsizetype i = sentBefore; i < frontServer->received().size(); ++i)
        if (frontServer->received()[i].words.value(0) == QLatin1String(step.command)) reached = true;
    ASSERT_TRUE(reached) << "the change never sent " << step.command;
    const std::optional<QString> said = lan->errorText();
    // The router answers again; late replies have come.
    ASSERT_TRUE(drive(clock, [&] { return !lan->isLoading(); }, 60s));
    clock.advance(2min);
    drainEvents();

    EXPECT_EQ(notOurs(port), shops) << "a row of the shop's own was changed";
    EXPECT_TRUE(writesOf(*backServer).isEmpty()) << writesOf(*backServer).value(0).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(everything(back), backBefore);

    if (made) {
        EXPECT_FALSE(said) << said->toStdString();
        EXPECT_EQ(heldVlan(port), target);
        EXPECT_EQ(shownVlan(port), target);
        EXPECT_FALSE(restoreArmed()) << "a restore left behind would undo the change";
        clock.advance(310s);
        EXPECT_EQ(heldVlan(port), target) << "the change stays";
        return;
    }
    ASSERT_TRUE(said) << "a change that was not made says nothing";
    const std::string text = said->toStdString();
    if (said->contains(QStringLiteral("back on its old role when"))) {
        // The restore puts the port back, and then removes itself.
        clock.advance(310s);
        EXPECT_TRUE(schedulers.failures().isEmpty()) << schedulers.failures().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(restoreArmed()) << text;
        if (said->contains(QStringLiteral("not read back"))) {
            EXPECT_TRUE(heldVlan(port) == step.move.from || heldVlan(port) == target) << text;
        } else {
            EXPECT_EQ(heldVlan(port), step.move.from) << text;
        }
        EXPECT_EQ(notOurs(port), shops) << "the restore changed a row of the shop's own";
        return;
    }
    EXPECT_FALSE(restoreArmed()) << "a restore armed and not told: " << text;
    if (said->contains(QStringLiteral("not read back"))) {
        // The router did not answer to say; it may hold the change in part.
        EXPECT_EQ(c.fault, Fault::restart) << text;
        return;
    }
    // The screen shows what the router holds, and that is not the new role.
    EXPECT_NE(heldVlan(port), target) << text;
    EXPECT_EQ(shownVlan(port), heldVlan(port)) << text;
}

QList<Case> allCases() {
    QList<Case> out;
    for (int s = 0; s < int(std::size(kSteps)); ++s)
        for (Fault f : {Fault::lost, Fault::late, Fault::restart}) out.push_back({s, f});
    return out;
}

INSTANTIATE_TEST_SUITE_P(LanRoles, EveryRoleWrite, ::testing::ValuesIn(allCases()), caseName);

} // namespace lan_role_faults_tests
