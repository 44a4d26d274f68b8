// The plans' on-login script, run by real hotspot logins on the simulated router.
#include "core/scripts/plans/onlogin_script.h"
#include "core/scripts/voucher_marker.h"
#include "tools/routersim/sim_hotspot.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace onlogin_login_test {

using namespace qm;
using namespace qm::sim;

// The host that the script reports a sale to; the sale tests compare it with the host in the
// recorded URL.
const QString kRelay = QStringLiteral("10.99.0.1");
const QString kUsers = QStringLiteral("/ip/hotspot/user");
const QString kBatch = QStringLiteral("1767600000000");

// Builds the email that marks a voucher as part of a batch, such as batch_1767600000000@ followed
// by the marker domain. The script takes the batch for its sale report from here, and a voucher
// with another kind of email is not reported.
QString marker(const QString& id = kBatch) {
    return QStringLiteral("batch_") + id + QLatin1Char('@') + QLatin1String(kVoucherMarkerDomain);
}

// UTC keeps daylight saving time out of the expected end times.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Puts the script's log and the place where it stopped, if it did, into one text, for the messages
// of failed checks.
std::string logOf(const HotspotLoginResult& r) {
    std::string out;
    // Built as QString: g++ 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string temporaries.
    for (const RosLogLine& l : r.log)
        out += (QStringLiteral("[") + l.level + QStringLiteral("] ") + l.message + QLatin1Char('\n')).toStdString();
    if (r.scriptError)
        out += QStringLiteral("stopped at %1:%2 %3")
                   .arg(r.scriptError->line)
                   .arg(r.scriptError->column)
                   .arg(r.scriptError->reason)
                   .toStdString();
    return out;
}

// Each test goes the same way: plan() stores a profile with its script, voucher() stores a user on
// it, and login() runs the script through a hotspot login. The test then reads what the script
// left behind in the user's comment, email and limits, in files, and in the recorded requests.
class OnLoginLogins : public ::testing::Test {
protected:
    void SetUp() override { seed(router); }

    static void seed(SimRouter& r) {
        // Users are enabled unless a row says otherwise, so voucher() need not set it.
        MenuSpec users;
        users.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")}};
        r.defineMenu(kUsers, users);
        r.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
        // The script's output depends on this chain: the server names the profile hsprof1, and
        // that profile's directory is where the status files are expected, as in
        // flash/hotspot/qm-10.5.50.7.txt.
        r.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                  {QStringLiteral("interface"), QStringLiteral("bridge-hotspot")},
                                                  {QStringLiteral("profile"), QStringLiteral("hsprof1")}});
        r.addItem(QStringLiteral("/ip/hotspot/profile"),
                  {{QStringLiteral("name"), QStringLiteral("hsprof1")},
                   {QStringLiteral("html-directory"), QStringLiteral("flash/hotspot")}});
        r.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QStringLiteral("bridge-hotspot")}});
        setRouterClock(r, at(2026, 1, 5, 10, 0), SimDateForm::v7);
    }

    // A plan profile whose script is built from its name, as the plan service writes it.
    void plan(const QString& name, bool sale = true, const QString& shared = QStringLiteral("1")) {
        // The numbers after the underscore carry the terms. The first is the data limit in
        // megabytes and the third to sixth are months, days, hours and minutes. With a 1 in second
        // place they run by the calendar from the first login; the uptime plan below has a 0 there
        // and counts time online.
        auto params = onLoginParamsFromPlanName(name, kRelay);
        ASSERT_TRUE(params) << name.toStdString();
        // Has to be set before the script is built, because the script's text depends on it.
        params->salePush = sale;
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                       {{QStringLiteral("name"), name},
                        {QStringLiteral("shared-users"), shared},
                        {QStringLiteral("on-login"), buildOnLoginScript(*params)}});
    }

    // The comment "printed" stands for a voucher that has not been used; the script replaces it
    // with its stamps at the first login.
    void voucher(const QString& code, const QString& profile, const QString& comment = QStringLiteral("printed"),
                 const QString& email = marker()) {
        router.addItem(kUsers, {{QStringLiteral("name"), code},
                                {QStringLiteral("profile"), profile},
                                {QStringLiteral("comment"), comment},
                                {QStringLiteral("email"), email}});
    }

    // For logins that must succeed: a refusal or a script error fails the test here, with the log
    // as explanation. Tests that expect a refusal call hotspotLogin themselves.
    HotspotLoginResult login(const QString& code, const QString& mac = QStringLiteral("AA:BB:CC:00:00:01"),
                             const QString& address = QStringLiteral("10.5.50.10")) {
        HotspotLogin l;
        l.user = code;
        l.macAddress = mac;
        l.address = address;
        HotspotLoginResult r = hotspotLogin(router, l);
        EXPECT_TRUE(r.accepted) << r.refusal.toStdString();
        EXPECT_FALSE(r.scriptError) << logOf(r);
        return r;
    }

    // The user must exist, since the result is dereferenced unchecked. It returns a copy, so a
    // value has to be fetched again after a login to see what the script changed.
    SimItem user(const QString& code) const { return *router.findItem(kUsers, QStringLiteral("name"), code); }
    QString comment(const QString& code) const { return user(code).value(QStringLiteral("comment")); }
    QString email(const QString& code) const { return user(code).value(QStringLiteral("email")); }

    // Level and message must both match exactly, so a change of wording in the script shows up
    // here.
    static bool logged(const HotspotLoginResult& r, const QString& level, const QString& message) {
        for (const RosLogLine& l : r.log)
            if (l.level == level && l.message == message) return true;
        return false;
    }

    SimRouter router;
};

