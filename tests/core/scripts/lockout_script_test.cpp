#include "core/scripts/lockout_script.h"

#include "script_check_support.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(LockoutRecord, ParseForms) {
    EXPECT_EQ(LockoutState::parse(QStringLiteral("qm-lk-v6 AA:BB:0C:10:FF:01 s:3 n:1 u:0 t:900")),
              (LockoutState{3, 1, 0, 900}));
    EXPECT_EQ(LockoutState::parse(QStringLiteral("  qm-lk-v6 AA:BB:0C:10:FF:01 s:3 u:0 t:900 ")),
              (LockoutState{3, 0, 0, 900}));
    EXPECT_EQ(LockoutState::parse(QStringLiteral("QM lockout [qm-lk-v3] s:2 n:4 u:1800000000 t:1700000000")),
              (LockoutState{2, 4, 1800000000, 1700000000}));
    EXPECT_EQ(LockoutState::parse(QStringLiteral("qm-lk-v6 X s:x n:2x u:5 t:")), (LockoutState{0, 0, 5, 0}));
    EXPECT_EQ(LockoutState::parse(QStringLiteral("qm-lk-v5 AA:BB:0C:10:FF:01")), std::nullopt);
    EXPECT_EQ(LockoutState::parse(QStringLiteral("hand-made s:1")), std::nullopt);
}

TEST(LockoutRecord, WrittenForms) {
    const LockoutState s{3, 1, 5000, 900};
    EXPECT_EQ(s.toRecord(QStringLiteral("aa:bb:0c:10:ff:01")),
              QStringLiteral("qm-lk-v6 AA:BB:0C:10:FF:01 s:3 n:1 u:5000 t:900"));
    EXPECT_EQ(s.toComment(), QStringLiteral("QM lockout [qm-lk-v1] s:3 n:1 u:5000 t:900"));
    EXPECT_EQ(LockoutState::parse(s.toRecord(QStringLiteral("AA:BB:0C:10:FF:01"))), s);
    EXPECT_EQ(LockoutState::parse(s.toComment()), s);
    EXPECT_EQ(s.copyWith({.until = 0}), (LockoutState{3, 1, 0, 900}));
}

TEST(LockoutRecord, Unlocked) {
    EXPECT_EQ(lockoutUnlocked(QStringLiteral("qm-lk-v6 AA:BB:0C:10:FF:01 s:4 n:2 u:5000 t:900")),
              (LockoutState{0, 2, 0, 5000}));
    EXPECT_EQ(lockoutUnlocked(QStringLiteral("qm-lk-v6 AA:BB:0C:10:FF:01 s:4 n:2 u:0 t:900")),
              (LockoutState{0, 2, 0, 900}));
    EXPECT_EQ(lockoutUnlocked(QStringLiteral("nothing")), std::nullopt);
}

TEST(LockoutRecord, Identities) {
    EXPECT_EQ(lockoutRecordAddress(QStringLiteral("AA:BB:0C:10:FF:01")), QStringLiteral("12.16.255.1"));
    EXPECT_EQ(lockoutRecordAddress(QStringLiteral("AA:BB")), QString());
    EXPECT_EQ(lockoutRecordAddress(QStringLiteral("AA:BB:0C:ZZ:FF:01")), QStringLiteral("12.0.255.1"));
    EXPECT_EQ(lockoutListComment(QStringLiteral("aa:bb:0c:10:ff:01")), QStringLiteral("qm-lk-v5 AA:BB:0C:10:FF:01"));
    EXPECT_TRUE(isLockoutBindingComment(QStringLiteral(" QM lockout [qm-lk-v2] s:1")));
    EXPECT_FALSE(isLockoutBindingComment(QStringLiteral("qm-lk-v6 AA")));
    EXPECT_TRUE(isLockoutRecordComment(QStringLiteral(" qm-lk-v6 AA")));
    EXPECT_FALSE(isLockoutRecordComment(QStringLiteral("qm-lk-v7 AA")));
    EXPECT_TRUE(lockoutScriptKeepsRecords(QStringLiteral("qm-lk-v7")));
    EXPECT_TRUE(lockoutScriptKeepsRecords(QStringLiteral("qm-lk-v8")));
    EXPECT_TRUE(lockoutScriptKeepsRecords(QStringLiteral("qm-lk-v6")));
    EXPECT_FALSE(lockoutScriptKeepsRecords(QStringLiteral("qm-lk-v5")));
    EXPECT_EQ(lockoutTimeOf(86400 + 3661), QDateTime(QDate(1970, 1, 2), QTime(1, 1, 1), Qt::UTC));
}

