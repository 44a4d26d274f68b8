/*
 * Checks the pure helpers behind the voucher look-up: address and phone parsing, usage totals,
 * status, number and time texts, and the extend and reset forms. Nothing here touches a router or
 * a widget; each test builds a value, calls a helper and compares the result, mostly through
 * tables of input and expected output. The form tests share one pattern: build a VoucherInfo with
 * infoOf, hand it to a form with a fixed router time from at, change the form's fields, then read
 * readiness, previews and results again. Wording is checked against the English texts, while the
 * second language is only required to differ.
 */
#include "core/services/sales/voucher_use_push.h"
#include "features/users/model/extension_sale.h"
#include "features/users/model/limit_forms.h"
#include "features/users/model/voucher_check_labels.h"
#include "features/users/model/voucher_check_texts.h"
#include "features/users/model/voucher_info.h"
#include "features/users/service/extension_sale_recorder.h"
#include "l10n/app_localizations.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace qm;

namespace {

const AppLocalizations& en() { return AppLocalizations::lookup(QStringLiteral("en")); }
const AppLocalizations& my() { return AppLocalizations::lookup(QStringLiteral("my")); }

// UTC keeps the expected texts the same on a machine in any time zone.
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC); }

// The profile name carries the plan's terms after the "_", split by colons. As the plan tests
// below show, the first number is the data in MB (0 is unlimited), the fourth the days, the fifth
// the hours and the seventh the price, so the default is one day, unlimited data, for 1000. Tests
// that depend on other terms pass their own profile.
VoucherInfo infoOf(QString comment, QString profile = QStringLiteral("1Day_0:1:0:1:0:0:1000:0:0:0:0:0"),
                   QString email = QStringLiteral("batch_1700000000001@qm.local")) {
    VoucherInfo v;
    v.id = QStringLiteral("*1");
    v.name = QStringLiteral("V1");
    v.comment = std::move(comment);
    v.profile = std::move(profile);
    v.email = std::move(email);
    return v;
}

} // namespace

TEST(VoucherCheckHelpers, MacsAreNormalisedOrRefused) {
    // A null out means the input must be refused. Characters that are no hex digits are dropped
    // before the digits are counted, so "aXb:bc:..." still yields twelve digits and is accepted,
    // while the trailing "-1" makes thirteen and is refused. Ten or fourteen digits fail as well.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF"},
                 {"aa-bb-cc-dd-ee-ff", "AA:BB:CC:DD:EE:FF"},
                 {"AABB.CCDD.EEFF", "AA:BB:CC:DD:EE:FF"},
                 {" aa:bb:cc:dd:ee:ff ", "AA:BB:CC:DD:EE:FF"},
                 {"aXb:bc:cd:de:ef:f0", "AB:BC:CD:DE:EF:F0"},
                 {"ab:bc:cd:de:ef:f0-1", nullptr},
                 {"AA:BB:CC:DD:EE", nullptr},
                 {"", nullptr},
                 {"AA:BB:CC:DD:EE:FF:00", nullptr}};
    for (const auto& c : cases) {
        const auto m = normaliseMac(QString::fromLatin1(c.in));
        if (c.out)
            EXPECT_EQ(m, QString::fromLatin1(c.out)) << c.in;
        else
            EXPECT_FALSE(m) << c.in;
    }
    // An all-zero address, like a missing one, means that no device is bound and gives an empty
    // string; any other address is trimmed and put in upper case.
    EXPECT_EQ(boundMacOf(QStringLiteral("00:00:00:00:00:00")), QString());
    EXPECT_EQ(boundMacOf(QStringLiteral(" aa:bb:cc:00:00:01 ")), QStringLiteral("AA:BB:CC:00:00:01"));
    EXPECT_EQ(boundMacOf(std::nullopt), QString());
}

