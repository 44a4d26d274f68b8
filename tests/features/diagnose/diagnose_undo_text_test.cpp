// The undo texts: the record's date, the offered areas with the lockout left
// out when the undo leaves it, the confirmation and the result lines.
#include "features/diagnose/model/diagnose_undo_text.h"
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// The English and Myanmar texts are looked up by language code, so no test here depends on the
// machine's locale.
const AppLocalizations& en() { return AppLocalizations::lookup(QStringLiteral("en")); }
const AppLocalizations& my() { return AppLocalizations::lookup(QStringLiteral("my")); }

// Sets only the menu, which decides the area an item is counted under, and the key, which names it
// in the result lines. The remaining fields keep their defaults.
UndoItem item(const char* menu, const char* key) {
    UndoItem i;
    i.menu = QString::fromLatin1(menu);
    i.key = QString::fromLatin1(key);
    return i;
}

// The time is stored exactly as given, so a test can pass text that does not parse as a date.
UpgradeUndoRecord record(const char* time, QList<UndoItem> items) {
    UpgradeUndoRecord r;
    r.name = QStringLiteral("u-1.json");
    r.time = QString::fromLatin1(time);
    r.items = std::move(items);
    return r;
}

TEST(UndoTexts, TheRecordsDateIsDayMonthAndTimeOrTheTextAsWritten) {
    // The first two rows parse, with or without seconds: 2026-03-07 14:05:09 loses its year, its
    // seconds and the day's leading zero and becomes 7 Mar 14:05. The others, including the form
    // with a T and the empty text, come back unchanged.
    const struct {
        const char* time;
        const char* shown;
    } cases[] = {{"2026-03-07 14:05:09", "7 Mar 14:05"},
                 {"2026-12-25 00:00", "25 Dec 00:00"},
                 {"jan/02/2026 10:00:00", "jan/02/2026 10:00:00"},
                 {"2026-03-07T14:05:09", "2026-03-07T14:05:09"},
                 {"", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(undoWhen(en(), record(c.time, {})), QString::fromLatin1(c.shown)) << c.time;
        // The same expected text serves both languages, so the month stays in English in the
        // Myanmar texts as well.
        EXPECT_EQ(undoWhen(my(), record(c.time, {})), QString::fromLatin1(c.shown)) << c.time;
    }
}

TEST(UndoTexts, WithTheLockoutOffTheRowAndConfirmationLeaveItsAreaOut) {
    // The items are listed as binding, scheduler, filter, while the texts below say lockout,
    // firewall, scripts: the areas have an order of their own that does not follow the record.
    const UpgradeUndoRecord r =
        record("2026-03-07 14:05:09", {item("/ip/hotspot/ip-binding", "AA:BB"), item("/system/scheduler", "Quillmeade"),
                                       item("/ip/firewall/filter", "QM_HOTSPOT")});
    // The last argument says whether the undo leaves the lockout alone. False names the lockout
    // area, true drops it from the row.
    EXPECT_EQ(undoRowText(en(), r, false),
              QStringLiteral("Undo last upgrade (7 Mar 14:05 · lockout, firewall, scripts)"));
    EXPECT_EQ(undoRowText(en(), r, true), QStringLiteral("Undo last upgrade (7 Mar 14:05 · firewall, scripts)"));
    // Each area's line counts its items, here one apiece. The list is compared whole, so the
    // header, the order of the areas and the closing note are all fixed by this test.
    const QStringList on = undoConfirmLines(en(), r, false);
    EXPECT_EQ(on,
              (QStringList{QStringLiteral("This puts back what the upgrade of 7 Mar 14:05 changed:"),
                           QStringLiteral("lockout: 1"), QStringLiteral("firewall: 1"), QStringLiteral("scripts: 1"),
                           QStringLiteral("Vouchers, sales and users are not touched. The router then stays at "
                                          "this setup until you press Upgrade & Repair.")}));
    // The row text simply drops the lockout, but the confirmation replaces its count with a line
    // saying that it stays off, so the member still learns why it is missing.
    const QStringList off = undoConfirmLines(en(), r, true);
    EXPECT_FALSE(off.contains(QStringLiteral("lockout: 1")));
    EXPECT_TRUE(off.contains(QStringLiteral("lockout: stays off, your choice")));
    // The Myanmar header puts the date first.
    EXPECT_TRUE(undoConfirmLines(my(), r, false).first().startsWith(QStringLiteral("7 Mar 14:05")));
}

TEST(UndoTexts, NotesKeepTheirOrderWhateverOrderTheyWereAdded) {
    // Added as DNS, clock, theme and expected back as clock, theme, DNS, an order that neither
    // insertion nor its reverse would give.
    UndoNotes notes;
    notes.add(UndoNote::dnsSettings);
    notes.add(UndoNote::clock);
    notes.add(UndoNote::themeFiles);
    EXPECT_EQ(undoNoteLines(en(), notes),
              (QStringList{QStringLiteral("clock: stays as it is now"),
                           QStringLiteral("theme: re-apply from the Theme editor"),
                           QStringLiteral("DNS server and DHCP DNS settings: stay as they are now")}));
}

TEST(UndoTexts, TheResultSaysWhatWentBackWhatDidNotAndTheMissingHold) {
    // With nothing restored, failed or skipped, the result still has one line, so the member does
    // not see an empty outcome.
    UndoResult nothing;
    EXPECT_EQ(undoResultLines(en(), nothing), QStringList{QStringLiteral("Nothing needed restoring.")});

    UndoResult oneFailure;
    oneFailure.failed << UndoFailure{item("/system/scheduler", "Quillmeade"), undo_reasons::kChangedByHand};
    EXPECT_EQ(undoResultLines(en(), oneFailure),
              QStringList{QStringLiteral("Not restored: Quillmeade: changed by hand since the upgrade")})
        << "a failure alone is not 'nothing needed restoring'";

    UndoResult mixed;
    // Scheduler and script share the scripts area, so the summary counts 2 there; the address pool
    // counts as hotspot, giving 1.
    mixed.restored << item("/system/scheduler", "Quillmeade") << item("/system/script", "Quillmeade")
                   << item("/ip/pool", "hs-pool-1");
    // This item has an empty key, so its line falls back to the menu as a name. Its reason,
    // kPartlyBack, also selects a heading of its own in place of "Not restored".
    mixed.failed << UndoFailure{item("/ip/hotspot/profile", ""), undo_reasons::kPartlyBack}
                 << UndoFailure{item("/queue/type", "qm-pcq"), QStringLiteral("failure: already have such name")};
    mixed.skipped << item("/ip/hotspot/ip-binding", "AA:BB");
    mixed.holdNotSaved = true;
    // The order is fixed: restored counts first, then one line per failure, then the lockout left
    // off, and the unsaved hold last.
    EXPECT_EQ(undoResultLines(en(), mixed),
              (QStringList{QStringLiteral("Restored: scripts: 2, hotspot: 1"),
                           QStringLiteral("Partly restored: /ip/hotspot/profile: the rest went back; what was changed "
                                          "by hand since the upgrade stays"),
                           QStringLiteral("Not restored: qm-pcq: failure: already have such name"),
                           QStringLiteral("lockout: left off, your choice"),
                           QStringLiteral("The hold could not be saved, so another device may upgrade this router "
                                          "again.")}));
    // Checks only that no Myanmar line begins with the English heading, which catches a missing
    // translation of that heading without fixing the translated wording.
    for (const QString& line : undoResultLines(my(), mixed)) EXPECT_FALSE(line.startsWith(QStringLiteral("Restored")));
}

// The result shows amber only when an item did not go back; a missing hold is
// told in its own line of a green result.
TEST(UndoTexts, OnlyAnItemNotPutBackMakesTheResultAFailure) {
    UndoResult restored;
    restored.restored << item("/system/scheduler", "Quillmeade");
    // Each variant starts as a copy of the restored result and changes one field, so a wrong
    // verdict points straight at that field.
    UndoResult holdMissing = restored;
    holdMissing.holdNotSaved = true;
    UndoResult lockoutLeft = restored;
    lockoutLeft.skipped << item("/ip/hotspot/ip-binding", "AA:BB");
    UndoResult notBack = restored;
    notBack.failed << UndoFailure{item("/ip/pool", "hs-pool-1"), undo_reasons::kGone};
    // Only an entry in failed turns the verdict. Skipped lockout rows and an unsaved hold leave it
    // false, and so does a result with nothing in it.
    const struct {
        const char* name;
        UndoResult result;
        bool failed;
    } rows[] = {{"nothing to restore", UndoResult{}, false},
                {"restored", restored, false},
                {"restored, hold not saved", holdMissing, false},
                {"restored, lockout left off", lockoutLeft, false},
                {"an item no longer there", notBack, true}};
    for (const auto& row : rows) EXPECT_EQ(undoResultFailed(row.result), row.failed) << row.name;
}

// A rule whose earlier form is back while the newer one stays is half
// restored, in either language.
TEST(UndoTexts, AHalfRestoredRuleSaysBothAreThere) {
    UndoResult half;
    // The item sits in the failed list although its earlier form is back, because the newer row
    // still has to go. With an empty key, the line names the menu instead.
    half.failed << UndoFailure{item("/ip/firewall/filter", ""), undo_reasons::kHalfBack};
    EXPECT_EQ(undoResultLines(en(), half),
              QStringList{QStringLiteral("Half restored: /ip/firewall/filter: the earlier row is back but the newer "
                                         "one is still there; Undo again removes it")});
    const QStringList mm = undoResultLines(my(), half);
    // A fatal check, because the lines after it index the first entry and would read past the end
    // of an empty list.
    ASSERT_EQ(mm.size(), 1);
    EXPECT_FALSE(mm[0].startsWith(QStringLiteral("Half"))) << mm[0].toStdString();
    EXPECT_FALSE(mm[0].contains(undo_reasons::kHalfBack)) << "the reason is worded, not the record's text";
}

} // namespace
} // namespace qm
