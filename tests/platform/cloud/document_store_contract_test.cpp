// The document-store contract, run against the embedded store and the in-memory double.

#include "tests/platform/cloud/cloud_test_support.h"

#include "platform/cloud/document_json.h"

#include <QSet>
#include <QTimeZone>

#include <atomic>

namespace qm::cloudtest {
namespace {

// Lies below shops/S, the shop document the embedded backend creates with its signed-in user as
// owner.
const QString kRoot = QStringLiteral("shops/S/things");

// Gives the path of a document in kRoot: "a" becomes "shops/S/things/a".
QString doc(const QString& id) { return kRoot + QLatin1Char('/') + id; }

// Rows as forEachStoredInParts hands them over: each part records its own
// and is taken back at the end of this one's.
class RecordingSink final : public StoredRowSink {
public:
    // The counter is shared by a sink and the parts made from it, directly or through another
    // part, so it counts the parts of one whole read. It is atomic so that the count holds if
    // parts are made on different threads.
    explicit RecordingSink(std::shared_ptr<std::atomic<int>> made) : made_(std::move(made)) {}
    void row(const StoredRow& r) override {
        ++rows_;
        // A negative bound means that none is known. The bound is for this sink's own rows, which
        // is why rows_ leaves out those of parts taken back.
        if (r.atMost >= 0) {
            EXPECT_LE(rows_, r.atMost) << "a part's bound";
        }
        // The id is UTF-8 with its length in bytes, so the size must be passed along. Joined to
        // the collection it gives the path query() reports.
        paths << *r.collection + QLatin1Char('/') + QString::fromUtf8(r.id.data(), qsizetype(r.id.size()));
        // A stored row is still encoded; the reader turns its bytes into fields. Each sink has its
        // own reader, so two parts do not share one while decoding.
        data.insert(paths.back(), reader_.read(r.bytes, r.size));
    }
    // Documents that do not come as stored rows arrive here. They go into the same list, so their
    // place among the rows is checked too, but they do not count towards rows_.
    void document(const FoundDocument& d) override {
        paths << d.path();
        data.insert(d.path(), d.data());
    }
    // The new part shares only the made_ counter. Its paths, data and taken count start empty, so
    // nothing it records shows in this sink until take().
    std::unique_ptr<StoredRowSink> part() override {
        ++*made_;
        return std::make_unique<RecordingSink>(made_);
    }
    // The cast holds because part() creates nothing but RecordingSink. Appending the paths in the
    // order the parts are taken back is what makes the final order comparable with a read in one
    // pass.
    void take(StoredRowSink& part) override {
        auto& p = static_cast<RecordingSink&>(part);
        paths += p.paths;
        // Merging maps would hide a document handed over twice; the path list keeps both and shows
        // it.
        data.insert(p.data);
        ++*taken;
    }
    QStringList paths;
    QVariantMap data;
    // Counts the parts this sink itself took back, not those its parts took.
    std::shared_ptr<std::atomic<int>> taken = std::make_shared<std::atomic<int>>(0);

private:
    std::shared_ptr<std::atomic<int>> made_;
    // Stored rows handed to this sink so far, checked against the bound each row carries.
    qsizetype rows_ = 0;
    model::DocumentReader reader_;
};

// GoogleTest builds a new fixture, and with it a new backend, for each test, so tests can use the
// same document ids without meeting each other's data.
template <typename Backend>
class DocumentStoreContract : public ::testing::Test {
protected:
    Backend backend;
    DocumentStore& store() { return backend.docs(); }
    DocumentSnapshot get(const QString& path, Source s = Source::Default) { return waitTask(store().get(path, s)); }
    // Keeps the order the store returns. Tests that do not care about order sort the result
    // themselves.
    QStringList ids(const Query& q) {
        QStringList out;
        for (const auto& d : waitTask(store().query(q)).docs) out << d.id;
        return out;
    }
    // forEach hands over what query() finds, by path, each document with its
    // data and every field of it by name.
    void expectForEachAsQuery(const Query& q, const char* what) {
        // Both results are keyed by path, so this comparison is blind to order and to repeats; the
        // two helpers called from here on look at those.
        QVariantMap viaQuery;
        for (const auto& d : waitTask(store().query(q)).docs) viaQuery.insert(d.path, d.data);
        QVariantMap viaEach;
        // Gathers the distinct bounds seen, to show that the read kept to one.
        QSet<qsizetype> atMost;
        FoundDocumentVisitor each = [&](const FoundDocument& d) {
            const QVariantMap data = d.data();
            EXPECT_EQ(d.id(), paths::lastSegment(d.path())) << what;
            for (auto it = data.begin(); it != data.end(); ++it) {
                // Starts as the opposite of the expected answer, as does the flag for the absent
                // field below, so a store that leaves the flag untouched fails.
                bool present = false;
                EXPECT_EQ(d.value(it.key(), &present), it.value()) << what << " " << it.key().toStdString();
                EXPECT_TRUE(present) << what;
            }
            bool present = true;
            EXPECT_FALSE(d.value(QStringLiteral("no-such-field"), &present).isValid()) << what;
            EXPECT_FALSE(present) << what;
            viaEach.insert(d.path(), data);
            atMost.insert(d.atMost());
        };
        // The visitor fills locals by reference; waiting here for the read to end keeps them alive
        // while it runs.
        waitTask(store().forEach(q, each));
        EXPECT_EQ(viaEach, viaQuery) << what;
        // One bound for the whole read, never below what it handed over.
        EXPECT_LE(atMost.size(), 1) << what;
        // No bound was seen if nothing was found, and -1 means the store does not know one.
        // Otherwise a caller may reserve room by it, so it can be too high but not too low.
        if (!atMost.isEmpty() && *atMost.begin() != -1) {
            EXPECT_GE(*atMost.begin(), viaEach.size()) << what;
        }
        // The checks form a chain: query() is the measure for forEach, forEach for forEachStored,
        // and forEachStored for the read in parts.
        expectStoredAsEach(q, viaEach, what);
    }
    // forEachStored hands over the documents forEach does, once each, a
    // stored row with the fields and data of its bytes under its collection
    // and id; gives how many came as stored rows.
    qsizetype expectStoredAsEach(const Query& q, const QVariantMap& viaEach, const char* what) {
        QVariantMap got;
        QStringList order;
        // Counts stored rows alone; documents passed to the other visitor are left out.
        qsizetype rows = 0;
        QSet<qsizetype> atMost;
        model::DocumentReader reader;
        StoredRowVisitor stored = [&](const StoredRow& r) {
            ++rows;
            const QString path =
                *r.collection + QLatin1Char('/') + QString::fromUtf8(r.id.data(), qsizetype(r.id.size()));
            order << path;
            // Asked before the insert, which would otherwise overwrite the first copy and hide the
            // repeat.
            EXPECT_FALSE(got.contains(path)) << what << " twice: " << path.toStdString();
            const QVariantMap data = reader.read(r.bytes, r.size);
            QStringList names;
            // The field names listed beside the row must be those found by decoding its bytes.
            // They are sorted because the map's keys come sorted, while the row may list its
            // fields in another order.
            for (const auto& f : r.fields->fields())
                names << QString::fromUtf8(f.name.data(), qsizetype(f.name.size()));
            names.sort();
            EXPECT_EQ(names, QStringList(data.keys())) << what << " " << path.toStdString();
            got.insert(path, data);
            atMost.insert(r.atMost);
        };
        // Receives what the store does not hand over as stored rows. A document may come by either
        // way but not by both, so the two visitors share one map and one order.
        FoundDocumentVisitor other = [&](const FoundDocument& d) {
            EXPECT_FALSE(got.contains(d.path())) << what << " twice: " << d.path().toStdString();
            got.insert(d.path(), d.data());
            order << d.path();
        };
        waitTask(store().forEachStored(q, stored, other));
        EXPECT_EQ(got, viaEach) << what;
        EXPECT_LE(atMost.size(), 1) << what;
        // Here the bound is compared with the stored rows only, since the documents given to the
        // other visitor do not carry it into this set.
        if (!atMost.isEmpty() && *atMost.begin() != -1) {
            EXPECT_GE(*atMost.begin(), rows) << what;
        }
        expectPartsAsStored(q, order, got, what);
        // Lets a caller demand that a query came wholly as stored rows.
        return rows;
    }
    // forEachStoredInParts hands over, once the parts are taken back, the
    // rows forEachStored does in the same order, each once.
    void expectPartsAsStored(const Query& q, const QStringList& order, const QVariantMap& data, const char* what) {
        // Starts at zero for each read, so the counts below belong to this read alone.
        auto made = std::make_shared<std::atomic<int>>(0);
        auto sink = std::make_shared<RecordingSink>(made);
        waitTask(store().forEachStoredInParts(q, sink));
        // Compared as a list: a part taken back out of turn, or a row read by two parts, fails
        // here even where the maps are equal.
        EXPECT_EQ(sink->paths, order) << what;
        EXPECT_EQ(sink->data, data) << what;
        // A part that was made need not be taken back, but not more can be taken than were made. A
        // store that reads in one pass has 0 for both.
        EXPECT_LE(sink->taken->load(), made->load()) << what;
        partsTaken += sink->taken->load();
    }
    // Parts taken back over the reads in parts so far.
    int partsTaken = 0;
};

using Backends = ::testing::Types<EmbeddedBackend, PartedEmbeddedBackend, MemoryBackend>;
// GoogleTest puts this name after the suite's, so a failure reads
// DocumentStoreContract/embedded_in_parts rather than DocumentStoreContract/1. The names must
// differ, which is why PartedEmbeddedBackend hides the kName it inherits.
struct BackendNames {
    template <typename T>
    static std::string GetName(int) {
        return T::kName;
    }
};
TYPED_TEST_SUITE(DocumentStoreContract, Backends, BackendNames);

TYPED_TEST(DocumentStoreContract, SetReplacesMergeKeepsOtherFieldsAndUpdateNeedsTheDocument) {
    auto& s = this->store();
    waitTask(
        s.set(doc(QStringLiteral("a")), {{"name", "A"}, {"nested", QVariantMap{{"x", 1}, {"y", 2}}}, {"gone", true}}));
    // A merge goes into nested maps: {y: 3} over {x: 1, y: 2} gives {x: 1, y: 3}, where replacing
    // the field whole would lose x.
    waitTask(s.set(doc(QStringLiteral("a")), {{"nested", QVariantMap{{"y", 3}}}, {"extra", "e"}}, true));
    auto a = this->get(doc(QStringLiteral("a")));
    EXPECT_EQ(a.data.value(QStringLiteral("name")).toString(), "A");
    EXPECT_EQ(a.data.value(QStringLiteral("nested")).toMap(), (QVariantMap{{"x", 1}, {"y", 3}}));
    EXPECT_EQ(a.data.value(QStringLiteral("extra")).toString(), "e");

    // The dot in "nested.z" is a path into the map, so z joins x and y instead of making a field
    // with a dot in its name.
    waitTask(s.update(doc(QStringLiteral("a")), {{"nested.z", 9}, {"gone", FieldValue::deleteField()}}));
    a = this->get(doc(QStringLiteral("a")));
    EXPECT_EQ(a.data.value(QStringLiteral("nested")).toMap(), (QVariantMap{{"x", 1}, {"y", 3}, {"z", 9}}));
    EXPECT_FALSE(a.data.contains("gone"));

    // Without the merge flag the document is replaced whole, so name, nested and extra are gone.
    waitTask(s.set(doc(QStringLiteral("a")), {{"only", 1}}));
    EXPECT_EQ(this->get(doc(QStringLiteral("a"))).data, (QVariantMap{{"only", 1}}));

    // Unlike a merge, an update does not create its document: it fails, and the next line shows
    // that nothing was left behind.
    EXPECT_EQ(codeOf([&] { waitTask(s.update(doc(QStringLiteral("missing")), {{"n", 1}})); }), codes::kNotFound);
    EXPECT_FALSE(this->get(doc(QStringLiteral("missing"))).exists);
    waitTask(s.set(doc(QStringLiteral("created")), {{"k", 1}}, true)); // a merge creates a missing document
    EXPECT_TRUE(this->get(doc(QStringLiteral("created"))).exists);
    waitTask(s.remove(doc(QStringLiteral("created"))));
    waitTask(s.remove(doc(QStringLiteral("created")))); // deleting a missing document is no failure
    EXPECT_FALSE(this->get(doc(QStringLiteral("created"))).exists);
}

TYPED_TEST(DocumentStoreContract, FieldValuesAreResolvedWhenWritten) {
    auto& s = this->store();
    waitTask(s.set(doc(QStringLiteral("f")), {{"n", 5}, {"d", 1.5}, {"tags", QVariantList{"a", "b", "a"}}}));
    // Moves the time on from the first write, so a stamp taken at that time would fail. The check
    // at the end reads the clock again, so nothing may advance it in between.
    this->backend.clock.advance(std::chrono::seconds(30));
    // Worked out against the stored values: 5 + 2 = 7 and 1.5 + 1.0 = 2.5. An absent field counts
    // as zero, so "fresh" becomes 4, and removing "a" takes out both copies, leaving only "b".
    waitTask(s.update(doc(QStringLiteral("f")), {{"n", FieldValue::increment(qint64(2))},
                                                 {"d", FieldValue::increment(1.0)},
                                                 {"fresh", FieldValue::increment(qint64(4))},
                                                 {"tags", FieldValue::arrayRemove({"a"})},
                                                 {"at", FieldValue::serverTimestamp()}}));
    // A second update, since a write holds one value per field. The union adds what is not there
    // yet, once: "b" with {b, c, c} gives b, c.
    waitTask(s.update(doc(QStringLiteral("f")), {{"tags", FieldValue::arrayUnion({"b", "c", "c"})}}));
    const auto f = this->get(doc(QStringLiteral("f")));
    EXPECT_EQ(f.data.value(QStringLiteral("n")).toLongLong(), 7);
    EXPECT_DOUBLE_EQ(f.data.value(QStringLiteral("d")).toDouble(), 2.5);
    EXPECT_EQ(f.data.value(QStringLiteral("fresh")).toLongLong(), 4);
    EXPECT_EQ(f.data.value(QStringLiteral("tags")).toList(), (QVariantList{"b", "c"}));
    EXPECT_EQ(f.data.value(QStringLiteral("at")).toDateTime(), this->backend.clock.now().toUTC());
    // A plain set already drops the fields it does not name, and a delete marker in it is refused
    // as an invalid argument.
    EXPECT_EQ(codeOf([&] {
                  waitTask(s.set(doc(QStringLiteral("g")), {{"x", FieldValue::deleteField()}}));
              }),
              codes::kInvalidArgument);
}

TYPED_TEST(DocumentStoreContract, QueriesOfEachForm) {
    auto& s = this->store();
    waitTask(s.set(doc(QStringLiteral("r1")),
                   {{"shop_id", "s1"}, {"users", QVariantList{"u1", "u2"}}, {"n", 3}, {"kind", "x"}}));
    waitTask(
        s.set(doc(QStringLiteral("r2")), {{"shop_id", "s1"}, {"users", QVariantList{"u2"}}, {"n", 1}, {"kind", "y"}}));
    // n is stored as a real number here, to be found by the whole number 2 and sorted between 1
    // and 3.
    waitTask(
        s.set(doc(QStringLiteral("r3")), {{"shop_id", "s2"}, {"users", QVariantList{}}, {"n", 2.0}, {"kind", "y"}}));
    // Has neither n nor users, so an order by n must leave it out.
    waitTask(s.set(doc(QStringLiteral("r4")), {{"shop_id", "s2"}, {"kind", "z"}}));
    // Shares the id r1 and the shop_id, so a query that strayed out of its collection would return
    // r1 twice.
    waitTask(s.set(QStringLiteral("shops/S/other/r1"), {{"shop_id", "s1"}})); // another collection

    struct Case {
        const char* what;
        Query q;
        QStringList expect;
    };
    // Without an order the ids come sorted, whatever order they were asked in: {r3, r1, nope}
    // gives r1, r3, and the unknown id is passed over. By n descending it is r1 (3), r3 (2.0), r2
    // (1). The limit cuts after sorting, so ascending with limit 2 gives r2, r3.
    const std::vector<Case> cases = {
        {"equality", Query(kRoot).whereEqual("shop_id", "s1"), {"r1", "r2"}},
        {"equality and equality", Query(kRoot).whereEqual("shop_id", "s2").whereEqual("kind", "y"), {"r3"}},
        {"a whole number equals its real form", Query(kRoot).whereEqual("n", 2), {"r3"}},
        {"array contains", Query(kRoot).whereArrayContains("users", "u2"), {"r1", "r2"}},
        {"or",
         Query(kRoot).where(Filter::anyOf({Filter::equal("kind", "x"), Filter::equal("kind", "z")})),
         {"r1", "r4"}},
        {"document ids", Query(kRoot).whereDocumentIdIn({"r3", "r1", "nope"}), {"r1", "r3"}},
        {"equality and document ids", Query(kRoot).whereEqual("shop_id", "s1").whereDocumentIdIn({"r2", "r3"}), {"r2"}},
        {"equality and document ids inside an or",
         Query(kRoot)
             .whereEqual("shop_id", "s2")
             .where(Filter::anyOf({Filter::equal("kind", "x"), Filter::documentIdIn({"r4"})})),
         {"r4"}},
        {"order, descending, documents without the field left out",
         Query(kRoot).orderBy("n", true),
         {"r1", "r3", "r2"}},
        {"limit after order", Query(kRoot).orderBy("n").limit(2), {"r2", "r3"}},
        {"no filter", Query(kRoot), {"r1", "r2", "r3", "r4"}},
        {"nothing matches", Query(kRoot).whereEqual("shop_id", "s9"), {}},
    };
    for (const auto& c : cases) {
        // Not sorted first, so the order of the result is part of the check.
        EXPECT_EQ(this->ids(c.q), c.expect) << c.what;
        this->expectForEachAsQuery(c.q, c.what);
    }

    // An id list may hold up to 30 entries; 31 is the first size refused.
    QStringList thirtyOne;
    for (int i = 0; i < 31; ++i) thirtyOne << QString::number(i);
    EXPECT_EQ(codeOf([&] { this->ids(Query(kRoot).whereDocumentIdIn(thirtyOne)); }), codes::kInvalidArgument);
    // An id is a single path segment, so one with slashes is refused rather than searched for.
    EXPECT_EQ(codeOf([&] { this->ids(Query(kRoot).whereDocumentIdIn({"r1/x/y"})); }), codes::kInvalidArgument);
    // Back to 30 ids, which is accepted. None of the numbers exists, so the result is empty and
    // not a failure.
    thirtyOne.removeLast();
    EXPECT_TRUE(this->ids(Query(kRoot).whereDocumentIdIn(thirtyOne)).isEmpty());
}

TYPED_TEST(DocumentStoreContract, InclusiveTimeRangesAndCollectionGroups) {
    auto& s = this->store();
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000000, QTimeZone::utc());
    // Times are given as whole minutes after t0.
    const auto at = [&](int minutes) { return t0.addSecs(60 * minutes); };
    waitTask(s.set(QStringLiteral("shops/S/routers/a/sales/1"), {{"shop_id", "S"}, {"at", at(0)}, {"kind", "batch"}}));
    waitTask(s.set(QStringLiteral("shops/S/routers/a/sales/2"), {{"shop_id", "S"}, {"at", at(10)}, {"kind", "use"}}));
    waitTask(s.set(QStringLiteral("shops/S/routers/b/sales/3"), {{"shop_id", "S"}, {"at", at(20)}, {"kind", "batch"}}));
    // A text in the time field: the equality finds it, a time range must not.
    waitTask(s.set(QStringLiteral("shops/S/routers/b/sales/4"), {{"shop_id", "S"}, {"at", "not a time"}}));
    // The collection's name only begins with "sales", so it is no member of the group.
    waitTask(s.set(QStringLiteral("shops/S/routers/b/sales_x/5"), {{"shop_id", "S"}, {"at", at(10)}}));
    // A "sales" collection directly below the shop; the group takes in collections at different
    // depths.
    waitTask(s.set(QStringLiteral("shops/S/sales/6"), {{"shop_id", "S"}, {"at", at(30)}, {"kind", "batch"}}));

