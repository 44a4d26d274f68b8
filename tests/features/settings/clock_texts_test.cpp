// The router clock texts, in English and Myanmar.
#include "features/settings/model/clock_texts.h"

#include <gtest/gtest.h>

namespace qm::clock_texts_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Each language is looked up by name, so these tests do not depend on the locale the program is
// running in.
const AppLocalizations& en() { return AppLocalizations::lookup(QStringLiteral("en")); }
const AppLocalizations& my() { return AppLocalizations::lookup(QStringLiteral("my")); }

// The results build on one another: partly is a copy of ok, and lost a copy of refused, so each
// step shows which line a changed field adds or replaces.
TEST(ClockTexts, ReportLinesAndTitles) {
    ClockFixResult ok;
    ok.changed = true;
    // A change with no error gives one line with the count, even when the count is 0.
    EXPECT_EQ(clockReportLines(en(), ok, std::nullopt),
              QStringList{QStringLiteral("Router clock changed. 0 voucher(s) kept their remaining time.")});
    EXPECT_EQ(clockReportTitle(en(), ok), QStringLiteral("Router clock changed"));

    // The error takes the place of the count line, so the 3 moved vouchers are not mentioned.
    // After it come the vouchers that were not moved, then the caller's note.
    ClockFixResult partly = ok;
    partly.movedCount = 3;
    partly.error = QStringLiteral("The clock was set, but ...");
    partly.notMoved = {QStringLiteral("K7PQ"), QStringLiteral("M3XR")};
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(clockReportLines(en(), partly, QStringLiteral("note kept")),
              (QStringList{QStringLiteral("The clock was set, but ..."),
                           QStringLiteral("These vouchers could not be moved with the clock, so their time left "
                                          "changed. Check them and extend by hand if needed: K7PQ, M3XR"),
                           QStringLiteral("note kept")}));
    // The title follows whether the clock changed, not whether there was an error.
    EXPECT_EQ(clockReportTitle(en(), partly), QStringLiteral("Router clock changed"));

    // The changed flag is not set here, so the title says the clock was not changed and leftMoved
    // is worded as certain extra time.
    ClockFixResult refused;
    refused.error = QStringLiteral("The router refused the clock change: x");
    refused.leftMoved = {QStringLiteral("A1")};
    EXPECT_EQ(clockReportLines(en(), refused, std::nullopt),
              (QStringList{QStringLiteral("The router refused the clock change: x"),
                           QStringLiteral("These vouchers had been moved and could not be put back, so they have "
                                          "extra time: A1")}));
    EXPECT_EQ(clockReportTitle(en(), refused), QStringLiteral("Router clock not changed"));

    // With unconfirmed set, the copied error text is no longer shown: a fixed sentence replaces
    // it, and the voucher line turns conditional because nobody knows whether the clock moved.
    ClockFixResult lost = refused;
    lost.unconfirmed = true;
    lost.leftMoved = {QStringLiteral("A1"), QStringLiteral("B2")};
    EXPECT_EQ(clockReportLines(en(), lost, std::nullopt),
              (QStringList{QStringLiteral("The router did not answer, so it is not known whether the clock changed. "
                                          "Check the router clock on this screen again."),
                           QStringLiteral("These vouchers were moved with the change and left as they are. If the "
                                          "clock did not change, they have extra time: A1, B2")}));
    EXPECT_EQ(clockReportTitle(en(), lost), QStringLiteral("Change not confirmed"));

    // The service's own texts and the names stay as they are in Myanmar.
    const QStringList mine = clockReportLines(my(), partly, std::nullopt);
    EXPECT_EQ(mine.first(), QStringLiteral("The clock was set, but ..."));
    EXPECT_TRUE(mine.at(1).endsWith(QStringLiteral("K7PQ, M3XR")));
    // The names match in both languages, so the difference has to come from the translated
    // sentence around them.
    EXPECT_NE(mine.at(1), clockReportLines(en(), partly, std::nullopt).at(1));
}

