// The hotspot servers view model on the simulated router: the pure rules, the
// ten sentences of a creation and their rollback, deletion and port moves.
#include "core/routeros/router_error_text.h"
#include "core/scripts/lease_idle_queue_judges.h"
#include "features/network/model/hotspot_server_names.h"
#include "l10n/app_localizations.h"
#include "tests/features/network/hotspot_servers_test_fixture.h"
#include "tools/routersim/sim_hotspot.h"

namespace qm::hstest {
namespace {

using sim::SimFault;

// Sanitising trims the ends and turns every character other than a plain letter, a digit or an
// underscore into an underscore. The DNS name is made from that result: lower case, runs of
// underscores as one hyphen, none at either end, at most 40 characters before ".wifi".
TEST(HotspotServerNames, NamesAndDnsLabels) {
    struct Case {
        QString input;
        QString sanitised;
        QString dns;
    };
    const QString sixty(60, QLatin1Char('a'));
    // "Café Wi-Fi" shows both steps: é, the space and the hyphen each become an underscore, giving
    // "Caf__Wi_Fi", and then "caf-wi-fi.wifi". In the last case the 40th character is the hyphen;
    // it is dropped after the cut, so 39 letters remain. "***" leaves no letter or digit and so no
    // DNS name.
    const std::vector<Case> cases{
        {QStringLiteral("  Guest "), QStringLiteral("Guest"), QStringLiteral("guest.wifi")},
        {QStringLiteral("My Shop"), QStringLiteral("My_Shop"), QStringLiteral("my-shop.wifi")},
        {QStringLiteral("Café Wi-Fi"), QStringLiteral("Caf__Wi_Fi"), QStringLiteral("caf-wi-fi.wifi")},
        {QStringLiteral("***"), QStringLiteral("___"), QString()},
        {QStringLiteral("__a__b__"), QStringLiteral("__a__b__"), QStringLiteral("a-b.wifi")},
        {sixty, sixty, QString(40, QLatin1Char('a')) + QStringLiteral(".wifi")},
        {QString(39, QLatin1Char('a')) + QStringLiteral("_b"), QString(39, QLatin1Char('a')) + QStringLiteral("_b"),
         QString(39, QLatin1Char('a')) + QStringLiteral(".wifi")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitiseHotspotName(c.input), c.sanitised) << c.input.toStdString();
        // The DNS name is derived from the sanitised name, not from what was typed.
        EXPECT_EQ(hotspotDnsNameFor(sanitiseHotspotName(c.input)), c.dns) << c.input.toStdString();
    }
}

// The octet is used twice, as the second and the third number of the gateway. The /22 begins at
// the third number rounded down to a multiple of 4: 30 gives 28, 40 stays 40, 50 gives 48 and 250
// gives 248.
TEST(HotspotServerNames, NetworksVlanIdsAndOctets) {
    struct Net {
        int octet;
        const char* gateway;
        const char* network;
        const char* pool;
    };
    for (const Net& n :
         {Net{30, "10.30.30.254", "10.30.28.0", "10.30.28.1-10.30.30.253,10.30.30.255-10.30.31.253"},
          Net{40, "10.40.40.254", "10.40.40.0", "10.40.40.1-10.40.40.253,10.40.40.255-10.40.43.253"},
          Net{50, "10.50.50.254", "10.50.48.0", "10.50.48.1-10.50.50.253,10.50.50.255-10.50.51.253"},
          Net{250, "10.250.250.254", "10.250.248.0", "10.250.248.1-10.250.250.253,10.250.250.255-10.250.251.253"}}) {
        const HotspotNetwork net = HotspotNetwork::forOctet(n.octet);
        EXPECT_EQ(net.gateway, QString::fromLatin1(n.gateway));
        EXPECT_EQ(net.network, QString::fromLatin1(n.network));
        EXPECT_EQ(net.poolRanges, QString::fromLatin1(n.pool)) << n.octet;
    }
    // Makes router rows of a single field, one for each value.
    auto rows = [](const char* key, QStringList values) {
        RouterRows out;
        for (const QString& v : values) out.append(RouterRow{{QString::fromLatin1(key), v}});
        return out;
    };
    // Without any VLAN the first id is 100.
    EXPECT_EQ(nextHotspotVlanId({}), 100);
    // 100 to 104 are taken, so 105 is next; the low id 7 and the unreadable "x" do not disturb the
    // search.
    EXPECT_EQ(nextHotspotVlanId(rows("vlan-id", {"100", "101", "102", "103", "104", "7", "x"})), 105);
    EXPECT_EQ(nextHotspotSecondOctet({}), 30);
    // Candidates go up in tens: 30 and 40 are taken, so 50 is next.
    EXPECT_EQ(nextHotspotSecondOctet(rows("address", {"10.30.30.254/22", "10.40.40.254/22"})), 50);
    EXPECT_EQ(nextHotspotSecondOctet(rows("address", {"10.30.1.1/24", "10.60.1.1/24", "192.30.1.1/24", "10.40/8"})),
              40);
    QStringList all;
    // From 30 to 250 in tens makes 23 networks. With all of them in use there is no answer,
    // instead of a network used twice.
    for (int o = 30; o <= 250; o += 10) all << QStringLiteral("10.%1.0.1/24").arg(o);
    EXPECT_EQ(nextHotspotSecondOctet(rows("address", all)), std::nullopt);
    // The profile on the plain "hotspot" directory is passed over for the one with a theme, even
    // though it comes first.
    EXPECT_EQ(hotspotThemeDirectoryFrom(
                  {RouterRow{{QStringLiteral("html-directory"), QStringLiteral("hotspot")}},
                   RouterRow{{QStringLiteral("html-directory"), QStringLiteral("flash/quillmeade-theme")}}}),
              QStringLiteral("flash/quillmeade-theme"));
}

// Adds the refusal text and router refusals to the fixture. Each test calls open() itself, so it
// can change the router before the first read.
class HotspotServersTest : public HotspotServersFixture {
protected:
    // Empty when there is nothing to tell. English is fixed because the tests compare whole
    // sentences.
    std::optional<QString> text() const {
        return hotspotRefusalText(AppLocalizations::lookup(QStringLiteral("en")), *servers);
    }
    // Makes the router refuse a command; after lets that many matching sentences pass first, so 1
    // refuses the second one.
    void trap(const QString& command, int after = 0) {
        SimFault f;
        f.kind = SimFault::Kind::Trap;
        f.command = command;
        f.after = after;
        f.message = QStringLiteral("failure: refused by test");
        sim->server->addFault(f);
    }
};

TEST_F(HotspotServersTest, TheListShowsTheMainHotspotAndExtrasButNotPppoeManagementOrRentedPorts) {
    // A rented port's VLAN runs no hotspot; another VLAN the shop made on the bridge is listed.
    sim->router.addItem(QStringLiteral("/interface/vlan"),
                        {{QStringLiteral("name"), QStringLiteral("vlan_rent_ether4")},
                         {QStringLiteral("interface"), QStringLiteral("QM_Bridge")},
                         {QStringLiteral("vlan-id"), QStringLiteral("240")}});
    // Both added VLANs hang on QM_Bridge like the hotspot's own, so only the name tells the rented
    // one from the one to be listed.
    sim->router.addItem(QStringLiteral("/interface/vlan"), {{QStringLiteral("name"), QStringLiteral("vlan_cameras")},
                                                            {QStringLiteral("interface"), QStringLiteral("QM_Bridge")},
                                                            {QStringLiteral("vlan-id"), QStringLiteral("250")}});
    // Opened after the rows were added, so the first read already finds them.
    open();
    EXPECT_TRUE(servers->hasVlanLayout());
    ASSERT_EQ(servers->servers().size(), 2);
    const QVariantMap main = servers->servers()[0];
    EXPECT_EQ(main.value(QStringLiteral("name")).toString(), QStringLiteral("vlan_hotspot"));
    EXPECT_TRUE(main.value(QStringLiteral("built-in")).toBool());
    EXPECT_EQ(main.value(QStringLiteral("dns-name")).toString(), QStringLiteral("login.quillmeade.lan"));
    // The DNS name and the pool range are those of hsprof1 and hs-pool-main, which the hotspot1
    // row names.
    EXPECT_EQ(main.value(QStringLiteral("pool-range")).toString(), QStringLiteral("10.10.8.1-10.10.11.253"));
    const QVariantMap other = servers->servers()[1];
    EXPECT_EQ(other.value(QStringLiteral("name")).toString(), QStringLiteral("vlan_cameras"));
    // No hotspot runs on this VLAN, so the server and the DNS name are empty. The profile is still
    // filled, with a name built from the VLAN's, although the router has no such profile.
    EXPECT_EQ(other.value(QStringLiteral("server")).toString(), QString());
    EXPECT_EQ(other.value(QStringLiteral("profile")).toString(), QStringLiteral("hsprof-vlan_cameras"));
    EXPECT_EQ(other.value(QStringLiteral("dns-name")).toString(), QString());
}

TEST_F(HotspotServersTest, GuestIsMadeInTenSentencesAndDeletedWithoutATrace) {
    open();
    // The state that the deletion at the end has to bring back.
    const auto before = snapshot();
    // Drops what open() sent, so writes() holds the creation alone.
    sim->server->clearReceived();
    // The spaces around the name are meant: they must not reach any name on the router.
    ASSERT_TRUE(create(QStringLiteral(" Guest ")));
    const QString lease = QStringLiteral("=lease-script=") + leaseScriptSource();
    // The order matters because later rows refer to earlier ones: the address needs the VLAN
    // interface, the DHCP server needs the pool, and the hotspot needs both the pool and the
    // profile. The numbers come from the first free places, VLAN 100 and the network of octet 30.
    const QList<QStringList> expected{
        {"/interface/bridge/vlan/add", "=bridge=QM_Bridge", "=vlan-ids=100", "=tagged=QM_Bridge"},
        {"/interface/vlan/add", "=name=vlan_hs_Guest", "=interface=QM_Bridge", "=vlan-id=100"},
        {"/interface/list/member/add", "=list=LAN", "=interface=vlan_hs_Guest"},
        {"/interface/list/member/add", "=list=QM_HOTSPOT", "=interface=vlan_hs_Guest"},
        {"/ip/address/add", "=address=10.30.30.254/22", "=interface=vlan_hs_Guest", "=network=10.30.28.0"},
        {"/ip/pool/add", "=name=hs-pool-Guest", "=ranges=10.30.28.1-10.30.30.253,10.30.30.255-10.30.31.253"},
        {"/ip/dhcp-server/network/add", "=address=10.30.28.0/22", "=gateway=10.30.30.254", "=dns-server=10.30.30.254"},
        {"/ip/dhcp-server/add", "=name=dhcp-Guest", "=interface=vlan_hs_Guest", "=address-pool=hs-pool-Guest",
         "=disabled=no", lease},
        {"/ip/hotspot/profile/add", "=name=hsprof-Guest", "=hotspot-address=10.30.30.254", "=dns-name=guest.wifi",
         "=login-by=cookie,https,http-pap,http-chap,mac-cookie", "=html-directory=flash/quillmeade-theme"},
        {"/ip/hotspot/add", "=name=hs-Guest", "=interface=vlan_hs_Guest", "=address-pool=hs-pool-Guest",
         "=profile=hsprof-Guest", "=idle-timeout=5m", "=disabled=no"},
    };
    // Compares whole sentences, so an extra write, another order or a changed word fails.
    EXPECT_EQ(writes(), expected);
    ASSERT_TRUE(servers->lastCreated());
    EXPECT_EQ(servers->lastCreated()->value(QStringLiteral("dns-name")).toString(), QStringLiteral("guest.wifi"));
    ASSERT_EQ(servers->servers().size(), 2);
    EXPECT_EQ(servers->servers()[1].value(QStringLiteral("server")).toString(), QStringLiteral("hs-Guest"));
    EXPECT_EQ(text(), std::nullopt);

    // A login on the new VLAN lands on its own server.
    sim->router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("v1")}});
    // The login names only the interface it comes in on; the server it lands on has to follow from
    // that.
    sim::HotspotLogin login;
    login.user = QStringLiteral("v1");
    login.interface = QStringLiteral("vlan_hs_Guest");
    ASSERT_TRUE(sim::hotspotLogin(sim->router, login).accepted);
    EXPECT_EQ(sim->router.findItem(QStringLiteral("/ip/hotspot/active"), QStringLiteral("user"), QStringLiteral("v1"))
                  ->value(QStringLiteral("server")),
              QStringLiteral("hs-Guest"));
    // Ends the login's session, so the deletion below meets a hotspot with nobody on it.
    sim->router.clearMenu(QStringLiteral("/ip/hotspot/active"));

    // Two ports are put on the hotspot so that the deletion has something to move back.
    ASSERT_TRUE(await(
        servers->assignPorts(QStringLiteral("vlan_hs_Guest"), {QStringLiteral("ether3"), QStringLiteral("ether5")})));
    EXPECT_EQ(servers->portsOn(100), (QStringList{QStringLiteral("ether3"), QStringLiteral("ether5")}));
    ASSERT_TRUE(remove(QStringLiteral("vlan_hs_Guest")));
    // Both ports are reported in the order they stood on the VLAN.
    EXPECT_EQ(servers->movedBack(), (QStringList{QStringLiteral("ether3"), QStringLiteral("ether5")}));
    // The bridge ports are among the compared tables, so this also shows that the pvids are back
    // at 10.
    EXPECT_EQ(snapshot(), before);
    // The last created hotspot is forgotten once it has been deleted, so its details are not
    // offered any longer.
    EXPECT_FALSE(servers->lastCreated());
    EXPECT_EQ(servers->servers().size(), 1);
}