    struct Case {
        const char* what;
        Query q;
        QStringList expect;
    };
    // Ranges keep both ends. With kind "batch" and minutes 0 to 20, documents 1 (0) and 3 (20)
    // stay, and 6 (30) is out. Minutes 10 to 30 keep 2, 3 and 6 but not 4, whose "at" is text.
    const std::vector<Case> cases = {
        {"both ends included",
         Query(QStringLiteral("shops/S/routers/a/sales")).whereBetween("at", at(0), at(10)),
         {"1", "2"}},
        {"a range between", Query(QStringLiteral("shops/S/routers/a/sales")).whereBetween("at", at(1), at(9)), {}},
        {"the group: every collection of the name",
         Query::collectionGroup(QStringLiteral("sales")).whereEqual("shop_id", "S"),
         {"1", "2", "3", "4", "6"}},
        {"the group with an equality and a range",
         Query::collectionGroup(QStringLiteral("sales"))
             .whereEqual("shop_id", "S")
             .whereEqual("kind", "batch")
             .whereBetween("at", at(0), at(20)),
         {"1", "3"}},
        {"the group, a range only of times",
         Query::collectionGroup(QStringLiteral("sales")).whereEqual("shop_id", "S").whereBetween("at", at(10), at(30)),
         {"2", "3", "6"}},
    };
    for (const auto& c : cases) {
        QStringList got = this->ids(c.q);
        // The order between collections of a group is not checked here, only which documents are
        // found.
        got.sort();
        EXPECT_EQ(got, c.expect) << c.what;
        this->expectForEachAsQuery(c.q, c.what);
    }
    // A group is named by a single collection name; a path is refused.
    EXPECT_EQ(codeOf([&] { this->ids(Query::collectionGroup(QStringLiteral("routers/a/sales"))); }),
              codes::kInvalidArgument);
}

// A group read by an equality finds the same documents whether each
// collection holds only the value's documents, holds others too, has
// documents of its own below them, or holds the value under another field.
TYPED_TEST(DocumentStoreContract, GroupEqualityReadsEveryKindOfCollectionAlike) {
    auto& s = this->store();
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000000, QTimeZone::utc());
    const auto put = [&](const char* path, QVariantMap data) { waitTask(s.set(QString::fromLatin1(path), data)); };
    // Router a's own uses all belong to S, but document 2 has collections below it: uses/9 is part
    // of the group, while notes/8 is not, although its fields are the same.
    put("shops/S/routers/a/uses/1", {{"shop_id", "S"}, {"at", t0}});
    put("shops/S/routers/a/uses/2", {{"shop_id", "S"}, {"at", t0.addSecs(60)}});
    put("shops/S/routers/a/uses/2/uses/9", {{"shop_id", "S"}, {"at", t0}});
    put("shops/S/routers/a/uses/2/notes/8", {{"shop_id", "S"}, {"at", t0}});
    // Router b's collection is mixed. Document 4 has another shop, and 5 holds "S" under "seller",
    // so matching the value without its field name would wrongly find it.
    put("shops/S/routers/b/uses/3", {{"shop_id", "S"}, {"at", t0}});
    put("shops/S/routers/b/uses/4", {{"shop_id", "T"}, {"at", t0}});
    put("shops/S/routers/b/uses/5", {{"seller", "S"}, {"at", t0}});
    put("shops/S/routers/c/uses/6", {{"shop_id", "T"}, {"at", t0}});
    // Router d holds documents of S alone with nothing below them, the plainest kind of
    // collection.
    put("shops/S/routers/d/uses/12", {{"shop_id", "S"}, {"at", t0}});
    put("shops/S/routers/d/uses/13", {{"shop_id", "S"}, {"at", t0.addSecs(61)}});
    // "uses0" starts with the text "uses"; a read by name prefix would take it in.
    put("shops/S/routers/c/uses0/7", {{"shop_id", "S"}, {"at", t0}});
    put("shops/S/uses/10", {{"shop_id", "S"}, {"at", t0.addSecs(120)}});
    // Has no time, so the equality alone finds it and the range leaves it out.
    put("shops/S/uses/11", {{"shop_id", "S"}});

