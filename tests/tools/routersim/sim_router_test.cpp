#include "tests/tools/routersim/sim_fixture.h"

#include <QTemporaryDir>

using qm::sim::SimReply;
using qm::sim::SimRouter;

namespace {

const QString kSimUsers = QStringLiteral("/ip/hotspot/user");

QStringList simNamesOf(const SimReply& reply) {
    QStringList out;
    for (const auto& s : reply)
        for (const auto& w : s)
            if (w.startsWith(QLatin1String("=name="))) out << w.mid(6);
    return out;
}

SimRouter seededSimRouter() {
    SimRouter r;
    r.defineMenu(kSimUsers);
    r.addItem(kSimUsers, {{"name", "ann"}, {"profile", "day"}, {"limit-uptime", "10"}});
    r.addItem(kSimUsers, {{"name", "bob"}, {"profile", "week"}, {"limit-uptime", "200"}, {"comment", "vip"}});
    r.addItem(kSimUsers, {{"name", "cat"}, {"profile", "day"}, {"limit-uptime", "30"}});
    return r;
}

} // namespace

TEST(SimRouterTest, AddSetRemoveAndTheirTraps) {
    SimRouter r;
    r.defineMenu(kSimUsers);
    for (int i = 0; i < 0x19; ++i) r.addItem(kSimUsers, {{"name", QStringLiteral("seed%1").arg(i)}});
    for (const char* plan : {"day", "week"}) r.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{"name", plan}});
    const SimReply added = r.execute({"/ip/hotspot/user/add", "=name=x", "=profile=day"});
    EXPECT_EQ(added, (SimReply{{"!done", "=ret=*1A"}}));
    EXPECT_EQ(r.execute({"/ip/hotspot/user/add", "=name=x"}),
              (SimReply{{"!trap", "=message=failure: item with such name already exists"}, {"!done"}}));
    EXPECT_EQ(r.execute({"/ip/hotspot/user/set", "=.id=*1A", "=profile=week"}), (SimReply{{"!done"}}));
    EXPECT_EQ(r.item(kSimUsers, "*1A")->value("profile"), QStringLiteral("week"));
    EXPECT_EQ(r.execute({"/ip/hotspot/user/set", "=.id=*1A", "=name=seed3"}).value(0).value(1),
              QStringLiteral("=message=failure: item with such name already exists"));
    EXPECT_EQ(r.execute({"/ip/hotspot/user/set", "=.id=*FF", "=profile=x"}).value(0).value(1),
              QStringLiteral("=message=no such item"));
    EXPECT_EQ(r.execute({"/ip/hotspot/user/remove", "=.id=*FF"}).value(0).value(1),
              QStringLiteral("=message=no such item"));
    EXPECT_EQ(r.execute({"/ip/hotspot/user/remove", "=.id=*1A,*1"}), (SimReply{{"!done"}}));
    EXPECT_FALSE(r.item(kSimUsers, "*1A"));
    EXPECT_EQ(r.items(kSimUsers).size(), 0x18);
    EXPECT_EQ(r.execute({"/ip/nosuch/print"}),
              (SimReply{{"!trap", "=category=0", "=message=no such command"}, {"!done"}}));
    EXPECT_EQ(r.execute({"/ip/hotspot/user/frobnicate"}).value(0).value(2), QStringLiteral("=message=no such command"));
    // Ids keep rising after removals.
    EXPECT_EQ(r.addItem(kSimUsers, {{"name", "y"}}), QStringLiteral("*1B"));
}

