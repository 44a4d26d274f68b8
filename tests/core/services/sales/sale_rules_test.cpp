// Who writes and reads a sale on the embedded cloud with its access rules.

#include "core/services/membership/voucher_ownership.h"
#include "core/services/sales/sale_records.h"
#include "core/services/sales/sales_reads.h"
#include "core/services/sales/sales_service.h"
#include "tests/platform/cloud/cloud_test_support.h"

#include <map>
#include <tuple>

namespace qm::sale_rules_tests {
namespace {

using namespace qm::cloudtest;

// The standings tried: each signs up as "<name>@a.test".
struct Actor {
    const char* name;
    QVariant permissions; // invalid: no permissions field
    const char* role = "user";
    // SetUp keeps a banned member in the shop's allowed_users, as it does one whose role is
    // "disabled". Their refusals therefore come from the member document and not from being absent
    // from the list.
    bool banned = false;
    bool removed = false;  // was a member of shop A, then removed
    bool stranger = false; // never a member of shop A
};

// The admin has this list too, yet is expected to sell and to view everything, which shows that
// the role outweighs the permissions.
const QVariantList kPrintOnly{QStringLiteral("voucher.print")};

const std::vector<Actor>& actors() {
    // Some rows differ in one detail. A missing permissions field ("defaults") grants selling and
    // viewing, while an empty list ("nothing") grants neither. Spaces around a permission are
    // ignored (" router.admin " sells), but capitals are not: "Voucher.Create" counts for nothing.
    // The owner has the plain role "user" and no permissions, and is known by the shop's owner_id.
    static const std::vector<Actor> a = {
        {"creator", QVariantList{QStringLiteral("voucher.create")}},
        {"extender", QVariantList{QStringLiteral("voucher.extend")}},
        {"door", QVariantList{QStringLiteral("wifidoor.use")}},
        {"routeradmin", QVariantList{QStringLiteral(" router.admin ")}},
        {"printer", kPrintOnly},
        {"viewer", QVariantList{QStringLiteral("sales.view")}},
        {"defaults", QVariant()},
        {"nothing", QVariantList{}},
        {"capitals", QVariantList{QStringLiteral("Voucher.Create"), QStringLiteral("SALES.VIEW")}},
        {"admin", kPrintOnly, "admin"},
        {"owner", QVariant()},
        {"banned", QVariantList{QStringLiteral("voucher.create"), QStringLiteral("sales.view")}, "user", true},
        {"disabled", QVariant(), "disabled"},
        {"removed", QVariantList{QStringLiteral("voucher.create"), QStringLiteral("sales.view")}, "user", false, true},
        {"stranger", QVariant(), "user", false, false, true},
    };
    return a;
}

// What each standing may do: write a new sale (and retry it), read others' sales, read its own.
struct Expected {
    bool sells;
    bool viewsAll;
    bool viewsOwn;
};

const std::map<QString, Expected>& expected() {
    // Keyed by the actor's name and read with at(), which throws for a missing key, so a new actor
    // needs a row here as well. Members who are neither banned nor disabled can read their own
    // sales, even with no permission.
    static const std::map<QString, Expected> e = {
        {"creator", {true, false, true}},     {"extender", {true, false, true}},  {"door", {true, false, true}},
        {"routeradmin", {true, false, true}}, {"printer", {false, false, true}},  {"viewer", {false, true, true}},
        {"defaults", {true, true, true}},     {"nothing", {false, false, true}},  {"capitals", {false, false, true}},
        {"admin", {true, true, true}},        {"owner", {true, true, true}},      {"banned", {false, false, false}},
        {"disabled", {false, false, false}},  {"removed", {false, false, false}}, {"stranger", {false, false, false}},
    };
    return e;
}

QString emailOf(const char* name) { return QString::fromLatin1(name) + QStringLiteral("@a.test"); }

class SaleRules : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the directory and the clock have to stand before
    // the cloud, which keeps its file in the one and a pointer to the other.
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    std::shared_ptr<EmbeddedCloud> cloud = std::make_shared<EmbeddedCloud>(
        EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, kTestIterations});
    QMap<QString, QString> uids;
    QString ownerB;