// The screens' flows run on the view model with the user's answers handed
// in: what is asked, in which order, and the line each flow ends with.
TEST_F(HotspotServersTest, TheFlowsAskThroughTheirQuestionsAndEndWithTheirLine) {
    open();
    // The flows build their lines with the app's current language, so the expected lines are
    // looked up there too and not written out in English.
    const auto& l = AppLocalizations::current();
    // The answers below read these variables by reference; changing name or confirm between two
    // flows changes the next answer.
    QStringList asked;
    std::optional<QString> name;
    bool confirm = true;
    int offeredCount = 0;
    HotspotServerAsks asks;
    // Notes that it was asked, then gives the current name, where an empty one stands for a
    // cancelled question.
    asks.name = [&]() -> QCoro::Task<std::optional<QString>> {
        asked << QStringLiteral("name");
        co_return name;
    };
    asks.ports = [&](QString server,
                     QList<QPair<QString, HotspotPortRole>> offered) -> QCoro::Task<std::optional<QStringList>> {
        asked << QStringLiteral("ports of ") + server;
        offeredCount = int(offered.size());
        // Without a port on offer there is nothing to pick, so the question counts as cancelled.
        if (offered.isEmpty()) co_return std::nullopt;
        co_return QStringList{offered.first().first};
    };
    asks.confirmDelete = [&](QString server) -> QCoro::Task<bool> {
        asked << QStringLiteral("delete ") + server;
        co_return confirm;
    };

    // A cancelled name makes nothing.
    EXPECT_FALSE(await(servers->create(asks)).has_value());
    // Still only the main hotspot is listed.
    EXPECT_EQ(servers->servers().size(), 1);

    // A new hotspot has its ports asked at once.
    name = QStringLiteral("Guest");
    const std::optional<HotspotFlowNote> made = await(servers->create(asks));
    ASSERT_TRUE(made.has_value());
    EXPECT_FALSE(made->failed);
    // The flow ends with the line about the ports, its last step, and not with one about the new
    // hotspot.
    EXPECT_EQ(made->text, l.format("hsPortsMoved", {QStringLiteral("1"), QStringLiteral("vlan_hs_Guest")}));
    // The picker chose the first port offered, so exactly one move was made.
    EXPECT_EQ(roles->moves.size(), 1);

    // A refused name ends with its refusal as a failure.
    name = QStringLiteral("***");
    const std::optional<HotspotFlowNote> refused = await(servers->create(asks));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->failed);
    // "***" holds no letter or digit, so the name is refused before the ports could be asked.
    EXPECT_EQ(refused->text, hotspotRefusalText(l, *servers).value_or(QString()));

    // The router's own hotspot is refused without asking; a "no" removes nothing.
    const QString own = servers->servers().first().value(QStringLiteral("name")).toString();
    // The main hotspot comes first in the list. The check of asked at the end shows that its
    // deletion was not put to the user.
    const std::optional<HotspotFlowNote> kept = await(servers->remove(own, asks));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->text, l.text("hsOwnHotspot"));
    confirm = false;
    // An empty note means there is nothing to report, as with the cancelled name.
    EXPECT_FALSE(await(servers->remove(QStringLiteral("vlan_hs_Guest"), asks)).has_value());
    EXPECT_EQ(servers->servers().size(), 2);
    confirm = true;
    const std::optional<HotspotFlowNote> gone = await(servers->remove(QStringLiteral("vlan_hs_Guest"), asks));
    EXPECT_EQ(servers->servers().size(), 1);
    // A deletion that worked may end with or without a line; only a failed one would be wrong
    // here.
    if (gone) {
        EXPECT_FALSE(gone->failed) << gone->text.toStdString();
    }

    EXPECT_GT(offeredCount, 0);
    // The order follows the flows: the cancelled name, Guest's name and its ports, the refused
    // name, then the deletion answered with no and the one answered with yes.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("name"), QStringLiteral("name"),
                                  QStringLiteral("ports of vlan_hs_Guest"), QStringLiteral("name"),
                                  QStringLiteral("delete vlan_hs_Guest"), QStringLiteral("delete vlan_hs_Guest")}));
}