// The unique name stays right through every way the table changes, after the
// name has been checked once: a freed name can be taken again, a held one not.
TEST(SimRouterTest, TheUniqueNameFollowsEveryChangeOfTheTable) {
    const QString refused = QStringLiteral("=message=failure: item with such name already exists");
    const struct {
        const char* what;
        std::function<void(SimRouter&)> change;
        const char* freed;
        const char* held;
    } cases[] = {
        {"remove",
         [](SimRouter& r) {
             r.execute({"/ip/hotspot/user/remove", "=.id=*1"});
         },
         "ann", "bob"},
        {"removeItem", [](SimRouter& r) { r.removeItem(kSimUsers, "*1"); }, "ann", "cat"},
        {"set",
         [](SimRouter& r) {
             r.execute({"/ip/hotspot/user/set", "=.id=*1", "=name=zed"});
         },
         "ann", "zed"},
        {"updateItem",
         [](SimRouter& r) {
             r.updateItem(kSimUsers, "*2", {{"name", "zed"}});
         },
         "bob", "zed"},
        {"addItem",
         [](SimRouter& r) {
             r.addItem(kSimUsers, {{"name", "dan"}});
         },
         "eve", "dan"},
        {"clearMenu",
         [](SimRouter& r) {
             r.clearMenu(kSimUsers);
             r.addItem(kSimUsers, {{"name", "dan"}});
         },
         "ann", "dan"},
        {"loadJson",
         [](SimRouter& r) {
             SimRouter other;
             other.defineMenu(kSimUsers);
             other.addItem(kSimUsers, {{"name", "dan"}});
             r.loadJson(other.toJson());
         },
         "bob", "dan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimRouter r = seededSimRouter();
        ASSERT_EQ(r.execute({"/ip/hotspot/user/add", "=name=ann"}).value(0).value(1), refused);
        c.change(r);
        EXPECT_EQ(r.execute({"/ip/hotspot/user/add", QStringLiteral("=name=") + c.held}).value(0).value(1), refused);
        EXPECT_EQ(r.execute({"/ip/hotspot/user/add", QStringLiteral("=name=") + c.freed}).value(0).value(0),
                  QStringLiteral("!done"));
    }
}

TEST(SimRouterTest, PrintWithProplistCountAndTag) {
    SimRouter r = seededSimRouter();
    EXPECT_EQ(r.execute({"/ip/hotspot/user/print", "=.proplist=name,comment", "?profile=week"}),
              (SimReply{{"!re", "=name=bob", "=comment=vip"}, {"!done"}}));
    EXPECT_EQ(r.execute({"/ip/hotspot/user/print", "=count-only=", "?profile=day"}), (SimReply{{"!done", "=ret=2"}}));
    EXPECT_EQ(r.execute({"/ip/hotspot/user/getall", "=.proplist=.id", ".tag=t1", "?name=cat"}),
              (SimReply{{"!re", "=.id=*3", ".tag=t1"}, {"!done", ".tag=t1"}}));
    EXPECT_EQ(r.execute({"/system/identity/print"}), (SimReply{{"!re", "=name=MikroTik"}, {"!done"}}));
    EXPECT_EQ(r.execute({"/system/identity/set", "=name=Shop"}), (SimReply{{"!done"}}));
    EXPECT_EQ(r.values("/system/identity").value("name"), QStringLiteral("Shop"));
}

TEST(SimRouterTest, Queries) {
    SimRouter r = seededSimRouter();
    struct Case {
        QStringList queries;
        QStringList names;
    };
    const Case cases[] = {
        {{"?name=bob"}, {"bob"}},
        {{"?comment"}, {"bob"}},
        {{"?-comment"}, {"ann", "cat"}},
        {{"?<limit-uptime=30"}, {"ann"}},
        {{"?>limit-uptime=20"}, {"bob", "cat"}},
        {{"?name=ann", "?name=cat", "?#|"}, {"ann", "cat"}},
        {{"?profile=day", "?>limit-uptime=20", "?#&"}, {"cat"}},
        {{"?profile=day", "?#!"}, {"bob"}},
        {{"?name=ann", "?name=bob", "?name=cat", "?#||!"}, {}},
        {{"?profile=day", "?name=ann", "?#!&"}, {"cat"}},
        {{"?name=nobody"}, {}},
        // Any of a list of names, as a batch look-up asks, and forms close to it that are not that.
        {{"?name=ann", "?name=cat", "?#|", "?name=zed", "?#|"}, {"ann", "cat"}},
        {{"?name=ann", "?name=bob", "?#|", "?#!"}, {"cat"}},
        {{"?name=ann", "?name=bob", "?name=cat", "?#|"}, {}},
        {{"?name=ann", "?profile=day", "?#|"}, {"ann", "cat"}},
    };
    for (const auto& c : cases) {
        QStringList words{"/ip/hotspot/user/print"};
        for (const auto& q : c.queries) words << q;
        EXPECT_EQ(simNamesOf(r.execute(words)), c.names) << c.queries.join(' ').toStdString();
    }
}

TEST(SimRouterTest, StateRoundTripsThroughJson) {
    SimRouter r = seededSimRouter();
    r.removeItem(kSimUsers, "*3");
    QTemporaryDir dir;
    const QString file = dir.filePath("state.json");
    ASSERT_TRUE(r.saveFile(file));
    SimRouter back;
    ASSERT_TRUE(back.loadFile(file));
    EXPECT_EQ(back.items(kSimUsers), r.items(kSimUsers));
    EXPECT_EQ(back.values("/system/identity"), r.values("/system/identity"));
    // The id counter survives, so ids are never reused.
    EXPECT_EQ(back.execute({"/ip/hotspot/user/add", "=name=dan"}), (SimReply{{"!done", "=ret=*4"}}));
    QString error;
    EXPECT_FALSE(back.loadFile(dir.filePath("missing.json"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(SimRouterTest, HandlersReplaceGenericVerbs) {
    SimRouter r = seededSimRouter();
    int changes = 0;
    r.setChangeListener([&] { ++changes; });
    r.setHandler("/system/script/run", [](SimRouter& router, const qm::sim::SimRequest& req) -> SimReply {
        if (req.attribute(".id") != QStringLiteral("*1")) throw qm::sim::SimTrap("no such item");
        router.setValues("/system/note", {{"ran", "yes"}});
        return SimRouter::doneReply();
    });
    EXPECT_EQ(r.execute({"/system/script/run", "=.id=*1"}), (SimReply{{"!done"}}));
    EXPECT_EQ(r.values("/system/note").value("ran"), QStringLiteral("yes"));
    EXPECT_EQ(r.execute({"/system/script/run", "=.id=*2"}).value(0).value(1), QStringLiteral("=message=no such item"));
    r.execute({"/ip/hotspot/user/remove", "=.id=*1"});
    EXPECT_EQ(changes, 1);
}

class SimServerTest : public qm::test::SimFixture {};

TEST_F(SimServerTest, LoginRulesSessionLimitAndDelay) {
    auto ch = channel();
    server->setMaxSessions(1);
    ASSERT_EQ(run(*ch, print())->error, QString());
    // A second connection past the limit is closed at once: the probe sees it.
    auto other = channel(false);
    auto refused = run(*other, print());
    EXPECT_FALSE(refused->error.isEmpty());
    EXPECT_EQ(server->activeSessions(), 1);
    server->setMaxSessions(0);

    // A delayed reply arrives when the server's clock reaches it.
    server->addFault({qm::sim::SimFault::Kind::Delay, "/ip/hotspot/user/print", std::chrono::seconds(3)});
    auto out = qm::test::start(ch->execute(print(), std::chrono::seconds(12)));
    ASSERT_TRUE(waitReceived("/ip/hotspot/user/print", 2));
    qm::test::drainEvents();
    EXPECT_FALSE(out->done);
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(qm::test::spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->error, QString());

    server->setRefuseLogin(true);
    auto refusedLogin = run(*channel(), print());
    EXPECT_EQ(refusedLogin->kind, QStringLiteral("auth"));
}