    struct Case {
        const char* what;
        Query q;
        QStringList expect;
    };
    // The expected ids are in text order, as sort() leaves them, so "10" comes before "2". In the
    // range of 60 seconds, 2 sits on the end and stays, 13 (61 seconds) and 10 (120 seconds) are
    // past it, and 11 has no time.
    const std::vector<Case> cases = {
        {"every collection of the name", Query::collectionGroup(QStringLiteral("uses")).whereEqual("shop_id", "S"),
         {"1", "10", "11", "12", "13", "2", "3", "9"}},
        {"with a time range",
         Query::collectionGroup(QStringLiteral("uses")).whereEqual("shop_id", "S").whereBetween("at", t0, t0.addSecs(60)),
         {"1", "12", "2", "3", "9"}},
        {"another value", Query(QStringLiteral("shops/S/routers/c/uses")).whereEqual("shop_id", "T"), {"6"}},
        {"one collection", Query(QStringLiteral("shops/S/routers/a/uses")).whereEqual("shop_id", "S"), {"1", "2"}},
        {"one collection of the value's alone", Query(QStringLiteral("shops/S/routers/d/uses")).whereEqual("shop_id", "S"),
         {"12", "13"}},
        {"one collection holding others too", Query(QStringLiteral("shops/S/routers/b/uses")).whereEqual("shop_id", "S"),
         {"3"}},
    };
    for (const auto& c : cases) {
        QStringList got = this->ids(c.q);
        got.sort();
        EXPECT_EQ(got, c.expect) << c.what;
        this->expectForEachAsQuery(c.q, c.what);
    }
    // The embedded store hands every one of these plain rows over as its bytes.
    if constexpr (std::is_base_of_v<EmbeddedBackend, TypeParam>) {
        // Holds for both embedded backends, as the parted one derives from the other. The
        // in-memory store is free to hand over documents instead.
        for (const auto& c : cases) {
            QVariantMap viaEach;
            for (const auto& d : waitTask(s.query(c.q)).docs) viaEach.insert(d.path, d.data);
            // Run again for its result: the number of stored rows must equal the number of
            // documents expected, so none came through the other visitor.
            EXPECT_EQ(this->expectStoredAsEach(c.q, viaEach, c.what), c.expect.size()) << c.what;
        }
    }
}