// Lets each of the ten sentences fail in turn on the same router. The snapshot taken once at the
// start must fit after every round, so a row left by one round also fails the next ones.
TEST_F(HotspotServersTest, EachTrappedRowIsUndoneInReverse) {
    // In the order they are sent, so a row's index is also the number of sentences that went
    // before it.
    const QStringList rows{"/interface/bridge/vlan/add",
                           "/interface/vlan/add",
                           "/interface/list/member/add",
                           "/interface/list/member/add",
                           "/ip/address/add",
                           "/ip/pool/add",
                           "/ip/dhcp-server/network/add",
                           "/ip/dhcp-server/add",
                           "/ip/hotspot/profile/add",
                           "/ip/hotspot/add"};
    open();
    const auto before = snapshot();
    for (int row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(row + 1);
        // Takes away the last round's refusal, so that only one sentence fails at a time.
        sim->server->clearFaults();
        // Rows 2 and 3 are the same command for two lists. Letting one pass first makes the
        // refusal hit the second, QM_HOTSPOT.
        trap(rows[row], row == 3 ? 1 : 0);
        sim->server->clearReceived();
        const bool made = create(QStringLiteral("Guest"));
        if (row == 2 || row == 3) {
            // A list member that does not take stops nothing.
            EXPECT_TRUE(made);
            EXPECT_EQ(text(), std::nullopt);
            // The refusal is lifted before the deletion, which then has to cope with a hotspot
            // that may lack one of its list members.
            sim->server->clearFaults();
            ASSERT_TRUE(remove(QStringLiteral("vlan_hs_Guest")));
            EXPECT_EQ(snapshot(), before);
            continue;
        }
        EXPECT_FALSE(made);
        // The step named is the sentence the router refused, not the last one that worked.
        EXPECT_EQ(servers->failedStep(), rows[row]);
        EXPECT_FALSE(servers->rollbackIncomplete());
        // The first line is the router's refusal, the second the outcome of the rollback.
        EXPECT_EQ(text(), routerFailureLine(rows[row], servers->error()) +
                              QStringLiteral("\nEverything it had already made was removed."));
        EXPECT_EQ(snapshot(), before);
        // The removals ran last first.
        QStringList removed;
        for (const QStringList& w : writes())
            if (w.first().endsWith(QLatin1String("/remove"))) removed << w.first();
        QStringList made_;
        // Walks back from the row before the refused one and turns each "add" into "remove". For a
        // refused pool, index 5, that gives the address, two list members, the VLAN interface and
        // the bridge VLAN. For the first row the list is empty.
        for (int i = row - 1; i >= 0; --i) made_ << rows[i].chopped(3) + QStringLiteral("remove");
        EXPECT_EQ(removed, made_);
    }
}

