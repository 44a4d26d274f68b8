#include "core/services/membership/membership_scopes.h"
#include "core/services/membership/plan_access.h"
#include "core/services/membership/shop_permission.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(PlanAccessRules, BlockedPlansPerRouter) {
    const QVariant stored = QVariantMap{{" R1 ", QVariantList{" Day ", QVariant(), ""}},
                                        {"R2", QVariantList{}},
                                        {"", QVariantList{"x"}},
                                        {"R3", "Day"}};
    const auto blocked = parseBlockedPlans(stored);
    ASSERT_EQ(blocked.size(), 1u) << "empty lists, empty ids and non-lists are dropped";
    EXPECT_EQ(blocked.at("R1"), std::set<QString>{"Day"});
    EXPECT_TRUE(parseBlockedPlans(QVariantList{"R1"}).empty());

    struct Case {
        const char* what;
        QString profile;
        QString router;
        bool unrestricted;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"blocked plan on its router", "Day", "R1", false, false},
        {"router asked with blanks", "Day", "  R1 ", false, false},
        {"plan names are case-sensitive", "day", "R1", false, true},
        {"another router", "Day", "R2", false, true},
        {"a router not in the map", "Day", "R9", false, true},
        {"a profile with encoded terms", "Day_1:2:30", "R1", false, false},
        {"a profile with two terms", " Day_10:0 ", "R1", false, false},
        {"a suffix with letters is part of the name", "Day_Pass", "R1", false, true},
        {"an only underscore at the start", "_1:2", "R1", false, true},
        {"one number group is no terms", "Day_12", "R1", false, true},
        {"admins sell everything", "Day", "R1", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlanAccess::allowsProfile(blocked, c.unrestricted, c.profile, c.router), c.allowed) << c.what;

    EXPECT_TRUE(resolveBlockedPlans(false, true, stored, "user").empty());
    EXPECT_TRUE(resolveBlockedPlans(false, false, stored, " Admin").empty());
    EXPECT_EQ(resolveBlockedPlans(true, false, stored, "user").size(), 1u) << "a banned member keeps its blocks";

    MembershipScopes scopes;
    scopes.plans.blocked = blocked;
    EXPECT_FALSE(scopes.allowsProfile("R1", "Day_1:2"));
    scopes.shop.shopAdmin = true;
    EXPECT_TRUE(scopes.allowsProfile("R1", "Day_1:2"));
    scopes.reset();
    EXPECT_TRUE(scopes.plans.blocked.empty());
    EXPECT_FALSE(scopes.shop.shopAdmin);
}

TEST(PlanAccessRules, PlanNamesForAccessAndTheRefusal) {
    EXPECT_EQ(planNamesForAccess({"default", "Day_1:0:0", "Day_2:5", " Night ", "DEFAULT", "", "Night"}),
              (QStringList{"Day", "Night"}));
    EXPECT_EQ(planAccessDenied("Day"),
              "Your account cannot create or print vouchers for the plan \"Day\" on this router. Ask a shop admin.");
}

TEST(VoucherCreditRules, ParsingAndResolving) {
    struct Case {
        const char* what;
        QVariant stored;
        std::optional<qint64> credit;
    };
    const std::vector<Case> cases = {
        {"integer", 150, 150},
        {"64-bit integer", QVariant::fromValue(qint64(5000000000)), 5000000000},
        {"half rounds away from zero", 149.5, 150},
        {"negative half", -0.5, 0},
        {"below half", 149.49, 149},
        {"negative becomes 0", -20, 0},
        {"text with blanks", " 75 ", 75},
        {"signed text", "+12", 12},
        {"hexadecimal text", "0x1F", 31},
        {"negative text", "-5", 0},
        {"real text is no number", "7.5", std::nullopt},
        {"no number", "lots", std::nullopt},
        {"too large text", "99999999999999999999", std::nullopt},
        {"missing", QVariant(), std::nullopt},
        {"infinite", std::numeric_limits<double>::infinity(), std::nullopt},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {"boolean", true, std::nullopt},
        {"list", QVariantList{1}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseStoredCredit(c.stored), c.credit) << c.what;

    EXPECT_EQ(resolveVoucherCredit(true, false, "user", 150), 0);
    EXPECT_EQ(resolveVoucherCredit(false, false, " DISABLED ", 150), 0);
    EXPECT_EQ(resolveVoucherCredit(false, true, "user", 150), std::nullopt);
    EXPECT_EQ(resolveVoucherCredit(false, false, "admin", 150), std::nullopt);
    EXPECT_EQ(resolveVoucherCredit(false, false, "user", QVariant()), std::nullopt);
    EXPECT_EQ(resolveVoucherCredit(false, false, "user", 149.5), 150);

    VoucherCreditScope credit;
    EXPECT_FALSE(credit.isLimited());
    credit.credit = 0;
    EXPECT_TRUE(credit.isLimited()) << "an allowance of 0 is a limit";
    credit.reset();
    EXPECT_FALSE(credit.isLimited());
}

TEST(VoucherCreditRules, BatchCost) {
    EXPECT_EQ(batchCost(10, 500), 5000);
    EXPECT_EQ(batchCost(10, 0), 0);
    EXPECT_EQ(batchCost(0, 500), 0);
    EXPECT_EQ(batchCost(-3, 500), 0);
    EXPECT_EQ(batchCost(1, 1), 1);
}

} // namespace
} // namespace qm