// Collections of many documents, as a store may read them in parts: rows
// within and beyond a range, a stamp stored as text, ids past ASCII, a
// collection holding another shop's too and one with a collection below it.
TYPED_TEST(DocumentStoreContract, LargeCollectionsReadAsOnePassReadsThem) {
    auto& s = this->store();
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000000, QTimeZone::utc());
    WriteBatch batch;
    const auto put = [&](const QString& path, QVariantMap data) { batch.set(path, std::move(data)); };
    // Ids are padded to two digits, 00 to 11, so their text order is also their time order.
    for (int i = 0; i < 12; ++i)
        put(QStringLiteral("shops/S/routers/a/uses/%1").arg(i, 2, 10, QLatin1Char('0')),
            {{"shop_id", "S"}, {"at", t0.addSecs(60 * i)}, {"n", i}});
    // Sorts between 05 and 06, which puts a value of the wrong kind in the middle of the range
    // read below.
    put(QStringLiteral("shops/S/routers/a/uses/05x"), {{"shop_id", "S"}, {"at", "not a time"}});
    // Sorts among the later times but holds t0, so ids and times do not rise together; its map
    // gives it a field the others lack.
    put(QStringLiteral("shops/S/routers/a/uses/07x"), {{"shop_id", "S"}, {"at", t0}, {"m", QVariantMap{{"k", 1}}}});
    for (const char* id : {"z", "Ã©", "ï¼", "ð", "y"})
        put(QStringLiteral("shops/S/routers/d/uses/") + QString::fromUtf8(id), {{"shop_id", "S"}, {"at", t0}});
    // The third of five documents belongs to another shop, so this collection can't be taken whole
    // for the equality.
    for (int i = 0; i < 5; ++i)
        put(QStringLiteral("shops/S/routers/b/uses/%1").arg(i), {{"shop_id", i == 2 ? "T" : "S"}, {"at", t0}});
    for (int i = 0; i < 5; ++i) put(QStringLiteral("shops/S/routers/c/uses/%1").arg(i), {{"shop_id", "S"}, {"at", t0}});
    // Puts a collection of the same name below one of the documents just written.
    put(QStringLiteral("shops/S/routers/c/uses/3/uses/x"), {{"shop_id", "S"}, {"at", t0}});
    waitTask(s.commit(batch));

    struct Case {
        const char* what;
        Query q;
    };
    // The range runs from 120 to 540 seconds with both ends, minutes 2 to 9, which keeps 02 to 09
    // of router a. 05x holds text, and 07x and the other routers' documents lie at t0, so they
    // fall out.
    const std::vector<Case> cases = {
        {"every collection of the name", Query::collectionGroup(QStringLiteral("uses")).whereEqual("shop_id", "S")},
        {"with a time range", Query::collectionGroup(QStringLiteral("uses"))
                                  .whereEqual("shop_id", "S")
                                  .whereBetween("at", t0.addSecs(120), t0.addSecs(540))},
        {"one collection", Query(QStringLiteral("shops/S/routers/a/uses")).whereEqual("shop_id", "S")},
        {"one collection beyond ASCII", Query(QStringLiteral("shops/S/routers/d/uses")).whereEqual("shop_id", "S")},
    };
    // No ids are listed: the result of query() is the measure for the other ways of reading.
    for (const auto& c : cases) this->expectForEachAsQuery(c.q, c.what);
    // Asked only of the backend set to split from two documents up. Without it the comparisons
    // would pass even if no read had been split.
    if constexpr (std::is_same_v<TypeParam, PartedEmbeddedBackend>) {
        EXPECT_GT(this->partsTaken, 0) << "the reads were split";
    }
}