TEST_F(HotspotServersTest, ATrappedUndoLeavesTheRollbackIncomplete) {
    open();
    // Two refusals: the first stops the creation at its sixth sentence, the second meets the
    // clean-up when it comes to the VLAN interface.
    trap(QStringLiteral("/ip/pool/add"));
    trap(QStringLiteral("/interface/vlan/remove"));
    EXPECT_FALSE(create(QStringLiteral("Guest")));
    EXPECT_TRUE(servers->rollbackIncomplete());
    // Asserted because the lines below read the text's content.
    ASSERT_TRUE(text());
    EXPECT_TRUE(text()->contains(
        QStringLiteral("Some of what it made could NOT be removed. Check the router before trying again.\n")));
    // What was read back as still there is named.
    EXPECT_TRUE(text()->endsWith(QStringLiteral("Left on Front r1: VLAN interface vlan_hs_Guest.")))
        << text()->toStdString();
    // The rest was still removed.
    EXPECT_FALSE(sim->router.findItem(QStringLiteral("/ip/address"), QStringLiteral("interface"),
                                      QStringLiteral("vlan_hs_Guest")));
}

TEST_F(HotspotServersTest, AnInterfaceThisCreationDidNotMakeIsNoIncompleteRollback) {
    // Holds the name that the creation is about to use, under an id it would not pick.
    sim->router.addItem(QStringLiteral("/interface/vlan"), {{QStringLiteral("name"), QStringLiteral("vlan_hs_Guest")},
                                                            {QStringLiteral("interface"), QStringLiteral("QM_Bridge")},
                                                            {QStringLiteral("vlan-id"), QStringLiteral("150")}});
    open();
    // The bridge VLAN is made first under the free id 100; then the interface is refused because
    // its name is taken.
    EXPECT_FALSE(create(QStringLiteral("Guest")));
    EXPECT_EQ(servers->failedStep(), QStringLiteral("/interface/vlan/add"));
    // An interface named vlan_hs_Guest is still there after the clean-up, but it stood there
    // before. Counting it as a leftover would send the shop looking for a problem, and removing it
    // would delete something this creation did not make.
    EXPECT_FALSE(servers->rollbackIncomplete());
    EXPECT_TRUE(sim->router.findItem(QStringLiteral("/interface/vlan"), QStringLiteral("name"),
                                     QStringLiteral("vlan_hs_Guest")));
}

