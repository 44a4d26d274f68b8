// Keeping the plans' profiles in step on the simulated router.
#include "core/routeros/check_reads.h"
#include "core/scripts/plans/onlogin_script.h"
#include "core/scripts/plans/plan_session.h"
#include "core/services/plans/plan_profile_upkeep.h"
#include "tests/features/plans/plans_sim_fixture.h"

#include <gtest/gtest.h>

namespace plan_upkeep_test {

using namespace qm;
using qm::test::run;

// The name carries the plan's terms after the underscore, separated by colons. This one reads as
// 1024 MB of data, a time limit of one day, a price of 500 and binding on. The fixture needs no
// other source for its script and session fields.
const QString kDayPlan = QStringLiteral("Day_1024:1:0:1:0:0:500:1:0:0:0:0");
// The second flag in these terms is followed by a 1 in the month place, so this plan lasts one
// month, which the profile fields hold as 30 days.
const QString kMonthPlan = QStringLiteral("Month_0:1:1:0:0:0:9000:0:0:0:0:0");

// Adds profile rows straight to the simulated router, so a test can start from outdated or
// mismatched plans that the upkeep functions then find or rewrite over the channel.
class PlanUpkeep : public test::PlansSim {
protected:
    // A plan profile as the program writes it: current script in a form, sound session fields.
    QString addPlan(const QString& name, bool sale, const QString& version = QString::fromLatin1(kOnLoginVersion)) {
        // The result is dereferenced unchecked, so the name passed in must have terms that parse.
        auto params = onLoginParamsFromPlanName(name, test::kPlansRelay);
        params->salePush = sale;
        QString script = buildOnLoginScript(*params);
        // Only the version marker inside the finished script is swapped. The rest stays as the
        // current builder writes it, so the version alone makes the row outdated.
        script.replace(QString::fromLatin1(kOnLoginVersion), version);
        sim::SimItem row{{"name", name}, {"on-login", script}, {"session-timeout", "00:00:00"}};
        for (const PlanSessionField& f : planSessionFields(name)) row.insert(f.name, f.expected);
        return router.addItem(QStringLiteral("/ip/hotspot/user/profile"), row);
    }

    // The returned task reads saleFlag each time it is called, so a test can change the flag
    // between passes. An empty optional stands for a flag that is not known.
    SalePushFlagFn flag() {
        return [this]() -> QCoro::Task<std::optional<bool>> {
            const std::optional<bool> f = saleFlag;
            co_return f;
        };
    }

