// The hotspot's login page in a real browser: Debian's chromium, headless on
// loopback, driven by chrome-remote-interface (tools/portal-browser) through
// the pages the simulator's hotspot serves. Run by the ctest that names the
// driver; skipped elsewhere.
#include "features/hotspot_theme/api/default_theme.h"
#include "features/hotspot_theme/model/hotspot_theme_html.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_hotspot_portal.h"
#include "tools/routersim/sim_router.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace qm {
namespace portal_browser_tests {

// SetUp gives this to the hotspot profile as its html-directory and putFile puts it before file
// names, so both use the same string.
const QString kDir = QStringLiteral("quillmeade-theme");
const QString kMac = QStringLiteral("AA:BB:CC:00:00:01");

// Chromium with a profile of its own, its DevTools on loopback.
class HeadlessChromium {
public:
    // On failure the reason goes into `why`, which SetUp prints with its assertion. True means
    // that the DevTools port is known, not just that the process runs, because drive() has to hand
    // that port to node.
    bool start(QString* why) {
        const QString binary = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (binary.isEmpty()) {
            *why = QStringLiteral("chromium is not installed");
            return false;
        }
        // Debugging port 0 lets the system pick a free port, so runs side by side do not collide;
        // the number picked is read back from stderr below. The profile is a new temporary
        // directory, so no cookies or cache carry over. The resolver rule makes host names fail to
        // resolve, which keeps the browser on loopback.
        QStringList args{QStringLiteral("--headless"),
                         QStringLiteral("--remote-debugging-address=127.0.0.1"),
                         QStringLiteral("--remote-debugging-port=0"),
                         QStringLiteral("--user-data-dir=") + profile_.path(),
                         QStringLiteral("--no-first-run"),
                         QStringLiteral("--no-default-browser-check"),
                         QStringLiteral("--disable-gpu"),
                         QStringLiteral("--disable-background-networking"),
                         QStringLiteral("--disable-component-update"),
                         QStringLiteral("--disable-sync"),
                         QStringLiteral("--disable-default-apps"),
                         QStringLiteral("--disable-extensions"),
                         QStringLiteral("--no-proxy-server"),
                         QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1")};
        // The browser refuses a root process with its sandbox on.
        if (::geteuid() == 0) args << QStringLiteral("--no-sandbox");
        args << QStringLiteral("about:blank");
        process_.start(binary, args);
        if (!process_.waitForStarted(10000)) {
            *why = QStringLiteral("chromium did not start");
            return false;
        }
        // Stderr arrives in pieces and the line with the port can be split between two reads, so
        // the text is gathered and the whole of it matched each time.
        QByteArray said;
        static const QRegularExpression listening(QStringLiteral(R"(DevTools listening on ws://127\.0\.0\.1:(\d+)/)"));
        test::spinUntil(
            [&] {
                said += process_.readAllStandardError();
                // An exit ends the wait too, so a browser that dies at once does not cost the full
                // 30 s.
                return listening.match(QString::fromUtf8(said)).hasMatch() || process_.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(30));
        // Matched once more because the wait also ends on an exit or on the time limit. Without a
        // match the first 2000 bytes of stderr become the reason.
        const QRegularExpressionMatch m = listening.match(QString::fromUtf8(said));
        if (!m.hasMatch()) {
            *why = QStringLiteral("no DevTools port: ") + QString::fromUtf8(said.left(2000));
            return false;
        }
        port_ = m.captured(1).toInt();
        return true;
    }
    ~HeadlessChromium() {
        // Nothing to do when the test was skipped before start(). Otherwise the browser gets 5 s
        // to close by itself before it is killed, and the last wait collects the exit before the
        // members are destroyed.
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) process_.kill();
            process_.waitForFinished(2000);
        }
    }

