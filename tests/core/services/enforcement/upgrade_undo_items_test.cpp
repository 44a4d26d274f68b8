/*
 * Checks the undo record of an upgrade in memory, without a router. undoDiff() compares two
 * snapshots and yields items; a record collects these with copies of the old tables and files, and
 * encode() turns it into gzipped JSON, dropping parts of the record itself when the result is too
 * big. decode() reads it back and ignores or refuses what does not fit the format. The remaining
 * tests cover the names and ages of records, the theme paths accepted, and the login scripts that
 * must not be put back.
 */
#include "core/services/enforcement/upgrade_undo_record.h"
#include "core/services/enforcement/upgrade_undo_service.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace qm {
namespace upgrade_undo_items_tests {

const QString kFilter = QStringLiteral("/ip/firewall/filter");
const QString kProfiles = QStringLiteral("/ip/hotspot/user/profile");
const QString kPools = QStringLiteral("/ip/pool");
const QString kScripts = QStringLiteral("/system/script");

// Without a comment the property is left out altogether and not stored as empty, as a diff or a
// canonical text may treat the two differently.
UndoRow rule(const char* id, const char* chain, const char* action, const char* comment = nullptr) {
    UndoRow r{{QStringLiteral(".id"), QString::fromLatin1(id)},
              {QStringLiteral("chain"), QString::fromLatin1(chain)},
              {QStringLiteral("action"), QString::fromLatin1(action)}};
    if (comment) r.insert(QStringLiteral("comment"), QString::fromUtf8(comment));
    return r;
}

// Keeps tables and rows in the order given, which matters because the firewall diff looks at row
// order.
UndoSnapshot tables(std::initializer_list<std::pair<QString, QList<UndoRow>>> t) {
    UndoSnapshot s;
    for (const auto& [path, rows] : t) s.tables.append({path, rows});
    return s;
}

// Reduces items to their kinds in order, so one comparison checks both how many there are and
// their sequence.
QList<UndoOp> opsOf(const QList<UndoItem>& items) {
    QList<UndoOp> out;
    for (const UndoItem& i : items) out << i.op;
    return out;
}

// Text that gzip cannot shrink much.
QString noise(qsizetype length, quint32 seed) {
    // The fixed seed gives the same text on every run, so sizes and the choice of what is dropped
    // stay repeatable.
    QRandomGenerator g(seed);
    QString s;
    s.reserve(length);
    // Random picks from 26 letters carry about 4.7 bits each, so gzip can save only some 40
    // percent: 500,000 letters still take roughly 294,000 bytes.
    for (qsizetype i = 0; i < length; ++i) s += QChar(u'a' + char16_t(g.bounded(26)));
    return s;
}

TEST(UpgradeUndoRecordFile, EncodesCompactJsonInGzipAndReadsItBack) {
    UpgradeUndoRecord r;
    r.name = QStringLiteral("u-5.json");
    r.time = QStringLiteral("2026-01-05 08:03:09");
    r.who = QStringLiteral("ma@shop");
    r.steps = {QStringLiteral("firewall")};
    r.notes = {UndoNote::clock, UndoNote::dnsSettings};
    UndoItem item;
    item.op = UndoOp::changed;
    item.menu = kPools;
    item.id = QStringLiteral("*3");
    item.key = QStringLiteral("hs-pool-1");
    item.before = {{QStringLiteral("name"), QStringLiteral("hs-pool-1")},
                   {QStringLiteral("ranges"), QStringLiteral("a")}};
    item.after = {{QStringLiteral("ranges"), QStringLiteral("b")}};
    r.items << item;
    // Larger than 32 bits can hold, so the round trip also shows that the uptime is neither cut
    // nor written with an exponent.
    r.uptimeSeconds = 5'000'000'000LL;
    r.preTables = UndoTables{{kPools, {item.before}}};
    // The second file has no content because it did not exist. It must be written as null, which
    // differs from an empty file and from a file that is not listed.
    r.preFiles = UndoFiles{{QStringLiteral("t/quillmeade-theme/login.html"), QStringLiteral("aGk=")},
                           {QStringLiteral("t/quillmeade-theme/md5.js"), std::nullopt}};
    const QByteArray bytes = r.encode();
    ASSERT_GE(bytes.size(), 2);
    // 31 and 139 are 0x1f and 0x8b, the two bytes with which gzip data begins.
    EXPECT_EQ(quint8(bytes[0]), 31);
    EXPECT_EQ(quint8(bytes[1]), 139);
    EXPECT_EQ(*undoGunzip(bytes), r.toJson().toUtf8());
    // Pins the exact text, including the order of keys. Parts that are unset, such as
    // "pre_omitted" and "supersedes", do not appear, and the record's name is not stored either.
    EXPECT_EQ(
        r.toJson(),
        QStringLiteral(
            "{\"format\":\"qm-undo-v1\",\"time\":\"2026-01-05 08:03:09\",\"who\":\"ma@shop\",\"app_version\":\"\","
            "\"router_id\":\"\",\"kind\":\"upgrade\",\"complete\":false,\"steps\":[\"firewall\"],"
            "\"notes\":[\"clock\",\"dnsSettings\"],\"items\":[{\"op\":\"changed\",\"menu\":\"/ip/pool\",\"id\":"
            "\"*3\",\"key\":\"hs-pool-1\",\"before\":{\"name\":\"hs-pool-1\",\"ranges\":\"a\"},\"after\":{"
            "\"ranges\":\"b\"}}],\"pre\":{\"/ip/pool\":[{\"name\":\"hs-pool-1\",\"ranges\":\"a\"}]},"
            "\"pre_files\":{\"t/quillmeade-theme/login.html\":\"aGk=\",\"t/quillmeade-theme/md5.js\":null},"
            "\"uptime_s\":5000000000}"));
    EXPECT_EQ(r.notes, (UndoNotes{UndoNote::clock, UndoNote::dnsSettings})) << "a record that fits keeps its notes";

    // The name is passed in because the data does not contain it; a record decoded under another
    // name would carry that other name.
    const auto back = UpgradeUndoRecord::decode(bytes, QStringLiteral("u-5.json"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, QStringLiteral("u-5.json"));
    EXPECT_EQ(back->toJson(), r.toJson());
    EXPECT_EQ(back->items, r.items);
}

// A recorded row keeps the router's order of properties: in the file, read
// back from it, and in an item's rows.
TEST(UpgradeUndoRecordFile, RowsKeepTheRoutersOrderOfPropertiesInTheFileAndBack) {
    // The dereference relies on the scheduler being one of the known undo menus.
    const UndoMenu scheduler = *undoMenuOf(QStringLiteral("/system/scheduler"));
    // The row as an API reply carries it.
    RouterRowBlock block;
    // Each word has the form "=key=value", so "=.id=*3" gives the property ".id" with the value
    // "*3". A value may contain spaces, as on-event does.
    block.addWords(
        {"=.id=*3", "=name=Quillmeade", "=on-event=/system script run Quillmeade", "=interval=1m", "=disabled=false"});
    const std::optional<UndoRow> row = undoRecordedRow(scheduler, block.take().value(0));
    ASSERT_TRUE(row);
    // Sorted by name, "disabled" would come before "interval" and "name". A container that sorts
    // its keys would therefore fail here.
    const QStringList order{QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("on-event"),
                            QStringLiteral("interval"), QStringLiteral("disabled")};
    EXPECT_EQ(row->keys(), order);
    UpgradeUndoRecord r;
    r.time = QStringLiteral("2026-12-25 10:00:00");
    r.preTables = UndoTables{{scheduler.path, {*row}}};
    UndoItem changed;
    changed.op = UndoOp::changed;
    changed.menu = scheduler.path;
    changed.before = UndoRow{{QStringLiteral("name"), QStringLiteral("Quillmeade")},
                             {QStringLiteral("interval"), QStringLiteral("15m")},
                             {QStringLiteral("disabled"), QStringLiteral("true")}};
    changed.after = UndoRow{{QStringLiteral("interval"), QStringLiteral("1m")},
                            {QStringLiteral("disabled"), QStringLiteral("false")}};
    r.items << changed;
    const QByteArray bytes = r.encode();
    const QString text = QString::fromUtf8(undoGunzip(bytes).value_or(QByteArray()));
    // Looks at the raw text as well, because a decoder that restored the order by itself would
    // hide a wrong order in the file.
    EXPECT_TRUE(text.contains(QStringLiteral(R"({".id":"*3","name":"Quillmeade","on-event":)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(R"("before":{"name":"Quillmeade","interval":"15m","disabled":"true"})")))
        << text.toStdString();
    const auto back = UpgradeUndoRecord::decode(bytes, QStringLiteral("u-1.json"));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->preTables);
    ASSERT_EQ(back->preTables->size(), 1);
    EXPECT_EQ(back->preTables->first().second.value(0).keys(), order);
    ASSERT_EQ(back->items.size(), 1);
    EXPECT_EQ(back->items[0].before.keys(),
              (QStringList{QStringLiteral("name"), QStringLiteral("interval"), QStringLiteral("disabled")}));
    EXPECT_EQ(back->items[0].after.keys(), (QStringList{QStringLiteral("interval"), QStringLiteral("disabled")}));
    // Equality of the whole item covers what the key lists above do not: the values, the menu and
    // the kind.
    EXPECT_EQ(back->items[0], changed);
}

TEST(UpgradeUndoRecordFile, DecodesTolerantlyOrNotAtAll) {
    struct Case {
        const char* json;
        bool readable;
        int items;
        int notes;
    };
    // Draws the line between skipping and refusing. An unknown entry in a list is skipped: of the
    // four items, "renamed" and the one for "/ip/route" go and two remain, and of three notes
    // "clock" remains. A container or file content of the wrong type, an unknown format or broken
    // JSON makes the whole record unreadable.
    const QList<Case> cases = {
        {R"({"format":"qm-undo-v1"})", true, 0, 0},
        {R"({"format":"qm-undo-v2"})", false, 0, 0},
        {R"([1,2])", false, 0, 0},
        {R"({"format":"qm-undo-v1")", false, 0, 0},
        {R"({"format":"qm-undo-v1","items":[{"op":"added","menu":"/ip/pool"},{"op":"renamed","menu":"/ip/pool"},)"
         R"({"op":"added","menu":"/ip/route"},{"op":"file","menu":"file","key":"a"}]})",
         true, 2, 0},
        {R"({"format":"qm-undo-v1","notes":["clock","sunny",3]})", true, 0, 1},
        {R"({"format":"qm-undo-v1","pre":{"/ip/pool":"rows"}})", false, 0, 0},
        {R"({"format":"qm-undo-v1","pre":{"/ip/pool":["row"]}})", false, 0, 0},
        {R"({"format":"qm-undo-v1","pre_files":{"a":5}})", false, 0, 0},
        {R"({"format":"qm-undo-v1","items":[{"op":"file","menu":"file","file_before":7}]})", false, 0, 0},
        {R"({"format":"qm-undo-v1","steps":"firewall"})", false, 0, 0},
        {R"({"format":"qm-undo-v1","items":{}})", false, 0, 0},
    };
    for (const Case& c : cases) {
        // The input is plain JSON, so decode() accepts text that was not gzipped too.
        const auto r = UpgradeUndoRecord::decode(QByteArray(c.json), QStringLiteral("u-1.json"));
        EXPECT_EQ(r.has_value(), c.readable) << c.json;
        if (!r) continue;
        EXPECT_EQ(r->items.size(), c.items) << c.json;
        EXPECT_EQ(r->notes.list().size(), c.notes) << c.json;
    }
    // Wrong types in single values are tolerated one by one: numbers become text in "time" and
    // "steps", while an uptime or a "complete" given as text has no effect. A missing "kind"
    // becomes "upgrade".
    const auto typed = UpgradeUndoRecord::decode(
        QByteArray(R"({"format":"qm-undo-v1","uptime_s":"12","complete":"true","time":5,"steps":[1,"b"]})"), {});
    ASSERT_TRUE(typed);
    EXPECT_FALSE(typed->uptimeSeconds) << "an uptime given as text is ignored";
    EXPECT_FALSE(typed->complete) << "only the literal true";
    EXPECT_EQ(typed->time, QStringLiteral("5"));
    EXPECT_EQ(typed->kind, QStringLiteral("upgrade"));
    EXPECT_EQ(typed->steps, (QStringList{QStringLiteral("1"), QStringLiteral("b")}));

    EXPECT_FALSE(UpgradeUndoRecord::decode(undoGzip(QByteArray(R"({"format":"other"})")), {}));
    EXPECT_TRUE(UpgradeUndoRecord::decode(undoGzip(QByteArray(R"({"format":"qm-undo-v1"})")), {}));
    QByteArray torn = undoGzip(QByteArray(R"({"format":"qm-undo-v1","who":"a long enough text to cut"})"));
    // Gzip ends with 8 bytes of checksum and length, so cutting 12 also takes 4 bytes off the
    // compressed data.
    torn.chop(12);
    EXPECT_FALSE(UpgradeUndoRecord::decode(torn, {})) << "cut gzip data";
    // The first two bytes announce gzip but no valid stream follows, and the answer must be
    // nullopt and not a crash.
    EXPECT_FALSE(UpgradeUndoRecord::decode(QByteArray("\x1f\x8bnot gzip"), {}));
}

TEST(UpgradeUndoRecordFile, ShrinksThemeFilesFirstThenTheLargestTablesThenItems) {
    UpgradeUndoRecord r;
    r.time = QStringLiteral("t");
    // About 294,000 bytes even when compressed. The two tables need only about 123,000 together,
    // so dropping the file alone is enough.
    r.preFiles = UndoFiles{{QStringLiteral("d/quillmeade-theme/login.html"), noise(500'000, 1)}};
    r.preTables = UndoTables{{kPools, {{{QStringLiteral("name"), noise(10'000, 2)}}}},
                             {kFilter, {{{QStringLiteral("comment"), noise(200'000, 3)}}}}};
    // encode() drops parts from r itself, so the checks that follow read from r what was lost, and
    // the notes tell the reader of the record the same.
    QByteArray bytes = r.encode();
    EXPECT_LE(bytes.size(), kUndoRecordBound);
    ASSERT_TRUE(r.preFiles);
    EXPECT_TRUE(r.preFiles->isEmpty()) << "the key stays, as an empty object";
    ASSERT_TRUE(r.preTables);
    EXPECT_EQ(r.preTables->size(), 2) << "the tables fit once the files are gone";
    EXPECT_EQ(r.notes, UndoNotes{UndoNote::themeFiles});
    // The flag speaks of tables alone; losing the theme files is told by a note.
    EXPECT_FALSE(r.preOmitted);

    // Grows the record that was already shrunk. The new table of 600,000 letters outweighs the
    // others together, so its removal suffices, and the earlier note must still be there.
    r.preTables->append({QStringLiteral("/ip/firewall/nat"), {{{QStringLiteral("comment"), noise(600'000, 4)}}}});
    bytes = r.encode();
    EXPECT_LE(bytes.size(), kUndoRecordBound);
    ASSERT_EQ(r.preTables->size(), 2);
    EXPECT_EQ(r.preTables->at(1).first, kFilter) << "the widest table went";
    EXPECT_TRUE(r.preOmitted);
    EXPECT_EQ(r.notes, (UndoNotes{UndoNote::themeFiles, UndoNote::omitted}));

    UpgradeUndoRecord items;
    // Three file items and one script item. The script alone comes to some 470,000 bytes, which is
    // too much, so nothing can remain in the end.
    for (int i = 0; i < 3; ++i) {
        UndoItem f;
        f.op = UndoOp::file;
        f.menu = QStringLiteral("file");
        f.key = QStringLiteral("f%1").arg(i);
        f.fileBefore = noise(100'000, 10 + i);
        items.items << f;
    }
    UndoItem big;
    big.op = UndoOp::added;
    big.menu = kScripts;
    big.after = {{QStringLiteral("source"), noise(800'000, 20)}};
    // Puts the largest item first in the list, ahead of the files.
    items.items.prepend(big);
    bytes = items.encode();
    EXPECT_LE(bytes.size(), kUndoRecordBound);
    EXPECT_EQ(opsOf(items.items), QList<UndoOp>{}) << "the file items went first, last to first, then the largest";
    EXPECT_EQ(items.notes, (UndoNotes{UndoNote::themeFiles, UndoNote::omitted}));
}

// The shrink steps as stated, re-encoding the whole record after each drop.
QByteArray shrinkByReencoding(UpgradeUndoRecord& r) {
    // packed() gives the bytes without dropping anything, which makes this slow but simple loop a
    // reference for encode().
    QByteArray out = r.packed();
    if (out.size() <= kUndoRecordBound) return out;
    // Files that are already empty are passed over, so no note claims a loss that did not happen.
    if (r.preFiles && !r.preFiles->isEmpty()) {
        // An empty set replaces the files instead of a reset, so the key stays in the JSON and
        // shows that there once was something.
        r.preFiles = UndoFiles{};
        r.notes.add(UndoNote::themeFiles);
        out = r.packed();
    }
    // A table's width: its rows' JSON, measured in a record that holds nothing else.
    const auto width = [](const QPair<QString, QList<UndoRow>>& table) {
        // Both records share the same frame, which the subtraction cancels. A table with the
        // single row {"x":"y"} measures 9 characters.
        UpgradeUndoRecord with;
        with.preTables = UndoTables{table};
        UpgradeUndoRecord without;
        without.preTables = UndoTables{{table.first, {}}};
        return with.toJson().size() - without.toJson().size();
    };
    QList<qsizetype> widths;
    if (r.preTables)
        for (const auto& t : *r.preTables) widths << width(t);
    while (out.size() > kUndoRecordBound && r.preTables && !r.preTables->isEmpty()) {
        qsizetype widest = 0;
        // The strict comparison keeps the first of equally wide tables as the choice. encode()
        // must settle ties the same way or the bytes differ.
        for (qsizetype i = 1; i < widths.size(); ++i)
            if (widths[i] > widths[widest]) widest = i;
        r.preTables->removeAt(widest);
        // Has to go together with the table, since both lists are addressed by the same index.
        widths.removeAt(widest);
        r.preOmitted = true;
        r.notes.add(UndoNote::omitted);
        out = r.packed();
    }
    while (out.size() > kUndoRecordBound) {
        qsizetype last = -1;
        // Searches from the end and stops at the first file item found, so files leave last to
        // first whatever their size.
        for (qsizetype i = r.items.size() - 1; i >= 0 && last < 0; --i)
            if (r.items[i].op == UndoOp::file) last = i;
        if (last < 0) break;
        r.items.removeAt(last);
        r.notes.add(UndoNote::themeFiles);
        out = r.packed();
    }
    while (out.size() > kUndoRecordBound && !r.items.isEmpty()) {
        qsizetype longest = 0;
        // Items are measured by their own JSON text, and again the first of equals is taken. When
        // no item is left either, the loop ends and the result is returned at whatever size it
        // has.
        qsizetype length = r.items[0].toJson().size();
        for (qsizetype i = 1; i < r.items.size(); ++i)
            if (const qsizetype l = r.items[i].toJson().size(); l > length) {
                length = l;
                longest = i;
            }
        r.items.removeAt(longest);
        r.notes.add(UndoNote::omitted);
        out = r.packed();
    }
    return out;
}

TEST(UpgradeUndoRecordFile, ShrinkingGivesTheBytesOfReencodingAfterEveryDrop) {
    UpgradeUndoRecord r;
    r.time = QStringLiteral("2026-12-14 09:00:00");
    // A quote, a backslash, a line break, a control character and Burmese letters: their length in
    // the JSON bytes differs from their number of characters, which a size kept by calculation
    // would have to allow for.
    r.who = QStringLiteral("ma \"shop\"\\\n\x01 ဦး");
    r.supersedes = QStringLiteral("u-4.json");
    r.uptimeSeconds = 77;
    r.preFiles = UndoFiles{{QStringLiteral("d/quillmeade-theme/login.html"), noise(200'000, 1)},
                           {QStringLiteral("d/quillmeade-theme/md5.js"), std::nullopt}};
    r.preTables = UndoTables{};
    // The two tables of 90,000 test the tie, and the one of 3 is a table whose removal gains
    // almost nothing.
    const QList<qsizetype> widths = {40'000, 90'000, 90'000, 10'000, 60'000, 3};
    for (qsizetype i = 0; i < widths.size(); ++i)
        r.preTables->append({undoMenus().at(i).path,
                             {{{QStringLiteral(".id"), QStringLiteral("*1")},
                               {QStringLiteral("comment"), noise(widths[i], quint32(30 + i))}}}});
    // Again with a tie, at 300,000. The items come to 765,000 letters, about 450,000 bytes, so
    // dropping every table is still not enough and the items are reached.
    const QList<qsizetype> itemSizes = {5'000, 300'000, 120'000, 300'000, 40'000};
    for (qsizetype i = 0; i < itemSizes.size(); ++i) {
        UndoItem item;
        item.op = UndoOp::added;
        item.menu = kScripts;
        item.key = QStringLiteral("s%1").arg(i);
        item.after = {{QStringLiteral("source"), noise(itemSizes[i], quint32(50 + i))}};
        r.items << item;
    }
    for (int i = 0; i < 3; ++i) {
        UndoItem f;
        f.op = UndoOp::file;
        f.menu = QStringLiteral("file");
        f.key = QStringLiteral("f%1").arg(i);
        f.fileBefore = noise(60'000, quint32(70 + i));
        // Inserting at 0, 2 and 4 spreads the files among the scripts, giving f0 s0 f1 s1 f2 s2 s3
        // s4. Removing a file therefore shifts the positions of the items behind it.
        r.items.insert(2 * i, f);
    }

    // The copy must be made before either run, because both change the record they work on.
    UpgradeUndoRecord reference = r;
    const QByteArray expected = shrinkByReencoding(reference);
    const QByteArray bytes = r.encode();
    EXPECT_EQ(bytes, expected);
    EXPECT_LE(bytes.size(), kUndoRecordBound);
    EXPECT_EQ(r.toJson(), reference.toJson());
    EXPECT_EQ(*undoGunzip(bytes), r.toJson().toUtf8());
    EXPECT_TRUE(r.preOmitted);
    EXPECT_TRUE(r.preTables->isEmpty()) << "every table went before the items";
    // The list started with 8 items, five scripts and three files.
    EXPECT_LT(r.items.size(), 8);
    EXPECT_EQ(r.notes, (UndoNotes{UndoNote::themeFiles, UndoNote::omitted}));

    // Stopping part-way: the two tables of equal width go first-first.
    UpgradeUndoRecord tables;
    tables.preTables = UndoTables{};
    // Three tables of 300,000 letters and a tiny fourth. Some must go and some must stay, so the
    // choice between equals becomes visible, which it is not when every table is dropped.
    for (qsizetype i = 0; i < 4; ++i)
        tables.preTables->append(
            {undoMenus().at(i).path, {{{QStringLiteral("comment"), noise(i == 3 ? 10 : 300'000, quint32(90 + i))}}}});
    UpgradeUndoRecord tablesReference = tables;
    EXPECT_EQ(tables.encode(), shrinkByReencoding(tablesReference));
    ASSERT_EQ(tables.preTables->size(), tablesReference.preTables->size());
    EXPECT_GT(tables.preTables->size(), 0);
    EXPECT_LT(tables.preTables->size(), 4);
    EXPECT_EQ(tables.preTables->first().first, tablesReference.preTables->first().first);
}

TEST(UpgradeUndoRecordFile, JsonTextOfEveryOptionalPartAndEscapes) {
    UpgradeUndoRecord r;
    r.time = QStringLiteral("t");
    r.who = QStringLiteral("a\"b\\c\nd\te\x01ဦ");
    r.complete = true;
    r.preOmitted = true;
    r.supersedes = QStringLiteral("u-3.json");
    // A table without rows is kept as an empty list, which says that it was read and held nothing.
    r.preTables = UndoTables{{kPools, {}}, {kFilter, {{{QStringLiteral("x"), QStringLiteral("\r")}}}}};
    r.preFiles = UndoFiles{};
    EXPECT_EQ(r.toJson(),
              QStringLiteral("{\"format\":\"qm-undo-v1\",\"time\":\"t\",\"who\":\"a\\\"b\\\\c\\nd\\te\\u0001ဦ\","
                             "\"app_version\":\"\",\"router_id\":\"\",\"kind\":\"upgrade\",\"complete\":true,"
                             "\"steps\":[],\"notes\":[],\"items\":[],\"pre\":{\"/ip/pool\":[],"
                             "\"/ip/firewall/filter\":[{\"x\":\"\\r\"}]},\"pre_files\":{},\"pre_omitted\":true,"
                             "\"supersedes\":\"u-3.json\"}"));
    // Resetting differs from emptying: "pre" and "pre_files" now vanish, and "pre_omitted" follows
    // the items directly.
    r.preTables.reset();
    r.preFiles.reset();
    EXPECT_TRUE(r.toJson().contains(QStringLiteral("\"items\":[],\"pre_omitted\":true"))) << r.toJson().toStdString();
}

TEST(UpgradeUndoDiff, FirewallTablesCompareByIdAndOrder) {
    const UndoRow a = rule("*1", "input", "accept", "A");
    const UndoRow b = rule("*2", "input", "drop", "B");
    const UndoRow c = rule("*3", "forward", "drop", "C");

    auto items = undoDiff(tables({{kFilter, {a, b}}}), tables({{kFilter, {b, a}}}));
    ASSERT_EQ(opsOf(items), QList<UndoOp>{UndoOp::order}) << "a move alone";
    // The order item lists the canonical texts of the old rows in their old sequence. Ids would
    // not serve for long, since a row that is added again gets a new one.
    EXPECT_EQ(items[0].order, (QStringList{undoCanon(kFilter, a), undoCanon(kFilter, b)}));
    EXPECT_TRUE(items[0].key.isEmpty());

    items = undoDiff(tables({{kFilter, {a, b}}}), tables({{kFilter, {a, b, c}}}));
    ASSERT_EQ(opsOf(items), (QList<UndoOp>{UndoOp::added, UndoOp::order}));
    EXPECT_EQ(items[0].id, QStringLiteral("*3"));
    EXPECT_EQ(items[0].key, QStringLiteral("C"));
    // The router hands out the id when a row is added, so it is kept beside the row and not among
    // its properties.
    EXPECT_FALSE(items[0].after.contains(QStringLiteral(".id")));

    UndoRow a2 = a;
    a2[QStringLiteral("action")] = QStringLiteral("drop");
    items = undoDiff(tables({{kFilter, {a, b}}}), tables({{kFilter, {a2, b}}}));
    ASSERT_EQ(opsOf(items), (QList<UndoOp>{UndoOp::changed, UndoOp::order}));
    // A changed firewall row is stored complete, with its unchanged chain as well, unlike rows of
    // the named tables in the next test.
    EXPECT_EQ(items[0].after.value(QStringLiteral("chain")), QStringLiteral("input")) << "the whole row";

    UndoRow renumbered = b;
    renumbered[QStringLiteral(".id")] = QStringLiteral("*9");
    // The false argument stops matching by id, so row b under its new id *9 counts as the same
    // rule.
    EXPECT_TRUE(undoDiff(tables({{kFilter, {a, b}}}), tables({{kFilter, {a, renumbered}}}), false).isEmpty())
        << "after a reboot, content only";
    // Without ids nothing links the old a to its edited form, so one edit shows as a row added and
    // a row removed. Row b has the same content on both sides and yields nothing.
    items = undoDiff(tables({{kFilter, {a, b}}}), tables({{kFilter, {a2, renumbered}}}), false);
    EXPECT_EQ(opsOf(items), (QList<UndoOp>{UndoOp::added, UndoOp::removed, UndoOp::order}));

    const UndoRow limit = rule("*4", "forward", "drop", "QM port limit ether4 [qm-pl-v1]");
    // Switching a port limit rule off or on is not treated as a change, so it leaves no item
    // behind.
    UndoRow limitOff = limit;
    limitOff[QStringLiteral("disabled")] = QStringLiteral("true");
    EXPECT_TRUE(undoDiff(tables({{kFilter, {limit}}}), tables({{kFilter, {limitOff}}})).isEmpty());
    EXPECT_TRUE(undoDiff(tables({{kFilter, {a}}}), tables({})).isEmpty()) << "a table missing on one side";
}

TEST(UpgradeUndoDiff, NamedTablesKeepOnlyTheChangedFields) {
    // The three fields show the three outcomes: on-login differs, idle-timeout is equal and left
    // out, and session-timeout is missing afterwards and so goes to "cleared", where putting it
    // back means setting it again.
    const UndoRow before{{QStringLiteral("name"), QStringLiteral("1h")},
                         {QStringLiteral("on-login"), QStringLiteral("old")},
                         {QStringLiteral("idle-timeout"), QStringLiteral("5m")},
                         {QStringLiteral("session-timeout"), QStringLiteral("1h")}};
    const UndoRow after{{QStringLiteral("name"), QStringLiteral("1h")},
                        {QStringLiteral("on-login"), QStringLiteral("new")},
                        {QStringLiteral("idle-timeout"), QStringLiteral("5m")}};
    const UndoRow added{{QStringLiteral("name"), QStringLiteral("2h")}};
    auto items = undoDiff(tables({{kProfiles, {before}}}), tables({{kProfiles, {after, added}}}));
    ASSERT_EQ(items.size(), 1) << "a new plan in a table that must exist gives nothing";
    EXPECT_EQ(items[0].after, (UndoRow{{QStringLiteral("on-login"), QStringLiteral("new")}}));
    EXPECT_EQ(items[0].cleared, QStringList{QStringLiteral("session-timeout")});
    EXPECT_EQ(items[0].changedFields(), (QStringList{QStringLiteral("on-login"), QStringLiteral("session-timeout")}));
    EXPECT_EQ(items[0].key, QStringLiteral("1h"));
    EXPECT_TRUE(undoDiff(tables({{kPools, {added}}}), tables({{kPools, {}}})).isEmpty()) << "a removed pool";

    // The comment of the lockout's scheduler entry changes, yet the diff must pass over that
    // entry.
    const UndoRow lockout{{QStringLiteral("name"), QStringLiteral("QM-lockout")},
                          {QStringLiteral("comment"), QStringLiteral("a")}};
    UndoRow lockout2 = lockout;
    lockout2[QStringLiteral("comment")] = QStringLiteral("b");
    EXPECT_TRUE(undoDiff(tables({{QStringLiteral("/system/scheduler"), {lockout}}}),
                         tables({{QStringLiteral("/system/scheduler"), {lockout2}}}))
                    .isEmpty());

    const UndoRow script{{QStringLiteral("name"), QStringLiteral("s")},
                         {QStringLiteral("source"), QStringLiteral("x")}};
    // Scripts are matched by name, so a new name with the same source is one script added and
    // another removed.
    const UndoRow renamed{{QStringLiteral("name"), QStringLiteral("t")},
                          {QStringLiteral("source"), QStringLiteral("x")}};
    items = undoDiff(tables({{kScripts, {script}}}), tables({{kScripts, {renamed}}}));
    EXPECT_EQ(opsOf(items), (QList<UndoOp>{UndoOp::added, UndoOp::removed}));
}

TEST(UpgradeUndoDiff, FilesAndAreas) {
    UndoSnapshot before;
    // Each file is one case: a is created, b changed, c stays equal, d is deleted, and e is
    // missing from the second snapshot. Not having been read is not the same as deleted, so e
    // gives no item and three remain.
    before.files = {{QStringLiteral("a"), std::nullopt},
                    {QStringLiteral("b"), QByteArray("old")},
                    {QStringLiteral("c"), QByteArray("same")},
                    {QStringLiteral("d"), QByteArray("gone")},
                    {QStringLiteral("e"), QByteArray("unread")}};
    UndoSnapshot after;
    after.files = {{QStringLiteral("a"), QByteArray("abc")},
                   {QStringLiteral("b"), QByteArray("new")},
                   {QStringLiteral("c"), QByteArray("same")},
                   {QStringLiteral("d"), std::nullopt}};
    const auto items = undoDiff(before, after);
    ASSERT_EQ(items.size(), 3);
    EXPECT_FALSE(items[0].fileBefore);
    EXPECT_FALSE(items[0].fileExisted);
    // The mark of the new content begins with 3, the length of "abc". The old content of b, by
    // contrast, is kept whole in Base64 so that it can be put back.
    EXPECT_EQ(items[0].fileAfter, QStringLiteral("3-671fa2190541574b"));
    EXPECT_EQ(items[1].fileBefore, std::optional<QString>(QStringLiteral("b2xk")));
    EXPECT_TRUE(items[1].fileExisted);
    EXPECT_EQ(items[2].fileAfter, QStringLiteral("gone"));

    UpgradeUndoRecord r;
    r.items = items;
    UndoItem order;
    order.op = UndoOp::order;
    order.menu = kFilter;
    UndoItem binding;
    binding.op = UndoOp::added;
    binding.menu = QStringLiteral("/ip/hotspot/ip-binding");
    UndoItem plan;
    plan.op = UndoOp::changed;
    plan.menu = kProfiles;
    r.items << order << binding << plan;
    // The areas come in a fixed order and not in that of the items, where the three theme files
    // stand first. The address binding counts as lockout, and an order item counts for its table.
    EXPECT_EQ(r.areas(),
              (QList<QPair<UndoArea, int>>{
                  {UndoArea::plans, 1}, {UndoArea::lockout, 1}, {UndoArea::firewall, 1}, {UndoArea::theme, 3}}));
    EXPECT_TRUE(isLockoutUndoItem(binding));
    UndoItem lk;
    lk.menu = kFilter;
    lk.after = {{QStringLiteral("comment"), QStringLiteral("QM lockout login [qm-lk-v5]")}};
    EXPECT_TRUE(isLockoutUndoItem(lk));
    // The comment is gone now, so the action alone must be enough to recognise the item.
    lk.after = {{QStringLiteral("action"), QStringLiteral("qmlkv1")}};
    EXPECT_TRUE(isLockoutUndoItem(lk));
    EXPECT_FALSE(isLockoutUndoItem(plan));
}

TEST(UpgradeUndoNames, NextNameAgeAndThemePaths) {
    // The numbers are compared as numbers: the highest is 1000, not 9, and it beats the clock
    // value 900, so the next is 1001. The name "x" is ignored. In the second call the clock value
    // is the higher one and is used as it is.
    EXPECT_EQ(UpgradeUndoService::nextName({QStringLiteral("u-5.json"), QStringLiteral("u-9.json"),
                                            QStringLiteral("u-1000.json"), QStringLiteral("x")},
                                           900),
              QStringLiteral("u-1001.json"));
    EXPECT_EQ(UpgradeUndoService::nextName({QStringLiteral("u-5.json")}, 1'700'000'000'000),
              QStringLiteral("u-1700000000000.json"));

    UpgradeUndoRecord r;
    r.time = QStringLiteral("2026-01-05 08:00:00");
    r.uptimeSeconds = 1000;
    // 1600 minus 1000 gives 600 seconds, although the clocks say an hour: within one boot the
    // uptime is preferred, since a clock may be set in between.
    EXPECT_EQ(UpgradeUndoService::ageOf(r, QStringLiteral("2026-01-05 09:00:00"), 1600), std::optional<qint64>(600))
        << "the same boot counts by the uptime";
    // An uptime of 30 is below the recorded 1000, so the router has restarted and the clocks have
    // to serve: 09:00 minus 08:00 is 3600 seconds.
    EXPECT_EQ(UpgradeUndoService::ageOf(r, QStringLiteral("2026-01-05 09:00:00"), 30), std::optional<qint64>(3600))
        << "after a reboot, by the clocks";
    // Neither way is open after a restart without a current time, and the age is then unknown
    // instead of zero.
    EXPECT_EQ(UpgradeUndoService::ageOf(r, QString(), 30), std::nullopt);

    // The theme folder may stand at the top or under flash, and its name may have a prefix, as in
    // hs-quillmeade-theme.
    for (const char* good : {"quillmeade-theme/login.html", "flash/quillmeade-theme/theme.json",
                             "flash/hs-quillmeade-theme/quillmeade-version.txt"})
        EXPECT_TRUE(undoIsThemePath(QString::fromLatin1(good))) << good;
    // Refused are import files that RouterOS would run by itself, absolute paths, any step through
    // "..", files outside the theme folder, and files in a folder below it.
    for (const char* bad : {"x.auto.rsc", "quillmeade-theme/x.auto.rsc", "/quillmeade-theme/login.html",
                            "a/../quillmeade-theme/login.html", "quillmeade-theme/../login.html", "login.html",
                            "hotspot/login.html", "quillmeade-theme/img/logo.png"})
        EXPECT_FALSE(undoIsThemePath(QString::fromLatin1(bad))) << bad;
}

TEST(UpgradeUndoNames, RefusedOnLogin) {
    UpgradeUndoRecord r;
    UndoItem plan;
    plan.op = UndoOp::changed;
    plan.menu = kProfiles;
    plan.before = {{QStringLiteral("name"), QStringLiteral("1h")},
                   {QStringLiteral("on-login"), QStringLiteral("# qm-onlogin-v10\n:log info x")}};
    plan.after = {{QStringLiteral("on-login"), QStringLiteral("# qm-onlogin-v11\n:log info x")}};
    r.items << plan;
    // The old value decides, because that is what an undo would put back; the v11 script in
    // "after" plays no part, as the next check with v9 shows.
    EXPECT_TRUE(undoRecordHoldsRefused(r));
    r.items[0].before[QStringLiteral("on-login")] = QStringLiteral("# qm-onlogin-v9\n");
    EXPECT_FALSE(undoRecordHoldsRefused(r));
    // The same script text is no reason to refuse in another menu: the rule is tied to the
    // on-login field of the hotspot user profiles.
    EXPECT_FALSE(undoRefusesField(kScripts, QStringLiteral("on-login"),
                                  std::optional<QString>(QStringLiteral("# qm-onlogin-v10"))));
    // With no old value there is no script that could be put back, so nothing is refused.
    EXPECT_FALSE(undoRefusesField(kProfiles, QStringLiteral("on-login"), std::nullopt));
}

} // namespace upgrade_undo_items_tests
} // namespace qm