TEST(VoucherCheckHelpers, PhonesFromTheirLease) {
    // The surrounding spaces are trimmed, but the version must be short: four digits are refused,
    // as is a class id of another system.
    EXPECT_EQ(VoucherPhone::androidVersionOf(QStringLiteral(" android-dhcp-14 ")), 14);
    EXPECT_FALSE(VoucherPhone::androidVersionOf(QStringLiteral("android-dhcp-1234")));
    EXPECT_FALSE(VoucherPhone::androidVersionOf(QStringLiteral("MSFT 5.0")));
    // An address is private when the bit of value 2 is set in its first byte. 03 is binary 11 and
    // fe is 11111110, so both have it, in either letter case.
    for (const char* first : {"02", "06", "0A", "0E", "03", "fe"})
        EXPECT_TRUE(VoucherPhone::isPrivateMac(QString::fromLatin1(first) + QStringLiteral(":11:22:33:44:55")))
            << first;
    // 00 and 04 lack that bit. The third address has it but holds only five bytes, so an
    // incomplete address is never taken as private.
    for (const char* mac : {"00:11:22:33:44:55", "04:11:22:33:44:55", "02:11:22:33:44", ""})
        EXPECT_FALSE(VoucherPhone::isPrivateMac(QString::fromLatin1(mac))) << mac;

    // An empty host name must fall through to the class id, which is where "Android 14" comes
    // from.
    const RouterRow android{{QStringLiteral("host-name"), QString()},
                            {QStringLiteral("class-id"), QStringLiteral("android-dhcp-14")}};
    // A lease that has neither a host name nor a class id: the phone is connected but its name is
    // unknown.
    const RouterRow bare{{QStringLiteral("mac-address"), QStringLiteral("x")}};
    const RouterRow named{{QStringLiteral("host-name"), QStringLiteral(" Galaxy-A12 ")}};
    // Each phone is checked as plain text and as a row value, which adds the address in brackets
    // when there is one. A8 is binary 10101000, without the private bit, and AA is 10101010, with
    // it, so the same lease gives a different text. Without a lease the answer is "not connected
    // now" even for a private address, and the private note is left out.
    const struct {
        VoucherPhone phone;
        const char* text;
        const char* row;
    } cases[] = {
        {VoucherPhone::fromLease(QStringLiteral("a8:bb:cc:00:00:01"), android), "Android 14",
         "Android 14 (A8:BB:CC:00:00:01)"},
        {VoucherPhone::fromLease(QStringLiteral("A8:BB:CC:00:00:01"), bare), "not known (the phone didn't send a name)",
         "not known (the phone didn't send a name) (A8:BB:CC:00:00:01)"},
        {VoucherPhone::fromLease(QStringLiteral("AA:BB:CC:00:00:01"), android),
         "Android 14 · private address (the phone hides its maker)",
         "Android 14 · private address (the phone hides its maker) (AA:BB:CC:00:00:01)"},
        {VoucherPhone::fromLease(QStringLiteral("06:BB:CC:00:00:01"), named),
         "Galaxy-A12 · private address (the phone hides its maker)",
         "Galaxy-A12 · private address (the phone hides its maker) (06:BB:CC:00:00:01)"},
        {VoucherPhone::fromLease(QStringLiteral("AA:BB:CC:00:00:01"), std::nullopt), "not connected now",
         "not connected now (AA:BB:CC:00:00:01)"},
        {VoucherPhone{}, "not connected now", "not connected now"},
        {VoucherPhone{VoucherPhoneState::unread, QStringLiteral("AA:BB:CC:00:00:01"), {}, {}}, "could not be read",
         "could not be read (AA:BB:CC:00:00:01)"},
    };
    // The expected texts hold a "·", which takes more than one byte in UTF-8, so fromLatin1 would
    // garble it.
    for (const auto& c : cases) {
        EXPECT_EQ(voucherPhoneText(en(), c.phone), QString::fromUtf8(c.text));
        EXPECT_EQ(voucherPhoneRowValue(en(), c.phone), QString::fromUtf8(c.row));
    }
    EXPECT_NE(voucherPhoneText(my(), VoucherPhone{}), QStringLiteral("not connected now"));
}