TEST(ClockTexts, LocksMovesAndThePppoeNote) {
    // Day and month are both below 10 and differ, so a swapped order or a lost leading zero would
    // show in the text.
    const QDateTime wipe(QDate(2026, 3, 5), QTime(7, 5), Qt::UTC);
    EXPECT_EQ(clockLockText(en(), ClockLock::voucherWipe, wipe),
              QStringLiteral("The clock is locked: a voucher expire time is set for 05/03/2026  07:05, and changing "
                             "the clock would move it. Cancel it on the Vouchers screen, or wait until it has run."));
    // A lock whose time is not known still gives the full sentence, with a question mark for the
    // time.
    EXPECT_TRUE(clockLockText(en(), ClockLock::voucherWipe, std::nullopt).contains(QStringLiteral(" set for ?, ")));
    EXPECT_EQ(clockLockText(en(), ClockLock::vlanRollback, std::nullopt),
              QStringLiteral("The clock is locked: a network layout change is still being checked. Try again in a few "
                             "minutes."));
    EXPECT_EQ(clockLockText(en(), ClockLock::unknown, std::nullopt),
              QStringLiteral("Could not check whether a voucher expire time is set, so the clock cannot be changed "
                             "right now. Refresh to try again."));
    EXPECT_TRUE(clockLockText(my(), ClockLock::voucherWipe, wipe).contains(QStringLiteral("05/03/2026  07:05")));

    struct Move {
        milliseconds move;
        const char* line;
    };
    // Less than a second either way counts as no move, so 900 ms and -900 ms read alike. 3 * 3600
    // + 300 is 3 hours and 5 minutes, and the minutes are padded to 3h05m. The sign picks only the
    // direction word.
    const Move moves[] = {{milliseconds(900), "The clock does not move."},
                          {milliseconds(-900), "The clock does not move."},
                          {-minutes(30), "The clock moves back 30m."},
                          {seconds(3 * 3600 + 300), "The clock moves forward 3h05m."},
                          {seconds(45), "The clock moves forward 45s."}};
    for (const Move& m : moves) EXPECT_EQ(clockMoveLine(en(), m.move), QLatin1String(m.line));

    ClockGuard none;
    none.hasPppoe = false;
    ClockGuard some;
    some.hasPppoe = true;
    // The note is left out when the guard knows there is no PPPoE, or when the move is under a
    // second. Anything unknown counts towards showing it: a null guard and an empty move both give
    // true, but a guard that says no still wins over an empty move.
    EXPECT_FALSE(clockMentionsPppoe(&none, minutes(30)));
    EXPECT_FALSE(clockMentionsPppoe(&some, milliseconds(900)));
    EXPECT_TRUE(clockMentionsPppoe(&some, -minutes(30)));
    EXPECT_TRUE(clockMentionsPppoe(nullptr, std::nullopt));
    EXPECT_TRUE(clockMentionsPppoe(&some, std::nullopt));
    EXPECT_FALSE(clockMentionsPppoe(&none, std::nullopt));
}

TEST(ClockTexts, LabelsCountriesAndForms) {
    struct Mode {
        ClockMode mode;
        const char* label;
    };
    const Mode modes[] = {{ClockMode::automatic, "Automatic (Myanmar time)"},
                          {ClockMode::byHand, "Set by hand"},
                          {ClockMode::guessed, "Time zone guessed by the router"},
                          {ClockMode::notAutomatic, "Not automatic"},
                          {ClockMode::unknown, "Unknown"}};
    // Comparing the Myanmar label with the English one catches a mode whose translation is absent
    // or copied over.
    for (const Mode& m : modes) {
        EXPECT_EQ(clockModeLabel(en(), m.mode), QLatin1String(m.label));
        EXPECT_NE(clockModeLabel(my(), m.mode), QLatin1String(m.label));
    }

    // The reading is filled one field at a time. Left empty, the NTP state is unknown rather than
    // off.
    ClockReading r;
    EXPECT_EQ(clockNtpLabel(en(), r), QStringLiteral("Unknown"));
    r.ntpEnabled = false;
    EXPECT_EQ(clockNtpLabel(en(), r), QStringLiteral("Off"));
    // Enabled with no word on synchronising is shown as not synchronised yet, not as unknown.
    r.ntpEnabled = true;
    EXPECT_EQ(clockNtpLabel(en(), r), QStringLiteral("On, not synchronised yet"));
    r.ntpSynced = true;
    EXPECT_EQ(clockNtpLabel(en(), r), QStringLiteral("On, synchronised"));

    struct Skew {
        std::optional<qint64> skew;
        const char* label;
    };
    // The limit of 120 s is inclusive on both sides. Beyond it the text is cut, not rounded: 121 s
    // gives 2m, and 3700 s is one hour and 100 s, which gives 1h01m with the last 40 s dropped.
    const Skew skews[] = {{std::nullopt, "Unknown"}, {120, "On Myanmar time"}, {-120, "On Myanmar time"},
                          {121, "2m ahead"},         {-121, "2m behind"},      {-3700, "1h01m behind"}};
    for (const Skew& s : skews) EXPECT_EQ(clockDifferenceLabel(en(), s.skew), QLatin1String(s.label));
    EXPECT_TRUE(clockDifferenceLabel(my(), -3700).contains(QStringLiteral("1h01m")));

    // Asia/Rangoon is the older name of the Asia/Yangon zone, and a router may report either.
    EXPECT_EQ(clockZoneCountry(en(), QStringLiteral("Asia/Rangoon")), QStringLiteral("Myanmar"));
    EXPECT_EQ(clockZoneCountry(en(), QStringLiteral("Asia/Ho_Chi_Minh")), QStringLiteral("Vietnam"));
    EXPECT_EQ(clockZoneCountry(en(), QStringLiteral("Asia/Seoul")), QStringLiteral("South Korea"));
    // A zone that belongs to no country gives an empty string in both languages, not a
    // placeholder.
    EXPECT_EQ(clockZoneCountry(en(), QStringLiteral("UTC")), QString());
    EXPECT_EQ(clockZoneCountry(my(), QStringLiteral("UTC")), QString());

    // A year of three digits is printed without padding. The stamp stops at minutes, while the
    // time text keeps the seconds.
    const QDateTime t(QDate(987, 1, 2), QTime(3, 4, 5), Qt::UTC);
    EXPECT_EQ(clockStamp(t), QStringLiteral("02/01/987  03:04"));
    EXPECT_EQ(clockDateText(t), QStringLiteral("02/01/987"));
    EXPECT_EQ(clockTimeText(t), QStringLiteral("03:04:05"));
}

} // namespace
} // namespace qm::clock_texts_test
