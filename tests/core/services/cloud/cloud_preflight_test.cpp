// g++ 12 takes an empty std::optional<QString> argument for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "core/services/cloud/cloud_preflight.h"
#include "tests/support/fake_clock.h"

#include "tests/platform/cloud/cloud_test_support.h"

namespace qm::cloudtest {
namespace {

// Runs the reachability check against an in-memory store on a fake clock and compares the text of
// the exception it throws. A test first shapes the store (a shop record, an injected failure,
// offline or unresponsive), then hands the task from check() to failure(), which turns the outcome
// into a string. Expectations on the full text end in this advice, so a change of wording has to
// be made here too.
const QString kAdvice =
    QStringLiteral("\n\nConnect this device to a network with working internet — a captive Wi-Fi hotspot or a "
                   "half-connected VPN will fail here — then try again.");

class CloudPreflightTest : public ::testing::Test {
protected:
    // Members are built in this order: the cloud takes the clock, and docs refers into the cloud.
    FakeClock clock;
    InMemoryCloud cloud{clock};
    InMemoryDocumentStore& docs = cloud.memoryDocuments();

    // Gives the exception's message, or "<passed>" when the task ends normally. An exception of
    // another type escapes and fails the test.
    QString failure(QCoro::Task<> task) {
        try {
            waitTask(std::move(task));
        } catch (const CloudUnreachableException& e) {
            return e.message();
        }
        return QStringLiteral("<passed>");
    }
    QCoro::Task<> check(std::optional<QString> shop) {
        return CloudPreflight::ensureReachableWith(&docs, &clock, shop);
    }
};

TEST_F(CloudPreflightTest, PassesWhenTheServerHasTheShop) {
    docs.serverSet(QStringLiteral("shops/S1"), {{"name", "Shop"}});
    EXPECT_EQ(failure(check(QStringLiteral("S1"))), "<passed>");
}

TEST_F(CloudPreflightTest, EachReasonCarriesTheAdvice) {
    EXPECT_EQ(failure(check(std::nullopt)),
              "Cannot reach Quillmeade cloud right now. This device is not linked to a shop." + kAdvice);
    // A null string inside a filled optional is a different input from nullopt, yet must count as
    // not linked.
    EXPECT_EQ(failure(check(QString())),
              "Cannot reach Quillmeade cloud right now. This device is not linked to a shop." + kAdvice);
    EXPECT_EQ(failure(check(QStringLiteral("gone"))),
              "Cannot reach Quillmeade cloud right now. The shop record for this device was not found." + kAdvice);

    docs.serverSet(QStringLiteral("shops/S1"), {{"name", "Shop"}});
    docs.failNext(codes::kPermissionDenied);
    EXPECT_EQ(failure(check(QStringLiteral("S1"))), "Cannot reach Quillmeade cloud right now. The server refused the "
                                                    "request: [cloud_firestore/permission-denied] Injected failure." +
                                                        kAdvice);
}

TEST_F(CloudPreflightTest, TheLocalCacheDoesNotCount) {
    docs.serverSet(QStringLiteral("shops/S1"), {{"name", "Shop"}});
    // Without this read, the offline check below would not show that a cached copy is ignored.
    waitTask(docs.get(QStringLiteral("shops/S1"))); // now in the cache
    docs.setOffline(true);
    EXPECT_TRUE(failure(check(QStringLiteral("S1")))
                    .startsWith("Cannot reach Quillmeade cloud right now. The server refused the request: "));

    docs.setOffline(false);
    docs.setUnresponsive(true);
    // QCoro runs a task as soon as it is called, so the wait has begun before the clock moves;
    // 7999 + 1 ms then reaches the 8 s named in the message.
    auto task = check(QStringLiteral("S1"));
    clock.advance(std::chrono::milliseconds(7999));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(failure(std::move(task)),
              "Cannot reach Quillmeade cloud right now. The server did not answer within 8s." + kAdvice);
    docs.setUnresponsive(false);
}

} // namespace
} // namespace qm::cloudtest
