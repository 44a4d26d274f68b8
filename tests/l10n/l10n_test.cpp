/*
 * Checks the text catalogue through AppLocalizations: lookup() picks a language's table, and
 * text(), format(), plural() and has() are asked of that table, as are the digit and month helpers
 * that take one. Since lookup() names its language, these tests do not depend on the language in
 * use. Only the stored-language test changes shared state, on the LocaleController singleton, and
 * it ends with English set. The last test reads the JSON files under QM_L10N_SOURCE_DIR and holds
 * the compiled tables to them, so that folder must be there when the tests run.
 */
#include "l10n/app_localizations.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

using qm::AppLocalizations;

TEST(Catalogue, EveryEntryHasBothLanguagesAndMatchingPlaceholders) {
    const QStringList problems = AppLocalizations::catalogueProblems();
    // The problems are joined into the failure message, so one run names them together.
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    // An empty catalogue would have no problems to report and pass the check above; this one fails
    // it.
    EXPECT_FALSE(AppLocalizations::lookup(QStringLiteral("en")).keys().isEmpty());
}

// Each language's table is read from the files on its own: both hold every key.
TEST(Catalogue, BothLanguagesHoldTheSameKeys) {
    QStringList en = AppLocalizations::lookup(QStringLiteral("en")).keys();
    QStringList my = AppLocalizations::lookup(QStringLiteral("my")).keys();
    // Sorted on both sides, so the comparison is of the keys alone and not of the order keys()
    // gives.
    en.sort();
    my.sort();
    // The floor keeps two tables that are equally empty or cut short from passing as equal.
    EXPECT_GT(en.size(), 100);
    EXPECT_EQ(en, my);
    // A leading underscore marks a comment in the JSON files. Looking at English is enough, as the
    // lists were just compared.
    for (const QString& key : en) EXPECT_FALSE(key.startsWith(QLatin1Char('_'))) << key.toStdString();
}

// Texts written out by hand, independent of the JSON files. "refresh" and "refreshFetch" read the
// same in English but differ in Myanmar, so two keys must not be merged because their English
// matches.
TEST(Catalogue, TellingRows) {
    struct Row {
        const char* key;
        const char* en;
        const char* my;
    };
    const Row rows[] = {
        {"cancel", "Cancel", "ပယ်ဖျက်ရန်"},
        {"close", "Close", "ပိတ်မည်"},
        {"delete", "Delete", "ဖျက်မည်"},
        {"retry", "Retry", "ထပ်စမ်းမည်"},
        {"tryAgain", "Try Again", "ထပ်စမ်းကြည့်ရန်"},
        {"loading", "Loading...", "ဖတ်နေသည်..."},
        {"somethingWentWrong", "Something went wrong.", "တစ်ခုခု မှားယွင်းနေပါသည်။"},
        {"noRouterConnected", "No router connected.", "ရောက်တာ ချိတ်ဆက်မထားပါ။"},
        {"noRouterSelected", "No router selected", "Router ရွေးထားခြင်း မရှိပါ"},
        {"plan", "Plan", "အစီအစဉ်"},
        {"unlimited", "Unlimited", "အကန့်အသတ်မရှိ"},
        {"rented", "Rented", "အငှား"},
        {"watchTower", "Watch Tower", "ကင်းမျှော်စင်"},
        {"routerClock", "Router clock", "Router နာရီ"},
        {"nothingChangedOnRouter", "Nothing was changed on the router.", "Router ပေါ်တွင် ဘာမှ မပြောင်းလဲပါ။"},
        {"refresh", "Refresh", "ပြန်လည်ဆန်းသစ်ရန်"},
        {"refreshFetch", "Refresh", "ပြန်လည်ရယူရန်"},
    };
    const auto& en = AppLocalizations::lookup(QStringLiteral("en"));
    const auto& my = AppLocalizations::lookup(QStringLiteral("my"));
    for (const auto& r : rows) {
        // The literals are UTF-8 bytes; reading them as Latin-1 would turn one Myanmar letter into
        // several wrong characters.
        EXPECT_EQ(en.text(r.key), QString::fromUtf8(r.en)) << r.key;
        EXPECT_EQ(my.text(r.key), QString::fromUtf8(r.my)) << r.key;
    }
}

