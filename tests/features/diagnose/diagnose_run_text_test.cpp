// The texts of the check: titles, pair lines, the press notices and the line
// after a press.
#include "features/diagnose/model/diagnose_run_text.h"

#include "l10n/app_localizations.h"

#include <QSet>

#include <gtest/gtest.h>

namespace qm::runtexttest {
namespace {

using S = UpToDateStep;

const AppLocalizations& en() { return AppLocalizations::lookup(QStringLiteral("en")); }
const AppLocalizations& my() { return AppLocalizations::lookup(QStringLiteral("my")); }

DiagnoseFindings withCore(const QString& comment) {
    DiagnoseFindings f;
    f.checked = true;
    f.corePair.fill(RouterRow{{QStringLiteral("comment"), comment}}, std::nullopt, {});
    return f;
}

TEST(DiagnoseRunTextTest, TheVoucherScriptVersionDecidesThePressNotices) {
    struct Case {
        const char* installed;
        bool changes, overdue, usedData;
    };
    const Case cases[] = {{"v1.3.1", true, false, false},  {"v1.3.2", false, false, true},
                          {"v1.3.3", false, false, true},  {"v1.3.4", false, false, false},
                          {"v1.3.5", false, false, false}, {"v1.3.6", false, false, false},
                          {"v1.3.7", false, false, false}, {"v1.2.9", true, true, false},
                          {"", true, true, false}};
    for (const Case& c : cases) {
        const DiagnoseFindings f = withCore(QString::fromLatin1(c.installed));
        EXPECT_EQ(voucherCheckScriptChanges(f), c.changes) << c.installed;
        EXPECT_EQ(voucherCheckCutsOverdue(f), c.overdue) << c.installed;
        EXPECT_EQ(voucherCheckCutsUsedData(f), c.usedData) << c.installed;
        QStringList want;
        if (c.changes) want << en().text("diagNoticeNewScript");
        if (c.overdue) want << en().text("diagNoticeCutsOverdue");
        if (c.usedData) want << en().text("diagNoticeCutsUsedData");
        EXPECT_EQ(diagnosePressNotices(en(), f, false, AutoDeleteInterval::kDefault), want) << c.installed;
    }
    DiagnoseFindings unread = withCore(QStringLiteral("v1.2.9"));
    unread.checked = false;
    unread.scriptsReadFailed = true;
    EXPECT_FALSE(voucherCheckScriptChanges(unread));
    EXPECT_FALSE(voucherCheckCutsOverdue(unread));
    EXPECT_FALSE(voucherCheckCutsUsedData(unread));
}

TEST(DiagnoseRunTextTest, TitlesLabelsAndTheConfirmation) {
    EXPECT_EQ(diagnoseRowTitle(en(), DiagnoseRow::core), QStringLiteral("Quillmeade Core"));
    EXPECT_EQ(diagnoseRowTitle(my(), DiagnoseRow::core), QStringLiteral("Quillmeade Core"));
    EXPECT_EQ(diagnoseRowTitle(en(), DiagnoseRow::qmWan), QStringLiteral("Internet lines (QM_WAN)"));
    EXPECT_NE(diagnoseRowTitle(my(), DiagnoseRow::qmWan), QStringLiteral("Internet lines (QM_WAN)"));
    EXPECT_TRUE(diagnoseRowTitle(my(), DiagnoseRow::qmWan).contains(QLatin1String("(QM_WAN)")));
    EXPECT_EQ(diagnoseRowTitle(en(), DiagnoseRow::hotspotIdle), QStringLiteral("Hotspot idle timeout"));
    for (int i = 0; i < kDiagnoseRowCount; ++i)
        EXPECT_FALSE(diagnoseRowTitle(my(), static_cast<DiagnoseRow>(i)).isEmpty()) << i;

    DiagnoseFindings f = withCore(QStringLiteral("v1.3.7"));
    f.autoDeletePair.fill(std::nullopt, std::nullopt, {});
    EXPECT_EQ(diagnoseButtonLabel(en(), f), QStringLiteral("Upgrade & Repair"));
    DiagnoseFindings none;
    none.scriptsReadFailed = true;
    none.loginMethodsOk = true;
    EXPECT_TRUE(none.due().isEmpty());
    EXPECT_EQ(diagnoseButtonLabel(my(), none), QStringLiteral("Upgrade & Repair"));
    none.hotspotPools = HotspotPoolsAudit{};
    none.hotspotPools->faults << PoolFault{};
    ASSERT_EQ(none.due(), QList<S>{S::hotspotPools});
    EXPECT_EQ(diagnoseButtonLabel(en(), none), QStringLiteral("Repair"));
    EXPECT_TRUE(diagnoseConfirmBody(my(), {S::hotspotPools}).endsWith(QStringLiteral("။")));
    EXPECT_TRUE(diagnoseConfirmBody(en(), {S::hotspotPools}).startsWith(QStringLiteral("This writes to the router: ")));
    EXPECT_EQ(diagnoseReadFailedLine(en(), QStringLiteral("timeout")),
              QStringLiteral("Could not be read. Check the connection and open Diagnose again (timeout)"));
}

TEST(DiagnoseRunTextTest, TheLineAfterAPress) {
    DiagnoseFindings f = withCore(QStringLiteral("v1.3.7"));
    f.clockReading = ClockReading{};
    f.plansError = QStringLiteral("Could not check plan scripts: x");
    f.hotspotPools = HotspotPoolsAudit{};
    f.hotspotPools->faults << PoolFault{};
    UpToDateResult pressed;
    pressed.outcome = UpToDateOutcome::updated;
    pressed.allGood = false;
    pressed.written = {S::firewall, S::hotspotPools};
    pressed.stillDue = {S::hotspotPools};
    const QStringList names = diagnoseStillNeedsNames(en(), f, pressed);
    ASSERT_EQ(names.size(), QSet<QString>(names.begin(), names.end()).size()) << "a step owed and due is listed once";
    EXPECT_EQ(names.first(), QStringLiteral("Plan Scripts"));
    const QString n = QString::number(names.size());
    EXPECT_EQ(diagnoseNotice(en(), false, f, pressed),
              std::optional<QString>(QStringLiteral("Done, but ") + n + QStringLiteral(" thing(s) still need you: ") +
                                     names.join(QStringLiteral(", "))));
    EXPECT_EQ(diagnoseNotice(en(), true, f, pressed), std::nullopt);

    UpToDateResult unconfirmed = pressed;
    unconfirmed.recheckUnfinished = true;
    EXPECT_EQ(diagnoseRunMessage(en(), false, f, unconfirmed), en().text("diagNoticeRecheckUnfinished"));

    // The router stopped answering mid-run: that is the message, not what is left due.
    UpToDateResult stopped = pressed;
    stopped.outcome = UpToDateOutcome::failed;
    stopped.timedOut = true;
    f.stoppedAnswering = true;
    EXPECT_EQ(diagnoseRunMessage(en(), false, f, stopped),
              QStringLiteral("The router stopped answering during Upgrade & Repair; nothing after that step was sent. "
                             "Try again when it answers."));
    EXPECT_NE(diagnoseRunMessage(my(), false, f, stopped),
              diagnoseRunMessage(en(), false, f, stopped));
    EXPECT_EQ(diagnoseRunMessage(en(), true, f, stopped), diagnoseRunMessage(en(), true, f, pressed));
    EXPECT_EQ(diagnoseNotice(en(), false, f, stopped), std::nullopt) << "nothing is known to be left to do";
    // The banner's line: the stop in the active language; another error as it stands.
    const QString said = QStringLiteral("The router stopped answering during Upgrade & Repair; nothing after that "
                                        "step was sent. Try again when it answers.");
    EXPECT_EQ(diagnoseErrorLine(my(), f, said), my().text("diagRunStoppedAnswering"));
    EXPECT_EQ(diagnoseErrorLine(en(), f, said), said);
    f.stoppedAnswering = false;
    EXPECT_EQ(diagnoseErrorLine(my(), f, QStringLiteral("clock - refused")), QStringLiteral("clock - refused"));

    // An undo whose router stopped answering: the check after it read nothing, so
    // what the earlier check left to the user is not told as if it stood.
    DiagnoseFindings afterUndo;
    afterUndo.checked = true;
    afterUndo.scriptsReadFailed = true;
    afterUndo.runError = QStringLiteral("timed out after 30 s");
    afterUndo.loginMethodsOk = true;
    afterUndo.plansError = QStringLiteral("Could not check plan scripts: x");
    ASSERT_TRUE(afterUndo.due().isEmpty());
    ASSERT_FALSE(afterUndo.needsYou().isEmpty());
    ASSERT_NE(diagnoseNotice(en(), false, afterUndo, std::nullopt), std::nullopt) << "the router still answered";
    afterUndo.undoUnanswered = true;
    EXPECT_EQ(diagnoseNotice(en(), false, afterUndo, std::nullopt), std::nullopt);
    EXPECT_EQ(diagnoseNotice(my(), false, afterUndo, std::nullopt), std::nullopt);
    EXPECT_EQ(diagnoseRunMessage(en(), false, afterUndo, std::nullopt), *afterUndo.runError);
    EXPECT_EQ(diagnoseErrorLine(en(), afterUndo, *afterUndo.runError), *afterUndo.runError)
        << "the banner says what the check met, not the press's stop";

    UpToDateResult green;
    green.outcome = UpToDateOutcome::updated;
    green.allGood = true;
    green.written = {S::script};
    EXPECT_TRUE(diagnoseRunAllGreen(green));
    EXPECT_EQ(diagnoseRunMessage(en(), false, f, green), QStringLiteral("Everything is up to date."));

    DiagnoseFindings quiet;
    quiet.runError = QStringLiteral("Exception: No executor available");
    EXPECT_EQ(diagnoseRunMessage(en(), false, quiet, std::nullopt), *quiet.runError);
}

TEST(DiagnoseRunTextTest, PairOrphanAndThemeLines) {
    DiagnoseFindings f;
    f.pppoePair.fill(RouterRow{{QStringLiteral("comment"), QStringLiteral("qm-enf-12")},
                               {QStringLiteral("policy"), ScriptPairHealth::fullPolicies().join(',')}},
                     RouterRow{{QStringLiteral("interval"), QStringLiteral("1m")},
                               {QStringLiteral("disabled"), QStringLiteral("true")},
                               {QStringLiteral("on-event"), QStringLiteral("quillmeade_pppoe")},
                               {QStringLiteral("policy"), ScriptPairHealth::fullPolicies().join(',')}},
                     {{QStringLiteral("quillmeade_pppoe"), RouterRow{}}});
    EXPECT_EQ(diagnosePairLines(en(), f.pppoePair),
              (QStringList{QStringLiteral("scheduler disabled"), en().text("diagPairSwitchedOff")}));
    f.pppoePair.applies = false;
    EXPECT_TRUE(diagnosePairLines(en(), f.pppoePair).isEmpty());

    f.forcedAutoDeleteSchedulerId = QStringLiteral("*9");
    f.orphanSchedulers = {QStringLiteral("quillmeade_a → gone_a"), QStringLiteral("quillmeade_b → gone_b")};
    EXPECT_EQ(diagnoseOrphanFinding(f),
              std::optional<QString>(QStringLiteral("the old forced auto-delete is still on the router; scheduler(s) "
                                                    "firing at a missing script: quillmeade_a → gone_a; quillmeade_b "
                                                    "→ gone_b")));

    f.themeState = ThemeRowState::stale;
    f.themeForeignDirs = {QStringLiteral("hotspot")};
    EXPECT_EQ(diagnoseThemeInfo(en(), f), std::optional<QString>(QStringLiteral(
                                              "qm-theme-v1 · A page Quillmeade didn't make (hotspot). Left alone")));
    EXPECT_EQ(diagnoseThemeFinding(en(), f), std::optional<QString>(en().text("diagThemeStale")));
    f.themeState = ThemeRowState::notOurs;
    EXPECT_EQ(diagnoseThemeFinding(en(), f), std::nullopt);
}

TEST(DiagnoseRunTextTest, TheInternetLineRow) {
    DiagnoseFindings f;
    EXPECT_EQ(internetLineInfo(en(), f), std::nullopt) << "before the check ran";
    f.internetLineChecked = true;
    EXPECT_EQ(internetLineInfo(en(), f),
              std::optional<QString>(QStringLiteral("No overlap with the hotspot / PPPoE / management networks.")));
    f.qmNetworks = {QmNetwork{QStringLiteral("bridge"), QmNetworkKind::hotspot, QStringLiteral("192.168.1.0/24")}};
    f.uplinkOverlaps = {
        UplinkOverlap{QStringLiteral("ether1"), QStringLiteral("192.168.1.5/24"), f.qmNetworks.first()}};
    const QStringList lines = internetLineFindings(en(), f);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("e.g. 192.168.0.0/24, then restart it."))) << lines[0].toStdString();
    EXPECT_EQ(internetLineInfo(en(), f), std::nullopt);
    f.internetLineError = QStringLiteral("Could not read the addresses: x");
    EXPECT_EQ(internetLineInfo(en(), f), std::optional<QString>(en().text("diagReadFailed")));
}

} // namespace
} // namespace qm::runtexttest