    // Runs the steps in the browser's page; one result a step.
    QList<QJsonObject> drive(const QJsonArray& steps) {
        // The steps travel in a file whose path is node's last argument, after the driver script
        // and the port. Truncate lets a second drive() in the same test replace the steps of the
        // first. If the file cannot be opened the list is empty, and the callers' checks on the
        // first value then fail.
        QFile f(profile_.path() + QStringLiteral("/steps.json"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
        f.write(QJsonDocument(steps).toJson());
        f.close();
        QProcess node;
        // Setting a process environment replaces the inherited one as a whole, so it starts from
        // the system's and only NODE_PATH, where node looks for modules, is put in.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), qEnvironmentVariable("QM_NODE_MODULES"));
        node.setProcessEnvironment(env);
        node.start(QStandardPaths::findExecutable(QStringLiteral("node")),
                   {qEnvironmentVariable("QM_PORTAL_DRIVER"), QString::number(port_), f.fileName()});
        QByteArray out;
        test::spinUntil(
            [&] {
                // Read while node runs, so the output is already gathered when the process ends.
                out += node.readAllStandardOutput();
                return node.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(90));
        // Picks up what arrived between the last read and the exit.
        out += node.readAllStandardOutput();
        QList<QJsonObject> results;
        // The driver prints one JSON object a line. A line that is not JSON becomes an empty
        // object, which values() passes over.
        for (const QByteArray& line : out.split('\n'))
            if (!line.trimmed().isEmpty()) results << QJsonDocument::fromJson(line).object();
        // The extra object holds neither "eval" nor "until", so it leaves the indexes of values()
        // as they are, while dump() shows it with everything node printed.
        if (node.exitCode() != 0 || results.isEmpty())
            results << QJsonObject{{QStringLiteral("failed"), QString::fromUtf8(out + node.readAllStandardError())}};
        return results;
    }

private:
    // Declared before the process, so it is destroyed after it: the directory is removed only once
    // the browser is done with it.
    QTemporaryDir profile_;
    QProcess process_;
    // 0 until start() has read the port; drive() is of use only after start() returned true.
    int port_ = 0;
};

// Each helper builds one step, its key telling the driver what to do. Only eval and until count in
// values(), so a go or wait can be added to a test without moving the indexes it reads.
QJsonObject go(const QString& url) { return {{QStringLiteral("go"), url}}; }
QJsonObject eval(const QString& expression) { return {{QStringLiteral("eval"), expression}}; }
// The timeout is in milliseconds. The 8 s suit a page that has just loaded; a test that waits for
// the page's own timer passes more.
QJsonObject until(const QString& expression, int ms = 8000) {
    return {{QStringLiteral("until"), expression}, {QStringLiteral("timeout"), ms}};
}
QJsonObject wait(int ms) { return {{QStringLiteral("wait"), ms}}; }

// What the steps gave: the value of each eval and until, in order.
QList<QJsonValue> values(const QList<QJsonObject>& results) {
    // For the steps {go, until, eval, wait} the until is index 0 and the eval index 1. Tests read
    // with value(i), which gives a null value past the end, so a drive that stopped early fails
    // the comparison instead of reading outside the list.
    QList<QJsonValue> out;
    for (const QJsonObject& r : results)
        if (r.contains(QStringLiteral("eval")) || r.contains(QStringLiteral("until")))
            out << r.value(QStringLiteral("value"));
    return out;
}
// One compact JSON line a result, the "failed" one included, for the message of a failing check.
QString dump(const QList<QJsonObject>& results) {
    QString out;
    for (const QJsonObject& r : results)
        out += QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact)) + "\n";
    return out;
}

// The simulator's page filling, as the router fills the uploaded pages.
TEST(SimPortalPages, VariablesAndConditionalsAreFilledAsTheRouterDoes) {
    // The cases below also ask for username and chap-id, which are not in this map: an unset
    // variable fills as nothing and counts as false in a condition.
    const QMap<QString, QString> vars{{QStringLiteral("mac"), QStringLiteral("AA:BB")},
                                      {QStringLiteral("error"), QStringLiteral("bad")},
                                      {QStringLiteral("login-by"), QStringLiteral("trial")},
                                      {QStringLiteral("http-status"), QStringLiteral("302")}};
    struct Case {
        const char* page;
        const char* filled;
    };
    for (const Case& c : {
             Case{"m=$(mac) u=$(username).", "m=AA:BB u=."},
             Case{"$(if error)E:$(error)$(endif)|", "E:bad|"},
             Case{"$(if chap-id)C$(else)P$(endif)", "P"},
             Case{"$(if login-by == 'trial')T$(elif login-by != 'mac')M$(else)X$(endif)", "T"},
             Case{"$(if login-by == \"mac\")T$(elif login-by != 'mac')M$(else)X$(endif)", "M"},
             Case{"$(if http-status == 302)R$(endif)", "R"},
             Case{"$(if error)a$(if chap-id)b$(else)c$(endif)d$(else)e$(endif)", "acd"},
             Case{"$(if chap-id)a$(if error)b$(endif)c$(endif)z", "z"},
         }) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(sim::SimHotspotPortal::fill(QString::fromUtf8(c.page), vars), QString::fromUtf8(c.filled));
    }
    // Each byte becomes a backslash and three octal digits, padded with zeros: 0x2a is 052, 0x00
    // is 000 and 0xff is 377. A zero byte must not end the text.
    EXPECT_EQ(sim::SimHotspotPortal::escapedBytes(QByteArray::fromHex("2a00ff")), QStringLiteral("\\052\\000\\377"));
}

// Gives each test its own browser, simulated router and portal. SetUp fills the router with a
// voucher and the login page; a test then changes router or portal, drives the browser, and
// compares what the page showed with the requests the portal recorded.
class PortalBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no browser is started without the
        // driver.
        if (qEnvironmentVariable("QM_PORTAL_DRIVER").isEmpty()) GTEST_SKIP() << "runs under the browser ctest";
        QString why;
        ASSERT_TRUE(browser.start(&why)) << why.toStdString();
        router.addItem(QStringLiteral("/ip/hotspot/profile"),
                       {{QStringLiteral("name"), QStringLiteral("hsprof1")}, {QStringLiteral("html-directory"), kDir}});
        // The script's log line is the trace by which the CHAP test tells that the voucher's
        // on-login has run.
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                       {{QStringLiteral("name"), QStringLiteral("1 Day")},
                        {QStringLiteral("on-login"), QStringLiteral(":log info \"voucher on-login ran\"")}});
        // A voucher is a user whose name is the code and whose password is empty, so the login
        // form has to post an empty password or a CHAP answer made from one.
        router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("abc12")},
                                                            {QStringLiteral("password"), QString()},
                                                            {QStringLiteral("profile"), QStringLiteral("1 Day")}});
        // Stored beside login.html; the CHAP test expects its hexMD5 to be defined in the page.
        QFile md5(QStringLiteral(":/quillmeade-theme/md5.js"));
        ASSERT_TRUE(md5.open(QIODevice::ReadOnly));
        putFile(QStringLiteral("md5.js"), QString::fromUtf8(md5.readAll()));
        HotspotThemeConfig theme;
        // The angle brackets are markup characters, so the login tests run on a page whose shop
        // name needs escaping.
        theme.shopName = QStringLiteral("Tea <House>");
        theme.loginMode = QStringLiteral("voucher");
        const HotspotThemeAssets assets = HotspotThemeAssets::load();
        putFile(QStringLiteral("login.html"),
                HotspotThemeHtml::login(theme, QStringLiteral("1"), true, assets.logoDataUri, assets.loginTemplate));
        ASSERT_TRUE(portal.listen());
        // Built after listen(), because the port in use is known only then.
        url = QStringLiteral("http://127.0.0.1:%1/login").arg(portal.port());
    }
    void putFile(const QString& name, const QString& text) {
        const QString path = kDir + QLatin1Char('/') + name;
        // Removes a row of the same name first, so a path has one row and a test can rewrite a
        // lock file by putting it again.
        if (const auto row = router.findItem(QStringLiteral("/file"), QStringLiteral("name"), path))
            router.removeItem(QStringLiteral("/file"), row->value(QStringLiteral(".id")));
        router.addItem(QStringLiteral("/file"), {{QStringLiteral("name"), path},
                                                 {QStringLiteral("type"), QStringLiteral("file")},
                                                 {QStringLiteral("contents"), text}});
    }
    // The device's MAC, AA:BB:CC:00:00:01, without its colons.
    static QString lockName() { return QStringLiteral("qm-lock-AABBCC000001.txt"); }
    // Types into the code field and taps Connect `taps` times in a row.
    static QString typeAndTap(const QString& code, int taps) {
        // The code is turned into a JavaScript string by way of JSON: ["abc12"] loses its first
        // and last character, the brackets, and leaves "abc12" with its quotes, so characters that
        // need escaping arrive whole. All taps happen inside one script call, so the second comes
        // before the page can be replaced by the answer to the first.
        return QStringLiteral("(function(){var f=document.getElementById('usernameField');f.value=%1;"
                              "var b=document.forms['login'].querySelector('button');"
                              "for(var i=0;i<%2;i++) b.click(); return true;})()")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray{code}).toJson(QJsonDocument::Compact)).mid(1).chopped(1))
            .arg(taps);
    }
    // The voucher logged in on this device, with the session's bytes counted.
    void logIn(qint64 bytesIn, qint64 bytesOut, const QString& loginBy) {
        sim::HotspotLogin login;
        login.user = QStringLiteral("abc12");
        ASSERT_TRUE(sim::hotspotLogin(router, login).accepted);
        sim::advanceHotspotSession(router, login.user, 600, bytesIn, bytesOut);
        // Takes the first active row, so the voucher's session must be the only one; a test that
        // logs in twice clears the menu in between.
        const QString id = router.items(QStringLiteral("/ip/hotspot/active")).value(0).value(QStringLiteral(".id"));
        // Written over the row after the login, so that a test chooses the login-by the status
        // page sees without going through that kind of login.
        router.updateItem(
            QStringLiteral("/ip/hotspot/active"), id,
            {{QStringLiteral("login-by"), loginBy}, {QStringLiteral("session-time-left"), QStringLiteral("50m")}});
    }
    // Called by the tests that open /status; SetUp stores only the login page and its script.
    void putStatusPage() {
        HotspotThemeConfig theme;
        theme.shopName = QStringLiteral("Tea House");
        putFile(QStringLiteral("status.html"), HotspotThemeHtml::status(theme, QStringLiteral("1"), true));
    }
    QString statusUrl() const { return QStringLiteral("http://127.0.0.1:%1/status").arg(portal.port()); }
    QList<sim::SimPortalRequest> requestsFor(const QString& path) const {
        QList<sim::SimPortalRequest> out;
        // The query is cut off before comparing, so /status?r=1 counts as /status. The returned
        // requests keep their full path.
        for (const sim::SimPortalRequest& r : portal.requests())
            if (r.path.section(QLatin1Char('?'), 0, 0) == path) out << r;
        return out;
    }
    // Local time without a zone, in the form the lock and information files use. The browser runs
    // on the same machine, so both sides read it by the same clock.
    static QString routerLocal(qint64 secondsFromNow) {
        return QDateTime::currentDateTime().addSecs(secondsFromNow).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // A JavaScript expression for until and eval. It reads the inline style, so it is true only
    // when that is set to block, and false while a lock keeps the form away.
    static constexpr const char* kFormShown = "document.getElementById('formStage').style.display === 'block'";

    HeadlessChromium browser;
    // Comes before the portal, which is built on it: members are made in this order and destroyed
    // in reverse.
    sim::SimRouter router;
    sim::SimHotspotPortal portal{router};
    QString url;
};

