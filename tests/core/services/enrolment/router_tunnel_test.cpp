#include "core/services/enrolment/router_tunnel.h"

#include "tests/core/services/enrolment/enrolment_sim_fixture.h"
#include "tests/support/task_outcome.h"
#include "tests/support/write_faults.h"

namespace qm {
namespace {

const QString kPrivate = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
const QString kRelayKey = QString::fromLatin1(EnrolmentSettings::kDefaultRelayPublicKey);

EnrolmentSettings settings() {
    EnrolmentSettings s;
    s.relayTunnelEndpoint = QStringLiteral("127.0.0.1");
    return s;
}

RouterRow toRow(const sim::SimItem& item) {
    RouterRow r;
    for (auto it = item.cbegin(); it != item.cend(); ++it) r.insert(it.key(), it.value());
    return r;
}

class TunnelTest : public test::EnrolmentSim {
protected:
    RouterTunnel tunnel() { return RouterTunnel(commands(), settings()); }
    RouterTunnel::Record record(QString allowed = QStringLiteral("10.0.3.7/32")) {
        return {kPrivate, std::move(allowed), {QStringLiteral("secret")}};
    }
    void addCompleteTunnel() {
        router.addItem(QStringLiteral("/interface/wireguard"), {{QStringLiteral("name"), QStringLiteral("quillmeade")},
                                                                {QStringLiteral("private-key"), kPrivate}});
        router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("interface"), QStringLiteral("quillmeade")},
                                                       {QStringLiteral("address"), QStringLiteral("10.0.3.7/21")}});
        router.addItem(
            QStringLiteral("/interface/wireguard/peers"),
            {{QStringLiteral("interface"), QStringLiteral("quillmeade")}, {QStringLiteral("public-key"), kRelayKey}});
        router.addItem(QStringLiteral("/ip/firewall/nat"),
                       {{QStringLiteral("chain"), QStringLiteral("srcnat")},
                        {QStringLiteral("action"), QStringLiteral("masquerade")},
                        {QStringLiteral("out-interface"), QStringLiteral("quillmeade")},
                        {QStringLiteral("comment"), QStringLiteral("quillmeade-nat")}});
    }
};

TEST(RouterTunnelRules, RouterSideAddressOnlyForTunnelHosts) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.3.7/32", "10.0.3.7/21"},
        {" 10.0.0.2/32 ", "10.0.0.2/21"},
        {"10.0.7.254/32", "10.0.7.254/21"},
        {"10.0.3.7", nullptr},
        {"0.0.0.0", nullptr},
        {"10.0.0.1/32", nullptr},
        {"10.0.0.0/32", nullptr},
        {"10.0.7.255/32", nullptr},
        {"10.0.8.1/32", nullptr},
        {"192.168.1.5/32", nullptr},
        {"10.0.3.7/24", nullptr},
        {"10.0.3.7/32/32", nullptr},
    };
    for (const auto& [in, want] : cases) {
        const auto got = RouterTunnel::routerSideAddress(QString::fromLatin1(in));
        if (want)
            EXPECT_EQ(got, QString::fromLatin1(want)) << in;
        else
            EXPECT_FALSE(got.has_value()) << in;
    }
}

