// Renting a port on Front, one of a shop's two routers (its role picked as
// Rented, then its limit), and stopping that rent, whose reply is lost after a
// write landed, comes past its deadline, or whose router restarts for 30 s, at
// each write. Afterwards, and once the router answers again: the screen shows
// what Front holds, no row of the shop's own is touched, Back hears nothing,
// and a stop cut short is ended by pressing it again.
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "tests/features/lan/rental_sim_fixture.h"
#include "tests/support/two_routers.h"
#include "tests/support/write_faults.h"
#include "tools/routersim/sim_lan.h"

#include <iterator>

namespace rent_faults_tests {

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;
using sim::SimFault;

using Fault = test::WriteFault;

struct Step {
    const char* name;
    const char* command;
    int after; // matching sentences let through first
};

// The writes of renting ether4 with a two-day limit, in the order they go.
const Step kSteps[] = {
    {"private_list", "/ip/firewall/address-list/add", 0},
    {"private_list_last", "/ip/firewall/address-list/add", 2},
    {"bridge_vlan", "/interface/bridge/vlan/add", 0},
    {"vlan", "/interface/vlan/add", 0},
    {"address", "/ip/address/add", 0},
    {"pool", "/ip/pool/add", 0},
    {"dhcp_network", "/ip/dhcp-server/network/add", 0},
    {"dhcp", "/ip/dhcp-server/add", 0},
    {"filter_first", "/ip/firewall/filter/add", 0},
    {"filter_last", "/ip/firewall/filter/add", 4},
    {"leave_vlan", "/interface/bridge/vlan/set", 0},
    {"join_vlan", "/interface/bridge/vlan/set", 1},
    {"pvid", "/interface/bridge/port/set", 0},
    {"limit_count", "/ip/firewall/mangle/add", 0},
    {"limit_block", "/ip/firewall/filter/add", 5},
    {"limit_rule", "/ip/firewall/filter/add", 6},
    {"limit_script", "/system/script/add", 0},
    {"limit_scheduler", "/system/scheduler/add", 0},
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

const QString kPort = QStringLiteral("ether4");

class RentFaults : public TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters([](sim::SimRouter& r) {
            sim::seedVlanLayout(r);
            rental_sim::defineRentalMenus(r);
            r.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.0.1/24")},
                                                      {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
            r.addItem(QStringLiteral("/ip/firewall/filter"), {{QStringLiteral("chain"), QStringLiteral("forward")},
                                                              {QStringLiteral("action"), QStringLiteral("accept")},
                                                              {QStringLiteral("comment"), QStringLiteral("shop rule")}});
            r.addItem(QStringLiteral("/system/scheduler"),
                      {{QStringLiteral("name"), QStringLiteral("shop-backup")},
                       {QStringLiteral("interval"), QStringLiteral("1d")},
                       {QStringLiteral("on-event"), QStringLiteral("/system backup save name=shop")}});
        }));
        sim::SimClock::run(*frontServer).setRouterTime(QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        lan = std::make_unique<LanManagementViewModel>(
            LanManagementDeps::of(vm->session(), [](ShopPermission) { return true; }));
        ASSERT_TRUE(drive(clock, [&] { return !lan->isLoading(); }, 60s));
        ASSERT_FALSE(lan->errorText()) << lan->errorText()->toStdString();
        rented = std::make_unique<RentedPortsViewModel>(
            RentedPortsDeps::of(
                vm->session(), [](ShopPermission) { return true; }, [] { return QStringLiteral("S"); }, nullptr),
            *lan);
        ASSERT_TRUE(finished(rented->load()));
        ASSERT_FALSE(rented->cardOf(kPort));
        backBefore = everything(back);
    }
    void TearDown() override {
        EXPECT_TRUE(drive(clock, [&] {
            return (!lan || !lan->isLoading()) && (!rented || (!rented->loading() && !rented->busyPort()));
        }, 60s)) << "a read still running";
        rented.reset();
        lan.reset();
        TwoRouters::TearDown();
    }
    template <class T>
    bool finished(QCoro::Task<T> task) {
        auto out = capture(std::move(task));
        return drive(clock, [&] { return out->done; }, 30min, {2000, 500ms}) && !out->error;
    }
    static RentLimitInput twoDays() {
        RentLimitInput in;
        in.time = true;
        in.days = QStringLiteral("2");
        return in;
    }
    // The rent run to its end: none for its success, else its text.
    std::optional<QString> rentToEnd() {
        auto out = capture(rented->rent(kPort, twoDays(), std::nullopt));
        EXPECT_TRUE(drive(clock, [&] { return out->done; }, 30min, {2000, 500ms})) << "the rent did not end";
        if (out->error) ADD_FAILURE() << out->errorText().toStdString();
        return out->value.value_or(QStringLiteral("threw"));
    }

    // Every row of the menus a rent reads or writes, as "menu|fields".
    static std::multiset<QString> everything(const sim::SimRouter& r) {
        std::multiset<QString> out;
        for (const char* menu : {"/interface/bridge/port", "/interface/bridge/vlan", "/system/scheduler",
                                 "/system/script", "/ip/firewall/filter", "/ip/firewall/mangle",
                                 "/ip/firewall/address-list", "/ip/firewall/nat", "/interface/bridge", "/ip/address",
                                 "/interface/vlan", "/queue/simple"}) {
            for (const sim::SimItem& row : r.items(QString::fromLatin1(menu))) {
                if (row.value(QStringLiteral("dynamic")) == QLatin1String("true")) continue;
                QStringList fields;
                for (auto it = row.cbegin(); it != row.cend(); ++it)
                    if (!it.key().startsWith(QLatin1Char('.')) && it.key() != QLatin1String("next-run") &&
                        it.key() != QLatin1String("run-count") && it.key() != QLatin1String("bytes"))
                        fields << it.key() + QLatin1Char('=') + it.value();
                out.insert(QString::fromLatin1(menu) + QLatin1Char('|') + fields.join(QLatin1Char(' ')));
            }
        }
        return out;
    }
    static std::multiset<QString> shopsOwn(const sim::SimRouter& r) {
        std::multiset<QString> out;
        for (const QString& row : everything(r))
            if (row.contains(QLatin1String("shop"))) out.insert(row);
        return out;
    }

    // Once the router answers again and late replies have come: the shop's own rows
    // on Front are as they were, and Back was never written.
    void settleLeavingOthersAlone(const std::multiset<QString>& shops) {
        ASSERT_TRUE(drive(clock, [&] { return !lan->isLoading() && !rented->loading(); }, 60s));
        clock.advance(2min);
        drainEvents();
        EXPECT_EQ(shopsOwn(front), shops) << "a row of the shop's own was changed";
        EXPECT_TRUE(writesOf(*backServer).isEmpty())
            << writesOf(*backServer).value(0).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(everything(back), backBefore);
    }

    std::unique_ptr<LanManagementViewModel> lan;
    std::unique_ptr<RentedPortsViewModel> rented;
    std::multiset<QString> backBefore;
};

class EveryRentWrite : public RentFaults, public ::testing::WithParamInterface<Case> {
protected:
    // The port on the rented network as Front holds it.
    bool heldRented() const {
        const auto row = front.findItem(QStringLiteral("/interface/bridge/port"), QStringLiteral("interface"), kPort);
        return row && row->value(QStringLiteral("pvid")) == QLatin1String("3000");
    }
    bool heldLimit() const {
        for (const sim::SimItem& row : front.items(QStringLiteral("/ip/firewall/filter")))
            if (row.value(QStringLiteral("comment")).contains(QLatin1String("-until:"))) return true;
        return false;
    }
    bool shownRented() const {
        const auto role = lan->portRoles().constFind(kPort);
        return role != lan->portRoles().constEnd() && role->kind == PortRoleKind::rented;
    }
};

TEST_P(EveryRentWrite, TheScreenSaysWhatFrontHoldsAndNothingElseIsTouched) {
    const Case c = GetParam();
    const Step& step = kSteps[c.step];
    const std::multiset<QString> shops = shopsOwn(front);
    ASSERT_FALSE(shops.empty());
    const qsizetype from = frontServer->received().size();
    frontServer->addFault(faultOf(c));
    const std::optional<QString> said = rentToEnd();
    frontServer->clearFaults();
    int sent = 0;
    for (const QStringList& w : writesOf(*frontServer, from))
        if (w.value(0) == QLatin1String(step.command)) ++sent;
    ASSERT_GT(sent, step.after) << "the rent never sent " << step.command;
    const bool shown = shownRented();
    const std::string text = said.value_or(QStringLiteral("rented")).toStdString();
    ASSERT_NO_FATAL_FAILURE(settleLeavingOthersAlone(shops));

    if (!said) {
        // Told rented: Front holds the port rented, with its limit.
        EXPECT_TRUE(heldRented());
        EXPECT_TRUE(heldLimit());
        EXPECT_TRUE(shown);
        return;
    }
    if (said->contains(QLatin1String("not read back")) || said->contains(QLatin1String("not confirmed"))) {
        // The router did not answer to say; only a restart keeps it from answering.
        EXPECT_EQ(c.fault, Fault::restart) << text;
        return;
    }
    // Told it failed: the screen shows the port's role as Front holds it.
    EXPECT_EQ(shown, heldRented()) << text;
    if (!heldRented()) {
        EXPECT_FALSE(rented->cardOf(kPort)) << text;
    }
}

QList<Case> allCases() {
    QList<Case> out;
    for (int s = 0; s < int(std::size(kSteps)); ++s)
        for (Fault f : {Fault::lost, Fault::late, Fault::restart}) out.push_back({s, f});
    return out;
}

INSTANTIATE_TEST_SUITE_P(RentedPorts, EveryRentWrite, ::testing::ValuesIn(allCases()), caseName);

// The writes of stopping that rent, in the order they go: the limit, the
// rented network, then the port onto the management VLAN.
const Step kStopSteps[] = {
    {"limit_twin", "/ip/firewall/filter/remove", 0},
    {"limit_count", "/ip/firewall/mangle/remove", 0},
    {"limit_state", "/ip/firewall/filter/remove", 1},
    {"filter_first", "/ip/firewall/filter/remove", 2},
    {"filter_last", "/ip/firewall/filter/remove", 6},
    {"dhcp", "/ip/dhcp-server/remove", 0},
    {"pool", "/ip/pool/remove", 0},
    {"vlan", "/interface/vlan/remove", 0},
    {"bridge_vlan", "/interface/bridge/vlan/remove", 0},
    {"private_list_last", "/ip/firewall/address-list/remove", 2},
    {"join_vlan", "/interface/bridge/vlan/set", 0},
    {"pvid", "/interface/bridge/port/set", 0},
};

std::string stopCaseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(kStopSteps[info.param.step].name) + "_" + test::writeFaultName(info.param.fault);
}

