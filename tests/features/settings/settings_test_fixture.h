#pragma once

// Shared pieces of the settings tests: a router session over a device copy in
// memory, and flag reads, writes and tunnel checks that the test holds open on
// a clock of their own (so the cache clock is not moved by them).

#include "core/services/router/router_repository.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/memory_device_copy.h"
#include "core/services/router/stored_router.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/api/router_flag_view_model.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <QHash>

#include <chrono>
#include <memory>

namespace qm::settingstest {

using namespace std::chrono_literals;

using MemoryRouterCopy = test::MemoryDeviceCopy;

// The cloud side of one flag as the test controls it.
struct FlagBackend {
    FakeClock* gate = nullptr;         // held calls wait on this clock
    std::chrono::milliseconds hold{0}; // 0: answer at once
    QHash<QString, bool> values;
    int reads = 0;
    int writes = 0;
    bool failReads = false;
    bool failWrites = false;
    QStringList findings;
    bool failCheck = false;
    int checks = 0;
    int rewrites = 0;
};

inline QCoro::Task<bool> backendRead(FlagBackend* b, QString id) {
    ++b->reads;
    if (b->hold.count() > 0) co_await delay(*b->gate, b->hold);
    if (b->failReads) throw AppException(QStringLiteral("read refused"));
    co_return b->values.value(id, false);
}

inline QCoro::Task<> backendWrite(FlagBackend* b, QString id, bool value) {
    ++b->writes;
    if (b->hold.count() > 0) co_await delay(*b->gate, b->hold);
    if (b->failWrites) throw AppException(QStringLiteral("write refused"));
    b->values.insert(id, value);
}

inline QCoro::Task<QStringList> backendCheck(FlagBackend* b) {
    ++b->checks;
    if (b->hold.count() > 0) co_await delay(*b->gate, b->hold);
    if (b->failCheck) throw AppException(QStringLiteral("no channel"));
    co_return QStringList(b->findings);
}

inline QCoro::Task<int> backendRewrite(FlagBackend* b, bool) {
    ++b->rewrites;
    co_return 0;
}

inline void useBackend(RouterFlagViewModel& vm, FlagBackend* b) {
    vm.readFlag = [b](QString id) { return backendRead(b, std::move(id)); };
    vm.writeFlag = [b](QString id, bool v) { return backendWrite(b, std::move(id), v); };
    vm.tunnelCheck = [b] { return backendCheck(b); };
    // The plans' scripts are not rewritten on a router the test has none of.
    if (auto* sale = dynamic_cast<SaleTrackingViewModel*>(&vm))
        sale->rewritePlans = [b](bool salePush) { return backendRewrite(b, salePush); };
}

inline RouterModel routerRecord(const QString& id, quint16 = 0) {
    QVariantMap m{{QStringLiteral("shop_id"), QStringLiteral("S")},
                  {QStringLiteral("name"), QStringLiteral("Front ") + id},
                  {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1/24")},
                  {QStringLiteral("username"), QStringLiteral("admin")},
                  {QStringLiteral("password"), QStringLiteral("secret")},
                  {QStringLiteral("serial_number"), QStringLiteral("ABCD-1234_4C5E0C112233")},
                  {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000")}};
    RouterModel r = RouterModel::fromMap(id, m, QDateTime(QDate(2026, 12, 14), QTime(9, 0)));
    r.mode = ChannelMode::local;
    return r;
}

inline RouterSessionSeams sessionSeams(FakeClock& clock, std::shared_ptr<MemoryRouterCopy> copy, quint16 port = 9) {
    RouterSessionSeams seams;
    seams.clock = &clock;
    seams.apiPort = port;
    seams.deviceCopy = std::move(copy);
    static test::FixedConnectivity online;
    static test::FixedInterfaces noInterfaces;
    seams.connectivity = &online;
    seams.interfaces = &noInterfaces;
    seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
    return seams;
}

} // namespace qm::settingstest
