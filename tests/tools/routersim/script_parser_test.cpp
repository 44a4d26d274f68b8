#include "tools/routersim/script/ros_script_parser.h"

#include <gtest/gtest.h>

namespace {

using qm::sim::checkScript;

struct ParserAcceptCase {
    const char* name;
    const char* source;
};

TEST(RosScriptParser, AcceptsWellFormedScripts) {
    const ParserAcceptCase cases[] = {
        {"empty", ""},
        {"comments and blank lines", "# one\n\n   # two\r\n"},
        {"globals and array keys",
         ":global qmRunSeenQm\n:if ([:typeof $qmRunSeenQm] != \"array\") do={ :set qmRunSeenQm ({}) }\n"
         ":local a {\"x\"=1;\"y\"=2}\n:set ($a->\"v0123\") ($a->\"x\" + 1)\n"},
        {"foreach over a find with where",
         ":foreach j in=[/system script job find where script=\"Quillmeade\"] do={\n"
         "  :local id [:tostr $j]\n  :if ([:len [:find $id \"*\"]] > 0) do={ :put $id } else={ :put \"-\" }\n}\n"},
        {"foreach key and value", ":local m {\"a\"=1}\n:foreach k,v in=$m do={ :put ($k . \"=\" . $v) }\n"},
        {"do on-error and while",
         ":do { /ip hotspot user set $u disabled=yes } on-error={ :log warning \"failed\" }\n"
         ":local i 0\n:do { :set i ($i + 1) } while=($i < 3)\n:while ($i > 0) do={ :set i ($i - 1) }\n"},
        {"for loop", ":for i from=1 to=10 step=2 do={ :delay 1s; :put $i }\n"},
        {"foreach over an array literal", ":foreach x in={\"down\";\"up\"} do={ :put $x }\n"},
        {"onerror with in and do blocks", ":onerror e in={ :error \"boom\" } do={ :log warning $e }\n"},
        {"wireless security profiles",
         "/interface wireless security-profiles set [find default=yes] mode=dynamic-keys\n"},
        {"escapes", ":put \"q\\\" b\\\\ d\\$ n\\n r\\r t\\t s\\_ h\\1B\\7F a\\a\"\n"},
        {"interpolation", ":local n 1\n:put \"a$n b$[:len \"xy\"] c$($n + 1)\"\n"},
        {"menu context then verbs", "/ip firewall filter\nadd chain=input protocol=tcp dst-port=80,443 action=accept "
                                    "comment=\"Allow [qm-fw-v2]\"\n"
                                    "/ip hotspot user\nremove [find where comment~\"-xd:\" && disabled=yes]\n"},
        {"slash path form", "/ip/hotspot/active/remove [/ip/hotspot/active/find where user=\"a\"]\n"},
        {"print as-value and get", ":local rows [/ip hotspot active print as-value]\n"
                                   ":local t [/system clock get time]\n:local u [/system resource get uptime]\n"},
        {"line continuation",
         "/ip firewall nat add chain=dstnat \\\n    protocol=udp dst-port=53 action=redirect to-ports=53\n"},
        {"semicolons and nested blocks", "{ :local a 1; :if ($a = 1) do={ :local b 2; :put ($a + $b) } }\n"},
        {"parse run", ":do { [[:parse \":put 1\"]] } on-error={}\n"},
        {"script source as a string", "/system script add name=x policy=read,write source=\":log info \\\"x\\\"\"\n"},
        {"scheduler block value", "/system scheduler add name=x interval=5m on-event={ /system script run x }\n"},
        {"negated addresses and return",
         ":local f do={ :return ($1 . \"!\") }\n"
         "/ip firewall filter add chain=forward src-address=!192.168.100.0/23 action=drop\n"},
        {"myanmar text", ":log info \"ဆိုင် မင်္ဂလာပါ\"\n"},
        {"error and typeof", ":if ([:typeof [:tonum \"x\"]] = \"nil\") do={ :error \"not a number\" }\n"},
    };
    for (const ParserAcceptCase& c : cases) {
        const auto error = checkScript(QString::fromUtf8(c.source));
        EXPECT_FALSE(error.has_value()) << c.name << ": " << (error ? error->line : 0) << ":"
                                        << (error ? error->column : 0) << " "
                                        << (error ? error->reason.toStdString() : std::string());
    }
}

struct ParserRejectCase {
    const char* name;
    const char* source;
    int line;
    int column;
    const char* reasonPart;
};

TEST(RosScriptParser, RejectsMalformedScriptsWithPosition) {
    const ParserRejectCase cases[] = {
        {"unclosed brace", ":if (1) do={\n  :put 1\n", 1, 12, "never closed"},
        {"stray closing brace", ":put 1\n}\n", 2, 1, "'}'"},
        {"unclosed bracket", ":local n [:len \"x\"\n", 1, 10, "'['"},
        {"stray closing bracket", ":put 1]\n", 1, 7, "']'"},
        {"unclosed parenthesis", ":put (1 + 2\n", 1, 6, "'('"},
        {"stray closing parenthesis", ":put 1 )\n", 1, 8, "')'"},
        {"unclosed quote", ":put \"abc\n", 1, 6, "string"},
        {"unclosed quote at end", ":log info \"abc", 1, 11, "string"},
        {"bad escape letter", ":put \"a\\qb\"\n", 1, 8, "escape"},
        {"bad hex escape (lower case)", ":put \"\\1b\"\n", 1, 7, "escape"},
        {"single hex digit", "\n:put \"x\\7\"\n", 2, 8, "escape"},
        {"unknown verb", "/ip hotspot user delete [find]\n", 1, 18, "delete"},
        {"unknown verb before arguments", "/ip firewall filter append chain=input\n", 1, 21, "append"},
        {"menu path without verb", "/ip hotspot user name=x\n", 1, 18, "verb"},
        {"unknown global command", "\n  :frobnicate 1\n", 2, 4, "frobnicate"},
        {"unknown bare command", "frobnicate 1\n", 1, 1, "frobnicate"},
        {"lone dollar", ":put $ \n", 1, 6, "variable"},
        {"dollar in a string before a blank", ":put \"costs $ 5\"\n", 1, 13, "variable"},
        {"if without do", ":if ($x) { :put 1 }\n", 1, 2, "do="},
        {"do= that is not a block", ":if ($x) do=1\n", 1, 10, "block"},
        {"foreach without in", ":foreach i do={ :put $i }\n", 1, 2, "in="},
        {"for without from", ":for i to=3 do={}\n", 1, 2, "from="},
        {"log without level", ":log \"x\"\n", 1, 6, "level"},
        {"log with two values", ":log info \"a\" . $b\n", 1, 6, "one message"},
        {"local without name", ":local \"x\" 1\n", 1, 8, "variable name"},
        {"local with extra value", ":local x 1 2\n", 1, 12, "too many"},
        {"if with unknown argument", ":if ($x) do={} otherwise={}\n", 1, 16, "otherwise"},
        {"error inside nested block", ":do {\n  :if (1) do={\n    /ip hotspot user zap\n  }\n} on-error={}\n", 3, 22,
         "zap"},
        {"backslash outside a string", ":put a\\b\n", 1, 7, "'\\'"},
        {"where without condition", "/ip hotspot user print where\n", 1, 29, "condition"},
    };
    for (const ParserRejectCase& c : cases) {
        const auto error = checkScript(QString::fromUtf8(c.source));
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->line, c.line) << c.name << ": " << error->reason.toStdString();
        EXPECT_EQ(error->column, c.column) << c.name << ": " << error->reason.toStdString();
        EXPECT_TRUE(error->reason.contains(QString::fromUtf8(c.reasonPart)))
            << c.name << ": " << error->reason.toStdString();
    }
}

TEST(RosScriptParser, NullSourceIsAnError) { EXPECT_TRUE(checkScript(QString()).has_value()); }

} // namespace