    // Reads and writes through here are judged by the access rules for whoever is signed in at
    // that moment, so a test calls as() before it uses this.
    DocumentStore& docs() { return cloud->documents(); }
    // Signs in to an account that signUp has already made; the two share one password. The switch
    // holds for every later call through docs() until the next as().
    void as(const QString& email) {
        waitTask(cloud->accounts().signOut());
        waitTask(cloud->accounts().signIn(email, QStringLiteral("pass-word")));
    }
    QString signUp(const QString& email) {
        waitTask(cloud->accounts().signOut());
        return waitTask(cloud->accounts().signUp(email, QStringLiteral("pass-word"))).uid;
    }
    // Goes past the access rules. The seeds need this, since they include sales in the name of
    // accounts that may not write any, such as the banned one.
    void trusted(const WriteBatch& b) { cloud->embeddedDocuments().commitTrusted(b); }

    // A sale as the sales service writes it.
    static QVariantMap sale(const QString& batchId, const QString& shop, const QString& router, const QString& email) {
        // No price or discount is set on the record. The tests expect a net amount of 2000, which
        // is the count of 4 times the 500 in the plan name.
        SaleBatchRecord r;
        r.batchId = batchId;
        r.shopId = shop;
        r.routerId = router;
        r.planName = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");
        r.cleanComment = QStringLiteral("new");
        r.count = 4;
        return SalesService::saleDocument(r, email);
    }

    void SetUp() override {
        ownerB = signUp(QStringLiteral("owner@b.test"));
        // Accounts come before documents, because the shop and member documents below are built
        // from the uids that signing up returns.
        for (const auto& a : actors()) uids.insert(QString::fromLatin1(a.name), signUp(emailOf(a.name)));
        QVariantList allowed;
        WriteBatch b;
        for (const auto& a : actors()) {
            // These accounts can sign in but get neither a place in allowed_users nor a member
            // document, so the permissions listed for "removed" are not stored anywhere.
            if (a.stranger || a.removed) continue;
            const QString uid = uids.value(QString::fromLatin1(a.name));
            allowed << uid;
            QVariantMap member{{"role", QString::fromLatin1(a.role)}, {"email", emailOf(a.name)}};
            // An invalid QVariant leaves the field out altogether, which the rules treat
            // differently from an empty list.
            if (a.permissions.isValid()) member.insert(QStringLiteral("permissions"), a.permissions);
            if (a.banned) member.insert(QStringLiteral("is_banned"), true);
            b.set(QStringLiteral("shops/A/users/") + uid, member);
        }
        b.set(QStringLiteral("shops/A"), {{"owner_id", uids.value("owner")}, {"allowed_users", allowed}});
        b.set(QStringLiteral("routers/ra"), {{"shop_id", "A"}, {"name", "router A"}, {"allowed_ip", "0.0.0.0"}});
        b.set(QStringLiteral("shops/B"), {{"owner_id", ownerB}, {"allowed_users", QVariantList{ownerB}}});
        b.set(QStringLiteral("shops/B/users/") + ownerB, {{"role", "admin"}, {"email", "owner@b.test"}});
        b.set(QStringLiteral("routers/rb"), {{"shop_id", "B"}, {"name", "router B"}, {"allowed_ip", "0.0.0.0"}});
        // Each standing's own earlier sale, and one of the owner's.
        for (const auto& a : actors()) {
            // The document id carries the actor's name, while batch_id is "seed" in all of them.
            // The e-mail makes each actor the creator of exactly one sale, strangers and banned
            // members included.
            b.set(QStringLiteral("routers/ra/sales/seed-") + QString::fromLatin1(a.name),
                  sale(QStringLiteral("seed"), QStringLiteral("A"), QStringLiteral("ra"), emailOf(a.name)));
        }
        trusted(b);
        test::drainEvents();
    }
};

