#include "core/scripts/voucher_marker.h"
#include "core/utils/shop_time.h"
#include "core/vouchers/voucher_bucket.h"
#include "core/vouchers/voucher_stamps.h"
#include "core/vouchers/voucher_times.h"
#include "l10n/app_localizations.h"
#include "tests/core/vouchers/voucher_test_support.h"

#include <chrono>
#include <random>

#include <gtest/gtest.h>

using namespace qm;

using voucher_test::at;
using voucher_test::en;
using voucher_test::mail;
using voucher_test::my;

namespace voucher_times_test {

const QString kDayPlan = QStringLiteral("Day_1024:1:0:1:0:0:500:1:0:0:0:0");
const QString kWeekPlan = QStringLiteral("Week_0:1:0:7:0:0:2500:1:0:0:0:0");
const QString kMonthPlan = QStringLiteral("Month_0:1:1:0:0:0:9000:1:0:0:0:0");
const QString kGamerPlan = QStringLiteral("Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1");

// The same calendar carries worked out with the C++ calendar types.
QDateTime chronoAddTo(const QDateTime& t, const PlanWindow& w) {
    using namespace std::chrono;
    year_month ym = year(t.date().year()) / month(unsigned(t.date().month()));
    ym += months(w.months);
    const sys_seconds tp = sys_days(ym / day(1)) + days(t.date().day() - 1 + w.days) +
                           hours(t.time().hour() + w.hours) + minutes(t.time().minute() + w.minutes) +
                           seconds(t.time().second());
    const sys_days dp = floor<days>(tp);
    const year_month_day ymd(dp);
    const hh_mm_ss<seconds> hms(tp - dp);
    return at(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), int(hms.hours().count()),
              int(hms.minutes().count()), int(hms.seconds().count()));
}

QDateTime chronoAddSeconds(const QDateTime& t, qint64 s) {
    using namespace std::chrono;
    const sys_seconds tp =
        sys_days(year(t.date().year()) / month(unsigned(t.date().month())) / day(unsigned(t.date().day()))) +
        hours(t.time().hour()) + minutes(t.time().minute()) + seconds(t.time().second()) + seconds(s);
    const sys_days dp = floor<days>(tp);
    const year_month_day ymd(dp);
    const hh_mm_ss<seconds> hms(tp - dp);
    return at(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), int(hms.hours().count()),
              int(hms.minutes().count()), int(hms.seconds().count()));
}

} // namespace voucher_times_test

using namespace voucher_times_test;

TEST(PlanWindowTest, TimePlansOnly) {
    EXPECT_EQ(PlanWindow::ofTimePlan(kDayPlan), (PlanWindow{0, 1, 0, 0}));
    EXPECT_EQ(PlanWindow::ofTimePlan(kMonthPlan), (PlanWindow{1, 0, 0, 0}));
    EXPECT_EQ(PlanWindow::ofTimePlan(QStringLiteral("Mix_0:1:1: 2 :x:30:100:1:0:0:0:0")), (PlanWindow{1, 2, 0, 30}));
    EXPECT_EQ(PlanWindow::ofTimePlan(kGamerPlan), std::nullopt);
    EXPECT_EQ(PlanWindow::ofTimePlan(QStringLiteral("Zero_0:1:0:0:0:0:100:1:0:0:0:0")), std::nullopt);
    EXPECT_EQ(PlanWindow::ofTimePlan(QStringLiteral("default")), std::nullopt);
}

