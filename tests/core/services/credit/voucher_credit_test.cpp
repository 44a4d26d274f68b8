// The allowance ledger on the embedded cloud, with its access rules.

#include "core/services/credit/credit_labels.h"
#include "core/services/credit/voucher_credit_service.h"
#include "tests/platform/cloud/cloud_test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

namespace qm::cloudtest {
namespace {

// Exercises the allowance ledger on an embedded cloud kept in a temporary file, with the access
// rules applied to whoever is signed in. SetUp creates a member, an owner and shop S; the
// fixture's tests then choose who acts with as(), change the balance through VoucherCreditService,
// and compare the stored value with the log rows. storeCredit() and rows() use the trusted calls,
// so preparing and checking data does not depend on the current account. One test starts this same
// program as child processes sharing the file, and the last tests check row parsing and labels
// with no cloud at all.
class Ledger : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the cloud lets go of its file and of the clock
    // pointer before the clock and the directory disappear.
    QTemporaryDir dir;
    FakeClock clock;
    std::shared_ptr<EmbeddedCloud> cloud;
    QString owner, member;

    QString file() const { return dir.filePath(QStringLiteral("c.sqlite")); }
    DocumentStore& docs() { return cloud->documents(); }
    // The service works on the cloud's own accounts, so the account last chosen with as() is the
    // one the rules judge and the rows name.
    VoucherCreditService ledger() { return VoucherCreditService(cloud->documents(), cloud->accounts()); }
    void as(const QString& email) {
        waitTask(cloud->accounts().signOut());
        waitTask(cloud->accounts().signIn(email, QStringLiteral("pass-word")));
    }
    QString memberDoc() const { return VoucherCreditService::memberPath(QStringLiteral("S"), member); }
    // Reads as the signed-in account. The result is an invalid QVariant when the field is absent,
    // which is how a member without a limit looks.
    QVariant stored() { return waitTask(docs().get(memberDoc())).value(QStringLiteral("voucher_credit")); }
    std::vector<DocumentSnapshot> rows() {
        auto snap =
            cloud->embeddedDocuments().queryTrusted(Query(VoucherCreditService::logPath(QStringLiteral("S"), member)));
        return snap.docs;
    }
    // Sets the member's stored allowance directly (no row).
    void storeCredit(const QVariant& value) {
        QVariantMap f{{QStringLiteral("voucher_credit"), value}};
        cloud->embeddedDocuments().commitTrusted(WriteBatch().update(memberDoc(), f));
    }