// One month after January 31 would be February 31, and the surplus days run on into March. With 28
// days in February 2026 that is March 3; with 29 in 2028 it is March 2.
TEST_F(OnLoginLogins, aMonthFromTheEndOfJanuaryCarriesIntoMarch) {
    plan(QStringLiteral("Month_0:1:1:0:0:0:500:0:0:0:0:0"));
    for (const auto& [year, end] : {std::pair{2026, QStringLiteral("2026-03-03 10:00:00")},
                                    std::pair{2028, QStringLiteral("2028-03-02 10:00:00")}}) {
        const QString code = QStringLiteral("M%1").arg(year);
        voucher(code, QStringLiteral("Month_0:1:1:0:0:0:500:0:0:0:0:0"));
        // The clock is set anew in each round, so the second login starts in 2028 and not after
        // the first.
        setRouterClock(router, at(year, 1, 31, 10, 0), SimDateForm::v7);
        login(code);
        EXPECT_EQ(comment(code), QStringLiteral("-at:%1-01-31 10:00:00 -et:%2").arg(year).arg(end));
    }
}

// The end time's carries through minutes, hours, days, month lengths, leap years and the year's end.
TEST_F(OnLoginLogins, endTimesFollowTheCalendar) {
    struct Case {
        QDateTime start;
        QString window; // M:D:H:Min
        QString end;
    };
    // The ninth case carries through every unit: 22:50 plus 75 minutes gives minute 5 and carries
    // 2 hours, 22 + 1 + 2 = 25 gives 01 and carries a day, and 5 + 30 + 1 = 36 less January's 31
    // is February 5. The years 2000 and 2100 test the century rule: only 2000 is a leap year.
    const Case cases[] = {
        {at(2026, 12, 31, 23, 30), "0:0:1:0", "2027-01-01 00:30:00"},
        {at(2026, 12, 15, 10, 0), "1:0:0:0", "2027-01-15 10:00:00"},
        {at(2026, 11, 30, 10, 0), "3:0:0:0", "2027-03-02 10:00:00"},
        {at(2100, 2, 28, 8, 0), "0:1:0:0", "2100-03-01 08:00:00"},
        {at(2000, 2, 28, 8, 0), "0:1:0:0", "2000-02-29 08:00:00"},
        {at(2028, 2, 28, 8, 0, 45), "0:1:0:0", "2028-02-29 08:00:45"},
        {at(2026, 2, 28, 23, 59, 7), "0:0:0:1", "2026-03-01 00:00:07"},
        {at(2026, 6, 30, 10, 0), "1:0:0:0", "2026-07-30 10:00:00"},
        {at(2026, 1, 5, 22, 50), "0:30:1:75", "2026-02-05 01:05:00"},
        {at(2026, 12, 31, 23, 59, 59), "12:0:0:1", "2028-01-01 00:00:59"},
    };
    // The counter gives each case a profile and a voucher of its own, so no login meets stamps
    // left by an earlier case.
    int n = 0;
    for (const Case& c : cases) {
        const QStringList w = c.window.split(QLatin1Char(':'));
        // The first arg() fills in the number, the second puts in all four parts of the window in
        // one pass. Case 0 becomes P0_0:1:0:0:1:0:1:0:0:0:0:0, a window of one hour.
        const QString name = QStringLiteral("P%1_0:1:%2:%3:%4:%5:1:0:0:0:0:0").arg(n).arg(w[0], w[1], w[2], w[3]);
        const QString code = QStringLiteral("E%1").arg(n++);
        plan(name, false);
        voucher(code, name);
        setRouterClock(router, c.start, SimDateForm::v7);
        login(code);
        // The seconds of the start are part of both stamps; the carries leave them as they are.
        EXPECT_EQ(comment(code), QStringLiteral("-at:") + c.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                     QStringLiteral(" -et:") + c.end)
            << name.toStdString();
    }
}

