/*
 * Checks the RouterOS API's byte format in both directions and the rows and error texts made from
 * replies. Words are written as UTF-8 after a length prefix, and a zero length ends a sentence.
 * SentenceDecoder takes bytes in pieces of whatever size and is asked for sentences until it
 * reports NeedMore or Error; an error lasts until clear. The last two tests skip the decoder and
 * hand ready word lists to RouterOsApiClient.
 */
#include "core/routeros/api_client.h"
#include "core/routeros/api_wire.h"

#include <gtest/gtest.h>

#include <cstring>

using qm::ros::SentenceDecoder;

TEST(ApiWire, LengthEncodingAtEveryBoundary) {
    struct Case {
        std::uint32_t length;
        int bytes;
    };
    // Pairs of the last length of one form and the first of the next: the prefix grows at 2^7,
    // 2^14, 2^21 and 2^28.
    const Case cases[] = {{0, 1},       {127, 1},     {128, 2},       {16383, 2},     {16384, 3},
                          {2097151, 3}, {2097152, 4}, {268435455, 4}, {268435456, 5}, {0xFFFFFFFFu, 5}};
    for (const auto& c : cases) {
        const QByteArray enc = qm::ros::encodeLength(c.length);
        EXPECT_EQ(enc.size(), c.bytes) << c.length;
        std::uint32_t back = 0;
        int prefix = 0;
        ASSERT_EQ(qm::ros::decodeLength(enc.constData(), enc.size(), back, prefix), qm::ros::LengthStatus::Ok);
        EXPECT_EQ(back, c.length);
        EXPECT_EQ(prefix, c.bytes);
        // One byte short is never a length yet.
        EXPECT_EQ(qm::ros::decodeLength(enc.constData(), enc.size() - 1, back, prefix),
                  qm::ros::LengthStatus::NeedMore);
    }
    // The high bits of the first byte tell the form: 128 with 0x8000 set gives 80 80, and 16384
    // with 0xC00000 set gives C0 40 00. The five-byte form has F0 alone, followed by the plain
    // 32-bit number. Sizes are passed because the values contain zero bytes.
    EXPECT_EQ(qm::ros::encodeLength(128), QByteArray("\x80\x80", 2));
    EXPECT_EQ(qm::ros::encodeLength(16384), QByteArray("\xC0\x40\x00", 3));
    EXPECT_EQ(qm::ros::encodeLength(2097152), QByteArray("\xE0\x20\x00\x00", 4));
    EXPECT_EQ(qm::ros::encodeLength(268435456), QByteArray("\xF0\x10\x00\x00\x00", 5));
}

TEST(ApiWire, WordsAtEncodingBoundariesRoundTrip) {
    // Real words across the 1-, 2- and 3-byte forms, fed byte by byte around the prefix.
    for (int len : {127, 128, 16383, 16384, 2097151, 2097152}) {
        // "=comment=" is 9 bytes, so the filler brings the word to exactly len.
        const QString word = QStringLiteral("=comment=") + QString(len - 9, QLatin1Char('x'));
        const QByteArray bytes = qm::ros::encodeSentence({QStringLiteral("!re"), word});
        SentenceDecoder d;
        QList<QByteArray> words;
        // "!re" with its prefix takes 4 bytes, so the fifth is the first byte of the long word's
        // prefix. From 128 on this cuts the prefix itself in two.
        d.feed(bytes.left(5));
        EXPECT_EQ(d.next(words), SentenceDecoder::Status::NeedMore);
        d.feed(bytes.mid(5));
        ASSERT_EQ(d.next(words), SentenceDecoder::Status::Sentence) << len;
        ASSERT_EQ(words.size(), 2);
        EXPECT_EQ(words.at(1).size(), len);
        // The sentence's closing zero was consumed with it; nothing is left over.
        EXPECT_EQ(d.next(words), SentenceDecoder::Status::NeedMore);
    }
}