TEST(VoucherCheckHelpers, LookedUpVoucherTotalsStatusAndResettability) {
    // Totals add the counters stored on the voucher to those of its live sessions. Bytes in are
    // 1000 + 5, with the unreadable "x" left out; bytes out are 7 + 3, as "n/a" counts for
    // nothing. Uptime is 1h + 10m + 5m, or 4500 seconds, so both the "10m" and the "00:05:00"
    // forms must be parsed.
    VoucherInfo v = infoOf(QStringLiteral("printed"));
    v.bytesIn = QStringLiteral("1000");
    v.bytesOut = QStringLiteral("n/a");
    v.uptime = QStringLiteral("1h");
    v.takeSessions({{{QStringLiteral("address"), QStringLiteral("10.5.50.2")},
                     {QStringLiteral("mac-address"), QStringLiteral("M1")},
                     {QStringLiteral("uptime"), QStringLiteral("10m")},
                     {QStringLiteral("bytes-in"), QStringLiteral("5")},
                     {QStringLiteral("bytes-out"), QStringLiteral("7")}},
                    {{QStringLiteral("address"), QStringLiteral("10.5.50.3")},
                     {QStringLiteral("uptime"), QStringLiteral("00:05:00")},
                     {QStringLiteral("bytes-in"), QStringLiteral("x")},
                     {QStringLiteral("bytes-out"), QStringLiteral("3")}}});
    EXPECT_TRUE(v.online);
    // With several sessions the address and MAC shown are those of the first row.
    EXPECT_EQ(v.sessionAddress, QStringLiteral("10.5.50.2"));
    EXPECT_EQ(v.sessionMac, QStringLiteral("M1"));
    EXPECT_EQ(v.totalBytesIn(), 1005);
    EXPECT_EQ(v.totalBytesOut(), 10) << "a byte text that is no integer counts only the sessions";
    EXPECT_EQ(v.totalUptimeSeconds(), 3600 + 900);
    // The voucher is online, yet its comment "printed" holds no "-at:" activation stamp.
    EXPECT_TRUE(v.notStartedByRouter());
    EXPECT_EQ(v.status(), QStringLiteral("Online"));

    // Status and resettability are separate answers: "Unused" appears here both with and without
    // something to reset. An uptime of "0s" is no use, an expired voucher has nothing to reset,
    // and a "-dl:" term next to the activation stamp does count. With the "-e" form of the email,
    // the comment decides: "sold" can be reset and "printed" cannot.
    const struct {
        const char* comment;
        bool disabled;
        const char* uptime;
        const char* email;
        const char* status;
        bool reset;
    } cases[] = {{"printed", true, "", "batch_1@x", "Disabled", true},
                 {"printed expired", false, "", "batch_1@x", "Expired", false},
                 {"printed", false, "1m", "batch_1@x", "Used (offline)", true},
                 {"printed", false, "0s", "batch_1@x", "Unused", false},
                 // An activation stamp alone is not yet a use: the next login stamps the plan's terms.
                 {"-at:2026-01-02 03:04:05", false, "", "batch_1@x", "Unused", false},
                 {"-at:2026-01-02 03:04:05 -dl:0", false, "", "batch_1@x", "Unused", true},
                 {"sold", false, "", "batch_1-e20260101000000@vouchers.quillmeade.local", "Unused", true},
                 {"printed", false, "", "batch_1-e20260101000000@vouchers.quillmeade.local", "Unused", false}};
    for (const auto& c : cases) {
        // The profile is the same bare "p" in each row, so the outcome can depend only on the
        // comment, the disabled flag, the uptime and the email.
        VoucherInfo w = infoOf(QString::fromLatin1(c.comment), QStringLiteral("p"), QString::fromLatin1(c.email));
        w.disabled = c.disabled;
        w.uptime = QString::fromLatin1(c.uptime);
        EXPECT_EQ(w.status(), QString::fromLatin1(c.status)) << c.comment;
        EXPECT_EQ(w.hasSomethingToReset(), c.reset) << c.comment << " " << c.uptime;
    }
}