TEST_F(HotspotServersTest, RefusalsSendNoWrite) {
    open();
    struct Case {
        QString name;
        QString text;
    };
    // Added after open(), so the creation must read the profiles again to find it. Its spaces and
    // capitals show that names are compared without either: "taken" gives taken.wifi.
    sim->router.addItem(QStringLiteral("/ip/hotspot/profile"),
                        {{QStringLiteral("name"), QStringLiteral("old")},
                         {QStringLiteral("dns-name"), QStringLiteral("  Taken.WiFi ")}});
    // Also set after open(). "FRONT" gives front.wifi, which matches without regard to case, and
    // the message shows the portal as it is written here.
    mainPortal = QStringLiteral("Front.wifi");
    const std::vector<Case> cases{
        {QStringLiteral("***"), QStringLiteral("Give the hotspot a name containing letters or numbers.")},
        {QStringLiteral("FRONT"),
         QStringLiteral("That name would take over Front.wifi, which the main hotspot answers on. Choose another.")},
        {QStringLiteral("taken"),
         QStringLiteral("Another hotspot already answers on taken.wifi. Choose another name.")},
    };
    for (const Case& c : cases) {
        sim->server->clearReceived();
        EXPECT_FALSE(create(c.name));
        EXPECT_EQ(text(), c.text);
        // Refused before the first sentence, so there is nothing to roll back.
        EXPECT_TRUE(writes().isEmpty());
    }
    // Every network taken: refused before any write.
    for (int o = 30; o <= 250; o += 10) address(QStringLiteral("10.%1.0.1/24").arg(o), QStringLiteral("ether1"));
    // The addresses above went straight into the tables; this drops the sentences of the earlier
    // cases.
    sim->server->clearReceived();
    EXPECT_FALSE(create(QStringLiteral("Guest")));
    EXPECT_EQ(text(), QStringLiteral("No free network is left for another hotspot."));
    EXPECT_TRUE(writes().isEmpty());
    // A refusal must also end the creating state, or the screen would stay busy.
    EXPECT_FALSE(servers->isCreating());
}

