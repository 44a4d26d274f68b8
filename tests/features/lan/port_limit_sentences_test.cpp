#include "features/lan/api/port_limit_service.h"

#include <gtest/gtest.h>

namespace qm::port_limit_sentences_tests {
namespace {

const QString kIf = QStringLiteral("vlan_rent_ether5");
constexpr std::int64_t kNow = 20260310120000LL;

PortLimit limitOf(PortLimitStamp stamp, bool dropOn = false) {
    PortLimit l;
    l.interfaceName = kIf;
    l.stamp = stamp;
    l.ruleId = QStringLiteral("*S");
    l.dropOn = dropOn;
    l.twinIds = {QStringLiteral("*T")};
    l.downIds = {QStringLiteral("*D")};
    l.upIds = {QStringLiteral("*U")};
    return l;
}

PortLimitAudit auditWith(std::optional<PortLimit> limit, std::optional<std::int64_t> clock = kNow) {
    PortLimitAudit a;
    a.scriptState = PortLimitPartState::current;
    a.schedulerState = PortLimitPartState::current;
    a.scriptId = QStringLiteral("*SC");
    a.schedulerId = QStringLiteral("*SH");
    if (limit) a.limits << *limit;
    a.clockNum = clock;
    a.firstFilterId = QStringLiteral("*F1");
    a.firstMangleId = QStringLiteral("*M1");
    return a;
}

// Each sentence as one line: the words joined by blanks, the script source cut out.
QStringList lines(const Sentences& s) {
    QStringList out;
    for (QStringList w : s) {
        for (QString& word : w)
            if (word.startsWith(QLatin1String("=source="))) word = QStringLiteral("=source=…");
        out << w.join(QLatin1Char(' '));
    }
    return out;
}

PortLimitStamp stamp(std::int64_t lim, std::int64_t used, std::int64_t until = 0, bool held = false) {
    PortLimitStamp s;
    s.limBytes = lim;
    s.usedBytes = used;
    s.untilNum = until;
    s.held = held;
    return s;
}

QString state(const PortLimitStamp& s) { return QStringLiteral("=comment=") + portLimitStateComment(kIf, s); }

TEST(PortLimitChanges, EverySentenceForm) {
    const PortLimitStamp usedUp = stamp(1000, 1000, 0, true);
    const PortLimitStamp opened = stamp(0, 0, 0, true);
    PortLimitAudit missingParts = auditWith(std::nullopt);
    missingParts.scriptState = PortLimitPartState::missing;
    missingParts.schedulerState = PortLimitPartState::missing;
    PortLimit twoQueues = limitOf(stamp(0, 0, 20260401000000));
    twoQueues.queueIds = {QStringLiteral("*Q1"), QStringLiteral("*Q2")};

    struct Case {
        const char* name;
        Sentences words;
        QStringList expected;
    };
    PortLimitStamp heldNew;
    heldNew.held = true;
    RateLimit tenDown;
    tenDown.download = SpeedValue{10, SpeedUnit::mbps};
    const Case cases[] = {
        {"block without a limit: counters, enabled twin and state, no queue, no script",
         PortLimitService::blockWords(missingParts, kIf),
         {QStringLiteral("/ip/firewall/mangle/add =chain=forward =out-interface=vlan_rent_ether5 =action=passthrough "
                         "=comment=QM port limit vlan_rent_ether5 down [qm-pl-v1] =place-before=*M1"),
          QStringLiteral("/ip/firewall/mangle/add =chain=forward =in-interface=vlan_rent_ether5 =action=passthrough "
                         "=comment=QM port limit vlan_rent_ether5 up [qm-pl-v1] =place-before=*M1"),
          QStringLiteral("/ip/firewall/filter/add =chain=forward =out-interface=vlan_rent_ether5 =action=drop "
                         "=comment=QM port limit vlan_rent_ether5 block down [qm-pl-v1] =disabled=no "
                         "=place-before=*F1"),
          QStringLiteral("/ip/firewall/filter/add =chain=forward =in-interface=vlan_rent_ether5 =action=drop "
                         "=comment=QM port limit vlan_rent_ether5 [qm-pl-v1] -used:0 -held:1 =disabled=no "
                         "=place-before=*F1")}},
        {"block of a limit that lost its twin",
         [] {
             PortLimit l = limitOf(stamp(0, 5));
             l.twinIds.clear();
             return PortLimitService::blockWords(auditWith(l), kIf);
         }(),
         {QStringLiteral("/ip/firewall/filter/add =chain=forward =out-interface=vlan_rent_ether5 =action=drop "
                         "=comment=QM port limit vlan_rent_ether5 block down [qm-pl-v1] =disabled=no "
                         "=place-before=*F1"),
          QStringLiteral("/ip/firewall/filter/set =.id=*S ") + state(stamp(0, 5, 0, true)) +
              QStringLiteral(" =disabled=no")}},
        {"unblock when used up: only the hold goes",
         PortLimitService::unblockWords(auditWith(limitOf(usedUp, true)), limitOf(usedUp, true)),
         {QStringLiteral("/ip/firewall/filter/set =.id=*S ") + state(stamp(1000, 1000)) +
              QStringLiteral(" =disabled=no"),
          QStringLiteral("/ip/firewall/filter/set =.id=*T =disabled=no")}},
        {"unblock without data or end: counters reset first",
         PortLimitService::unblockWords(auditWith(limitOf(opened, true)), limitOf(opened, true)),
         {QStringLiteral("/ip/firewall/mangle/reset-counters =numbers=*D"),
          QStringLiteral("/ip/firewall/mangle/reset-counters =numbers=*U"),
          QStringLiteral("/ip/firewall/filter/set =.id=*S ") + state(stamp(0, 0)) + QStringLiteral(" =disabled=yes"),
          QStringLiteral("/ip/firewall/filter/set =.id=*T =disabled=yes")}},
        {"unblock with the clock before 2026 opens an ended limit",
         PortLimitService::unblockWords(auditWith(limitOf(stamp(0, 0, 20260101000000, true), true), 20251231000000),
                                        limitOf(stamp(0, 0, 20260101000000, true), true)),
         {QStringLiteral("/ip/firewall/mangle/reset-counters =numbers=*D"),
          QStringLiteral("/ip/firewall/mangle/reset-counters =numbers=*U"),
          QStringLiteral("/ip/firewall/filter/set =.id=*S ") + state(stamp(0, 0, 20260101000000)) +
              QStringLiteral(" =disabled=yes"),
          QStringLiteral("/ip/firewall/filter/set =.id=*T =disabled=yes")}},
        {"renew while held stays blocked, with -until and -from",
         PortLimitService::renewWords(auditWith(limitOf(stamp(5000, 4000, 20260301000000, true), true)),
                                      limitOf(stamp(5000, 4000, 20260301000000, true), true), kNow, 20260410120000),
         {QStringLiteral("/ip/firewall/mangle/reset-counters =numbers=*D"),
          QStringLiteral("/ip/firewall/mangle/reset-counters =numbers=*U"),
          QStringLiteral("/ip/firewall/filter/set =.id=*S =comment=QM port limit vlan_rent_ether5 [qm-pl-v1] "
                         "-lim:5000 -used:0 -until:20260410120000 -from:20260310120000 -held:1 =disabled=no"),
          QStringLiteral("/ip/firewall/filter/set =.id=*T =disabled=no")}},
        {"renew without an end writes neither -until nor -from",
         PortLimitService::renewWords(auditWith(limitOf(stamp(5000, 5000), true)), limitOf(stamp(5000, 5000), true),
                                      kNow, 0),
         {QStringLiteral("/ip/firewall/mangle/reset-counters =numbers=*D"),
          QStringLiteral("/ip/firewall/mangle/reset-counters =numbers=*U"),
          QStringLiteral("/ip/firewall/filter/set =.id=*S ") + state(stamp(5000, 0)) + QStringLiteral(" =disabled=yes"),
          QStringLiteral("/ip/firewall/filter/set =.id=*T =disabled=yes")}},
        {"edit with the clock unset leaves the drop state alone",
         PortLimitService::editWords(auditWith(limitOf(stamp(0, 0, 20260401000000)), std::nullopt), kIf,
                                     stamp(0, 0, 20260402000000), RateLimit{}),
         {QStringLiteral("/ip/firewall/mangle/set =.id=*D =chain=forward =out-interface=vlan_rent_ether5 "
                         "=action=passthrough =comment=QM port limit vlan_rent_ether5 down [qm-pl-v1] =disabled=no"),
          QStringLiteral("/ip/firewall/mangle/set =.id=*U =chain=forward =in-interface=vlan_rent_ether5 "
                         "=action=passthrough =comment=QM port limit vlan_rent_ether5 up [qm-pl-v1] =disabled=no"),
          QStringLiteral("/ip/firewall/filter/set =.id=*T =chain=forward =out-interface=vlan_rent_ether5 "
                         "=action=drop =comment=QM port limit vlan_rent_ether5 block down [qm-pl-v1]"),
          QStringLiteral("/ip/firewall/filter/set =.id=*S =chain=forward =in-interface=vlan_rent_ether5 "
                         "=action=drop ") +
              state(stamp(0, 0, 20260402000000))}},
        {"the same stamp as a new limit starts off",
         PortLimitService::editWords(auditWith(std::nullopt, std::nullopt), kIf, stamp(0, 0, 20260402000000),
                                     RateLimit{}),
         {QStringLiteral("/ip/firewall/mangle/add =chain=forward =out-interface=vlan_rent_ether5 =action=passthrough "
                         "=comment=QM port limit vlan_rent_ether5 down [qm-pl-v1] =place-before=*M1"),
          QStringLiteral("/ip/firewall/mangle/add =chain=forward =in-interface=vlan_rent_ether5 =action=passthrough "
                         "=comment=QM port limit vlan_rent_ether5 up [qm-pl-v1] =place-before=*M1"),
          QStringLiteral("/ip/firewall/filter/add =chain=forward =out-interface=vlan_rent_ether5 =action=drop "
                         "=comment=QM port limit vlan_rent_ether5 block down [qm-pl-v1] =disabled=yes "
                         "=place-before=*F1"),
          QStringLiteral("/ip/firewall/filter/add =chain=forward =in-interface=vlan_rent_ether5 =action=drop ") +
              state(stamp(0, 0, 20260402000000)) + QStringLiteral(" =disabled=yes =place-before=*F1")}},
        {"edit of a blocked port to a larger cap opens it and resets the counters",
         PortLimitService::editWords(auditWith(limitOf(stamp(1000, 1000), true)), kIf, stamp(5000, 1000), RateLimit{}),
         {QStringLiteral("/ip/firewall/mangle/set =.id=*D =chain=forward =out-interface=vlan_rent_ether5 "
                         "=action=passthrough =comment=QM port limit vlan_rent_ether5 down [qm-pl-v1] =disabled=no"),
          QStringLiteral("/ip/firewall/mangle/set =.id=*U =chain=forward =in-interface=vlan_rent_ether5 "
                         "=action=passthrough =comment=QM port limit vlan_rent_ether5 up [qm-pl-v1] =disabled=no"),
          QStringLiteral("/ip/firewall/mangle/reset-counters =numbers=*D"),
          QStringLiteral("/ip/firewall/mangle/reset-counters =numbers=*U"),
          QStringLiteral("/ip/firewall/filter/set =.id=*T =chain=forward =out-interface=vlan_rent_ether5 "
                         "=action=drop =comment=QM port limit vlan_rent_ether5 block down [qm-pl-v1] =disabled=yes"),
          QStringLiteral("/ip/firewall/filter/set =.id=*S =chain=forward =in-interface=vlan_rent_ether5 "
                         "=action=drop ") +
              state(stamp(5000, 1000)) + QStringLiteral(" =disabled=yes")}},
        {"an empty speed removes every queue",
         PortLimitService::queueWords({QStringLiteral("*Q1"), QStringLiteral("*Q2")}, kIf, QString()),
         {QStringLiteral("/queue/simple/remove =.id=*Q1"), QStringLiteral("/queue/simple/remove =.id=*Q2")}},
        {"a speed on two queues sets the first and removes the second",
         PortLimitService::queueWords(twoQueues.queueIds, kIf, tenDown.encode()),
         {QStringLiteral("/queue/simple/set =.id=*Q1 =target=vlan_rent_ether5 =max-limit=0/10M =comment=QM port "
                         "limit vlan_rent_ether5 [qm-pl-v1]"),
          QStringLiteral("/queue/simple/remove =.id=*Q2")}},
        {"reset: no disabled word",
         PortLimitService::resetWords(auditWith(limitOf(stamp(1000, 700))), limitOf(stamp(1000, 700))),
         {QStringLiteral("/ip/firewall/mangle/reset-counters =numbers=*D"),
          QStringLiteral("/ip/firewall/mangle/reset-counters =numbers=*U"),
          QStringLiteral("/ip/firewall/filter/set =.id=*S ") + state(stamp(1000, 0))}},
        {"extend: no disabled word",
         PortLimitService::extendWords(auditWith(limitOf(stamp(1000, 700))), limitOf(stamp(1000, 700)),
                                       stamp(3000, 700)),
         {QStringLiteral("/ip/firewall/filter/set =.id=*S ") + state(stamp(3000, 700))}},
        {"a speed-only limit on a router without the script adds no script",
         PortLimitService::limitWords(missingParts, kIf, PortLimitStamp{}, tenDown, {.block = false}),
         {QStringLiteral("/ip/firewall/mangle/add =chain=forward =out-interface=vlan_rent_ether5 =action=passthrough "
                         "=comment=QM port limit vlan_rent_ether5 down [qm-pl-v1] =place-before=*M1"),
          QStringLiteral("/ip/firewall/mangle/add =chain=forward =in-interface=vlan_rent_ether5 =action=passthrough "
                         "=comment=QM port limit vlan_rent_ether5 up [qm-pl-v1] =place-before=*M1"),
          QStringLiteral("/ip/firewall/filter/add =chain=forward =out-interface=vlan_rent_ether5 =action=drop "
                         "=comment=QM port limit vlan_rent_ether5 block down [qm-pl-v1] =disabled=yes "
                         "=place-before=*F1"),
          QStringLiteral("/ip/firewall/filter/add =chain=forward =in-interface=vlan_rent_ether5 =action=drop "
                         "=comment=QM port limit vlan_rent_ether5 [qm-pl-v1] -used:0 =disabled=yes =place-before=*F1"),
          QStringLiteral("/queue/simple/add =name=qm-pl-vlan_rent_ether5 =target=vlan_rent_ether5 =max-limit=0/10M "
                         "=comment=QM port limit vlan_rent_ether5 [qm-pl-v1]")}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines(c.words), c.expected) << c.name;
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        if (!name.startsWith(QLatin1String("reset")) && !name.startsWith(QLatin1String("extend"))) continue;
        for (const QString& line : lines(c.words)) EXPECT_FALSE(line.contains(QLatin1String("=disabled="))) << c.name;
    }
}

TEST(PortLimitChanges, TheQueueTakesTheRatesRouterForm) {
    PortLimit queued = limitOf(stamp(0, 0, 20260401000000));
    queued.queueIds = {QStringLiteral("*Q1")};
    RateLimit zero;
    zero.download = SpeedValue{0, SpeedUnit::mbps};
    zero.upload = SpeedValue{0, SpeedUnit::mbps};
    const struct {
        const char* name;
        RateLimit rate;
        QStringList expected;
    } cases[] = {
        {"speeds of 0 are written as they read",
         zero,
         {QStringLiteral("/queue/simple/set =.id=*Q1 =target=vlan_rent_ether5 =max-limit=0/0 =comment=QM port "
                         "limit vlan_rent_ether5 [qm-pl-v1]")}},
        {"no speed removes the queue", RateLimit{}, {QStringLiteral("/queue/simple/remove =.id=*Q1")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines(PortLimitService::limitWords(auditWith(queued), kIf, queued.stamp, c.rate))
                      .filter(QStringLiteral("/queue/")),
                  c.expected)
            << c.name;
}

TEST(PortLimitChanges, AWrongScriptIsRewrittenByEveryChangeThatChecks) {
    PortLimitAudit a = auditWith(limitOf(stamp(1000, 0)));
    a.scriptState = PortLimitPartState::wrong;
    const QStringList block = lines(PortLimitService::blockWords(a, kIf));
    ASSERT_FALSE(block.isEmpty());
    const QString upgrade = QStringLiteral("/system/script/set =.id=*SC =source=… =comment=qm-pl-v5 "
                                           "=policy=ftp,reboot,read,write,policy,test,password,sniff,sensitive,romon");
    EXPECT_TRUE(block.first().startsWith(upgrade)) << block.first().toStdString();
    // An older pass does not step aside: the unblock brings it up to date before its own write.
    const QStringList unblock = lines(PortLimitService::unblockWords(a, a.limits.first()));
    ASSERT_FALSE(unblock.isEmpty());
    EXPECT_TRUE(unblock.first().startsWith(upgrade)) << unblock.first().toStdString();
    a.scriptState = PortLimitPartState::current;
    EXPECT_TRUE(lines(PortLimitService::unblockWords(a, a.limits.first())).filter(QStringLiteral("/system/")).isEmpty())
        << "with the pass up to date, unblock sends no check group";
}

TEST(PortLimitJudging, ScriptsSchedulersAndRules) {
    const auto judged = [](const char* interval, const char* policy, const char* disabled) {
        PortLimitReading r;
        r.scripts << RouterRow{{QStringLiteral(".id"), QStringLiteral("*1")},
                               {QStringLiteral("name"), QStringLiteral("quillmeade_port_limit")},
                               {QStringLiteral("comment"), QStringLiteral("qm-pl-v5")}};
        r.schedulers << RouterRow{
            {QStringLiteral(".id"), QStringLiteral("*2")},
            {QStringLiteral("name"), QStringLiteral("quillmeade_port_limit")},
            {QStringLiteral("interval"), QString::fromLatin1(interval)},
            {QStringLiteral("on-event"), QStringLiteral("/system script run quillmeade_port_limit")},
            {QStringLiteral("policy"), QString::fromLatin1(policy)},
            {QStringLiteral("disabled"), QString::fromLatin1(disabled)}};
        return PortLimitService::evaluate(r).schedulerState;
    };
    const QString all = QStringLiteral("ftp,reboot,read,write,policy,test,password,sniff,sensitive,romon");
    EXPECT_EQ(judged("5m", "", "false"), PortLimitPartState::current);
    EXPECT_EQ(judged("00:05:00", all.toLatin1().constData(), "false"), PortLimitPartState::current);
    EXPECT_EQ(judged("00:10:00", "", "false"), PortLimitPartState::wrong);
    EXPECT_EQ(judged("5m", "", "true"), PortLimitPartState::wrong);
    EXPECT_EQ(judged("5m", "read,write", "false"), PortLimitPartState::wrong);

    PortLimitAudit none;
    none.scriptState = PortLimitPartState::wrong;
    EXPECT_FALSE(none.needsInstall()) << "no limits: nothing to install";
    EXPECT_EQ(none.toFix(), QStringList{QStringLiteral("script")});
    PortLimitAudit speedOnly = auditWith(limitOf(stamp(0, 0)));
    speedOnly.scriptState = PortLimitPartState::missing;
    speedOnly.schedulerState = PortLimitPartState::missing;
    EXPECT_FALSE(speedOnly.needsInstall());
    EXPECT_TRUE(PortLimitService::checkWords(speedOnly).isEmpty());
    EXPECT_EQ(speedOnly.toString(), QStringLiteral("PortLimitAudit(script missing, scheduler missing, limits "
                                                   "vlan_rent_ether5)"));
}

} // namespace
} // namespace qm::port_limit_sentences_tests
