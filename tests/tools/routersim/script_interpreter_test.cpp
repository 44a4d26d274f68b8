#include "tools/routersim/script/ros_script_interpreter.h"

#include <gtest/gtest.h>

namespace {

using qm::sim::RosRunResult;
using qm::sim::RosScriptInterpreter;
using qm::sim::SimRouter;

std::string describeRun(const RosRunResult& r) {
    std::string out = r.output.join(QLatin1Char('|')).toStdString();
    if (r.error)
        out += " [error " + std::to_string(r.error->line) + ":" + std::to_string(r.error->column) + " " +
               r.error->reason.toStdString() + "]";
    return out;
}

struct InterpCase {
    const char* name;
    const char* source;
    const char* output; // the :put lines joined with "|"
};

TEST(RosScriptInterpreter, LanguageSemantics) {
    const InterpCase cases[] = {
        {"block scopes shadow and end", ":local a 1\n{ :local a 2; :put $a }\n:put $a\n", "2|1"},
        {"set reaches the outer local", ":local a 1\n{ :set a 5 }\n:put $a\n", "5"},
        {"interpolation of variables, expressions and commands",
         ":local n 3\n:put \"n=$n sum=$($n + 1) len=$[:len \"abc\"]\"\n", "n=3 sum=4 len=3"},
        {"escapes", ":put \"a\\\"b\\\\c\\$d\\41\\_e\"\n", "a\"b\\c$dA e"},
        {"keyed arrays iterate in key order",
         ":local a {\"y\"=2;\"x\"=1}\n:foreach k,v in=$a do={ :put ($k . \"=\" . $v) }\n", "x=1|y=2"},
        {"list index and value pairs", ":foreach i,v in={\"p\";\"q\"} do={ :put ($i . $v) }\n", "0p|1q"},
        {"comma joins arrays",
         ":local l [:toarray \"a,b\"]\n:set l ($l, \"c\")\n:put [:len $l]\n:put ($l->2)\n:put [:find $l \"b\"]\n",
         "3|c|1"},
        {"set an element, nested too",
         ":local m ({})\n:set ($m->\"k\") 5\n:set ($m->\"k\") ($m->\"k\" + 1)\n:set ($m->\"o\"->\"i\") \"deep\"\n"
         ":put ($m->\"k\")\n:put ($m->\"o\"->\"i\")\n:put [:typeof ($m->\"missing\")]\n",
         "6|deep|nothing"},
        {"keyed literal with expressions",
         ":local a {\"n\"=(1+2);\"s\"=\"t\"}\n:put ($a->\"n\")\n:put [:len $a]\n:put $a\n", "3|2|n=3;s=t"},
        {"for counts up with a step and down by default",
         ":for i from=1 to=7 step=3 do={ :put $i }\n:for j from=2 to=0 do={ :put $j }\n", "1|4|7|2|1|0"},
        {"while and do-while",
         ":local i 0\n:while ($i < 3) do={ :set i ($i + 1) }\n:put $i\n"
         ":do { :set i ($i - 1) } while=($i > 0)\n:put $i\n",
         "3|0"},
        {"on-error catches :error and the script goes on",
         ":do { :put \"in\"; :error \"boom\"; :put \"never\" } on-error={ :put \"caught\" }\n:put \"after\"\n",
         "in|caught|after"},
        {"onerror hands the error text to its do block",
         ":onerror e in={ :error \"boom\" } do={ :put (\"got \" . $e) }\n:put \"after\"\n", "got boom|after"},
        {"functions take named and numbered arguments and return",
         ":local f do={ :return ($1 . \"-\" . $x) }\n:put [$f \"a\" x=b]\n", "a-b"},
        {"functions do not see the caller's locals",
         ":local secret 1\n:local f do={ :return [:typeof [:find \"ab\" \"b\"]] }\n:put [$f]\n", "num"},
        {"strings: pick, find from a start, len",
         ":local s \"hello world\"\n:put [:pick $s 0 5]\n:put [:find $s \"o\"]\n:put [:find $s \"o\" 4]\n"
         ":put [:typeof [:find $s \"z\"]]\n:put [:pick $s 6]\n:put [:len $s]\n:put [:pick $s 8 100]\n",
         "hello|4|7|nil|w|11|rld"},
        {"text positions count UTF-8 bytes",
         ":local s \"\u00e4b\u1006\"\n:put [:len $s]\n:put [:find $s \"b\"]\n:put [:pick $s 0 2]\n"
         ":put [:pick $s 3 6]\n",
         "6|2|\u00e4|\u1006"},
        {"arrays: pick a slice and an element", ":local l {1;2;3;4}\n:put [:pick $l 1 3]\n:put [:pick $l 3]\n",
         "2;3|4"},
        {"types",
         ":put [:typeof [:tonum \"12\"]]\n:put [:typeof [:tonum \"x\"]]\n:put [:typeof 00:30:00]\n"
         ":put [:typeof 10.0.0.1]\n:put [:typeof *1A]\n:put [:typeof true]\n:put [:typeof [:toarray \"\"]]\n"
         ":local z\n:put [:typeof $z]\n:put [:typeof \"s\"]\n:put [:typeof [:toip \"x\"]]\n"
         ":put [:typeof [:toip \"10.1.2.3\"]]\n:put [:typeof [:nothing]]\n",
         "num|nil|time|ip|id|bool|array|nothing|str|nil|ip|nothing"},
        {"arithmetic and precedence",
         ":put (2 + 3 * 4)\n:put ((7 / 2) + (7 % 2))\n:put (-5 + 2)\n:put (20261215120000 - 5400)\n",
         "14|4|-3|20261215114600"},
        {"times",
         ":put (00:30:00 + 00:00:45)\n:put (1d02:00:00 - 00:30:00)\n:put ([:totime \"90s\"] < 00:02:00)\n"
         ":put [:totime (\"3600\" . \"s\")]\n:put [:tostr 1w2d]\n",
         "00:30:45|1d01:30:00|true|01:00:00|1w2d00:00:00"},
        {"logic, regex and string concatenation",
         ":put ((1 < 2) && !(2 < 1))\n:put (\"batch_12\" ~ \"^batch_[0-9]+\\$\")\n:put ((\"a\" = \"b\") || (\"a\" != "
         "\"b\"))\n"
         ":put (\"n\" . 1 . true)\n:put (\"abc\" < \"abd\")\n",
         "true|true|true|n1true|true"},
        {"if and else", ":if (1 > 2) do={ :put \"a\" } else={ :put \"b\" }\n:if (true) do={ :put \"c\" }\n", "b|c"},
        {"parse compiles code that runs when called",
         ":local c [:parse \":put 7\"]\n$c\n[$c]\n:do { [[:parse \":put 8\"]] } on-error={}\n", "7|7|8"},
        {"parse of a malformed text fails where on-error catches it",
         ":do { [[:parse \":put (1\"]] } on-error={ :put \"refused\" }\n", "refused"},
        {"foreach over a single value and over nothing",
         ":foreach x in=5 do={ :put $x }\n:local n\n:foreach y in=$n do={ :put $y }\n", "5"},
        {"return ends the script", ":put 1\n:return 0\n:put 2\n", "1"},
        {"tostr of arrays and tonum of times", ":put [:tostr {1;\"a\"}]\n:put [:tonum 00:01:00]\n", "1;a|60"},
        {"equality across text and numbers",
         ":put (\"1\" = 1)\n:put ([:tostr 5] = \"5\")\n:put (*1A = [:toid \"*1a\"])\n", "true|true|true"},
    };
    for (const InterpCase& c : cases) {
        SimRouter router;
        RosScriptInterpreter interp(router);
        const RosRunResult r = interp.run(QString::fromUtf8(c.source));
        EXPECT_TRUE(r.ok()) << c.name << ": " << describeRun(r);
        EXPECT_EQ(r.output.join(QLatin1Char('|')).toStdString(), std::string(c.output))
            << c.name << ": " << describeRun(r);
    }
}

TEST(RosScriptInterpreter, ReadsEverySyntacticForm) {
    SimRouter router;
    router.defineMenu(QStringLiteral("/ip/hotspot/active"));
    router.defineMenu(QStringLiteral("/ip/firewall/nat"));
    RosScriptInterpreter interp(router);
    const RosRunResult r = interp.run(QString::fromUtf8(
        "# comment\r\n"
        "   # indented comment\n"
        "/ip firewall nat add chain=dstnat \\\n    protocol=udp dst-port=53 action=redirect to-ports=53\n"
        "/ip/hotspot/active/remove [/ip/hotspot/active/find where user=\"a\"]\n"
        ":local rows [/ip hotspot active print as-value]; :put [:len $rows]\n"
        "{ :local a 1; :if ($a = 1) do={ :local b 2; :put ($a + $b) } }\n"
        ":local t (1 +\n  2)\n:put $t\n"
        ":put \"ဆိုင် $t\"\n"
        ":local m {\"a\"=1;\"b\"=2}\n:put [:len $m]\n"
        "put \"no colon\"\n"));
    EXPECT_EQ(describeRun(r), "0|3|3|ဆိုင် 3|2|no colon");
    ASSERT_EQ(router.items(QStringLiteral("/ip/firewall/nat")).size(), 1);
    EXPECT_EQ(router.items(QStringLiteral("/ip/firewall/nat")).first().value(QStringLiteral("to-ports")),
              QStringLiteral("53"));
}

TEST(RosScriptInterpreter, GlobalsOutliveARunAndNeedDeclaring) {
    SimRouter router;
    RosScriptInterpreter interp(router);
    ASSERT_TRUE(interp.run(QStringLiteral(":global counter 1\n:global list {\"a\"}\n")).ok());
    const RosRunResult second =
        interp.run(QStringLiteral(":global counter\n:global list\n:set counter ($counter + 1)\n"
                                  ":set list ($list, \"b\")\n:put $counter\n:put [:len $list]\n"));
    EXPECT_EQ(describeRun(second), "2|2");
    // Without :global the name is unknown, also inside a function.
    const RosRunResult undeclared = interp.run(QStringLiteral(":put 1\n:put $counter\n"));
    ASSERT_TRUE(undeclared.error.has_value());
    EXPECT_EQ(undeclared.error->line, 2);
    EXPECT_EQ(undeclared.error->column, 6);
    EXPECT_TRUE(undeclared.error->reason.contains(QLatin1String("unknown variable 'counter'")));
    EXPECT_EQ(undeclared.output, QStringList{QStringLiteral("1")});
    const RosRunResult inFunction = interp.run(
        QStringLiteral(":global counter\n:local f do={ :global counter; :return ($counter * 10) }\n:put [$f]\n"));
    EXPECT_EQ(describeRun(inFunction), "20");
}

TEST(RosScriptInterpreter, GivenVariablesAndJobName) {
    SimRouter router;
    RosScriptInterpreter interp(router);
    qm::sim::RosRunOptions options;
    options.scriptName = QStringLiteral("s1");
    options.variables.insert(QStringLiteral("leaseBound"), QStringLiteral("1"));
    const RosRunResult r = interp.run(
        QStringLiteral(":put [:jobname]\n:put ($leaseBound = \"1\")\n:put [:typeof $leaseBound]\n"), options);
    EXPECT_EQ(describeRun(r), "s1|true|str");
}

class RosScriptTables : public ::testing::Test {
protected:
    void SetUp() override {
        qm::sim::MenuSpec users;
        users.defaults.insert(QStringLiteral("disabled"), QStringLiteral("false"));
        router.defineMenu(QStringLiteral("/ip/hotspot/user"), users);
        qm::sim::MenuSpec filter;
        filter.keyField.clear();
        router.defineMenu(QStringLiteral("/ip/firewall/filter"), filter);
        router.defineMenu(QStringLiteral("/system/scheduler"));
        router.setValues(QStringLiteral("/system/clock"), {{QStringLiteral("time"), QStringLiteral("09:05:03")},
                                                           {QStringLiteral("date"), QStringLiteral("2026-12-15")}});
    }
    RosRunResult run(const char* source) {
        RosScriptInterpreter interp(router);
        return interp.run(QString::fromUtf8(source));
    }
    QStringList names() const {
        QStringList out;
        for (const auto& u : router.items(QStringLiteral("/ip/hotspot/user"))) out << u.value(QStringLiteral("name"));
        return out;
    }
    SimRouter router;
};

TEST_F(RosScriptTables, AddFindGetSetRemoveOnTheRoutersTables) {
    const RosRunResult r = run("/ip hotspot user add name=a comment=x\n"
                               ":local b [/ip hotspot user add name=b disabled=yes email=\"batch_1@v\"]\n"
                               ":put [:typeof $b]\n"
                               ":put [:len [/ip hotspot user find where disabled=yes]]\n"
                               ":put [:len [/ip hotspot user find where !disabled]]\n"
                               ":local id [/ip hotspot user find where name=\"a\"]\n"
                               "/ip hotspot user set $id comment=\"y z\"\n"
                               ":put [/ip hotspot user get $id comment]\n"
                               ":put [/ip hotspot user get b disabled]\n"
                               ":put [:typeof [/ip hotspot user get b disabled]]\n"
                               ":put [/ip hotspot user print count-only where email~\"^batch_\"]\n"
                               ":foreach u in=[/ip hotspot user print as-value where name~\"^[ab]\\$\"] do={ :put "
                               "(($u->\"name\") . \":\" . [:typeof ($u->\".id\")]) }\n"
                               "/ip hotspot user enable b\n"
                               ":put [/ip hotspot user get b disabled]\n"
                               "/ip hotspot user remove [find where name=\"none\"]\n"
                               "/ip hotspot user remove [/ip hotspot user find where comment=\"y z\"]\n");
    EXPECT_EQ(describeRun(r), "id|1|1|y z|true|bool|1|a:id|b:id|false");
    EXPECT_EQ(names(), QStringList{QStringLiteral("b")});
    EXPECT_EQ(router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("b"))
                  ->value(QStringLiteral("disabled")),
              QStringLiteral("false"));
}