TEST_F(HotspotServersTest, WithoutTheVlanLayoutCreationAsksForTheMigration) {
    // Emptied before open(), so the first read finds no VLAN at all.
    sim->router.clearMenu(QStringLiteral("/interface/vlan"));
    open();
    EXPECT_FALSE(servers->hasVlanLayout());
    EXPECT_FALSE(create(QStringLiteral("Guest")));
    // No sentence was sent, so the failure line is built without a command in front.
    EXPECT_EQ(text(), routerFailureLine(std::nullopt, QStringLiteral("Migrate to the VLAN layout first.")));
}

TEST_F(HotspotServersTest, ADeletionWhoseRemovalFailsGoesOnAndNamesIt) {
    open();
    ASSERT_TRUE(create(QStringLiteral("Guest")));
    // Set after the creation, so that only the deletion meets it.
    trap(QStringLiteral("/ip/pool/remove"));
    // One failed removal makes the whole deletion count as failed, even though the others went
    // through.
    EXPECT_FALSE(remove(QStringLiteral("vlan_hs_Guest")));
    ASSERT_TRUE(servers->error());
    EXPECT_TRUE(servers->error()->contains(QStringLiteral("/ip/pool"))) << servers->error()->toStdString();
    // The pool the router would not remove stays. Nothing is rolled back as in a creation: the
    // hotspot and its VLAN are gone all the same.
    EXPECT_TRUE(
        sim->router.findItem(QStringLiteral("/ip/pool"), QStringLiteral("name"), QStringLiteral("hs-pool-Guest")));
    EXPECT_FALSE(sim->router.findItem(QStringLiteral("/interface/vlan"), QStringLiteral("name"),
                                      QStringLiteral("vlan_hs_Guest")));
    EXPECT_FALSE(
        sim->router.findItem(QStringLiteral("/ip/hotspot"), QStringLiteral("name"), QStringLiteral("hs-Guest")));
}