// The script has to read the router's date in both forms, "jan/05/2026" and "2026-01-05", and
// write the same stamps from either.
TEST_F(OnLoginLogins, bothDateFormsStampAlikeAndOnlyTheIsoFormWritesTheStatusFile) {
    const QString name = QStringLiteral("Day_1024:1:0:1:0:0:500:0:0:0:0:0");
    plan(name, false);
    voucher(QStringLiteral("V6CODE"), name);
    voucher(QStringLiteral("V7CODE"), name);
    setRouterClock(router, at(2026, 1, 5, 10, 0), SimDateForm::v6);
    // Makes sure that the old form is really in place; otherwise both logins would test the same
    // thing.
    ASSERT_EQ(router.values(QStringLiteral("/system/clock")).value(QStringLiteral("date")), "jan/05/2026");
    // The two logins come from different addresses. The status file is named after the address, so
    // each login can be checked for its own file.
    login(QStringLiteral("V6CODE"), QStringLiteral("AA:BB:CC:00:00:06"), QStringLiteral("10.5.50.6"));
    setRouterClock(router, at(2026, 1, 5, 10, 0), SimDateForm::v7);
    login(QStringLiteral("V7CODE"), QStringLiteral("AA:BB:CC:00:00:07"), QStringLiteral("10.5.50.7"));
    const QString stamps = QStringLiteral("-at:2026-01-05 10:00:00 -et:2026-01-06 10:00:00 -dl:1024");
    EXPECT_EQ(comment(QStringLiteral("V6CODE")), stamps);
    EXPECT_EQ(comment(QStringLiteral("V7CODE")), stamps);
    // The comment keeps the limit in megabytes, the user's row in bytes: 1024 * 1048576 =
    // 1073741824.
    EXPECT_EQ(user(QStringLiteral("V7CODE")).value(QStringLiteral("limit-bytes-total")), "1073741824");
    EXPECT_FALSE(router.findItem(QStringLiteral("/file"), QStringLiteral("name"), "flash/hotspot/qm-10.5.50.6.txt"));
    const auto file =
        router.findItem(QStringLiteral("/file"), QStringLiteral("name"), "flash/hotspot/qm-10.5.50.7.txt");
    ASSERT_TRUE(file);
    // The file also has the limit in bytes. "ue" is empty because this plan ends by the calendar
    // and not by time spent online.
    EXPECT_EQ(file->value(QStringLiteral("contents")),
              R"({"dl":1073741824,"used":0,"et":"2026-01-06 10:00:00","ue":""})");
}