TEST_F(SaleRules, EachStandingWritesOnceAndNeverChangesOrRemovesASale) {
    clock.advance(std::chrono::seconds(2)); // a retry comes after the first write
    for (const auto& a : actors()) {
        const QString name = QString::fromLatin1(a.name);
        SCOPED_TRACE(name.toStdString());
        const Expected want = expected().at(name);
        const QString email = emailOf(a.name);
        const QString seed = QStringLiteral("routers/ra/sales/seed-") + name;
        const QString fresh = QStringLiteral("routers/ra/sales/new-") + name;
        // The same sale with its amounts set to zero. It keeps the right shop, router and e-mail,
        // so the changed numbers are what gets it refused.
        QVariantMap changed = sale(QStringLiteral("seed"), QStringLiteral("A"), QStringLiteral("ra"), email);
        changed.insert(QStringLiteral("net_amount"), 0);
        changed.insert(QStringLiteral("count"), 0);
        as(email);
        const QString allowedWrite = want.sells ? QStringLiteral("<none>") : codes::kPermissionDenied;
        // The lambdas run in the loop at the end of this same pass, while the locals they capture
        // by reference are still alive. The refused creations each use a path of their own,
        // because writing to the fresh path again would be a rewrite of the sale made by the first
        // case and not a creation.
        const std::vector<std::tuple<const char*, std::function<void()>, QString>> cases = {
            {"create", [&] { waitTask(docs().set(fresh, sale(QStringLiteral("new"), "A", "ra", email))); },
             allowedWrite},
            {"identical rewrite", [&] { waitTask(docs().set(seed, sale(QStringLiteral("seed"), "A", "ra", email))); },
             allowedWrite},
            {"changed rewrite", [&] { waitTask(docs().set(seed, changed)); }, codes::kPermissionDenied},
            {"changed by a merge",
             [&] {
                 waitTask(docs().update(seed, {{"net_amount", 0}}));
             },
             codes::kPermissionDenied},
            {"delete", [&] { waitTask(docs().remove(seed)); }, codes::kPermissionDenied},
            {"foreign shop_id",
             [&] { waitTask(docs().set(fresh + QStringLiteral("-b"), sale(QStringLiteral("nb"), "B", "ra", email))); },
             codes::kPermissionDenied},
            {"no shop_id",
             [&] {
                 // Leaving the field out must not get round the check on the shop, so this is
                 // refused just as a foreign shop_id is.
                 QVariantMap m = sale(QStringLiteral("ns"), "A", "ra", email);
                 m.remove(QStringLiteral("shop_id"));
                 waitTask(docs().set(fresh + QStringLiteral("-none"), m));
             },
             codes::kPermissionDenied},
            {"another's e-mail",
             [&] {
                 waitTask(
                     docs().set(fresh + QStringLiteral("-o"), sale(QStringLiteral("o"), "A", "ra", "nobody@a.test")));
             },
             codes::kPermissionDenied},
            {"under shop B's router",
             [&] { waitTask(docs().set(QStringLiteral("routers/rb/sales/x-") + name, sale("x", "B", "rb", email))); },
             codes::kPermissionDenied},
        };
        for (const auto& [what, fn, code] : cases) EXPECT_EQ(codeOf(fn), code) << what;
    }
    // Nothing changed any stored sale.
    as(QStringLiteral("owner@a.test"));
    // Read as the owner, who may see everyone's sales. A zeroing write that got through would show
    // here as 0 in place of 4 times 500.
    for (const auto& a : actors()) {
        const auto snap = waitTask(docs().get(QStringLiteral("routers/ra/sales/seed-") + QString::fromLatin1(a.name)));
        ASSERT_TRUE(snap.exists) << a.name;
        EXPECT_EQ(snap.data.value("net_amount").toLongLong(), 2000) << a.name;
    }
}

