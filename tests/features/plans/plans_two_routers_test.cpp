// The plan changes on a shop with two routers: the plans are read on Front,
// then Back is selected before the press or while the change runs. Nothing
// reaches Back, and the text is the stop text saying what is left on Front.
#include "core/services/router/selected_router.h"
#include "features/plans/view_desktop/hotspot_plans_desktop_view.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "tests/support/two_routers.h"

#include <QToolButton>

#include <functional>

namespace plans_two_routers_tests {

using namespace qm;
using namespace qm::test;

const QString kStop = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");
const QString kPlan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");

void seedPlan(sim::SimRouter& r) {
    r.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
    r.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QStringLiteral("default")},
                                                           {QStringLiteral("shared-users"), QStringLiteral("1")}});
    r.addItem(QStringLiteral("/ip/hotspot/user/profile"),
              {{QStringLiteral("name"), kPlan}, {QStringLiteral("shared-users"), QStringLiteral("1")}});
    r.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")}});
    r.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("V1")},
                                                   {QStringLiteral("profile"), kPlan},
                                                   {QStringLiteral("comment"), QStringLiteral("new")}});
}

QString plansOf(const sim::SimRouter& r) {
    QStringList out;
    for (const char* path : {"/ip/hotspot/user/profile", "/ip/hotspot/user", "/system/script"})
        for (const auto& row : r.items(QString::fromLatin1(path))) {
            QStringList fields;
            for (auto it = row.cbegin(); it != row.cend(); ++it) fields << it.key() + QLatin1Char('=') + it.value();
            fields.sort();
            out << QString::fromLatin1(path) + QLatin1Char(' ') + fields.join(QLatin1Char(' '));
        }
    return out.join(QLatin1Char('\n'));
}

// One change of a plan read on Front: its first write there, and the press giving the text shown.
struct Change {
    const char* name;
    const char* firstWrite;
    std::function<QCoro::Task<QString>(ProfileViewModel&, Profile, QString listedOn)> press;
};

QCoro::Task<QString> edit(ProfileViewModel& plans, Profile plan, QString listedOn) {
    PlanRouterData data;
    data.set(QStringLiteral("name"), plan.fullName.value_or(QString()));
    data.set(QStringLiteral("shared-users"), QStringLiteral("2"));
    const bool saved = co_await plans.updateProfile(plan.id, data, listedOn);
    co_return saved ? QString() : plans.state().error.value_or(QString());
}

QCoro::Task<QString> remove(ProfileViewModel& plans, Profile plan, QString listedOn) {
    const PlanDeleteResult r = co_await plans.deletePlanWithVouchers(plan, listedOn);
    co_return r.ok ? QString() : r.error.value_or(QString());
}

const Change kChanges[] = {
    {"edit", "/system/script/add", edit},
    {"delete_with_its_vouchers", "/system/script/add", remove},
};

// The plans read on Front.
class PlansOnFront : public TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters(seedPlan));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        PlanServiceSeams seams;
        seams.router = [s = &vm->selection()] { return s->bind(); };
        seams.selection = &vm->selection();
        seams.can = [](ShopPermission) { return true; };
        seams.clock = &clock;
        plans = std::make_unique<ProfileViewModel>(seams);
        auto read = capture(plans->loadProfilesAndServers());
        ASSERT_TRUE(spinUntil([&] { return read->done; }));
        for (const Profile& p : plans->state().profiles)
            if (p.fullName == kPlan) plan = p;
        ASSERT_EQ(plan.fullName, kPlan) << plans->state().error.value_or(QString()).toStdString();
        listedOn = plans->plansRouter()->id();
    }
    void TearDown() override {
        // A read of the plans started when Back opened ends before the routers go.
        if (plans) spinUntil([this] { return !plans->reading(); }, std::chrono::seconds(5));
        plans.reset();
        TwoRouters::TearDown();
    }
    QString run(const Change& c) {
        auto out = capture(c.press(*plans, plan, listedOn));
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        return out->value.value_or(QString());
    }

    std::unique_ptr<ProfileViewModel> plans;
    Profile plan;
    QString listedOn;
};

class PlansTwoRouters : public PlansOnFront, public ::testing::WithParamInterface<int> {};

// A new plan made in a form opened over Front's plans, saved after Back is
// selected and its plans read: it goes to neither router.
TEST_F(PlansOnFront, ANewPlanSavedAfterBackIsSelectedGoesNowhere) {
    const QString frontBefore = plansOf(front);
    const QString backBefore = plansOf(back);
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    auto read = capture(plans->loadProfiles());
    ASSERT_TRUE(spinUntil([&] { return read->done; }));
    const qsizetype frontFrom = frontServer->received().size();
    const qsizetype backFrom = backServer->received().size();
    PlanRouterData data;
    data.set(QStringLiteral("name"), QStringLiteral("2Hours_0:2:0:0:1:0:900:0:0:0:0:0"));
    data.set(QStringLiteral("shared-users"), QStringLiteral("1"));
    auto out = capture(plans->createProfile(data, listedOn));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->value, false);
    EXPECT_EQ(plans->state().error.value_or(QString()), kStop);
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_EQ(plansOf(front), frontBefore);
    EXPECT_EQ(plansOf(back), backBefore);
}

