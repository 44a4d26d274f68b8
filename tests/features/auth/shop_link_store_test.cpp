#include "core/utils/text_guards.h"
#include "features/auth/repository/shop_link_store.h"
#include "platform/cloud/cloud_types.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qm::shop_link_tests {
namespace {

QVariantMap shopOf(const QString& name, const QString& id) {
    return {{QStringLiteral("name"), name}, {QStringLiteral("id"), id}};
}

TEST(ShopSearchTest, TermsSplitAtRunsOfBlanks) {
    EXPECT_EQ(ShopSearch::terms(QStringLiteral("  Cafe  MAIN ")),
              (QStringList{QStringLiteral("cafe"), QStringLiteral("main")}));
    EXPECT_TRUE(ShopSearch::terms(QStringLiteral("   \t ")).isEmpty());
}

TEST(ShopSearchTest, MatchesTable) {
    struct Case {
        const char* query;
        QString name;
        QString id;
        bool match;
    };
    const Case cases[] = {
        {"", QStringLiteral("Anything"), QStringLiteral("x"), true},
        {"   ", QStringLiteral("Anything"), QStringLiteral("x"), true},
        {"cafe  main", QStringLiteral("Main Street Cafe"), QStringLiteral("s1"), true},
        {"cafe  main", QStringLiteral("Cafe North"), QStringLiteral("s2"), false},
        {"AbC12", QStringLiteral("Shop"), QStringLiteral("xxabc123"), true},
        {"shop abc", QStringLiteral("Shop"), QStringLiteral("zabcz"), true},
        {"nomatch", QStringLiteral("Shop"), QStringLiteral("id"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShopSearch::matches(shopOf(c.name, c.id), QString::fromUtf8(c.query)), c.match) << c.query;
}

TEST(ShopSearchTest, MyanmarNameFoundByRomanisedSpelling) {
    const QString name = QStringLiteral("မင်္ဂလာ");
    const QVariantMap shop = shopOf(name, QStringLiteral("id1"));
    const QString roman = MyanmarLatin::romanise(name).toLower();
    ASSERT_FALSE(roman.isEmpty());
    EXPECT_TRUE(ShopSearch::haystack(shop).endsWith(QStringLiteral(" ") + roman));
    EXPECT_TRUE(ShopSearch::matches(shop, roman.left(3)));
}

TEST(ShopSearchTest, ApplyKeepsOrderAndWholeListWithoutTerms) {
    const QVariantList shops{shopOf(QStringLiteral("B cafe"), QStringLiteral("1")),
                             shopOf(QStringLiteral("A"), QStringLiteral("2")),
                             shopOf(QStringLiteral("C cafe"), QStringLiteral("3"))};
    EXPECT_EQ(ShopSearch::apply(shops, QStringLiteral(" ")), shops);
    const auto hits = ShopSearch::apply(shops, QStringLiteral("cafe"));
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].toMap().value(QStringLiteral("id")), QStringLiteral("1"));
    EXPECT_EQ(hits[1].toMap().value(QStringLiteral("id")), QStringLiteral("3"));
}

TEST(LinkFieldValueTest, TranslateTurnsKindsIntoDatabaseOperations) {
    const QVariantMap in{{QStringLiteral("plain"), 5},
                         {QStringLiteral("at"), LinkFieldValue::serverTimestamp()},
                         {QStringLiteral("add"), LinkFieldValue::arrayUnion({QStringLiteral("u1")})},
                         {QStringLiteral("drop"), LinkFieldValue::arrayRemove({QStringLiteral("e@x")})}};
    const auto out = FirestoreShopLinkStore::translate(in);
    EXPECT_EQ(out.value(QStringLiteral("plain")).toInt(), 5);
    using cloud::FieldValue;
    EXPECT_EQ(FieldValue::of(out.value(QStringLiteral("at"))).kind, FieldValue::Kind::ServerTimestamp);
    EXPECT_EQ(FieldValue::of(out.value(QStringLiteral("add"))).kind, FieldValue::Kind::ArrayUnion);
    EXPECT_EQ(FieldValue::of(out.value(QStringLiteral("add"))).operand.toList(), QVariantList{QStringLiteral("u1")});
    EXPECT_EQ(FieldValue::of(out.value(QStringLiteral("drop"))).kind, FieldValue::Kind::ArrayRemove);
}

TEST(LinkFieldValueTest, UnknownKindFailsBeforeAnythingIsSent) {
    const QVariantMap in{
        {QStringLiteral("x"), QVariant::fromValue(LinkFieldValue{QStringLiteral("increment"), std::nullopt})}};
    try {
        FirestoreShopLinkStore::translate(in);
        FAIL() << "no failure";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unknown LinkFieldValue kind \"increment\"");
    }
}

TEST(LinkFieldValueTest, TextForm) {
    EXPECT_EQ(LinkFieldValue::of(LinkFieldValue::arrayUnion({QStringLiteral("a"), QStringLiteral("b")})).text(),
              QStringLiteral("LinkFieldValue(arrayUnion, [a, b])"));
    EXPECT_EQ(LinkFieldValue::of(LinkFieldValue::serverTimestamp()).text(),
              QStringLiteral("LinkFieldValue(serverTimestamp, null)"));
}

} // namespace
} // namespace qm::shop_link_tests
