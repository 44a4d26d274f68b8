// The stored JSON form of documents, and the rule checks of a query's answer.

#include "platform/cloud/document_json.h"
#include "platform/cloud/embedded/access_rules_reads.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace qm::cloudtest {
namespace {

using namespace qm::cloud;

// Equal values of equal types, all the way down (QVariant's own == takes 2 and 2.0 as one).
bool same(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId() || a.isNull() != b.isNull()) return false;
    if (a.typeId() == QMetaType::QVariantMap) {
        const auto ma = a.toMap(), mb = b.toMap();
        if (ma.keys() != mb.keys()) return false;
        for (auto it = ma.begin(); it != ma.end(); ++it) {
            if (!same(it.value(), mb.value(it.key()))) return false;
        }
        return true;
    }
    if (a.typeId() == QMetaType::QVariantList) {
        const auto la = a.toList(), lb = b.toList();
        if (la.size() != lb.size()) return false;
        for (int i = 0; i < la.size(); ++i) {
            if (!same(la[i], lb[i])) return false;
        }
        return true;
    }
    if (a.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (a.typeId() == QMetaType::QDateTime)
        return a.toDateTime() == b.toDateTime() && a.toDateTime().timeSpec() == b.toDateTime().timeSpec();
    return a == b;
}

// Stored texts and what Qt's reader makes of them, of every kind the readers meet.
const char* const kStoredTexts[] = {
    // The store's own output.
    R"({"a":1,"b":"two","c":true,"d":false,"e":null,"f":[1,"x",[2]],"g":{"h":{"i":3}}})",
    R"({"at":{"__qm_ts":1772300000123},"nested":{"at":{"__qm_ts":-5}},"list":[{"__qm_ts":0}]})",
    R"({"ts and more":{"__qm_ts":1,"x":2},"not a ts":{"__qm_ts":"1"},"real ts":{"__qm_ts":1.5}})",
    R"({"spaced ts":{ "__qm_ts" : 7 },"ts then more":{"__qm_ts":7 ,"x":1},"zero":{"__qm_ts":-0},"e":{"__qm_ts":1e3}})",
    R"({"ts of nothing":{"__qm_ts":}})",
    R"({"ts unclosed":{"__qm_ts":1)",
    // Numbers: whole numbers below 2^53 are integers, everything else real.
    R"({"n":[0,-0,-7,1500.0,99.9,1e3,1E-2,2.5e+2,-0.0,9007199254740991,9007199254740992,9007199254740993]})",
    R"({"big":[123456789012345678901234567890,-9223372036854775808,9223372036854775807,1e308,5e-324]})",
    // Texts: escapes, surrogate pairs, raw UTF-8, Myanmar.
    R"({"s":"q\"b\\s\/ \b\f\n\r\t \u0041\u00e9\u1000 \ud83d\ude00 \u0000 end"})",
    "{\"raw\":\"caf\xc3\xa9 \xe1\x80\x80\xe1\x80\xb9 \xf0\x9f\x98\x80\",\"k\xc3\xa9y\":1}",
    R"({"":"empty name","empty":"","long":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
    " \n\t{ \"spaced\" : [ 1 , { } , [ ] ] , \"x\" : \"y\" } \r\n",
    "{}",
    // What Qt's reader refuses or reads in its own way: the reader must agree.
    R"({"dup":1,"dup":2})",
    R"({"a":1,})",
    R"({"a":[1,]})",
    R"({"a":01})",
    R"({"a":.5})",
    R"({"a":1.})",
    R"({"a":+1})",
    R"({"a":NaN})",
    R"({"a":"\x"})",
    R"({"a":"\ud800"})",
    R"({"a":"\udc00x"})",
    R"({"a":"\u12"})",
    "{\"a\":\"tab\there\"}",
    "{\"a\":\"\xc3\"}",
    "{\"a\":\"\xed\xa0\x80\"}",
    "{\"a\":\"\xc0\xaf\"}",
    R"({"a":"unterminated)",
    R"({"a":1)",
    R"({"a":1} trailing)",
    R"([1,2])",
    R"("text")",
    R"({"__qm_ts":5})",
    R"({"a":tru})",
    "",
};

TEST(StoredForm, TheReaderReadsEveryStoredTextAsQtsJsonReaderDoes) {
    const auto& texts = kStoredTexts;
    for (const char* text : texts) {
        const QByteArray json(text);
        const QVariantMap expected = model::decodeWithQt(json);
        model::DocumentReader reader;
        EXPECT_TRUE(same(reader.read(json.constData(), json.size()), expected)) << text;
        EXPECT_TRUE(same(model::decode(json), expected)) << text;
    }
}