TEST(ApiWire, SentencesAreWrittenAsTheirWordsUtf8BytesEachAfterItsLength) {
    // The bytes each word must take: its UTF-8 after the length of that.
    const auto framed = [](const QStringList& words) {
        QByteArray out;
        for (const QString& w : words) {
            const QByteArray utf8 = w.toUtf8();
            out += qm::ros::encodeLength(static_cast<std::uint32_t>(utf8.size())) + utf8;
        }
        // The zero-length word that ends the sentence.
        return out + QByteArray(1, '\0');
    };
    const QString myanmar = QString::fromUtf8("မြန်မာ");
    QList<QStringList> cases = {
        {QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?name=user0")},
        {QStringLiteral("/ip/hotspot/user/add"), QStringLiteral("=name=") + myanmar, QStringLiteral("=profile=day")},
        // 127 and 128 bytes: the last one-byte length and the first two-byte one.
        {QStringLiteral("=comment=") + QString(118, QLatin1Char('x')), QStringLiteral("=c=") + QString(125, u'y')},
        // 60 units, 180 bytes: the UTF-8 needs a longer length than the units would.
        {myanmar.repeated(10), QStringLiteral("=x=") + QString::fromUtf8("é"), QString::fromUtf8("😀") + myanmar},
        {QStringLiteral("!done")},
    };
    // A unit past ASCII at every place of the first blocks of four, and one
    // whose low byte alone looks like ASCII.
    for (int at = 0; at < 9; ++at) {
        // The places 0 to 8 cover two whole blocks of four and the start of a third, so the switch
        // from plain ASCII happens at each position within a block.
        cases.append({QString(at, u'a') + QString::fromUtf8("é") + QStringLiteral("bcdefgh")});
        // The low byte of U+0141 is 0x41, the letter A, but its UTF-8 is the two bytes C5 81.
        cases.append({QString(at, u'a') + QChar(0x0141) + QStringLiteral("bcdefgh")});
    }
    for (const QStringList& words : cases) {
        EXPECT_EQ(qm::ros::encodeSentence(words), framed(words)) << words.join(u' ').toStdString();
        // Appended after what the buffer already holds, which stays.
        QByteArray out("\x05!done\x00", 7);
        qm::ros::appendSentence(out, words);
        EXPECT_EQ(out, QByteArray("\x05!done\x00", 7) + framed(words));
    }
}

TEST(ApiWire, SeveralSentencesInOneChunkAndSplitAnywhere) {
    QByteArray bytes = qm::ros::encodeSentence({QStringLiteral("!re"), QStringLiteral("=name=a")});
    bytes += qm::ros::encodeSentence({QStringLiteral("!re"), QStringLiteral("=name=") + QString::fromUtf8("မြန်")});
    bytes += qm::ros::encodeSentence({QStringLiteral("!done")});
    // The splits 0 and bytes.size() feed everything at once, with an empty piece before or after
    // it. Others fall inside a prefix or inside a Myanmar character, whose bytes must be joined
    // again.
    for (int split = 0; split <= bytes.size(); ++split) {
        SentenceDecoder d;
        QList<QList<QByteArray>> got;
        QList<QByteArray> words;
        // The sentences already complete are taken out before the second piece arrives, so the
        // decoder must keep an unfinished one across calls.
        d.feed(bytes.left(split));
        while (d.next(words) == SentenceDecoder::Status::Sentence) got << words;
        d.feed(bytes.mid(split));
        while (d.next(words) == SentenceDecoder::Status::Sentence) got << words;
        // Stops here on a wrong count, because the lines below index into the list.
        ASSERT_EQ(got.size(), 3) << split;
        EXPECT_EQ(QString::fromUtf8(got.at(1).at(1)), QStringLiteral("=name=") + QString::fromUtf8("မြန်"));
        EXPECT_EQ(got.at(2).at(0), QByteArray("!done"));
    }
}

TEST(ApiWire, BadInputGivesClearErrors) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
    };
    // A length byte of 0xF8 or 0xFF is refused, also after a good word as in the first row. In the
    // last row the announced length is enough for the error: none of the word's bytes are there.
    const Case cases[] = {
        {"reserved control byte", QByteArray("\x03!re\xF8", 5), "reserved control byte 0xF8"},
        {"control byte 0xFF", QByteArray("\xFF", 1), "reserved control byte 0xFF"},
        {"length over the limit", QByteArray("\xF0\x10\x00\x00\x00", 5), "word length 268435456 over the limit"},
    };
    for (const auto& c : cases) {
        SentenceDecoder d;
        QList<QByteArray> words;
        d.feed(c.bytes);
        EXPECT_EQ(d.next(words), SentenceDecoder::Status::Error) << c.name;
        EXPECT_TRUE(d.errorText().contains(QLatin1String(c.error))) << d.errorText().toStdString();
        // It stays failed until cleared.
        d.feed(qm::ros::encodeSentence({QStringLiteral("!done")}));
        EXPECT_EQ(d.next(words), SentenceDecoder::Status::Error);
        // Clearing drops the bad bytes along with the error; otherwise they would be read again
        // before the new sentence.
        d.clear();
        d.feed(qm::ros::encodeSentence({QStringLiteral("!done")}));
        EXPECT_EQ(d.next(words), SentenceDecoder::Status::Sentence);
    }
}