    // The id must belong to a row that still exists, since the looked-up item is dereferenced
    // without a check.
    QString script(const QString& id) const {
        return router.item(QStringLiteral("/ip/hotspot/user/profile"), id)->value(QStringLiteral("on-login"));
    }
};

// The day plan has the current version without the sale form, and the month plan has an old
// version with it. An outdated version counts under any flag; the form counts only when the flag
// is known and differs.
TEST_F(PlanUpkeep, theFormOfAScriptIsStaleOnlyAgainstAKnownFlag) {
    const QString nosale = addPlan(kDayPlan, false);
    const QString old = addPlan(kMonthPlan, true, QStringLiteral("qm-onlogin-v10"));
    for (const std::optional<bool> f : {std::optional<bool>(false), std::optional<bool>()}) {
        saleFlag = f;
        const StalePlanProfiles stale = run(findStalePlanProfiles(channel, flag()));
        EXPECT_EQ(stale.names, (QStringList{kMonthPlan}));
        // With the flag false the month plan is wrong in both version and form, yet "on-login" is
        // listed once.
        EXPECT_EQ(stale.faults.value(kMonthPlan), (QStringList{"on-login"}));
    }
    // Now the day plan joins the list because its form differs from the flag, while the month plan
    // is still there for its version.
    saleFlag = true;
    EXPECT_EQ(run(findStalePlanProfiles(channel, flag())).names, (QStringList{kDayPlan, kMonthPlan}));
    (void)nosale;
    (void)old;
}

TEST_F(PlanUpkeep, sessionFieldsAreJudgedAsTheRouterPrintsThem) {
    const QString id = addPlan(kMonthPlan, true);
    // RouterOS prints 30 days as weeks and days with a clock part.
    router.updateItem(QStringLiteral("/ip/hotspot/user/profile"), id,
                      {{"mac-cookie-timeout", "4w2d00:00:00"}, {"keepalive-timeout", "00:15:00"}});
    // Four weeks and two days are 4 x 7 + 2 = 30 days, so values are compared by length of time
    // and not by their text.
    EXPECT_TRUE(run(findStalePlanProfiles(channel, flag())).names.isEmpty());
    router.updateItem(QStringLiteral("/ip/hotspot/user/profile"), id,
                      {{"idle-timeout", "10m"}, {"session-timeout", "1h"}});
    CheckReads reads(routerCommandsOf(*channel), std::chrono::seconds(12));
    const StalePlanProfiles stale = run(findStalePlanProfiles(channel, flag(), &reads));
    // The script is current, so "on-login" is absent, and the faults do not follow the order of
    // the update above.
    EXPECT_EQ(stale.faults.value(kMonthPlan), (QStringList{"session-timeout", "idle-timeout"}));
    // The whole check costs one router command when it goes through the shared reads.
    EXPECT_EQ(reads.issued, 1);
}

// The flag is left as the fixture sets it up. Both forms survive the rewrite, which a known flag
// would not allow.
TEST_F(PlanUpkeep, refreshRewritesStalePlansInTheFormTheyHave) {
    const QString nosale = addPlan(kDayPlan, false, QStringLiteral("qm-onlogin-v9"));
    const QString sale = addPlan(kMonthPlan, true, QStringLiteral("qm-onlogin-v9"));
    const QString sound = addPlan(QStringLiteral("Fine_0:1:0:1:0:0:1:0:0:0:0:0"), true);
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{"name", "Staff"}, {"on-login", ":log info staff"}});
    std::vector<std::pair<int, int>> progress;
    const int n = run(refreshPlanProfileScripts(channel, flag(), test::kPlansRelay,
                                                [&](int done, int total) { progress.emplace_back(done, total); }));
    EXPECT_EQ(n, 2);
    // Progress is reported once per rewritten plan, and the total counts only the two stale ones,
    // not all the profiles read.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    auto params = *onLoginParamsFromPlanName(kDayPlan, test::kPlansRelay);
    // Params taken from a name start with the sale form on, so the plan without it needs this line
    // before the scripts can be compared.
    params.salePush = false;
    EXPECT_EQ(script(nosale), buildOnLoginScript(params));
    EXPECT_EQ(script(sale), buildOnLoginScript(*onLoginParamsFromPlanName(kMonthPlan, test::kPlansRelay)));
    // A rewrite also brings the session fields to their expected text, not just the script.
    EXPECT_EQ(router.item(QStringLiteral("/ip/hotspot/user/profile"), sale)->value("session-timeout"), "0s");
    // "Staff" has no terms in its name, so its own script must survive untouched.
    EXPECT_EQ(router.findItem(QStringLiteral("/ip/hotspot/user/profile"), "name", "Staff")->value("on-login"),
              ":log info staff");
    // Everything is current now: a second pass writes nothing.
    const int sets = server->countReceived(QStringLiteral("/ip/hotspot/user/profile/set"));
    // The return value and the count of set commands are both checked, so a write that is sent but
    // not counted would still show.
    EXPECT_EQ(run(refreshPlanProfileScripts(channel, flag(), test::kPlansRelay)), 0);
    EXPECT_EQ(server->countReceived(QStringLiteral("/ip/hotspot/user/profile/set")), sets);
    (void)sound;
}

// The row starts with the sale form and the flag says no, so the rewrite follows the flag and not
// the script it replaces.
TEST_F(PlanUpkeep, aKnownFlagSetsTheFormOfEveryRewrite) {
    const QString id = addPlan(kDayPlan, true, QStringLiteral("qm-onlogin-v9"));
    saleFlag = false;
    EXPECT_EQ(run(refreshPlanProfileScripts(channel, flag(), test::kPlansRelay)), 1);
    EXPECT_FALSE(onLoginSalePushOf(script(id)));
    EXPECT_EQ(onLoginVersionOf(script(id)), QString::fromLatin1(kOnLoginVersion));
}

TEST_F(PlanUpkeep, switchingTheSaleForm) {
    const QString a = addPlan(kDayPlan, true);
    const QString b = addPlan(kMonthPlan, true);
    // Both scripts already have the wanted form and version, so nothing is written.
    EXPECT_EQ(run(applyPlanSalePushForm(channel, true, test::kPlansRelay)), 0);
    EXPECT_EQ(run(applyPlanSalePushForm(channel, false, test::kPlansRelay)), 2);
    EXPECT_FALSE(onLoginSalePushOf(script(a)));
    EXPECT_FALSE(onLoginSalePushOf(script(b)));
    // An older version (the script routers held before the first login stopped requiring no "-at:") is
    // rewritten whatever its form.
    router.updateItem(QStringLiteral("/ip/hotspot/user/profile"), a,
                      {{"on-login", QString(script(a)).replace(QLatin1String(kOnLoginVersion), "qm-onlogin-v11")}});
    // Plan a already has the requested form here, so the single write comes from its version
    // alone, and plan b is skipped.
    EXPECT_EQ(run(applyPlanSalePushForm(channel, false, test::kPlansRelay)), 1);
    EXPECT_EQ(onLoginVersionOf(script(a)), QString::fromLatin1(kOnLoginVersion));
}