TEST_F(RosScriptTables, RelativeMenusSettingsAndOrder) {
    const RosRunResult r = run("/ip hotspot user\n"
                               "add name=c\n"
                               "add name=d\n"
                               ":put [:len [find]]\n"
                               "remove [find where name=\"c\"]\n"
                               ":put [print count-only]\n"
                               "/system identity set name=R1\n"
                               ":put [/system identity get name]\n"
                               ":put [:pick [/system clock get time] 0 2]\n"
                               ":put [:typeof [/system clock get time]]\n"
                               "/ip firewall filter\n"
                               ":local r1 [add chain=input comment=one]\n"
                               ":local r2 [add chain=input comment=two]\n"
                               "move $r2 destination=$r1\n"
                               ":foreach f in=[find] do={ :put [get $f comment] }\n"
                               "/system scheduler add name=tick interval=5m on-event={ /system script run tick }\n"
                               ":put [/system scheduler get tick interval]\n");
    EXPECT_EQ(describeRun(r), "2|1|R1|09|time|two|one|00:05:00");
    EXPECT_EQ(router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"), QStringLiteral("tick"))
                  ->value(QStringLiteral("on-event")),
              QStringLiteral("/system script run tick"));
    EXPECT_EQ(router.values(QStringLiteral("/system/identity")).value(QStringLiteral("name")), QStringLiteral("R1"));
}

