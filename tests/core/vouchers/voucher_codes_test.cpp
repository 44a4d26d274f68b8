#include "core/vouchers/voucher_code_texts.h"
#include "core/vouchers/voucher_code_worker.h"
#include "core/vouchers/voucher_codes.h"
#include "l10n/app_localizations.h"
#include "tests/support/test_support.h"
#include "tests/core/vouchers/voucher_test_support.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

using namespace qm;

using voucher_test::en;
using voucher_test::my;

namespace voucher_codes_test {

QSet<QChar> charsOf(const QString& s) {
    QSet<QChar> out;
    for (const QChar c : s) out.insert(c);
    return out;
}

} // namespace voucher_codes_test

using voucher_codes_test::charsOf;

TEST(VoucherAlphabet, SizesOfEveryTypeCaseAndSwitch) {
    struct Row {
        PasswordType type;
        int avoidMixed, avoidUpper, avoidLower, allMixed, allUpper, allLower;
    };
    const Row rows[] = {
        {PasswordType::numeric, 10, 10, 10, 10, 10, 10},
        {PasswordType::alphabetic, 38, 20, 18, 52, 26, 26},
        {PasswordType::alphanumeric, 46, 28, 26, 62, 36, 36},
        {PasswordType::complex, 68, 50, 48, 84, 58, 58},
    };
    for (const Row& r : rows) {
        const int type = static_cast<int>(r.type);
        EXPECT_EQ(alphabetFor(r.type, true, LetterCase::mixed).size(), r.avoidMixed) << type;
        EXPECT_EQ(alphabetFor(r.type, true, LetterCase::upper).size(), r.avoidUpper) << type;
        EXPECT_EQ(alphabetFor(r.type, true, LetterCase::lower).size(), r.avoidLower) << type;
        EXPECT_EQ(alphabetFor(r.type, false, LetterCase::mixed).size(), r.allMixed) << type;
        EXPECT_EQ(alphabetFor(r.type, false, LetterCase::upper).size(), r.allUpper) << type;
        EXPECT_EQ(alphabetFor(r.type, false, LetterCase::lower).size(), r.allLower) << type;
        // No alphabet holds a character twice.
        for (bool avoid : {true, false})
            for (LetterCase lc : {LetterCase::mixed, LetterCase::upper, LetterCase::lower}) {
                const QString a = alphabetFor(r.type, avoid, lc);
                EXPECT_EQ(charsOf(a).size(), a.size()) << a.toStdString();
            }
    }
}

