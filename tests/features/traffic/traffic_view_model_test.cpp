// The Data Usage page's loads: the router, the period, overtaken and refused loads.

#include "core/utils/async.h"
#include "features/traffic/viewmodel/traffic_view_model.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace qm::traffic_view_model_tests {
namespace {

struct Read {
    QString routerId, from, to;
};

class TrafficViewModelTest : public ::testing::Test {
protected:
    // 10:00 shop time on 7 March 2026.
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(3, 30), QTimeZone::utc())};
    QList<Read> reads;
    QList<std::chrono::milliseconds> latencies; // one per read, then 0
    bool failDays = false;
    qint64 rxPerDay = 100;
    std::unique_ptr<TrafficViewModel> vm;

    void SetUp() override {
        TrafficViewModel::ReadDays days = [this](QString id, QString from, QString to) -> QCoro::Task<TrafficBuckets> {
            reads.append({id, from, to});
            const auto wait = latencies.isEmpty() ? std::chrono::milliseconds(0) : latencies.takeFirst();
            const bool fail = failDays;
            const qint64 rx = rxPerDay;
            if (wait.count() > 0) co_await delay(clock, wait);
            if (fail) throw AppException(QStringLiteral("[cloud_firestore/unavailable] The service is unavailable."));
            TrafficBuckets out;
            TrafficBucket b = TrafficBucket::empty(from);
            b.rx = rx;
            b.samples = 1;
            out.insert(from, b);
            co_return out;
        };
        TrafficViewModel::ReadCursor cursor = [](QString) -> QCoro::Task<TrafficCursor> { co_return TrafficCursor(); };
        vm = std::make_unique<TrafficViewModel>(days, cursor, clock);
    }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            clock.advance(std::chrono::milliseconds(100));
            test::drainEvents();
        }
    }
};

TEST_F(TrafficViewModelTest, AttachLoadsTheSelectedRoutersDay) {
    QSignalSpy changed(vm.get(), &TrafficViewModel::changed);
    test::run(vm->attach(QStringLiteral("r1")));
    ASSERT_EQ(reads.size(), 1);
    EXPECT_EQ(reads[0].from, "2026-03-07");
    EXPECT_EQ(reads[0].to, "2026-03-07");
    EXPECT_TRUE(vm->loaded());
    EXPECT_FALSE(vm->loading());
    EXPECT_EQ(vm->usage().rx, 100);
    EXPECT_TRUE(vm->periodIncludesToday());

    test::run(vm->attach(QStringLiteral("r1")));
    EXPECT_EQ(reads.size(), 1) << "the same router: nothing";
    test::run(vm->setPeriod(TrafficPeriod::day(QDate(2026, 3, 7))));
    EXPECT_EQ(reads.size(), 1) << "the default day chosen again: nothing";

    changed.clear();
    test::run(vm->attach(QStringLiteral("")));
    EXPECT_EQ(reads.size(), 1);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(vm->loaded());
    EXPECT_EQ(vm->usage().rx, 0);
    test::run(vm->load());
    EXPECT_EQ(reads.size(), 1) << "no router: no load";
}

TEST_F(TrafficViewModelTest, PeriodsOverAYearAreRefusedAndOvertakenAnswersDropped) {
    test::run(vm->attach(QStringLiteral("r1")));
    test::run(vm->setPeriod(TrafficPeriod::range(QDate(2025, 3, 7), QDate(2026, 3, 7))));
    EXPECT_EQ(reads.size(), 2) << "366 days load";
    EXPECT_FALSE(vm->error().has_value());

    latencies = {std::chrono::milliseconds(300)};
    rxPerDay = 1;
    detach(vm->setPeriod(TrafficPeriod::month(2026, 2)));
    EXPECT_TRUE(vm->loading());
    test::run(vm->setPeriod(TrafficPeriod::range(QDate(2025, 3, 6), QDate(2026, 3, 7))));
    EXPECT_EQ(vm->error(), QStringLiteral("range-too-wide"));
    EXPECT_EQ(reads.size(), 3) << "367 days read nothing";
    settle();
    EXPECT_EQ(vm->error(), QStringLiteral("range-too-wide")) << "the earlier answer is dropped";
    EXPECT_EQ(vm->usage().rx, 100) << "the refusal keeps what was shown";
    EXPECT_FALSE(vm->loading());

    // Two quick choices: the first answer arrives last and is never shown.
    latencies = {std::chrono::milliseconds(300), std::chrono::milliseconds(100)};
    rxPerDay = 7;
    detach(vm->setPeriod(TrafficPeriod::month(2026, 1)));
    rxPerDay = 9;
    detach(vm->setPeriod(TrafficPeriod::month(2026, 2)));
    clock.advance(std::chrono::milliseconds(150));
    test::drainEvents();
    EXPECT_FALSE(vm->loading());
    EXPECT_EQ(vm->usage().rx, 9);
    settle();
    EXPECT_EQ(vm->usage().rx, 9);
    EXPECT_EQ(vm->usage().days.size(), 28);
}

TEST_F(TrafficViewModelTest, AFailedReadKeepsTheFiguresUntilTheNextGoodOne) {
    test::run(vm->attach(QStringLiteral("r1")));
    failDays = true;
    test::run(vm->load());
    EXPECT_EQ(vm->error(), QStringLiteral("read-failed"));
    EXPECT_EQ(vm->usage().rx, 100);
    EXPECT_TRUE(vm->loaded());
    failDays = false;
    rxPerDay = 5;
    test::run(vm->load());
    EXPECT_FALSE(vm->error().has_value());
    EXPECT_EQ(vm->usage().rx, 5);
}

TEST_F(TrafficViewModelTest, TheDefaultDayFollowsTheShopsMidnight) {
    test::run(vm->attach(QStringLiteral("r1")));
    clock.setWallTime(QDateTime(QDate(2026, 3, 7), QTime(17, 31), QTimeZone::utc()));
    EXPECT_EQ(vm->period(), TrafficPeriod::day(QDate(2026, 3, 8)));
    EXPECT_EQ(vm->usage().days.first().key, "2026-03-07") << "until the next load";
}

TEST(TrafficPeriodLabel, EachKind) {
    EXPECT_EQ(trafficPeriodLabel(TrafficPeriod::day(QDate(2025, 3, 5))), "Mar 05, 2025");
    EXPECT_EQ(trafficPeriodLabel(TrafficPeriod::range(QDate(2025, 3, 15), QDate(2025, 3, 1))), "01/03/25 - 15/03/25");
    EXPECT_EQ(trafficPeriodLabel(TrafficPeriod::month(2025, 3)), "March 2025");
    EXPECT_EQ(trafficPeriodLabel(TrafficPeriod::year(2025)), "2025");
}

} // namespace
} // namespace qm::traffic_view_model_tests
