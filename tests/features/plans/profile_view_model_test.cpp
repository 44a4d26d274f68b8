// The plan service against the simulated router.
#include "core/scripts/plans/onlogin_script.h"
#include "core/scripts/plans/plan_session.h"
#include "l10n/app_localizations.h"
#include "tests/features/plans/plans_sim_fixture.h"
#include "tests/support/task_outcome.h"
#include "tests/support/write_faults.h"

#include <gtest/gtest.h>

namespace plan_service_test {

using namespace qm;
using qm::test::run;

const QString kDay = QStringLiteral("Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0");
const QString kGamer = QStringLiteral("Gamer_0:0:0:0:5:0:1000:0:0:7:0:0");

HotspotPlanForm dayPassForm() {
    HotspotPlanForm f;
    f.name = QStringLiteral("Day Pass");
    f.price = QStringLiteral("500");
    f.dataAmount = QStringLiteral("1");
    f.dataInGb = true;
    f.days = QStringLiteral("1");
    f.rateLimit = QStringLiteral("2M/10M");
    return f;
}

class PlanService : public test::PlansSim {
protected:
    bool create(const HotspotPlanForm& f) { return run(plans->createProfile(f.toRouterData(test::kPlansRelay))); }

    Profile listed(const QString& display) {
        for (const Profile& p : plans->state().profiles)
            if (p.displayName == display) return p;
        ADD_FAILURE() << "no plan " << display.toStdString();
        return {};
    }
};

TEST_F(PlanService, readsPlansAndServers) {
    run(plans->loadProfiles());
    ASSERT_EQ(plans->state().profiles.size(), 1);
    EXPECT_EQ(plans->state().profiles.front().displayName, "default");
    EXPECT_FALSE(plans->state().error);

    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QStringLiteral(" Default ")}});
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                   {{QStringLiteral("name"), kDay}, {QStringLiteral("rate-limit"), QStringLiteral("2M/10M")}});
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hs-vlan")}});
    run(plans->loadProfilesAndServers());
    const ProfileState& s = plans->state();
    ASSERT_EQ(s.profiles.size(), 3);
    EXPECT_EQ(s.profiles.at(2).fullName, kDay);
    EXPECT_EQ(s.profiles.at(2).rateLimit, "2M/10M");
    EXPECT_EQ(s.profileNames, (QStringList{"Day Pass"}));
    EXPECT_EQ(s.servers, (QStringList{"all", "hotspot1", "hs-vlan"}));
    EXPECT_EQ(s.selectedServer, "all");
    EXPECT_EQ(plans->fullNameOf(QStringLiteral("Day Pass")), kDay);
    EXPECT_EQ(plans->fullNameOf(QStringLiteral("day pass")), std::nullopt);

    // Without a router the lists are kept and the failure shows.
    connected = false;
    run(plans->loadProfiles());
    EXPECT_EQ(plans->state().profiles.size(), 3);
    EXPECT_EQ(plans->state().error, "No router is selected.");
    EXPECT_FALSE(plans->state().isLoading);
    run(plans->loadProfilesAndServers());
    EXPECT_TRUE(plans->state().profiles.isEmpty());
    EXPECT_EQ(plans->state().servers, (QStringList{"all"}));
}

TEST_F(PlanService, aRelayThatAnswersTheCountWithRowsGivesThoseRows) {
    router.setHandler(QStringLiteral("/ip/hotspot/print"), [](sim::SimRouter&, const sim::SimRequest&) {
        return sim::SimReply{{"!re", "=.id=*1", "=name=relay-hs"}, {"!done"}};
    });
    run(plans->loadProfilesAndServers());
    EXPECT_EQ(plans->state().servers, (QStringList{"all", "relay-hs"}));
    EXPECT_EQ(server->countReceived(QStringLiteral("/ip/hotspot/print")), 1);
}