TEST_F(HotspotServersTest, BaseLayoutAndRentedVlansAreNotTouched) {
    sim->router.addItem(QStringLiteral("/interface/vlan"),
                        {{QStringLiteral("name"), QStringLiteral("vlan_rent_ether4")},
                         {QStringLiteral("interface"), QStringLiteral("QM_Bridge")},
                         {QStringLiteral("vlan-id"), QStringLiteral("240")}});
    open();
    sim->server->clearReceived();
    EXPECT_FALSE(remove(QStringLiteral("vlan_hotspot")));
    // The base VLANs and the rented ones are refused with different texts, since a rented port has
    // a screen of its own to go to.
    EXPECT_EQ(servers->error(), QStringLiteral("vlan_hotspot is part of the base layout and cannot be removed."));
    EXPECT_FALSE(remove(QStringLiteral("vlan_rent_ether4")));
    EXPECT_EQ(servers->error(), QStringLiteral("vlan_rent_ether4 belongs to a rented port: use Rented ports."));
    // A rented VLAN is refused as a target for ports too, not just for deletion.
    EXPECT_FALSE(await(servers->assignPorts(QStringLiteral("vlan_rent_ether4"), {QStringLiteral("ether2")})));
    EXPECT_EQ(servers->error(), QStringLiteral("vlan_rent_ether4 belongs to a rented port: use Rented ports."));
    // Both checks are needed: port moves go past the server and would not appear among the writes.
    EXPECT_TRUE(writes().isEmpty());
    EXPECT_TRUE(roles->moves.isEmpty());
}

TEST_F(HotspotServersTest, AListFromAnotherRouterIsReadAgainBeforeAChange) {
    open();
    ASSERT_TRUE(create(QStringLiteral("Guest")));
    // The next list read waits on the router until the clock moves on.
    SimFault slow;
    // The delay keeps the new list from arriving, which holds the view model in the state between
    // two routers for as long as the test needs it.
    slow.kind = SimFault::Kind::Delay;
    slow.command = QStringLiteral("/interface/vlan/print");
    slow.delay = std::chrono::hours(1);
    sim->server->addFault(slow);
    // r2 is answered by the same simulator, so the Guest made above will be found again in its
    // list.
    ASSERT_TRUE(select(QStringLiteral("r2")));
    EXPECT_TRUE(servers->isLoading());
    sim->server->clearReceived();
    // The name exists on r2 as well, but the list held is r1's, so the change is refused and not
    // sent on the strength of an old list.
    EXPECT_FALSE(remove(QStringLiteral("vlan_hs_Guest")));
    EXPECT_EQ(servers->error(), QStringLiteral("The hotspot list is from another router. It is being read again."));
    EXPECT_FALSE(await(servers->assignPorts(QStringLiteral("vlan_hs_Guest"), {QStringLiteral("ether2")})));
    EXPECT_TRUE(writes().isEmpty());
    // Two hours pass the one hour of delay, so the held read is answered.
    clock.advance(std::chrono::hours(2));
    awaitIdle();
    // The same deletion goes through once the list has been read from the selected router.
    EXPECT_TRUE(remove(QStringLiteral("vlan_hs_Guest")));
}

TEST_F(HotspotServersTest, PortMovesThatFailAreReported) {
    open();
    ASSERT_TRUE(create(QStringLiteral("Guest")));
    // ether5 is refused after ether3 was moved, so the assignment ends halfway.
    roles->refuse = {QStringLiteral("ether5")};
    roles->error = QStringLiteral("Could not add ether5 to QM_Bridge.");
    EXPECT_FALSE(await(
        servers->assignPorts(QStringLiteral("vlan_hs_Guest"), {QStringLiteral("ether3"), QStringLiteral("ether5")})));
    // Moved ports are not taken back; the message names them, so the shop knows where they stand.
    EXPECT_EQ(servers->error(), QStringLiteral("Could not add ether5 to QM_Bridge. (ether3 already moved.)"));
    // An empty choice is a success with nothing to do.
    EXPECT_TRUE(await(servers->assignPorts(QStringLiteral("vlan_hs_Guest"), {})));
    // A VLAN that is not among the roles is refused before any port is touched.
    EXPECT_FALSE(await(servers->assignPorts(QStringLiteral("vlan_nope"), {QStringLiteral("ether2")})));
    EXPECT_EQ(servers->error(), QStringLiteral("No role found for vlan_nope."));
    // Deleting with a port that cannot go back deletes nothing.
    roles->refuse = {QStringLiteral("ether3")};
    roles->error.reset();
    // ether3 still stands on Guest's VLAN from the first assignment. Moving it back comes before
    // any removal, so its refusal leaves the hotspot whole.
    EXPECT_FALSE(remove(QStringLiteral("vlan_hs_Guest")));
    EXPECT_EQ(
        servers->error(),
        QStringLiteral("Could not move ether3 back to the built-in hotspot, so nothing was deleted. Could not add "
                       "ether3 to QM_Bridge."));
    EXPECT_TRUE(
        sim->router.findItem(QStringLiteral("/ip/hotspot"), QStringLiteral("name"), QStringLiteral("hs-Guest")));
}