TEST_F(SaleRules, ARetryLandsOnlySoonAfterTheFirstWrite) {
    as(emailOf("creator"));
    const QString path = QStringLiteral("routers/ra/sales/retry");
    const QVariantMap doc = sale(QStringLiteral("retry"), "A", "ra", emailOf("creator"));
    waitTask(docs().set(path, doc));
    // Read back from the store, since the time is filled in at the write: the same map written
    // again later ends up with a later created_at.
    const QDateTime first = waitTask(docs().get(path)).data.value("created_at").toDateTime();
    clock.advance(std::chrono::seconds(6));
    waitTask(docs().set(path, doc)); // the third attempt of a write whose first one landed
    // Six seconds was soon enough and ten minutes is not; the limit lies somewhere between the
    // two.
    clock.advance(std::chrono::minutes(10));
    EXPECT_EQ(codeOf([&] { waitTask(docs().set(path, doc)); }), codes::kPermissionDenied)
        << "a late rewrite would move the sale to another time";
    QVariantMap older = doc;
    older.insert(QStringLiteral("created_at"), first.addDays(-1));
    EXPECT_EQ(codeOf([&] { waitTask(docs().set(path, older)); }), codes::kPermissionDenied);
    // The stored time is that of the accepted retry, six seconds after the first write. Neither of
    // the two refused writes moved it.
    EXPECT_EQ(waitTask(docs().get(path)).data.value("created_at").toDateTime(), first.addSecs(6));
}

TEST_F(SaleRules, SalesAreReadWithSalesViewOrByTheirOwnCreator) {
    for (const auto& a : actors()) {
        const QString name = QString::fromLatin1(a.name);
        SCOPED_TRACE(name.toStdString());
        const Expected want = expected().at(name);
        const QString email = emailOf(a.name);
        as(email);
        const auto outcome = [](bool allowed) { return allowed ? QStringLiteral("<none>") : codes::kPermissionDenied; };
        // A query is allowed or refused as a whole and is not trimmed to the readable sales. A
        // member without sales.view is therefore refused the router's list, although its own sale
        // is in it, and gets an answer when the filter names its own e-mail.
        const std::vector<std::tuple<const char*, std::function<void()>, QString>> cases = {
            {"the owner's sale", [&] { waitTask(docs().get(QStringLiteral("routers/ra/sales/seed-owner"))); },
             outcome(want.viewsAll)},
            {"the router's sales", [&] { waitTask(docs().query(Query(QStringLiteral("routers/ra/sales")))); },
             outcome(want.viewsAll)},
            {"the router's sales by another's e-mail",
             [&] {
                 waitTask(docs().query(
                     Query(QStringLiteral("routers/ra/sales")).whereEqual("creator_email", "owner@a.test")));
             },
             outcome(want.viewsAll)},
            {"its own sale", [&] { waitTask(docs().get(QStringLiteral("routers/ra/sales/seed-") + name)); },
             outcome(want.viewsOwn)},
            {"its own sales (My Sales)",
             [&] {
                 const auto snap = waitTask(
                     docs().query(Query(QStringLiteral("routers/ra/sales")).whereEqual("creator_email", email)));
                 // Reached only when the query is allowed, as a refusal throws before it. The one
                 // match is the actor's own seed.
                 EXPECT_EQ(snap.size(), 1);
             },
             outcome(want.viewsOwn)},
            {"the shop's sales (reports)",
             [&] {
                 // This query spans the sales of all routers, so the filter on shop_id is what
                 // ties it to shop A.
                 waitTask(docs().query(Query::collectionGroup(QStringLiteral("sales")).whereEqual("shop_id", "A")));
             },
             outcome(want.viewsAll)},
        };
        for (const auto& [what, fn, code] : cases) EXPECT_EQ(codeOf(fn), code) << what;
    }
}

// A voucher list of a member without "sales.view" asks only for its own sales.
TEST_F(SaleRules, OwnBatchesAreFoundWithoutReadingOthersSales) {
    // The cache is static and outlives a test. Emptied here, it cannot answer from an earlier
    // test, and emptied again at the end, it leaves nothing behind for the next.
    BatchOwnerService::clearCache();
    as(emailOf("creator"));
    VoucherOwnership ownership(&docs());
    // Has to name the account signed in above, since the rules compare the e-mail asked for with
    // that of the signed-in user.
    ownership.signedInEmail = [] { return std::optional<QString>(emailOf("creator")); };
    // These are document ids, and just the first belongs to the creator.
    const QStringList ids{QStringLiteral("seed-creator"), QStringLiteral("seed-owner"), QStringLiteral("seed-viewer")};
    // Claims a right the creator does not have. The lookup then asks for others' sales, and the
    // store's refusal reaches the caller instead of turning into an empty answer.
    ownership.readsAllSales = [] { return true; };
    BatchOwnerSession refused;
    EXPECT_EQ(codeOf([&] { waitTask(ownership.ownBatches(QStringLiteral("ra"), ids, &refused)); }),
              codes::kPermissionDenied)
        << "others' sales are not the member's to read";
    ownership.readsAllSales = [] { return false; };
    // A new session, so that nothing the refused lookup may have left in the first one plays a
    // part.
    BatchOwnerSession session;
    EXPECT_EQ(waitTask(ownership.ownBatches(QStringLiteral("ra"), ids, &session)),
              QSet<QString>{QStringLiteral("seed-creator")});
    BatchOwnerService::clearCache();
}

