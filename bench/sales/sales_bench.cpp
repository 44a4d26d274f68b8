// A busy month of one shop on the embedded cloud, 45,000 voucher uses and
// 5,000 batches over three routers, and a busy year, ten times as many, each
// beside another shop's records in its own store. The reports' load of each
// end to end (limits: the month 0.15 s and 3x its floor, the year 1 s), then
// the router filter with the page's figures (limit 100 ms). Each figure is
// printed with its limit as the counter "limit_ms", and each load beside its
// floors measured in the same run: SQLite alone reading the same rows through
// the index entries, and as the store now reads them (each collection that
// holds only the shop's documents straight from the documents' table). Resident memory is taken after the first of five loads in
// a row and after the fifth (limit 30 MB more).
#include "bench/support/floors.h"
#include "core/services/sales/sales_reads.h"
#include "core/utils/local_zone.h"
#include "features/report/viewmodel/report_view_model.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sales_bench {

// The records of one store: the shop's voucher uses and batches over `days` from `first`.
struct Scale {
    int uses;
    int batches;
    QDate first;
    QDate last;
    // With 53 s the month's last use, k = 44,999, falls 2,384,947 s after the start, inside the
    // 2,678,400 s of March's 31 days. The year's 61 s likewise keeps all 450,000 uses inside its
    // 365 days.
    int stride; // seconds between one record's stamp and the next
};
constexpr int kMonth = 50'000;
constexpr int kYear = 500'000;
// Picks the year only on an exact match; any other count gets the month's scale. The same number
// is the benchmark argument and the key under which shop() keeps the store, so uses and batches
// should add up to it: 45,000 + 5,000 and 450,000 + 50,000.
Scale scaleOf(int records) {
    if (records == kYear) return {450'000, 50'000, QDate(2026, 1, 1), QDate(2026, 12, 31), 61};
    return {45'000, 5'000, QDate(2026, 3, 1), QDate(2026, 3, 31), 53};
}
// The seeding picks from this list by k % 3 and from kSellers by k % 5. A list made shorter
// without its modulus would be read past its end.
const char* const kPlans[] = {"Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0", "Week_5120:1:0:7:0:0:3000:1:0:0:0:0",
                              "Month_0:1:1:0:0:0:9000:0:0:0:0:0"};
const char* const kSellers[] = {"owner@shop.test", "aye@shop.test", "bo@shop.test", "chit@shop.test", ""};