// A region after "_" or "-" does not matter: "my_MM" and "my-MM" both give "my". The three-letter
// code "bur" counts as Myanmar too. An unsupported or empty code still gets a usable table, the
// English one, so isSupported() is the way to tell "fr" from "en".
TEST(Locale, SupportedLanguages) {
    struct Case {
        const char* code;
        bool supported;
        const char* catalogue;
    };
    const Case cases[] = {{"en", true, "en"},     {"my", true, "my"},    {"my_MM", true, "my"},
                          {"my-MM", true, "my"},  {"en_US", true, "en"}, {"fr", false, "en"},
                          {"fr_FR", false, "en"}, {"", false, "en"},     {"bur", true, "my"}};
    for (const auto& c : cases) {
        EXPECT_EQ(AppLocalizations::isSupported(QString::fromLatin1(c.code)), c.supported) << c.code;
        // The table reports its own short code, not the one asked for: "en_US" gives "en".
        EXPECT_EQ(AppLocalizations::lookup(QString::fromLatin1(c.code)).localeName(), QString::fromLatin1(c.catalogue))
            << c.code;
    }
}

TEST(Locale, StoredLanguageChoosesTheCatalogueAndNotifiesOnChange) {
    auto& controller = qm::LocaleController::instance();
    controller.setLocale(QStringLiteral("en"));
    // The spy starts after English is set, so a change from whatever language an earlier test left
    // is not counted.
    QSignalSpy spy(&controller, &qm::LocaleController::localeChanged);
    controller.setLocale(QStringLiteral("my"));
    EXPECT_EQ(AppLocalizations::current().localeName(), QStringLiteral("my"));
    EXPECT_TRUE(AppLocalizations::current().isMyanmar());
    controller.setLocale(QStringLiteral("de")); // unsupported falls back to English
    EXPECT_EQ(AppLocalizations::current().localeName(), QStringLiteral("en"));
    controller.setLocale(QStringLiteral("en"));
    // English to Myanmar is one signal, and Myanmar to "de", which lands on English, is the
    // second. Setting "en" then changes nothing and sends none.
    EXPECT_EQ(spy.count(), 2);
}

// The form depends on the count and the language. Zero uses a "zero" form where the entry has one,
// 1 uses "one" in English only, and the rest use "other"; so -1 gives "-1 routers", as the
// singular is for exactly 1.
TEST(Plurals, FormsByLanguage) {
    struct Case {
        const char* lang;
        const char* key;
        qint64 n;
        const char* out;
    };
    const Case cases[] = {
        {"en", "dayCount", 1, "1 day"},
        {"en", "dayCount", 2, "2 days"},
        {"en", "dayCount", 0, "0 days"}, // no zero form: "other" with 0
        {"en", "bordersCount", 0, "Borders: none"},
        {"en", "bordersCount", 1, "Borders: 1 line"},
        {"en", "bordersCount", 3, "Borders: 3 lines"},
        {"en", "averageOfDays", 7, "Average of 7 days"},
        {"my", "bordersCount", 0, "ဘောင်မျဉ်း: မရှိ"},
        {"my", "bordersCount", 1, "ဘောင်မျဉ်း: 1 ကြောင်း"},
        {"my", "bordersCount", 4, "ဘောင်မျဉ်း: 4 ကြောင်း"},
        {"my", "averageOfDays", 1, "1 ရက် ပျမ်းမျှ"},
        {"en", "routerCount", -1, "-1 routers"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppLocalizations::lookup(QString::fromLatin1(c.lang)).plural(c.key, c.n), QString::fromUtf8(c.out))
            << c.lang << " " << c.key << " " << c.n;
    }
}