TEST_F(SaleRules, AnotherShopsMemberCannotBreakTheOwnersMonthReport) {
    as(QStringLiteral("owner@b.test"));
    // Written through the rules by shop B's own owner. This is the one sale the report at the end
    // may contain.
    waitTask(docs().set(QStringLiteral("routers/rb/sales/b1"), sale("b1", "B", "rb", "owner@b.test")));
    // Shop A's seller tries every way of putting a sale into shop B's report.
    as(emailOf("creator"));
    const QString me = emailOf("creator");
    // The router in the path and the shop_id in the sale must both belong to the seller's shop.
    // The first try has only the router right, the third only the shop_id, and the second neither.
    const std::vector<std::pair<const char*, std::function<void()>>> tries = {
        {"under its own router, naming B",
         [&] { waitTask(docs().set("routers/ra/sales/x1", sale("x1", "B", "ra", me))); }},
        {"under B's router", [&] { waitTask(docs().set("routers/rb/sales/x2", sale("x2", "B", "rb", me))); }},
        {"under B's router, naming A", [&] { waitTask(docs().set("routers/rb/sales/x3", sale("x3", "A", "rb", me))); }},
        {"over B's sale", [&] { waitTask(docs().set("routers/rb/sales/b1", sale("b1", "B", "rb", me))); }},
        {"B's sale changed",
         [&] {
             waitTask(docs().update("routers/rb/sales/b1", {{"net_amount", 0}}));
         }},
        {"B's sale removed", [&] { waitTask(docs().remove("routers/rb/sales/b1")); }},
        {"in a batch with its own sale",
         [&] {
             // The first write would be allowed alone, but the second names shop B, and one
             // refused write makes the whole commit fail.
             WriteBatch b;
             b.set(QStringLiteral("routers/ra/sales/x4"), sale("x4", "A", "ra", me));
             b.set(QStringLiteral("routers/ra/sales/x5"), sale("x5", "B", "ra", me));
             waitTask(docs().commit(b));
         }},
    };
    for (const auto& [what, fn] : tries) EXPECT_EQ(codeOf(fn), codes::kPermissionDenied) << what;

    as(QStringLiteral("owner@b.test"));
    const auto month =
        SalesPeriod::of(QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 31), QTime(0, 0)));
    const ReportRows rows = waitTask(readReportRows(docs(), QStringLiteral("B"), month));
    // The reports read sales straight into records.
    ASSERT_TRUE(rows.keptSales.has_value());
    // Stops the test on a wrong count, since first() below needs a list that is not empty.
    ASSERT_EQ(rows.keptSales->size(), 1);
    // A sale that cannot be read into a record would be listed here, so an empty list means b1 was
    // read normally.
    EXPECT_TRUE(rows.keptSales->unread.isEmpty());
    const SalesBatch& kept = rows.keptSales->records.first();
    EXPECT_EQ(kept.batchId, QStringLiteral("b1"));
    // Worked out from the record's own fields: 4 times 500, less a discount of 0.
    EXPECT_EQ(kept.count * kept.unitPrice - kept.discountAmount, 2000);
    EXPECT_EQ(rows.keptSales->routerIds.first(), QStringLiteral("rb"));
    EXPECT_EQ(rows.routers.size(), 1u);
}

} // namespace
} // namespace qm::sale_rules_tests