template <typename T>
T wait(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// One seeded store with the view model that reads it. The order of the members matters twice:
// scale comes before the two dates that are computed from it, and vm comes after cloud and dir, so
// it is destroyed first, while the documents its reader points into still exist, and the folder
// goes last.
struct Shop {
    QTemporaryDir dir;
    std::shared_ptr<qm::cloud::EmbeddedCloud> cloud;
    std::unique_ptr<qm::ReportViewModel> vm;
    Scale scale;
    QDateTime monthStart;
    QDateTime lastDay;

    explicit Shop(int records)
        : scale(scaleOf(records)), monthStart(scale.first, QTime(0, 0)), lastDay(scale.last, QTime(0, 0)) {
        const int kUses = scale.uses;
        const int kBatches = scale.batches;
        // Both end days count, hence the + 1: 1 to 31 March is 30 days apart but 31 days long, or
        // 2,678,400 s.
        const qint64 span = qint64(monthStart.daysTo(lastDay) + 1) * 86400;
        // The two bare SQLite benchmarks open this same file by its name, so c.sqlite has to stay
        // alike in all three places.
        cloud = std::make_shared<qm::cloud::EmbeddedCloud>(
            qm::cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), nullptr, 1000});
        const auto owner =
            QCoro::waitFor(cloud->accounts().signUp(QStringLiteral("owner@shop.test"), QStringLiteral("pass-word")));
        auto& store = cloud->embeddedDocuments();
        qm::cloud::WriteBatch setup;
        // Shop S names the uid signed up just above as its owner and one allowed user, so the
        // sign-up has to come first. Shop T gets the fixed id "other" instead.
        for (const char* shop : {"S", "T"})
            setup.set(QStringLiteral("shops/") + QString::fromLatin1(shop),
                      {{QStringLiteral("owner_id"), shop[0] == 'S' ? owner.uid : QStringLiteral("other")},
                       {QStringLiteral("allowed_users"),
                        QVariantList{shop[0] == 'S' ? owner.uid : QStringLiteral("other")}}});
        for (const char* r : {"r1", "r2", "r3"})
            setup.set(
                QStringLiteral("routers/") + QString::fromLatin1(r),
                {{QStringLiteral("shop_id"), QStringLiteral("S")}, {QStringLiteral("name"), QString::fromLatin1(r)}});
        setup.set(QStringLiteral("routers/t1"), {{QStringLiteral("shop_id"), QStringLiteral("T")}});
        store.commitTrusted(setup);
        // Writes n records of one kind for one router. Everything in a record follows from k, its
        // number within the shop, so each run of the program seeds the same rows. The offset keeps
        // the routers' ranges of k apart, and with them the ids: in the month r2's uses start at k
        // = 15,000.
        const auto seed = [&](const QString& shop, const QString& router, int n, int offset, bool uses) {
            qm::cloud::WriteBatch batch;
            for (int i = 0; i < n; ++i) {
                const int k = offset + i;
                const QString id = QString::number(1'772'300'000'000LL + k);
                // The cycles of 3, 4 and 5 share no factor, so the mix of plan, type and seller
                // repeats only after 60 records. For k = 7 the seller is number 2, the plan number
                // 1, the price 500 * 2 = 1000 and the type "printed".
                QVariantMap doc{
                    {QStringLiteral("shop_id"), shop},
                    {QStringLiteral("router_id"), router},
                    {QStringLiteral("creator_email"), QString::fromLatin1(kSellers[k % 5])},
                    {QStringLiteral("plan_name"), QString::fromLatin1(kPlans[k % 3])},
                    {QStringLiteral("unit_price"), qint64(500 * (1 + k % 3))},
                    {QStringLiteral("type"), k % 4 == 0 ? QStringLiteral("virtual") : QStringLiteral("printed")}};
                // Multiplied first and then wrapped, so a stamp cannot leave the period even if a
                // larger scale ran past its end. The start is local midnight; the stamp is stored
                // in UTC.
                const QDateTime at = monthStart.addSecs(qint64(k) * scale.stride % span).toUTC();
                if (uses) {
                    // Uses go round the batches: 45,000 over 5,000 gives each batch of shop S nine
                    // uses, three from each router, under its count of 10. The id is built as a
                    // batch's own id is, from the same base number, so the two match.
                    doc.insert(QStringLiteral("batch_id"), QString::number(1'772'300'000'000LL + k % kBatches));
                    doc.insert(QStringLiteral("username"), QStringLiteral("V%1").arg(k));
                    doc.insert(QStringLiteral("port"), QStringLiteral("ether%1").arg(2 + k % 4));
                    doc.insert(QStringLiteral("used_at"), at);
                    batch.set(QStringLiteral("routers/") + router + QStringLiteral("/voucher_usage/u") + id, doc);
                } else {
                    doc.insert(QStringLiteral("batch_id"), id);
                    doc.insert(QStringLiteral("count"), qint64(10));
                    doc.insert(QStringLiteral("created_at"), at);
                    // One batch in ten, 500 of the month's 5,000, has a discount and a reseller.
                    // The others lack both fields rather than holding a zero or an empty name.
                    if (k % 10 == 0) {
                        doc.insert(QStringLiteral("discount_amount"), qint64(500));
                        doc.insert(QStringLiteral("reseller_name"), QStringLiteral("Ko Aung"));
                    }
                    batch.set(QStringLiteral("routers/") + router + QStringLiteral("/sales/") + id, doc);
                }
                // Writes go in groups of 1,000, which bounds what is held in memory, and a new
                // batch is started after each commit so that no record is written twice.
                if (batch.ops().size() >= 1000) {
                    store.commitTrusted(batch);
                    batch = qm::cloud::WriteBatch();
                }
            }
            // The rest below 1,000: r1's 1,667 batches of the month go as 1,000 and 667. After
            // exactly 15,000 uses nothing is left and no empty commit is made.
            if (!batch.ops().empty()) store.commitTrusted(batch);
        };
        const QString routers[] = {QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3")};
        // Both kinds are shared out by thirds. The uses divide evenly; 5,000 batches leave a
        // remainder of 2, so r1 and r2 get 1,667 and r3 gets 1,666, starting at k = 0, 1,667 and
        // 3,334. The ranges meet without a gap, so each batch id named by a use of shop S exists.
        // A new scale needs uses divisible by 3, or the remainder is not seeded.
        for (int r = 0; r < 3; ++r) {
            seed(QStringLiteral("S"), routers[r], kUses / 3, r * (kUses / 3), true);
            seed(QStringLiteral("S"), routers[r], kBatches / 3 + (r < kBatches % 3 ? 1 : 0), r * (kBatches / 3 + 1),
                 false);
        }
        // The other shop's share is 5,000 uses and 1,000 batches in the month. Its k starts at 0
        // again, so its ids repeat those of r1; only the router in the path keeps the documents
        // apart.
        seed(QStringLiteral("T"), QStringLiteral("t1"), kUses / 9, 0, true);
        seed(QStringLiteral("T"), QStringLiteral("t1"), kBatches / 5, 0, false);
        qm::ReportViewModelSeams seams;
        seams.shopId = [] { return QStringLiteral("S"); };
        seams.storedRouterId = [] { return QString(); };
        auto* docs = &cloud->documents();
        // Passes the view model's reads to this store through a plain pointer into cloud. The
        // lambda is no coroutine itself: it uses the pointer at once and hands back the reader's
        // task.
        seams.readRows = [docs](QString shopId, qm::SalesPeriod period) {
            return qm::readReportCounts(*docs, std::move(shopId), period);
        };
        // Answers at once with no names, so looking up names adds no waiting to the measured load.
        seams.pointNames = [](QString) -> QCoro::Task<qm::PointNames> { co_return qm::PointNames{}; };
        vm = std::make_unique<qm::ReportViewModel>(std::move(seams));
    }
};