TEST_F(PortalBrowser, ACodeAsAPhoneTypesItPostsCleanedWithAnEmptyPasswordOnceForTwoTaps) {
    // The typed text has a space at each end, a zero-width space after "ab" and the Burmese digits
    // one and two. Cleaned, it has to arrive as abc12.
    const QList<QJsonObject> r = browser.drive({go(url), until(QString::fromLatin1(kFormShown)),
                                                eval(typeAndTap(QStringLiteral(" ab\u200Bc\u1041\u1042 "), 2)),
                                                until(QStringLiteral("true")), wait(1500)});
    ASSERT_EQ(values(r).value(0), QJsonValue(true)) << dump(r).toStdString();
    // The steps ended with a wait of 1.5 s, which leaves time for a second post to arrive before
    // they are counted.
    const QList<sim::SimPortalRequest> logins = portal.logins();
    ASSERT_EQ(logins.size(), 1) << "two taps post once\n" << dump(r).toStdString();
    EXPECT_EQ(logins[0].form.value(QStringLiteral("username")), QStringLiteral("abc12"));
    EXPECT_EQ(logins[0].form.value(QStringLiteral("password")), QString()) << "a voucher sends an empty password";
    EXPECT_TRUE(logins[0].accepted);
}

TEST_F(PortalBrowser, TheChapAnswerPassesAndTheVouchersOnLoginScriptRuns) {
    // Set before the browser opens the page, since the page is filled as it is served.
    portal.setChap(true);
    // Gives "function" only if the sendin form is there and hexMD5 is loaded; without the form it
    // gives false, without the script "undefined".
    const QList<QJsonObject> r = browser.drive({go(url), until(QString::fromLatin1(kFormShown)),
                                                eval(QStringLiteral("!!document.forms['sendin'] && typeof hexMD5")),
                                                eval(typeAndTap(QStringLiteral("abc12"), 1)), wait(1500)});
    EXPECT_EQ(values(r).value(1), QJsonValue(QStringLiteral("function"))) << dump(r).toStdString();
    const QList<sim::SimPortalRequest> logins = portal.logins();
    ASSERT_EQ(logins.size(), 1) << dump(r).toStdString();
    // An MD5 digest is 16 bytes, written as 32 hex digits, whereas a plain voucher login would
    // post nothing here. The length shows that the page hashed; `accepted` shows that the answer
    // was right.
    EXPECT_EQ(logins[0].form.value(QStringLiteral("password")).size(), 32) << "the MD5 answer";
    EXPECT_TRUE(logins[0].accepted) << logins[0].form.value(QStringLiteral("password")).toStdString();
    bool ran = false;
    for (const sim::SimItem& line : router.items(QStringLiteral("/log")))
        ran = ran || line.value(QStringLiteral("message")).contains(QStringLiteral("voucher on-login ran"));
    EXPECT_TRUE(ran);
}