TEST(PlanWindowTest, CalendarCarries) {
    struct Case {
        QDateTime from;
        PlanWindow window;
        QDateTime want;
    };
    const Case cases[] = {
        {at(2025, 1, 31, 10), {1, 0, 0, 0}, at(2025, 3, 3, 10)},
        {at(2024, 1, 31, 10), {1, 0, 0, 0}, at(2024, 3, 2, 10)},
        {at(2026, 12, 15, 23, 30, 7), {0, 20, 0, 45}, at(2027, 1, 5, 0, 15, 7)},
        {at(2026, 11, 30), {14, 0, 0, 0}, at(2028, 1, 30)},
        {at(2026, 3, 5, 22), {0, 0, 30, 0}, at(2026, 3, 7, 4)},
        {at(2028, 2, 28, 12), {0, 1, 0, 0}, at(2028, 2, 29, 12)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.window.addTo(c.from), c.want) << c.from.toString(Qt::ISODate).toStdString();
}

// Many random windows and times, against the C++ calendar.
TEST(PlanWindowTest, RandomCarriesAgreeWithTheStandardCalendar) {
    std::mt19937 rng(6108);
    std::uniform_int_distribution<qint64> secs(0, 12LL * 365 * 86'400), mo(0, 14), dd(0, 40), hh(0, 50), mi(0, 130),
        shift(-20LL * 86'400, 400LL * 86'400);
    for (int i = 0; i < 20'000; ++i) {
        const QDateTime t = at(2024, 1, 1).addSecs(secs(rng));
        const PlanWindow w{mo(rng), dd(rng), hh(rng), mi(rng)};
        ASSERT_EQ(w.addTo(t), chronoAddTo(t, w)) << t.toString(Qt::ISODate).toStdString();
        const qint64 s = shift(rng);
        ASSERT_EQ(addRouterSeconds(t, s), chronoAddSeconds(t, s)) << t.toString(Qt::ISODate).toStdString() << " " << s;
    }
}

TEST(DerivedActivation, MonthEndsAreAmbiguous) {
    const PlanWindow month{1, 0, 0, 0};
    EXPECT_EQ(derivedActivation(at(2026, 3, 3, 10), month), std::nullopt); // 31 Jan and 3 Feb both end then
    EXPECT_EQ(derivedActivation(at(2026, 3, 15, 10), month), at(2026, 2, 15, 10));
    EXPECT_EQ(derivedActivation(at(2026, 3, 7, 10, 0, 5), PlanWindow{0, 7, 0, 0}), at(2026, 2, 28, 10, 0, 5));
    EXPECT_EQ(derivedActivation(at(2026, 1, 1, 1, 10), PlanWindow{0, 0, 2, 20}), at(2025, 12, 31, 22, 50));
}

// A window too large to hold on the calendar gives no time, and no activation
// is derived from it; a plan name can carry any such fields.
TEST(DerivedActivation, WindowsTooLargeToHoldGiveNoTime) {
    const QDateTime end = at(2026, 3, 15, 10, 30);
    const char* plans[] = {
        "Months_0:1:9223372036854775807:0:0:0:100:0:0:0:0:0",
        "Days_0:1:0:9223372036854775807:0:0:100:0:0:0:0:0",
        "Hours_0:1:0:0:9223372036854775807:0:100:0:0:0:0:0",
        "Minutes_0:1:0:0:0:153722867280912930:100:0:0:0:0:0",
        "Negative_0:1:-9223372036854775808:1:0:0:100:0:0:0:0:0",
        // Back past the first year of the calendar.
        "Ages_0:1:24313:1:0:0:100:0:0:0:0:0",
    };
    for (const char* plan : plans) {
        SCOPED_TRACE(plan);
        const std::optional<PlanWindow> w = PlanWindow::ofTimePlan(QString::fromLatin1(plan));
        ASSERT_TRUE(w);
        EXPECT_EQ(derivedActivation(end, *w), std::nullopt);
        const VoucherTimes t = VoucherTimes::of(QStringLiteral("-et:2026-03-15 10:30:00"), false, mail(),
                                                QString::fromLatin1(plan), std::nullopt, {}, false, end);
        EXPECT_EQ(t.activated, std::nullopt);
    }
    EXPECT_FALSE((PlanWindow{0, 0, 9'223'372'036'854'775'807, 0}).addTo(end).isValid());
    EXPECT_FALSE((PlanWindow{9'223'372'036'854'775'807, 0, 0, 0}).addTo(end).isValid());
    // Just inside: a window of 1,000 years still carries.
    EXPECT_EQ((PlanWindow{12'000, 0, 0, 0}).addTo(end), at(3026, 3, 15, 10, 30));
}

// For random activations the derivation gives the activation itself, or none
// exactly when another day near it ends at the same time.
TEST(DerivedActivation, RandomActivationsComeBackOrAreAmbiguous) {
    std::mt19937 rng(315);
    std::uniform_int_distribution<qint64> secs(0, 6LL * 365 * 86'400), mo(0, 13), dd(0, 31), hh(0, 30), mi(0, 90);
    int recovered = 0;
    for (int i = 0; i < 20'000; ++i) {
        const QDateTime activation = at(2025, 1, 1).addSecs(secs(rng));
        const PlanWindow w{mo(rng), dd(rng), hh(rng), mi(rng)};
        const QDateTime end = chronoAddTo(activation, w);
        const auto got = derivedActivation(end, w);
        if (got) {
            ASSERT_EQ(*got, activation) << end.toString(Qt::ISODate).toStdString();
            ++recovered;
            continue;
        }
        ASSERT_GT(w.months, 0) << "only month windows are ambiguous";
        int sameEnd = 0;
        for (int k = -6; k <= 6; ++k) sameEnd += chronoAddTo(activation.addDays(k), w) == end ? 1 : 0;
        ASSERT_GE(sameEnd, 2) << activation.toString(Qt::ISODate).toStdString();
    }
    EXPECT_GT(recovered, 15'000);
}

TEST(VoucherTimesTest, FromStampsPlanAndState) {
    const QDateTime now = at(2026, 3, 5, 18, 0);
    const QString dayStamps = QStringLiteral("-at:2026-03-05 10:00:00 -et:2026-03-06 10:00:00 -dl:1024");

    const VoucherTimes live = VoucherTimes::of(dayStamps, false, mail(), kDayPlan, std::nullopt, {}, false, now);
    EXPECT_EQ(live.activated, at(2026, 3, 5, 10));
    ASSERT_TRUE(live.end);
    EXPECT_EQ(live.end->kind, VoucherEndKind::endsAt);
    EXPECT_EQ(live.end->time, at(2026, 3, 6, 10));

    const VoucherTimes over =
        VoucherTimes::of(dayStamps, true, mail(), kDayPlan, std::nullopt, {}, false, at(2026, 3, 7));
    ASSERT_TRUE(over.end);
    EXPECT_EQ(over.end->kind, VoucherEndKind::endedAt);
    EXPECT_EQ(over.end->time, at(2026, 3, 6, 10));
    // Disabled before its end (its data ran out): no end is shown.
    EXPECT_FALSE(VoucherTimes::of(dayStamps, true, mail(), kDayPlan, std::nullopt, {}, false, now).end);

    const VoucherTimes lost = VoucherTimes::of(QStringLiteral("-et:2026-03-03 10:00:00"), false, mail(), kMonthPlan,
                                               std::nullopt, {}, false, now);
    EXPECT_EQ(lost.activated, std::nullopt);
    const VoucherTimes found = VoucherTimes::of(QStringLiteral("-et:2026-03-15 10:00:00"), false, mail(), kMonthPlan,
                                                std::nullopt, {}, false, now);
    EXPECT_EQ(found.activated, at(2026, 2, 15, 10));

    const VoucherTimes unused =
        VoucherTimes::of(QStringLiteral("printed"), false, mail(), kWeekPlan, std::nullopt, {}, false, now);
    ASSERT_TRUE(unused.end);
    EXPECT_EQ(unused.end->kind, VoucherEndKind::window);
    EXPECT_EQ(voucherEndText(en(), *unused.end), QStringLiteral("7 days from first login"));
    // Used without an end stamp (a plan with no validity left only "-at:"): no window shown.
    EXPECT_FALSE(VoucherTimes::of(QStringLiteral("-at:2026-03-05 10:00:00"), false, mail(), kWeekPlan, std::nullopt, {},
                                  false, now)
                     .end);
    EXPECT_FALSE(
        VoucherTimes::of(QStringLiteral("printed"), true, mail(), kWeekPlan, std::nullopt, {}, false, now).end);

    const QString uptime = QStringLiteral("-at:2026-03-05 10:00:00 -dl:0 -ut:18000");
    const QString stampedMail =
        QStringLiteral("batch_1765000000000-e20260305170000@") + QLatin1String(kVoucherMarkerDomain);
    const VoucherTimes online = VoucherTimes::of(uptime, false, stampedMail, kGamerPlan, 3600, {}, true, now);
    ASSERT_TRUE(online.end);
    EXPECT_EQ(online.end->kind, VoucherEndKind::useLeft);
    EXPECT_EQ(online.end->secondsLeft, 14'400);
    EXPECT_EQ(voucherEndText(en(), *online.end), QStringLiteral("about 4 h of use left"));
    EXPECT_EQ(VoucherTimes::of(uptime, false, stampedMail, kGamerPlan, 99'999, {}, false, now).end->secondsLeft, 0);
    EXPECT_FALSE(VoucherTimes::of(uptime, false, stampedMail, kGamerPlan, std::nullopt, {}, false, now).end);
    const VoucherTimes spent = VoucherTimes::of(uptime, true, stampedMail, kGamerPlan, 3600, {}, false, now);
    ASSERT_TRUE(spent.end);
    EXPECT_EQ(spent.end->kind, VoucherEndKind::endedAt);
    EXPECT_EQ(spent.end->time, at(2026, 3, 5, 17));

    // Created: the batch id in shop time, or the given instant, or none.
    EXPECT_EQ(live.created, myanmarNow(QDateTime::fromMSecsSinceEpoch(1'765'000'000'000LL, Qt::UTC)));
    EXPECT_EQ(VoucherTimes::of(dayStamps, false, QStringLiteral("x@y"), kDayPlan, std::nullopt, {}, false, now).created,
              std::nullopt);
    const QDateTime given = QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(
        VoucherTimes::of(dayStamps, false, QStringLiteral("x@y"), kDayPlan, std::nullopt, given, false, now).created,
        at(2026, 3, 1, 6, 30));
}

TEST(VoucherTimesTest, Texts) {
    EXPECT_EQ(voucherTimeText(at(2026, 3, 5, 9, 7)), QStringLiteral("5 Mar 09:07"));
    EXPECT_EQ(voucherTimeText(at(2026, 12, 25, 23, 59)), QStringLiteral("25 Dec 23:59"));
    struct Span {
        qint64 seconds;
        const char* text;
    };
    const Span spans[] = {{90'061, "1 day 1 h"},   {59, "0 min"},       {7'500, "2 h 5 min"},
                          {3'600, "1 h"},          {172'800, "2 days"}, {-5, "0 min"},
                          {86'399, "23 h 59 min"}, {300, "5 min"},      {259'260, "3 days"}};
    for (const Span& s : spans) EXPECT_EQ(voucherSpanText(en(), s.seconds), QString::fromLatin1(s.text)) << s.seconds;
    EXPECT_EQ(voucherWindowText(en(), {1, 2, 3, 4}), QStringLiteral("1 month 2 days 3 h 4 min"));
    EXPECT_EQ(voucherWindowText(en(), {2, 1, 0, 0}), QStringLiteral("2 months 1 day"));

    const VoucherEnd ends{std::nullopt, VoucherEndKind::endsAt, at(2026, 3, 6, 10, 5), std::nullopt, false};
    const VoucherEnd ended{std::nullopt, VoucherEndKind::endedAt, at(2026, 3, 6, 10, 5), std::nullopt, false};
    const VoucherEnd left{std::nullopt, VoucherEndKind::useLeft, std::nullopt, 7'500, false};
    EXPECT_EQ(voucherEndText(en(), ends), QStringLiteral("Ends 6 Mar 10:05"));
    EXPECT_EQ(voucherEndText(en(), ended), QStringLiteral("Ended 6 Mar 10:05"));
    EXPECT_EQ(voucherEndText(en(), left), QStringLiteral("2 h 5 min of use left"));
    EXPECT_EQ(voucherEndValue(en(), ends), QStringLiteral("2026-03-06 10:05"));
    EXPECT_EQ(voucherEndValue(en(), ended), QStringLiteral("Ended 2026-03-06 10:05"));
    EXPECT_EQ(voucherEndValue(en(), left), QStringLiteral("2 h 5 min of use left"));

    const QString mm = voucherEndText(my(), left);
    EXPECT_NE(mm, voucherEndText(en(), left));
    EXPECT_TRUE(mm.contains(QLatin1String("2")) && mm.contains(QLatin1String("5")));
    EXPECT_TRUE(voucherEndValue(my(), ended).contains(QLatin1String("2026-03-06 10:05")));
}
