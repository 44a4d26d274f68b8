// The clock model's pure rules.
#include "core/scripts/voucher_marker.h"
#include "core/services/clock/clock_model.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

ClockReading usable(QString zone, std::optional<bool> autodetect, std::optional<bool> ntp) {
    ClockReading r;
    r.routerTime = at(2026, 3, 5, 12, 0, 30);
    r.trueTime = at(2026, 3, 5, 12, 0, 0);
    r.zoneName = std::move(zone);
    r.zoneAutodetect = autodetect;
    r.ntpEnabled = ntp;
    r.dateFormat = RouterDateFormat::iso;
    return r;
}

QString email(const char* digits) {
    return QStringLiteral("batch_1767225600000-e") + QLatin1String(digits) + QLatin1Char('@') +
           QLatin1String(kVoucherMarkerDomain);
}

TEST(ClockReading, SkewAndCorrectionNeedBothTimes) {
    const ClockReading r = usable(QStringLiteral("Asia/Yangon"), false, true);
    EXPECT_EQ(r.skewSeconds(), 30);
    EXPECT_EQ(r.correction(), seconds(-30));

    const ClockReading failed = ClockReading::failed(QStringLiteral("no answer"));
    EXPECT_FALSE(failed.usable());
    EXPECT_EQ(failed.skewSeconds(), std::nullopt);
    EXPECT_EQ(failed.correction(), std::nullopt);
    EXPECT_EQ(clockModeOf(failed, true), ClockMode::unknown);
}