// A document's stored fields found by their bytes: each value reads as the
// field reader reads it, the plain forms (texts without escapes, whole
// numbers, time stamps) are told apart as they read, and what is not plain
// is left to the field reader.
TEST(StoredForm, StoredFieldsReadAsTheFieldReaderReadsThem) {
    const char* const plain[] = {
        R"({"a":0,"b":-0,"c":-7,"d":123456789012345,"e":1234567890123456,"f":1500.0,"g":1e3,"h":-2.5})",
        R"({"a":{"__qm_ts":1772300000123},"b":{"__qm_ts":-5},"c":{"__qm_ts":1,"x":2},"d":{"__qm_ts":-0}})",
        R"({"a":"q\"b\\s\/ \n\u0041\u1000 \ud83d\ude00","b":"","c":"x\u0000y","d":null,"e":true,"f":false})",
        "{\"a\":\"\xe1\x80\x80\xe1\x80\xb9\xe1\x80\x81\",\"b\":\"caf\xc3\xa9\",\"c\":[1,\"x\",{\"y\":null}],\"d\":{}}",
        R"({"a":{"__qm_ts":5}})",
        "{}",
    };
    const char* const refused[] = {
        R"({"b":1,"a":2})",                       // names out of order
        R"({"a":1,"a":2})",                       // a name twice
        R"({"a":1, "b":2})",                      // white space
        " {\"a\":1}",                             //
        R"({"\u0061":1})",                        // an escaped name
        "{\"k\xc3\xa9y\":1}",                     // a non-ASCII name
        R"({"__qm_ts":5})",                       // a time stamp, no document
        R"({"a":01})",                            // what does not read
        R"({"a":1} x)",                           //
        R"({"a":"\x"})",                          //
        "{\"a\":\"\xc3\"}",                       //
        R"({"a":{"__qm_ts":12345678901234567}})", //
    };
    std::vector<const char*> all(std::begin(kStoredTexts), std::end(kStoredTexts));
    all.insert(all.end(), std::begin(plain), std::end(plain));
    all.insert(all.end(), std::begin(refused), std::end(refused));
    for (const char* text : all) {
        SCOPED_TRACE(text);
        const QByteArray json(text);
        model::StoredFields stored;
        const bool scanned = stored.scan(json.constData(), json.size());
        if (std::find(std::begin(plain), std::end(plain), text) != std::end(plain)) {
            EXPECT_TRUE(scanned);
        }
        if (std::find(std::begin(refused), std::end(refused), text) != std::end(refused)) {
            EXPECT_FALSE(scanned);
        }
        if (!scanned) continue;
        model::DocumentReader reader;
        std::vector<std::pair<QString, QVariant>> fields;
        ASSERT_TRUE(reader.readFields(json.constData(), json.size(), fields));
        ASSERT_EQ(stored.fields().size(), fields.size());
        model::DocumentReader values;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto& [name, value] = stored.fields()[i];
            SCOPED_TRACE(std::string(name) + " = " + std::string(value));
            EXPECT_EQ(QString::fromLatin1(name.data(), qsizetype(name.size())), fields[i].first);
            EXPECT_EQ(stored.find(fields[i].first), &stored.fields()[i]);
            const QVariant want = fields[i].second;
            EXPECT_TRUE(same(values.readValue(value), want));
            std::string_view bytes;
            if (model::storedPlainText(value, bytes)) {
                ASSERT_EQ(want.typeId(), QMetaType::QString);
                EXPECT_EQ(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())), want.toString());
            }
            qint64 n = 0;
            if (model::storedWhole(value, n)) {
                ASSERT_EQ(want.typeId(), QMetaType::LongLong);
                EXPECT_EQ(n, want.toLongLong());
            }
            if (model::storedTime(value, n)) {
                ASSERT_EQ(want.typeId(), QMetaType::QDateTime);
                EXPECT_EQ(n, want.toDateTime().toMSecsSinceEpoch());
            }
        }
        EXPECT_EQ(stored.find(QStringLiteral("absent")), nullptr);
    }
    // The plain forms as they stand, and what they are not.
    qint64 n = 0;
    std::string_view bytes;
    EXPECT_TRUE(model::storedTime(R"({"__qm_ts":-5})", n) && n == -5);
    EXPECT_FALSE(model::storedTime(R"({"__qm_ts":-5,"x":1})", n));
    EXPECT_FALSE(model::storedWhole("1.0", n));
    EXPECT_FALSE(model::storedWhole("-", n));
    EXPECT_FALSE(model::storedPlainText(R"("a\"b")", bytes));
    EXPECT_FALSE(model::storedPlainText("7", bytes));
}