TEST_F(PlanService, createWritesThePlanWithItsSessionFieldsAndScript) {
    EXPECT_TRUE(create(dayPassForm()));
    const auto row = profileNamed(kDay);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value("rate-limit"), "2M/10M");
    EXPECT_EQ(row->value("shared-users"), "1");
    EXPECT_EQ(row->value("keepalive-timeout"), "15m");
    EXPECT_EQ(row->value("idle-timeout"), "none");
    EXPECT_EQ(row->value("mac-cookie-timeout"), "1d");
    EXPECT_EQ(row->value("add-mac-cookie"), "yes");
    EXPECT_EQ(row->value("open-status-page"), "http-login");
    EXPECT_EQ(row->value("status-autorefresh"), "1m");
    // Sale tracking not known: a new plan takes the sale form.
    EXPECT_EQ(row->value("on-login"), buildOnLoginScript(*onLoginParamsFromPlanName(kDay, test::kPlansRelay)));
    RouterRow asRow;
    for (auto it = row->cbegin(); it != row->cend(); ++it) asRow.insert(it.key(), it.value());
    EXPECT_TRUE(planSessionFaults(asRow).isEmpty()) << planSessionFaults(asRow).join(",").toStdString();
    EXPECT_EQ(plans->state().profiles.size(), 2);
    EXPECT_FALSE(plans->state().isLoading);

    // Sale tracking known to be off: the no-sale form.
    saleFlag = false;
    HotspotPlanForm night = dayPassForm();
    night.name = QStringLiteral("Night");
    EXPECT_TRUE(create(night));
    EXPECT_FALSE(onLoginSalePushOf(profileNamed(night.fullName())->value("on-login")));
}

TEST_F(PlanService, createRefusesWithoutPermissionOrWithATakenName) {
    EXPECT_TRUE(create(dayPassForm()));
    const int adds = server->countReceived(QStringLiteral("/ip/hotspot/user/profile/add"));
    struct Case {
        QString name;
        QString refusal;
    };
    const Case cases[] = {
        {"day pass", "There is already a plan called \"day pass\"."},
        {" DEFAULT ", "There is already a plan called \"DEFAULT\"."},
        {"Bad_Name", "\"_\" cannot be used in a plan name. Use letters A-Z, numbers, spaces and . - + ( ) # & ! @ %"},
        {"", "A plan name is required."},
        {"Tom’s", "\"’\" cannot be used in a plan name. Use letters A-Z, numbers, spaces and . - + ( ) # & ! @ %"},
        {"ဝိုင်", "\"ဝ\" cannot be used in a plan name. Use letters A-Z, numbers, spaces and . - + ( ) # & ! @ %"},
    };
    for (const Case& c : cases) {
        HotspotPlanForm f = dayPassForm();
        f.name = c.name;
        EXPECT_FALSE(create(f)) << c.name.toStdString();
        EXPECT_EQ(plans->state().error, c.refusal);
    }
    // A price with a control character never reaches the router.
    HotspotPlanForm tab = dayPassForm();
    tab.name = QStringLiteral("Tab");
    tab.price = QStringLiteral("5\t0");
    EXPECT_FALSE(create(tab));
    EXPECT_TRUE(plans->state().error->startsWith("\"U+0009\""));
    permissions.clear();
    HotspotPlanForm other = dayPassForm();
    other.name = QStringLiteral("Other");
    EXPECT_FALSE(create(other));
    EXPECT_EQ(plans->state().error,
              "Your account does not have permission to do this (plans.manage). Ask a shop admin.");
    EXPECT_EQ(server->countReceived(QStringLiteral("/ip/hotspot/user/profile/add")), adds);
}

