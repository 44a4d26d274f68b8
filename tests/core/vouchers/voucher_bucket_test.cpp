#include "core/scripts/voucher_marker.h"
#include "core/vouchers/voucher_bucket.h"
#include "tests/core/vouchers/voucher_test_support.h"

#include <gtest/gtest.h>

using namespace qm;

namespace voucher_bucket_test {

QString domain() { return QLatin1String(kVoucherMarkerDomain); }

} // namespace voucher_bucket_test

using voucher_bucket_test::domain;

TEST(BatchMarker, TheIdInEitherForm) {
    struct Case {
        QString email;
        std::optional<QString> id;
    };
    const Case cases[] = {
        {batchMarkerEmail(QStringLiteral("1765000000000")), QStringLiteral("1765000000000")},
        {QStringLiteral("batch_1765000000000-e20260305101500@") + domain(), QStringLiteral("1765000000000")},
        {QStringLiteral("batch_17650abc@") + domain(), std::nullopt},
        {QStringLiteral("someone@example.com"), std::nullopt},
        {QStringLiteral("batch_@") + domain(), std::nullopt},
        {QStringLiteral("batch_"), std::nullopt},
        {QStringLiteral("batch_42"), QStringLiteral("42")},
        {QStringLiteral("batch_42-e@x-ey"), QStringLiteral("42")}, // "-e" before "@" cuts there
        {QStringLiteral("batch_42@x-e1"), QStringLiteral("42")},   // "@" before "-e" cuts there
        {QStringLiteral("x batch_7@") + domain(), QStringLiteral("7")},
        {QStringLiteral("batch_-e1@") + domain(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(batchIdFromEmail(c.email), c.id) << c.email.toStdString();
    EXPECT_EQ(batchMarkerEmail(QStringLiteral("12")), QStringLiteral("batch_12@") + domain());
}

TEST(BatchMarker, CreationTimeOnlyForPlausibleIds) {
    EXPECT_EQ(BucketVoucher::createdFromEmail(batchMarkerEmail(QStringLiteral("999999999999"))), std::nullopt);
    EXPECT_EQ(BucketVoucher::createdFromEmail(batchMarkerEmail(QStringLiteral("4000000000001"))), std::nullopt);
    const auto last = BucketVoucher::createdFromEmail(batchMarkerEmail(QStringLiteral("4000000000000")));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->toMSecsSinceEpoch(), 4'000'000'000'000LL);
    const auto first = BucketVoucher::createdFromEmail(batchMarkerEmail(QStringLiteral("1000000000000")));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->toMSecsSinceEpoch(), 1'000'000'000'000LL);
    EXPECT_EQ(first->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(BucketVoucher::createdFromEmail(batchMarkerEmail(QStringLiteral("99999999999999999999"))), std::nullopt);
}

TEST(VoucherBuckets, BucketOfARow) {
    struct Case {
        const char* comment;
        bool disabled;
        VoucherBucket bucket;
    };
    const Case cases[] = {
        {"new", true, VoucherBucket::expired},
        {"-at:2026-03-05 10:00:00 -et:2026-03-06 10:00:00", true, VoucherBucket::expired},
        {"new -at:2026-03-05 10:00:00", false, VoucherBucket::activated},
        {"-at:2026-03-05 10:00:00", false, VoucherBucket::activated},
        {"-dl:500", false, VoucherBucket::activated},
        {"-ut:3600", false, VoucherBucket::activated},
        {"-et:2026-03-06 10:00:00", false, VoucherBucket::activated},
        {"new", false, VoucherBucket::newly},
        {" printed ", false, VoucherBucket::printed},
        {"virtual", false, VoucherBucket::virtual_},
        {"", false, VoucherBucket::other},
        {"printed -xd:20260305101500", false, VoucherBucket::other},
        {"hand made", false, VoucherBucket::other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bucketOfRow(QString::fromLatin1(c.comment), c.disabled), c.bucket) << c.comment;
}

TEST(VoucherBuckets, DisabledColumn) {
    EXPECT_TRUE(disabledFromRow(QVariant(QStringLiteral("true"))));
    EXPECT_TRUE(disabledFromRow(QVariant(QStringLiteral("yes"))));
    EXPECT_TRUE(disabledFromRow(QVariant(true))); // the relay's JSON gives booleans
    EXPECT_FALSE(disabledFromRow(QVariant(QStringLiteral("false"))));
    EXPECT_FALSE(disabledFromRow(QVariant(QStringLiteral("no"))));
    EXPECT_FALSE(disabledFromRow(std::nullopt));
    EXPECT_FALSE(disabledFromRow(QVariant(QStringLiteral("TRUE"))));
}

TEST(VoucherBuckets, ARowAsTheListsShowIt) {
    const RouterRow row{
        {QStringLiteral(".id"), QStringLiteral("*1A")},
        {QStringLiteral("name"), QStringLiteral("K7PQ")},
        {QStringLiteral("profile"), QStringLiteral("Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0")},
        {QStringLiteral("comment"), QStringLiteral("-at:2026-03-05 10:00:00 -dl:500 -et:2026-03-06 10:00:00")},
        {QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1765000000000"))},
        {QStringLiteral("disabled"), QStringLiteral("false")}};
    const auto v = BucketVoucher::fromRow(row);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->plan(), QStringLiteral("Day Pass"));
    EXPECT_EQ(v->bucket(), VoucherBucket::activated);
    EXPECT_EQ(v->batchId, QStringLiteral("1765000000000"));
    ASSERT_TRUE(v->created);
    EXPECT_EQ(v->created->toMSecsSinceEpoch(), 1'765'000'000'000LL);
    EXPECT_EQ(v->activatedAt(), QDateTime(QDate(2026, 3, 5), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(v->dataLimitMarker(), QStringLiteral("500"));
    EXPECT_EQ(v->endsAt(), QStringLiteral("2026-03-06 10:00:00"));
    EXPECT_EQ(v->uptimeLimitMarker(), std::nullopt);
    EXPECT_FALSE(v->disabled);

    RouterRow bare{{QStringLiteral("name"), QStringLiteral("X")}, {QStringLiteral("comment"), QStringLiteral("-dl: ")}};
    const auto b = BucketVoucher::fromRow(bare);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->plan(), QStringLiteral("(unknown)"));
    EXPECT_EQ(b->dataLimitMarker(), std::nullopt);
    EXPECT_EQ(b->batchId, std::nullopt);
    EXPECT_EQ(b->created, std::nullopt);
    EXPECT_FALSE(b->disabled);
    bare.insert(QStringLiteral("profile"), QStringLiteral("hand"));
    EXPECT_EQ(BucketVoucher::fromRow(bare)->plan(), QStringLiteral("hand"));
    EXPECT_EQ(BucketVoucher::fromRow({{QStringLiteral("name"), QString()}}), std::nullopt);
    EXPECT_EQ(BucketVoucher::fromRow({}), std::nullopt);
}
