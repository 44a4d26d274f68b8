// PPPoE plans on the simulated router: which profiles show and sell, the
// subscriber counts that block a delete, the sentences a create and an update
// send, the form's checks, and the permission every write needs first.
#include "core/services/membership/shop_permission.h"
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "tests/features/pppoe/pinned_router.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace qm::pppoe_plan_view_model_test {
namespace {

class PppoePlans : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* m : {"/ppp/profile", "/ppp/secret", "/ip/address", "/system/script"})
            router.defineMenu(QString::fromLatin1(m));
        profile("default", "");
        profile("default-encryption", "");
        profile("QM-EXPIRED", "qm|k:isolir");
        profile("Gold", "Top tier qm|k:plan|price:30000|cycle:1m|zz:keep", "5M/20M");
        profile("Park", "qm|k:isolir");
        profile("hand", "made by hand");
        router.addItem(QStringLiteral("/ip/address"),
                       {{"address", "10.20.20.254/22"}, {"interface", "vlan_pppoe"}, {"network", "10.20.20.0"}});
        secret("s1", "qm|k:sub|st:expired|exp:2026-05-01|op:Gold", "QM-EXPIRED");
        secret("s2", "", "hand");
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, false);
    }
    void TearDown() override { channel->dispose(); }

    void profile(const char* name, const char* comment, const char* rate = "") {
        router.addItem(QStringLiteral("/ppp/profile"), {{"name", QString::fromUtf8(name)},
                                                        {"comment", QString::fromUtf8(comment)},
                                                        {"rate-limit", QString::fromUtf8(rate)}});
    }
    void secret(const char* name, const char* comment, const char* profile) {
        router.addItem(QStringLiteral("/ppp/secret"), {{"name", QString::fromUtf8(name)},
                                                       {"profile", QString::fromUtf8(profile)},
                                                       {"comment", QString::fromUtf8(comment)}});
    }
    std::unique_ptr<PppoePlanViewModel> make(bool withChannel = true) {
        PppoePlanDeps deps;
        if (withChannel) deps.bind = test::pinnedRouter(channel);
        deps.can = [this](ShopPermission p) { return p == ShopPermission::pppoeManage && mayManage; };
        deps.dnsServers = [] { return QStringLiteral("127.0.0.53,127.0.0.54"); };
        return std::make_unique<PppoePlanViewModel>(deps);
    }
    std::optional<PppoePlan> plan(const PppoePlanViewModel& vm, const QString& name) {
        for (const PppoePlan& p : vm.plans())
            if (p.name == name) return p;
        return std::nullopt;
    }
    // The words of the writes to /ppp/profile.
    QList<QStringList> profileWrites() const {
        QList<QStringList> out;
        for (const sim::SimReceived& r : server->received()) {
            const QString command = r.words.value(0);
            if (command.startsWith(QStringLiteral("/ppp/profile/")) && !command.endsWith(QStringLiteral("/print")))
                out << r.words;
        }
        return out;
    }
    static QStringList names(const QList<PppoePlan>& plans) {
        QStringList out;
        for (const PppoePlan& p : plans) out << p.name;
        return out;
    }

    bool mayManage = true;
    FakeClock clock;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
};

TEST_F(PppoePlans, ARefreshReadsPlansGatewayAndCountsByTheOriginalPlan) {
    auto vm = make();
    test::run(vm->refresh());
    ASSERT_FALSE(vm->error().has_value()) << vm->error()->toStdString();
    EXPECT_EQ(vm->gatewayAddress(), "10.20.20.254");
    EXPECT_EQ(names(vm->plans()), (QStringList{"default", "default-encryption", "Gold", "hand", "Park", "QM-EXPIRED"}));
    EXPECT_EQ(names(vm->visiblePlans()), (QStringList{"default", "Gold", "hand", "Park"}));
    EXPECT_EQ(names(vm->sellable()), (QStringList{"Gold"}));
    EXPECT_EQ(vm->subscriberCounts().value("Gold"), 1) << "a suspended subscriber counts for its plan";
    EXPECT_EQ(vm->subscriberCounts().value("QM-EXPIRED"), 0);
    EXPECT_EQ(vm->subscriberCounts().value("hand"), 1);
    EXPECT_EQ(plan(*vm, "Gold")->meta.price(), 30000);
    EXPECT_FALSE(vm->busy());

    // No router: nothing read, no error.
    auto none = make(false);
    test::run(none->refresh());
    EXPECT_FALSE(none->error().has_value());
    EXPECT_TRUE(none->plans().isEmpty());
}