TEST_F(PortalBrowser, TheRoutersChapErrorShowsAsTryAgainOnTwoLines) {
    portal.setRouterError(QStringLiteral("no chap for http-chap login method"));
    // The `||{}` and `||''` keep the polled expression from failing while the page has no alert
    // yet. The next step can then read the element directly.
    const QList<QJsonObject> r =
        browser.drive({go(url), until(QString::fromLatin1(kFormShown)), eval(typeAndTap(QStringLiteral("abc12"), 1)),
                       until(QStringLiteral("((document.querySelector('.alert-danger')||{}).innerHTML||'')"
                                            ".indexOf('<br>') >= 0")),
                       eval(QStringLiteral("document.querySelector('.alert-danger').innerHTML"))});
    // Index 3 is the last eval, after the form, the tap and the alert. The whole inner HTML is
    // compared, so none of the router's own wording may be left beside the English and Burmese
    // lines.
    EXPECT_EQ(values(r).value(3).toString(),
              QStringLiteral("Please try again.<br>\u1011\u1015\u103A\u1000\u103C\u102D\u102F\u1038\u1005\u102C\u1038"
                             "\u1015\u102B\u104B"))
        << dump(r).toStdString();
}

TEST_F(PortalBrowser, ALockFileOfOneTimeLocksTheFormAndTwoTimesDoNot) {
    // One line with one time is a lock. The page tells its hours and minutes, so 14:05:00 reads as
    // 14:05.
    putFile(lockName(), QStringLiteral("2026-01-31 14:05:00\n"));
    QList<QJsonObject> r = browser.drive({go(url), until(QStringLiteral("!!document.getElementById('qmLock')")),
                                          eval(QStringLiteral("document.getElementById('qmLock').textContent")),
                                          eval(QString::fromLatin1(kFormShown)),
                                          eval(QStringLiteral("!!document.getElementById('qmLockLeft')"))});
    EXPECT_EQ(values(r).value(0), QJsonValue(true)) << dump(r).toStdString();
    EXPECT_TRUE(values(r).value(1).toString().contains(QStringLiteral("Try again after 14:05.")))
        << dump(r).toStdString();
    EXPECT_EQ(values(r).value(2), QJsonValue(false)) << "no form while locked";
    EXPECT_EQ(values(r).value(3), QJsonValue(true)) << "the countdown's place";

    // A lock an hour ahead counts down as H:MM:SS.
    const QString ahead = QDateTime::currentDateTime().addSecs(7200).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Some seconds pass before the page shows the countdown, so the check is on its shape, one
    // hour digit and two pairs, as in 1:59:57, and not on an exact value.
    putFile(lockName(), ahead + QLatin1Char('\n'));
    r = browser.drive({go(url), until(QStringLiteral("/^\\d:\\d\\d:\\d\\d$/.test((document.getElementById('qmLockLeft')"
                                                     "||{}).textContent||'')"))});
    EXPECT_EQ(values(r).value(0), QJsonValue(true)) << dump(r).toStdString();

    // Replaces the lock file with one of two lines. The form must then show and the lock element
    // must be absent.
    putFile(lockName(), QStringLiteral("2026-01-31 14:05:00\n2026-01-31 15:05:00\n"));
    r = browser.drive(
        {go(url), until(QString::fromLatin1(kFormShown)), eval(QStringLiteral("!!document.getElementById('qmLock')"))});
    EXPECT_EQ(values(r).value(0), QJsonValue(true)) << dump(r).toStdString();
    EXPECT_EQ(values(r).value(1), QJsonValue(false)) << "two times are no lock";
}

