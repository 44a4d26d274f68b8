#include "core/scripts/router_artefacts.h"

#include "tests/core/scripts/script_check_support.h"

#include <gtest/gtest.h>

namespace {

TEST(HotspotRuleComment, AppendsTheCurrentTag) {
    EXPECT_EQ(qm::hotspotRuleComment(QStringLiteral("Drop Invalid")), QStringLiteral("Drop Invalid [qm-fw-v2]"));
}

TEST(ScriptRunGuard, FillsTheTemplateForEachGuardedScript) {
    struct Case {
        const char* label;
        const char* script;
        const char* suffix;
    };
    const Case cases[] = {{"Quillmeade", "Quillmeade", "Qm"},
                          {"Quillmeade auto-delete", "quillmeade_auto_delete", "Ad"},
                          {"Quillmeade PPPoE", "quillmeade_pppoe", "Ppp"},
                          {"Quillmeade port limit", "quillmeade_port_limit", "Pl"}};
    for (const Case& c : cases) {
        const QString g =
            qm::scriptRunGuard(QString::fromUtf8(c.label), QString::fromUtf8(c.script), QString::fromUtf8(c.suffix));
        const QString seen = QStringLiteral("qmRunSeen") + QString::fromUtf8(c.suffix);
        const QString since = QStringLiteral("qmRunSince") + QString::fromUtf8(c.suffix);
        EXPECT_TRUE(scriptcheck::parses(g)) << c.script;
        EXPECT_FALSE(g.contains(QLatin1Char('%'))) << "a placeholder is left in the guard of " << c.script;
        EXPECT_TRUE(g.contains(QStringLiteral(":global ") + seen + QLatin1Char('\n')));
        EXPECT_TRUE(g.contains(QStringLiteral(":global ") + since + QLatin1Char('\n')));
        EXPECT_TRUE(g.contains(QStringLiteral("find where script=\"%1\"]").arg(QString::fromUtf8(c.script))));
        EXPECT_TRUE(g.contains(QStringLiteral(":error \"%1: previous run still going - this one skipped\"")
                                   .arg(QString::fromUtf8(c.label))));
        EXPECT_TRUE(
            g.contains(QStringLiteral(":log warning \"%1: a run going for over 30 minutes was stopped - this one "
                                      "runs instead\"")
                           .arg(QString::fromUtf8(c.label))));
        EXPECT_TRUE(g.contains(QStringLiteral("< 00:30:00))")));
        // The last line empties the seen list so the next contention is timed afresh.
        EXPECT_TRUE(g.endsWith(QStringLiteral(":set ") + seen + QStringLiteral(" [:toarray \"\"]\n")));
        EXPECT_TRUE(g.startsWith(QStringLiteral("# ")));
    }
}

TEST(ScriptRunGuard, RefusesASuffixThatIsNotAName) {
    EXPECT_THROW(qm::scriptRunGuard(QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("A b")),
                 std::invalid_argument);
    EXPECT_THROW(qm::scriptRunGuard(QStringLiteral("x"), QStringLiteral("x"), QString()), std::invalid_argument);
}

TEST(ScriptRunGuard, QuotesTheLabelAndScriptName) {
    const QString label = QStringLiteral("Shop \"A\" $x");
    const QString g = qm::scriptRunGuard(label, QStringLiteral("n\\ame"), QStringLiteral("T1"));
    EXPECT_TRUE(scriptcheck::parses(g));
    EXPECT_TRUE(g.contains(QStringLiteral("script=\"n\\\\ame\"")));
    EXPECT_TRUE(g.contains(QStringLiteral(":error \"Shop \\\"A\\\" \\$x: previous run")));
}

} // namespace