TEST(RouterTunnelRules, NatCounts) {
    auto row = [](QString comment, QString outIf, QString disabled, QString invalid) {
        return RouterRow{{QStringLiteral("comment"), comment},
                         {QStringLiteral("chain"), QStringLiteral("srcnat")},
                         {QStringLiteral("action"), QStringLiteral("masquerade")},
                         {QStringLiteral("out-interface"), outIf},
                         {QStringLiteral("disabled"), disabled},
                         {QStringLiteral("invalid"), invalid}};
    };
    const RouterRow live = row(QStringLiteral("quillmeade-nat"), QStringLiteral("quillmeade"), QStringLiteral("false"),
                               QStringLiteral("false"));
    const RouterRow invalid =
        row(QStringLiteral("quillmeade-nat"), QString(), QStringLiteral("no"), QStringLiteral("yes"));
    const RouterRow otherComment =
        row(QStringLiteral("mine"), QStringLiteral("quillmeade"), QStringLiteral("false"), QStringLiteral("false"));
    const RouterRow foreign =
        row(QStringLiteral("defconf"), QStringLiteral("ether1"), QStringLiteral("false"), QStringLiteral("false"));
    EXPECT_EQ(RouterTunnel::natCounts({live, invalid}), std::make_pair(0, 1));
    EXPECT_EQ(RouterTunnel::natCounts({invalid}), std::make_pair(0, 0));
    EXPECT_EQ(RouterTunnel::natCounts({otherComment, foreign}), std::make_pair(0, 1));
    EXPECT_EQ(RouterTunnel::natCounts({row(QStringLiteral("quillmeade-nat"), QStringLiteral("quillmeade"),
                                           QStringLiteral("yes"), QStringLiteral("false"))}),
              std::make_pair(1, 0));
}

TEST_F(TunnelTest, BuildOnAResetRouter) {
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), QStringLiteral("wireguard-keepalive")}});
    test::run(tunnel().build(record(), QStringLiteral("10.0.3.7/21")));
    const auto ifs = items("/interface/wireguard");
    ASSERT_EQ(ifs.size(), 1);
    EXPECT_EQ(ifs[0].value(QStringLiteral("listen-port")), QStringLiteral("51820"));
    EXPECT_EQ(ifs[0].value(QStringLiteral("private-key")), kPrivate);
    EXPECT_EQ(ifs[0].value(QStringLiteral("public-key")).size(), 44) << "the router shows its public key";
    const auto addrs =
        router.findItem(QStringLiteral("/ip/address"), QStringLiteral("interface"), QStringLiteral("quillmeade"));
    ASSERT_TRUE(addrs);
    EXPECT_EQ(addrs->value(QStringLiteral("address")), QStringLiteral("10.0.3.7/21"));
    const auto peers = items("/interface/wireguard/peers");
    ASSERT_EQ(peers.size(), 1);
    EXPECT_EQ(peers[0].value(QStringLiteral("public-key")), kRelayKey);
    EXPECT_EQ(peers[0].value(QStringLiteral("endpoint-address")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(peers[0].value(QStringLiteral("endpoint-port")), QStringLiteral("51820"));
    EXPECT_EQ(peers[0].value(QStringLiteral("persistent-keepalive")), QStringLiteral("25"));
    EXPECT_EQ(peers[0].value(QStringLiteral("allowed-address")), QStringLiteral("0.0.0.0/0"));
    EXPECT_TRUE(router.findItem(QStringLiteral("/ip/firewall/nat"), QStringLiteral("comment"),
                                QStringLiteral("quillmeade-nat")));
    EXPECT_FALSE(router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"),
                                 QStringLiteral("wireguard-keepalive")));
    EXPECT_TRUE(test::run(tunnel().check(record())).isEmpty());
}