TEST(ApiWire, SentenceThatNeverEndsHitsTheSentenceLimit) {
    qm::ros::DecodeLimits limits;
    limits.maxSentenceBytes = 1000;
    SentenceDecoder d(limits);
    QList<QByteArray> words;
    // Each word takes 4 bytes with its prefix, so 400 of them come to 1600 and pass the limit of
    // 1000. No zero length is ever sent, so the limit has to act before the sentence ends.
    for (int i = 0; i < 400; ++i) {
        d.feed(qm::ros::encodeLength(3) + QByteArray("abc"));
        const auto st = d.next(words);
        if (st == SentenceDecoder::Status::Error) {
            EXPECT_TRUE(d.errorText().contains(QLatin1String("sentence longer than 1000 bytes")));
            SUCCEED();
            return;
        }
        // Up to the limit an unfinished sentence is simply incomplete.
        ASSERT_EQ(st, SentenceDecoder::Status::NeedMore);
    }
    FAIL() << "an endless sentence was never refused";
}

// The three ways of taking sentences out (copies, views, framed) agree on
// every sentence, status and error at every split of the bytes and under
// tight limits, fed or read into the decoder's buffer; the framed form's rest
// is the words after the first as framed.
TEST(ApiWire, CopiesViewsAndFramedSentencesAgree) {
    QByteArray bytes = qm::ros::encodeSentence({QStringLiteral("!re"), QStringLiteral("=name=a")});
    bytes += qm::ros::encodeSentence({QStringLiteral("!re"), QStringLiteral("=name=a"),
                                      QStringLiteral("=comment=") + QString(200, QLatin1Char('c'))});
    // It is passed over: the bytes hold 8 sentence ends, but the default limits give 7 sentences.
    bytes += QByteArray(1, '\0'); // an empty sentence
    // A tag starts with a dot, so "=x" is what makes this sentence's rest have a field. In the
    // next one "message=no" has its equals sign inside and is no field.
    bytes += qm::ros::encodeSentence({QStringLiteral("!re"), QStringLiteral(".tag=3"), QStringLiteral("=x")});
    bytes += qm::ros::encodeSentence({QStringLiteral("!trap"), QStringLiteral("message=no")});
    // The field is the first word here, so the rest is empty and has none.
    bytes += qm::ros::encodeSentence({QStringLiteral("=ret=") + QString::fromUtf8("မြန်")});
    bytes += qm::ros::encodeSentence({QStringLiteral("!done")});
    // A first word and a word before the field past one-byte lengths.
    bytes += qm::ros::encodeSentence(
        {QString(130, QLatin1Char('h')), QString(150, QLatin1Char('t')), QStringLiteral("=f=1")});
    struct Limits {
        const char* name;
        qm::ros::DecodeLimits limits;
        qsizetype whole; // sentences taken when fed at once
    };
    // The limits are the bytes of one word, then the bytes of one sentence with prefixes but
    // without the closing zero. A word limit of 8 lets "=name=a" through and stops at the 209-byte
    // comment in the second sentence. The last sentence frames 132 + 152 + 5 = 289 bytes, so a
    // limit of 223 takes the six before it.
    const Limits cases[] = {
        {"defaults", {}, 7},
        {"short words only", {8, 64 * 1024 * 1024}, 1},
        // The first sentence frames 12 bytes before its end, the second 223.
        {"sentences up to 223 bytes", {16u * 1024u * 1024u, 223}, 6},
        {"sentences up to 222 bytes", {16u * 1024u * 1024u, 222}, 1},
        {"sentences up to 12 bytes", {16u * 1024u * 1024u, 12}, 1},
        {"sentences up to 11 bytes", {16u * 1024u * 1024u, 11}, 0},
    };
    using Words = QList<QByteArray>;
    // What one way of reading gave: its sentences, the status that ended the last round and the
    // error text.
    struct Taken {
        QList<Words> sentences;
        SentenceDecoder::Status last = SentenceDecoder::Status::NeedMore;
        QString error;
    };
    for (const auto& c : cases) {
        for (int split = 0; split <= bytes.size(); ++split) {
            SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
            // The framed way reads its bytes into the decoder's buffer, with room to spare.
            const auto take = [&](auto next, bool fill = false) {
                SentenceDecoder d(c.limits);
                Taken t;
                for (const QByteArray& part : {bytes.left(split), bytes.mid(split)}) {
                    if (fill) {
                        // fillBuffer gives room to write into, and filled then says how many bytes
                        // really came. The 100 spare bytes must not be read as data.
                        std::memcpy(d.fillBuffer(part.size() + 100), part.constData(), part.size());
                        d.filled(part.size());
                    } else {
                        d.feed(part);
                    }
                    Words words;
                    while ((t.last = next(d, words)) == SentenceDecoder::Status::Sentence) t.sentences << words;
                    // A failed decoder stays failed, so the second piece could add nothing.
                    if (t.last == SentenceDecoder::Status::Error) break;
                }
                t.error = d.errorText();
                return t;
            };
            const Taken copies = take([](SentenceDecoder& d, Words& out) { return d.next(out); });
            const Taken views = take([](SentenceDecoder& d, Words& out) {
                std::vector<QByteArrayView> v;
                const auto st = d.nextViews(v);
                out.clear();
                // A view does not own its bytes, so they are copied before the decoder is used
                // again.
                for (const auto w : v) out << w.toByteArray();
                return st;
            });
            const Taken framed = take(
                [](SentenceDecoder& d, Words& out) {
                    SentenceDecoder::Framed f;
                    const auto st = d.nextFramed(f);
                    out.clear();
                    // Without a complete sentence there is no head or rest to compare.
                    if (st != SentenceDecoder::Status::Sentence) return st;
                    std::vector<QByteArrayView> v;
                    // Gives the words of the sentence nextFramed has just returned, so it must
                    // follow that call.
                    d.lastWords(v);
                    QByteArray rest;
                    bool field = false;
                    for (const auto w : v) out << w.toByteArray();
                    // Builds the expected rest from the second word on, prefixes included and the
                    // closing zero left out, and notes whether one of these words starts with an
                    // equals sign.
                    for (std::size_t i = 1; i < v.size(); ++i) {
                        qm::ros::appendWord(rest, v[i]);
                        field = field || v[i].startsWith('=');
                    }
                    EXPECT_EQ(f.head.toByteArray(), out.value(0));
                    EXPECT_EQ(f.rest.toByteArray(), rest);
                    EXPECT_EQ(f.restHasField, field);
                    return st;
                },
                true);
            // The copies serve as the measure for the other two ways, including where they stopped
            // and with which error.
            EXPECT_EQ(views.sentences, copies.sentences);
            EXPECT_EQ(framed.sentences, copies.sentences);
            EXPECT_EQ(views.last, copies.last);
            EXPECT_EQ(framed.last, copies.last);
            EXPECT_EQ(views.error, copies.error);
            EXPECT_EQ(framed.error, copies.error);
            // Fed whole: the sentences before the first over a limit.
            if (split == bytes.size()) {
                EXPECT_EQ(copies.sentences.size(), c.whole);
            }
        }
    }
}

