#include "core/utils/auto_delete_interval.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(AutoDeleteIntervalTest, FromWireReadsAndClamps) {
    const struct {
        std::optional<QString> wire;
        std::int64_t seconds;
    } cases[] = {
        {std::nullopt, 5'400},
        {QString(), 5'400},
        {QStringLiteral("   "), 5'400},
        {QStringLiteral("days"), 5'400},
        {QStringLiteral("0d"), 5'400},
        {QStringLiteral("-2d"), 5'400},
        {QStringLiteral("3y"), 5'400},
        {QStringLiteral("1.5d"), 5'400},
        {QStringLiteral("d"), 5'400},
        {QStringLiteral(" 2D "), 172'800},
        {QStringLiteral("1w"), 604'800},
        {QStringLiteral("30m"), 5'400},
        {QStringLiteral("400d"), 31'536'000},
        {QStringLiteral("5401s"), 5'401},
        {QStringLiteral("36h"), 129'600},
        {QStringLiteral("99999999999999999999d"), 5'400},
        {QStringLiteral("9999999999999d"), 31'536'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutoDeleteInterval::fromWire(c.wire).seconds(), c.seconds) << c.wire.value_or("<none>").toStdString();
    }
}

TEST(AutoDeleteIntervalTest, FormsOfSeconds) {
    const struct {
        std::int64_t seconds;
        const char* wire;
        const char* routerOs;
        AutoDeleteUnit unit;
        std::int64_t amount;
    } cases[] = {
        {5'400, "90m", "01:30:00", AutoDeleteUnit::minutes, 90},
        {86'400, "1d", "1d00:00:00", AutoDeleteUnit::days, 1},
        {129'600, "36h", "1d12:00:00", AutoDeleteUnit::hours, 36},
        {5'401, "90m", "01:30:01", AutoDeleteUnit::minutes, 90},
        {90'061, "1501m", "1d01:01:01", AutoDeleteUnit::minutes, 1501},
        {864'000, "10d", "10d00:00:00", AutoDeleteUnit::days, 10},
        {300, "5m", "00:05:00", AutoDeleteUnit::minutes, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const AutoDeleteInterval i(c.seconds);
        EXPECT_EQ(i.wire(), QString::fromLatin1(c.wire));
        EXPECT_EQ(i.routerOs(), QString::fromLatin1(c.routerOs));
        EXPECT_EQ(i.unit(), c.unit);
        EXPECT_EQ(i.amount(), c.amount);
    }
    EXPECT_EQ(AutoDeleteInterval::kSchedulerRun.routerOs(), "00:05:00");
    EXPECT_EQ(AutoDeleteInterval(5'400).toString(), "AutoDeleteInterval(90m)");
    // The wire form reads back as the same interval when it is whole units.
    EXPECT_EQ(AutoDeleteInterval::fromWire(AutoDeleteInterval(129'600).wire()), AutoDeleteInterval(129'600));
}

TEST(AutoDeleteIntervalTest, BoundsPresetsAndOf) {
    EXPECT_EQ(AutoDeleteInterval::of(1, AutoDeleteUnit::hours).seconds(), 5'400);
    EXPECT_EQ(AutoDeleteInterval::of(2, AutoDeleteUnit::days).seconds(), 172'800);
    EXPECT_EQ(AutoDeleteInterval::of(366, AutoDeleteUnit::days).seconds(), 31'536'000);
    EXPECT_EQ(AutoDeleteInterval::ofSeconds(-5).seconds(), 5'400);
    EXPECT_EQ(AutoDeleteInterval::kDefault.seconds(), 5'400);
    EXPECT_TRUE(AutoDeleteInterval(86'400).isPreset());
    EXPECT_TRUE(AutoDeleteInterval::of(10, AutoDeleteUnit::days).isPreset());
    EXPECT_FALSE(AutoDeleteInterval(172'800).isPreset());
    EXPECT_FALSE(AutoDeleteInterval(5'400) == AutoDeleteInterval(5'401));
}

TEST(AutoDeleteIntervalTest, InputErrors) {
    using E = AutoDeleteInputError;
    const struct {
        const char* typed;
        AutoDeleteUnit unit;
        std::optional<E> error;
    } cases[] = {
        {"89", AutoDeleteUnit::minutes, E::tooShort},
        {"90", AutoDeleteUnit::minutes, std::nullopt},
        {" 365 ", AutoDeleteUnit::days, std::nullopt},
        {"366", AutoDeleteUnit::days, E::tooLong},
        {"1.5", AutoDeleteUnit::days, E::notANumber},
        {"0", AutoDeleteUnit::days, E::notANumber},
        {"-3", AutoDeleteUnit::hours, E::notANumber},
        {"abc", AutoDeleteUnit::hours, E::notANumber},
        {"   ", AutoDeleteUnit::hours, E::empty},
        {"1", AutoDeleteUnit::hours, E::tooShort},
        {"8760", AutoDeleteUnit::hours, std::nullopt},
        {"8761", AutoDeleteUnit::hours, E::tooLong},
        {"99999999999999999999", AutoDeleteUnit::days, E::tooLong},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutoDeleteInterval::errorFor(QString::fromLatin1(c.typed), c.unit), c.error) << c.typed;
    }
}
