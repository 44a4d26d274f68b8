#include "core/vouchers/router_date.h"
#include "tests/core/vouchers/voucher_test_support.h"

#include <chrono>
#include <random>

#include <gtest/gtest.h>

using namespace qm;

using voucher_test::at;

TEST(RouterDate, FormsOfADateText) {
    struct Case {
        const char* date;
        std::optional<RouterDateFormat> form;
    };
    const Case cases[] = {
        {"2024-01-05", RouterDateFormat::iso},
        {"jan/05/2024", RouterDateFormat::legacy},
        {"Jan/05/2024", RouterDateFormat::legacy},
        {"JAN/5/2024", RouterDateFormat::legacy},
        {" 2024-01-05 ", RouterDateFormat::iso},
        {"2024-1-31", std::nullopt},
        {"january/31/2024", std::nullopt},
        {"jan/31/24", std::nullopt},
        {"", std::nullopt},
        {"2024-01-05 10:00:00", std::nullopt},
        {"١٢٣٤-01-05", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(routerDateFormatOf(QString::fromUtf8(c.date)), c.form) << c.date;
}

TEST(RouterDate, ReadsBothFormsAndRefusesWhatIsNoTime) {
    struct Case {
        const char* date;
        const char* time;
        std::optional<QDateTime> want;
    };
    const Case cases[] = {
        {"jan/05/2024", "7:05", at(2024, 1, 5, 7, 5, 0)},
        {"Jan/05/2024", "07:05:09", at(2024, 1, 5, 7, 5, 9)},
        {"2024-01-05", "07:05", at(2024, 1, 5, 7, 5, 0)},
        {"  2024-01-31 ", " 23:59:59 ", at(2024, 1, 31, 23, 59, 59)},
        {"dec/31/2025", "00:00:00", at(2025, 12, 31)},
        {"2024-02-29", "12:00", at(2024, 2, 29, 12)},
        {"2025-02-29", "12:00", std::nullopt},
        {"feb/30/2024", "12:00", std::nullopt},
        {"2024-04-31", "12:00", std::nullopt},
        {"2024-13-01", "12:00", std::nullopt},
        {"2024-00-10", "12:00", std::nullopt},
        {"2024-01-00", "12:00", std::nullopt},
        {"abc/05/2024", "12:00", std::nullopt},
        {"2024-1-31", "12:00", std::nullopt},
        {"january/31/2024", "12:00", std::nullopt},
        {"2024-01-31", "24:00", std::nullopt},
        {"2024-01-31", "12:60", std::nullopt},
        {"2024-01-31", "12:5", std::nullopt},
        {"2024-01-31", "12:05:60", std::nullopt},
        {"2024-01-31", "123:00", std::nullopt},
        {"2024-01-31", "", std::nullopt},
        {"", "12:00", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = parseRouterDateTime(QString::fromLatin1(c.date), QString::fromLatin1(c.time));
        EXPECT_EQ(got, c.want) << c.date << " " << c.time;
        if (got) {
            EXPECT_EQ(got->timeSpec(), Qt::UTC) << "router times carry no zone";
        }
    }
}

TEST(RouterDate, WritesTheRoutersForm) {
    EXPECT_EQ(routerDateOf(at(2024, 1, 5, 10), RouterDateFormat::iso), QStringLiteral("2024-01-05"));
    EXPECT_EQ(routerDateOf(at(2024, 1, 5, 10), RouterDateFormat::legacy), QStringLiteral("jan/05/2024"));
    EXPECT_EQ(routerDateOf(at(2031, 12, 31), RouterDateFormat::legacy), QStringLiteral("dec/31/2031"));
    EXPECT_EQ(routerDateOf(at(999, 3, 7), RouterDateFormat::iso), QStringLiteral("0999-03-07"));
}

// Every day of random months, valid or not, judged against the C++ calendar;
// what reads back writes the same text in both forms.
TEST(RouterDate, RandomDaysAgreeWithTheStandardCalendar) {
    std::mt19937 rng(20240105);
    std::uniform_int_distribution<int> year(1970, 2100), month(1, 12), day(1, 31), hour(0, 23), minute(0, 59);
    for (int i = 0; i < 5000; ++i) {
        const int y = year(rng), m = month(rng), d = day(rng), h = hour(rng), mi = minute(rng), s = minute(rng);
        const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(m)),
                                              std::chrono::day(unsigned(d))};
        const QString iso =
            QStringLiteral("%1-%2-%3").arg(y).arg(m, 2, 10, QLatin1Char('0')).arg(d, 2, 10, QLatin1Char('0'));
        const QString time =
            QStringLiteral("%1:%2:%3").arg(h).arg(mi, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
        const auto got = parseRouterDateTime(iso, time);
        ASSERT_EQ(got.has_value(), ymd.ok()) << iso.toStdString();
        if (!got) continue;
        EXPECT_EQ(*got, at(y, m, d, h, mi, s));
        for (const RouterDateFormat form : {RouterDateFormat::iso, RouterDateFormat::legacy}) {
            const QString written = routerDateOf(*got, form);
            EXPECT_EQ(routerDateFormatOf(written), form);
            EXPECT_EQ(parseRouterDateTime(written, time), got) << written.toStdString();
        }
    }
}
