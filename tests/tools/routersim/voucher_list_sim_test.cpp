#include "tests/tools/routersim/sim_fixture.h"
#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_voucher_lists.h"

using namespace std::chrono_literals;
using qm::rowText;
using qm::sim::SimFetchAnswer;
using qm::sim::SimItem;

namespace {

class VoucherListSim : public qm::test::SimFixture {
protected:
    QString addUser(const QString& name, SimItem extra = {}) {
        extra.insert(QStringLiteral("name"), name);
        return router.addItem(QStringLiteral("/ip/hotspot/user"), extra);
    }
    QStringList names() {
        QStringList out;
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/user")))
            out << row.value(QStringLiteral("name"));
        return out;
    }
};

} // namespace

TEST_F(VoucherListSim, LogLinesOverTheApiLandInTheLogByLevel) {
    auto ch = channel();
    EXPECT_EQ(run(*ch, {QStringLiteral("/log/info"), QStringLiteral("=message=Quillmeade: A1 extended by x")})->error,
              QString());
    EXPECT_EQ(run(*ch, {QStringLiteral("/log/warning"), QStringLiteral("=message=careful")})->error, QString());
    EXPECT_NE(run(*ch, {QStringLiteral("/log/info")})->error, QString()) << "a line needs its message";
    EXPECT_EQ(qm::sim::simLogMessages(router),
              (QStringList{QStringLiteral("Quillmeade: A1 extended by x"), QStringLiteral("careful")}));
    EXPECT_EQ(qm::sim::simLogMessages(router, QStringLiteral("warning")), QStringList{QStringLiteral("careful")});
}

TEST_F(VoucherListSim, ResetCountersZeroesBytesPacketsAndUptimeOfOneUser) {
    const SimItem used{{QStringLiteral("bytes-in"), QStringLiteral("1000")},
                       {QStringLiteral("bytes-out"), QStringLiteral("500")},
                       {QStringLiteral("packets-in"), QStringLiteral("12")},
                       {QStringLiteral("packets-out"), QStringLiteral("9")},
                       {QStringLiteral("uptime"), QStringLiteral("1h2m")}};
    const QString a = addUser(QStringLiteral("A1"), used);
    addUser(QStringLiteral("B2"), used);
    auto ch = channel();
    ASSERT_EQ(run(*ch, {QStringLiteral("/ip/hotspot/user/reset-counters"), QStringLiteral("=.id=") + a})->error,
              QString());
    const SimItem reset = *router.item(QStringLiteral("/ip/hotspot/user"), a);
    for (const char* k : {"bytes-in", "bytes-out", "packets-in", "packets-out"})
        EXPECT_EQ(reset.value(QString::fromLatin1(k)), QStringLiteral("0")) << k;
    EXPECT_EQ(reset.value(QStringLiteral("uptime")), QStringLiteral("0s"));
    EXPECT_EQ(router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("B2"))
                  ->value(QStringLiteral("bytes-in")),
              QStringLiteral("1000"));
    EXPECT_TRUE(run(*ch, {QStringLiteral("/ip/hotspot/user/reset-counters"), QStringLiteral("=.id=*99")})
                    ->error.contains(QStringLiteral("no such item")));
}