TEST_F(TunnelTest, BuildKeepsWhatIsRightAndMendsTheRest) {
    router.addItem(QStringLiteral("/interface/wireguard"), {{QStringLiteral("name"), QStringLiteral("quillmeade")},
                                                            {QStringLiteral("listen-port"), QStringLiteral("13231")},
                                                            {QStringLiteral("private-key"), QStringLiteral("old")}});
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("interface"), QStringLiteral("quillmeade")},
                                                   {QStringLiteral("address"), QStringLiteral("10.0.3.7/21")}});
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("interface"), QStringLiteral("quillmeade")},
                                                   {QStringLiteral("address"), QStringLiteral("10.0.1.9/21")}});
    router.addItem(QStringLiteral("/interface/wireguard/peers"),
                   {{QStringLiteral("interface"), QStringLiteral("quillmeade")},
                    {QStringLiteral("public-key"), kRelayKey},
                    {QStringLiteral("endpoint-address"), QStringLiteral("198.51.100.1")}});
    router.addItem(QStringLiteral("/ip/firewall/nat"), {{QStringLiteral("chain"), QStringLiteral("srcnat")},
                                                        {QStringLiteral("action"), QStringLiteral("masquerade")},
                                                        {QStringLiteral("out-interface"), QStringLiteral("quillmeade")},
                                                        {QStringLiteral("comment"), QStringLiteral("quillmeade-nat")},
                                                        {QStringLiteral("disabled"), QStringLiteral("true")}});
    test::run(tunnel().build(record(), QStringLiteral("10.0.3.7/21")));
    const auto ifs = items("/interface/wireguard");
    ASSERT_EQ(ifs.size(), 1);
    EXPECT_EQ(ifs[0].value(QStringLiteral("listen-port")), QStringLiteral("13231"));
    EXPECT_EQ(ifs[0].value(QStringLiteral("private-key")), kPrivate);
    QStringList addresses;
    for (const auto& a : items("/ip/address"))
        if (a.value(QStringLiteral("interface")) == QLatin1String("quillmeade"))
            addresses << a.value(QStringLiteral("address"));
    EXPECT_EQ(addresses, QStringList{QStringLiteral("10.0.3.7/21")});
    EXPECT_EQ(items("/interface/wireguard/peers").value(0).value(QStringLiteral("endpoint-address")),
              QStringLiteral("198.51.100.1"));
    int tunnelNat = 0;
    for (const auto& n : items("/ip/firewall/nat"))
        if (RouterTunnel::isTunnelNatRow(toRow(n))) {
            ++tunnelNat;
            EXPECT_EQ(n.value(QStringLiteral("disabled")), QStringLiteral("no"));
        }
    EXPECT_EQ(tunnelNat, 1) << "re-enabled, not added twice";
    EXPECT_EQ(sent(QStringLiteral("/ip/address/add")).size(), 0);
}

TEST_F(TunnelTest, AnEmptyNatTableGetsNoRule) {
    router.clearMenu(QStringLiteral("/ip/firewall/nat"));
    test::run(tunnel().build(record(), QStringLiteral("10.0.3.7/21")));
    EXPECT_TRUE(items("/ip/firewall/nat").isEmpty());
    EXPECT_TRUE(test::run(tunnel().check(record())).isEmpty()) << "an empty table is unreadable, not missing";
}