TEST_F(PlanService, editRestampsOnlyUnusedVouchersAndLeavesNoScript) {
    EXPECT_TRUE(create(dayPassForm()));
    run(plans->loadProfiles());
    const Profile day = listed(QStringLiteral("Day Pass"));
    for (const char* c : {"new", "printed", "virtual"})
        addUser(QString::fromLatin1(c).toUpper(), kDay, QString::fromLatin1(c));
    addUser(QStringLiteral("USED"), kDay, QStringLiteral("-at:2026-01-05 10:00:00 -et:2026-01-06 10:00:00 -dl:1024"));
    addUser(QStringLiteral("OTHERPLAN"), QStringLiteral("default"), QStringLiteral("new"));

    // Two hours of uptime and 2 GB instead of a day and 1 GB.
    HotspotPlanForm edited = HotspotPlanForm::fromProfile(day.fullName, day.rateLimit, day.sharedUsers);
    edited.currentName = day.displayName;
    edited.mode = false;
    edited.days.clear();
    edited.hours = QStringLiteral("2");
    edited.dataAmount = QStringLiteral("2");
    const QString newName = edited.fullName();
    EXPECT_TRUE(run(plans->updateProfile(day.id, edited.toRouterData(test::kPlansRelay))));
    const auto row = router.item(QStringLiteral("/ip/hotspot/user/profile"), day.id);
    EXPECT_EQ(row->value("name"), newName);
    EXPECT_EQ(row->value("keepalive-timeout"), "2m");
    EXPECT_EQ(row->value("idle-timeout"), "5m");
    // The router's users follow the renamed profile; the unused ones carry the new limits.
    for (const sim::SimItem& u : router.items(QStringLiteral("/ip/hotspot/user"))) {
        const QString code = u.value("name");
        SCOPED_TRACE(code.toStdString());
        if (code == "OTHERPLAN") {
            EXPECT_EQ(u.value("profile"), "default");
            EXPECT_FALSE(u.contains("limit-bytes-total"));
            continue;
        }
        EXPECT_EQ(u.value("profile"), newName);
        if (code == "USED") {
            EXPECT_FALSE(u.contains("limit-uptime"));
            continue;
        }
        EXPECT_EQ(u.value("limit-bytes-total"), "2147483648");
        EXPECT_EQ(u.value("limit-uptime"), "02:00:00");
    }
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty());
    // The guarded write of the plan and the restamp: each removes its script once.
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/remove")), 2);
}

TEST_F(PlanService, anEditKeepsTheScriptFormOnTheRouterWhileTheFlagIsUnknown) {
    saleFlag = false;
    EXPECT_TRUE(create(dayPassForm()));
    saleFlag.reset();
    run(plans->loadProfiles());
    const Profile day = listed(QStringLiteral("Day Pass"));
    HotspotPlanForm f = HotspotPlanForm::fromProfile(day.fullName, day.rateLimit, day.sharedUsers);
    f.currentName = day.displayName;
    f.price = QStringLiteral("600");
    EXPECT_TRUE(run(plans->updateProfile(day.id, f.toRouterData(test::kPlansRelay))));
    EXPECT_FALSE(onLoginSalePushOf(router.item(QStringLiteral("/ip/hotspot/user/profile"), day.id)->value("on-login")));
}

TEST_F(PlanService, anUnchangedNameWithAControlCharacterPassesTheEditButANewOneDoesNot) {
    for (const QString& display : {QStringLiteral("Hand\nMade"), QStringLiteral("Esc\x1b")}) {
        SCOPED_TRACE(display.toStdString());
        const QString full = display + QStringLiteral("_0:1:0:1:0:0:500:1:0:0:0:0");
        const QString id = router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{"name", full}});
        run(plans->loadProfiles());
        const Profile hand = listed(display);
        HotspotPlanForm f = HotspotPlanForm::fromProfile(hand.fullName, hand.rateLimit, hand.sharedUsers);
        f.currentName = hand.displayName;
        f.price = QStringLiteral("700");
        EXPECT_TRUE(run(plans->updateProfile(id, f.toRouterData(test::kPlansRelay))))
            << plans->state().error.value_or(QString()).toStdString();
        EXPECT_EQ(router.item(QStringLiteral("/ip/hotspot/user/profile"), id)->value("name"), f.fullName());

        // Renamed to another name that holds the same character: refused, nothing written.
        run(plans->loadProfiles());
        const Profile kept = listed(display);
        HotspotPlanForm renamed = HotspotPlanForm::fromProfile(kept.fullName, kept.rateLimit, kept.sharedUsers);
        renamed.currentName = kept.displayName;
        renamed.name = display + QStringLiteral("2");
        EXPECT_FALSE(run(plans->updateProfile(id, renamed.toRouterData(test::kPlansRelay))));
        EXPECT_TRUE(plans->state().error.value_or(QString()).contains(QStringLiteral("cannot be used")));
        EXPECT_EQ(router.item(QStringLiteral("/ip/hotspot/user/profile"), id)->value("name"), f.fullName());
    }
}