// Five hours of online time, 500 MB, and a 7 in the tenth place that gives the voucher seven days
// in all.
TEST_F(OnLoginLogins, anUptimePlanStampsItsCommentAndItsExpiryInTheEmail) {
    const QString name = QStringLiteral("Gamer_500:0:0:0:5:0:1000:0:0:7:0:0");
    plan(name);
    voucher(QStringLiteral("G1"), name);
    const HotspotLoginResult r = login(QStringLiteral("G1"));
    // 5 hours are written as 18000 seconds. There is no -et stamp, because the end depends on how
    // long the user is online.
    EXPECT_EQ(comment(QStringLiteral("G1")), "-at:2026-01-05 10:00:00 -dl:500 -ut:18000");
    // The expiry goes between the batch and the @ as digits only: January 5, 10:00:00 plus seven
    // days is 20260112100000.
    EXPECT_EQ(email(QStringLiteral("G1")), QStringLiteral("batch_") + kBatch + QStringLiteral("-e20260112100000@") +
                                               QLatin1String(kVoucherMarkerDomain));
    EXPECT_EQ(user(QStringLiteral("G1")).value(QStringLiteral("limit-bytes-total")), "524288000");
    EXPECT_EQ(user(QStringLiteral("G1")).value(QStringLiteral("limit-uptime")), "05:00:00");
    // The status file tells the portal when the online time runs out.
    const auto file =
        router.findItem(QStringLiteral("/file"), QStringLiteral("name"), "flash/hotspot/qm-10.5.50.10.txt");
    ASSERT_TRUE(file);
    const QJsonObject json = QJsonDocument::fromJson(file->value(QStringLiteral("contents")).toUtf8()).object();
    EXPECT_EQ(json.value("dl").toInteger(), 524'288'000);
    EXPECT_EQ(json.value("et").toString(), "");
    // The login at 10:00 plus the 5 hours of online time, which holds if the user stays connected.
    EXPECT_EQ(json.value("ue").toString(), "2026-01-05 15:00:00");
    // The sale form reported the first use once.
    EXPECT_EQ(fetchRequests(router).size(), 1) << logOf(r);
}

TEST_F(OnLoginLogins, laterLoginsChangeNothingAlsoAfterARestart) {
    const QString name = QStringLiteral("Gamer_500:0:0:0:5:0:1000:0:0:7:0:0");
    plan(name);
    voucher(QStringLiteral("G2"), name);
    login(QStringLiteral("G2"));
    const QString firstComment = comment(QStringLiteral("G2"));
    const QString firstEmail = email(QStringLiteral("G2"));
    // Ten minutes online with some traffic, so the voucher counts as used when it comes back.
    advanceHotspotSession(router, QStringLiteral("G2"), 600, 1000, 2000);
    hotspotLogout(router, QStringLiteral("G2"));

    // The router restarts (its state reloaded from what it saved) and the clock moved on.
    SimRouter restarted;
    // Only what toJson() saved reaches the new router, so the voucher's history has to survive in
    // stored data.
    restarted.loadJson(router.toJson());
    restartRouter(restarted);
    // One hour later, a script that stamped again would write a different time and the comparison
    // below would fail.
    advanceRouterClock(restarted, 3'600);
    HotspotLogin again;
    again.user = QStringLiteral("G2");
    const HotspotLoginResult r = hotspotLogin(restarted, again);
    ASSERT_TRUE(r.accepted) << r.refusal.toStdString();
    EXPECT_FALSE(r.scriptError) << logOf(r);
    const SimItem after = *restarted.findItem(kUsers, QStringLiteral("name"), QStringLiteral("G2"));
    EXPECT_EQ(after.value(QStringLiteral("comment")), firstComment);
    EXPECT_EQ(after.value(QStringLiteral("email")), firstEmail);
    // Still the one request from the first login; the login after the restart added none.
    EXPECT_EQ(fetchRequests(restarted).size(), 1);

    // A comment that lost its activation stamp gets none back once the voucher has been online.
    router.updateItem(kUsers, user(QStringLiteral("G2")).value(QStringLiteral(".id")),
                      {{QStringLiteral("comment"), QStringLiteral("-dl:500 -ut:18000")}});
    // Back on the first router, where the voucher already has ten minutes online. That alone must
    // keep the script from taking it for a new one.
    login(QStringLiteral("G2"));
    EXPECT_EQ(comment(QStringLiteral("G2")), "-dl:500 -ut:18000");
}

TEST_F(OnLoginLogins, aPlanWithoutLimitsStampsOnlyTheActivationAndReportsOnce) {
    const QString name = QStringLiteral("Free_0:0:0:0:0:0:0:0:0:0:0:0");
    // Two shared users, so that the second half of the test can have two sessions of one user at
    // once.
    plan(name, true, QStringLiteral("2"));
    voucher(QStringLiteral("F1"), name);
    login(QStringLiteral("F1"));
    EXPECT_EQ(comment(QStringLiteral("F1")), "-at:2026-01-05 10:00:00");
    // Time online before the logout, so the next login is clearly not the first.
    advanceHotspotSession(router, QStringLiteral("F1"), 60);
    hotspotLogout(router, QStringLiteral("F1"));
    login(QStringLiteral("F1"));
    EXPECT_EQ(comment(QStringLiteral("F1")), "-at:2026-01-05 10:00:00");
    EXPECT_EQ(fetchRequests(router).size(), 1);

    // No activation stamp when a second session of the user is already up: "printed" stays.
    voucher(QStringLiteral("F2"), name);
    // This session is left open on purpose; the next login must find it.
    login(QStringLiteral("F2"), QStringLiteral("AA:BB:CC:00:00:21"), QStringLiteral("10.5.50.21"));
    router.updateItem(kUsers, user(QStringLiteral("F2")).value(QStringLiteral(".id")),
                      {{QStringLiteral("comment"), QStringLiteral("printed")}});
    // With the comment back at "printed" the voucher looks new, so only the open session can stop
    // a second stamp.
    login(QStringLiteral("F2"), QStringLiteral("AA:BB:CC:00:00:22"), QStringLiteral("10.5.50.22"));
    EXPECT_EQ(comment(QStringLiteral("F2")), "printed");
}

// A voucher that carries only its activation stamp (its plan had no limits then) takes the
// plan's terms at its next login; its first use was reported when it was stamped.
TEST_F(OnLoginLogins, aVoucherStampedOnlyWithItsActivationTakesItsPlansTermsAtItsNextLogin) {
    const QString name = QStringLiteral("Day_1024:1:0:1:0:0:500:0:0:0:0:0");
    plan(name);
    // Stamped the day before, at another hour, so that the old time and the time of this login
    // cannot be confused below.
    voucher(QStringLiteral("A1"), name, QStringLiteral("-at:2026-01-04 09:00:00"));
    login(QStringLiteral("A1"));
    // The old activation stays, but the end is counted from this login: January 5, 10:00 plus one
    // day, not January 4, 09:00 plus one day.
    EXPECT_EQ(comment(QStringLiteral("A1")), "-at:2026-01-04 09:00:00 -et:2026-01-06 10:00:00 -dl:1024");
    EXPECT_EQ(user(QStringLiteral("A1")).value(QStringLiteral("limit-bytes-total")), "1073741824");
    EXPECT_TRUE(fetchRequests(router).isEmpty());
}

TEST_F(OnLoginLogins, aDataPlanSessionStopsAtItsLimit) {
    const QString name = QStringLiteral("Data_1:1:0:1:0:0:100:0:0:0:0:0");
    plan(name, false);
    voucher(QStringLiteral("D1"), name);
    login(QStringLiteral("D1"));
    EXPECT_EQ(user(QStringLiteral("D1")).value(QStringLiteral("limit-bytes-total")), "1048576");
    // 500,000 bytes are under the limit of 1,048,576, and the session goes on. The next step
    // brings the total to 1,100,000, which ends it and gives false.
    EXPECT_TRUE(advanceHotspotSession(router, QStringLiteral("D1"), 60, 300'000, 200'000));
    EXPECT_FALSE(advanceHotspotSession(router, QStringLiteral("D1"), 60, 300'000, 300'000));
    EXPECT_TRUE(router.items(QStringLiteral("/ip/hotspot/active")).isEmpty());
    // A voucher that has used up its data must not get a new session either, and the refusal has
    // to name the reason.
    HotspotLogin l;
    l.user = QStringLiteral("D1");
    const HotspotLoginResult refused = hotspotLogin(router, l);
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.refusal, "traffic limit reached");
}