TYPED_TEST(DocumentStoreContract, TextRangesOrderByCharacterCodes) {
    auto& s = this->store();
    const QString days = QStringLiteral("shops/S/traffic_daily");
    const QString hours = QStringLiteral("shops/S/traffic_hourly");
    // "2026-03-1" is a shortened day on purpose: it tests how a key sorts next to longer keys that
    // begin with it.
    for (const char* d : {"2026-02-28", "2026-03-01", "2026-03-09", "2026-03-10", "2026-03-1", "2026-04-01"})
        waitTask(s.set(days + QLatin1Char('/') + QString::fromLatin1(d), {{"day", QString::fromLatin1(d)}}));
    waitTask(s.set(days + QStringLiteral("/n"), {{"day", 20260305}})); // a number is no text
    for (const char* h :
         {"2026-03-01T00", "2026-03-01T05", "2026-03-01T09", "2026-03-01T10", "2026-03-01T23", "2026-03-02T00"})
        waitTask(s.set(hours + QLatin1Char('/') + QString::fromLatin1(h), {{"hour", QString::fromLatin1(h)}}));

    struct Case {
        const char* what;
        Query q;
        QStringList expect;
    };
    // Characters are compared from the left: "2026-03-09" comes before "2026-03-1" because 0 is
    // below 1, and "2026-03-1" before "2026-03-10" because it ends first. "~" sorts after the
    // digits, so an end of "2026-03-1~" takes in keys that continue with a digit. The ends need
    // not exist as values, as with "2026-03-02T23".
    const std::vector<Case> cases = {
        {"days, both ends included, in key order",
         Query(days).whereBetween("day", "2026-03-01", "2026-03-10").orderBy("day"),
         {"2026-03-01", "2026-03-09", "2026-03-1", "2026-03-10"}},
        {"a shorter key sorts before its extensions",
         Query(days).whereBetween("day", "2026-03-1", "2026-03-1~").orderBy("day"),
         {"2026-03-1", "2026-03-10"}},
        {"a limit after the order",
         Query(days).whereBetween("day", "2026-01", "2026-12").orderBy("day").limit(2),
         {"2026-02-28", "2026-03-01"}},
        {"hours from hour 05 to the next day",
         Query(hours).whereBetween("hour", "2026-03-01T05", "2026-03-02T23").orderBy("hour"),
         {"2026-03-01T05", "2026-03-01T09", "2026-03-01T10", "2026-03-01T23", "2026-03-02T00"}},
        {"a range of one hour", Query(hours).whereBetween("hour", "2026-03-01T10", "2026-03-01T10"), {"2026-03-01T10"}},
        {"an empty range", Query(hours).whereBetween("hour", "2026-03-01T11", "2026-03-01T22"), {}},
    };
    for (const auto& c : cases) {
        // Compared unsorted; the cases without an order expect at most one document.
        EXPECT_EQ(this->ids(c.q), c.expect) << c.what;
        this->expectForEachAsQuery(c.q, c.what);
    }
}

