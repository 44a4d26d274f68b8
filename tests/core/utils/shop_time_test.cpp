#include "core/utils/shop_time.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace qm {

TEST(ShopTime, IsUtcPlusSixThirtyWithoutFraction) {
    struct Case {
        QDateTime instant;
        QDateTime shop;
    };
    const Case cases[] = {
        {QDateTime(QDate(2026, 1, 31), QTime(17, 29, 59, 999), Qt::UTC), naiveDateTime({2026, 1, 31}, {23, 59, 59})},
        {QDateTime(QDate(2026, 12, 31), QTime(17, 30), Qt::UTC), naiveDateTime({2027, 1, 1}, {0, 0})},
        // An instant given in another zone is the same instant.
        {QDateTime(QDate(2024, 2, 29), QTime(1, 0), QTimeZone(3600)), naiveDateTime({2024, 2, 29}, {6, 30})},
    };
    for (const auto& c : cases) {
        const QDateTime got = myanmarNow(c.instant);
        EXPECT_EQ(got, c.shop) << c.instant.toString(Qt::ISODateWithMs).toStdString();
        EXPECT_EQ(got.timeSpec(), Qt::UTC);
    }
}

TEST(ShopTime, DefaultsToNow) {
    const QDateTime before = myanmarNow(QDateTime::currentDateTimeUtc()).addSecs(-1);
    const QDateTime got = myanmarNow();
    EXPECT_GE(got, before);
    EXPECT_LE(got, before.addSecs(3));
}

} // namespace qm