TEST_F(OnLoginLogins, macBindingLocksTheVoucherToTheFirstDevice) {
    // The 1 in the eighth place switches the binding on. The address is then stored on the user's
    // row, where the login check finds it.
    const QString name = QStringLiteral("Bound_0:1:0:1:0:0:100:1:0:0:0:0");
    plan(name, false);
    voucher(QStringLiteral("B1"), name);
    const HotspotLoginResult r = login(QStringLiteral("B1"), QStringLiteral("AA:BB:CC:11:22:33"));
    EXPECT_EQ(user(QStringLiteral("B1")).value(QStringLiteral("mac-address")), "AA:BB:CC:11:22:33");
    EXPECT_TRUE(logged(r, "info", "Quillmeade: MAC Binding - User B1 locked to MAC AA:BB:CC:11:22:33"));
    // The first session must be gone, since the profile allows only one. Otherwise the refusal
    // below could come from that and not from the other device.
    hotspotLogout(router, QStringLiteral("B1"));
    HotspotLogin other;
    other.user = QStringLiteral("B1");
    other.macAddress = QStringLiteral("AA:BB:CC:99:99:99");
    EXPECT_FALSE(hotspotLogin(router, other).accepted);
}

// Every symbol of the complex alphabet, and the URL's own separators, arrive intact.
TEST_F(OnLoginLogins, theSaleFormReportsEachVoucherOnceWithItsCodeIntact) {
    const QString name = QStringLiteral("Day_0:1:0:1:0:0:500:0:0:0:0:0");
    plan(name);
    // The second code would break a URL put together without escaping: "&u=evil" would add a
    // parameter, "#frag" would cut off the rest, and "%25", "+" and the space would be decoded to
    // something else.
    const QString codes[] = {QStringLiteral("A7!@#%^&*()-=+[]{}|;:<>?"), QStringLiteral("x&u=evil#frag%25+ ok"),
                             QStringLiteral("PLAIN42")};
    int n = 0;
    for (const QString& code : codes) {
        const QString batch = QStringLiteral("17676000000%1").arg(n);
        voucher(code, name, QStringLiteral("printed"), marker(batch));
        const QString mac = QStringLiteral("AA:BB:CC:00:01:0%1").arg(n);
        const QString address = QStringLiteral("10.5.50.%1").arg(100 + n);
        // Each code logs in twice, but the number of requests may grow by only one per code.
        login(code, mac, address);
        hotspotLogout(router, code);
        login(code, mac, address);
        hotspotLogout(router, code);
        ++n;
        ASSERT_EQ(fetchRequests(router).size(), n) << code.toStdString();
        // Strict parsing rejects a URL with characters that should have been escaped, where a
        // tolerant parser would repair it and hide the error.
        const QUrl url(fetchRequests(router).last().value(QStringLiteral("url")), QUrl::StrictMode);
        ASSERT_TRUE(url.isValid()) << url.errorString().toStdString();
        EXPECT_EQ(url.host(), kRelay);
        EXPECT_EQ(url.port(), 3000);
        EXPECT_EQ(url.path(), "/voucher-used");
        const QUrlQuery q(url);
        // Exactly b, u, s and p. A separator that slipped through from a code would change this
        // count.
        EXPECT_EQ(q.queryItems().size(), 4) << url.toString().toStdString();
        EXPECT_EQ(q.queryItemValue("b", QUrl::FullyDecoded), batch);
        EXPECT_EQ(q.queryItemValue("u", QUrl::FullyDecoded), code);
        EXPECT_EQ(q.queryItemValue("s", QUrl::FullyDecoded), "hotspot1");
        // This client is on the bridge and no bridge port is known for it, so the parameter is
        // sent empty and not left out.
        EXPECT_EQ(q.queryItemValue("p", QUrl::FullyDecoded), "");
        EXPECT_EQ(fetchRequests(router).last().value(QStringLiteral("keep-result")), "no");
    }
}

