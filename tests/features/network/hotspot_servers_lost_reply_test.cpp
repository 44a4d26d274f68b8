// A hotspot creation whose router loses a reply after the write, answers past
// the deadline or restarts, at each of its ten sentences: afterwards, and once
// the router answers again, the router holds what the text says, and the
// clean-up never touches a row of the shop's own.
#include "features/network/model/hotspot_server_names.h"
#include "l10n/app_localizations.h"
#include "tests/features/network/hotspot_servers_test_fixture.h"
#include "tests/support/write_faults.h"

#include <iterator>

namespace qm::hstest {
namespace {

using namespace std::chrono_literals;
using sim::SimFault;

using Fault = test::WriteFault;

struct Step {
    const char* command;
    int after;    // matching sentences let through first
    bool mayFail; // a list member that does not take stops nothing
};

const Step kSteps[] = {
    {"/interface/bridge/vlan/add", 0, false},
    {"/interface/vlan/add", 0, false},
    {"/interface/list/member/add", 0, true},
    {"/interface/list/member/add", 1, true},
    {"/ip/address/add", 0, false},
    {"/ip/pool/add", 0, false},
    {"/ip/dhcp-server/network/add", 0, false},
    {"/ip/dhcp-server/add", 0, false},
    {"/ip/hotspot/profile/add", 0, false},
    {"/ip/hotspot/add", 0, false},
};

struct Case {
    int step;
    Fault fault;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return "step" + std::to_string(info.param.step + 1) + "_" + test::writeFaultName(info.param.fault);
}

SimFault faultOf(const Case& c) {
    return test::simFaultAt(QString::fromLatin1(kSteps[c.step].command), kSteps[c.step].after, c.fault);
}

class LostReplies : public HotspotServersFixture {
protected:
    std::optional<QString> text() const {
        return hotspotRefusalText(AppLocalizations::lookup(QStringLiteral("en")), *servers);
    }
    // The creation run to its end, the clock moved for the router's waits.
    bool createDriven(const QString& name) {
        auto out = test::capture(servers->createHotspotServer(name));
        EXPECT_TRUE(test::drive(clock, [&] { return out->done; }, 30min, {2000, 500ms})) << "the creation did not end";
        if (out->error) ADD_FAILURE() << out->errorText().toStdString();
        return out->value.value_or(false);
    }
    // Rows now on the router that `before` did not hold.
    std::multiset<QString> added(const std::multiset<QString>& before) const {
        const auto now = snapshot();
        std::multiset<QString> out;
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(out, out.end()));
        return out;
    }
    std::multiset<QString> removed(const std::multiset<QString>& before) const {
        const auto now = snapshot();
        std::multiset<QString> out;
        std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::inserter(out, out.end()));
        return out;
    }
};

class EveryStep : public LostReplies, public ::testing::WithParamInterface<Case> {};