TEST_F(PppoePlans, ReadsWithoutCommentsStillManagePlans) {
    // Full reads lose every comment; the comment-first read keeps them.
    router.addFilter([](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        sim::SimReply reply = next();
        if (req.command.endsWith(QLatin1String("/print")) && req.proplist.isEmpty())
            for (QStringList& sentence : reply)
                sentence.erase(
                    std::remove_if(sentence.begin(), sentence.end(),
                                   [](const QString& w) { return w.startsWith(QStringLiteral("=comment=")); }),
                    sentence.end());
        return reply;
    });
    auto vm = make();
    test::run(vm->refresh());
    EXPECT_EQ(names(vm->sellable()), (QStringList{"Gold"}));
    EXPECT_EQ(plan(*vm, "Gold")->rateLimit, "5M/20M") << "the full row's other fields stay";
    EXPECT_EQ(vm->subscriberCounts().value("Gold"), 1);
    EXPECT_FALSE(test::run(vm->remove(*plan(*vm, "Gold"))));
    EXPECT_TRUE(profileWrites().isEmpty());
}

TEST_F(PppoePlans, CreateUpdateAndDeleteSendTheirSentences) {
    auto vm = make();
    test::run(vm->refresh());
    ASSERT_TRUE(test::run(vm->create(QStringLiteral(" Home 10M "), QStringLiteral("10M"), QString(), 15000,
                                     BillingCycle(1, CycleUnit::months), 0)))
        << vm->error().value_or("").toStdString();
    ASSERT_EQ(profileWrites().size(), 1);
    EXPECT_EQ(profileWrites().first(),
              (QStringList{"/ppp/profile/add", "=name=Home 10M", "=local-address=10.20.20.254",
                           "=remote-address=qm_pppoe_pool", "=rate-limit=10M/10M", "=only-one=yes",
                           "=dns-server=127.0.0.53,127.0.0.54", "=comment=qm|k:plan|price:15000|cycle:1m"}));
    ASSERT_TRUE(plan(*vm, "Home 10M").has_value()) << "read again after the write";
    EXPECT_EQ(names(vm->sellable()), (QStringList{"Gold", "Home 10M"}));

    // The update keeps the note and the other keys; an empty rate clears it. It is
    // written on the router by the script that first checks the plan is as read.
    server->clearReceived();
    const QString goldId = plan(*vm, "Gold")->id;
    ASSERT_TRUE(test::run(
        vm->update(*plan(*vm, "Gold"), QString(), QString(), 35000, BillingCycle(30, CycleUnit::days), 2048)));
    EXPECT_TRUE(profileWrites().isEmpty());
    QStringList sources;
    for (const sim::SimReceived& r : server->received())
        if (r.words.value(0) == QLatin1String("/system/script/add")) sources << r.words.filter("=source=").join("");
    ASSERT_EQ(sources.size(), 1);
    EXPECT_TRUE(sources.first().contains(
        R"(/ppp profile set $qmR rate-limit="" comment="Top tier qm|k:plan|price:35000|cycle:30|dl:2048|zz:keep")"))
        << sources.first().toStdString();
    EXPECT_EQ(router.item(QStringLiteral("/ppp/profile"), goldId)->value("rate-limit"), "");
    EXPECT_EQ(router.item(QStringLiteral("/ppp/profile"), goldId)->value("comment"),
              "Top tier qm|k:plan|price:35000|cycle:30|dl:2048|zz:keep");
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty()) << "the script is removed";

    // A plan named by a suspended subscriber's "op" is not deleted; nor is a suspension profile.
    server->clearReceived();
    EXPECT_FALSE(test::run(vm->remove(*plan(*vm, "Gold"))));
    EXPECT_EQ(vm->error(), "\"Gold\" still has 1 subscriber. Move them to another plan first.");
    EXPECT_FALSE(test::run(vm->remove(*plan(*vm, "Park"))));
    EXPECT_EQ(vm->error(),
              QString::fromUtf8(
                  "The suspension profile cannot be deleted \xe2\x80\x94 overdue subscribers are parked in it."));
    EXPECT_TRUE(profileWrites().isEmpty());
    ASSERT_TRUE(test::run(vm->remove(*plan(*vm, "Home 10M"))));
    ASSERT_EQ(profileWrites().size(), 1);
    EXPECT_EQ(profileWrites().first().value(0), "/ppp/profile/remove");
    EXPECT_FALSE(plan(*vm, "Home 10M").has_value());

    // Refusals before anything is sent.
    server->clearReceived();
    EXPECT_FALSE(
        test::run(vm->create(QStringLiteral("gold"), QString(), QString(), 1, BillingCycle(1, CycleUnit::months), 0)));
    EXPECT_EQ(vm->error(), "A plan named \"gold\" already exists.");
    EXPECT_FALSE(test::run(vm->create(QStringLiteral("default-ENCRYPTION"), QString(), QString(), 1,
                                      BillingCycle(1, CycleUnit::months), 0)));
    EXPECT_EQ(vm->error(), "A plan named \"default-ENCRYPTION\" already exists.") << "hidden profiles count";
    EXPECT_TRUE(profileWrites().isEmpty());
}

