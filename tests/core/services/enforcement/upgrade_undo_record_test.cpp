/*
 * Checks the helpers that turn router data into an undo record: file hashes, record file names,
 * the table of menus, and the filtering, canonical text and keys of rows. The tests use literal
 * values, with no router or disk. A menu is looked up by its path, filters a raw RouterRow into an
 * UndoRow, and such a row is reduced to text for comparing or to a key for showing. The expected
 * strings are exact, so a change of format fails here.
 */
#include "core/services/enforcement/upgrade_undo_record.h"

#include <gtest/gtest.h>

namespace qm {
namespace upgrade_undo_record_tests {

TEST(UpgradeUndoRecord, FileHashes) {
    // The text starts with the number of bytes, 0 and 3 here, then a dash and a hexadecimal value.
    // That value can be negative, hence the two dashes for the empty input.
    const QList<std::pair<QByteArray, QString>> cases = {
        {QByteArray(), QStringLiteral("0--340d631b7bdddcdb")},
        {QByteArray("abc"), QStringLiteral("3-671fa2190541574b")},
    };
    for (const auto& [bytes, hash] : cases) EXPECT_EQ(undoFileHash(bytes), hash) << bytes.toStdString();
    EXPECT_NE(undoFileHash(QByteArray("abd")), undoFileHash(QByteArray("abc")));
}

TEST(UpgradeUndoRecord, RecordNamesByNumberLargestFirst) {
    // A name must match in full: lower-case u, at least one digit and nothing after .json.
    // Eighteen digits are accepted and nineteen refused, although this nineteen-digit number would
    // still fit in a qint64.
    const QList<std::pair<QString, std::optional<qint64>>> cases = {
        {QStringLiteral("u-17.json"), 17},
        {QStringLiteral("u-17.json.bak"), std::nullopt},
        {QStringLiteral("U-17.json"), std::nullopt},
        {QStringLiteral("u-1234567890123456789.json"), std::nullopt},
        {QStringLiteral("u-123456789012345678.json"), 123456789012345678LL},
        {QStringLiteral("u-.json"), std::nullopt},
    };
    for (const auto& [name, stamp] : cases) EXPECT_EQ(undoRecordStamp(name), stamp) << name.toStdString();
    // Sorted as numbers, 10 comes before 9; sorted as text, largest first, 9 would lead. The name
    // that is no record is dropped.
    EXPECT_EQ(undoRecordNames({QStringLiteral("u-2.json"), QStringLiteral("x.auto.rsc"), QStringLiteral("u-10.json"),
                               QStringLiteral("u-9.json")}),
              (QStringList{QStringLiteral("u-10.json"), QStringLiteral("u-9.json"), QStringLiteral("u-2.json")}));
}

TEST(UpgradeUndoRecord, TheTableOfMenus) {
    ASSERT_EQ(undoMenus().size(), 21);
    EXPECT_EQ(undoMenus().first().path, QStringLiteral("/interface/list"));
    EXPECT_EQ(undoMenus().last().path, QStringLiteral("/ip/hotspot/ip-binding"));
    const auto pools = undoMenuOf(QStringLiteral("/ip/pool"));
    ASSERT_TRUE(pools);
    EXPECT_TRUE(pools->byName && pools->mustExist && pools->readAll);
    // A menu read whole sends no =.proplist word; the hotspot menu below names its fields and
    // includes .id.
    EXPECT_EQ(pools->printWords(), QStringList{QStringLiteral("/ip/pool/print")}) << "read whole";
    EXPECT_EQ(undoMenuOf(QStringLiteral("/ip/hotspot"))->printWords(),
              (QStringList{QStringLiteral("/ip/hotspot/print"), QStringLiteral("=.proplist=.id,name,idle-timeout")}));
    EXPECT_FALSE(undoMenuOf(QStringLiteral("/ip/route")));
    EXPECT_TRUE(undoMenuOf(QStringLiteral("/ip/proxy"))->settings);
}

TEST(UpgradeUndoRecord, RowsAsRecorded) {
    const UndoMenu filter = *undoMenuOf(QStringLiteral("/ip/firewall/filter"));
    // Three of the five fields are left out: the bytes counter, the comment without a value and
    // .nextid. The other two keep their order.
    const auto kept = undoRowOf(filter, RouterRow({{QStringLiteral(".id"), QStringLiteral("*1")},
                                                   {QStringLiteral("chain"), QStringLiteral("input")},
                                                   {QStringLiteral("bytes"), QStringLiteral("99")},
                                                   {QStringLiteral("comment"), QString()},
                                                   {QStringLiteral(".nextid"), QStringLiteral("*2")}}));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (QList<QPair<QString, QString>>{{QStringLiteral(".id"), QStringLiteral("*1")},
                                                     {QStringLiteral("chain"), QStringLiteral("input")}}));
    EXPECT_FALSE(undoRowOf(filter, RouterRow({{QStringLiteral("dynamic"), QStringLiteral("yes")}})));
    EXPECT_FALSE(
        undoRowOf(filter, RouterRow({{QStringLiteral("comment"), QStringLiteral("QM rent ether5 [qm-rent-v1]")}})));
    const UndoMenu bindings = *undoMenuOf(QStringLiteral("/ip/hotspot/ip-binding"));
    EXPECT_FALSE(undoRowOf(bindings, RouterRow({{QStringLiteral("comment"), QStringLiteral("a shop's own")}})));
}

TEST(UpgradeUndoRecord, CanonicalTextAndKeys) {
    // Fields are sorted and .id is left out, so a row added again under a new id has the same text
    // as the old one.
    EXPECT_EQ(undoCanon(QStringLiteral("/ip/pool"), {{QStringLiteral("name"), QStringLiteral("a")},
                                                     {QStringLiteral("comment"), QStringLiteral("b")},
                                                     {QStringLiteral(".id"), QStringLiteral("*1")}}),
              QStringLiteral("[\"comment=b\",\"name=a\"]"));
    EXPECT_EQ(undoCanon(QStringLiteral("/ip/pool"),
                        {{QStringLiteral("b"), QStringLiteral("1")}, {QStringLiteral("B"), QStringLiteral("2")}}),
              QStringLiteral("[\"B=2\",\"b=1\"]"))
        << "code-unit order puts capitals first";
    // The comment is missing from this row's text, so a lockout scheduler that differs only there
    // compares as equal.
    const UndoRow lockout{{QStringLiteral("name"), QStringLiteral("QM-lockout")},
                          {QStringLiteral("comment"), QStringLiteral("v7")}};
    EXPECT_EQ(undoCanon(QStringLiteral("/system/scheduler"), lockout), QStringLiteral("[\"name=QM-lockout\"]"));
    const UndoRow limit{{QStringLiteral("chain"), QStringLiteral("forward")},
                        {QStringLiteral("comment"), QStringLiteral("QM port limit ether4 [qm-pl-v1]")},
                        {QStringLiteral("disabled"), QStringLiteral("true")}};
    EXPECT_TRUE(undoIsPortLimitRow(limit));
    EXPECT_EQ(undoCanon(QStringLiteral("/ip/firewall/filter"), limit), QStringLiteral("[\"chain=forward\"]"));

    const UndoMenu filter = *undoMenuOf(QStringLiteral("/ip/firewall/filter"));
    // With no name or comment to go by, the key is chain and action joined by a space; an empty
    // row falls back to the menu's path.
    EXPECT_EQ(undoKeyOf(filter, {{QStringLiteral("chain"), QStringLiteral("input")},
                                 {QStringLiteral("action"), QStringLiteral("drop")}}),
              QStringLiteral("input drop"));
    EXPECT_EQ(undoKeyOf(filter, {}), QStringLiteral("/ip/firewall/filter"));
    EXPECT_EQ(undoKeyOf(*undoMenuOf(QStringLiteral("/ip/proxy")), {{QStringLiteral("name"), QStringLiteral("x")}}),
              QStringLiteral("/ip/proxy"));
    EXPECT_EQ(undoKeyOf(filter, {{QStringLiteral("mac-address"), QStringLiteral(" AA:BB ")}}), QStringLiteral("AA:BB"));
}

} // namespace upgrade_undo_record_tests
} // namespace qm