// Placeholders are numbered from 1 and filled by position, so both languages take the same
// arguments in the same order wherever their sentences put them. Filling must be a single pass:
// replacing one number after another would turn the value "{2}" into "{4}/8" and then into "x/8".
TEST(Parameters, PlacedWhereTheLanguagePutsThem) {
    const auto& en = AppLocalizations::lookup(QStringLiteral("en"));
    const auto& my = AppLocalizations::lookup(QStringLiteral("my"));
    // The array behind a named initializer_list lives as long as the list, so both calls below can
    // read it.
    const std::initializer_list<QString> args = {QStringLiteral("ether1"), QStringLiteral("10.0.0.0/8"),
                                                 QStringLiteral("hotspot network"), QStringLiteral("10.5.50.0/24")};
    EXPECT_EQ(
        en.format("uplinkOverlapCovers", args),
        QStringLiteral("The internet line ether1 has 10.0.0.0/8, which covers the hotspot network 10.5.50.0/24."));
    EXPECT_EQ(my.format("uplinkOverlapInside", args),
              QString::fromUtf8("အင်တာနက်လိုင်း ether1 မှာ 10.0.0.0/8 ရှိပြီး hotspot network 10.5.50.0/24 ထဲမှာ ကျနေပါတယ်။"));
    // A value that looks like a placeholder is shown as it is, not filled again.
    EXPECT_EQ(en.format("uplinkOverlapCovers",
                        {QStringLiteral("{2}"), QStringLiteral("{4}/8"), QStringLiteral("{n}"), QStringLiteral("x")}),
              QStringLiteral("The internet line {2} has {4}/8, which covers the {n} x."));
    // The value contains its own placeholder; filling until no "{1}" is left would not end.
    EXPECT_EQ(en.format("rtrConnectTo", {QStringLiteral("Shop {1}")}), QStringLiteral("Connect to Shop {1}"));
}

TEST(Digits, MyanmarDigitsOnlyForMyanmar) {
    // Only the digits change; letters and spaces stay. This function takes no language, while
    // localizedDigits() decides by the table it is given.
    EXPECT_EQ(qm::myanmarDigits(QStringLiteral("Page 12 of 309")), QString::fromUtf8("Page ၁၂ of ၃၀၉"));
    EXPECT_EQ(qm::localizedDigits(AppLocalizations::lookup(QStringLiteral("en")), QStringLiteral("45")),
              QStringLiteral("45"));
    EXPECT_EQ(qm::localizedDigits(AppLocalizations::lookup(QStringLiteral("my")), QStringLiteral("45")),
              QString::fromUtf8("၄၅"));
}

