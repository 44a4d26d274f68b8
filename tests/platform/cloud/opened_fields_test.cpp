// The write of a form opened on a document read earlier: what counts as
// changed, and the check made in the same transaction as the write, so a save
// that lands between the check and the commit is seen too.
#include "platform/cloud/opened_fields.h"
#include "tests/platform/cloud/cloud_test_support.h"
#include "tests/support/cloud/forwarding_store.h"

namespace qm::cloudtest {
namespace {

TEST(OpenedFields, WhatCountsAsChanged) {
    const QVariantMap stored{{"name", "Front"},
                             {"note", QVariant::fromValue(nullptr)},
                             {"count", qint64(5)},
                             {"plans", QVariantMap{{"r1", QVariantList{"Day"}}, {"r2", QVariantList{"Week"}}}},
                             {"tags", QVariantList{"a", "b"}}};
    struct Case {
        const char* what;
        OpenedFields opened;
        QStringList changed;
    };
    const Case cases[] = {
        {"the same text", {{"name", "Front"}}, {}},
        {"another text", {{"name", "Back"}}, {"name"}},
        {"absent when read, absent now", {{"missing", QVariant()}}, {}},
        {"absent when read, null now", {{"note", QVariant()}}, {}},
        {"absent when read, set now", {{"name", QVariant()}}, {"name"}},
        {"a whole number of another width", {{"count", 5}}, {}},
        {"a map entry by its dotted name", {{"plans.r1", QVariantList{"Day"}}}, {}},
        {"a changed entry; its sibling does not count", {{"plans.r1", QVariantList{"Night"}}}, {"plans.r1"}},
        {"a list in another order", {{"tags", QVariantList{"b", "a"}}}, {"tags"}},
        {"several, in name order", {{"tags", QVariantList{}}, {"name", "Back"}, {"count", 5}}, {"name", "tags"}},
    };
    for (const Case& c : cases) EXPECT_EQ(changedFields(stored, c.opened), c.changed) << c.what;
}

// Two clients of one embedded store, each signed in as the shop's owner: "this
// device" and the other one.
class UpdateUnchanged : public ::testing::Test {
protected:
    EmbeddedBackend here;
    std::shared_ptr<EmbeddedCloud> there = std::make_shared<EmbeddedCloud>(
        EmbeddedCloud::Options{here.dir.filePath(QStringLiteral("cloud.sqlite")), &here.clock, kTestIterations});
    const QString path = QStringLiteral("shops/S/notes/n1");

    void SetUp() override {
        waitTask(there->accounts().signIn(QStringLiteral("owner@example.com"), QStringLiteral("secret-1")));
        waitTask(here.docs().set(path, {{"name", "Front"}, {"printed", 3}}));
    }
    QVariantMap stored() { return here.cloud->embeddedDocuments().readTrusted(path).value_or(QVariantMap()); }
};

TEST_F(UpdateUnchanged, LandsOnlyWhileTheFieldsShownStillHold) {
    waitTask(updateUnchanged(here.docs(), path, {{"name", "Front"}}, {{"printed", 4}}));
    EXPECT_EQ(stored().value("printed").toInt(), 4) << "nothing changed since: the write lands";

    waitTask(there->documents().update(path, {{"name", "Counter"}}));
    try {
        waitTask(updateUnchanged(here.docs(), path, {{"name", "Front"}, {"printed", 4}}, {{"name", "Back"}}));
        ADD_FAILURE() << "a changed document was written";
    } catch (const DocumentChanged& e) {
        EXPECT_EQ(e.code(), codes::kFailedPrecondition);
        EXPECT_EQ(e.fields(), QStringList{"name"});
        EXPECT_EQ(e.path(), path);
    }
    EXPECT_EQ(stored().value("name").toString(), "Counter") << "the other device's save stays";

    waitTask(there->documents().remove(path));
    EXPECT_EQ(codeOf([&] {
                  waitTask(updateUnchanged(here.docs(), path, {{"name", "Counter"}}, {{"printed", 5}}));
              }),
              codes::kNotFound);
    EXPECT_FALSE(here.cloud->embeddedDocuments().readTrusted(path)) << "a removed document is not made again";
}

// Runs the other device's save after the first run of a transaction's body,
// before its commit.
class SaveBeforeCommit final : public ForwardingStore {
public:
    SaveBeforeCommit(DocumentStore& inner, std::function<QCoro::Task<>()> save)
        : ForwardingStore(inner), save_(std::move(save)) {}
    QCoro::Task<> runTransaction(TransactionBody body, int maxAttempts = kDefaultTransactionAttempts) override {
        int runs = 0;
        TransactionBody wrapped = [&](Transaction& tx) -> QCoro::Task<> {
            co_await body(tx);
            if (runs++ == 0) co_await save_();
        };
        co_await inner().runTransaction(wrapped, maxAttempts);
    }

private:
    std::function<QCoro::Task<>()> save_;
};

TEST_F(UpdateUnchanged, ASaveBetweenTheCheckAndTheCommitIsSeen) {
    EmbeddedCloud* other = there.get();
    const QString at = path;
    SaveBeforeCommit racing(here.docs(), [other, at]() -> QCoro::Task<> {
        QVariantMap renamed{{QStringLiteral("name"), QStringLiteral("Counter")}};
        co_await other->documents().update(at, renamed);
    });
    EXPECT_THROW(waitTask(updateUnchanged(racing, path, {{"name", "Front"}}, {{"name", "Back"}})), DocumentChanged);
    EXPECT_EQ(stored().value("name").toString(), "Counter");
}

} // namespace
} // namespace qm::cloudtest