TEST(ClockModel, GmtOffsetsLabelsAndSpans) {
    struct OffsetCase {
        std::optional<QString> text;
        std::optional<milliseconds> offset;
    };
    const OffsetCase offsets[] = {
        {QStringLiteral("+06:30"), hours(6) + minutes(30)},
        {QStringLiteral("  -05:00 "), -hours(5)},
        {QStringLiteral("+6:30"), hours(6) + minutes(30)},
        {QStringLiteral("+14:00"), hours(14)},
        {QStringLiteral("+15:00"), std::nullopt},
        {QStringLiteral("+06:60"), std::nullopt},
        {QStringLiteral("06:30"), std::nullopt},
        {QStringLiteral("+06:3"), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const OffsetCase& c : offsets)
        EXPECT_EQ(parseGmtOffset(c.text), c.offset) << c.text.value_or("(none)").toStdString();

    EXPECT_EQ(gmtLabel(hours(6) + minutes(30)), QStringLiteral("GMT+06:30"));
    EXPECT_EQ(gmtLabel(-(hours(3) + minutes(30))), QStringLiteral("GMT-03:30"));
    EXPECT_EQ(gmtLabel(milliseconds(0)), QStringLiteral("GMT+00:00"));

    struct SpanCase {
        milliseconds span;
        const char* text;
    };
    const SpanCase spans[] = {
        {milliseconds(59'900), "59s"},
        {seconds(60), "1m"},
        {-minutes(30), "30m"},
        {seconds(3599), "59m"},
        {hours(3) + minutes(5), "3h05m"},
        {-(hours(6) + minutes(30)), "6h30m"},
        {seconds(3700), "1h01m"},
        {milliseconds(900), "0s"},
    };
    for (const SpanCase& c : spans) EXPECT_EQ(clockSpan(c.span), QLatin1String(c.text)) << c.text;
}

TEST(ClockModel, ZonesAreFoundByNameAndRangoonIsYangon) {
    ASSERT_EQ(clockZones().size(), 9);
    EXPECT_EQ(clockZones().first().name, QStringLiteral("Asia/Kolkata"));
    EXPECT_EQ(clockZones().last().name, QStringLiteral("Asia/Seoul"));
    EXPECT_EQ(clockZoneNamed(QStringLiteral("Asia/Yangon")), &shopClockZone());
    EXPECT_EQ(clockZoneNamed(QStringLiteral("Asia/Rangoon")), &shopClockZone());
    EXPECT_EQ(shopClockZone().offset, hours(6) + minutes(30));
    EXPECT_EQ(clockZoneNamed(QStringLiteral("Asia/Bangkok"))->offset, hours(7));
    EXPECT_EQ(clockZoneNamed(QStringLiteral("UTC")), nullptr);
    EXPECT_EQ(clockZoneNamed(QStringLiteral("asia/yangon")), nullptr);
    EXPECT_EQ(clockZoneNamed(std::nullopt), nullptr);
}

TEST(ClockModel, ModeOfAReading) {
    struct Case {
        const char* zone;
        std::optional<bool> autodetect;
        std::optional<bool> ntp;
        std::optional<bool> setByHand;
        ClockMode mode;
    };
    const Case cases[] = {
        {"Asia/Yangon", true, true, std::nullopt, ClockMode::guessed},
        {"Asia/Yangon", std::nullopt, true, std::nullopt, ClockMode::automatic},
        {"Asia/Rangoon", false, true, false, ClockMode::automatic},
        {"Asia/Yangon", false, std::nullopt, std::nullopt, ClockMode::notAutomatic},
        {"Asia/Yangon", false, false, std::nullopt, ClockMode::notAutomatic},
        {"Asia/Bangkok", false, true, std::nullopt, ClockMode::notAutomatic},
        {"Asia/Yangon", true, true, true, ClockMode::byHand},
    };
    for (const Case& c : cases) {
        const ClockReading r = usable(QLatin1String(c.zone), c.autodetect, c.ntp);
        EXPECT_EQ(clockModeOf(r, c.setByHand), c.mode) << c.zone;
    }
    // Neither the skew nor the NTP synchronisation enters the judgement.
    ClockReading far = usable(QStringLiteral("Asia/Yangon"), false, true);
    far.routerTime = at(2025, 1, 1);
    far.ntpSynced = false;
    EXPECT_TRUE(isAutomaticClock(far));
}

TEST(ClockModel, OrderAndJumpLimits) {
    EXPECT_EQ(clockFixOrderFor(milliseconds(0)), ClockFixOrder::stampsThenClock);
    EXPECT_EQ(clockFixOrderFor(seconds(5)), ClockFixOrder::stampsThenClock);
    EXPECT_EQ(clockFixOrderFor(milliseconds(-1)), ClockFixOrder::clockThenStamps);

    const QDateTime router = at(2026, 3, 5, 10, 0);
    struct Case {
        std::optional<QDateTime> wipe;
        milliseconds correction;
        bool jumps;
    };
    const Case cases[] = {
        {std::nullopt, hours(2), false},         {router, hours(2), false},
        {router.addSecs(7200), hours(2), true},  {router.addSecs(60), hours(2), true},
        {router.addSecs(7201), hours(2), false}, {router.addSecs(-60), -hours(2), false},
        {router.addSecs(60), -hours(2), false},  {router.addMSecs(500), milliseconds(900), false},
    };
    for (const Case& c : cases) EXPECT_EQ(clockFixJumpsPast(c.wipe, c.correction, router), c.jumps);
}

TEST(ClockModel, CommentStampsMoveOnTheCalendar) {
    struct Case {
        const char* comment;
        milliseconds shift;
        std::optional<QString> moved;
    };
    const Case cases[] = {
        {"-at:2026-12-31 22:00:00 -et:2026-12-31 23:30:00 -dl:100", hours(1),
         QStringLiteral("-at:2026-12-31 23:00:00 -et:2027-01-01 00:30:00 -dl:100")},
        {"-et:2027-01-01 00:10:00 -at:2026-12-31 23:00:00", -minutes(30),
         QStringLiteral("-et:2026-12-31 23:40:00 -at:2026-12-31 22:30:00")},
        {"kept -at:2026-01-05 10:00:00", hours(1), std::nullopt},
        {"-et:2026-02-30 10:00:00", hours(1), std::nullopt},
        {"-et:1999-12-31 23:00:00", hours(1), std::nullopt},
        {"-at:2026-02-30 10:00:00 -et:2026-03-01 10:00:00", hours(1),
         QStringLiteral("-at:2026-02-30 10:00:00 -et:2026-03-01 11:00:00")},
        {"-et:2026-03-01 10:00", hours(1), std::nullopt},
        {"-et:2026-03-01 10:00:00 -et:2026-04-01 10:00:00", seconds(2),
         QStringLiteral("-et:2026-03-01 10:00:02 -et:2026-04-01 10:00:00")},
    };
    for (const Case& c : cases) EXPECT_EQ(shiftExpiryComment(QLatin1String(c.comment), c.shift), c.moved) << c.comment;
}

TEST(ClockModel, EmailStampMovesBeforeTheMarkerDomain) {
    const QString domain = QLatin1Char('@') + QLatin1String(kVoucherMarkerDomain);
    EXPECT_EQ(shiftExpiryEmail(QStringLiteral("  ") + email("20261231233000") + QStringLiteral(" "), hours(1)),
              email("20270101003000"));
    EXPECT_EQ(shiftExpiryEmail(email("20260301000000"), -seconds(1)), email("20260228235959"));
    // Nothing valid to move.
    for (const QString& e : {QStringLiteral("batch_1767225600000") + domain, email("20260230100000"),
                             email("20260301000000") + QStringLiteral("x"),
                             QStringLiteral("batch_1767225600000-e20260301000000x") + domain,
                             QStringLiteral("20260301000000@example.com")})
        EXPECT_EQ(shiftExpiryEmail(e, hours(1)), std::nullopt) << e.toStdString();
}

} // namespace
} // namespace qm