TEST_F(PlanUpkeep, aWriteThatFailsIsSkippedAndARowWithoutIdIsNeverWritten) {
    addPlan(kDayPlan, true, QStringLiteral("qm-onlogin-v9"));
    addPlan(kMonthPlan, true, QStringLiteral("qm-onlogin-v9"));
    int calls = 0;
    router.setHandler(QStringLiteral("/ip/hotspot/user/profile/set"),
                      [&calls](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                          // The first set is refused and the second accepted. One success out of
                          // two calls shows that the pass goes on after a failure and counts only
                          // what was written.
                          if (++calls == 1) throw sim::SimTrap(QStringLiteral("busy"));
                          return sim::SimRouter::doneReply();
                      });
    EXPECT_EQ(run(refreshPlanProfileScripts(channel, flag(), test::kPlansRelay)), 1);
    EXPECT_EQ(calls, 2);

    router.setHandler(QStringLiteral("/ip/hotspot/user/profile/print"), [](sim::SimRouter&, const sim::SimRequest&) {
        // The reply has no .id word. Its old version marker would otherwise make the row due for a
        // rewrite, so the missing id is the reason no set is sent.
        return sim::SimReply{{"!re", "=name=" + QString(kDayPlan), "=on-login=# qm-onlogin-v9"}, {"!done"}};
    });
    calls = 0;
    EXPECT_EQ(run(refreshPlanProfileScripts(channel, flag(), test::kPlansRelay)), 0);
    EXPECT_EQ(run(applyPlanSalePushForm(channel, false, test::kPlansRelay)), 0);
    EXPECT_EQ(calls, 0);
    // Without a channel nothing happens.
    EXPECT_EQ(run(refreshPlanProfileScripts(nullptr, flag(), test::kPlansRelay)), 0);
    // The search returns an empty result for a null channel, as the refresh returns 0.
    EXPECT_TRUE(run(findStalePlanProfiles(nullptr, flag())).names.isEmpty());
}

// A plan edited (renamed to new terms) while a rewrite of every plan runs: the
// rewrite of that plan is built from the name the router holds when it is written.
TEST_F(PlanUpkeep, aPlanEditedDuringARewriteIsWrittenFromItsNewName) {
    const QString kEdited = QStringLiteral("Week_0:1:0:7:0:0:2500:0:0:0:0:0");
    struct Case {
        const char* what;
        std::function<QCoro::Task<int>()> pass;
        bool sale;
    };
    // The switch asks for the form without the sale part, while the refresh keeps the sale form;
    // each case's last value is the form expected at the end.
    const std::vector<Case> cases{
        {"sale form switch", [this] { return applyPlanSalePushForm(channel, false, test::kPlansRelay); }, false},
        {"refresh", [this] { return refreshPlanProfileScripts(channel, flag(), test::kPlansRelay); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Dropping and defining the menu again gives each case an empty profile list, so rows from
        // the previous one cannot be rewritten too.
        router.clearMenu(QStringLiteral("/ip/hotspot/user/profile"));
        router.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
        addPlan(kDayPlan, true, QStringLiteral("qm-onlogin-v9"));
        const QString month = addPlan(kMonthPlan, true, QStringLiteral("qm-onlogin-v9"));
        // The shop's edit of the second plan lands between the pass's read and its writes.
        bool edited = false;
        const int filter = router.addFilter(
            [&](sim::SimRouter& r, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                // The set is carried out first and the edit made after it, so the edit lands
                // between two writes of the same pass. The edited flag keeps it to one time.
                const sim::SimReply reply = next();
                if (req.command == QLatin1String("/ip/hotspot/user/profile/set") && !edited) {
                    edited = true;
                    auto params = onLoginParamsFromPlanName(kEdited, test::kPlansRelay);
                    params->salePush = c.sale;
                    sim::SimItem row{{"name", kEdited}, {"on-login", buildOnLoginScript(*params)}};
                    for (const PlanSessionField& f : planSessionFields(kEdited)) row.insert(f.name, f.expected);
                    r.updateItem(QStringLiteral("/ip/hotspot/user/profile"), month, row);
                }
                return reply;
            });
        std::function<QCoro::Task<int>()> pass = c.pass;
        run(pass());
        // The filter refers to locals of this loop by reference, so it must be removed before they
        // go out of scope.
        router.removeFilter(filter);
        // If the edit never ran, the checks below would be comparing against a plan the router
        // never held.
        ASSERT_TRUE(edited);
        auto params = *onLoginParamsFromPlanName(kEdited, test::kPlansRelay);
        params.salePush = c.sale;
        // A pass that built from the name in its first read would put the month plan's script
        // under the week plan's name.
        EXPECT_EQ(script(month), buildOnLoginScript(params));
        const auto row = router.item(QStringLiteral("/ip/hotspot/user/profile"), month);
        // The session fields must follow the new name as well: seven days here, not the month
        // plan's thirty.
        for (const PlanSessionField& f : planSessionFields(kEdited))
            EXPECT_EQ(row->value(f.name), f.expected) << f.name.toStdString();
    }
}

} // namespace plan_upkeep_test