TEST_F(PortalBrowser, TheStatusPageAddsTheVouchersAllowanceBarAndCountdowns) {
    // 900,000,000 bytes before this session and 66,367,642 in it: 966,367,642 of 1 GiB.
    logIn(40'000'000, 26'367'642, QStringLiteral("http-chap"));
    putStatusPage();
    // dl is the allowance, 1 GiB, and used the bytes of earlier sessions, to which the page adds
    // the running one. et lies in the past and gives "expired"; ue is two hours and 30 s ahead and
    // feeds the countdown.
    putFile(QStringLiteral("qm-10.5.50.10.txt"),
            QStringLiteral(R"({"dl":1073741824,"used":900000000,"et":"2020-01-31 10:00:00","ue":"%1"})")
                .arg(routerLocal(2 * 3600 + 30)));
    // The two until steps come first, so the evals read the rows after the page's script has
    // filled them.
    const QList<QJsonObject> r = browser.drive(
        {go(statusUrl()), until(QStringLiteral("document.getElementById('qmBar').style.display === 'block'")),
         until(QStringLiteral("document.getElementById('qmExpIn').textContent === 'expired'")),
         eval(QStringLiteral("document.getElementById('qmDataLeft').textContent")),
         eval(QStringLiteral("document.getElementById('qmDataUsed').textContent")),
         eval(QStringLiteral("document.getElementById('qmBarFill').style.width")),
         eval(QStringLiteral("getComputedStyle(document.getElementById('qmBarFill')).backgroundColor")),
         eval(QStringLiteral("document.getElementById('qmUpLeft').textContent")),
         eval(QStringLiteral("document.getElementById('qmRowNative').style.display")),
         eval(QStringLiteral("document.querySelector('.welcome').innerHTML")),
         eval(
             QStringLiteral("/^Updated \\d\\d:\\d\\d:\\d\\d$/.test(document.getElementById('qmStamp').textContent)"))});
    const QList<QJsonValue> v = values(r);
    ASSERT_EQ(v.value(0), QJsonValue(true)) << dump(r).toStdString();
    EXPECT_EQ(v.value(1), QJsonValue(true)) << "an expiry in the past\n" << dump(r).toStdString();
    // Left are 1,073,741,824 - 966,367,642 = 107,374,182 bytes, which is 102.4 when divided by
    // 1,048,576 and shows as 102.
    EXPECT_EQ(v.value(2).toString(), QStringLiteral("102 MB"));
    // 966,367,642 / 1,048,576 is 921.6, rounded to 922.
    EXPECT_EQ(v.value(3).toString(), QStringLiteral("922 MB / 1.00 GB"));
    EXPECT_EQ(v.value(4).toString(), QStringLiteral("90%"));
    // 90 % of 1 GiB is 966,367,641.6 bytes, so the total used is the smallest whole number that
    // reaches it: the bar is tested right at its change to red. A computed style reads as rgb()
    // however the stylesheet writes the colour.
    EXPECT_EQ(v.value(5).toString(), QStringLiteral("rgb(224, 82, 82)")) << "red from 90 %";
    // The 30 s spare in ue let the page load and still read 02:00 with some seconds under a
    // minute.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^02:00:[0-5]\\d$")).match(v.value(6).toString()).hasMatch())
        << v.value(6).toString().toStdString();
    EXPECT_EQ(v.value(7).toString(), QStringLiteral("none")) << "one Time Left row, not two";
    EXPECT_EQ(v.value(8).toString(), QStringLiteral("Hi, <b>abc12</b>!"));
    EXPECT_EQ(v.value(9), QJsonValue(true)) << dump(r).toStdString();
}