// A time range beside an equality (read row by row by forEach) keeps the
// times within both ends, the ends too, and no other kind of value.
TYPED_TEST(DocumentStoreContract, TimeRangesBesideAnEqualityKeepOnlyTimesWithin) {
    auto& s = this->store();
    const QString uses = QStringLiteral("shops/S/routers/a/uses");
    const QDateTime from(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC);
    // The last millisecond of the month. As the end itself is included, "after" is only one
    // millisecond later and must be out.
    const QDateTime to(QDate(2026, 3, 31), QTime(23, 59, 59, 999), Qt::UTC);
    // The offset is 6 hours and 30 minutes, so 06:00 there lies half an hour before the range.
    // Comparing the local clock time would wrongly keep it.
    const QDateTime yangon = QDateTime(QDate(2026, 3, 1), QTime(6, 0), QTimeZone(6 * 3600 + 1800));
    // The number equals a millisecond count just inside the range, and the list and the map each
    // contain a time inside it. None of the three is itself a time, so none may match.
    const std::vector<std::pair<const char*, QVariant>> values = {
        {"before", from.addMSecs(-1)},
        {"first", from},
        {"inside", from.addDays(10)},
        {"last", to},
        {"after", to.addMSecs(1)},
        {"zoned", yangon}, // 2026-02-28 23:30 UTC
        {"number", from.toMSecsSinceEpoch() + 1},
        {"text", QStringLiteral("2026-03-05")},
        {"list", QVariantList{from.addDays(1)}},
        {"map", QVariantMap{{"at", from.addDays(1)}}},
    };
    for (const auto& [id, v] : values)
        waitTask(s.set(uses + QLatin1Char('/') + QString::fromLatin1(id), {{"shop_id", "S"}, {"used_at", v}}));
    // Has no used_at at all.
    waitTask(s.set(uses + QStringLiteral("/none"), {{"shop_id", "S"}}));
    waitTask(s.set(uses + QStringLiteral("/other_kind"), {{"shop_id", "S"}, {"kind", "x"}, {"used_at", from}}));
    // On another router: outside the query of one collection, but inside the group query at the
    // end.
    waitTask(s.set(QStringLiteral("shops/S/routers/b/uses/b"), {{"shop_id", "S"}, {"used_at", from}}));

    const Query q = Query(uses).whereEqual("shop_id", "S").whereBetween("used_at", from, to);
    QStringList got = this->ids(q);
    got.sort();
    // "last" and "first" are the two ends; "other_kind" shares the time of "first" and has one
    // field more.
    EXPECT_EQ(got, (QStringList{"first", "inside", "last", "other_kind"}));
    this->expectForEachAsQuery(q, "a month of uses");
    // A range one millisecond wide, whose ends are the times of "before" and "first". It also
    // reaches other_kind and the document of router b.
    const Query group = Query::collectionGroup(QStringLiteral("uses"))
                            .whereEqual("shop_id", "S")
                            .whereBetween("used_at", from.addMSecs(-1), from);
    this->expectForEachAsQuery(group, "the ends of a range of two stamps, across routers");
}

TYPED_TEST(DocumentStoreContract, ABatchLandsWholeOrNotAtAll) {
    auto& s = this->store();
    WriteBatch bad;
    // The valid write comes first, so finding b1 absent shows it was undone when the update after
    // it failed.
    bad.set(doc(QStringLiteral("b1")), {{"v", 1}}).update(doc(QStringLiteral("absent")), {{"v", 2}});
    EXPECT_EQ(codeOf([&] { waitTask(s.commit(bad)); }), codes::kNotFound);
    EXPECT_FALSE(this->get(doc(QStringLiteral("b1"))).exists);

    WriteBatch good;
    // The update of b1 relies on the set before it in the same batch, so writes must be applied in
    // order: {v: 1} becomes {v: 1, w: 3}.
    good.set(doc(QStringLiteral("b1")), {{"v", 1}})
        .set(doc(QStringLiteral("b2")), {{"v", 2}})
        .update(doc(QStringLiteral("b1")), {{"w", 3}});
    waitTask(s.commit(good));
    EXPECT_EQ(this->get(doc(QStringLiteral("b1"))).data, (QVariantMap{{"v", 1}, {"w", 3}}));
    EXPECT_TRUE(this->get(doc(QStringLiteral("b2"))).exists);
}

