// Compact reply rows read exactly as the maps they stand for.
#include "core/routeros/api_client.h"
#include "core/routeros/api_wire.h"
#include "core/routeros/command_executor_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace router_row_tests {

namespace {

// The row the API client makes of one sentence, and the map a plain insert of
// its "=name=value" words makes.
std::pair<qm::RouterRow, QVariantMap> bothForms(const QList<QByteArray>& sentence) {
    const qm::RouterRows rows = qm::RouterOsApiClient::rowsFromSentences({sentence});
    QVariantMap map;
    for (const QByteArray& w : sentence) {
        if (!w.startsWith('=')) continue;
        const qsizetype eq = w.indexOf('=', 1);
        map.insert(QString::fromUtf8(w.mid(1, eq < 0 ? -1 : eq - 1)),
                   eq < 0 ? QString() : QString::fromUtf8(w.mid(eq + 1)));
    }
    return {rows.value(0), map};
}

} // namespace

TEST(RouterRow, ACompactRowReadsAsItsMap) {
    const QList<QByteArray> sentence = {
        "!re",
        "=.id=*1F",
        "=name=first",
        "=comment=",
        "=flag",
        "=name=last",
        "=ชื่อ=ค่า",
        QByteArray("=") + QString::fromUtf8("ဈေး").toUtf8() + "=" + QString::fromUtf8("၁၀၀၀").toUtf8(),
        "=bad\xff=raw\xfe",
        "=disabled=true",
        ".tag=3",
    };
    const auto [row, map] = bothForms(sentence);
    const QStringList keys = {QStringLiteral(".id"),        QStringLiteral("name"),     QStringLiteral("comment"),
                              QStringLiteral("flag"),       QString::fromUtf8("ชื่อ"),    QString::fromUtf8("ဈေး"),
                              QString::fromUtf8("bad\xff"), QStringLiteral("disabled"), QStringLiteral("nam"),
                              QStringLiteral("names"),      QStringLiteral(".tag"),     QStringLiteral(""),
                              QString::fromUtf8("ชื่"),       QStringLiteral("DISABLED")};
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(row.contains(key), map.contains(key));
        EXPECT_EQ(row.value(key), map.value(key));
        EXPECT_EQ(row.value(key, QStringLiteral("none")), map.value(key, QStringLiteral("none")));
        EXPECT_EQ(qm::rowText(row, key), map.value(key).toString());
        EXPECT_EQ(qm::rowHas(row, key), map.contains(key));
    }
    EXPECT_EQ(qm::rowText(row, QStringLiteral("name")), QStringLiteral("last"));
    EXPECT_EQ(row.keys(), map.keys());
    EXPECT_EQ(row.size(), map.size());
    EXPECT_FALSE(row.isEmpty());
    EXPECT_EQ(row.toMap(), map);
    EXPECT_TRUE(row == map);
}

TEST(RouterRow, EditsAndCopiesLeaveTheOtherRowsOfTheReplyAlone) {
    qm::RouterRows rows = qm::RouterOsApiClient::rowsFromSentences(
        {{"!re", "=.id=*1", "=name=a", "=ret=7"}, {"!re", "=.id=*2", "=name=b"}, {"!done", "=ret= 12 "}});
    ASSERT_EQ(rows.size(), 3);
    qm::RouterRow kept = rows[1];
    rows[0].insert(QStringLiteral("name"), QStringLiteral("changed"));
    rows[0].remove(QStringLiteral(".id"));
    rows[1][QStringLiteral("comment")] = QStringLiteral("new");
    EXPECT_EQ(rows[0].toMap(), (QVariantMap{{QStringLiteral("name"), QStringLiteral("changed")},
                                            {QStringLiteral("ret"), QStringLiteral("7")}}));
    EXPECT_EQ(qm::rowText(rows[1], QStringLiteral("comment")), QStringLiteral("new"));
    EXPECT_EQ(qm::rowText(rows[1], QStringLiteral("name")), QStringLiteral("b"));
    EXPECT_FALSE(kept.contains(QStringLiteral("comment")));
    EXPECT_EQ(qm::CommandExecutorService::countFrom(rows), 7);
    // The copy outlives every other row of its reply.
    rows.clear();
    EXPECT_EQ(qm::rowText(kept, QStringLiteral(".id")), QStringLiteral("*2"));
}

