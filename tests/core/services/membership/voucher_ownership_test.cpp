#include "core/services/membership/voucher_ownership.h"
#include "tests/support/fake_clock.h"

#include "tests/platform/cloud/cloud_test_support.h"

namespace qm::cloudtest {
namespace {

class VoucherOwnershipTest : public ::testing::Test {
protected:
    FakeClock clock;
    InMemoryCloud cloud{clock};
    InMemoryDocumentStore& docs = cloud.memoryDocuments();
    void SetUp() override { BatchOwnerService::clearCache(); }
    void TearDown() override { BatchOwnerService::clearCache(); }
    void sale(const QString& router, const QString& batch, std::optional<QString> creator) {
        QVariantMap data{{"net", 100}};
        if (creator) data.insert("creator_email", *creator);
        docs.serverSet(QStringLiteral("routers/") + router + QStringLiteral("/sales/") + batch, data);
    }
    std::vector<int> querySizes(size_t from = 0) const {
        std::vector<int> out;
        for (size_t i = from; i < docs.queriesSeen().size(); ++i) {
            const auto& q = docs.queriesSeen()[i];
            out.push_back(static_cast<int>(q.filters.at(0).ids.size()));
        }
        return out;
    }
};

TEST_F(VoucherOwnershipTest, UnknownBatchesAreLookedUpThirtyAtATimeAndRemembered) {
    QStringList ids;
    for (int i = 0; i < 65; ++i) ids << QString::number(1700000000000LL + i);
    for (int i = 0; i < 65; i += 2) sale("r1", ids[i], QStringLiteral("a@shop.test"));
    BatchOwnerService owners(&docs);
    BatchOwnerSession session;
    const auto first = waitTask(owners.creatorsOf("r1", ids, &session));
    EXPECT_EQ(first.size(), 33);
    EXPECT_EQ(querySizes(), (std::vector<int>{30, 30, 5}));
    EXPECT_EQ(docs.queriesSeen()[0].collection, "routers/r1/sales");

    const size_t before = docs.queriesSeen().size();
    EXPECT_EQ(waitTask(owners.creatorsOf("r1", ids, &session)).size(), 33);
    EXPECT_EQ(docs.queriesSeen().size(), before) << "same ids, same session: no query";

    BatchOwnerSession next;
    EXPECT_EQ(waitTask(owners.creatorsOf("r1", ids, &next)).size(), 33);
    EXPECT_EQ(querySizes(before), (std::vector<int>{30, 2})) << "a new session asks only for the 32 without a sale";

    EXPECT_TRUE(waitTask(owners.creatorsOf("", ids, &session)).isEmpty());
    EXPECT_TRUE(waitTask(owners.creatorsOf("r1", {}, &session)).isEmpty());
    EXPECT_EQ(BatchOwnerService::chunked(ids).size(), 3);
}

TEST_F(VoucherOwnershipTest, OwnBatchesMatchTheSignedInEmail) {
    sale("r1", "1", QStringLiteral("  Staff@Shop.Test "));
    sale("r1", "2", QStringLiteral("other@shop.test"));
    sale("r1", "3", std::nullopt);
    VoucherOwnership ownership(&docs);
    BatchOwnerSession session;
    EXPECT_EQ(waitTask(ownership.batchesOf("r1", {"1", "2", "3", "4"}, &session, QStringLiteral("staff@shop.test"))),
              QSet<QString>{"1"});
    EXPECT_TRUE(waitTask(ownership.batchesOf("r1", {"1", "2", "3"}, &session, QStringLiteral("  "))).isEmpty());
    EXPECT_TRUE(waitTask(ownership.batchesOf("r1", {"1", "2", "3"}, &session, std::nullopt)).isEmpty());
    const auto creators = waitTask(ownership.creatorsOf("r1", {"1", "3", "4"}, &session));
    EXPECT_EQ(creators.value("3"), "") << "a sale without creator_email is cached with the empty creator";
    EXPECT_TRUE(creators.contains("3"));
    EXPECT_FALSE(creators.contains("4"));

    ownership.signedInEmail = [] { return std::optional<QString>(QStringLiteral("other@shop.test")); };
    EXPECT_EQ(waitTask(ownership.ownBatches("r1", {"1", "2", "3"}, &session)), QSet<QString>{"2"});
    EXPECT_FALSE(isOwnBatch(QString(), QStringLiteral("a@b.c")));
    EXPECT_FALSE(isOwnBatch(std::nullopt, std::nullopt));
}

TEST_F(VoucherOwnershipTest, AFailedLookupKeepsWhatWasReadAndTheScopeRule) {
    QStringList ids;
    for (int i = 0; i < 40; ++i) ids << QString::number(i);
    sale("r1", "0", QStringLiteral("a@shop.test"));
    sale("r1", "35", QStringLiteral("a@shop.test"));
    BatchOwnerService owners(&docs);
    BatchOwnerSession session;
    docs.failNext(codes::kUnavailable, 1, 1); // the second piece fails
    EXPECT_EQ(codeOf([&] { waitTask(owners.creatorsOf("r1", ids, &session)); }), codes::kUnavailable);
    const size_t before = docs.queriesSeen().size();
    const auto again = waitTask(owners.creatorsOf("r1", ids, &session));
    EXPECT_EQ(again.keys(), (QStringList{"0", "35"}));
    EXPECT_EQ(querySizes(before), (std::vector<int>{10})) << "the first piece stayed cached and missed";

    struct Case {
        bool admin;
        std::optional<bool> tracking;
        OwnerFilter filter;
        VoucherScope scope;
    };
    const std::vector<Case> cases = {
        {true, std::nullopt, OwnerFilter::all, VoucherScope::everything},
        {true, true, OwnerFilter::mine, VoucherScope::mine},
        {true, false, OwnerFilter::mine, VoucherScope::everything},
        {false, true, OwnerFilter::all, VoucherScope::mine},
        {false, false, OwnerFilter::all, VoucherScope::everything},
        {false, std::nullopt, OwnerFilter::all, VoucherScope::blocked},
    };
    for (const auto& c : cases) EXPECT_EQ(voucherScopeFor(c.admin, c.tracking, c.filter), c.scope);
}

} // namespace
} // namespace qm::cloudtest