// Plain text is skipped several bytes at a time: a byte that needs a look
// (the closing quote, an escape, a control byte, a byte of a non-ASCII
// character, a byte that is not UTF-8) at every place of a long text and of
// a short one, in both a value and a name, reads as Qt's reader reads it.
TEST(StoredForm, ATextReadsTheSameWhereverItsSpecialByteFalls) {
    const std::pair<const char*, const char*> specials[] = {
        {"the end", ""},           {"an escaped quote", "\\\""},
        {"an escape", "\\n"},      {"a control byte", "\t"},
        {"a delete byte", "\x7f"}, {"a non-ASCII character", "\xc3\xa9"},
        {"a bad byte", "\xff"},    {"a Myanmar letter", "\xe1\x80\x80"},
    };
    const QByteArray filler("abcdefghijklmnopqrstuvwxyz0123456789");
    for (const auto& [what, raw] : specials) {
        const QByteArray special(raw);
        for (int before = 0; before <= 20; ++before) {
            for (int after : {0, 1, 7, 8, 9}) {
                const QByteArray text = filler.left(before) + special + filler.left(after);
                for (const QByteArray& json :
                     {"{\"v\":\"" + text + "\",\"n\":1}", "{\"" + text + "\":\"" + text + "\"}"}) {
                    SCOPED_TRACE(std::string(what) + ": " + json.toStdString());
                    const QVariantMap expected = model::decodeWithQt(json);
                    model::DocumentReader reader;
                    EXPECT_TRUE(same(reader.read(json.constData(), json.size()), expected));
                    std::vector<std::pair<QString, QVariant>> fields;
                    if (reader.readFields(json.constData(), json.size(), fields)) {
                        QVariantMap read;
                        for (const auto& [name, v] : fields) read.insert(name, v);
                        EXPECT_TRUE(same(read, expected));
                    }
                }
            }
        }
    }
}

TEST(StoredForm, DocumentsReadBackAsWrittenAndOneReaderKeepsThemApart) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1772300000123, QTimeZone::utc());
    const std::vector<QVariantMap> docs = {
        {{"shop_id", "S"}, {"unit_price", qint64(500)}, {"ratio", 0.25}, {"used_at", at}, {"type", "printed"}},
        {{"shop_id", "S"},
         {"unit_price", qint64(-3)},
         {"tags", QVariantList{"a", QVariant(), true, 1.5}},
         {"nested", QVariantMap{{"at", at}, {"name", QString::fromUtf8("\xe1\x80\x80 \"x\"")}}}},
        {{"shop_id", "T"}, {"type", "virtual"}, {"empty", QVariantMap{}}, {"none", QVariantList{}}},
    };
    model::DocumentReader reader;
    std::vector<QVariantMap> read;
    for (const auto& d : docs) {
        const QByteArray json = model::encode(d);
        read.push_back(reader.read(json.constData(), json.size()));
    }
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const QByteArray json = model::encode(docs[i]);
        EXPECT_TRUE(same(read[i], model::decodeWithQt(json))) << json.constData();
        EXPECT_EQ(read[i], docs[i]) << json.constData();
    }
    // Shared texts are values: changing one document leaves the others alone.
    read[0].insert(QStringLiteral("shop_id"), QStringLiteral("changed"));
    EXPECT_EQ(read[1].value(QStringLiteral("shop_id")).toString(), "S");
}

// One reader reads each document's own names, also where the last document
// had a name at the same place that begins alike or reads alike.
TEST(StoredForm, OneReaderReadsEachDocumentsOwnNames) {
    const char* const texts[] = {
        R"({"ab":1,"cd":"x"})",
        R"({"abc":1,"cd":"x"})",
        R"({"a":1,"cd":"x"})",
        R"({"\u0061b":2,"c\"d":"y"})",
        R"({"ab":3,"cd\u00e9":"z"})",
        "{\"ab\":4,\"c\xc3\xa9\":\"w\"}",
        R"({"ab":5})",
        R"({"ab":6,"cd":"x","ef":[1,{"ab":7,"cd":8}]})",
        R"({"ab":9,"cd":"x","ef":2})",
    };
    model::DocumentReader reader;
    std::vector<std::pair<QString, QVariant>> fields;
    for (const char* text : texts) {
        const QByteArray json(text);
        const QVariantMap want = model::decodeWithQt(json);
        EXPECT_TRUE(same(reader.read(json.constData(), json.size()), want)) << text;
        reader.readFields(json.constData(), json.size(), fields);
        QVariantMap got;
        for (const auto& [name, value] : fields) got.insert(name, value);
        EXPECT_TRUE(same(got, want)) << text;
    }
}

