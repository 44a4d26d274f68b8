#include "core/services/reports/report_service.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace qm::report_service_test {

TEST(ReportService, OneReportPerRouterMemberDayAndPlan) {
    FakeClock clock(QDateTime(QDate(2026, 3, 7), QTime(23, 59)));
    cloud::InMemoryDocumentStore store(clock);
    ReportService reports(&store, &clock);
    const QString a = test::run(reports.getOrCreateReportId(QStringLiteral("1 Day"), QStringLiteral("r1"),
                                                            QStringLiteral("s1"), QStringLiteral("Aye")));
    EXPECT_EQ(test::run(reports.getOrCreateReportId(QStringLiteral("1 Day"), QStringLiteral("r1"), QStringLiteral("s1"),
                                                    QStringLiteral("Aye"))),
              a);
    for (const auto& [plan, router, user] :
         {std::tuple{"3 Days", "r1", "Aye"}, std::tuple{"1 Day", "r2", "Aye"}, std::tuple{"1 Day", "r1", "Bo"}})
        EXPECT_NE(test::run(reports.getOrCreateReportId(QString::fromLatin1(plan), QString::fromLatin1(router),
                                                        QStringLiteral("s1"), QString::fromLatin1(user))),
                  a);
    clock.advance(std::chrono::minutes(2)); // the next local day
    EXPECT_NE(test::run(reports.getOrCreateReportId(QStringLiteral("1 Day"), QStringLiteral("r1"), QStringLiteral("s1"),
                                                    QStringLiteral("Aye"))),
              a);

    const auto doc = test::run(store.get(QStringLiteral("shops/s1/reports/") + a));
    EXPECT_EQ(doc.data.value(QStringLiteral("date")).toString(), "2026-03-07");
    for (const char* counter : {"printed", "used", "total", "virtual", "virtual_used", "virtual_total"})
        EXPECT_EQ(doc.data.value(QString::fromLatin1(counter)).toLongLong(), 0) << counter;

    test::run(reports.incrementPrinted(false, a, QStringLiteral("s1"), 50));
    test::run(reports.incrementPrinted(false, a, QStringLiteral("s1"), 20));
    test::run(reports.incrementPrinted(true, a, QStringLiteral("s1"), 5));
    const auto after = test::run(store.get(QStringLiteral("shops/s1/reports/") + a));
    EXPECT_EQ(after.data.value(QStringLiteral("printed")).toLongLong(), 70);
    EXPECT_EQ(after.data.value(QStringLiteral("virtual")).toLongLong(), 5);
}

} // namespace qm::report_service_test