TEST_F(RosScriptTables, FailuresStopTheScriptAtTheirLineAndColumn) {
    struct FailCase {
        const char* name;
        const char* source;
        int line;
        int column;
        const char* reasonPart;
        const char* output;
    };
    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("taken")}});
    const FailCase cases[] = {
        {"malformed: nothing runs", ":put 1\n:if (1) do={\n", 2, 12, "never closed", ""},
        {"unknown command", ":put 1\n  :frobnicate\n", 2, 4, "frobnicate", ""},
        {":error", ":put 1\n\n  :error \"stop here\"\n:put 2\n", 3, 3, "stop here", "1"},
        {"a refused add", ":put 1\n/ip hotspot user add name=fresh\n  /ip hotspot user add name=taken\n:put 2\n", 3, 3,
         "failure: item with such name already exists", "1"},
        {"no such item", "/ip hotspot user set nobody comment=x\n", 1, 1, "no such item", ""},
        {"no such item to get", ":local x [/ip hotspot user get nobody name]\n", 1, 11, "no such item", ""},
        {"a verb the router lacks", "/ip hotspot user export\n", 1, 1, "no such command", ""},
        {"unknown variable is not caught by on-error", ":do { :put $nope } on-error={ :put \"x\" }\n", 1, 12,
         "unknown variable", ""},
        {"a condition that is not boolean", ":if (1) do={ :put 1 }\n", 1, 1, "not boolean", ""},
        {"arithmetic on text", ":local t \"abc\"\n:put ($t + 1)\n", 2, 10, "not a number", ""},
        {"a failing nested script run",
         "/system script add name=inner source=\":error \\\"inner broke\\\"\"\n"
         "/system script run inner\n",
         2, 1, "inner broke (line 1 column 1)", ""},
    };
    router.defineMenu(QStringLiteral("/system/script"));
    for (const FailCase& c : cases) {
        const RosRunResult r = run(c.source);
        ASSERT_TRUE(r.error.has_value()) << c.name;
        EXPECT_EQ(r.error->line, c.line) << c.name << ": " << describeRun(r);
        EXPECT_EQ(r.error->column, c.column) << c.name << ": " << describeRun(r);
        EXPECT_TRUE(r.error->reason.contains(QString::fromUtf8(c.reasonPart))) << c.name << ": " << describeRun(r);
        EXPECT_EQ(r.output.join(QLatin1Char('|')).toStdString(), std::string(c.output)) << c.name;
    }
    // The refused add left the line before it in place.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("taken"), QStringLiteral("fresh")}));
}