// A plan write whose reply is lost is judged by reading the profiles: one the
// router holds is done and listed; one it never took stays a failure.
TEST_F(PppoePlans, AWriteWhoseReplyIsLostIsJudgedByReadingTheProfiles) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        const char* command;
        sim::SimFault::Kind fault;
        std::function<QCoro::Task<bool>(PppoePlanViewModel&)> press;
        std::function<void(const PppoePlanViewModel&)> check;
    };
    const auto create = [](PppoePlanViewModel& vm) {
        return vm.create(QStringLiteral("Home 10M"), QStringLiteral("10M"), QString(), 15000,
                         BillingCycle(1, CycleUnit::months), 0);
    };
    const auto update = [this](PppoePlanViewModel& vm) {
        return vm.update(*plan(vm, "Gold"), QStringLiteral("8M"), QString(), 35000, BillingCycle(1, CycleUnit::months),
                         0);
    };
    const auto remove = [this](PppoePlanViewModel& vm) { return vm.remove(*plan(vm, "hand")); };
    const std::vector<Case> cases{
        {"create landed", "/ppp/profile/add", sim::SimFault::Kind::DropAfter, create,
         [this](const PppoePlanViewModel& vm) { EXPECT_TRUE(plan(vm, "Home 10M").has_value()); }},
        {"update landed", "/system/script/run", sim::SimFault::Kind::DropAfter, update,
         [this](const PppoePlanViewModel& vm) { EXPECT_EQ(plan(vm, "Gold")->meta.price(), 35000); }},
        {"delete landed", "/ppp/profile/remove", sim::SimFault::Kind::DropAfter, remove,
         [this](const PppoePlanViewModel& vm) { EXPECT_FALSE(plan(vm, "hand").has_value()); }},
        {"create never taken", "/ppp/profile/add", sim::SimFault::Kind::Stall, create, {}},
        {"update never taken", "/system/script/run", sim::SimFault::Kind::Stall, update, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The subscriber on "hand" moves off it, so it may go; what a case before made is undone.
        if (const auto s2 = router.findItem(QStringLiteral("/ppp/secret"), "name", "s2"))
            router.removeItem(QStringLiteral("/ppp/secret"), s2->value(".id"));
        if (const auto made = router.findItem(QStringLiteral("/ppp/profile"), "name", "Home 10M"))
            router.removeItem(QStringLiteral("/ppp/profile"), made->value(".id"));
        router.updateItem(QStringLiteral("/ppp/profile"),
                          router.findItem(QStringLiteral("/ppp/profile"), "name", "Gold")->value(".id"),
                          {{"rate-limit", "5M/20M"}});
        auto vm = make();
        test::run(vm->refresh());
        server->addFault(sim::SimFault{.kind = c.fault, .command = QString::fromLatin1(c.command)});
        auto pressed = test::capture(c.press(*vm));
        ASSERT_TRUE(test::drive(
            clock, [&] { return pressed->done && !vm->busy(); }, 120s));
        const bool landed = c.fault == sim::SimFault::Kind::DropAfter;
        EXPECT_EQ(pressed->value, std::optional<bool>(landed)) << vm->error().value_or("").toStdString();
        EXPECT_EQ(vm->error().has_value(), !landed);
        if (c.check) c.check(*vm);
        if (!landed) {
            EXPECT_FALSE(router.findItem(QStringLiteral("/ppp/profile"), "name", "Home 10M").has_value());
            EXPECT_NE(router.findItem(QStringLiteral("/ppp/profile"), "name", "Gold")->value("rate-limit"), "8M/8M");
        }
    }
}

TEST_F(PppoePlans, WithoutPppoeManageNothingIsSent) {
    auto vm = make();
    test::run(vm->refresh());
    mayManage = false;
    const QString denied = shopPermissionDenied(ShopPermission::pppoeManage);
    const PppoePlan gold = *plan(*vm, "Gold");
    EXPECT_FALSE(
        test::run(vm->create(QStringLiteral("New"), QString(), QString(), 1, BillingCycle(1, CycleUnit::months), 0)));
    EXPECT_EQ(vm->error(), denied);
    EXPECT_FALSE(test::run(vm->update(gold, QString(), QString(), 1, BillingCycle(1, CycleUnit::months), 0)));
    EXPECT_EQ(vm->error(), denied);
    EXPECT_FALSE(test::run(vm->remove(*plan(*vm, "hand"))));
    EXPECT_EQ(vm->error(), denied);
    EXPECT_TRUE(profileWrites().isEmpty());
}