TEST_F(PortalBrowser, TheStatusPageGreetsByLoginAndShowsNoBarWithoutAnAllowance) {
    struct Case {
        const char* loginBy;
        const char* greeting; // empty: none
    };
    putStatusPage();
    // dl 0 means no allowance although bytes were used, and the empty times leave nothing to count
    // down to.
    putFile(QStringLiteral("qm-10.5.50.10.txt"), QStringLiteral(R"({"dl":0,"used":5000,"et":"","ue":""})"));
    for (const Case& c : {Case{"trial", "Hi, Trial User!"}, Case{"mac", ""}}) {
        SCOPED_TRACE(c.loginBy);
        // logIn changes the first active row, so the session of the case before has to go first.
        router.clearMenu(QStringLiteral("/ip/hotspot/active"));
        // The portal's record runs on through both cases, so each counts from where it stood.
        const qsizetype read = requestsFor(QStringLiteral("/qm-10.5.50.10.txt")).size();
        logIn(1000, 1000, QString::fromLatin1(c.loginBy));
        // A fixed wait, because the test looks for things that must not appear and there is
        // nothing to poll for.
        const QList<QJsonObject> r =
            browser.drive({go(statusUrl()), wait(1500),
                           eval(QStringLiteral("(document.querySelector('.welcome')||{}).textContent||''")),
                           eval(QStringLiteral("getComputedStyle(document.getElementById('qmBar')).display")),
                           eval(QStringLiteral("getComputedStyle(document.getElementById('qmRowLeft')).display")),
                           eval(QStringLiteral("document.getElementById('qmRowNative').style.display"))});
        const QList<QJsonValue> v = values(r);
        EXPECT_EQ(v.value(0).toString(), QString::fromUtf8(c.greeting)) << dump(r).toStdString();
        EXPECT_EQ(v.value(1).toString(), QStringLiteral("none")) << "no allowance, no bar";
        EXPECT_EQ(v.value(2).toString(), QStringLiteral("none"));
        // Reads the inline style, so empty means that the page's script did not hide the row. With
        // a ue time, as in the test before, it is "none".
        EXPECT_EQ(v.value(3).toString(), QString()) << "the router's own Time Left row stays";
        EXPECT_EQ(requestsFor(QStringLiteral("/qm-10.5.50.10.txt")).size() - read, 1)
            << "the information file is read once";
    }
}