TEST(Dates, MonthAndYearInTheCataloguesLanguage) {
    const AppLocalizations& en = AppLocalizations::lookup(QStringLiteral("en"));
    const AppLocalizations& my = AppLocalizations::lookup(QStringLiteral("my"));
    EXPECT_EQ(qm::monthYearText(en, QDate(2026, 12, 1)), QStringLiteral("December 2026"));
    // The day plays no part in the text, and the year keeps its ASCII digits in Myanmar as well.
    EXPECT_EQ(qm::monthYearText(my, QDate(2026, 12, 17)), QString::fromUtf8("2026 ခုနှစ် ဒီဇင်ဘာလ"));
    EXPECT_EQ(qm::monthYearText(my, QDate(2025, 1, 31)), QString::fromUtf8("2025 ခုနှစ် ဇန်နဝါရီလ"));
    // An invalid date gives an empty text. QString compares null and empty as equal, so either
    // passes.
    EXPECT_EQ(qm::monthYearText(my, QDate()), QString());
    // Every month: English as the C locale writes it; Myanmar distinct and free of Latin letters.
    QStringList seen;
    for (int m = 1; m <= 12; ++m) {
        const QDate d(2024, m, 1);
        // The C locale has English month names whatever the machine's language is.
        EXPECT_EQ(qm::monthYearText(en, d), QLocale::c().toString(d, QStringLiteral("MMMM yyyy"))) << m;
        const QString mine = qm::monthYearText(my, d);
        EXPECT_FALSE(mine.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << mine.toStdString();
        // The year is 2024 throughout, so a repeated text can only mean two months share a name.
        EXPECT_FALSE(seen.contains(mine)) << mine.toStdString();
        seen << mine;
    }
}

TEST(Catalogue, WordsTheScreensKeepInEnglish) {
    const AppLocalizations& en = AppLocalizations::lookup(QStringLiteral("en"));
    const AppLocalizations& my = AppLocalizations::lookup(QStringLiteral("my"));
    for (const char* key : {"hsColGateway", "hsDetailGateway", "wtRuleWalledGarden", "usersRoleAdmin", "railTheme"}) {
        // A missing entry gives its key as the text, so without this check a key absent from both
        // tables could pass as equal.
        EXPECT_TRUE(en.has(QString::fromLatin1(key))) << key;
        EXPECT_EQ(my.text(key), en.text(key)) << key;
    }
}

TEST(Catalogue, AMissingKeyShowsTheKeyRatherThanNothing) {
    // A caller can't recognise a missing entry by an empty text; has() is the test for that.
    EXPECT_EQ(AppLocalizations::lookup(QStringLiteral("en")).text("noSuchEntryAnywhere"),
              QStringLiteral("noSuchEntryAnywhere"));
}

// The compiled tables against the JSON files they are made from: every key,
// both languages, each plain text and each counted form as the program reads
// them (files in name order, a later file's text kept, comments left out).
TEST(Catalogue, CompiledTablesGiveEveryTextOfTheJsonFiles) {
    // Keyed by entry name. Inserting a key again replaces the whole entry, both languages
    // together, and the map's sorted keys match the sorted list they are compared with below.
    QMap<QString, QJsonObject> entries;
    QDir dir(QStringLiteral(QM_L10N_SOURCE_DIR));
    const auto files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    // Stops here on a wrong or empty folder, instead of reporting each compiled key as a mismatch.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        // A file that does not parse gives an empty object, so its keys are missing from the map
        // and show up in the key comparison.
        const QJsonObject obj = QJsonDocument::fromJson(f.readAll()).object();
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            if (!it.key().startsWith(QLatin1Char('_'))) entries.insert(it.key(), it.value().toObject());
        }
    }
    for (const char* lang : {"en", "my"}) {
        const auto& l10n = AppLocalizations::lookup(QString::fromLatin1(lang));
        QStringList keys = l10n.keys();
        keys.sort();
        // Ends the test on a mismatch, since comparing texts key by key would only repeat it.
        ASSERT_EQ(keys, QStringList(entries.keys())) << lang;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            // Named, so that constData() stays valid for the calls and messages of this round.
            const QByteArray key = it.key().toLatin1();
            const QJsonValue value = it.value().value(QLatin1String(lang));
            EXPECT_TRUE(l10n.has(it.key())) << key.constData();
            // A plain text is a JSON string; an entry with counted forms is an object and is
            // checked through plural() below.
            if (!value.isObject()) {
                EXPECT_EQ(l10n.text(key.constData()), value.toString()) << lang << " " << key.constData();
                continue;
            }
            const QJsonObject forms = value.toObject();
            // 0 and 1 try the special forms and 2 the general one. 11 catches a rule that looks at
            // the last digit only.
            for (const qint64 n : {0, 1, 2, 11}) {
                // Starts from "other" and replaces it only when a closer form exists: 0 without a
                // "zero" form stays with "other", and so does 1 in Myanmar even if the entry has
                // "one".
                QString form = forms.value(QStringLiteral("other")).toString();
                if (n == 0 && forms.contains(QStringLiteral("zero")))
                    form = forms.value(QStringLiteral("zero")).toString();
                else if (n == 1 && !l10n.isMyanmar() && forms.contains(QStringLiteral("one")))
                    form = forms.value(QStringLiteral("one")).toString();
                form.replace(QStringLiteral("{n}"), QString::number(n));
                EXPECT_EQ(l10n.plural(key.constData(), n), form) << lang << " " << key.constData() << " " << n;
            }
        }
    }
    // The key holds a zero character after "cancel". A lookup that treats it as a C string would
    // stop there and wrongly find "cancel".
    EXPECT_FALSE(
        AppLocalizations::lookup(QStringLiteral("en")).has(QStringLiteral("cancel") + QChar(0) + QLatin1Char('x')));
    EXPECT_FALSE(AppLocalizations::lookup(QStringLiteral("en")).has(QStringLiteral("_about")));
}
