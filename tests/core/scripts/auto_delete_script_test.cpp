#include "core/scripts/auto_delete_script.h"

#include "core/scripts/router_artefacts.h"
#include "tests/core/scripts/script_check_support.h"

#include <gtest/gtest.h>

namespace {

using qm::AutoDeleteMode;

TEST(AutoDeleteScript, KeepTextIsGuardedKeepLineFloorThenHeader) {
    const QString s = qm::autoDeleteScriptSource(AutoDeleteMode::keep, qm::AutoDeleteInterval(86'400));
    ASSERT_TRUE(scriptcheck::parses(s));
    const QString guard = qm::scriptRunGuard(QStringLiteral("Quillmeade auto-delete"),
                                             QStringLiteral("quillmeade_auto_delete"), QStringLiteral("Ad"));
    ASSERT_TRUE(s.startsWith(guard));
    const QString rest = s.mid(guard.size());
    EXPECT_TRUE(rest.startsWith(QStringLiteral(":local keep 86400\n:local keepFloor 5400\n"
                                               ":if ($keep < $keepFloor) do={ :set keep $keepFloor }\n"
                                               "# Quillmeade auto-delete ad-v7\n")));
    EXPECT_EQ(qm::autoDeleteKeepOf(s), 86'400);
    EXPECT_FALSE(qm::autoDeleteIsForcedSource(s));
    // Judged back: current, no migration.
    EXPECT_EQ(qm::autoDeleteModeOf(QStringLiteral("ad-v7"), s), AutoDeleteMode::keep);
    EXPECT_EQ(qm::autoDeleteModeOf(std::nullopt, s), AutoDeleteMode::keep);
    EXPECT_FALSE(qm::autoDeleteMigrationOf(QStringLiteral("ad-v7"), s).has_value());
}

TEST(AutoDeleteScript, ForcedTextKeeps5400AndReadsAsForced) {
    const QString& s = qm::autoDeleteForcedScriptSource();
    ASSERT_TRUE(scriptcheck::parses(s));
    EXPECT_EQ(&qm::autoDeleteForcedScriptSource(), &s); // built once
    EXPECT_EQ(qm::autoDeleteScriptSource(AutoDeleteMode::forced, qm::AutoDeleteInterval(86'400)), s);
    EXPECT_EQ(qm::autoDeleteKeepOf(s), 5'400);
    EXPECT_TRUE(qm::autoDeleteIsForcedSource(s));
    EXPECT_EQ(qm::autoDeleteModeOf(QString(), s), AutoDeleteMode::forced);
    EXPECT_EQ(qm::autoDeleteModeOf(QStringLiteral("something"), s), AutoDeleteMode::forced);
    EXPECT_FALSE(qm::autoDeleteMigrationOf(QStringLiteral("ad-v7-forced-t"), s).has_value());
    EXPECT_EQ(qm::autoDeleteVersionFor(AutoDeleteMode::forced), QStringLiteral("ad-v7-forced-t"));
    EXPECT_EQ(qm::autoDeleteVersionFor(AutoDeleteMode::keep), QStringLiteral("ad-v7"));
}

TEST(AutoDeleteScript, TouchesOnlyVouchersCarryingTheBatchMarker) {
    const QString s = qm::autoDeleteScriptSourceFor(qm::AutoDeleteInterval(7'200));
    // The one read of the expired users is limited to the batch marker, and each
    // row is checked again for the marker domain before it is stamped or removed.
    EXPECT_TRUE(s.contains(QStringLiteral("print as-value where disabled=yes && email~\"^batch_\"]")));
    EXPECT_TRUE(s.contains(QStringLiteral("[:find $em \"@vouchers.quillmeade.local\"]")));
    EXPECT_EQ(s.count(QStringLiteral("/ip hotspot user print")), 1);
    EXPECT_FALSE(s.contains(QStringLiteral("/ppp")));
    EXPECT_TRUE(
        s.contains(QStringLiteral("Quillmeade auto-delete: the router clock reads before 2026 - nothing stamped "
                                  "or removed this run")));
    EXPECT_TRUE(s.contains(QStringLiteral(":if ($now >= 20260101000000)")));
}

TEST(AutoDeleteKeepLine, IsTheLocalDeclaration) {
    EXPECT_EQ(qm::autoDeleteKeepLine(5400), QStringLiteral(":local keep 5400\n"));
}

TEST(AutoDeleteReading, KeepSecondsAndForcedHeaderOfInstalledTexts) {
    EXPECT_EQ(qm::autoDeleteKeepOf(QStringLiteral("# x\r\n:local keep 3600 \t\r\n:local keep 99\n")), 3'600);
    EXPECT_EQ(qm::autoDeleteKeepOf(QStringLiteral(":local keep 36x\n")), std::nullopt);
    EXPECT_EQ(qm::autoDeleteKeepOf(QStringLiteral("  :local keep 10\n")), std::nullopt);
    EXPECT_TRUE(qm::autoDeleteIsForcedSource(QStringLiteral("a\n# Quillmeade auto-delete ad-v5-forced-t \r\nb")));
    EXPECT_FALSE(qm::autoDeleteIsForcedSource(QStringLiteral("# Quillmeade auto-delete ad-v5-forced-t2\n")));
    // The text installed before the runs read a voucher again before writing it.
    EXPECT_TRUE(qm::autoDeleteIsForcedSource(QStringLiteral("# Quillmeade auto-delete ad-v6-forced-t\n")));
}

TEST(AutoDeleteReading, ModeOfVersionWordsAndSources) {
    struct Case {
        std::optional<QString> version;
        std::optional<QString> source;
        AutoDeleteMode mode;
    };
    const QString keepSource = QStringLiteral(":local keep 86400\n");
    const Case cases[] = {
        {QStringLiteral("ad-v7-forced-t"), std::nullopt, AutoDeleteMode::forced},
        {QStringLiteral("ad-v6-forced-t"), std::nullopt, AutoDeleteMode::forced},
        {QStringLiteral("ad-v5-forced-t"), std::nullopt, AutoDeleteMode::forced},
        {QStringLiteral(" ad-v1 "), std::nullopt, AutoDeleteMode::forced},
        {QStringLiteral("ad-v2"), keepSource, AutoDeleteMode::forced},
        {QStringLiteral("ad-v5-forced"), std::nullopt, AutoDeleteMode::forced},
        {QStringLiteral("ad-v7"), std::nullopt, AutoDeleteMode::keep},
        {QStringLiteral("ad-v6"), std::nullopt, AutoDeleteMode::keep},
        {QStringLiteral("ad-v5"), std::nullopt, AutoDeleteMode::keep},
        {QStringLiteral("ad-v3"), std::nullopt, AutoDeleteMode::keep},
        {QStringLiteral("ad-v4"), std::nullopt, AutoDeleteMode::keep},
        {QString(), std::nullopt, AutoDeleteMode::forced},
        {std::nullopt, std::nullopt, AutoDeleteMode::forced},
        {QStringLiteral("hand"), keepSource, AutoDeleteMode::keep},
        {QStringLiteral("hand"), QStringLiteral(":log info x\n"), AutoDeleteMode::forced},
        {QStringLiteral("hand"), keepSource + QStringLiteral("# Quillmeade auto-delete ad-v5-forced-t\n"),
         AutoDeleteMode::forced},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qm::autoDeleteModeOf(c.version, c.source), c.mode)
            << c.version.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(AutoDeleteReading, MigrationOfOlderInstalls) {
    using M = qm::AutoDeleteMigration;
    struct Case {
        std::optional<QString> version;
        std::optional<QString> source;
        std::optional<M> migration;
    };
    const Case cases[] = {
        {QStringLiteral("ad-v7"), QStringLiteral(":local keep 10\n"), std::nullopt},
        {QStringLiteral("ad-v7-forced-t"), std::nullopt, std::nullopt},
        // The text whose re-reads and writes were separate commands: upgraded in place like ad-v5.
        {QStringLiteral("ad-v6"), QStringLiteral(":local keep 10\n"), std::nullopt},
        {QStringLiteral("ad-v6-forced-t"), std::nullopt, std::nullopt},
        // The text before the runs read a voucher again: upgraded in place, its mode and the record's keep.
        {QStringLiteral("ad-v5"), QStringLiteral(":local keep 10\n"), std::nullopt},
        {QStringLiteral("ad-v5-forced-t"), std::nullopt, std::nullopt},
        {QStringLiteral("ad-v5-forced"), std::nullopt, std::nullopt},
        {QStringLiteral("ad-v4"), QStringLiteral(":local keep 3600\n"), M{AutoDeleteMode::forced, std::nullopt, 3600}},
        {QStringLiteral("ad-v4"), QStringLiteral(":local keep 86400\n"), M{AutoDeleteMode::keep, 86400, 86400}},
        {QStringLiteral("ad-v3"), std::nullopt, M{AutoDeleteMode::keep, std::nullopt, std::nullopt}},
        {QStringLiteral("ad-v3"), QStringLiteral(":log info x\n"),
         M{AutoDeleteMode::forced, std::nullopt, std::nullopt}},
        {QStringLiteral("ad-v1"), std::nullopt, M{AutoDeleteMode::forced, std::nullopt, std::nullopt}},
        {QString(), QStringLiteral(":local keep 86400\n# Quillmeade auto-delete ad-v5-forced-t\n"),
         M{AutoDeleteMode::forced, std::nullopt, std::nullopt}},
        {QString(), QStringLiteral(":local keep 5400\n"), M{AutoDeleteMode::keep, 5400, 5400}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qm::autoDeleteMigrationOf(c.version, c.source), c.migration)
            << c.version.value_or(QStringLiteral("<none>")).toStdString();
    }
    EXPECT_EQ(qm::autoDeleteModeToWrite(QStringLiteral("ad-v4"), QStringLiteral(":local keep 3600\n")),
              AutoDeleteMode::forced);
    EXPECT_EQ(qm::autoDeleteModeToWrite(QStringLiteral("ad-v5"), std::nullopt), AutoDeleteMode::keep);
}

TEST(AutoDeleteStamp, NowNumberAndStampReading) {
    EXPECT_EQ(qm::autoDeleteNowNum(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC)), 20260304050607LL);
    EXPECT_EQ(qm::autoDeleteStampOf(QStringLiteral("printed -xd:20260304050607")), QStringLiteral("20260304050607"));
    EXPECT_EQ(qm::autoDeleteStampOf(QStringLiteral("-xd:20260304050607 -et:x")), QStringLiteral("20260304050607"));
    EXPECT_EQ(qm::autoDeleteStampOf(QStringLiteral("printed -xd:2026030")), std::nullopt);
    EXPECT_EQ(qm::autoDeleteStampOf(QStringLiteral("printed -xd:2026030405060a")), std::nullopt);
    EXPECT_EQ(qm::autoDeleteStampOf(QStringLiteral("printed")), std::nullopt);
    EXPECT_EQ(qm::autoDeleteStampTime(QStringLiteral("-xd:20260304050607")),
              QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    const char* bad[] = {"-xd:20261304050607", "-xd:20260300050607", "-xd:20260304240607",
                         "-xd:20260304056007", "-xd:20260304050660", "-xd:20260231050607"};
    for (const char* b : bad) EXPECT_EQ(qm::autoDeleteStampTime(QString::fromLatin1(b)), std::nullopt) << b;
}

TEST(AutoDeleteStamp, StrippingTheStamp) {
    EXPECT_EQ(qm::withoutAutoDeleteStamp(QStringLiteral("printed -xd:20260304050607 last")),
              QStringLiteral("printed last"));
    EXPECT_EQ(qm::withoutAutoDeleteStamp(QStringLiteral("-xd:20260304050607")), QString());
    EXPECT_EQ(qm::withoutAutoDeleteStamp(QStringLiteral("printed -xd:bad")), QStringLiteral("printed"));
    EXPECT_EQ(qm::withoutAutoDeleteStamp(QStringLiteral(" no stamp ")), QStringLiteral(" no stamp "));
}

} // namespace
