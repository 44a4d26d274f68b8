#include "core/scripts/plans/plan_scripts.h"
#include "tests/core/scripts/script_check_support.h"

#include <gtest/gtest.h>

namespace plan_scripts_test {

using namespace qm;

// A profile made outside the program may carry anything in its name.
TEST(PlanScripts, aProfileNameStaysOneLiteral) {
    const QString hostile = scriptcheck::hostileValue() + QStringLiteral("_0:1:0:1:0:0:5:1:0:0:0:0");
    for (const QString& script : {planRestampScript(hostile), planDeleteScript(hostile)}) {
        EXPECT_TRUE(scriptcheck::parses(script));
        EXPECT_TRUE(scriptcheck::holdsAsOneLiteral(script, hostile));
        EXPECT_FALSE(script.contains(QLatin1Char('\n')));
    }
}

TEST(PlanScripts, theRestampCarriesThePlansLimits) {
    const QString restamp = planRestampScript(QStringLiteral("Gamer_500:0:0:0:5:0:1000:0:0:7:0:0"));
    EXPECT_TRUE(restamp.contains(QStringLiteral("limit-bytes-total=524288000 limit-uptime=05:00:00")));
    const QString timePlan = planRestampScript(QStringLiteral("Day_0:1:0:1:0:0:500:1:0:0:0:0"));
    EXPECT_TRUE(timePlan.contains(QStringLiteral("limit-bytes-total=0 limit-uptime=00:00:00")));
}

} // namespace plan_scripts_test