TEST_F(PlanService, aFailedRestampStillCountsAsAnEdit) {
    EXPECT_TRUE(create(dayPassForm()));
    run(plans->loadProfiles());
    const Profile day = listed(QStringLiteral("Day Pass"));
    router.setHandler(QStringLiteral("/system/script/run"),
                      [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                          throw sim::SimTrap(QStringLiteral("not permitted"));
                      });
    HotspotPlanForm f = HotspotPlanForm::fromProfile(day.fullName, day.rateLimit, day.sharedUsers);
    f.currentName = day.displayName;
    EXPECT_TRUE(run(plans->updateProfile(day.id, f.toRouterData(test::kPlansRelay))));
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty());
}

TEST_F(PlanService, renamingAPlanToItsOwnNameIsNotRefused) {
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                   {{QStringLiteral("name"), QStringLiteral("Old_Name_1:1:0:1:0:0:5:1:0:0:0:0")}});
    run(plans->loadProfiles());
    const Profile old = plans->state().profiles.last();
    EXPECT_EQ(old.displayName, "Old");
    HotspotPlanForm f = HotspotPlanForm::fromProfile(old.fullName, old.rateLimit, old.sharedUsers);
    f.currentName = old.displayName;
    EXPECT_TRUE(run(plans->updateProfile(old.id, f.toRouterData(test::kPlansRelay))))
        << plans->state().error->toStdString();
    // Another plan may not take it in another letter case.
    HotspotPlanForm clash = dayPassForm();
    clash.name = QStringLiteral("OLD");
    EXPECT_FALSE(create(clash));
}

// A save whose reply is lost after the router took it, or comes past the
// deadline: the router is read before the shop is told, and an edit that
// landed still restamps the plan's unused vouchers.
TEST_F(PlanService, aSaveWhoseReplyIsLostOrLateIsReadFromTheRouterFirst) {
    using test::WriteFault;
    struct Case {
        const char* command;
        WriteFault fault;
    };
    const Case cases[] = {
        {"/ip/hotspot/user/profile/add", WriteFault::lost},
        {"/ip/hotspot/user/profile/add", WriteFault::late},
        // An edit is written by the script that first checks the plan is as the form opened on it.
        {"/system/script/run", WriteFault::lost},
        {"/system/script/run", WriteFault::late},
    };
    const auto driven = [&](QCoro::Task<bool> task) {
        auto out = test::capture(std::move(task));
        EXPECT_TRUE(test::drive(
            clock, [&] { return out->done; }, std::chrono::minutes(15)));
        return out->value.value_or(false);
    };
    int n = 0;
    for (const Case& c : cases) {
        const bool edit = QString::fromLatin1(c.command).endsWith(QLatin1String("/run"));
        SCOPED_TRACE(std::string(c.command) + " " + test::writeFaultName(c.fault));
        HotspotPlanForm f = dayPassForm();
        f.name = QStringLiteral("Plan %1").arg(++n);
        QString voucher;
        QString id;
        if (edit) {
            ASSERT_TRUE(create(f));
            run(plans->loadProfiles());
            const Profile p = listed(f.name);
            id = p.id;
            voucher = addUser(QStringLiteral("V%1").arg(n), f.fullName());
            f = HotspotPlanForm::fromProfile(p.fullName, p.rateLimit, p.sharedUsers);
            f.currentName = p.displayName;
            f.dataAmount = QStringLiteral("2");
        }
        server->addFault(test::simFaultAt(QString::fromLatin1(c.command), 0, c.fault));
        const PlanRouterData data = f.toRouterData(test::kPlansRelay);
        const bool saved = driven(edit ? plans->updateProfile(id, data) : plans->createProfile(data));
        server->clearFaults();
        ASSERT_TRUE(profileNamed(f.fullName()));
        EXPECT_TRUE(saved) << plans->state().error.value_or(QString()).toStdString();
        EXPECT_FALSE(plans->state().error) << plans->state().error.value_or(QString()).toStdString();
        EXPECT_FALSE(plans->state().isLoading);
        if (edit) {
            EXPECT_EQ(router.item(QStringLiteral("/ip/hotspot/user"), voucher)->value("limit-bytes-total"),
                      "2147483648");
        }
    }
}