TEST_F(PppoePlans, NoGatewayAndNoRouterAreSaidPlainly) {
    router.clearMenu(QStringLiteral("/ip/address"));
    router.defineMenu(QStringLiteral("/ip/address"));
    auto vm = make();
    test::run(vm->refresh());
    EXPECT_FALSE(vm->gatewayAddress().has_value());
    EXPECT_FALSE(
        test::run(vm->create(QStringLiteral("New"), QString(), QString(), 1, BillingCycle(1, CycleUnit::months), 0)));
    EXPECT_EQ(vm->error(), "No address on vlan_pppoe. Enable PPPoE first.");

    auto none = make(false);
    const PppoePlan gold = *plan(*vm, "Gold");
    EXPECT_FALSE(test::run(none->update(gold, QString(), QString(), 1, BillingCycle(1, CycleUnit::months), 0)));
    EXPECT_EQ(none->error(), "Exception: No router selected.");
    EXPECT_FALSE(none->busy());
}

TEST(PppoePlanForm, ChecksInTheirOrder) {
    const std::optional<BillingCycle> month = BillingCycle(1, CycleUnit::months);
    struct Case {
        QString name;
        QString down, up;
        qint64 price;
        std::optional<BillingCycle> cycle;
        qint64 mb;
        std::optional<QString> problem;
    };
    const QString longText = QString::fromUtf8(
        "Plan names must use plain letters, numbers and - _ . This name is what the router stores against every "
        "subscriber, so it cannot carry Burmese text. Customer names can \xe2\x80\x94 plan names cannot.");
    const Case cases[] = {
        {"  ", "", "", 0, month, 0, QStringLiteral("Give the plan a name.")},
        {"a|b", "", "", 0, month, 0, QStringLiteral("Plan names cannot contain \"|\".")},
        {QString::fromUtf8("\xe1\x80\x80|x"), "", "", 0, month, 0, QStringLiteral("Plan names cannot contain \"|\".")},
        {QString::fromUtf8("Plan \xe1\x80\x80#"), "", "", 0, month, 0, longText},
        {"Plan#1", "", "", 0, month, 0, QStringLiteral("Plan names can only use letters, numbers, spaces and . _ - @")},
        {"Home", "10", "", 0, month, 0,
         QStringLiteral("Download must look like 512k, 10M or 1G, or empty for unlimited.")},
        {"Home", "10M", "2 M", 0, month, 0,
         QStringLiteral("Upload must look like 512k, 10M or 1G, or empty for unlimited.")},
        {"Home", "", "", -1, month, 0, QStringLiteral("Price cannot be negative.")},
        {"Home", "", "", 0, std::nullopt, 0, QStringLiteral("Choose a billing period.")},
        {"Home", "", "", 0, BillingCycle(366, CycleUnit::days), 0,
         QStringLiteral("A cycle in days must be between 1 and 365.")},
        {"Home", "", "", 0, BillingCycle(25, CycleUnit::months), 0,
         QStringLiteral("A cycle in months must be between 1 and 24.")},
        {"Home", "", "", 0, month, -1,
         QStringLiteral("Enter a whole number of MB or GB, or leave it blank for unlimited.")},
        {"Home", "", "", 0, month, 16'777'217,
         QStringLiteral("That data limit is too large. Leave it blank for unlimited.")},
        {"Home 10M_x.y@z-1", "512k", "1G", 0, BillingCycle(365, CycleUnit::days), 16'777'216, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PppoePlanViewModel::validate(c.cycle, c.mb, c.down, c.name, c.price, c.up), c.problem)
            << c.name.toStdString();
    EXPECT_EQ(PppoePlanViewModel::rateLimit(QStringLiteral("10M"), QStringLiteral("2M")), "2M/10M");
    EXPECT_EQ(PppoePlanViewModel::rateLimit(QStringLiteral("10M"), QString()), "10M/10M");
    EXPECT_EQ(PppoePlanViewModel::rateLimit(QString(), QStringLiteral(" 1G ")), "1G/1G");
    EXPECT_EQ(PppoePlanViewModel::rateLimit(QStringLiteral(" "), QString()), "");
}

} // namespace
} // namespace qm::pppoe_plan_view_model_test