TEST_F(VoucherListSim, TheNthMatchingSentenceIsTrappedAndNoOther) {
    addUser(QStringLiteral("a"));
    addUser(QStringLiteral("b"));
    qm::sim::trapNthSentence(router, QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?name=b"), 2,
                             QStringLiteral("interrupted"));
    auto ch = channel();
    const QStringList forB{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?name=b")};
    const QStringList forA{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?name=a")};
    EXPECT_EQ(run(*ch, forB)->error, QString());
    EXPECT_EQ(run(*ch, forA)->error, QString()) << "another word does not count";
    EXPECT_TRUE(run(*ch, forB)->error.contains(QStringLiteral("interrupted")));
    auto third = run(*ch, forB);
    EXPECT_EQ(third->error, QString());
    ASSERT_EQ(third->rows.size(), 1);
}

TEST_F(VoucherListSim, PrintsMissRowsWhileCountsStayTrue) {
    for (int i = 0; i < 10; ++i) addUser(QStringLiteral("u%1").arg(i));
    qm::sim::limitPrintedRows(router, QStringLiteral("/ip/hotspot/user"), [](int nth, int) { return 4 + 2 * nth; });
    auto ch = channel();
    EXPECT_EQ(run(*ch, print())->rows.size(), 6);
    EXPECT_EQ(run(*ch, print())->rows.size(), 8);
    auto count = run(*ch, {QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("=count-only=")});
    EXPECT_EQ(qm::CommandExecutorService::countFrom(count->rows), 10);
    EXPECT_EQ(run(*ch, print())->rows.size(), 10) << "never more than there are";
}

TEST_F(VoucherListSim, RefusedRowsStayOverTheApiAndInScripts) {
    addUser(QStringLiteral("keep"), {{QStringLiteral("comment"), QStringLiteral("locked")}});
    addUser(QStringLiteral("go"));
    addUser(QStringLiteral("go2"));
    qm::sim::refuseRemoval(router, QStringLiteral("/ip/hotspot/user"), QStringLiteral("comment"),
                           QStringLiteral("locked"));
    auto ch = channel();
    EXPECT_TRUE(run(*ch, {QStringLiteral("/ip/hotspot/user/remove"), QStringLiteral("=numbers=keep")})
                    ->error.contains(qm::sim::kSimRemoveRefusal));
    EXPECT_EQ(run(*ch, {QStringLiteral("/ip/hotspot/user/remove"), QStringLiteral("=numbers=go")})->error, QString());
    EXPECT_EQ(names(), (QStringList{QStringLiteral("keep"), QStringLiteral("go2")}));

    qm::sim::RosScriptInterpreter interpreter(router);
    const auto result = interpreter.run(QStringLiteral(
        ":local f 0; :foreach u in=[/ip hotspot user find] do={:do {/ip hotspot user remove $u} on-error={:set f ($f + "
        "1)}}; :log warning (\"left \" . $f)"));
    ASSERT_TRUE(result.ok()) << result.error->reason.toStdString();
    EXPECT_EQ(names(), QStringList{QStringLiteral("keep")});
    EXPECT_EQ(qm::sim::simLogMessages(router, QStringLiteral("warning")), QStringList{QStringLiteral("left 1")});
}

TEST_F(VoucherListSim, ADeviceWithTheCodeLogsStraightBackIn) {
    const QString active = QStringLiteral("/ip/hotspot/active");
    const QString mine = router.addItem(active, {{QStringLiteral("user"), QStringLiteral("V1")},
                                                 {QStringLiteral("mac-address"), QStringLiteral("AA:BB:CC:00:00:01")}});
    const QString other =
        router.addItem(active, {{QStringLiteral("user"), QStringLiteral("V2")},
                                {QStringLiteral("mac-address"), QStringLiteral("AA:BB:CC:00:00:01")}});
    qm::sim::keepLoggingBackIn(router, QStringLiteral("V1"), QStringLiteral("aa:bb:cc:00:00:01"));
    auto ch = channel();
    ASSERT_EQ(run(*ch, {QStringLiteral("/ip/hotspot/active/remove"), QStringLiteral("=.id=") + mine})->error,
              QString());
    ASSERT_EQ(run(*ch, {QStringLiteral("/ip/hotspot/active/remove"), QStringLiteral("=.id=") + other})->error,
              QString());
    const auto sessions = router.items(active);
    ASSERT_EQ(sessions.size(), 1) << "only the device holding V1 comes back";
    EXPECT_EQ(sessions[0].value(QStringLiteral("user")), QStringLiteral("V1"));
    EXPECT_NE(sessions[0].value(QStringLiteral(".id")), mine);
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/cookie")).size(), 1);
}

TEST_F(VoucherListSim, FetchesAreRecordedAndAnsweredInTurn) {
    auto script = qm::sim::scriptFetches(router, {SimFetchAnswer::body(QStringLiteral("{\"result\":\"recorded\"}"), 2),
                                                  SimFetchAnswer::trap(QStringLiteral("failure: connection refused")),
                                                  SimFetchAnswer::silence()});
    auto ch = channel();
    const QStringList fetch{QStringLiteral("/tool/fetch"), QStringLiteral("=url=http://10.0.0.1:3000/x"),
                            QStringLiteral("=output=user")};
    auto first = run(*ch, fetch);
    ASSERT_EQ(first->error, QString());
    QString data;
    for (const auto& row : first->rows) data += rowText(row, QStringLiteral("data"));
    EXPECT_EQ(data, QStringLiteral("{\"result\":\"recorded\"}"));
    EXPECT_GE(first->rows.size(), 2) << "the body comes in pieces";
    EXPECT_TRUE(run(*ch, fetch)->error.contains(QStringLiteral("connection refused")));

    auto silent = qm::test::start(ch->execute(fetch, 20s));
    ASSERT_TRUE(waitReceived(QStringLiteral("/tool/fetch"), 3));
    qm::test::drainEvents();
    EXPECT_FALSE(silent->done);
    clock.advance(20s);
    ASSERT_TRUE(qm::test::spinUntil([&] { return silent->done; }));
    EXPECT_TRUE(silent->error.contains(QStringLiteral("TimeoutException")));

    ASSERT_EQ(script->requests.size(), 3);
    EXPECT_EQ(script->requests[0].value(QStringLiteral("url")), QStringLiteral("http://10.0.0.1:3000/x"));
    EXPECT_EQ(script->answers.size(), 1) << "the last answer stays for later fetches";
}