// ------------------------------------------------ delete

class PlanDelete : public PlanService {
protected:
    Profile planWithVouchers(int n) {
        EXPECT_TRUE(create(dayPassForm()));
        run(plans->loadProfiles());
        for (int i = 0; i < n; ++i) addUser(QStringLiteral("V%1").arg(i), kDay, QStringLiteral("printed"));
        return listed(QStringLiteral("Day Pass"));
    }
};

TEST_F(PlanDelete, aPlanWithoutVouchersGoesWithoutAScript) {
    const Profile day = planWithVouchers(0);
    const PlanDeleteResult r = run(plans->deletePlanWithVouchers(day));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.removed, 0);
    EXPECT_FALSE(profileNamed(kDay));
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), 0);
    EXPECT_EQ(plans->state().profiles.size(), 1);
}

TEST_F(PlanDelete, vouchersSessionsAndCookiesGoWithThePlan) {
    const Profile day = planWithVouchers(3);
    sim::HotspotLogin login;
    login.user = QStringLiteral("V1");
    ASSERT_TRUE(sim::hotspotLogin(router, login).accepted);
    router.addItem(QStringLiteral("/ip/hotspot/cookie"), {{QStringLiteral("user"), QStringLiteral("V2")}});
    router.addItem(QStringLiteral("/ip/hotspot/cookie"), {{QStringLiteral("user"), QStringLiteral("SOMEONE")}});
    // Another device's delete script is under way: it must stay.
    router.addItem(QStringLiteral("/system/script"),
                   {{QStringLiteral("name"), QStringLiteral("qm_plan_delete_1700000000000")}});
    // A leftover of an older build's interrupted delete goes.
    router.addItem(QStringLiteral("/system/script"), {{QStringLiteral("name"), QStringLiteral("qm_plan_delete")}});
    const PlanDeleteResult r = run(plans->deletePlanWithVouchers(day));
    EXPECT_TRUE(r.ok) << r.error.value_or("").toStdString();
    EXPECT_EQ(r.removed, 3);
    EXPECT_TRUE(router.items(QStringLiteral("/ip/hotspot/user")).isEmpty());
    EXPECT_TRUE(router.items(QStringLiteral("/ip/hotspot/active")).isEmpty());
    ASSERT_EQ(router.items(QStringLiteral("/ip/hotspot/cookie")).size(), 1);
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/cookie")).front().value("user"), "SOMEONE");
    ASSERT_EQ(router.items(QStringLiteral("/system/script")).size(), 1);
    EXPECT_EQ(router.items(QStringLiteral("/system/script")).front().value("name"), "qm_plan_delete_1700000000000");
    EXPECT_FALSE(profileNamed(kDay));
}

TEST_F(PlanDelete, aVoucherThatCannotBeRemovedKeepsThePlan) {
    const Profile day = planWithVouchers(2);
    const QString stuck = addUser(QStringLiteral("STUCK"), kDay, QStringLiteral("printed"));
    router.setHandler(QStringLiteral("/ip/hotspot/user/remove"),
                      [stuck](sim::SimRouter& r, const sim::SimRequest& req) {
                          const QString id = req.attribute(QStringLiteral("numbers")).value_or(QString());
                          if (id == stuck) throw sim::SimTrap(QStringLiteral("user is busy"));
                          r.removeItem(QStringLiteral("/ip/hotspot/user"), id);
                          return sim::SimRouter::doneReply();
                      });
    const PlanDeleteResult r = run(plans->deletePlanWithVouchers(day));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error,
              "1 voucher(s) on this plan are still on the router, so the plan was kept. Try again in a minute.");
    EXPECT_TRUE(profileNamed(kDay));
    bool warned = false;
    for (const sim::SimItem& line : router.items(QStringLiteral("/log")))
        warned |= line.value("message") == QLatin1String("Quillmeade: plan delete left 1 voucher(s)");
    EXPECT_TRUE(warned);
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty());
    EXPECT_FALSE(plans->state().isLoading);
}