// Values at the same place repeat from one document to the next, or only
// begin alike; the maps read before stay as they were read.
TEST(StoredForm, OneReaderReadsEachDocumentsOwnValues) {
    const char* const texts[] = {
        R"({"a":42,"b":"x","c":[1,2],"d":{"e":1}})",
        R"({"a":42,"b":"x","c":[1,2],"d":{"e":1}})",
        R"({"a":421,"b":"xy","c":[1,2,3],"d":{"e":12}})",
        R"({"a":4.5,"b":"x","c":[1],"d":{"e":1}})",
        R"({"a":"42","b":42,"c":{"__qm_ts":5},"d":[{"e":1}]})",
        R"({"a":42,"b":"x","c":[1,2],"d":{"e":1}})",
        R"({"b":"x","a":42,"c":[1,2],"d":{"e":1}})",
        R"({"a":42,"b":"x","c":[1,2]})",
        R"({"a":42,"a":43})",
        R"({"a" : 42 ,"b":"x"})",
        R"({"a":42,"b":"x","c":[1,2],"d":{"e":1}})",
    };
    model::DocumentReader reader;
    std::vector<std::pair<QString, QVariantMap>> read;
    std::vector<std::pair<QString, QVariant>> fields;
    for (const char* text : texts) {
        const QByteArray json(text);
        const QVariantMap want = model::decodeWithQt(json);
        const QVariantMap got = reader.read(json.constData(), json.size());
        EXPECT_TRUE(same(got, want)) << text;
        read.emplace_back(QString::fromUtf8(text), got);
        reader.readFields(json.constData(), json.size(), fields);
        QVariantMap each;
        for (const auto& [name, value] : fields) each.insert(name, value);
        EXPECT_TRUE(same(each, want)) << text;
    }
    for (const auto& [text, got] : read)
        EXPECT_TRUE(same(got, model::decodeWithQt(text.toUtf8()))) << "read again: " << text.toStdString();
}

TEST(StoredForm, TheWriterWritesTheBytesOfQtsJsonWriter) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1772300000123, QTimeZone::utc());
    const QString lone[] = {QString(QChar(0xD83D)), QString(QChar(0xDE00)) + QStringLiteral("x"),
                            QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b")};
    const std::vector<QVariantMap> docs = {
        {{"text", "plain"},
         {"quote", "say \"hi\" \\ back/slash"},
         {"controls", QString::fromLatin1("\x01\x08\t\n\x0b\x0c\r\x1f\x7f")},
         {"utf8", QString::fromUtf8("caf\xc3\xa9 \xe1\x80\x80\xe1\x80\xb9 \xf0\x9f\x98\x80")},
         {"", ""}},
        {{"lone high", lone[0]}, {"lone low", lone[1]}, {"split pair", lone[2]}, {QString(QChar(0xD800)), 1}},
        {{"reals", QVariantList{1500.0, 0.1, 100.0, 1e21, -0.0, 1e-7, 123456789.0, 2.5, -1e300, 5e-324}},
         {"not finite", QVariantList{std::nan(""), std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()}},
         {"float", QVariant(1.25f)}},
        {{"whole", QVariantList{0, -1, qint64(9223372036854775807LL), qint64(-9223372036854775807LL - 1), 4000000000u,
                                QVariant::fromValue(quint64(18446744073709551615ULL))}},
         {"flags", QVariantList{true, false}},
         {"none", QVariant()},
         {"at", at}},
        {{"nested", QVariantMap{{"map", QVariantMap{{"deep", QVariantList{QVariantMap{}, QVariantList{}, at}}}}}},
         {"names", QStringList{"a", "b"}},
         {"key \"with\" \n escapes", 1}},
        {},
    };
    for (const auto& d : docs)
        EXPECT_EQ(model::encode(d), model::encodeWithQt(d)) << model::encodeWithQt(d).constData();
}