    void SetUp() override {
        cloud = std::make_shared<EmbeddedCloud>(EmbeddedCloud::Options{file(), &clock, kTestIterations});
        // Both uids are needed before the shop can list them. The owner signs up last and so is
        // the one signed in when the shop and member documents are written.
        member = waitTask(cloud->accounts().signUp(QStringLiteral("member@s.test"), QStringLiteral("pass-word"))).uid;
        waitTask(cloud->accounts().signOut());
        owner = waitTask(cloud->accounts().signUp(QStringLiteral("owner@s.test"), QStringLiteral("pass-word"))).uid;
        waitTask(docs().set(QStringLiteral("shops/S"),
                            {{"owner_id", owner}, {"allowed_users", QVariantList{owner, member}}}));
        waitTask(docs().set(memberDoc(), {{"role", "user"}, {"email", "member@s.test"}, {"is_banned", false}}));
    }
};

CreditReserveRequest batchOf(const QString& member, qint64 cost, const QString& batch = QStringLiteral("1700")) {
    CreditReserveRequest r;
    r.batchId = batch;
    r.cost = cost;
    r.count = 5;
    r.plan = QStringLiteral("Day_1024:1:0:1:0:0:500:0");
    r.routerId = QStringLiteral("r1");
    r.shopId = QStringLiteral("S");
    r.uid = member;
    // Matches the count of 5: a cost of 500 gives 100 each. The division is whole, so use costs
    // that are multiples of 5.
    r.unitPrice = cost / 5;
    return r;
}

TEST_F(Ledger, AReservationTakesTheCostOnlyWhenTheBalanceCoversIt) {
    storeCredit(500);
    as(QStringLiteral("member@s.test")); // the member reserves for itself, under the rules
    // The cost equals the balance, 500 - 500 = 0, so an exact fit must be accepted.
    const auto r = waitTask(ledger().reserve(batchOf(member, 500)));
    EXPECT_EQ(r.amount, 500);
    EXPECT_EQ(r.batchId, "1700");
    EXPECT_EQ(stored().toLongLong(), 0);
    ASSERT_EQ(rows().size(), 1u);
    const auto row = rows()[0].data;
    EXPECT_EQ(row.value("kind").toString(), "voucher");
    EXPECT_EQ(row.value("delta").toLongLong(), -500);
    EXPECT_EQ(row.value("balance_before").toLongLong(), 500);
    EXPECT_EQ(row.value("balance_after").toLongLong(), 0);
    EXPECT_EQ(row.value("by").toString(), "member@s.test");
    EXPECT_EQ(row.value("plan").toString(), "Day_1024:1:0:1:0:0:500:0");
    EXPECT_EQ(row.value("unit_price").toLongLong(), 100);
    EXPECT_EQ(row.value("count").toLongLong(), 5);
    EXPECT_EQ(row.value("router_id").toString(), "r1");
    EXPECT_EQ(row.value("batch_id").toString(), "1700");
    EXPECT_EQ(row.value("at").typeId(), QMetaType::QDateTime);

    // One unit short: refused inside the transaction, nothing written.
    storeCredit(499);
    try {
        waitTask(ledger().reserve(batchOf(member, 500, QStringLiteral("1701"))));
        ADD_FAILURE() << "no refusal";
    } catch (const InsufficientCredit& e) {
        EXPECT_EQ(e.message(), "InsufficientCredit(balance: 499, cost: 500)");
        EXPECT_EQ(e.balance(), 499);
        EXPECT_EQ(e.cost(), 500);
    }
    // Taking the cost anyway would have left 499 - 500 = -1. The unchanged balance and the single
    // row from the first reservation show that neither half of the change was written.
    EXPECT_EQ(stored().toLongLong(), 499);
    EXPECT_EQ(rows().size(), 1u);

    // Nothing to take: a free batch, and a member without a limit.
    EXPECT_EQ(waitTask(ledger().reserve(batchOf(member, 0))).amount, 0);
    storeCredit(QStringLiteral("12.5")); // text that is no whole number: no limit
    // The amount is what was really taken, not the cost: with no limit, a batch of 300 takes 0 and
    // leaves no row.
    EXPECT_EQ(waitTask(ledger().reserve(batchOf(member, 300))).amount, 0);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(Ledger, EveryChangeWritesExactlyOneRowAndTheHistoryReadsThemNewestFirst) {
    as(QStringLiteral("owner@s.test"));
    // The steps below capture this service by reference, so it has to outlive them.
    auto l = ledger();
    struct Step {
        const char* what;
        std::function<void()> run;
        const char* kind;
        qint64 delta;
        // An empty optional means no limit, which is different from a balance of 0.
        std::optional<qint64> before, after;
    };
    // The order matters, because each step starts from the balance the one before it left: 100, 0,
    // 50, 30, then no limit. The first top-up counts a missing limit as 0. Setting -5 is held at
    // 0, so its delta is 0 - 100 = -100. Removing the limit records a delta of 0, while a refund
    // without a limit still records its 40.
    const std::vector<Step> steps = {
        {"top-up starts a limit", [&] { EXPECT_EQ(waitTask(l.addCredit(100, "S", member)), 100); }, "topup", 100, 0,
         100},
        {"a negative set writes 0", [&] { EXPECT_EQ(waitTask(l.setCredit("S", member, -5)), 0); }, "set", -100, 100, 0},
        {"set", [&] { EXPECT_EQ(waitTask(l.setCredit("S", member, 50)), 50); }, "set", 50, 0, 50},
        {"deduct", [&] { EXPECT_EQ(waitTask(l.deductCredit(20, "S", member)), 30); }, "set", -20, 50, 30},
        {"limit removed", [&] { waitTask(l.clearCredit("S", member)); }, "unlimited", 0, 30, std::nullopt},
        {"removed again", [&] { waitTask(l.clearCredit("S", member)); }, "unlimited", 0, std::nullopt, std::nullopt},
        {"a refund without a limit", [&] { waitTask(l.refund(40, "1700", "3 of 5 created", "S", member)); }, "refund",
         40, std::nullopt, std::nullopt},
    };
    size_t expected = 0;
    for (const auto& s : steps) {
        // Gives each row its own time, so the newest one, at the front of the history, must be the
        // row just written.
        clock.advance(std::chrono::seconds(1));
        s.run();
        ++expected;
        const auto h = waitTask(l.history("S", member));
        // Stops the test here on a wrong count, so front() is not called on an empty history.
        ASSERT_EQ(h.size(), expected) << s.what;
        EXPECT_EQ(h.front().kindText, s.kind) << s.what;
        EXPECT_EQ(h.front().delta, s.delta) << s.what;
        EXPECT_EQ(h.front().balanceBefore, s.before) << s.what;
        EXPECT_EQ(h.front().balanceAfter, s.after) << s.what;
        EXPECT_EQ(h.front().by, "owner@s.test") << s.what;
    }
    EXPECT_FALSE(stored().isValid()) << "a refund leaves a removed limit alone";
    EXPECT_EQ(waitTask(l.history("S", member)).front().note, std::optional<QString>("3 of 5 created"));

    // Refusals write nothing.
    EXPECT_THROW(waitTask(l.deductCredit(5, "S", member)), NoCreditLimit);
    // The limit was removed above, so a new one is needed to test a shortfall. This is a real
    // change and adds a row, hence the increment.
    waitTask(l.setCredit("S", member, 30));
    ++expected;
    try {
        waitTask(l.deductCredit(31, "S", member));
        ADD_FAILURE() << "no refusal";
    } catch (const InsufficientCredit& e) {
        EXPECT_EQ(e.balance(), 30);
        EXPECT_EQ(e.cost(), 31);
    }
    EXPECT_THROW(waitTask(l.deductCredit(0, "S", member)), InvalidCreditArgument);
    // A refund of 0 is accepted and does nothing, whereas a deduction of 0 is an invalid argument.
    waitTask(l.refund(0, "1700", "none", "S", member));
    EXPECT_EQ(rows().size(), expected);
    EXPECT_EQ(stored().toLongLong(), 30);
}

TEST_F(Ledger, AMemberRefundsItsOwnAllowanceOnlyUpToWhatABatchReserved) {
    storeCredit(100);
    as(QStringLiteral("member@s.test"));
    auto l = ledger();
    // Leaves 100 - 60 = 40, and the refund of 20 brings the balance to 60.
    EXPECT_EQ(waitTask(l.reserve(batchOf(member, 60))).amount, 60);
    waitTask(l.refund(20, "1700", "3 of 5 created", "S", member));
    EXPECT_EQ(stored().toLongLong(), 60);
    // Batch 1700 reserved 60 and got 20 back, so 40 can still be returned; 41 is one too many.
    EXPECT_EQ(codeOf([&] { waitTask(l.refund(41, "1700", "again", "S", member)); }), codes::kPermissionDenied);
    EXPECT_EQ(codeOf([&] { waitTask(l.refund(10, "9999", "a batch it never paid", "S", member)); }),
              codes::kPermissionDenied);
    // The owner makes these same three calls successfully in the test above; here only the account
    // differs.
    EXPECT_EQ(codeOf([&] { waitTask(l.addCredit(10, "S", member)); }), codes::kPermissionDenied);
    EXPECT_EQ(codeOf([&] { waitTask(l.setCredit("S", member, 1000)); }), codes::kPermissionDenied);
    EXPECT_EQ(codeOf([&] { waitTask(l.clearCredit("S", member)); }), codes::kPermissionDenied);
    EXPECT_EQ(stored().toLongLong(), 60);
    // One row for the reservation and one for the accepted refund; the refused calls added none.
    EXPECT_EQ(rows().size(), 2u);
}

// Carries "file|member|batch" to a child process. When it is unset, as in an ordinary run, the
// child test skips itself.
const char* const kReserveChildEnv = "QM_LEDGER_RESERVE_CHILD";

// The child's half of the test below. It avoids the fixture, whose SetUp would create a separate
// store instead of opening the parent's.
TEST(LedgerDevices, ChildReservesFromTheSharedStore) {
    const QString spec = qEnvironmentVariable(kReserveChildEnv);
    if (spec.isEmpty()) GTEST_SKIP() << "run by Ledger.DevicesReservingAtOnceNeverTakeTheBalanceBelowZero";
    const QStringList parts = spec.split(QLatin1Char('|'));
    const QString file = parts.value(0);
    // The parent creates this marker once all children are started. Waiting for it makes their
    // reservations overlap instead of running one after another.
    const QString go = file + QStringLiteral(".go");
    while (!QFileInfo::exists(go)) QThread::yieldCurrentThread();
    // The fake clock lives in the parent's memory and cannot be shared, so none is passed.
    EmbeddedCloud device(EmbeddedCloud::Options{file, nullptr, kTestIterations});
    // Nothing signs in here: the user has to come from the session the parent left in the shared
    // file.
    ASSERT_TRUE(device.accounts().currentUser());
    VoucherCreditService l(device.documents(), device.accounts());
    try {
        waitTask(l.reserve(batchOf(parts.value(1), 30, parts.value(2))));
    } catch (const InsufficientCredit&) {
        // A refusal is an expected result, so it gets its own exit code, apart from 0 for a pass
        // and the 1 that GoogleTest uses for a failure.
        std::exit(3);
    }
}

TEST_F(Ledger, DevicesReservingAtOnceNeverTakeTheBalanceBelowZero) {
    storeCredit(100);
    as(QStringLiteral("member@s.test")); // the device session the other processes restore
    constexpr int kDevices = 4;
    std::vector<std::unique_ptr<QProcess>> devices;
    for (int i = 0; i < kDevices; ++i) {
        auto p = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        // Batch ids run from 1800 to 1803, so the children make four separate reservations.
        env.insert(QString::fromLatin1(kReserveChildEnv),
                   file() + QLatin1Char('|') + member + QLatin1Char('|') + QString::number(1800 + i));
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        // Starts this same executable, limited to the child test.
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=LedgerDevices.ChildReservesFromTheSharedStore")});
        ASSERT_TRUE(p->waitForStarted());
        devices.push_back(std::move(p));
    }
    // Opening for writing creates the empty file, and its existence is the whole signal. It must
    // come after the loop, or early children could finish before the others start.
    QFile go(file() + QStringLiteral(".go"));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    int reserved = 0, refused = 0;
    for (auto& p : devices) {
        ASSERT_TRUE(qm::test::spinUntil([&] { return p->state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
        if (p->exitCode() == 0)
            ++reserved;
        else if (p->exitCode() == 3)
            ++refused;
        else
            ADD_FAILURE() << p->readAll().toStdString();
    }
    // Whichever children come first, three take 3 × 30 = 90 and the 10 left cannot cover a fourth.
    // Overlapping reads of the same balance would show up as a fourth success or a wrong
    // remainder.
    EXPECT_EQ(reserved, 3);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(stored().toLongLong(), 10);
    EXPECT_EQ(rows().size(), 3u);
}

TEST(LedgerRows, RowsReadBackWithTheirOlderForms) {
    // This row has no balance_before, so it is worked out as balance_after minus delta: 40 - (-10)
    // = 50.
    const auto legacy = CreditLogEntry::fromData(
        "a", {{"kind", "set"}, {"delta", -10}, {"balance_after", 40}, {"plan", "Day_1024:1:0:1:0:0:500:0"}});
    EXPECT_EQ(legacy.balanceBefore, std::optional<qint64>(50));
    EXPECT_EQ(legacy.planLabel(), std::optional<QString>("Day"));

    // The earlier balance is held only in the note. Reading it moves 120 into balanceBefore and
    // leaves the note empty.
    const auto unlimited = CreditLogEntry::fromData("b", {{"kind", "unlimited"}, {"delta", 0}, {"note", "was 120"}});
    EXPECT_EQ(unlimited.balanceBefore, std::optional<qint64>(120));
    EXPECT_FALSE(unlimited.note.has_value());

    // With the key present (null) nothing is derived.
    const auto keyed = CreditLogEntry::fromData(
        "c",
        {{"kind", "topup"}, {"delta", "25"}, {"balance_before", QVariant::fromValue(nullptr)}, {"balance_after", 40}});
    // Deriving it would have given 40 - 25 = 15; an explicit null has to stay unknown. The delta
    // stored as text is still read as a number.
    EXPECT_FALSE(keyed.balanceBefore.has_value());
    EXPECT_EQ(keyed.delta, 25);

    // An unknown kind leaves the typed field empty, and the label falls back to the raw text. A
    // fractional delta is rounded, 2.5 to 3.
    const auto odd = CreditLogEntry::fromData("d", {{"kind", "gift"}, {"delta", 2.5}});
    EXPECT_FALSE(odd.kind.has_value());
    EXPECT_EQ(odd.delta, 3);
    EXPECT_EQ(creditKindLabel(AppLocalizations::lookup("en"), odd), "gift");

    // The label is the part before the underscore. When that part is empty, as in "_x", or there
    // is no underscore, the whole text is kept.
    for (const auto& [plan, label] :
         std::vector<std::pair<QString, QString>>{{"Day_1024:1:0:1:0:0:500:0", "Day"}, {"_x", "_x"}, {"Day", "Day"}}) {
        CreditLogEntry e;
        e.plan = plan;
        EXPECT_EQ(e.planLabel(), std::optional<QString>(label)) << plan.toStdString();
    }
}

TEST(LedgerRows, LabelsOfBalancesAndRows) {
    const auto& en = AppLocalizations::lookup("en");
    CreditLogEntry e;
    // Negative amounts use the true minus sign U+2212, not a hyphen; positive ones carry a plus,
    // and 0 gives an empty text.
    for (const auto& [delta, text] : std::vector<std::pair<qint64, QString>>{
             {-1500, QString(QChar(0x2212)) + "1,500"}, {0, ""}, {25, "+25"}, {1250000, "+1,250,000"}}) {
        e.delta = delta;
        EXPECT_EQ(creditEntryAmount(e), text) << delta;
    }
    EXPECT_EQ(creditBalanceLabel(en, std::nullopt), "No limit");
    EXPECT_EQ(creditBalanceLabel(en, 1250), "1,250");
    EXPECT_EQ(creditBalanceLabel(AppLocalizations::lookup("my"), std::nullopt), QString::fromUtf8("ကန့်သတ်ချက် မရှိ"));

    // Has every field the labels draw on; the refund further down lacks the balances and the time.
    const auto voucher = CreditLogEntry::fromData("v", {{"kind", "voucher"},
                                                        {"delta", -500},
                                                        {"balance_before", 600},
                                                        {"balance_after", 100},
                                                        {"plan", "Day_1024:1:0:1:0:0:500:0"},
                                                        {"count", 5},
                                                        {"at", QDateTime(QDate(2026, 12, 14), QTime(16, 5))}});
    EXPECT_EQ(creditEntryTitle(en, voucher), QString::fromUtf8("Vouchers · Day × 5"));
    EXPECT_EQ(creditEntryRange(en, voucher), QString::fromUtf8("600 → 100"));
    EXPECT_EQ(creditEntryWhen(en, voucher), "Dec 14, 2026 16:05");
    const auto refund = CreditLogEntry::fromData("r", {{"kind", "refund"}, {"delta", 40}, {"note", "3 of 5 created"}});
    EXPECT_EQ(creditEntryTitle(en, refund), QString::fromUtf8("Refund · 3 of 5 created"));
    // With no balances and no time, range and date come out empty rather than showing a
    // placeholder.
    EXPECT_EQ(creditEntryRange(en, refund), "");
    EXPECT_EQ(creditEntryWhen(en, refund), "");
}

} // namespace
} // namespace qm::cloudtest