TEST_P(PlansTwoRouters, PressedAfterBackIsSelectedTheChangeSendsNothing) {
    const Change& c = kChanges[GetParam()];
    const QString frontBefore = plansOf(front);
    const QString backBefore = plansOf(back);
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    const qsizetype frontFrom = frontServer->received().size();
    const qsizetype backFrom = backServer->received().size();
    EXPECT_EQ(run(c), kStop);
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_EQ(plansOf(front), frontBefore);
    EXPECT_EQ(plansOf(back), backBefore);
}

TEST_P(PlansTwoRouters, BackSelectedWhileTheChangeRunsStopsItAndSaysWhatIsLeftOnFront) {
    const Change& c = kChanges[GetParam()];
    const QString frontBefore = plansOf(front);
    const QString backBefore = plansOf(back);
    const qsizetype backFrom = backServer->received().size();
    const QString first = QString::fromLatin1(c.firstWrite);
    selectBackWhenFrontHears([first](const QStringList& w) { return w.value(0) == first; });
    const QString text = run(c);
    ASSERT_TRUE(switchedOn);
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_TRUE(text.startsWith(kStop)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("kept")) || text.contains(QStringLiteral("saved"))) << text.toStdString();
    EXPECT_NE(plansOf(front), frontBefore);
    // The plan itself is still on Front: an edit was saved, a delete kept it.
    EXPECT_TRUE(plansOf(front).contains(kPlan));
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_EQ(plansOf(back), backBefore);
}

// Back selected while the plans of Front are listed: once Back is open its
// plans are listed, read there, without a refresh.
TEST_F(PlansOnFront, BacksPlansAreListedOnceBackIsOpen) {
    back.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                 {{QStringLiteral("name"), QStringLiteral("BackOnly_0:1:0:1:0:0:700:0:0:0:0:0")}});
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    const auto listsBack = [this] {
        if (!plans->plansRouter() || plans->plansRouter()->id() != QLatin1String("r2")) return false;
        for (const Profile& p : plans->state().profiles)
            if (p.displayName == QLatin1String("BackOnly")) return true;
        return false;
    };
    EXPECT_TRUE(spinUntil(listsBack, std::chrono::seconds(5)));
    EXPECT_TRUE(plans->state().profileNames.contains(QStringLiteral("BackOnly")));
}

// A plan picked on the plans page over Front's list: once Back's plans are
// listed, Back's plan of the same id is not taken for it.
TEST_F(PlansOnFront, APlanPickedOnFrontsPageIsNotBacksPlanOfTheSameId) {
    const QString other = QStringLiteral("Other_0:1:0:1:0:0:300:0:0:0:0:0");
    back.updateItem(QStringLiteral("/ip/hotspot/user/profile"), plan.id, {{QStringLiteral("name"), other}});
    HotspotPlansDesktopView page(*plans);
    page.resize(1280, 720);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return !plans->state().isLoading && !page.visibleProfiles().isEmpty(); }));
    const QList<Profile> rows = page.visibleProfiles();
    for (int row = 0; row < int(rows.size()); ++row)
        if (rows.at(row).id == plan.id) page.table()->activateRow(row);
    ASSERT_EQ(page.selectedId(), plan.id);
    auto* edit = page.findChild<QToolButton*>(QStringLiteral("plansToolEdit"));
    auto* remove = page.findChild<QToolButton*>(QStringLiteral("plansToolDelete"));
    ASSERT_TRUE(edit->isEnabled() && remove->isEnabled());
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    ASSERT_TRUE(spinUntil([&] {
        for (const Profile& p : plans->state().profiles)
            if (p.fullName == other) return true;
        return false;
    }));
    EXPECT_EQ(page.selectedId(), std::nullopt);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
}