// The shops made so far, dropped before the application object goes.
std::map<int, std::unique_ptr<Shop>>& shops() {
    static std::map<int, std::unique_ptr<Shop>> made;
    return made;
}

// Seeds a store on the first call for its size and hands out the same one afterwards. The
// benchmarks call this before their timed loop, so the seeding is not measured. Each store stays
// alive until main clears the map, so the memory figures of a later benchmark include what earlier
// ones still hold.
Shop& shop(int records) {
    auto& s = shops()[records];
    if (!s) s = std::make_unique<Shop>(records);
    return *s;
}

// A figure of /proc/self/status in MB: "VmRSS" (all resident memory, with
// the pages of the store's file that SQLite maps) or "RssAnon" (the heap).
double statusMb(const char* field) {
    // Gives 0, not an error, when the file cannot be opened or has no such field, so a growth of 0
    // MB can also mean that nothing was read.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // With the colon the key matches the whole field name. The value is in kB: "VmRSS:  204800 kB"
    // is cut to "204800" and gives 200 MB.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

double rssMb() { return statusMb("VmRSS"); }
double anonMb() { return statusMb("RssAnon"); }

// Resident memory before the first load of a store, taken by the first
// benchmark that loads it.
struct FirstLoad {
    // Below zero means not taken yet. A reading is 0 or more even when it fails, so noteFirstLoad
    // stores one just once per store.
    double rss = -1;
    double anon = -1;
};
FirstLoad& firstLoad(int records) {
    static std::map<int, FirstLoad> at;
    return at[records];
}

// Has to be called after shop() and before load(): the figure then includes the seeding but none
// of the store's loaded rows. Later calls for the same store change nothing.
void noteFirstLoad(int records) {
    if (firstLoad(records).rss < 0) firstLoad(records) = {rssMb(), anonMb()};
}

// Blocks until the view model's task is done, running an event loop meanwhile, so the application
// object must exist. The rows stay in the view model, where the counters and the filter benchmark
// read them.
void load(Shop& s) { QCoro::waitFor(s.vm->fetchReportsByRange(s.monthStart, s.lastDay, true)); }

void ReportLoad(benchmark::State& state) {
    const int records = int(state.range(0));
    auto& s = shop(records);
    noteFirstLoad(records);
    for (auto _ : state) {
        load(s);
        // A load that fails early would look fast, so its error is reported in place of a time.
        if (s.vm->error()) state.SkipWithError(s.vm->error()->toStdString().c_str());
    }
    state.counters["sales"] = double(s.vm->batches().size());
    state.counters["uses"] = double(s.vm->usages().size());
    state.counters["limit_ms"] = records == kYear ? 1000 : 150;
}
// The fixed iterations and the argument's name become part of the benchmark's name,
// ReportLoad/records:50000/iterations:3. The lambda at() in main spells out the same text, so a
// change here needs one there, or the floors find no figure.
BENCHMARK(ReportLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->ArgName("records")->Arg(kMonth)->Arg(kYear);

// The cloud read alone as the load makes it (the three queries, their
// documents counted as they come), to show how much of the load is the read's.
void ReportRowsRead(benchmark::State& state) {
    auto& s = shop(int(state.range(0)));
    const qm::SalesPeriod period = qm::SalesPeriod::of(s.monthStart, s.lastDay);
    std::size_t rows = 0;
    for (auto _ : state) {
        // Calls the same reader as the view model's seam, on the same documents and shop, but
        // leaves the view model out. The difference from ReportLoad is then what the view model
        // adds.
        const auto read = QCoro::waitFor(qm::readReportCounts(s.cloud->documents(), QStringLiteral("S"), period));
        // Rows can come back as lists and as counted totals, and counted may be absent. Both are
        // summed, and set anew in each pass, so the counter stands for one read and can be
        // compared with the floors' rows.
        rows = std::size_t(read.sales.size() + read.usages.size());
        if (read.counted) rows += std::size_t(read.counted->salesSize() + read.counted->usesSize());
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(ReportRowsRead)->Unit(benchmark::kMillisecond)->Iterations(3)->ArgName("records")->Arg(kMonth)->Arg(kYear);

// The floor: SQLite alone on the same file, the same index look-ups of the
// shop's sales and voucher uses of every router, each row's bytes touched.
void LimitBareSqliteRead(benchmark::State& state) {
    auto& s = shop(int(state.range(0)));
    sqlite3* db = nullptr;
    // SQLite can hand back a handle even when opening fails, so the failing branch closes it too.
    if (sqlite3_open_v2(s.dir.filePath(QStringLiteral("c.sqlite")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the store's file");
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt* q = nullptr;
    // CROSS JOIN makes SQLite read the index entries first and look up each document by path,
    // instead of choosing the order itself. The collection may be the group itself or end in a
    // slash and the group: for "sales" the last 6 characters of "routers/r1/sales" are "/sales".
    // Records that carry shop_id in other collections are left out.
    sqlite3_prepare_v2(db,
                       "SELECT d.path, d.data, d.version FROM doc_fields f CROSS JOIN docs d ON d.path = f.path "
                       "WHERE f.field = 'shop_id' AND f.kind = 0 AND f.vkey = ?1 "
                       "AND (f.collection = ?2 OR substr(f.collection, -length(?2) - 1) = '/' || ?2)",
                       -1, &q, nullptr);
    // The value has to be in the form the store's index holds, so the store's own function makes
    // it. The bytes are bound without a copy and must outlive the statement's runs.
    const QByteArray key = qm::cloud::model::indexKey(QStringLiteral("S"))->toUtf8();
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        qint64 bytes = 0;
        // One transaction around both groups, so SQLite begins and ends its read once per pass and
        // not once per query.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const char* group : {"sales", "voucher_usage"}) {
            sqlite3_bind_text(q, 1, key.constData(), int(key.size()), SQLITE_STATIC);
            sqlite3_bind_text(q, 2, group, -1, SQLITE_STATIC);
            while (sqlite3_step(q) == SQLITE_ROW) {
                const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(q, 1));
                const int n = sqlite3_column_bytes(q, 1);
                // The sum means nothing; it makes the pass fetch path, data and version and touch
                // the data's last byte. The test on n matters because SQLite gives a null pointer
                // for an empty blob.
                bytes += n + (n > 0 ? data[n - 1] : 0) + sqlite3_column_bytes(q, 0) + sqlite3_column_int64(q, 2);
                ++rows;
            }
            // A statement that has been stepped takes no new bindings until it is reset, so this
            // comes before the next group.
            sqlite3_reset(q);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(bytes);
    }
    // The statement goes before the connection, which sqlite3_close would otherwise refuse to
    // close.
    sqlite3_finalize(q);
    sqlite3_close(db);
    state.counters["rows"] = double(rows);
}
BENCHMARK(LimitBareSqliteRead)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->ArgName("records")
    ->Arg(kMonth)
    ->Arg(kYear);

// The floor of the reports' read as the store makes it: the collections the
// shop's index entries are in, and the documents of each collection that
// holds only the shop's read straight from the documents' table in path
// order (a collection holding others' too through the index, as above).
void LimitBareSqliteCollectionRead(benchmark::State& state) {
    auto& s = shop(int(state.range(0)));
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(s.dir.filePath(QStringLiteral("c.sqlite")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the store's file");
        sqlite3_close(db);
        return;
    }
    const auto prepare = [db](const char* sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        return st;
    };
    // Finds the next collection name after ?2 with one index seek, so listing the shop's
    // collections costs one look-up each and one more that finds nothing, not a walk over all its
    // entries. INDEXED BY makes the prepare fail if the store has no index of that name.
    sqlite3_stmt* next = prepare("SELECT collection FROM doc_fields INDEXED BY doc_fields_by_value WHERE field = "
                                 "'shop_id' AND kind = 0 AND vkey = ?1 AND collection > ?2 ORDER BY collection LIMIT 1");
    sqlite3_stmt* entries = prepare("SELECT count(*) FROM doc_fields WHERE collection = ?1 AND field = 'shop_id' "
                                    "AND kind = 0 AND vkey = ?2");
    // Counts no further than ?2. Given the shop's entries plus one, it stops as soon as the
    // collection is known to hold more: with 15,000 entries it reads at most 15,001 rows.
    sqlite3_stmt* members = prepare("SELECT count(*) FROM (SELECT 1 FROM docs WHERE collection = ?1 LIMIT ?2)");
    // Looks for a collection nested under the documents of this one. Its paths would fall into the
    // range that the scan reads.
    sqlite3_stmt* below = prepare("SELECT 1 FROM docs WHERE collection > ?1 AND collection < ?2 LIMIT 1");
    // The plus sign before collection keeps SQLite from using an index on that column, so the rows
    // are found by the path range and come in path order.
    sqlite3_stmt* scan =
        prepare("SELECT path, data, version FROM docs WHERE path > ?1 AND path < ?2 AND +collection = ?3");
    sqlite3_stmt* joined = prepare("SELECT d.path, d.data, d.version FROM doc_fields f CROSS JOIN docs d ON d.path = "
                                   "f.path WHERE f.collection = ?1 AND f.field = 'shop_id' AND f.kind = 0 AND f.vkey = ?2");
    const QByteArray key = qm::cloud::model::indexKey(QStringLiteral("S"))->toUtf8();
    const auto count = [&](sqlite3_stmt* st, const std::string& collection) {
        sqlite3_bind_text(st, 1, collection.data(), int(collection.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, key.constData(), int(key.size()), SQLITE_STATIC);
        const qint64 n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_reset(st);
        return n;
    };
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        qint64 bytes = 0;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        // Starts empty, which sorts before any name. It is bound with a pointer that is not null,
        // so SQLite sees an empty text; against NULL the comparison would match no row.
        std::string after;
        std::vector<std::string> collections;
        for (;;) {
            sqlite3_bind_text(next, 1, key.constData(), int(key.size()), SQLITE_STATIC);
            sqlite3_bind_text(next, 2, after.data(), int(after.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(next) != SQLITE_ROW) {
                sqlite3_reset(next);
                break;
            }
            // Copied before the reset, which makes SQLite's pointer invalid.
            after = reinterpret_cast<const char*>(sqlite3_column_text(next, 0));
            sqlite3_reset(next);
            collections.push_back(after);
        }
        for (const char* group : {"sales", "voucher_usage"}) {
            const std::string tail = std::string("/") + group;
            for (const std::string& c : collections) {
                // The length is compared first, because the subtraction would wrap for a name
                // shorter than the tail. "routers/r1/sales" passes for "sales"; "routers" is left
                // out.
                if (c != group && (c.size() < tail.size() || c.compare(c.size() - tail.size(), tail.size(), tail) != 0))
                    continue;
                sqlite3_stmt* st = joined;
                // In ASCII "0" comes right after "/", so the paths between "routers/r1/sales/" and
                // "routers/r1/sales0" are just those that begin with "routers/r1/sales/". Both
                // strings are bound without a copy and live until this collection is read.
                std::string from = c + "/", to = c + "0";
                const qint64 held = count(entries, c);
                sqlite3_bind_text(members, 1, c.data(), int(c.size()), SQLITE_STATIC);
                sqlite3_bind_int64(members, 2, held + 1);
                // A failed look gives -2 here and -1 in count(), so two failures do not compare
                // equal and the read falls back to the index.
                const qint64 all = sqlite3_step(members) == SQLITE_ROW ? sqlite3_column_int64(members, 0) : -2;
                sqlite3_reset(members);
                sqlite3_bind_text(below, 1, from.data(), int(from.size()), SQLITE_STATIC);
                sqlite3_bind_text(below, 2, to.data(), int(to.size()), SQLITE_STATIC);
                const bool nested = sqlite3_step(below) == SQLITE_ROW;
                sqlite3_reset(below);
                // The direct scan does not test the shop, so it is right only if all documents
                // here are the shop's and none lie deeper. As seeded, each router belongs to one
                // shop: r1's month of uses has 15,000 entries and 15,000 documents, and is
                // scanned.
                if (held == all && !nested) {
                    st = scan;
                    sqlite3_bind_text(st, 1, from.data(), int(from.size()), SQLITE_STATIC);
                    sqlite3_bind_text(st, 2, to.data(), int(to.size()), SQLITE_STATIC);
                    sqlite3_bind_text(st, 3, c.data(), int(c.size()), SQLITE_STATIC);
                } else {
                    sqlite3_bind_text(st, 1, c.data(), int(c.size()), SQLITE_STATIC);
                    sqlite3_bind_text(st, 2, key.constData(), int(key.size()), SQLITE_STATIC);
                }
                // Works for either statement because both select path, data and version in that
                // order.
                while (sqlite3_step(st) == SQLITE_ROW) {
                    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(st, 1));
                    const int n = sqlite3_column_bytes(st, 1);
                    bytes += n + (n > 0 ? data[n - 1] : 0) + sqlite3_column_bytes(st, 0) + sqlite3_column_int64(st, 2);
                    ++rows;
                }
                sqlite3_reset(st);
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(bytes);
    }
    for (sqlite3_stmt* st : {next, entries, members, below, scan, joined}) sqlite3_finalize(st);
    sqlite3_close(db);
    state.counters["rows"] = double(rows);
}
BENCHMARK(LimitBareSqliteCollectionRead)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->ArgName("records")
    ->Arg(kMonth)
    ->Arg(kYear);

// Five loads in a row: the memory they leave behind, beside the memory after
// the first of them (and before the store's first load, for scale). Only
// this store's view model holds rows between the two figures.
void FiveLoadsResidentMemory(benchmark::State& state) {
    const int records = int(state.range(0));
    auto& s = shop(records);
    noteFirstLoad(records);
    double firstRss = 0, firstAnon = 0;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            load(s);
            // The base is taken after one load, so what a first load sets up for good does not
            // count as growth. The benchmark runs one iteration, since a second would replace the
            // base with a later one.
            if (i == 0) {
                firstRss = rssMb();
                firstAnon = anonMb();
            }
        }
    }
    state.counters["rss_before_first_load_mb"] = firstLoad(records).rss;
    state.counters["rss_after_first_mb"] = firstRss;
    state.counters["rss_after_five_mb"] = rssMb();
    state.counters["grown_mb"] = rssMb() - firstRss;
    // Without the pages of mapped files, so it shows whether growth is in the heap or in SQLite's
    // mapping of the store. The limit below is set beside grown_mb and only printed.
    state.counters["anon_grown_mb"] = anonMb() - firstAnon;
    state.counters["limit_grown_mb"] = 30;
}
BENCHMARK(FiveLoadsResidentMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgName("records")
    ->Arg(kMonth)
    ->Arg(kYear);

void RouterFilterWithFigures(benchmark::State& state) {
    auto& s = shop(kMonth);
    // Usually an earlier benchmark has left the month's rows in the view model. When this one is
    // run alone it loads them itself, outside the timed loop.
    if (s.vm->batches().isEmpty()) load(s);
    int turn = 0;
    double sink = 0;
    for (auto _ : state) {
        // Even turns set r2 and odd turns clear the filter, so each pass after the first changes
        // it. Ten passes end on a cleared filter.
        s.vm->setFilterRouter(turn++ % 2 ? std::nullopt : std::optional<QString>(QStringLiteral("r2")));
        // The figures are read inside the timed loop, so their cost counts whether the view model
        // works them out when the filter is set or when they are asked for.
        sink += s.vm->netSales() + s.vm->grandTotal() + double(s.vm->totalSold() + s.vm->totalCreated());
        const auto stats = s.vm->userStats();
        sink += double(s.vm->resellerDiscounts().size() + s.vm->discountedBatches().size());
        // The details need a seller to ask for, and first() must not be called on an empty list.
        if (!stats.isEmpty()) sink += double(s.vm->getUserDetails(stats.first().email).size());
    }
    benchmark::DoNotOptimize(sink);
    state.counters["limit_ms"] = 100;
}
BENCHMARK(RouterFilterWithFigures)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace sales_bench

int main(int argc, char** argv) {
    // As the program does at its start.
    qm::readLocalZoneOnce();
    QCoreApplication app(argc, argv);
    // Takes the library's own options out of the arguments. It comes before the run so that a
    // filter given there is applied.
    benchmark::Initialize(&argc, argv);
    using Floors = qm::bench::FloorReporter;
    const auto at = [](const char* name, int records) {
        return std::string(name) + "/records:" + std::to_string(records) + "/iterations:3";
    };
    using sales_bench::kMonth;
    using sales_bench::kYear;
    // Each row names a figure, the one it is set beside, and a limit on their ratio. Only the
    // month's load has one, 3.0 over either floor; the others pass 0. The last two rows set the
    // year beside the month, where ten times the records suggest a ratio near 10.
    Floors floors({{at("ReportLoad", kMonth), at("LimitBareSqliteRead", kMonth), 3.0, Floors::Time::real},
                   {at("ReportLoad", kMonth), at("LimitBareSqliteCollectionRead", kMonth), 3.0, Floors::Time::real},
                   {at("ReportRowsRead", kMonth), at("LimitBareSqliteRead", kMonth), 0, Floors::Time::real},
                   {at("ReportRowsRead", kMonth), at("LimitBareSqliteCollectionRead", kMonth), 0, Floors::Time::real},
                   {at("ReportLoad", kYear), at("LimitBareSqliteRead", kYear), 0, Floors::Time::real},
                   {at("ReportLoad", kYear), at("LimitBareSqliteCollectionRead", kYear), 0, Floors::Time::real},
                   {at("ReportRowsRead", kYear), at("LimitBareSqliteRead", kYear), 0, Floors::Time::real},
                   {at("ReportRowsRead", kYear), at("LimitBareSqliteCollectionRead", kYear), 0, Floors::Time::real},
                   {at("ReportLoad", kYear), at("ReportLoad", kMonth), 0, Floors::Time::real},
                   {at("LimitBareSqliteRead", kYear), at("LimitBareSqliteRead", kMonth), 0, Floors::Time::real}});
    benchmark::RunSpecifiedBenchmarks(&floors);
    floors.printFloors();
    const double month = floors.ms(at("ReportLoad", kMonth), Floors::Time::real);
    // A negative figure prints no line, so no verdict is given without a time. The verdict is text
    // only: the program returns 0 after "OVER" too.
    if (month >= 0)
        std::printf("A month of 50,000 records: %.3f s (limit 0.150 s) %s\n", month / 1e3,
                    month < 150 ? "within" : "OVER");
    const double year = floors.ms(at("ReportLoad", kYear), Floors::Time::real);
    if (year >= 0)
        std::printf("A year of 500,000 records: %.3f s (limit 1.000 s) %s\n", year / 1e3,
                    year < 1000 ? "within" : "OVER");
    benchmark::Shutdown();
    sales_bench::shops().clear();
    return 0;
}