TEST(ApiClientText, RowsAndTrapText) {
    const QList<QList<QByteArray>> replies = {
        {"!re", "=.id=*1A", "=name=a=b", "=flag", ".tag=7"},
        {"!done", "=ret=*1A"},
        {"!done"},
    };
    const auto rows = qm::RouterOsApiClient::rowsFromSentences(replies);
    // The bare "!done" has no attribute and gives no row, while the one carrying "=ret=" does.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(qm::rowText(rows[0], QStringLiteral(".id")), QStringLiteral("*1A"));
    // Only the first equals sign after the name divides, so the value keeps its own.
    EXPECT_EQ(qm::rowText(rows[0], QStringLiteral("name")), QStringLiteral("a=b"));
    // An attribute without a value is still present in the row; the tag has no leading equals sign
    // and is left out.
    EXPECT_TRUE(rows[0].contains(QStringLiteral("flag")));
    EXPECT_FALSE(rows[0].contains(QStringLiteral(".tag")));
    EXPECT_EQ(qm::rowText(rows[1], QStringLiteral("ret")), QStringLiteral("*1A"));

    const QString text = qm::RouterOsApiClient::trapText({QStringLiteral("/ip/pool/remove"), QStringLiteral("=.id=*9")},
                                                         {{"!trap", "=message=no such item"}, {"!done"}});
    EXPECT_EQ(text,
              QStringLiteral(
                  "Command: [/ip/pool/remove, =.id=*9]\nReturned an error: [[!trap, =message=no such item], [!done]]"));
}

