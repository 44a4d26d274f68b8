#include "core/utils/arith.h"
#include "core/utils/failure_text.h"
#include "core/utils/first_exception_word.h"
#include "core/utils/redact.h"
#include "core/utils/whole_number.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

TEST(Arith, FloorDivAndEuclidMod) {
    struct Case {
        std::int64_t a, b, div, mod;
    };
    const Case cases[] = {{7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, 1}, {-7, -2, 3, 1}, {-8, 2, -4, 0}, {0, 5, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(qm::floorDiv(c.a, c.b), c.div) << c.a << "/" << c.b;
        EXPECT_EQ(qm::euclidMod(c.a, c.b), c.mod) << c.a << "%" << c.b;
    }
}

TEST(Arith, PlusTimesIsNoneWhenTheResultDoesNotFit) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::optional<std::int64_t> sum;
        std::int64_t value, unit;
        std::optional<std::int64_t> out;
    };
    const Case cases[] = {
        {0, 3, 60, 180},
        {10, -2, 5, 0},
        {std::nullopt, 1, 1, std::nullopt},
        {0, max / 60, 60, max / 60 * 60},
        {0, max / 60 + 1, 60, std::nullopt},
        {max - 60, 1, 60, max},
        {max - 59, 1, 60, std::nullopt},
        {min + 60, -1, 60, min},
        {min + 59, -1, 60, std::nullopt},
        {0, min, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sum.value_or(-1) << " + " << c.value << " x " << c.unit);
        EXPECT_EQ(qm::plusTimes(c.sum, c.value, c.unit), c.out);
    }
}

TEST(Arith, MulDivIsExactPast64Bits) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() / 2;
    EXPECT_EQ(qm::mulDiv(big, 4, 4), big);
    EXPECT_EQ(qm::mulDiv(10'000'000'000LL, 3'000'000'000LL, 1'000'000'000LL), 30'000'000'000LL);
    EXPECT_EQ(qm::mulDiv(7, 3, 2), 10);
    EXPECT_EQ(qm::mulDiv(-7, 3, 2), -11);
    EXPECT_EQ(qm::mulDiv(7, -3, -2), 10);
    EXPECT_EQ(qm::mulDiv(0, -3, 2), 0);
}

TEST(Arith, RoundHalfAwayFromZero) {
    EXPECT_EQ(qm::roundHalfAway(2.5), 3);
    EXPECT_EQ(qm::roundHalfAway(-2.5), -3);
    EXPECT_EQ(qm::roundHalfAway(2.4), 2);
}

TEST(TrimmedWholeNumber, ReadsWhatFitsTheTypeAfterTheBlanksGo) {
    struct Case {
        const char* text;
        std::optional<int> asInt;
        std::optional<qint64> asLong;
    };
    const Case cases[] = {
        {" 12 ", 12, 12},
        {"-4", -4, -4},
        {"\t7\n", 7, 7},
        {"", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
        {"1 2", std::nullopt, std::nullopt},
        {"3000000000", std::nullopt, 3'000'000'000LL},
        {"   ", std::nullopt, std::nullopt},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", std::nullopt, 2147483648LL},
        {"-2147483649", std::nullopt, -2147483649LL},
        {"9223372036854775808", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(qm::trimmedWholeNumber<int>(text), c.asInt) << c.text;
        EXPECT_EQ(qm::trimmedWholeNumber<qint64>(text), c.asLong) << c.text;
    }
}

TEST(FailureText, Forms) {
    EXPECT_EQ(qm::dropExceptionPrefix(QStringLiteral("Exception: no such item")), QStringLiteral("no such item"));
    EXPECT_EQ(qm::dropExceptionPrefix(QStringLiteral("SocketException: refused")),
              QStringLiteral("SocketException: refused"));
    const QString exactly120(120, QLatin1Char('x'));
    EXPECT_EQ(qm::shortFailureText(exactly120), exactly120);
    const QString longer = QStringLiteral("Exception: ") + QString(121, QLatin1Char('y'));
    EXPECT_EQ(qm::shortFailureText(longer), QString(117, QLatin1Char('y')) + QStringLiteral("..."));
}

// Only the first "Exception: " goes, wherever it stands; a leading one is
// the same as the shown form.
TEST(FailureText, TheFirstExceptionWordTakenOut) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Exception: Workspace no longer exists.", "Workspace no longer exists."},
        {"TimeoutException: did not answer", "Timeoutdid not answer"},
        {"create: Exception: a, Exception: b", "create: a, Exception: b"},
        {"permission-denied", "permission-denied"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::dropFirstExceptionWord(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(RedactSecrets, Cases) {
    struct Case {
        const char* in;
        const char* out;
        QStringList known;
    };
    const Case cases[] = {
        {"[/ip/hotspot/user/add, =name=a1, =password=s3cret pass, =comment=vip]",
         "[/ip/hotspot/user/add, =name=a1, =password=<hidden>, =comment=vip]",
         {}},
        {"/ppp/secret/add =secret=abc]\n", "/ppp/secret/add =secret=<hidden>]\n", {}},
        {":local x [/user set admin password=\"p\\\"w\"]", ":local x [/user set admin password=\"<hidden>\"]", {}},
        {"set security.passphrase=\"wifi pass\"", "set security.passphrase=\"<hidden>\"", {}},
        {"key yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk= end", "key <key> end", {}},
        {"login as admin with hunter2 failed", "login as admin with <hidden> failed", {"hunter2"}},
        {"xhunter2 stays", "xhunter2 stays", {"hunter2"}},
        {"nothing here", "nothing here", {""}},
        // Each name the patterns know, and the shortest key standing alone.
        {"=security.sae-password=w1 x]", "=security.sae-password=<hidden>]", {}},
        {"[=wpa2-pre-shared-key=abc, =ssid=shop]", "[=wpa2-pre-shared-key=<hidden>, =ssid=shop]", {}},
        {"[=private-key=abc, =x=1]", "[=private-key=<hidden>, =x=1]", {}},
        {"add preshared-key=\"k1\" private-key=\"k2\"", "add preshared-key=\"<hidden>\" private-key=\"<hidden>\"", {}},
        {"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", "<key>", {}},
        {"password: none, secret none", "password: none, secret none", {"absent"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qm::redactSecrets(QString::fromUtf8(c.in), c.known), QString::fromUtf8(c.out)) << c.in;
    }
}