TEST(VoucherAlphabet, ExactCharactersAndLookAlikeSets) {
    for (bool avoid : {true, false})
        for (LetterCase lc : {LetterCase::mixed, LetterCase::upper, LetterCase::lower})
            EXPECT_EQ(alphabetFor(PasswordType::numeric, avoid, lc), QStringLiteral("0123456789"));
    EXPECT_EQ(alphabetFor(PasswordType::alphanumeric, true, LetterCase::upper),
              QStringLiteral("23456789ACDEFHJKLMNPQRTUVWXY"));
    EXPECT_EQ(alphabetFor(PasswordType::alphanumeric, true, LetterCase::mixed),
              QStringLiteral("23456789ACDEFHJKLMNPQRTUVWXYacdefhkmnpqrtuvwxy"));
    EXPECT_EQ(alphabetFor(PasswordType::complex, true, LetterCase::lower),
              QStringLiteral("23456789acdefhkmnpqrtuvwxy!@#%^&*()-=+[]{}|;:<>?"));
    const QString complexAll = alphabetFor(PasswordType::complex, false, LetterCase::mixed);
    EXPECT_TRUE(
        complexAll.startsWith(QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")));
    EXPECT_TRUE(complexAll.endsWith(QStringLiteral("!@#%^&*()-=+[]{}|;:<>?")));
    // The symbols leave out what RouterOS scripts and quoting treat specially.
    for (const QChar c : {QChar(u'$'), QChar(u'"'), QChar(u'\\'), QChar(u'\''), QChar(u' ')})
        EXPECT_FALSE(complexAll.contains(c)) << int(c.unicode());
    const QString safe = alphabetFor(PasswordType::alphanumeric, true, LetterCase::mixed);
    for (const QChar c : QStringLiteral("01BGIOSZbgijlosz")) EXPECT_FALSE(safe.contains(c)) << c.toLatin1();
}

TEST(VoucherKeyspace, TheHalfSpaceEdgeAndItsSuggestion) {
    struct Case {
        const char* name;
        qint64 size, taken;
        int length;
        qint64 count;
        bool passes;
        qint64 needed;
        std::optional<int> suggestion;
        const char* message;
    };
    const Case cases[] = {
        {"exactly half passes", 10, 0, 2, 50, true, 50, std::nullopt, ""},
        {"one more is refused", 10, 0, 2, 51, false, 51, 3,
         "2 characters from 10 possible characters gives 100 codes, which is not enough for 51 vouchers. "
         "Use at least 3 characters."},
        {"taken names count", 10, 40, 2, 20, false, 60, 3,
         "2 characters from 10 possible characters gives 100 codes, which is not enough for 60 vouchers. "
         "Use at least 3 characters."},
        {"alone it would pass", 10, 0, 2, 20, true, 20, std::nullopt, ""},
        {"suggestion skips lengths", 10, 0, 2, 5000, false, 5000, 4,
         "2 characters from 10 possible characters gives 100 codes, which is not enough for 5000 vouchers. "
         "Use at least 4 characters."},
        {"beyond 24 more characters", 2, 0, 1, 100'000'000, false, 100'000'000, std::nullopt,
         "1 characters from 2 possible characters gives 2 codes, which is not enough for 100000000 vouchers. "
         "Use a longer code."},
        {"24 more characters still looked at", 2, 0, 1, 16'777'216, false, 16'777'216, 25, nullptr},
        {"length 0 covers one name only at 0", 10, 0, 0, 1, false, 1, 1, nullptr},
        {"nothing asked passes", 10, 0, 0, 0, true, 0, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        try {
            assertKeyspaceSufficient(c.size, c.taken, c.length, c.count);
            EXPECT_TRUE(c.passes) << c.name;
        } catch (const VoucherKeyspaceException& e) {
            EXPECT_FALSE(c.passes) << c.name;
            EXPECT_EQ(e.needed(), c.needed) << c.name;
            EXPECT_EQ(e.alphabetSize(), c.size) << c.name;
            EXPECT_EQ(e.length(), c.length) << c.name;
            EXPECT_DOUBLE_EQ(e.keyspace(), keyspaceOf(c.size, c.length)) << c.name;
            EXPECT_EQ(e.suggestedLength(), c.suggestion) << c.name;
            if (c.message) {
                EXPECT_EQ(e.message(), QString::fromLatin1(c.message)) << c.name;
            }
            EXPECT_EQ(QString::fromUtf8(e.what()), e.message()) << c.name;
        }
    }
}

TEST(VoucherKeyspace, ScreenTextsInBothLanguages) {
    const VoucherKeyspaceException suggested(51, 100, 10, 2, 3);
    EXPECT_EQ(voucherKeyspaceMessage(en(), suggested),
              QStringLiteral("Not enough possible codes. 2 characters from 10 possible characters gives 100 codes, "
                             "which is not enough for 51 vouchers. Use at least 3 characters."));
    const VoucherKeyspaceException none(100'000'000, 2, 2, 1, std::nullopt);
    EXPECT_TRUE(voucherKeyspaceMessage(en(), none).endsWith(QStringLiteral(" vouchers. Use a longer code.")));

    const QString mm = voucherKeyspaceMessage(my(), suggested);
    EXPECT_NE(mm, voucherKeyspaceMessage(en(), suggested));
    for (const char* value : {"51", "100", "10", "2", "3"}) EXPECT_TRUE(mm.contains(QLatin1String(value))) << value;

    EXPECT_EQ(passwordTypeDisplayName(en(), PasswordType::alphanumeric), QStringLiteral("Alphanumeric"));
    EXPECT_EQ(letterCaseDisplayName(en(), LetterCase::upper), QStringLiteral("UPPERCASE"));
    EXPECT_EQ(letterCaseDisplayName(en(), LetterCase::lower), QStringLiteral("lowercase"));
    EXPECT_NE(passwordTypeDisplayName(my(), PasswordType::complex), QStringLiteral("Complex"));
}

TEST(VoucherDraw, ABatchIsDistinctAndFromItsAlphabet) {
    QVariantMap request{{QStringLiteral("count"), 5000}, {QStringLiteral("length"), 4}, {QStringLiteral("type"), 2}};
    const QStringList codes = generateUsernamesIsolate(request);
    ASSERT_EQ(codes.size(), 5000);
    EXPECT_EQ(QSet<QString>(codes.begin(), codes.end()).size(), 5000);
    // Without "letterCase" and "avoidLookAlikes": upper case, look-alikes avoided.
    const QSet<QChar> allowed = charsOf(alphabetFor(PasswordType::alphanumeric, true, LetterCase::upper));
    QSet<QChar> used;
    for (const QString& code : codes) {
        ASSERT_EQ(code.size(), 4);
        for (const QChar c : code) used.insert(c);
    }
    EXPECT_EQ(used, allowed); // every character is drawn, and no other

    request.insert(QStringLiteral("count"), 0);
    EXPECT_TRUE(generateUsernamesIsolate(request).isEmpty());
}

TEST(VoucherDraw, TheWorkerRefusesBeforeDrawingAndChecksItsRequest) {
    const QVariantMap tooMany{{QStringLiteral("count"), 20},
                              {QStringLiteral("length"), 2},
                              {QStringLiteral("type"), 0},
                              {QStringLiteral("alreadyTaken"), 40}};
    EXPECT_THROW(generateUsernamesIsolate(tooMany), VoucherKeyspaceException);
    EXPECT_THROW(generateUsernamesIsolate({{QStringLiteral("count"), 1}, {QStringLiteral("length"), 2}}), AppException);
    EXPECT_THROW(generateUsernamesIsolate(
                     {{QStringLiteral("count"), 1}, {QStringLiteral("length"), 2}, {QStringLiteral("type"), 4}}),
                 AppException);
    const VoucherCodeRequest r = VoucherCodeRequest::fromMap(
        VoucherCodeRequest{7, 5, PasswordType::complex, LetterCase::lower, false, 3}.toMap());
    EXPECT_EQ(r.count, 7);
    EXPECT_EQ(r.length, 5);
    EXPECT_EQ(r.type, PasswordType::complex);
    EXPECT_EQ(r.letterCase, LetterCase::lower);
    EXPECT_FALSE(r.avoidLookAlikes);
    EXPECT_EQ(r.alreadyTaken, 3);
}

TEST(VoucherDraw, CharactersAreDrawnEvenly) {
    // 84 characters x 1,200 draws each: a skewed or shifted index shows far outside 4 sigma.
    const QString alphabet = alphabetFor(PasswordType::complex, false, LetterCase::mixed);
    QHash<QChar, int> counts;
    const int perChar = 1200;
    const QStringList codes =
        generateUsernames({alphabet.size() * perChar / 12, 12, PasswordType::complex, LetterCase::mixed, false, 0});
    for (const QString& code : codes)
        for (const QChar c : code) ++counts[c];
    ASSERT_EQ(counts.size(), alphabet.size());
    const double sigma = std::sqrt(perChar * (1.0 - 1.0 / alphabet.size()));
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        EXPECT_LT(std::abs(it.value() - perChar), 4.5 * sigma) << it.key().toLatin1();
}

TEST(VoucherPassword, SixCharactersOfTheDefaultCase) {
    QSet<QChar> used;
    for (int i = 0; i < 400; ++i) {
        const QString p = generateRandomPassword(6);
        ASSERT_EQ(p.size(), 6);
        for (const QChar c : p) used.insert(c);
    }
    EXPECT_EQ(used, charsOf(QStringLiteral("23456789ACDEFHJKLMNPQRTUVWXY")));
    const QString staff = generateRandomPassword(10, LetterCase::mixed);
    EXPECT_EQ(staff.size(), 10);
    for (const QChar c : staff)
        EXPECT_TRUE(alphabetFor(PasswordType::alphanumeric, true, LetterCase::mixed).contains(c));
}

TEST(VoucherBatchCodes, NewCodesAvoidTheRouterNamesAndEachOther) {
    // 1,000 numeric codes of 3 digits, 400 taken: 100 more fill exactly half.
    QSet<QString> existing;
    for (int i = 0; i < 400; ++i) existing.insert(QStringLiteral("%1").arg(i * 2, 3, 10, QLatin1Char('0')));
    const VoucherCodeRequest request{100, 3, PasswordType::numeric, LetterCase::upper, true, 0};
    const QStringList codes = newVoucherCodes(request, existing);
    ASSERT_EQ(codes.size(), 100);
    EXPECT_EQ(QSet<QString>(codes.begin(), codes.end()).size(), 100);
    for (const QString& c : codes) EXPECT_FALSE(existing.contains(c)) << c.toStdString();

    existing.insert(QStringLiteral("999"));
    try {
        newVoucherCodes(request, existing);
        ADD_FAILURE() << "401 taken + 100 asked passed";
    } catch (const VoucherKeyspaceException& e) {
        EXPECT_EQ(e.needed(), 501);
    }
}

TEST(VoucherBatchCodes, WorkerRoundsGiveTheSameAndRethrowTheRefusal) {
    QSet<QString> existing;
    for (int i = 0; i < 3000; ++i) existing.insert(QString::number(10'000 + i));
    const QStringList codes =
        test::run(newVoucherCodesInWorker({2000, 5, PasswordType::numeric, LetterCase::upper, true, 0}, existing));
    ASSERT_EQ(codes.size(), 2000);
    EXPECT_EQ(QSet<QString>(codes.begin(), codes.end()).size(), 2000);
    for (const QString& c : codes) EXPECT_FALSE(existing.contains(c));

    // The worker applies the rule to its own round (missing + 10): 45 asked pass
    // the batch's check on 100 numeric codes, the worker's 55 do not.
    try {
        test::run(newVoucherCodesInWorker({45, 2, PasswordType::numeric, LetterCase::upper, true, 0}, {}));
        ADD_FAILURE() << "the worker's round passed";
    } catch (const VoucherKeyspaceException& e) {
        EXPECT_EQ(e.needed(), 55);
    }
}