// LAN management cannot read the ports just before a deletion: which ports
// stand on the hotspot's VLAN is not known, so nothing is deleted and no port
// is left on a VLAN that no longer exists.
TEST_F(HotspotServersTest, ADeletionWhosePortReadFailsDeletesNothing) {
    open();
    ASSERT_TRUE(create(QStringLiteral("Guest")));
    // Puts a port on the VLAN, so a deletion that did not know of it would do harm.
    ASSERT_TRUE(await(servers->assignPorts(QStringLiteral("vlan_hs_Guest"), {QStringLiteral("ether3")})));
    const auto before = snapshot();
    sim->server->clearReceived();
    // Now refresh() fails and ports() comes back empty. An empty list alone would look like a
    // hotspot without ports, so the deletion has to heed the failed refresh.
    roles->unread = true;
    EXPECT_FALSE(remove(QStringLiteral("vlan_hs_Guest")));
    EXPECT_EQ(servers->error(), QStringLiteral("Could not read the LAN ports, so nothing was deleted. Could not read "
                                               "the ports: timeout"));
    EXPECT_TRUE(writes().isEmpty());
    EXPECT_EQ(snapshot(), before);
    // The early end must also clear the deleting state, so that the deletion can be asked again.
    EXPECT_FALSE(servers->isDeleting());

    // Read again, the deletion first moves ether3 back to the main hotspot.
    roles->unread = false;
    // Cleared by hand, since a refresh that succeeds leaves the old text in place.
    roles->error.reset();
    ASSERT_TRUE(remove(QStringLiteral("vlan_hs_Guest"))) << servers->error().value_or(QString()).toStdString();
    EXPECT_EQ(servers->movedBack(), QStringList{QStringLiteral("ether3")});
    EXPECT_FALSE(sim->router.findItem(QStringLiteral("/interface/vlan"), QStringLiteral("name"),
                                      QStringLiteral("vlan_hs_Guest")));
}

// Checks the simulator's own rules by sending sentences past the view model. The refusals met in
// the other tests mean something only if broken writes are turned down here.
TEST_F(HotspotServersTest, TheRouterRefusesBrokenHotspotWrites) {
    open();
    const auto router = routerVm->bind();
    ASSERT_TRUE(router);
    // Runs one sentence to its end and tells whether it ended in an error.
    auto refused = [&](QStringList words) {
        auto out = test::capture(router->execute(std::move(words)));
        EXPECT_TRUE(test::spinUntil([&] { return out->done; }));
        return out->error != nullptr;
    };
    // hotspot1 already runs on vlan_hotspot, and an interface holds one hotspot only.
    EXPECT_TRUE(refused({QStringLiteral("/ip/hotspot/add"), QStringLiteral("=name=x"),
                         QStringLiteral("=interface=vlan_hotspot"), QStringLiteral("=address-pool=hs-pool-main")}));
    // The DHCP server names a pool that does not exist.
    EXPECT_TRUE(refused({QStringLiteral("/ip/dhcp-server/add"), QStringLiteral("=name=d"),
                         QStringLiteral("=interface=ether1"), QStringLiteral("=address-pool=nope")}));
    // Id 10 on QM_Bridge belongs to vlan_hotspot.
    EXPECT_TRUE(refused({QStringLiteral("/interface/vlan/add"), QStringLiteral("=name=v"),
                         QStringLiteral("=interface=QM_Bridge"), QStringLiteral("=vlan-id=10")}));
    // The parent interface does not exist; the id 99 is free, so it cannot be the reason.
    EXPECT_TRUE(refused({QStringLiteral("/interface/vlan/add"), QStringLiteral("=name=v"),
                         QStringLiteral("=interface=nobridge"), QStringLiteral("=vlan-id=99")}));
    // The profile named does not exist, which is why a creation adds its profile before the
    // hotspot.
    EXPECT_TRUE(refused({QStringLiteral("/ip/hotspot/add"), QStringLiteral("=name=y"),
                         QStringLiteral("=interface=ether1"), QStringLiteral("=profile=missing")}));
    // The counterpart: the same name and interface with an existing pool are accepted. This also
    // shows that the refused add just before left no row behind.
    EXPECT_FALSE(refused({QStringLiteral("/ip/hotspot/add"), QStringLiteral("=name=y"),
                          QStringLiteral("=interface=ether1"), QStringLiteral("=address-pool=hs-pool-main")}));
}

} // namespace
} // namespace qm::hstest
