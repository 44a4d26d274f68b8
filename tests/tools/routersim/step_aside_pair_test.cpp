// The step-aside guard on the simulated router: two stored scripts that each
// name the other, one started at every statement of the other, never both get
// past their guards, and each finds the other's job.
#include "core/scripts/router_artefacts.h"
#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace qm::step_aside_pair_test {
namespace {

// A script that steps aside for `others`, then marks that it ran.
QString stepping(const QString& label, const QStringList& others, const QString& mark) {
    return scriptStepAsideGuard(label, others) +
           QStringLiteral(":global %1\n:set %1 true\n:log info \"%1\"\n").arg(mark);
}

QString trapOf(const sim::SimReply& reply) {
    for (const QStringList& sentence : reply)
        if (sentence.value(0) == QLatin1String("!trap"))
            for (const QString& w : sentence)
                if (w.startsWith(QLatin1String("=message="))) return w.mid(9);
    return QString();
}

TEST(ScriptStepAside, TwoScriptsNamingEachOtherNeverRunTogether) {
    struct Pair {
        const char* what;
        const char* first;
        const char* second;
        QStringList firstStepsAsideFor;
        QStringList secondStepsAsideFor;
    };
    const Pair pairs[] = {
        {"by name", "alpha", "beta", {QStringLiteral("beta")}, {QStringLiteral("alpha")}},
        {"one by a name prefix",
         "quillmeade_pppoe",
         "qm_pppoe_write_1f2e",
         {QStringLiteral("qm_pppoe_write_*")},
         {QStringLiteral("quillmeade_pppoe")}},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.what);
        const QString names[] = {QString::fromLatin1(p.first), QString::fromLatin1(p.second)};
        const QString sources[] = {stepping(names[0], p.firstStepsAsideFor, QStringLiteral("ranFirst")),
                                   stepping(names[1], p.secondStepsAsideFor, QStringLiteral("ranSecond"))};
        for (int outer = 0; outer < 2; ++outer) {
            const int inner = 1 - outer;
            SCOPED_TRACE(testing::Message()
                         << names[inner].toStdString() << " started inside " << names[outer].toStdString());
            sim::SimRouter router;
            sim::MenuSpec jobs;
            jobs.keyField.clear();
            router.defineMenu(QStringLiteral("/system/script/job"), jobs);
            for (int i = 0; i < 2; ++i)
                router.addItem(QStringLiteral("/system/script"), {{"name", names[i]}, {"source", sources[i]}});
            const auto run = [&router](const QString& name) {
                return trapOf(
                    router.execute({QStringLiteral("/system/script/run"), QStringLiteral("=number=") + name}));
            };
            qint64 statements = 0;
            router.setStatementHook([&](const QString& script, qint64 n) {
                if (script == names[outer]) statements = std::max(statements, n);
            });
            ASSERT_EQ(run(names[outer]), QString());
            ASSERT_GT(statements, 2);

            for (qint64 k = 1; k <= statements; ++k) {
                SCOPED_TRACE(k);
                router.scriptGlobals().values.clear();
                std::optional<QString> innerRun;
                bool outerJobSeen = false;
                router.setStatementHook([&](const QString& script, qint64 n) {
                    if (script != names[outer] || n != k || innerRun) return;
                    outerJobSeen =
                        router.findItem(QStringLiteral("/system/script/job"), QStringLiteral("script"), names[outer])
                            .has_value();
                    innerRun = run(names[inner]);
                });
                const QString outerRun = run(names[outer]);
                router.setStatementHook({});
                ASSERT_TRUE(innerRun.has_value());
                EXPECT_TRUE(outerJobSeen) << "the running script's job is there from its first statement";
                // The one started inside found the other's job and stopped before any change.
                EXPECT_TRUE(isStepAsideFailure(*innerRun)) << innerRun->toStdString();
                QString named = (inner == 0 ? p.firstStepsAsideFor : p.secondStepsAsideFor).first();
                if (named.endsWith(QLatin1Char('*'))) named.chop(1);
                EXPECT_TRUE(innerRun->startsWith(names[inner] + QStringLiteral(": ") + named +
                                                 QStringLiteral(" is running - stepped aside")))
                    << innerRun->toStdString();
                // The other ran on alone: never both.
                EXPECT_EQ(outerRun, QString());
                const auto& globals = router.scriptGlobals().values;
                EXPECT_EQ(globals.contains(outer == 0 ? QStringLiteral("ranFirst") : QStringLiteral("ranSecond")),
                          true);
                EXPECT_EQ(globals.contains(inner == 0 ? QStringLiteral("ranFirst") : QStringLiteral("ranSecond")),
                          false);
            }

            // Each finds the other's job while it runs: started alone, each runs.
            router.scriptGlobals().values.clear();
            EXPECT_EQ(run(names[inner]), QString());
            EXPECT_TRUE(router.items(QStringLiteral("/system/script/job")).isEmpty()) << "no job left behind";
        }
    }
}

} // namespace
} // namespace qm::step_aside_pair_test