// One batch: index values that grow, shrink and change their kind from one
// field and document to the next, and a document written again after others
// that sort before and after it. Each is found by its own values only.
TYPED_TEST(DocumentStoreContract, ABatchsDocumentsAreFoundByTheirOwnValues) {
    auto& s = this->store();
    // Neighbours differ in length and kind, long text beside short, large number beside small, so
    // something left over from one index value would spoil the next.
    const std::vector<QVariant> values = {QStringLiteral("a longer text value"),
                                          QStringLiteral("ab"),
                                          qint64(1234567890123),
                                          7,
                                          QStringLiteral("\u00e9t\u00e9"),
                                          QStringLiteral("a"),
                                          true,
                                          -5};
    const int n = int(values.size());
    const auto id = [](int i) { return QStringLiteral("m%1").arg(i); };
    WriteBatch batch;
    // Written out of id order. Field j takes the values backwards: document m2 has k = values[2]
    // and j = values[5]. With eight values no document has the same one in both fields, so mixing
    // up k and j shows.
    for (const int i : {5, 1, 3, 0, 7, 2, 6, 4})
        batch.set(doc(id(i)), {{"k", values[size_t(i)]}, {"j", values[size_t(n - 1 - i)]}});
    // Writes m3 again after documents that sort on both sides of it; its index values for k and j
    // must survive.
    batch.update(doc(id(3)), {{"w", 1}});
    waitTask(s.commit(batch));
    for (int i = 0; i < n; ++i) {
        const std::string what = "value " + std::to_string(i);
        EXPECT_EQ(this->ids(Query(kRoot).whereEqual("k", values[size_t(i)])), QStringList{id(i)}) << what;
        // The document whose j is values[i] is the mirrored one: for i = 2 that is m5.
        EXPECT_EQ(this->ids(Query(kRoot).whereEqual("j", values[size_t(i)])), QStringList{id(n - 1 - i)}) << what;
    }
    // For m3, j is values[7 - 3], which is values[n - 4], and the later update only added w.
    EXPECT_EQ(this->get(doc(id(3))).data, (QVariantMap{{"k", values[3]}, {"j", values[size_t(n - 4)]}, {"w", 1}}));
}

// The path is taken by value because the coroutine suspends and may outlive the caller's
// temporary. The store is passed as a pointer and must live until the task ends.
QCoro::Task<> incrementInTransaction(DocumentStore* s, QString path) {
    // A named body: g++ 12 destroys temporaries of a co_await expression twice.
    TransactionBody body = [path](Transaction& tx) -> QCoro::Task<> {
        const auto snap = co_await tx.get(path);
        co_await YieldOnce{}; // every writer reads before any commits
        // Writes a number worked out from the read, so the result is right only if the transaction
        // runs again when the document has changed since. An absent count is read as 0.
        tx.set(path, {{QStringLiteral("count"), snap.data.value(QStringLiteral("count")).toLongLong() + 1}}, true);
    };
    co_await s->runTransaction(body);
}

// Leaves the adding to the store: the increment is applied to the value found at the write, so it
// needs neither a read nor a retry.
QCoro::Task<> incrementPlainly(DocumentStore* s, QString path) {
    co_await YieldOnce{};
    QVariantMap fields{{QStringLiteral("count"), FieldValue::increment(qint64(1))}};
    co_await s->update(path, fields);
}

TYPED_TEST(DocumentStoreContract, EightConcurrentWritersNeverLoseAnIncrement) {
    auto& s = this->store();
    waitTask(s.set(doc(QStringLiteral("counter")), {{"count", 0}}));
    waitTask(s.set(doc(QStringLiteral("plain")), {{"count", 0}}));
    std::vector<QCoro::Task<>> writers;
    for (int i = 0; i < 8; ++i) {
        // A QCoro task starts running when it is called and not when it is awaited, so the writers
        // overlap before the loop below waits for the first one.
        writers.push_back(incrementInTransaction(&s, doc(QStringLiteral("counter"))));
        writers.push_back(incrementPlainly(&s, doc(QStringLiteral("plain"))));
    }
    // Waits for the writers one after another; a failure in one is rethrown here.
    for (auto& w : writers) waitTask(std::move(w));
    // If the transactions read 0 together, only one can commit 1 and the others must read again. A
    // conflict that went unnoticed would leave less than 8.
    EXPECT_EQ(this->get(doc(QStringLiteral("counter"))).data.value(QStringLiteral("count")).toLongLong(), 8);
    EXPECT_EQ(this->get(doc(QStringLiteral("plain"))).data.value(QStringLiteral("count")).toLongLong(), 8);
}

TYPED_TEST(DocumentStoreContract, ATransactionRetriesOnConflictAndStopsOnItsOwnFailure) {
    auto& s = this->store();
    waitTask(s.set(doc(QStringLiteral("t")), {{"v", 1}}));
    int attempts = 0;
    // Another writer changes the document between the first attempt's read and its commit.
    waitTask(s.runTransaction([&](Transaction& tx) -> QCoro::Task<> {
        ++attempts;
        const auto snap = co_await tx.get(doc(QStringLiteral("t")));
        // Interferes on the first attempt only; doing so each time would make each attempt
        // conflict.
        if (attempts == 1) {
            QVariantMap other{{QStringLiteral("v"), 10}};
            co_await s.set(doc(QStringLiteral("t")), other);
        }
        // The first attempt works out 1 + 1 = 2, which must not land. The second reads 10 and
        // commits 11.
        tx.update(doc(QStringLiteral("t")),
                  {{QStringLiteral("v"), snap.data.value(QStringLiteral("v")).toLongLong() + 1}});
    }));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(this->get(doc(QStringLiteral("t"))).data.value(QStringLiteral("v")).toLongLong(), 11);

    attempts = 0;
    // An exception from the body is no conflict: it reaches the caller with its type, the body is
    // not run again, and the write it had queued is dropped.
    EXPECT_THROW(waitTask(s.runTransaction([&](Transaction& tx) -> QCoro::Task<> {
                     ++attempts;
                     co_await tx.get(doc(QStringLiteral("t")));
                     tx.set(doc(QStringLiteral("t")), {{QStringLiteral("v"), 0}});
                     throw qm::AppException(QStringLiteral("InsufficientCredit(balance: 1, cost: 5)"));
                 })),
                 qm::AppException);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(this->get(doc(QStringLiteral("t"))).data.value(QStringLiteral("v")).toLongLong(), 11);

    // Reads must come before writes in a transaction; a get after a set is refused as an invalid
    // argument.
    EXPECT_EQ(codeOf([&] {
                  waitTask(s.runTransaction([&](Transaction& tx) -> QCoro::Task<> {
                      tx.set(doc(QStringLiteral("t")), {{QStringLiteral("v"), 0}});
                      co_await tx.get(doc(QStringLiteral("t")));
                  }));
              }),
              codes::kInvalidArgument);

    // An update of a missing document fails the transaction instead of hanging.
    EXPECT_EQ(
        codeOf([&] {
            waitTask(s.runTransaction([&](Transaction& tx) -> QCoro::Task<> {
                co_await tx.get(doc(QStringLiteral("t")));
                // Queued ahead of the failing update, so the value still being 11 shows that the
                // transaction landed nothing.
                tx.set(doc(QStringLiteral("t")), {{QStringLiteral("v"), 5}});
                tx.update(doc(QStringLiteral("absent")), {{QStringLiteral("n"), FieldValue::increment(qint64(1))}});
            }));
        }),
        codes::kNotFound);
    EXPECT_EQ(this->get(doc(QStringLiteral("t"))).data.value(QStringLiteral("v")).toLongLong(), 11);
}