TEST_F(OnLoginLogins, theSalePointNamesThePortAndTheServer) {
    const QString name = QStringLiteral("Day_0:1:0:1:0:0:500:0:0:0:0:0");
    plan(name);
    // The client's MAC seen on a bridge port.
    router.addItem(QStringLiteral("/interface/bridge/host"),
                   {{QStringLiteral("mac-address"), "AA:BB:CC:00:00:31"},
                    {QStringLiteral("on-interface"), QStringLiteral("ether3")},
                    {QStringLiteral("local"), QStringLiteral("false")}});
    // The address of this login is the one in the host row above, which is how the script gets
    // from the client to ether3.
    voucher(QStringLiteral("S1"), name);
    login(QStringLiteral("S1"), QStringLiteral("AA:BB:CC:00:00:31"), QStringLiteral("10.5.50.31"));
    QUrlQuery q(QUrl(fetchRequests(router).last().value(QStringLiteral("url"))));
    EXPECT_EQ(q.queryItemValue("p"), "ether3");
    EXPECT_EQ(q.queryItemValue("s"), "hotspot1");

    // Without a bridge host: the hotspot's VLAN interface stands for its parent port.
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hs-vlan")},
                                                   {QStringLiteral("interface"), QStringLiteral("vlan20")},
                                                   {QStringLiteral("profile"), QStringLiteral("hsprof1")}});
    router.addItem(QStringLiteral("/interface/vlan"), {{QStringLiteral("name"), QStringLiteral("vlan20")},
                                                       {QStringLiteral("interface"), QStringLiteral("ether4")}});
    voucher(QStringLiteral("S2"), name);
    // Filled in by hand because login() sets neither interface nor server. No host row has this
    // address, so the port must come from the VLAN's parent, ether4.
    HotspotLogin l;
    l.user = QStringLiteral("S2");
    l.macAddress = QStringLiteral("AA:BB:CC:00:00:32");
    l.address = QStringLiteral("10.5.50.32");
    l.interface = QStringLiteral("vlan20");
    l.server = QStringLiteral("hs-vlan");
    ASSERT_TRUE(hotspotLogin(router, l).accepted);
    q = QUrlQuery(QUrl(fetchRequests(router).last().value(QStringLiteral("url"))));
    EXPECT_EQ(q.queryItemValue("p"), "ether4");
    EXPECT_EQ(q.queryItemValue("s"), "hs-vlan");

    // A hotspot on the bridge itself gives no port.
    voucher(QStringLiteral("S3"), name);
    login(QStringLiteral("S3"), QStringLiteral("AA:BB:CC:00:00:33"), QStringLiteral("10.5.50.33"));
    q = QUrlQuery(QUrl(fetchRequests(router).last().value(QStringLiteral("url"))));
    // No host row matches this client, and its hotspot's interface is a bridge and not a VLAN, so
    // neither way leads to a port.
    EXPECT_EQ(q.queryItemValue("p"), "");
    EXPECT_EQ(q.queryItemValue("s"), "hotspot1");
}