TEST_F(PortalBrowser, AStatusPageRenderedNinetyFiveSecondsAgoIsFetchedAgainOnce) {
    logIn(0, 0, QStringLiteral("http-chap"));
    putStatusPage();
    struct Case {
        int age;
        int fetches;
    };
    // At 95 s the page counts as stale and is fetched again, at 30 s it does not. The second copy
    // looks 95 s old as well, so exactly 2 requests show that the page does not go on reloading
    // itself.
    for (const Case& c : {Case{95, 2}, Case{30, 1}}) {
        SCOPED_TRACE(c.age);
        const qsizetype before = requestsFor(QStringLiteral("/status")).size();
        // Every copy the router serves carries the old render time, the refetched one too.
        portal.setNow([age = c.age] { return QDateTime::currentDateTimeUtc().addSecs(-age); });
        // The 3 s leave room for a further reload to show up in the count.
        const QList<QJsonObject> r =
            browser.drive({go(statusUrl()), wait(3000), eval(QStringLiteral("window.location.search"))});
        // Drops the requests of the case before.
        const QList<sim::SimPortalRequest> got = requestsFor(QStringLiteral("/status")).mid(before);
        ASSERT_EQ(got.size(), c.fetches) << dump(r).toStdString();
        if (c.fetches == 2) {
            // The query marks the second fetch. The address the browser ended on must carry it
            // too, checked next.
            EXPECT_TRUE(got[1].path.startsWith(QStringLiteral("/status?r="))) << got[1].path.toStdString();
            EXPECT_TRUE(values(r).value(0).toString().startsWith(QStringLiteral("?r=")));
        }
    }
}

