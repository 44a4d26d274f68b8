#pragma once

#include "core/utils/clock.h"
#include "tests/support/fake_clock.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/test_support.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace qm::cloudtest {

using namespace qm::cloud;
using qm::FakeClock;

// Runs a task to its end on the event loop; a failure is rethrown here (test::run).
template <typename T>
T waitTask(QCoro::Task<T> task) {
    return qm::test::run(std::move(task));
}

// Lets other coroutines run once (an event-loop turn, not a timed wait).
struct YieldOnce {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        QTimer::singleShot(0, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

inline constexpr int kTestIterations = 1000;

inline QString codeOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const CloudException& e) {
        return e.code();
    } catch (const FunctionException& e) {
        return e.reason();
    }
    return QStringLiteral("<none>");
}

// A signed-in owner of shop "S"; documents of the contract live under shops/S.
struct EmbeddedBackend {
    static constexpr const char* kName = "embedded";
    QTemporaryDir dir;
    FakeClock clock;
    std::shared_ptr<EmbeddedCloud> cloud;
    // `parted`: how reads of stored rows are split over read connections.
    explicit EmbeddedBackend(PartedReads parted = {}) {
        cloud = std::make_shared<EmbeddedCloud>(EmbeddedCloud::Options{
            dir.filePath(QStringLiteral("cloud.sqlite")), &clock, kTestIterations, nullptr, std::move(parted)});
        const auto user =
            waitTask(cloud->accounts().signUp(QStringLiteral("owner@example.com"), QStringLiteral("secret-1")));
        waitTask(cloud->documents().set(
            QStringLiteral("shops/S"),
            {{QStringLiteral("owner_id"), user.uid}, {QStringLiteral("allowed_users"), QVariantList{user.uid}}}));
    }
    DocumentStore& docs() { return cloud->documents(); }
    Cloud& bundle() { return *cloud; }
};

// The embedded store with every collection of two documents or more read
// in parts, over up to four readers whatever the cores.
struct PartedEmbeddedBackend : EmbeddedBackend {
    static constexpr const char* kName = "embedded_in_parts";
    explicit PartedEmbeddedBackend(std::function<void()> beforeReaders = {})
        : EmbeddedBackend(PartedReads{4, 4, 2, std::move(beforeReaders)}) {}
};

struct MemoryBackend {
    static constexpr const char* kName = "memory";
    FakeClock clock;
    std::shared_ptr<InMemoryCloud> cloud = std::make_shared<InMemoryCloud>(clock);
    MemoryBackend() { cloud->memoryAccounts().signInAs(QStringLiteral("owner@example.com")); }
    DocumentStore& docs() { return cloud->documents(); }
    Cloud& bundle() { return *cloud; }
};

} // namespace qm::cloudtest