TEST(RouterRow, EveryRowOfALongReplyKeepsItsOwnFields) {
    QList<QList<QByteArray>> reply;
    for (int i = 0; i < 5000; ++i)
        reply << QList<QByteArray>{"!re", "=.id=*" + QByteArray::number(i, 16), "=name=user" + QByteArray::number(i),
                                   "=comment=" + QByteArray(i % 97, 'c')};
    reply << QList<QByteArray>{"!done"};
    const qm::RouterRows rows = qm::RouterOsApiClient::rowsFromSentences(reply);
    ASSERT_EQ(rows.size(), 5000);
    for (int i : {0, 1, 96, 97, 2500, 4998, 4999}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(qm::rowText(rows[i], QStringLiteral(".id")), QStringLiteral("*") + QString::number(i, 16));
        EXPECT_EQ(qm::rowText(rows[i], QStringLiteral("name")), QStringLiteral("user%1").arg(i));
        EXPECT_EQ(qm::rowText(rows[i], QStringLiteral("comment")).size(), i % 97);
    }
}

// The last reply's block serves the next one only once none of its rows is
// left: rows still held keep their bytes, a block given back keeps its room.
TEST(RouterRow, AReplysBlockIsTakenUpAgainOnlyWhenNoRowHoldsIt) {
    qm::RouterRowBlock block;
    const QByteArray value(200, 'v');
    const auto add = [&](const char* name) {
        block.addRow({{QByteArrayView("name"), QByteArrayView(name)}, {QByteArrayView("v"), QByteArrayView(value)}});
    };
    const auto reply = [&](const char* name, int rows) {
        for (int i = 0; i < rows; ++i) add(name);
        return block.take();
    };
    const qsizetype bigRoom = 2000 * 210;
    qm::RouterRows first = reply("first", 2000);
    add("second");
    EXPECT_LT(block.capacity(), bigRoom) << "the first reply's rows still hold its block";
    qm::RouterRows second = block.take();
    EXPECT_EQ(qm::rowText(first[1999], QStringLiteral("name")), "first");
    EXPECT_EQ(qm::rowText(second[0], QStringLiteral("name")), "second");

    first = {};
    second = {};
    (void)reply("big", 2000);
    add("after");
    EXPECT_GE(block.capacity(), bigRoom) << "the free block is taken up again with its room";
    const qm::RouterRows after = block.take();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(qm::rowText(after[0], QStringLiteral("name")), "after");
    EXPECT_EQ(qm::rowText(after[0], QStringLiteral("v")), QString::fromLatin1(value));

    // Sized from the bytes framed so far, before any row came.
    qm::RouterRowBlock sized;
    sized.reserveFor(300'000);
    EXPECT_GE(sized.capacity(), 300'000);
}

// A reply sized from its framed bytes, chunk by chunk as the client reads it,
// fits the block the last reply of its size gave back: no regrowth, whatever
// the rows' length (the framed bytes run a little ahead of the rows').
TEST(RouterRow, AReplyAsLargeAsTheLastFitsItsBlockWithoutRegrowth) {
    struct Case {
        int rows;
        int valueBytes; // 0: a row of its id alone, the shortest kind
    };
    for (const Case c : {Case{30000, 0}, Case{20000, 1}, Case{8000, 150}, Case{1500, 1000}}) {
        SCOPED_TRACE(c.valueBytes);
        QByteArray wire;
        for (int i = 0; i < c.rows; ++i) {
            qm::ros::appendWord(wire, "!re");
            qm::ros::appendWord(wire, "=.id=*" + QByteArray::number(i, 16));
            if (c.valueBytes > 0) qm::ros::appendWord(wire, "=v=" + QByteArray(c.valueBytes, 'v'));
            wire.append('\0');
        }
        qm::ros::appendWord(wire, "!done");
        wire.append('\0');
        qm::RouterOsApiClient::RowBuilder builder;
        // The rows of one reply, and the block's room after each chunk.
        const auto read = [&](std::vector<qsizetype>& rooms) {
            qm::ros::SentenceDecoder decoder;
            std::vector<QByteArrayView> words;
            for (qsizetype at = 0; at < wire.size(); at += 65536) {
                const qsizetype n = std::min<qsizetype>(65536, wire.size() - at);
                builder.reserveFor(at + n);
                decoder.feed(QByteArrayView(wire.constData() + at, n));
                while (decoder.nextViews(words) == qm::ros::SentenceDecoder::Status::Sentence)
                    builder.addDecoded(words);
                rooms.push_back(builder.capacity());
            }
            return builder.take();
        };
        std::vector<qsizetype> firstRooms;
        qm::RouterRows first = read(firstRooms);
        ASSERT_EQ(first.size(), c.rows);
        first = {};
        std::vector<qsizetype> rooms;
        const qm::RouterRows second = read(rooms);
        ASSERT_EQ(second.size(), c.rows);
        EXPECT_EQ(qm::rowText(second.back(), QStringLiteral(".id")),
                  QStringLiteral("*") + QString::number(c.rows - 1, 16));
        EXPECT_EQ(qm::rowText(second.back(), QStringLiteral("v")).size(), c.valueBytes);
        EXPECT_EQ(rooms.front(), rooms.back()) << "the second reply regrew its block";
        EXPECT_LE(rooms.back(), firstRooms.back()) << "the kept block is larger than the first reply's";
    }
}

// Rows made from the decoder's words as framed read as the rows of the same
// sentences split word by word: long words (two- and three-byte prefixes), a
// tag, a name without a value, a sentence without fields, any chunking.
TEST(RouterRow, RowsOfDecodedSentencesReadAsTheirWords) {
    const QList<QList<QByteArray>> sentences = {
        {"!re", "=.id=*1", "=name=a", "=comment=" + QByteArray(200, 'c'), "=flag", ".tag=7"},
        {"!re", ".tag=7", "=note=" + QByteArray(20'000, 'n'), "=", "=x=y=z"},
        {"!re", "=a=" + QByteArray(0x200000, 'w'), "=b=after"},
        {"!trap", "=message=no such item", ".tag=7"},
        {"!done", ".tag=7"},
        {"!done", "=ret=*9"},
    };
    QByteArray wire;
    for (const auto& s : sentences) {
        for (const QByteArray& w : s) qm::ros::appendWord(wire, w);
        wire.append('\0');
    }
    const qm::RouterRows expected = qm::RouterOsApiClient::rowsFromSentences(sentences);
    ASSERT_EQ(expected.size(), 5);
    for (const qsizetype chunk : {qsizetype(61), qsizetype(4093), wire.size()}) {
        SCOPED_TRACE(chunk);
        qm::ros::SentenceDecoder decoder;
        qm::RouterOsApiClient::RowBuilder builder;
        std::vector<QByteArrayView> words;
        int added = 0;
        for (qsizetype at = 0; at < wire.size(); at += chunk) {
            decoder.feed(QByteArrayView(wire).sliced(at, std::min(chunk, wire.size() - at)));
            while (decoder.nextViews(words) == qm::ros::SentenceDecoder::Status::Sentence)
                added += builder.addDecoded(words) ? 1 : 0;
        }
        EXPECT_EQ(added, 5);
        const qm::RouterRows rows = builder.take();
        ASSERT_EQ(rows.size(), expected.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].toMap(), expected[i].toMap()) << i;
            EXPECT_EQ(rows[i].keys(), expected[i].keys()) << i;
            EXPECT_FALSE(rows[i].isEmpty());
        }
        EXPECT_EQ(qm::rowText(rows[0], QStringLiteral("flag")), QString());
        EXPECT_TRUE(rows[0].contains(QStringLiteral("flag")));
        EXPECT_FALSE(rows[0].contains(QStringLiteral(".tag")));
        EXPECT_EQ(qm::rowText(rows[1], QStringLiteral("x")), QStringLiteral("y=z"));
        EXPECT_TRUE(rows[1].contains(QString()));
        EXPECT_EQ(qm::rowText(rows[2], QStringLiteral("a")).size(), 0x200000);
        EXPECT_EQ(qm::rowText(rows[2], QStringLiteral("b")), QStringLiteral("after"));
        EXPECT_EQ(qm::rowText(rows[4], QStringLiteral("ret")), QStringLiteral("*9"));
    }
}

} // namespace router_row_tests