TEST_F(PlanDelete, refusals) {
    const Profile day = planWithVouchers(1);
    permissions.erase(ShopPermission::voucherDelete);
    EXPECT_EQ(run(plans->deletePlanWithVouchers(day)).error,
              "Your account does not have permission to do this (voucher.delete). Ask a shop admin.");
    permissions.clear();
    EXPECT_EQ(run(plans->deletePlanWithVouchers(day)).error,
              "Your account does not have permission to do this (plans.manage). Ask a shop admin.");
    permissions = {ShopPermission::plansManage, ShopPermission::voucherDelete};
    Profile nameless = day;
    nameless.fullName.reset();
    EXPECT_EQ(run(plans->deletePlanWithVouchers(nameless)).error, "This plan has no name on the router.");
    EXPECT_EQ(run(plans->deletePlanWithVouchers(plans->state().profiles.front())).error,
              "The router's own \"default\" plan cannot be deleted.");
    EXPECT_TRUE(profileNamed(kDay));
}

TEST_F(PlanDelete, anUnreadableCountNeedsTheDeleteRightAndKeepsThePlan) {
    const Profile day = planWithVouchers(1);
    router.setHandler(
        QStringLiteral("/ip/hotspot/user/print"),
        [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply { throw sim::SimTrap(QStringLiteral("busy")); });
    permissions.erase(ShopPermission::voucherDelete);
    EXPECT_EQ(run(plans->planVoucherCount(day)), std::nullopt);
    EXPECT_EQ(run(plans->deletePlanWithVouchers(day)).error,
              "Your account does not have permission to do this (voucher.delete). Ask a shop admin.");
    permissions.insert(ShopPermission::voucherDelete);
    const PlanDeleteResult r = run(plans->deletePlanWithVouchers(day));
    EXPECT_EQ(r.error, "Could not confirm that the vouchers on this plan are gone, so the plan was kept. Try again.");
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/run")), 1);
    EXPECT_TRUE(profileNamed(kDay));
}

TEST_F(PlanDelete, aRemovalThatFailsWhileThePlanIsGoneStillSucceeds) {
    const Profile day = planWithVouchers(0);
    router.setHandler(QStringLiteral("/ip/hotspot/user/profile/remove"),
                      [](sim::SimRouter& r, const sim::SimRequest& req) -> sim::SimReply {
                          r.removeItem(QStringLiteral("/ip/hotspot/user/profile"),
                                       req.attribute(QStringLiteral(".id")).value_or(QString()));
                          throw sim::SimTrap(QStringLiteral("timeout while removing"));
                      });
    EXPECT_TRUE(run(plans->deletePlanWithVouchers(day)).ok);
    router.removeHandler(QStringLiteral("/ip/hotspot/user/profile/remove"));
    // A router that keeps the plan.
    EXPECT_TRUE(create(dayPassForm()));
    run(plans->loadProfiles());
    router.setHandler(QStringLiteral("/ip/hotspot/user/profile/remove"),
                      [](sim::SimRouter&, const sim::SimRequest&) { return sim::SimRouter::doneReply(); });
    EXPECT_EQ(run(plans->deletePlanWithVouchers(listed(QStringLiteral("Day Pass")))).error,
              "The router kept the plan. Try deleting it again.");
}

TEST_F(PlanService, countsOfAPlansVouchers) {
    EXPECT_TRUE(create(dayPassForm()));
    run(plans->loadProfiles());
    addUser(QStringLiteral("A"), kDay, QStringLiteral("new"));
    addUser(QStringLiteral("B"), kDay, QStringLiteral("printed"));
    addUser(QStringLiteral("C"), kDay, QStringLiteral("new"));
    EXPECT_EQ(run(plans->planVoucherCount(listed(QStringLiteral("Day Pass")))), 3);
    EXPECT_EQ(run(plans->unusedCountFor(QStringLiteral("Day Pass"))), 2);
    const int reads = server->countReceived(QStringLiteral("/ip/hotspot/user/print"));
    EXPECT_EQ(run(plans->unusedCountFor(QStringLiteral("Not Listed"))), std::nullopt);
    EXPECT_EQ(server->countReceived(QStringLiteral("/ip/hotspot/user/print")), reads);
}

TEST_F(PlanService, selectionAndTheEscapeHelper) {
    int notified = 0;
    QObject::connect(plans.get(), &ProfileViewModel::changed, [&] { ++notified; });
    run(plans->selectProfile(QStringLiteral("Day Pass")));
    run(plans->selectProfile(QStringLiteral("Day Pass")));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(plans->state().selectedName, "Day Pass");
    plans->selectServer(QStringLiteral("hotspot1"));
    EXPECT_EQ(plans->state().selectedServer, "hotspot1");
    plans->setLoading(true);
    plans->setError(QStringLiteral("x"));
    EXPECT_FALSE(plans->state().isLoading);
    EXPECT_EQ(ProfileViewModel::routerOsString(QStringLiteral("a\"b$c\\d")), "a\\\"b\\$c\\\\d");
    EXPECT_EQ(ProfileViewModel::routerOsString(QStringLiteral("\\\"")), "\\\\\\\"");
}

} // namespace plan_service_test

