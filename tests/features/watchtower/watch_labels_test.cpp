// The rows, bands, cells and texts both watch screens show.

#include "core/utils/watch_clock.h"
#include "features/watchtower/model/watch_tower_bands.h"
#include "features/watchtower/model/watch_tower_labels.h"
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace qm::watch_labels_tests {
namespace {

// Checks the display side of the watch tower without any router: which findings become rows, how
// an item line splits into cells, and the English and Burmese texts for steps, actions, notes and
// counters. Findings are built by hand, through finding() or the factories of WatchFinding, and
// passed to the functions together with one of the two languages. The tests keep no state between
// them.
const AppLocalizations& en() { return AppLocalizations::lookup(QStringLiteral("en")); }
const AppLocalizations& my() { return AppLocalizations::lookup(QStringLiteral("my")); }

WatchFinding finding(WatchRule rule, WatchSeverity severity, QStringList items = {}, QList<WatchTarget> targets = {}) {
    WatchFinding f;
    f.rule = rule;
    f.severity = severity;
    f.items = std::move(items);
    f.targets = std::move(targets);
    return f;
}

TEST(WatchBands, WhichFindingsAreRows) {
    const WatchTarget t{WatchTargetKind::address, "*1", {}, {}, {}};
    // The clean finding and the info without a target are counted as clean; the info with a target
    // and the unchecked one are rows. That makes two of each.
    const QList<WatchFinding> all{finding(WatchRule::hotspotOff, WatchSeverity::clean),
                                  finding(WatchRule::ipv6Door, WatchSeverity::info, {"2001::1  on ether1"}),
                                  finding(WatchRule::ipv6Door, WatchSeverity::info, {"2001::1  on br"}, {t}),
                                  WatchFinding::notChecked(WatchRule::lockedOut)};
    EXPECT_EQ(watchShownRows(all).size(), 2);
    EXPECT_EQ(watchCleanCountOf(all), 2);
    EXPECT_EQ(watchBandOf(WatchSeverity::info), WatchBand::clean);
    EXPECT_EQ(watchRowCount(all.at(3)), std::nullopt);
    // Its one item is not counted, because the finding is just an info; the serious one below
    // shows its two.
    EXPECT_EQ(watchRowCount(all.at(2)), std::nullopt);
    EXPECT_EQ(watchRowCount(finding(WatchRule::walledGarden, WatchSeverity::serious, {"a", "b"})), "2");
    WatchFinding counters = finding(WatchRule::watchCounters, WatchSeverity::serious);
    // The fields are out packets, out bytes, DNS packets and uptime. The row has no items, so its
    // count of 12 comes from the out packets.
    counters.counters = WatchCounterReading{12, 3000, 4, "1d"};
    EXPECT_EQ(watchRowCount(counters), "12");
    EXPECT_TRUE(watchRowExpands(counters));
    EXPECT_EQ(watchColumnOf(WatchRule::lockedOut), WatchColumn::device);
    EXPECT_EQ(watchColumnOf(WatchRule::freePlanSessions), WatchColumn::user);
}

TEST(WatchBands, CellsOfALine) {
    struct Case {
        QString line;
        WatchCells cells;
    };
    // Cells are parted by runs of two or more blanks, so "a b c" stays whole. The second cell is
    // filled just by an address: "tv" moves on to the third, and whatever follows an address is
    // kept together there.
    const QList<Case> cases{{"", {"", std::nullopt, std::nullopt}},
                            {"hs1", {"hs1", std::nullopt, std::nullopt}},
                            {"AA:BB:CC:00:00:01  10.5.50.9  →  1.1.1.1:443  (2 KB)",
                             {"AA:BB:CC:00:00:01", "10.5.50.9", "→  1.1.1.1:443  (2 KB)"}},
                            {"AA:BB:CC:00:00:01  tv", {"AA:BB:CC:00:00:01", std::nullopt, "tv"}},
                            {"a b c", {"a b c", std::nullopt, std::nullopt}},
                            {"  v1  \t expired 2 min ago ", {"v1", std::nullopt, "expired 2 min ago"}}};
    for (const Case& c : cases) EXPECT_EQ(watchCellsOf(c.line), c.cells) << c.line.toStdString();
}

TEST(WatchLabels, NumbersClockAndProgress) {
    EXPECT_EQ(watchThousands(1234567), "1,234,567");
    EXPECT_EQ(watchThousands(-1000), "-1,000");
    EXPECT_EQ(watchThousands(999), "999");
    EXPECT_EQ(watchStepText(en(), WatchStep::connections, 4, 25000, 9), "Reading connections · 25,000 · 4/9");
    // The step number 11 is held at the total, so progress reads 9/9.
    EXPECT_EQ(watchStepText(en(), WatchStep::hotspot, 11, std::nullopt, 9), "Reading hotspot & sessions · 9/9");
    // Waiting shows its own sentence, without the 4/9 it was given.
    EXPECT_EQ(watchStepText(en(), WatchStep::waiting, 4, std::nullopt, 9), "Checking again in 3 s");
    const QDate day(2026, 3, 1);
    // Five past midnight is hour 0 and has to read as 12, not 0.
    EXPECT_EQ(watchClock(QDateTime(day, QTime(0, 5)), "en"), "12:05 AM");
    EXPECT_EQ(watchClock(QDateTime(day, QTime(13, 7)), "en"), "1:07 PM");
    const QString myClock = watchClock(QDateTime(day, QTime(13, 7)), "my");
    // In Burmese the part of the day stands before the time, so the text must end with 1:07 and
    // not begin with it.
    EXPECT_TRUE(myClock.endsWith(" 1:07")) << myClock.toStdString();
    EXPECT_FALSE(myClock.startsWith("1:07"));
}

TEST(WatchLabels, ActionsAndOutcomes) {
    EXPECT_EQ(watchActionOutcome(en(), 3, 0), "3 done");
    // With nothing done and nothing failed the sentence replaces "0 done".
    EXPECT_EQ(watchActionOutcome(en(), 0, 0), "Nothing was changed.");
    EXPECT_EQ(watchActionOutcome(en(), 2, 1), "2 done, 1 failed");
    EXPECT_EQ(watchActionLabel(en(), WatchAction::endSession, 1), "End 1 session");
    EXPECT_EQ(watchActionLabel(en(), WatchAction::endSession, 4), "End 4 sessions");
    EXPECT_EQ(watchActionLabel(en(), WatchAction::removeVvip, 2), "Remove 2 from VVIP");
    EXPECT_EQ(watchActionLabel(en(), WatchAction::turnOn, 1), "Turn on");
    EXPECT_TRUE(watchActionLabel(my(), WatchAction::unlock, 2).startsWith("2"));
    // Walks the enum by number up to unlock; an action placed after unlock would go unchecked
    // here.
    for (int a = 0; a <= int(WatchAction::unlock); ++a) {
        EXPECT_FALSE(watchActionEffect(en(), WatchAction(a)).isEmpty());
        // Differing texts show that the Burmese effect does not fall back to the English one.
        EXPECT_NE(watchActionEffect(my(), WatchAction(a)), watchActionEffect(en(), WatchAction(a)));
    }
}

TEST(WatchLabels, FindingTexts) {
    WatchFinding busy = WatchFinding::notChecked(WatchRule::trafficThrough, WatchNote::tooBusy, "20001");
    EXPECT_EQ(watchNoteText(en(), busy), "20001 connections — too many to inspect right now. Try at a quiet hour.");
    // Without its argument the note still reads as a sentence, with "?" in place of the number.
    busy.arg.reset();
    EXPECT_TRUE(watchNoteText(en(), busy)->startsWith("? connections"));
    WatchFinding vvip = WatchFinding::clean(WatchRule::vvipDevices, std::nullopt, "2");
    EXPECT_EQ(watchNoteText(en(), vvip), "2 blocked device(s) are also on the list.");
    EXPECT_EQ(watchNoteText(en(), WatchFinding::clean(WatchRule::hotspotOff)), std::nullopt);
    // This title is the same in both languages, as is the column label "Entry" below.
    EXPECT_EQ(watchRuleTitle(en(), WatchRule::hotspotOff), watchRuleTitle(my(), WatchRule::hotspotOff));
    EXPECT_EQ(watchColumnLabel(my(), WatchColumn::entry), "Entry");
    EXPECT_TRUE(watchDiagnoseReason(en(), WatchRule::dnsHeavy).has_value());
    EXPECT_FALSE(watchDiagnoseReason(en(), WatchRule::lockedOut).has_value());

    WatchFinding counters = WatchFinding::clean(WatchRule::watchCounters);
    // No packets out, 7 DNS packets and no uptime: the DNS part gets a line of its own, and the
    // missing uptime shows as "?".
    counters.counters = WatchCounterReading{0, 0, 7, std::nullopt};
    EXPECT_EQ(watchItemsOf(en(), counters),
              (QStringList{"0 since the router started, ? ago", "DNS from phones not logged in: 7 packets"}));
    EXPECT_EQ(watchFigureOf(en(), counters), "0 since ?");
    // 3072 bytes give 3 KB. The DNS count is unset here, so its line is left out instead of
    // showing 0.
    counters.counters = WatchCounterReading{12, 3072, std::nullopt, "1d02:00:00"};
    EXPECT_EQ(watchItemsOf(en(), counters),
              QStringList{"12 packets (3 KB) from phones not logged in went out through WAN since the router started, "
                          "1d02:00:00 ago"});
    EXPECT_EQ(watchFigureOf(en(), counters), "12 since 1d02:00:00");
    // Burmese puts the uptime before the number, so the order of the words belongs to the
    // translation.
    EXPECT_TRUE(watchFigureOf(my(), counters)->startsWith("1d02:00:00"));
    // A finding without a counter reading falls back to the number of its items.
    EXPECT_EQ(watchFigureOf(en(), finding(WatchRule::dnsHeavy, WatchSeverity::warning, {"a", "b"})), "2");
}

} // namespace
} // namespace qm::watch_labels_tests