TEST_F(TunnelTest, CheckFindingsAndRepairs) {
    struct Case {
        const char* name;
        std::function<void(sim::SimRouter&)> damage;
        QStringList findings;
        QStringList writes;
    };
    const auto setWhere = [](sim::SimRouter& r, const char* menu, const char* key, const char* value, sim::SimItem v) {
        const auto item = r.findItem(QString::fromLatin1(menu), QString::fromLatin1(key), QString::fromLatin1(value));
        r.updateItem(QString::fromLatin1(menu), item->value(QStringLiteral(".id")), v);
    };
    const Case cases[] = {
        {"complete", [](sim::SimRouter&) {}, {}, {}},
        {"interface disabled",
         [&](sim::SimRouter& r) {
             setWhere(r, "/interface/wireguard", "name", "quillmeade", {{"disabled", "true"}});
         },
         {QStringLiteral("interface disabled")},
         {QStringLiteral("/interface/wireguard/set"), QStringLiteral("/interface/wireguard/set")}},
        {"invalid nat alone",
         [&](sim::SimRouter& r) {
             setWhere(r, "/ip/firewall/nat", "comment", "quillmeade-nat", {{"invalid", "true"}, {"out-interface", ""}});
         },
         {QStringLiteral("nat missing")},
         {QStringLiteral("/ip/firewall/nat/set"), QStringLiteral("/interface/wireguard/set")}},
        {"wrong address and a foreign peer",
         [&](sim::SimRouter& r) {
             setWhere(r, "/ip/address", "interface", "quillmeade", {{"address", "10.0.5.5/21"}});
             setWhere(r, "/interface/wireguard/peers", "interface", "quillmeade", {{"public-key", "other"}});
         },
         {QStringLiteral("address missing"), QStringLiteral("peer missing")},
         {QStringLiteral("/ip/address/remove"), QStringLiteral("/ip/address/add"),
          QStringLiteral("/interface/wireguard/peers/add"), QStringLiteral("/interface/wireguard/set")}},
        {"interface and peer missing",
         [](sim::SimRouter& r) {
             r.clearMenu(QStringLiteral("/interface/wireguard"));
             r.clearMenu(QStringLiteral("/interface/wireguard/peers"));
         },
         {QStringLiteral("interface missing"), QStringLiteral("peer missing")},
         {QStringLiteral("/interface/wireguard/add"), QStringLiteral("/interface/wireguard/peers/add")}},
    };
    for (const Case& c : cases) {
        for (const char* m : {"/interface/wireguard", "/interface/wireguard/peers", "/ip/firewall/nat", "/ip/address"})
            router.clearMenu(QString::fromLatin1(m));
        addCompleteTunnel();
        c.damage(router);
        EXPECT_EQ(test::run(tunnel().check(record())), c.findings) << c.name;
        server->clearReceived();
        EXPECT_EQ(test::run(tunnel().repair(record())), std::nullopt) << c.name;
        EXPECT_EQ(writes(), c.writes) << c.name;
        EXPECT_TRUE(test::run(tunnel().check(record())).isEmpty()) << c.name << ": repaired";
    }
}

// A repair write whose reply is lost after the router took it, or comes past
// the deadline: the router is read before the repair is called failed. A
// tunnel the read finds whole was rebuilt; one still missing a part was not.
TEST_F(TunnelTest, ARepairWriteWhoseReplyIsLostOrLateIsJudgedByTheTunnel) {
    struct Case {
        const char* name;
        std::function<void(sim::SimRouter&)> damage;
        const char* command;
        int after;
        bool rebuilt;
    };
    const Case cases[] = {
        {"the stored key put back",
         [](sim::SimRouter& r) {
             const auto wg = r.findItem(QStringLiteral("/interface/wireguard"), QStringLiteral("name"),
                                        QStringLiteral("quillmeade"));
             r.updateItem(QStringLiteral("/interface/wireguard"), wg->value(QStringLiteral(".id")),
                          {{QStringLiteral("disabled"), QStringLiteral("true")}});
         },
         "/interface/wireguard/set", 1, true},
        {"the last part added",
         [](sim::SimRouter& r) {
             r.clearMenu(QStringLiteral("/interface/wireguard"));
             r.clearMenu(QStringLiteral("/interface/wireguard/peers"));
         },
         "/interface/wireguard/peers/add", 0, true},
        {"a part before the last",
         [](sim::SimRouter& r) {
             r.clearMenu(QStringLiteral("/interface/wireguard"));
             r.clearMenu(QStringLiteral("/interface/wireguard/peers"));
         },
         "/interface/wireguard/add", 0, false},
    };
    for (const Case& c : cases) {
        for (const test::WriteFault fault : {test::WriteFault::lost, test::WriteFault::late}) {
            SCOPED_TRACE(std::string(c.name) + " " + test::writeFaultName(fault));
            for (const char* m :
                 {"/interface/wireguard", "/interface/wireguard/peers", "/ip/firewall/nat", "/ip/address"})
                router.clearMenu(QString::fromLatin1(m));
            addCompleteTunnel();
            c.damage(router);
            server->addFault(test::simFaultAt(QString::fromLatin1(c.command), c.after, fault));
            RouterTunnel t = tunnel();
            auto out = test::capture(t.repair(record()));
            ASSERT_TRUE(test::drive(
                clock, [&] { return out->done; }, std::chrono::minutes(15)));
            server->clearFaults();
            ASSERT_TRUE(out->value.has_value());
            if (c.rebuilt) {
                EXPECT_EQ(*out->value, std::nullopt) << out->value->value_or(QString()).toStdString();
            } else {
                ASSERT_TRUE(out->value->has_value());
                EXPECT_TRUE((*out->value)->startsWith(QStringLiteral("Could not rebuild the tunnel: ")));
            }
            EXPECT_EQ(test::run(tunnel().check(record())).isEmpty(), c.rebuilt);
        }
    }
}