TEST(LockoutScript, GoldenText) {
    const QString& s = lockoutScriptSource();
    EXPECT_TRUE(scriptcheck::parses(s));
    const QStringList lines = s.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.at(0).contains(QLatin1String("script=\"QM-lockout\"")));
    EXPECT_TRUE(lines.at(0).contains(QLatin1String("Quillmeade lockout: previous run still going - this one skipped")));
    EXPECT_EQ(lines.at(1), QStringLiteral("# Quillmeade voucher-login lockout qm-lk-v8"));
    EXPECT_TRUE(lockoutScriptKeepsRecords(QString::fromLatin1(kLockoutScriptComment)));
    for (const char* text :
         {":local strikeLimit 10",
          ":local strikeWindow 3600",
          ":local firstLock 3600",
          ":local maxLock 86400",
          ":local forget 604800",
          ":local saveEvery 1800",
          ":local saveLines 500",
          "20260101000000",
          "buffer=\"qmlkv1\"",
          "list=\"qm-lk-state\"",
          "timeout=8d",
          "\"qm-locked\"",
          "\"qm-lk-v5 \"",
          "\"trying to log in by \"",
          "\"login failed: invalid username or password\"",
          "Quillmeade lockout: the router clock reads before 2026 - nothing counted this run",
          "Quillmeade lockout: could not read its records - nothing counted this run",
          "Quillmeade lockout: could not read the ip-bindings - nothing counted this run",
          "Quillmeade lockout: could not read its log buffer - nothing counted this run",
          "Quillmeade lockout: could not read the disabled vouchers - every wrong code counted this run",
          "\"qm-lk-v1 c:\"",
          "/qm-lock-",
          " wrong codes (lockout "})
        EXPECT_TRUE(s.contains(QString::fromUtf8(text))) << text;
}

TEST(LockoutScript, EveryTypedLoginMethodIsCounted) {
    const QString& s = lockoutScriptSource();
    for (const char* m : {"($how = \"http-chap\")", "($how = \"http-pap\")", "($how = \"https\")"})
        EXPECT_TRUE(s.contains(QLatin1String(m))) << m;
    EXPECT_FALSE(s.contains(QLatin1String("($how = \"cookie\")")));
}

TEST(LockoutScript, NameKeyedArraysNeverUseBareNames) {
    // Voucher codes are often all digits: a bare code as an array key would act as an index.
    const QString& s = lockoutScriptSource();
    EXPECT_TRUE(s.contains(QLatin1String("($disabled->(\"u\" . ")));
    EXPECT_FALSE(s.contains(QLatin1String("($disabled->$")));
    EXPECT_FALSE(s.contains(QLatin1String("($method->$")));
}

TEST(LockoutRules, LoginDropCoversHttpAndHttps) {
    const RowBody http = lockoutLoginDropRule();
    EXPECT_EQ(http, (RowBody{{"chain", "prerouting"},
                             {"protocol", "tcp"},
                             {"dst-port", "80"},
                             {"content", "POST /login"},
                             {"src-address-list", "qm-locked"},
                             {"action", "drop"}}));
    const RowBody https = lockoutHttpsDropRule();
    QStringList ports;
    for (const auto& [k, v] : https)
        if (k == QLatin1String("dst-port")) ports << v.split(QLatin1Char(','));
    EXPECT_TRUE(ports.contains(QStringLiteral("443")));
    EXPECT_TRUE(https.contains(qMakePair(QStringLiteral("src-address-list"), QStringLiteral("qm-locked"))));
    EXPECT_TRUE(https.contains(qMakePair(QStringLiteral("dst-address-type"), QStringLiteral("local"))));
    EXPECT_NE(QString::fromLatin1(kLockoutHttpsRuleComment), QString::fromLatin1(kLockoutLoginRuleComment));
}

TEST(LockoutScript, CheckerIsNotFooledByABrokenCopy) {
    QString broken = lockoutScriptSource();
    broken.chop(2); // the closing brace of the last block
    EXPECT_FALSE(scriptcheck::parses(broken));
    QString unquoted = lockoutScriptSource();
    unquoted.replace(QStringLiteral("\"qm-lk-state\""), QStringLiteral("\"qm-lk-state"));
    EXPECT_FALSE(scriptcheck::parses(unquoted));
}