TEST_P(EveryStep, TheRouterHoldsWhatTheTextSays) {
    const Case c = GetParam();
    // A trunk port's VLAN of the shop's own, beside what the creation makes.
    sim->router.addItem(QStringLiteral("/interface/bridge/vlan"),
                        {{QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                         {QStringLiteral("vlan-ids"), QStringLiteral("100")},
                         {QStringLiteral("tagged"), QStringLiteral("ether5")}});
    open();
    const auto before = snapshot();
    sim->server->addFault(faultOf(c));
    const bool made = createDriven(QStringLiteral("Guest"));
    sim->server->clearFaults();
    // The router answers again; late replies have come.
    clock.advance(2min);
    test::drainEvents();

    EXPECT_TRUE(removed(before).empty()) << "a row that was there before the creation is gone";
    if (made) {
        EXPECT_TRUE(kSteps[c.step].mayFail || c.fault != Fault::restart) << "a failed step reported as made";
        ASSERT_TRUE(servers->lastCreated());
        EXPECT_TRUE(
            sim->router.findItem(QStringLiteral("/ip/hotspot"), QStringLiteral("name"), QStringLiteral("hs-Guest")));
        return;
    }
    ASSERT_FALSE(kSteps[c.step].mayFail && c.fault != Fault::restart) << "a list member's lost reply stopped it";
    const QString said = text().value_or(QString());
    const auto left = added(before);
    if (said.endsWith(QLatin1String("Everything it had already made was removed."))) {
        EXPECT_TRUE(left.empty()) << "said removed, but left: " << left.begin()->toStdString();
        // Nothing stands in the way of trying again.
        EXPECT_TRUE(createDriven(QStringLiteral("Guest"))) << text().value_or(QString()).toStdString();
        return;
    }
    // A reachable router is always cleaned up; a restarted one may keep parts: the text names those read
    // back as there, and those it could not read back.
    EXPECT_EQ(c.fault, Fault::restart) << said.toStdString();
    const auto listed = [&](const QString& lead) {
        const qsizetype at = said.indexOf(lead);
        if (at < 0) return QStringList{};
        QString list = said.mid(at).section(QLatin1Char('\n'), 0, 0).section(QStringLiteral(": "), 1);
        list.chop(1);
        return list.split(QStringLiteral(", "));
    };
    const QStringList there = listed(QStringLiteral("Left on Front r1: "));
    const QStringList unread = listed(QStringLiteral("Not read back, as Front r1 did not answer"));
    EXPECT_FALSE(there.isEmpty() && unread.isEmpty()) << said.toStdString();
    EXPECT_GE(qsizetype(left.size()), there.size()) << said.toStdString();
    EXPECT_LE(qsizetype(left.size()), there.size() + unread.size()) << said.toStdString();
}

QList<Case> allCases() {
    QList<Case> out;
    for (int s = 0; s < int(std::size(kSteps)); ++s)
        for (Fault f : {Fault::lost, Fault::late, Fault::restart}) out.push_back({s, f});
    return out;
}

INSTANTIATE_TEST_SUITE_P(HotspotCreation, EveryStep, ::testing::ValuesIn(allCases()), caseName);

// A creation whose reply to one of its sentences is lost after the router
// applied it, or comes past the deadline: the router is read before anything
// is undone, so the part it holds counts as made, the creation goes on, and
// the router ends with one whole hotspot and nothing sent twice.
TEST_F(LostReplies, ACreationWhoseReplyIsLostAfterTheRouterAppliedItGoesOn) {
    const Step* pool = &kSteps[5];
    const Step* server = &kSteps[9];
    open();
    for (const Step* step : {pool, server}) {
        for (const Fault f : {Fault::lost, Fault::late}) {
            SCOPED_TRACE(std::string(step->command) + " " + test::writeFaultName(f));
            const auto before = snapshot();
            sim->server->clearReceived();
            sim->server->addFault(test::simFaultAt(QString::fromLatin1(step->command), step->after, f));
            const bool made = createDriven(QStringLiteral("Guest"));
            sim->server->clearFaults();
            clock.advance(2min);
            test::drainEvents();

            EXPECT_TRUE(made) << text().value_or(QString()).toStdString();
            EXPECT_EQ(text(), std::nullopt);
            ASSERT_TRUE(servers->lastCreated());
            EXPECT_EQ(servers->lastCreated()->value(QStringLiteral("name")).toString(),
                      QStringLiteral("vlan_hs_Guest"));
            // The ten sentences went once each, and the router holds each part once.
            EXPECT_EQ(writes().size(), 10);
            EXPECT_EQ(added(before).size(), 10u);
            EXPECT_TRUE(removed(before).empty());
            ASSERT_TRUE(remove(QStringLiteral("vlan_hs_Guest"))) << text().value_or(QString()).toStdString();
        }
    }
}

// A deletion whose router loses the reply of one of its removals after the
// row went, or answers past the deadline: the router is read before the shop
// is told, so the deletion goes on, ends as done and leaves the router as it
// was before the hotspot was made.
TEST_F(LostReplies, ADeletionWhoseRemovalReplyIsLostIsJudgedByTheRouter) {
    struct Removal {
        const char* command;
        int after;
    };
    const Removal removals[] = {
        {"/ip/hotspot/remove", 0},
        {"/ip/hotspot/profile/remove", 0},
        {"/ip/dhcp-server/remove", 0},
        {"/ip/address/remove", 0},
        {"/ip/dhcp-server/network/remove", 0},
        {"/ip/pool/remove", 0},
        {"/interface/list/member/remove", 0},
        {"/interface/list/member/remove", 1},
        {"/interface/vlan/remove", 0},
        {"/interface/bridge/vlan/remove", 0},
    };
    open();
    const auto before = snapshot();
    for (const Removal& r : removals) {
        for (const Fault f : {Fault::lost, Fault::late}) {
            SCOPED_TRACE(std::string(r.command) + " " + std::to_string(r.after) + " " + test::writeFaultName(f));
            ASSERT_TRUE(createDriven(QStringLiteral("Guest"))) << text().value_or(QString()).toStdString();
            sim->server->addFault(test::simFaultAt(QString::fromLatin1(r.command), r.after, f));
            auto out = test::capture(servers->deleteHotspotServer(QStringLiteral("vlan_hs_Guest")));
            ASSERT_TRUE(test::drive(clock, [&] { return out->done; }, 30min, {2000, 500ms}))
                << "the deletion did not end";
            sim->server->clearFaults();
            clock.advance(2min);
            test::drainEvents();

            EXPECT_TRUE(out->value.value_or(false)) << text().value_or(QString()).toStdString();
            EXPECT_FALSE(servers->error()) << servers->error().value_or(QString()).toStdString();
            const auto left = added(before);
            EXPECT_TRUE(left.empty()) << "left: " << (left.empty() ? std::string() : left.begin()->toStdString());
            // The next round starts from the clean router.
            if (!left.empty()) remove(QStringLiteral("vlan_hs_Guest"));
            ASSERT_TRUE(added(before).empty()) << "the router was not left clean";
        }
    }
}

// A bridge VLAN row the shop made by hand keeps its id from a new hotspot and
// survives the clean-up of a failed creation.
TEST_F(LostReplies, TheShopsOwnBridgeVlanKeepsItsIdAndItsRow) {
    struct Row {
        const char* vlanIds;
        const char* picked;
    };
    for (const Row& row : {Row{"100", "101"}, Row{"100,101", "102"}, Row{"99-104", "105"}}) {
        SCOPED_TRACE(row.vlanIds);
        sim->router.clearMenu(QStringLiteral("/interface/bridge/vlan"));
        sim->router.addItem(QStringLiteral("/interface/bridge/vlan"),
                            {{QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                             {QStringLiteral("vlan-ids"), QString::fromLatin1(row.vlanIds)},
                             {QStringLiteral("tagged"), QStringLiteral("ether5")}});
        open();
        const auto before = snapshot();
        SimFault trap;
        trap.kind = SimFault::Kind::Trap;
        trap.command = QStringLiteral("/ip/pool/add");
        sim->server->addFault(trap);
        sim->server->clearReceived();
        EXPECT_FALSE(createDriven(QStringLiteral("Guest")));
        sim->server->clearFaults();
        EXPECT_EQ(snapshot(), before);
        bool sentPicked = false;
        for (const auto& r : sim->server->received())
            if (r.words.value(0) == QLatin1String("/interface/bridge/vlan/add"))
                sentPicked = r.words.contains(QStringLiteral("=vlan-ids=") + QString::fromLatin1(row.picked));
        EXPECT_TRUE(sentPicked);
        EXPECT_EQ(text().value_or(QString()).endsWith(QLatin1String("Everything it had already made was removed.")),
                  true);
        servers.reset();
    }
}

// A row of the name a creation gives its part, left on the router before it
// (by the shop, or by an earlier hotspot's removal that did not take): the
// router refuses the add, the refusal's reply is lost, and the clean-up
// removes what the creation made but not that row.
TEST_F(LostReplies, ARowOfTheSameNameFromBeforeSurvivesTheCleanUpOfALostRefusal) {
    struct Row {
        const char* menu;
        sim::SimItem item;
        const char* command;
    };
    const std::vector<Row> rows{
        {"/ip/pool",
         {{QStringLiteral("name"), QStringLiteral("hs-pool-Guest")},
          {QStringLiteral("ranges"), QStringLiteral("10.99.0.1-10.99.0.9")}},
         "/ip/pool/add"},
        {"/ip/dhcp-server",
         {{QStringLiteral("name"), QStringLiteral("dhcp-Guest")},
          {QStringLiteral("interface"), QStringLiteral("ether1")}},
         "/ip/dhcp-server/add"},
        {"/ip/hotspot/profile",
         {{QStringLiteral("name"), QStringLiteral("hsprof-Guest")},
          {QStringLiteral("dns-name"), QStringLiteral("old-guest.wifi")}},
         "/ip/hotspot/profile/add"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        const QString menu = QString::fromLatin1(row.menu);
        const QString id = sim->router.addItem(menu, row.item);
        open();
        const auto before = snapshot();
        SimFault lostRefusal;
        lostRefusal.kind = SimFault::Kind::DropAfter;
        lostRefusal.command = QString::fromLatin1(row.command);
        sim->server->addFault(lostRefusal);
        EXPECT_FALSE(createDriven(QStringLiteral("Guest")));
        sim->server->clearFaults();
        clock.advance(2min);
        test::drainEvents();

        EXPECT_TRUE(removed(before).empty()) << "the earlier row is gone";
        const auto left = added(before);
        EXPECT_TRUE(left.empty()) << "left: " << (left.empty() ? std::string() : left.begin()->toStdString());
        EXPECT_TRUE(text().value_or(QString()).endsWith(QLatin1String("Everything it had already made was removed.")))
            << text().value_or(QString()).toStdString();
        sim->router.removeItem(menu, id);
        servers.reset();
    }
}

TEST(HotspotVlanIds, BridgeVlanListsAndRangesCountAsUsed) {
    const auto rows = [](const char* key, std::initializer_list<const char*> values) {
        RouterRows out;
        for (const char* v : values) out.append(RouterRow{{QString::fromLatin1(key), QString::fromLatin1(v)}});
        return out;
    };
    struct Row {
        std::initializer_list<const char*> bridge;
        int next;
    };
    for (const Row& r :
         {Row{{}, 101}, Row{{"101"}, 102}, Row{{"101,102", "103-105"}, 106}, Row{{"x", "104-101", ""}, 101}}) {
        EXPECT_EQ(nextHotspotVlanId(rows("vlan-id", {"100"}), rows("vlan-ids", r.bridge)), r.next);
    }
}

} // namespace
} // namespace qm::hstest