TEST_F(PortalBrowser, WhenTheRouterRemovesTheLockFileThePageComesBackByGet) {
    // The router locks the device as the wrong code's post arrives.
    portal.setOnLogin([this](const QString&) { putFile(lockName(), routerLocal(3600) + QLatin1Char('\n')); });
    // Index 2 is the lock element: the answer to the wrong code's post is already the locked page.
    QList<QJsonObject> r =
        browser.drive({go(url), until(QString::fromLatin1(kFormShown)), eval(typeAndTap(QStringLiteral("wrong1"), 1)),
                       until(QStringLiteral("!!document.getElementById('qmLock')"))});
    ASSERT_EQ(values(r).value(2), QJsonValue(true)) << dump(r).toStdString();
    ASSERT_EQ(portal.logins().size(), 1);
    // Only requests after this point can prove the reload, since the first visit was a GET of
    // /login as well.
    const qsizetype before = portal.requests().size();

    // The row is sure to exist: the page showed the lock, so the login hook has put the file, and
    // the result of findItem can be used without a check.
    router.removeItem(
        QStringLiteral("/file"),
        router.findItem(QStringLiteral("/file"), QStringLiteral("name"), kDir + QLatin1Char('/') + lockName())
            ->value(QStringLiteral(".id")));
    // No go step here: the browser still stands on the locked page from the drive before and has
    // to find out by itself that the file is gone. 45 s leave room for the re-check and the
    // reload.
    r = browser.drive(
        {until(QString::fromLatin1(kFormShown) + QStringLiteral(" && !document.getElementById('qmLock')"), 45000),
         eval(QStringLiteral("window.location.href"))});
    ASSERT_EQ(values(r).value(0), QJsonValue(true)) << "unlocked within the 20 s re-check\n" << dump(r).toStdString();
    // The locked page was the answer to a post, and reloading such a page repeats the post, which
    // would count as another wrong try.
    EXPECT_EQ(portal.logins().size(), 1) << "the failed login's post is not sent again";
    bool reloaded = false;
    for (const sim::SimPortalRequest& q : portal.requests().mid(before))
        reloaded = reloaded || (q.method == QLatin1String("GET") && q.path == QLatin1String("/login"));
    EXPECT_TRUE(reloaded) << "a plain GET of the page";
}

} // namespace portal_browser_tests
} // namespace qm