TEST(VoucherCheckHelpers, NumberAndTimeTextsOfTheLimitForms) {
    EXPECT_EQ(limitPrice(1500), QStringLiteral("1,500 Ks"));
    EXPECT_EQ(limitPrice(0), QStringLiteral("0 Ks"));
    EXPECT_EQ(limitPrice(1234567), QStringLiteral("1,234,567 Ks"));
    EXPECT_EQ(limitMb(2048), QStringLiteral("2,048 MB"));
    EXPECT_EQ(limitMb(999), QStringLiteral("999 MB"));
    // One number is read both as bytes and as seconds. Bytes step by 1024 and keep one decimal
    // below 10: 5400 / 1024 is 5.27, shown as "5.3 KB", while 90061 gives 87.95 and becomes "88
    // KB". Durations keep at most two units and cut the rest: 10240 s is 2 h 50 m 40 s, shown as
    // "2 h 50 m", and 86430 s drops its 30 seconds because the hours and minutes are zero.
    const struct {
        qint64 n;
        const char* bytes;
        const char* duration;
    } cases[] = {{0, "0 B", "0 s"},           {45, "45 B", "45 s"},         {512, "512 B", "8 m"},
                 {1536, "1.5 KB", "25 m"},    {5400, "5.3 KB", "1 h 30 m"}, {10240, "10 KB", "2 h 50 m"},
                 {90061, "88 KB", "1 d 1 h"}, {86430, "84 KB", "1 d"}};
    for (const auto& c : cases) {
        EXPECT_EQ(limitBytes(c.n), QString::fromLatin1(c.bytes)) << c.n;
        EXPECT_EQ(limitDuration(c.n), QString::fromLatin1(c.duration)) << c.n;
    }
    // The year is left out and the clock has twelve hours, so midnight must read 12:00 AM and half
    // past noon 12:30 PM rather than 0:30.
    EXPECT_EQ(limitTime(at(2026, 3, 5, 14, 5)), QStringLiteral("5 Mar, 2:05 PM"));
    EXPECT_EQ(limitTime(at(2026, 12, 31, 0, 0)), QStringLiteral("31 Dec, 12:00 AM"));
    EXPECT_EQ(limitTime(at(2026, 1, 1, 12, 30)), QStringLiteral("1 Jan, 12:30 PM"));
}

