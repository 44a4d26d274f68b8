#include "core/services/membership/membership_scopes.h"
#include "core/services/membership/plan_access.h"
#include "core/services/membership/plan_access_pickers.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "platform/credentials/credential_store.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qm;

namespace {

class PlanAccessPickers : public ::testing::Test {
protected:
    void SetUp() override {
        test::run(prefs_.initWith(QDir(dir.path()).filePath(QStringLiteral("prefs.json")),
                                  std::make_shared<InMemoryCredentialStore>()));
    }
    SharedPrefs& prefs() { return prefs_; }
    void storeRouter(const QString& id) {
        test::run(prefs_.setRouterMap(
            QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), QStringLiteral("Shop")}}));
    }

    QTemporaryDir dir;
    SharedPrefs prefs_;
    MembershipScopes scopes;
    const QList<PlanPickerProfile> profiles{
        {QStringLiteral("Day Pass"), QStringLiteral("Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0")},
        {QStringLiteral("Week"), QStringLiteral("Week_0:1:0:7:0:0:2500:1:0:0:0:0")},
        {QStringLiteral("Week"), QStringLiteral("Other_0:1:0:7:0:0:2500:1:0:0:0:0")},
        {QStringLiteral("Hand"), std::nullopt},
    };
    const QStringList names{QStringLiteral("Day Pass"), QStringLiteral("Week"), QStringLiteral("Hand"),
                            QStringLiteral("Unlisted")};
};

} // namespace

TEST_F(PlanAccessPickers, TheStoredRoutersIdentifier) {
    EXPECT_EQ(planAccessRouterId(prefs()), QString());
    storeRouter(QStringLiteral("rt1"));
    EXPECT_EQ(planAccessRouterId(prefs()), QStringLiteral("rt1"));
    test::run(prefs_.store().setString(SharedPrefsService::kRouter, QStringLiteral("{not json")));
    EXPECT_EQ(planAccessRouterId(prefs()), QString());
    prefs_.close(); // a store not loaded counts as no router
    EXPECT_EQ(planAccessRouterId(prefs()), QString());
}

TEST_F(PlanAccessPickers, BlockedPlansAreLeftOutInTheListsOrder) {
    storeRouter(QStringLiteral("rt1"));
    EXPECT_EQ(creatablePlanNames(scopes, prefs(), profiles, names), names) << "nothing blocked";

    scopes.plans.blocked = {{QStringLiteral("rt1"), {QStringLiteral("Day Pass"), QStringLiteral("Other")}},
                            {QStringLiteral("rt2"), {QStringLiteral("Week")}}};
    // "Week" is judged by its first profile, "Hand" by its display name.
    EXPECT_EQ(creatablePlanNames(scopes, prefs(), profiles, names),
              (QStringList{QStringLiteral("Week"), QStringLiteral("Hand"), QStringLiteral("Unlisted")}));
    EXPECT_EQ(creatablePlanNamesOn(scopes, QStringLiteral("rt2"), profiles, names),
              (QStringList{QStringLiteral("Day Pass"), QStringLiteral("Hand"), QStringLiteral("Unlisted")}));
    scopes.plans.blocked = {{QStringLiteral("rt1"), {QStringLiteral("Hand")}}};
    EXPECT_EQ(creatablePlanNames(scopes, prefs(), profiles, names),
              (QStringList{QStringLiteral("Day Pass"), QStringLiteral("Week"), QStringLiteral("Unlisted")}));

    scopes.shop.shopAdmin = true;
    EXPECT_EQ(creatablePlanNames(scopes, prefs(), profiles, names), names) << "a shop admin has every plan";
}

TEST_F(PlanAccessPickers, WithoutAStoredRouterPlansAreJudgedForAnEmptyId) {
    scopes.plans.blocked = {{QStringLiteral("rt1"), {QStringLiteral("Day Pass")}}};
    EXPECT_EQ(creatablePlanNames(scopes, prefs(), profiles, names), names);
}