TEST_F(OnLoginLogins, noReportWithoutTheRelayOrWithoutABatch) {
    const QString name = QStringLiteral("Day_0:1:0:1:0:0:500:0:0:0:0:0");
    plan(name);
    // The script tries to reach the relay first. Without an answer it logs a warning and sends
    // nothing.
    setPingAnswers(router, false);
    voucher(QStringLiteral("U1"), name);
    const HotspotLoginResult r = login(QStringLiteral("U1"));
    EXPECT_TRUE(logged(r, "warning", "Quillmeade: VPS unreachable, sale not pushed for U1"));
    // The sale report and the stamps are independent: the voucher gets its end time even when the
    // relay is down.
    EXPECT_EQ(comment(QStringLiteral("U1")), "-at:2026-01-05 10:00:00 -et:2026-01-06 10:00:00");
    setPingAnswers(router, true);
    // The relay answers again, but this email is not a batch marker, so there is no batch to
    // report. The check at the end covers both vouchers.
    voucher(QStringLiteral("U2"), name, QStringLiteral("printed"), QStringLiteral("someone@example.com"));
    login(QStringLiteral("U2"), QStringLiteral("AA:BB:CC:00:00:02"), QStringLiteral("10.5.50.2"));
    EXPECT_TRUE(fetchRequests(router).isEmpty());
}

TEST_F(OnLoginLogins, theStatusFileFallsBackToAPrintedFile) {
    const QString name = QStringLiteral("Day_0:1:0:1:0:0:500:0:0:0:0:0");
    plan(name, false);
    // Makes adding a file fail, as on a router that does not permit it, so the script has to
    // create the file by printing to it.
    router.setHandler(QStringLiteral("/file/add"), [](SimRouter&, const SimRequest&) -> SimReply {
        throw SimTrap(QStringLiteral("not permitted"));
    });
    voucher(QStringLiteral("P1"), name);
    const HotspotLoginResult r = login(QStringLiteral("P1"));
    EXPECT_TRUE(
        logged(r, "debug", "Quillmeade: status file set/add denied: qm-10.5.50.10.txt (trying print fallback)"));
    const auto file =
        router.findItem(QStringLiteral("/file"), QStringLiteral("name"), "flash/hotspot/qm-10.5.50.10.txt");
    ASSERT_TRUE(file);
    // The fallback must end with the same contents as the normal way; "dl" is 0 because the plan
    // has no data limit.
    EXPECT_EQ(file->value(QStringLiteral("contents")), R"({"dl":0,"used":0,"et":"2026-01-06 10:00:00","ue":""})");
    // A later login finds the file and leaves it as it is when nothing changed.
    hotspotLogout(router, QStringLiteral("P1"));
    login(QStringLiteral("P1"));
    // Still one file: the second login came from the same address and so used the same name.
    EXPECT_EQ(router.items(QStringLiteral("/file")).size(), 1);
}

} // namespace onlogin_login_test