TEST(VoucherCheckHelpers, LookUpRowTexts) {
    // This helper takes the router's raw counter text. Empty text counts as zero, text that is no
    // number is passed through unchanged, and zero has no unit. TB is the largest unit:
    // 2251799813685248 is 2^51, or 2048 times 2^40, and stays "2048 TB".
    const struct {
        const char* in;
        const char* out;
    } bytes[] = {{"0", "0"},         {"", "0"},          {"abc", "abc"},           {"1023", "1023 B"},
                 {"1536", "1.5 KB"}, {"10240", "10 KB"}, {"5368709120", "5.0 GB"}, {"2251799813685248", "2048 TB"}};
    for (const auto& c : bytes)
        EXPECT_EQ(counterBytesText(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    // Unlike limitDuration this form keeps every unit that is not zero, without spaces: 90061 is
    // 86400 + 3600 + 60 + 1, hence "1d1h1m1s". Zero still needs a text, so it gives "0s".
    const struct {
        qint64 s;
        const char* out;
    } spans[] = {{3725, "1h2m5s"}, {86400, "1d"}, {0, "0s"}, {90061, "1d1h1m1s"}, {60, "1m"}};
    for (const auto& c : spans) EXPECT_EQ(compactDurationText(c.s), QString::fromLatin1(c.out)) << c.s;
}

TEST(VoucherCheckHelpers, CustomPlanNamesAndTheVoucherUsedUrl) {
    // The arguments are MB, days, hours and price. They must land in the same slots that a shop's
    // own plan names use, since the name is what carries the terms.
    EXPECT_EQ(customPlanName(1024, 2, 0, 500), QStringLiteral("Custom extend_1024:1:0:2:0:0:500"));
    EXPECT_EQ(customPlanName(0, 0, 3, 0), QStringLiteral("Custom extend_0:1:0:0:3:0:0"));
    // The "&" in the code has to become %26, or the rest of the code would be read as another
    // query parameter.
    EXPECT_EQ(
        VoucherUsePush::voucherUsedUrl(QStringLiteral("ext_17"), QStringLiteral("A B&C"), QStringLiteral("10.0.0.1")),
        QStringLiteral("http://10.0.0.1:3000/voucher-used?b=ext_17&u=A%20B%26C"));
}

TEST(VoucherCheckHelpers, ExtendFormEditsAndPreviews) {
    const QString day = QStringLiteral("1Day_0:1:0:1:0:0:1000:0:0:0:0:0");
    const QString dayData = QStringLiteral("Data_2048:1:0:1:0:0:1500:0:0:0:0:0");
    // This voucher ended on 2 December, twelve days before the router time given to the form. It
    // has a 500 MB limit from "-dl:500", of which 300 MB is used.
    VoucherInfo ended = infoOf(QStringLiteral("-at:2026-12-01 10:00:00 -et:2026-12-02 10:00:00 -dl:500"));
    ended.bytesIn = QString::number(300LL * 1048576);
    ExtendForm form(ended, {day, dayData}, at(2026, 12, 14, 9, 0));
    EXPECT_EQ(form.plan, day) << "the first plan is chosen";
    // Adding the day to the old end would give 3 December, already past, so a lapsed voucher
    // counts from now: 14 December 9:00 plus one day.
    EXPECT_EQ(form.after().end, at(2026, 12, 15, 9, 0)) << "a past end is counted from the router's now";
    EXPECT_TRUE(form.addsSomething());
    EXPECT_TRUE(form.ready());
    EXPECT_EQ(form.price(), 1000);
    EXPECT_EQ(
        form.previewLines(en(), SaleTracking::on),
        (QStringList{QStringLiteral("Expires 15 Dec, 9:00 AM (was 2 Dec, 10:00 AM)"),
                     QStringLiteral("Data unlimited (was 500 MB, 300 MB used)"), QStringLiteral("Sale 1,000 Ks")}));
    // The edit sent to the voucher must agree with the preview. The day plan has 0 MB, meaning
    // unlimited, so the old 500 MB limit is lifted and limitBytes becomes 0.
    const VoucherRewrite unlimited = rewriteVoucherLimits(ended.comment, ended.email, form.edit());
    EXPECT_EQ(unlimited.limitBytes, 0);
    // A plan with data adds to the old limit instead of replacing it: 500 + 2048 = 2548 MB. mid(1)
    // skips the expiry line.
    form.plan = dayData;
    EXPECT_EQ(form.previewLines(en(), SaleTracking::off).mid(1),
              (QStringList{QStringLiteral("Data 2,548 MB (was 500 MB, 300 MB used)"),
                           QStringLiteral("Sale tracking is off — not recorded")}));

    // Without a plan the form uses its custom fields, which start at zero, so there is nothing to
    // add and it cannot be confirmed.
    form.plan.reset();
    EXPECT_FALSE(form.addsSomething()) << "custom 0 days, 0 hours, 0 MB";
    EXPECT_FALSE(form.ready());
    // One GB is turned into 1024 MB, both in the plan name and in the new limit of 500 + 1024 =
    // 1524 MB.
    form.dataAmount = 1;
    form.dataInGb = true;
    EXPECT_EQ(form.planName(), QStringLiteral("Custom extend_1024:1:0:0:0:0:0"));
    EXPECT_TRUE(form.ready());
    EXPECT_EQ(form.after().dataLimitMb, 1524);
    EXPECT_EQ(form.previewLines(en(), SaleTracking::unknown).last(),
              QStringLiteral("Could not read sale tracking — the sale may not be recorded"));

    // The comment has neither an end nor a data limit. Two more days must not create an end where
    // there was none, so the form reports that it adds nothing.
    ExtendForm noLimits(infoOf(QStringLiteral("-at:2026-12-01 10:00:00")), {day}, at(2026, 12, 14, 9, 0));
    noLimits.plan.reset();
    noLimits.days = 2;
    EXPECT_FALSE(noLimits.after().end) << "a voucher without an end gets none";
    EXPECT_FALSE(noLimits.after().uptimeLimitSeconds);
    EXPECT_FALSE(noLimits.addsSomething());

    // The line joins duration, data and price. Missing parts are left out, except that no data
    // limit reads "Unlimited", which is all that remains for a name without terms.
    EXPECT_EQ(ExtendForm::planLine(en(), day), QStringLiteral("1 d · Unlimited · 1,000 Ks"));
    EXPECT_EQ(ExtendForm::planLine(en(), QStringLiteral("Up_100:0:0:0:5:0:200:0:0:7:0:0")),
              QStringLiteral("5 h · 100 MB · 200 Ks"));
    EXPECT_EQ(ExtendForm::planLine(en(), QStringLiteral("plain")), QStringLiteral("Unlimited"));
}

TEST(VoucherCheckHelpers, ResetFormOptionsDefaultsAndReadiness) {
    const QString day = QStringLiteral("1Day_500:1:0:1:0:0:1000:0:0:0:0:0");
    // A started voucher of a managed time plan, with the router clock.
    ResetForm started(infoOf(QStringLiteral("-at:2026-12-01 10:00:00 -et:2026-12-02 10:00:00 -dl:500"), day),
                      at(2026, 12, 14, 9, 0));
    // All three choices are open here: the plan gives a length, the router clock gives a starting
    // point, and the voucher has an end to keep.
    EXPECT_EQ(started.expiryOptions(),
              (QList<ResetExpiryOption>{ResetExpiryOption::full, ResetExpiryOption::pick, ResetExpiryOption::keep}));
    EXPECT_EQ(started.expiryOption, ResetExpiryOption::full);
    // A full window is counted from the router's now, not from the old start: 14 December 9:00
    // plus the plan's one day.
    EXPECT_EQ(started.fullExpiry(), at(2026, 12, 15, 9, 0));
    EXPECT_EQ(started.expiry().newEnd, at(2026, 12, 15, 9, 0));
    EXPECT_EQ(started.dataOptions().first(), ResetDataOption::plan);
    EXPECT_EQ(started.data().dataMb, 500);
    EXPECT_FALSE(started.data().keep);
    started.expiryOption = ResetExpiryOption::pick;
    EXPECT_FALSE(started.ready()) << "Pick without a time";
    started.pickedExpiry = at(2026, 12, 20, 18, 0);
    EXPECT_TRUE(started.ready());
    // The custom amount is still zero, so choosing it makes the form unready again although the
    // picked time is set. 2 GB then counts as 2048 MB.
    started.dataOption = ResetDataOption::custom;
    EXPECT_FALSE(started.ready()) << "custom data below 1 MB";
    started.dataAmount = 2;
    started.dataInGb = true;
    EXPECT_EQ(started.data().dataMb, 2048);
    EXPECT_TRUE(started.ready());

    // Unmanaged and never used: no options, ready at once, everything kept.
    ResetForm fresh(infoOf(QStringLiteral("printed"), QStringLiteral("default")), std::nullopt);
    EXPECT_FALSE(fresh.showExpiry());
    EXPECT_TRUE(fresh.dataOptions().isEmpty());
    EXPECT_TRUE(fresh.ready());
    EXPECT_TRUE(fresh.data().keep);
    EXPECT_FALSE(fresh.expiry().newEnd);

    // Started, unmanaged, no end: data starts at custom and waits for an amount.
    ResetForm bare(infoOf(QStringLiteral("-at:2026-12-01 10:00:00 -dl:0"), QStringLiteral("default")),
                   at(2026, 12, 14, 9, 0));
    EXPECT_FALSE(bare.showExpiry());
    EXPECT_EQ(bare.dataOption, ResetDataOption::custom);
    EXPECT_FALSE(bare.ready());

    // Only "Pick" offered: chosen at opening without a time.
    ResetForm pickOnly(infoOf(QStringLiteral("-at:2026-12-01 10:00:00 -dl:0"), day), std::nullopt);
    // Compared with the first form, this one has no clock to count a full window from and no
    // "-et:" end, and only Pick remains.
    EXPECT_EQ(pickOnly.expiryOptions(), QList<ResetExpiryOption>{ResetExpiryOption::pick});
    EXPECT_EQ(pickOnly.expiryOption, ResetExpiryOption::pick);
    EXPECT_FALSE(pickOnly.ready());

    VoucherInfo used = infoOf(QStringLiteral("-at:2026-12-01 10:00:00 -dl:0"));
    // The erase line needs no router clock, so the form is built without one. It reads the
    // voucher's own counters, and with both empty it says that nothing was used.
    EXPECT_EQ(ResetForm(used, std::nullopt).eraseLine(en()),
              QStringLiteral("Nothing has been used. The customer is logged out and logs back in."));
    used.bytesIn = QStringLiteral("1536");
    used.uptime = QStringLiteral("1h30m");
    // The router's "1h30m" is parsed and written again in the form's style, "1 h 30 m"; 1536 bytes
    // become 1.5 KB.
    EXPECT_EQ(ResetForm(used, std::nullopt).eraseLine(en()),
              QStringLiteral("Used 1.5 KB · 1 h 30 m will be erased. The customer is logged out and logs back in."));
}

TEST(VoucherCheckHelpers, OutcomeAndViewOnlyWording) {
    // The first value of the outcome is the extension's own error. When it is empty the voucher
    // was extended, and the second value only decides what is said about the sale.
    EXPECT_EQ(extendOutcomeText(en(), QStringLiteral("V1"), {std::nullopt, ExtensionSale::recorded()}),
              QStringLiteral("V1 extended. The sale is in the report."));
    EXPECT_EQ(extendOutcomeText(en(), QStringLiteral("V1"), {std::nullopt, ExtensionSale::trackingOff()}),
              QStringLiteral("V1 extended. Sale tracking is off, so no sale was recorded."));
    // A sale that failed to record must not read as a failed extension, or the user might extend
    // the voucher twice.
    EXPECT_EQ(extendOutcomeText(en(), QStringLiteral("V1"),
                                {std::nullopt, ExtensionSale::failed(QStringLiteral("the VPS gave no answer"))}),
              QStringLiteral("V1 is extended, but the sale is not in the report: the VPS gave no answer"));
    // An error of the extension itself comes first: it is shown as it is, and the sale is not
    // mentioned.
    EXPECT_EQ(
        extendOutcomeText(en(), QStringLiteral("V1"), {QStringLiteral("Please wait..."), ExtensionSale::recorded()}),
        QStringLiteral("Please wait..."));
    // The refusal constant is swapped for a full sentence in the user's language, while a message
    // that is not recognised, like "Not online.", passes through unchanged.
    EXPECT_EQ(
        voucherCheckMessage(en(), kVoucherViewOnlyRefusal),
        QStringLiteral(
            "This voucher is view only for your account. Only the user who created it or a shop admin can change it."));
    EXPECT_EQ(voucherCheckMessage(en(), QStringLiteral("Not online.")), QStringLiteral("Not online."));
    // Two reasons lead to view only: the voucher is known to be another user's, or the creator
    // could not be checked. They need different wording because only the second may change on a
    // retry.
    EXPECT_EQ(voucherViewOnlyText(en(), VoucherViewOnly::notYours),
              QStringLiteral("Created by another user — view only"));
    EXPECT_EQ(voucherViewOnlyText(en(), VoucherViewOnly::unchecked),
              QStringLiteral("Couldn't check who created this voucher — view only"));
    EXPECT_NE(voucherViewOnlyText(my(), VoucherViewOnly::unchecked),
              voucherViewOnlyText(en(), VoucherViewOnly::unchecked));
}