TEST(ApiClientText, RowsKeepEveryAttributeWhateverTheOrderOfTheirNames) {
    // Each reply against a plain map insert of its "=name=value" words.
    QList<QByteArray> wide{"!re"};
    // The name n7 comes three times, at 0, 7 and 150, and the last value, v150, must win. The
    // other names occur once, which makes 298 names in all.
    for (int i = 0; i < 300; ++i)
        wide << "=n" + QByteArray::number(i % 150 == 0 ? 7 : i) + "=v" + QByteArray::number(i);
    // The first reply repeats one order of names, then shuffles it, shortens it and extends it.
    // The second repeats a name within a sentence, and the third follows two wide rows with a
    // single attribute, so nothing of an earlier row may stay behind.
    const QList<QList<QList<QByteArray>>> replies = {
        {{"!re", "=.id=*1", "=name=a", "=uptime=1s"},
         {"!re", "=.id=*2", "=name=b", "=uptime=2s"},
         {"!re", "=uptime=3s", "=.id=*3", "=name=c"},
         {"!re", "=.id=*4", "=name=d"},
         {"!re", "=.id=*5", "=name=e", "=uptime=5s", "=comment="},
         {"!done"}},
        {{"!re", "=name=x", "=name=y", "=a=1", "=name=z"}, {"!re", "=name=x", "=name=y", "=a=2", "=name=w"}},
        {wide, wide, {"!re", "=n7=last"}},
    };
    for (const auto& reply : replies) {
        qm::RouterRows expected;
        for (const auto& sentence : reply) {
            qm::RouterRow row;
            for (const QByteArray& w : sentence) {
                if (!w.startsWith('=')) continue;
                // The search starts at 1 to pass the leading equals sign. For "=name=a" it finds
                // 5, so the name is the 4 characters from 1. Without a second sign the whole
                // remainder is the name and the value is empty.
                const qsizetype eq = w.indexOf('=', 1);
                row.insert(QString::fromUtf8(w.mid(1, eq < 0 ? -1 : eq - 1)),
                           eq < 0 ? QString() : QString::fromUtf8(w.mid(eq + 1)));
            }
            // Sentences without attributes, such as "!done", add no row.
            if (!row.isEmpty()) expected << row;
        }
        EXPECT_EQ(qm::RouterOsApiClient::rowsFromSentences(reply), expected);
    }
}
