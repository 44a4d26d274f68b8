// Independent sentences in flight together on one session, against the
// simulator: effects land in the order sent, a trap fails only its own
// sentence, a dropped connection and a passed deadline fail those not answered.
#include "tests/support/batch_outcome.h"
#include "tests/tools/routersim/sim_fixture.h"

using namespace std::chrono_literals;
using qm::sim::SimFault;

namespace tagged_batch_tests {

namespace {

const QString kMenu = QStringLiteral("/ip/hotspot/user");
const QString kLogin = QStringLiteral("/login");

class TaggedBatch : public qm::test::SimFixture {
protected:
    std::shared_ptr<qm::test::BatchOutcome> runBatch(qm::CommandExecutorService& ch, std::vector<QStringList> sentences,
                                                     std::chrono::milliseconds deadline = 12s) {
        auto out = qm::test::startBatch(ch.executeBatch(std::move(sentences), deadline));
        EXPECT_TRUE(qm::test::spinUntil([&] { return out->done; })) << "batch did not end";
        return out;
    }

    QStringList names() const {
        QStringList out;
        for (const auto& item : router.items(kMenu)) out << item.value(QStringLiteral("name"));
        return out;
    }
};

} // namespace

TEST_F(TaggedBatch, AddsLandInTheirOrderAndATrapFailsOnlyItsOwnSentence) {
    auto ch = channel();
    // More than one window's worth, so the batch is refilled as answers come.
    std::vector<QStringList> adds;
    QStringList expected;
    for (int i = 0; i < 300; ++i) {
        const QString name = i == 150 ? QStringLiteral("u10") : QStringLiteral("u%1").arg(i);
        adds.push_back(add(name));
        if (i != 150) expected << name;
    }
    auto out = runBatch(*ch, adds);
    ASSERT_EQ(out->error, QString());
    ASSERT_EQ(out->outcomes.size(), 300u);
    for (std::size_t i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        if (i == 150) continue;
        ASSERT_EQ(out->errorAt(i), QString());
        ASSERT_EQ(out->outcomes[i].rows.size(), 1);
        EXPECT_TRUE(qm::rowText(out->outcomes[i].rows[0], QStringLiteral("ret")).startsWith(QLatin1Char('*')));
    }
    const QString trap = out->errorAt(150);
    EXPECT_TRUE(trap.startsWith(QLatin1String("Local command execution failed: Command: [/ip/hotspot/user/add, "
                                              "=name=u10]")))
        << trap.toStdString();
    EXPECT_TRUE(trap.contains(QLatin1String("Returned an error: [[!trap, =message=failure: item with such name")))
        << trap.toStdString();
    EXPECT_FALSE(trap.contains(QLatin1String(".tag"))) << trap.toStdString();
    EXPECT_EQ(names(), expected);

    // The router saw the sentences in the order given, each with a tag of its own.
    QStringList sentNames;
    QSet<QString> tags;
    for (const auto& r : server->received()) {
        if (r.words.value(0) != QLatin1String("/ip/hotspot/user/add")) continue;
        sentNames << r.words.value(1).mid(6);
        for (const QString& w : r.words)
            if (w.startsWith(QLatin1String(".tag="))) tags.insert(w);
    }
    QStringList sentExpected;
    for (const auto& a : adds) sentExpected << a.value(1).mid(6);
    EXPECT_EQ(sentNames, sentExpected);
    EXPECT_EQ(tags.size(), 300);

    // The session stays for the next command: no second login.
    EXPECT_EQ(run(*ch, print())->rows.size(), 299);
    EXPECT_EQ(server->countReceived(kLogin), 1);
    EXPECT_EQ(server->connectionsAccepted(), 1);
}

TEST_F(TaggedBatch, ADroppedConnectionFailsTheUnansweredWritesAndRepeatsNone) {
    router.addItem(kMenu, {{QStringLiteral("name"), QStringLiteral("x")}});
    auto ch = channel(true);
    ASSERT_EQ(run(*ch, print())->error, QString());
    // The third sentence's answer never comes: the router drops the connection.
    server->addFault(SimFault{.kind = SimFault::Kind::DropAfter, .command = QStringLiteral("/system/identity/set")});
    auto out = runBatch(*ch, {add(QStringLiteral("a")),
                              add(QStringLiteral("b")),
                              {QStringLiteral("/system/identity/set"), QStringLiteral("=name=r1")},
                              add(QStringLiteral("c"))});
    ASSERT_EQ(out->error, QString());
    ASSERT_EQ(out->outcomes.size(), 4u);
    EXPECT_EQ(out->errorAt(0), QString());
    EXPECT_EQ(out->errorAt(1), QString());
    for (std::size_t i = 2; i < 4; ++i) {
        const QString e = out->errorAt(i);
        EXPECT_TRUE(e.startsWith(QLatin1String("Local command execution failed: "))) << e.toStdString();
        EXPECT_TRUE(e.contains(QLatin1String("connection closed"))) << e.toStdString();
    }
    EXPECT_EQ(names(), (QStringList{QStringLiteral("x"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(server->connectionsAccepted(), 1) << "a write is never repeated";
    // The next command starts over on a fresh session.
    EXPECT_EQ(run(*ch, print())->error, QString());
    EXPECT_EQ(server->countReceived(kLogin), 2);
}

TEST_F(TaggedBatch, ADroppedConnectionRepeatsTheUnansweredReadsOnceOnAFreshSession) {
    router.addItem(kMenu, {{QStringLiteral("name"), QStringLiteral("x")}});
    auto ch = channel(true);
    ASSERT_EQ(run(*ch, print())->error, QString());
    const QStringList identity{QStringLiteral("/system/identity/print")};
    server->addFault(SimFault{.kind = SimFault::Kind::DropAfter, .command = identity.first()});
    auto out = runBatch(*ch, {print(), print(), identity, print()});
    ASSERT_EQ(out->error, QString());
    ASSERT_EQ(out->outcomes.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out->errorAt(i), QString()) << i;
    EXPECT_EQ(out->outcomes[3].rows.size(), 1);
    EXPECT_EQ(server->connectionsAccepted(), 2);
    QStringList onSecond;
    for (const auto& r : server->received())
        if (r.connection == 2 && r.words.value(0) != kLogin) onSecond << r.words.value(0);
    EXPECT_EQ(onSecond, (QStringList{identity.first(), print().first()}));
}

TEST_F(TaggedBatch, TheDeadlineFailsWhatIsNotAnsweredAndKeepsWhatWas) {
    auto ch = channel(false);
    ASSERT_EQ(run(*ch, print())->error, QString());
    server->addFault(SimFault{.kind = SimFault::Kind::Stall, .command = QStringLiteral("/system/identity/set")});
    std::vector<QStringList> sentences{add(QStringLiteral("a")),
                                       add(QStringLiteral("b")),
                                       {QStringLiteral("/system/identity/set"), QStringLiteral("=name=r1")},
                                       add(QStringLiteral("c"))};
    auto out = qm::test::startBatch(ch->executeBatch(sentences, 12s));
    ASSERT_TRUE(waitReceived(QStringLiteral("/system/identity/set"), 1));
    ASSERT_TRUE(qm::test::spinUntil([&] { return router.items(kMenu).size() == 2; }));
    // The first two replies are on the wire: let the client read them before its deadline can pass.
    qm::test::spinUntil([] { return false; }, 300ms);
    EXPECT_FALSE(out->done);
    EXPECT_TRUE(ch->writeBusy());
    clock.advance(11s);
    EXPECT_FALSE(out->done);
    clock.advance(1s);
    ASSERT_TRUE(qm::test::spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->errorAt(0), QString());
    EXPECT_EQ(out->errorAt(1), QString());
    for (std::size_t i = 2; i < 4; ++i) {
        const QString e = out->errorAt(i);
        EXPECT_TRUE(e.startsWith(QLatin1String("Local command execution failed: "))) << e.toStdString();
        EXPECT_TRUE(e.endsWith(QLatin1String("within 12s"))) << e.toStdString();
    }
    EXPECT_TRUE(qm::test::spinUntil([&] { return server->activeSessions() == 0; })) << "the session stays open";
    EXPECT_EQ(names(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(TaggedBatch, RefusedWordsAreNotSentAndTheRestGoes) {
    auto ch = channel();
    std::vector<QStringList> sentences{
        add(QStringLiteral("a")),
        {QStringLiteral("/ip/hotspot/user/add"), QStringLiteral("=name=b"), QStringLiteral("=password=p\u1000")},
        add(QStringLiteral("c"))};
    auto out = runBatch(*ch, sentences);
    ASSERT_EQ(out->outcomes.size(), 3u);
    EXPECT_EQ(out->errorAt(0), QString());
    EXPECT_TRUE(out->errorAt(1).startsWith(QLatin1String("Nothing was sent"))) << out->errorAt(1).toStdString();
    EXPECT_EQ(out->errorAt(2), QString());
    EXPECT_EQ(names(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_TRUE(ch->writeBusy());
    clock.advance(5s);
    EXPECT_FALSE(ch->writeBusy());
}

TEST_F(TaggedBatch, AnInjectedTrapCarriesItsTagAndTheRestGoesOn) {
    auto ch = channel();
    // The refusal of a fault, not of the router's own table.
    server->addFault(SimFault{.kind = SimFault::Kind::Trap,
                              .command = QStringLiteral("/system/identity/set"),
                              .message = QStringLiteral("failure: busy")});
    auto out = runBatch(*ch, {add(QStringLiteral("a")),
                              {QStringLiteral("/system/identity/set"), QStringLiteral("=name=r1")},
                              add(QStringLiteral("b"))});
    ASSERT_EQ(out->outcomes.size(), 3u);
    EXPECT_EQ(out->errorAt(0), QString());
    EXPECT_TRUE(out->errorAt(1).contains(QLatin1String("=message=failure: busy"))) << out->errorAt(1).toStdString();
    EXPECT_EQ(out->errorAt(2), QString());
    EXPECT_EQ(names(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

} // namespace tagged_batch_tests