// A build write whose reply is lost after the router took it, or comes past
// the deadline: the router is read again and only what it still lacks is
// written, so the tunnel is built once, with no part twice.
TEST_F(TunnelTest, ABuildWriteWhoseReplyIsLostOrLateIsReadBackAndTheBuildGoesOn) {
    for (const char* command : {"/interface/wireguard/add", "/ip/address/add", "/interface/wireguard/peers/add",
                                "/ip/firewall/nat/add"}) {
        for (const test::WriteFault fault : {test::WriteFault::lost, test::WriteFault::late}) {
            SCOPED_TRACE(std::string(command) + " " + test::writeFaultName(fault));
            for (const char* m :
                 {"/interface/wireguard", "/interface/wireguard/peers", "/ip/firewall/nat", "/ip/address"})
                router.clearMenu(QString::fromLatin1(m));
            router.addItem(QStringLiteral("/ip/firewall/nat"), {{QStringLiteral("chain"), QStringLiteral("srcnat")},
                                                               {QStringLiteral("action"), QStringLiteral("masquerade")},
                                                               {QStringLiteral("out-interface"), QStringLiteral("ether1")}});
            server->addFault(test::simFaultAt(QString::fromLatin1(command), 0, fault));
            RouterTunnel t = tunnel();
            auto out = test::capture(t.build(record(), QStringLiteral("10.0.3.7/21")));
            ASSERT_TRUE(test::drive(
                clock, [&] { return out->done; }, std::chrono::minutes(15)));
            server->clearFaults();
            EXPECT_FALSE(out->error) << out->errorText().toStdString();
            EXPECT_TRUE(test::run(tunnel().check(record())).isEmpty());
            EXPECT_EQ(items("/interface/wireguard").size(), 1);
            EXPECT_EQ(items("/ip/address").size(), 1);
            EXPECT_EQ(items("/interface/wireguard/peers").size(), 1);
            EXPECT_EQ(items("/ip/firewall/nat").size(), 2);
        }
    }
}

TEST_F(TunnelTest, RepairRefusesUnfinishedRecordsAndHidesSecrets) {
    EXPECT_EQ(test::run(tunnel().repair({QString(), QStringLiteral("10.0.3.7/32"), {}})),
              QStringLiteral(
                  "This router has no WireGuard key stored. Remove it and add it again so the server can issue one."));
    for (const char* allowed : {"0.0.0.0", "10.0.3.7", "10.0.0.1/32"})
        EXPECT_EQ(test::run(tunnel().repair(record(QString::fromLatin1(allowed)))), RouterTunnel::neverEnrolledText())
            << allowed;
    EXPECT_TRUE(sent().isEmpty()) << "refused before any command";

    router.setHandler(QStringLiteral("/interface/wireguard/add"),
                      [](sim::SimRouter&, const sim::SimRequest& req) -> sim::SimReply {
                          throw sim::SimTrap(QStringLiteral("bad key ") +
                                             req.attribute(QStringLiteral("private-key")).value_or(QString()) +
                                             QStringLiteral(" for secret"));
                      });
    const auto text = test::run(tunnel().repair(record()));
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->startsWith(QStringLiteral("Could not rebuild the tunnel: "))) << text->toStdString();
    EXPECT_FALSE(text->contains(kPrivate)) << text->toStdString();
    EXPECT_FALSE(text->contains(QStringLiteral(" secret"))) << text->toStdString();
}

} // namespace
} // namespace qm