TEST_F(RosScriptTables, EndlessLoopIsStopped) {
    RosScriptInterpreter interp(router);
    qm::sim::RosRunOptions options;
    options.maxSteps = 5000;
    const RosRunResult r = interp.run(QStringLiteral(":local i 0\n:while (true) do={ :set i ($i + 1) }\n"), options);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->reason.contains(QLatin1String("too long")));
}

TEST_F(RosScriptTables, LogLinesAreCollectedAndInTheLogTable) {
    const RosRunResult r = run(":log warning (\"n=\" . 2)\n:log info \"done\"\n");
    ASSERT_TRUE(r.ok()) << describeRun(r);
    ASSERT_EQ(r.log.size(), 2);
    EXPECT_EQ(r.log.at(0).level, QStringLiteral("warning"));
    EXPECT_EQ(r.log.at(0).message, QStringLiteral("n=2"));
    const auto rows = router.items(QStringLiteral("/log"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(1).value(QStringLiteral("topics")), QStringLiteral("script,info"));
    EXPECT_EQ(rows.at(1).value(QStringLiteral("message")), QStringLiteral("done"));
}

// A stored script run over the API: its job row exists while it runs, its
// globals stay, a failure comes back as a trap with the place.
TEST_F(RosScriptTables, SystemScriptRunOverTheApi) {
    router.defineMenu(QStringLiteral("/system/script"));
    const QString source =
        QStringLiteral(":global runs\n:if ([:typeof $runs] != \"num\") do={ :set runs 0 }\n:set runs ($runs + 1)\n"
                       "/system identity set name=(\"jobs \" . [:len [/system script job find where script=\"s1\"]] . "
                       "\" runs \" . $runs)\n");
    ASSERT_EQ(router
                  .execute({QStringLiteral("/system/script/add"), QStringLiteral("=name=s1"),
                            QStringLiteral("=source=") + source})
                  .first()
                  .first(),
              QStringLiteral("!done"));
    EXPECT_EQ(router.execute({QStringLiteral("/system/script/run"), QStringLiteral("=number=s1")}),
              (qm::sim::SimReply{{"!done"}}));
    EXPECT_EQ(router.execute({QStringLiteral("/system/script/run"), QStringLiteral("=.id=*1")}),
              (qm::sim::SimReply{{"!done"}}));
    EXPECT_EQ(router.values(QStringLiteral("/system/identity")).value(QStringLiteral("name")),
              QStringLiteral("jobs 1 runs 2"));
    EXPECT_TRUE(router.items(QStringLiteral("/system/script/job")).isEmpty());
    EXPECT_EQ(router.item(QStringLiteral("/system/script"), QStringLiteral("*1"))->value(QStringLiteral("run-count")),
              QStringLiteral("2"));

    router.execute({QStringLiteral("/system/script/add"), QStringLiteral("=name=bad"),
                    QStringLiteral("=source=:put 1\n/ip hotspot user add name=x\n/ip hotspot user add name=x\n")});
    const auto trap = router.execute({QStringLiteral("/system/script/run"), QStringLiteral("=number=bad")});
    ASSERT_EQ(trap.first().first(), QStringLiteral("!trap"));
    EXPECT_EQ(trap.first().last(),
              QStringLiteral("=message=failure: item with such name already exists (line 3 column 1)"));
    EXPECT_EQ(router.execute({QStringLiteral("/system/script/run"), QStringLiteral("=number=missing")}).first().last(),
              QStringLiteral("=message=no such item"));
}

} // namespace
