// The check's judgements on what a run found: the clock texts, the wipe that
// blocks the clock fix, the due steps and what only the user can solve.
#include "features/diagnose/model/diagnose_findings.h"

#include "core/utils/shop_time.h"

#include <gtest/gtest.h>

namespace qm::findingstest {
namespace {

using S = UpToDateStep;
using R = DiagnoseRow;
using K = DiagnoseNeedKind;

const QDateTime kShopNow = naiveDateTime(QDate(2026, 12, 17), QTime(12, 0));

ClockReading readingWithSkew(qint64 skew) {
    ClockReading r;
    r.trueTime = kShopNow;
    r.routerTime = kShopNow.addSecs(skew);
    r.zoneAutodetect = false;
    r.ntpEnabled = true;
    r.ntpSynced = true;
    return r;
}

// A run that found a router set up as this build sets it up.
DiagnoseFindings healthy() {
    DiagnoseFindings f;
    const QString full = QStringLiteral("ftp,reboot,read,write,policy,test,password,sniff,sensitive,romon");
    const auto fill = [&full](ScriptPairHealth& pair, const QString& comment, const QString& interval) {
        RouterRow script{{QStringLiteral("comment"), comment}, {QStringLiteral("policy"), full}};
        RouterRow scheduler{{QStringLiteral("interval"), interval},
                            {QStringLiteral("on-event"), pair.name()},
                            {QStringLiteral("policy"), full}};
        pair.fill(script, scheduler, {{pair.name(), script}});
    };
    fill(f.corePair, QStringLiteral("v1.3.7"), QStringLiteral("1m"));
    fill(f.autoDeletePair, QStringLiteral("ad-v7"), QStringLiteral("5m"));
    f.pppoePair.fill(std::nullopt, std::nullopt, {});
    f.pppoePair.applies = false;
    f.checked = true;
    f.clockReading = readingWithSkew(0);
    f.loginMethodsOk = true;
    return f;
}

TEST(DiagnoseFindingsTest, ClockSkewsAndTheirDetail) {
    struct Case {
        qint64 skew;
        bool onTime;
        const char* span;
    };
    const Case cases[] = {{120, true, "2m"}, {121, false, "2m"}, {-600, false, "10m"}, {3720, false, "1h02m"}};
    for (const Case& c : cases) {
        DiagnoseFindings f = healthy();
        f.clockReading = readingWithSkew(c.skew);
        EXPECT_EQ(f.clockTimeOk(), c.onTime) << c.skew;
        EXPECT_EQ(f.clockNeedsFix(), !c.onTime) << c.skew;
        EXPECT_EQ(f.due().contains(S::clock), !c.onTime) << c.skew;
        EXPECT_EQ(diagnoseSkewSpan(c.skew), QString::fromLatin1(c.span));
        EXPECT_EQ(f.clockDetail().has_value(), !c.onTime) << c.skew;
    }

    DiagnoseFindings f = healthy();
    f.clockReading = readingWithSkew(-600);
    f.clockReading->zoneAutodetect = true;
    f.clockReading->ntpEnabled = false;
    f.clockReading->zoneName = QStringLiteral("America/Chicago");
    const QStringList parts = f.clockDetail()->split(QStringLiteral("; "));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_TRUE(parts[0].startsWith(QStringLiteral("10m behind Myanmar time (time zone America/Chicago) — voucher")))
        << parts[0].toStdString();
    EXPECT_TRUE(parts[0].endsWith(QStringLiteral("so nobody loses time")));
    EXPECT_EQ(parts[1], QStringLiteral("the time zone is guessed from the public address (Starlink answers from the "
                                       "US) — Upgrade & Repair pins Asia/Yangon"));
    EXPECT_EQ(
        parts[2],
        QStringLiteral("NTP is off, so the clock starts wrong after every power cut — Upgrade & Repair turns it on"));

    f.clockSetByHand = true;
    EXPECT_TRUE(f.clockHealthy());
    EXPECT_EQ(f.clockDetail(), std::nullopt);
    EXPECT_EQ(f.clockSetByHandInfo(),
              std::optional<QString>(QStringLiteral("set by hand on Router Clock — 10m behind Myanmar time, NTP off")));
    f.clockReading = readingWithSkew(30);
    EXPECT_EQ(f.clockSetByHandInfo(),
              std::optional<QString>(QStringLiteral("set by hand on Router Clock — on Myanmar time")));
    EXPECT_TRUE(f.due().isEmpty());
    EXPECT_TRUE(f.needsYou().isEmpty());
}

TEST(DiagnoseFindingsTest, AWipeInsideTheSkippedTimeBlocksTheFix) {
    DiagnoseFindings f = healthy();
    f.clockReading = readingWithSkew(-7200);
    f.wipeScheduled = true;
    f.wipeScript = true;
    f.wipeScriptComment = QStringLiteral("qm-vexp-v1");
    f.wipeAt = f.clockReading->routerTime->addSecs(3600);
    f.wipeAtText = QStringLiteral("2026-12-17 11:00:00");
    EXPECT_TRUE(f.clockFixBlockedByWipe());
    EXPECT_FALSE(f.clockNeedsFix());
    EXPECT_FALSE(f.due().contains(S::clock));
    EXPECT_EQ(f.needsYou(), (QList<DiagnoseNeed>{{R::clock, K::clockBlockedByWipe}}));
    EXPECT_FALSE(f.allGood());
    const QString detail = *f.clockDetail();
    EXPECT_FALSE(detail.contains(QLatin1String("Upgrade & Repair"))) << detail.toStdString();
    EXPECT_TRUE(detail.endsWith(QStringLiteral("the clock cannot be fixed yet: a voucher wipe is set for 2026-12-17 "
                                               "11:00:00, inside the time the fix would skip — cancel it or set it "
                                               "again from the Vouchers screen first")));

    DiagnoseFindings ahead = f;
    ahead.clockReading = readingWithSkew(7200);
    EXPECT_FALSE(ahead.clockFixBlockedByWipe()) << "a router ahead skips no time";
    EXPECT_TRUE(ahead.due().contains(S::clock));

    DiagnoseFindings noScript = healthy();
    noScript.wipeScheduled = true;
    noScript.wipeAtText = QStringLiteral("jan/99/2027 10:00:00");
    EXPECT_FALSE(noScript.voucherExpiryHealthy());
    EXPECT_TRUE(noScript.due().contains(S::voucherExpiry));
    EXPECT_EQ(noScript.voucherExpiryDetail(),
              std::optional<QString>(QStringLiteral(
                  "the wipe script is missing, so the schedule would fire into nothing — press Upgrade & Repair; the "
                  "schedule holds a date this app could not read (\"jan/99/2027 10:00:00\") — cancel it and set it "
                  "again from Vouchers")));
    EXPECT_EQ(noScript.needsYou(), (QList<DiagnoseNeed>{{R::voucherExpiry, K::wipeDateUnreadable}}));
    EXPECT_EQ(noScript.voucherExpiryInfo(),
              std::optional<QString>(QStringLiteral("fires jan/99/2027 10:00:00 (router clock)")));
}

TEST(DiagnoseFindingsTest, DueStepsOfTheScriptPairsAndTheAudits) {
    EXPECT_TRUE(healthy().due().isEmpty());
    EXPECT_TRUE(healthy().allGood());

    DiagnoseFindings f = healthy();
    f.pppoePair.fill(RouterRow{{QStringLiteral("comment"), QStringLiteral("qm-enf-12")},
                               {QStringLiteral("policy"), ScriptPairHealth::fullPolicies().join(',')}},
                     RouterRow{{QStringLiteral("interval"), QStringLiteral("1m")},
                               {QStringLiteral("disabled"), QStringLiteral("true")},
                               {QStringLiteral("on-event"), QStringLiteral("quillmeade_pppoe")},
                               {QStringLiteral("policy"), ScriptPairHealth::fullPolicies().join(',')}},
                     {{QStringLiteral("quillmeade_pppoe"), RouterRow{}}});
    f.pppoePair.applies = true;
    EXPECT_TRUE(f.due().isEmpty()) << "a disabled PPPoE scheduler is left to the operator";
    EXPECT_EQ(f.needsYou(), (QList<DiagnoseNeed>{{R::pppoe, K::switchedOffByHand}}));

    DiagnoseFindings audits = healthy();
    audits.firewall = FirewallAudit{};
    audits.firewall->present = 0;
    EXPECT_TRUE(audits.firewallOff());
    EXPECT_EQ(audits.firewallDetail(), std::nullopt);
    audits.firewallRewriteUnfinished = true;
    EXPECT_TRUE(audits.firewallStale());
    EXPECT_EQ(audits.firewallDetail(), std::optional<QString>(QStringLiteral(
                                           "the last rewrite of these rules did not finish — press Upgrade & Repair")));
    audits.staleProfiles = {QStringLiteral("1 Hour")};
    audits.tunnelFindings = {QStringLiteral("peer missing")};
    audits.hotspotPools = HotspotPoolsAudit{};
    audits.hotspotPools->faults << PoolFault{};
    audits.loginMethodsOk = false;
    audits.themeWorthTrying = true;
    EXPECT_EQ(audits.due(), (QList<S>{S::tunnel, S::plans, S::firewall, S::hotspotPools, S::loginMethods, S::theme}));
    audits.lean = true;
    EXPECT_FALSE(audits.due().contains(S::theme)) << "a lean run does not try the look";
    audits.loginMethodsError = QStringLiteral("Could not read the hotspot login methods: x");
    EXPECT_FALSE(audits.due().contains(S::loginMethods));

    DiagnoseFindings failed = healthy();
    failed.scriptsReadFailed = true;
    failed.corePair.fill(std::nullopt, std::nullopt, {});
    EXPECT_FALSE(failed.due().contains(S::script));
    EXPECT_FALSE(failed.due().contains(S::coreScheduler));
}

TEST(DiagnoseFindingsTest, NeedsWithoutAChannelInTheirOrder) {
    DiagnoseFindings f;
    f.scriptsReadFailed = true;
    f.runError = QStringLiteral("Exception: No executor available");
    const auto failedAudit = [](auto audit, const char* text) {
        audit.error = QString::fromLatin1(text);
        return audit;
    };
    f.firewall = failedAudit(FirewallAudit{}, "No router connection to check the firewall rules with.");
    f.watchCounters = failedAudit(WatchCountersAudit{}, "No router connection to check the counters with.");
    f.internetLineError = f.watchCounters->error;
    f.usageCounters = failedAudit(UsageCountersAudit{}, "No router connection to check the counters with.");
    f.lockout = failedAudit(LockoutAudit{}, "No router connection to check the lockout with.");
    f.portLimit = failedAudit(PortLimitAudit{}, "No router connection to check the port limits with.");
    f.customerQueues = failedAudit(CustomerQueueAudit{}, "No router connection to read the queue types with.");
    f.hotspotIdle = failedAudit(HotspotIdleAudit{}, "No router connection to check the hotspot servers with.");
    f.leaseScript = failedAudit(LeaseScriptAudit{}, "No router connection to check the DHCP servers with.");
    f.hotspotPools = failedAudit(HotspotPoolsAudit{}, "No router connection to check the address pools with.");
    f.loginMethodsError = QStringLiteral("Could not read the hotspot login methods: x");
    f.themeError = QStringLiteral("Could not read the hotspot profiles: x");
    const QList<DiagnoseNeed> want{
        {R::core, K::readFailed},        {R::autoDelete, K::readFailed},   {R::pppoe, K::readFailed},
        {R::theme, K::readFailed},       {R::firewall, K::readFailed},     {R::watchCounters, K::readFailed},
        {R::qmWan, K::readFailed},       {R::internetLine, K::readFailed}, {R::usageCounters, K::readFailed},
        {R::lockout, K::readFailed},     {R::portLimit, K::readFailed},    {R::customerQueues, K::readFailed},
        {R::hotspotIdle, K::readFailed}, {R::leaseScript, K::readFailed},  {R::hotspotPools, K::readFailed},
        {R::loginMethods, K::readFailed}};
    EXPECT_EQ(f.needsYou(), want);
    EXPECT_FALSE(f.checkTrustworthy());
    EXPECT_EQ(DiagnoseNeed({R::qmWan, K::readFailed}).toString(), QStringLiteral("qmWan: readFailed"));
    EXPECT_EQ(qHash(DiagnoseNeed{R::qmWan, K::readFailed}), qHash(want.at(6)));
    EXPECT_EQ(toString(R::remoteAccess), QStringLiteral("DiagnoseRow.remoteAccess"));
    EXPECT_EQ(toString(K::statusPageUnsupported), QStringLiteral("DiagnoseNeedKind.statusPageUnsupported"));
}

} // namespace
} // namespace qm::findingstest