// A delete on Front whose last answer comes once the list shows Back's plans:
// Back's plan of the same id stays listed.
TEST_F(PlansOnFront, ADeleteAnsweredAfterBackIsListedLeavesBacksPlansAlone) {
    const auto backPlanListed = [this] {
        if (!plans->plansRouter() || plans->plansRouter()->id() != QLatin1String("r2")) return false;
        for (const Profile& p : plans->state().profiles)
            if (p.id == plan.id && p.fullName == kPlan) return true;
        return false;
    };
    const QString presence = QStringLiteral("/ip/hotspot/user/profile/print");
    sim::SimFault late;
    late.kind = sim::SimFault::Kind::Delay;
    late.command = presence;
    late.delay = std::chrono::seconds(5);
    frontServer->addFault(late);
    selectBackWhenFrontHears([presence](const QStringList& w) { return w.value(0) == presence; });
    auto out = capture(remove(*plans, plan, listedOn));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(spinUntil(backPlanListed));
    clock.advance(std::chrono::seconds(6));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    drainEvents();
    // The plan went from Front, where it was deleted.
    EXPECT_FALSE(plansOf(front).contains(kPlan));
    EXPECT_TRUE(backPlanListed());
}

INSTANTIATE_TEST_SUITE_P(EveryChange, PlansTwoRouters, ::testing::Range(0, int(std::size(kChanges))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kChanges[info.param].name);
                         });

} // namespace plans_two_routers_tests

namespace plans_two_routers_tests {

const QString kSecondPlan = QStringLiteral("2Hour_0:2:0:0:1:0:900:0:0:0:0:0");

// Two plans whose profiles carry no on-login script yet: both are stale.
void seedStalePlans(sim::SimRouter& r) {
    r.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
    for (const QString& name : {kPlan, kSecondPlan})
        r.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                  {{QStringLiteral("name"), name}, {QStringLiteral("shared-users"), QStringLiteral("1")}});
}

int scriptedProfiles(const sim::SimRouter& r) {
    int n = 0;
    for (const auto& row : r.items(QStringLiteral("/ip/hotspot/user/profile")))
        if (!row.value(QStringLiteral("on-login")).isEmpty()) ++n;
    return n;
}

// One rewrite of the plans' profile scripts and the text it gives: the number rewritten, or its failure.
struct ScriptWrite {
    const char* name;
    std::function<QCoro::Task<int>(RouterViewModel&, BoundRouter frontHandle)> press;
    // Back selected before the press: the write refuses (true) or works on Back's own reads (false).
    bool refusedAfterTheSwitch;
};

QCoro::Task<int> refreshOnFront(RouterViewModel& routers, BoundRouter front) {
    const int n = co_await routers.refreshProfileScripts(std::move(front));
    co_return n;
}

QCoro::Task<int> saleForm(RouterViewModel& routers, BoundRouter) {
    const int n = co_await routers.applySalePushForm(true);
    co_return n;
}

const ScriptWrite kScriptWrites[] = {
    {"refresh_through_the_front_handle", refreshOnFront, true},
    {"sale_form_of_the_selected_router", saleForm, false},
};

class ProfileScriptsTwoRouters : public TwoRouters, public ::testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters(seedStalePlans));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        frontHandle = vm->bind();
        ASSERT_TRUE(frontHandle);
    }
    QString run(const ScriptWrite& w) {
        auto out = capture(w.press(*vm, *frontHandle));
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        if (out->error) return out->errorText();
        return QStringLiteral("rewritten %1").arg(out->value.value_or(-1));
    }
    std::optional<BoundRouter> frontHandle;
};

TEST_P(ProfileScriptsTwoRouters, NothingReadOnFrontIsWrittenOnBack) {
    const auto [index, beforePress] = GetParam();
    const ScriptWrite& w = kScriptWrites[index];
    const qsizetype frontFrom = frontServer->received().size();
    const qsizetype backFrom = backServer->received().size();
    if (beforePress) {
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
    } else {
        selectBackWhenFrontHears(
            [](const QStringList& x) { return x.value(0) == QLatin1String("/ip/hotspot/user/profile/set"); });
    }
    const QString text = run(w);
    if (!beforePress) {
        ASSERT_TRUE(switchedOn);
        ASSERT_NO_FATAL_FAILURE(waitForBack());
        // The first rewrite reached Front before the switch; the second was refused.
        EXPECT_EQ(text, QStringLiteral("rewritten 1"));
        EXPECT_EQ(scriptedProfiles(front), 1);
        EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
        EXPECT_EQ(scriptedProfiles(back), 0);
    } else if (w.refusedAfterTheSwitch) {
        EXPECT_EQ(text, kStop);
        EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
        EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
        EXPECT_EQ(scriptedProfiles(back), 0);
    } else {
        // Pressed on Back: it reads and rewrites Back's own plans.
        EXPECT_EQ(text, QStringLiteral("rewritten 2"));
        EXPECT_EQ(scriptedProfiles(back), 2);
    }
    if (beforePress) {
        EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
        EXPECT_EQ(scriptedProfiles(front), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, ProfileScriptsTwoRouters,
                         ::testing::Combine(::testing::Range(0, int(std::size(kScriptWrites))), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return std::string(kScriptWrites[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_pressed_after_the_switch" : "_switch_between_writes");
                         });

} // namespace plans_two_routers_tests
