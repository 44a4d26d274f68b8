/*
 * Gives each sales test its own embedded cloud, prepared with a signed-in owner, shop S and a
 * tracked router r1. Code under test is meant to go through store, while the fixture writes and
 * reads its documents directly on the cloud, so its own traffic neither trips planned failures nor
 * shows up in the store's counts. For work that waits on the fake clock, start runs a task up to
 * its first wait and hands back a holder the test can inspect after moving the clock.
 */
#pragma once

// The embedded cloud with an owner of shop "S" signed in and its router "r1"
// tracked, behind a store that can fail reads and writes.

#include "platform/cloud/embedded/embedded_cloud.h"
#include "tests/support/cloud/faulty_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace qm::sales_test {

class SalesCloud : public ::testing::Test {
protected:
    // The order of these members matters: the cloud is built from dir and clock, and store from
    // the cloud, so each must stay below what it uses.
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    std::shared_ptr<cloud::EmbeddedCloud> cloud = std::make_shared<cloud::EmbeddedCloud>(
        cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
    cloud::FaultyStore store{cloud->documents()};
    QString ownerUid;

    void SetUp() override {
        ownerUid =
            test::run(cloud->accounts().signUp(QStringLiteral("owner@shop.test"), QStringLiteral("pass-word"))).uid;
        QVariantMap shop{{QStringLiteral("owner_id"), ownerUid},
                         {QStringLiteral("allowed_users"), QVariantList{ownerUid}}};
        test::run(cloud->documents().set(QStringLiteral("shops/S"), shop));
        setRouter(QStringLiteral("r1"), true);
        test::drainEvents();
    }
    void setRouter(const QString& id, const QVariant& tracking) {
        QVariantMap router{{QStringLiteral("shop_id"), QStringLiteral("S")},
                           {QStringLiteral("name"), id},
                           {QStringLiteral("allowed_ip"), QStringLiteral("0.0.0.0")}};
        // An invalid QVariant leaves the field out altogether, which differs from storing false.
        if (tracking.isValid()) router.insert(QStringLiteral("sale_tracking_enabled"), tracking);
        test::run(cloud->documents().set(QStringLiteral("routers/") + id, router));
    }
    std::optional<QVariantMap> doc(const QString& path) {
        const auto snap = test::run(cloud->documents().get(path));
        if (!snap.exists) return std::nullopt;
        return snap.data;
    }
};

// Runs a task without waiting for it; `done` and `value` tell how it ended.
template <typename T>
struct Started {
    bool done = false;
    T value{};
    QCoro::Task<> task;
};

template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> t, Started<T>* out) {
    out->value = co_await std::move(t);
    out->done = true;
}

// The coroutine writes through a raw pointer when it ends, so the holder sits on the heap at a
// fixed address and must be kept until done is true.
template <typename T>
std::unique_ptr<Started<T>> start(QCoro::Task<T> t) {
    auto s = std::make_unique<Started<T>>();
    s->task = runInto<T>(std::move(t), s.get());
    test::drainEvents();
    return s;
}

} // namespace qm::sales_test