namespace plan_service_test {

// The form is opened on a plan; another device then changes its speed and this
// device's list is read again while the form stays open. The save is judged by
// what the form was opened on, not by the list read since: it is refused, and
// the other device's speed stays.
TEST_F(PlanService, anEditIsJudgedByThePlanTheFormWasOpenedOnNotTheListReadSince) {
    EXPECT_TRUE(create(dayPassForm()));
    run(plans->loadProfiles());
    const Profile opened = listed(QStringLiteral("Day Pass"));
    router.updateItem(QStringLiteral("/ip/hotspot/user/profile"), opened.id,
                      {{QStringLiteral("rate-limit"), QStringLiteral("4M/20M")}});
    run(plans->loadProfiles());
    ASSERT_EQ(listed(QStringLiteral("Day Pass")).rateLimit, QStringLiteral("4M/20M"));
    HotspotPlanForm f = HotspotPlanForm::fromProfile(opened.fullName, opened.rateLimit, opened.sharedUsers);
    f.currentName = opened.displayName;
    f.price = QStringLiteral("600");
    EXPECT_FALSE(run(plans->updateProfile(opened.id, f.toRouterData(test::kPlansRelay), QString(), opened)));
    EXPECT_EQ(plans->state().error, AppLocalizations::lookup(QStringLiteral("en")).text("plansChangedElsewhere"));
    EXPECT_EQ(router.item(QStringLiteral("/ip/hotspot/user/profile"), opened.id)->value("rate-limit"), "4M/20M");
    EXPECT_EQ(router.item(QStringLiteral("/ip/hotspot/user/profile"), opened.id)->value("name"), kDay);
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty());
    // Opened again on the plan as it is now, the same change is saved.
    const Profile now = listed(QStringLiteral("Day Pass"));
    HotspotPlanForm again = HotspotPlanForm::fromProfile(now.fullName, now.rateLimit, now.sharedUsers);
    again.currentName = now.displayName;
    again.price = QStringLiteral("600");
    EXPECT_TRUE(run(plans->updateProfile(now.id, again.toRouterData(test::kPlansRelay), QString(), now)))
        << plans->state().error.value_or(QString()).toStdString();
    EXPECT_EQ(router.item(QStringLiteral("/ip/hotspot/user/profile"), now.id)->value("rate-limit"), "4M/20M");
    EXPECT_TRUE(router.item(QStringLiteral("/ip/hotspot/user/profile"), now.id)->value("name").contains(":600:"));
}

} // namespace plan_service_test