class EveryStopWrite : public EveryRentWrite {
protected:
    // Rows of the rental left on Front: its network's and its limit's.
    QStringList rentalRows() const {
        QStringList out;
        for (const QString& row : everything(front)) {
            // The shared port-limit script stays for the other limits.
            if (row.startsWith(QLatin1String("/system/script|"))) continue;
            if (row.contains(QLatin1String("QM rent ")) || row.contains(QLatin1String("QM port limit "))) out << row;
        }
        return out;
    }
    // Rented as Front holds it: its VLAN interface there and the port on it.
    bool rentedOnFront() const {
        return heldRented() && front.findItem(QStringLiteral("/interface/vlan"), QStringLiteral("name"),
                                              QStringLiteral("vlan_rent_ether4"));
    }
    std::optional<QString> stopToEnd() {
        auto out = capture(rented->stopRenting(kPort));
        EXPECT_TRUE(drive(clock, [&] { return out->done; }, 30min, {2000, 500ms})) << "the stop did not end";
        if (out->error) ADD_FAILURE() << out->errorText().toStdString();
        return out->value.value_or(QStringLiteral("threw"));
    }
};

TEST_P(EveryStopWrite, TheScreenSaysWhatFrontHoldsAndAnotherPressEndsTheRental) {
    const Case c = GetParam();
    const Step& step = kStopSteps[c.step];
    ASSERT_EQ(rentToEnd(), std::nullopt);
    ASSERT_TRUE(heldRented());
    ASSERT_TRUE(heldLimit());
    const std::multiset<QString> shops = shopsOwn(front);
    const qsizetype from = frontServer->received().size();
    frontServer->addFault(test::simFaultAt(QString::fromLatin1(step.command), step.after, c.fault));
    const std::optional<QString> said = stopToEnd();
    frontServer->clearFaults();
    int sent = 0;
    for (const QStringList& w : writesOf(*frontServer, from))
        if (w.value(0) == QLatin1String(step.command)) ++sent;
    ASSERT_GT(sent, step.after) << "the stop never sent " << step.command;
    const std::string text = said.value_or(QStringLiteral("stopped")).toStdString();
    ASSERT_NO_FATAL_FAILURE(settleLeavingOthersAlone(shops));
    if (!said) {
        EXPECT_FALSE(heldRented());
        EXPECT_TRUE(rentalRows().isEmpty()) << text << "\n" << rentalRows().join(QLatin1Char('\n')).toStdString();
        return;
    }
    if (said->contains(QLatin1String("not read back")) || said->contains(QLatin1String("not confirmed"))) {
        EXPECT_EQ(c.fault, Fault::restart) << text;
    }
    // Once the router answers: the rental as Front holds it, and a press that ends it.
    ASSERT_TRUE(finished(rented->load()));
    EXPECT_EQ(bool(rented->cardOf(kPort)), rentedOnFront()) << text;
    if (rented->cardOf(kPort)) {
        EXPECT_EQ(stopToEnd(), std::nullopt) << text;
        EXPECT_FALSE(heldRented());
        EXPECT_TRUE(rentalRows().isEmpty()) << text << "\n" << rentalRows().join(QLatin1Char('\n')).toStdString();
    } else {
        // No card to press: nothing of the port's own network may be left
        // (the shared private list is only an unused address list).
        QStringList left;
        for (const QString& row : rentalRows())
            if (!row.contains(QLatin1String("QM rent private "))) left << row;
        EXPECT_TRUE(left.isEmpty()) << text << "\n" << left.join(QLatin1Char('\n')).toStdString();
    }
}

QList<Case> allStopCases() {
    QList<Case> out;
    for (int s = 0; s < int(std::size(kStopSteps)); ++s)
        for (Fault f : {Fault::lost, Fault::late, Fault::restart}) out.push_back({s, f});
    return out;
}

INSTANTIATE_TEST_SUITE_P(RentedPorts, EveryStopWrite, ::testing::ValuesIn(allStopCases()), stopCaseName);


} // namespace rent_faults_tests