TYPED_TEST(DocumentStoreContract, SnapshotsFireOncePerCommittedChange) {
    auto& s = this->store();
    std::vector<DocumentSnapshot> seen;
    std::vector<QStringList> queried;
    // The callbacks write into seen and queried, which are declared before the registrations and
    // so are destroyed after them.
    auto reg = s.listen(doc(QStringLiteral("w")), [&](const DocumentSnapshot& d) { seen.push_back(d); });
    auto qreg = s.listenQuery(Query(kRoot).whereEqual("kind", "k"), [&](const QuerySnapshot& q) {
        QStringList ids;
        for (const auto& d : q.docs) ids << d.id;
        queried.push_back(ids);
    });
    // The first snapshots come through the event loop. A listener on a missing document gets one
    // saying it does not exist, and the query gets one without documents.
    qm::test::drainEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].exists);
    EXPECT_EQ(queried, (std::vector<QStringList>{{}}));

    waitTask(s.set(doc(QStringLiteral("w")), {{"kind", "k"}, {"v", 1}}));
    WriteBatch twice;
    // Two updates of one document in one commit give one snapshot holding the final v of 3; the 2
    // in between is not shown.
    twice.update(doc(QStringLiteral("w")), {{"v", 2}}).update(doc(QStringLiteral("w")), {{"v", 3}});
    waitTask(s.commit(twice));
    // In the collection that is queried but of another kind, so neither listener may fire.
    waitTask(s.set(doc(QStringLiteral("unrelated")), {{"kind", "other"}}));
    // The document still exists but no longer matches the query, so both listeners fire.
    waitTask(s.update(doc(QStringLiteral("w")), {{"kind", "gone"}}));
    waitTask(s.remove(doc(QStringLiteral("w"))));
    qm::test::drainEvents();

    // The five are: missing at first, v 1, v 3, kind "gone", removed.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1].data.value(QStringLiteral("v")).toInt(), 1);
    EXPECT_EQ(seen[2].data.value(QStringLiteral("v")).toInt(), 3);
    EXPECT_EQ(seen[3].data.value(QStringLiteral("kind")).toString(), "gone");
    EXPECT_FALSE(seen[4].exists);
    for (const auto& d : seen) EXPECT_FALSE(d.fromCache);
    // Empty at first, then w appears, then w again because its data changed though the ids did
    // not, then empty once the kind changes. The removal adds none, as w no longer matched.
    EXPECT_EQ(queried, (std::vector<QStringList>{{}, {"w"}, {"w"}, {}}));

    // Giving up the registration ends the listening; the write after it would otherwise bring a
    // sixth snapshot.
    reg.reset();
    waitTask(s.set(doc(QStringLiteral("w")), {{"kind", "k"}}));
    qm::test::drainEvents();
    EXPECT_EQ(seen.size(), 5u) << "a removed listener stays silent";
}

TYPED_TEST(DocumentStoreContract, FromCacheFlagsAndPendingWritesWhileConnected) {
    auto& s = this->store();
    waitTask(s.set(doc(QStringLiteral("c")), {{"v", 1}}));
    EXPECT_FALSE(this->get(doc(QStringLiteral("c")), Source::Server).fromCache);
    EXPECT_FALSE(this->get(doc(QStringLiteral("c")), Source::Default).fromCache);
    // A read from the cache is marked as such even when its data is current; while connected, the
    // default read is not.
    const auto cached = this->get(doc(QStringLiteral("c")), Source::Cache);
    EXPECT_TRUE(cached.fromCache);
    EXPECT_EQ(cached.data.value(QStringLiteral("v")).toInt(), 1);
    EXPECT_TRUE(waitTask(s.query(Query(kRoot), Source::Cache)).fromCache);
    EXPECT_FALSE(waitTask(s.query(Query(kRoot), Source::Server)).fromCache);
    waitTask(s.waitForPendingWrites());
    // Asked after the wait, which is what makes the answer definite.
    EXPECT_FALSE(s.hasPendingWrites());
}

TYPED_TEST(DocumentStoreContract, FilesArePutReadAndRemoved) {
    auto& files = this->backend.bundle().storage();
    const QString path = QStringLiteral("shops/S/topology/node1.jpg");
    // The length is given because the data begins with a zero byte: 2 bytes and the 4 letters make
    // 6. Measured as a C string it would be empty.
    waitTask(files.put(path, QByteArray("\x00\xffjpeg", 6), QStringLiteral("image/jpeg")));
    EXPECT_EQ(waitTask(files.get(path)), QByteArray("\x00\xffjpeg", 6));
    // A second put replaces the file, and the content type can be left out.
    waitTask(files.put(path, QByteArray("v2")));
    EXPECT_EQ(waitTask(files.get(path)), QByteArray("v2"));
    waitTask(files.remove(path));
    EXPECT_EQ(codeOf([&] { waitTask(files.get(path)); }), QStringLiteral("object-not-found"));
    // Removing a missing file is a failure, unlike removing a missing document.
    EXPECT_EQ(codeOf([&] { waitTask(files.remove(path)); }), QStringLiteral("object-not-found"));
}

} // namespace
} // namespace qm::cloudtest