// The rules' view of a fixed set of documents.
class FixedReader final : public RuleReader {
public:
    explicit FixedReader(std::map<QString, QVariantMap> docs) : docs_(std::move(docs)) {}
    std::optional<QVariantMap> before(const QString& path) override {
        const auto it = docs_.find(path);
        if (it == docs_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<QVariantMap> after(const QString& path) override { return before(path); }
    std::vector<std::pair<QString, QVariantMap>> beforeWhere(const QString&, const QString&, const QVariant&) override {
        return {};
    }
    std::vector<std::pair<QString, QVariantMap>> beforeWhereContains(const QString&, const QString&,
                                                                     const QVariant&) override {
        return {};
    }
    std::vector<QString> changedPaths() override { return {}; }

private:
    std::map<QString, QVariantMap> docs_;
};

TEST(StoredForm, AnAnswersDocumentsAreEachAllowedByTheirOwnStanding) {
    FixedReader reader({
        {"shops/A", {{"owner_id", "owner"}, {"allowed_users", QVariantList{"owner", "m"}}}},
        {"shops/B", {{"owner_id", "other"}, {"allowed_users", QVariantList{"other"}}}},
        {"routers/ra", {{"shop_id", "A"}}},
        {"routers/rb", {{"shop_id", "B"}}},
        {"shops/A/users/c", {{"email", "c@a.test"}, {"permissions", QVariantList{"voucher.create"}}}},
    });
    const AuthContext member{QStringLiteral("m"), QStringLiteral("m@a.test")};
    // A seller without "sales.view": only its own sales.
    const AuthContext seller{QStringLiteral("c"), QStringLiteral("c@a.test")};
    const AuthContext stranger{QStringLiteral("s"), QStringLiteral("s@c.test")};
    const auto docsAt = [](std::initializer_list<std::pair<const char*, QVariantMap>> rows) {
        std::vector<DocumentSnapshot> out;
        for (const auto& [path, data] : rows) {
            DocumentSnapshot d;
            d.path = QString::fromLatin1(path);
            d.id = paths::lastSegment(d.path);
            d.data = data;
            d.exists = true;
            out.push_back(d);
        }
        return out;
    };
    struct Case {
        const char* what;
        AuthContext auth;
        std::vector<DocumentSnapshot> docs;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"one router's sales and uses", member,
         docsAt({{"routers/ra/sales/1", {}}, {"routers/ra/sales/2", {}}, {"routers/ra/voucher_usage/3", {}}}), true},
        {"a second router of another shop", member, docsAt({{"routers/ra/sales/1", {}}, {"routers/rb/sales/2", {}}}),
         false},
        {"a shop's collection", member, docsAt({{"shops/A/reports/1", {}}, {"shops/A/reports/2", {}}}), true},
        {"then another shop's", member, docsAt({{"shops/A/reports/1", {}}, {"shops/B/reports/1", {}}}), false},
        {"routers by their own shop", member,
         docsAt({{"routers/ra", {{"shop_id", "A"}}}, {"routers/rb", {{"shop_id", "B"}}}}), false},
        {"a stranger's own member entry, then another's", stranger,
         docsAt({{"shops/A/users/s", {{"email", "s@c.test"}}}, {"shops/A/users/x", {{"email", "x@a.test"}}}}), false},
        {"sales.view: every creator's sales", member,
         docsAt({{"routers/ra/sales/1", {{"creator_email", "x@a.test"}}},
                 {"routers/ra/sales/2", {{"creator_email", "y@a.test"}}}}),
         true},
        {"a seller's own sales", seller,
         docsAt({{"routers/ra/sales/1", {{"creator_email", "c@a.test"}}},
                 {"routers/ra/sales/2", {{"creator_email", " C@a.test"}}}}),
         true},
        {"a seller's own sale, then another's", seller,
         docsAt({{"routers/ra/sales/1", {{"creator_email", "c@a.test"}}},
                 {"routers/ra/sales/2", {{"creator_email", "m@a.test"}}}}),
         false},
        {"a seller's router uses, then a sale of another", seller,
         docsAt({{"routers/ra/voucher_usage/1", {}}, {"routers/ra/sales/2", {{"creator_email", "m@a.test"}}}}), false},
        {"a stranger's own entries only", stranger,
         docsAt({{"shops/A/users/s", {{"email", "s@c.test"}}}, {"shops/A/users/p", {{"email", "S@c.test "}}}}), true},
    };
    AccessRules rules;
    for (const auto& c : cases) {
        bool allowed = true;
        try {
            checkQueryReads(rules, c.auth, c.docs, reader, nullptr);
        } catch (const CloudException& e) {
            allowed = false;
            EXPECT_EQ(e.code(), codes::kPermissionDenied) << c.what;
        }
        EXPECT_EQ(allowed, c.allowed) << c.what;
    }
}

} // namespace
} // namespace qm::cloudtest
