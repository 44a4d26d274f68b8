#include "core/services/router/login_failure_text.h"
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {
const AppLocalizations& en() { return AppLocalizations::lookup(QStringLiteral("en")); }
const AppLocalizations& my() { return AppLocalizations::lookup(QStringLiteral("my")); }
} // namespace

TEST(LoginFailureText, EveryVerdictHasTitleAndBodyInBothLanguages) {
    for (int i = 0; i <= int(RouterLoginFailure::unknown); ++i) {
        const auto f = RouterLoginFailure(i);
        SCOPED_TRACE(routerLoginFailureName(f).toStdString());
        RouterLoginProblem p;
        p.failure = f;
        for (const AppLocalizations* l : {&en(), &my()}) {
            EXPECT_FALSE(loginFailureTitle(*l, f).startsWith(QLatin1String("loginFail")));
            const QString body = loginFailureBody(*l, p);
            EXPECT_FALSE(body.startsWith(QLatin1String("loginFail")));
            EXPECT_FALSE(body.contains(QLatin1Char('{')));
        }
    }
    EXPECT_EQ(loginFailureTitle(en(), RouterLoginFailure::cloudDown), "Quillmeade server not reachable");
    EXPECT_EQ(loginFailureTitle(my(), RouterLoginFailure::differentRouter), QString::fromUtf8("Router မတူပါ"));
}

TEST(LoginFailureText, BodiesPutTheProblemIn) {
    RouterLoginProblem p;
    p.failure = RouterLoginFailure::wrongNetwork;
    EXPECT_EQ(loginFailureBody(en(), p),
              "This device is on no network, but the router is saved at — — a different network. Join the router's "
              "Wi-Fi (or plug into its network) and try again. Not at the shop? Use Remote Access.");
    EXPECT_TRUE(loginFailureBody(my(), p).startsWith(QString::fromUtf8("ဤစက်သည် ကွန်ရက် မရှိ ပေါ်တွင်")));

    p.failure = RouterLoginFailure::notAnswering;
    p.deviceNetwork = QStringLiteral("192.168.88.x");
    p.routerIp = QStringLiteral("192.168.88.1");
    EXPECT_TRUE(loginFailureBody(en(), p).startsWith(QLatin1String(
        "This device is on the router's network (192.168.88.x), but the router at 192.168.88.1 didn't answer.")));

    RouterLoginProblem o;
    o.failure = RouterLoginFailure::overloaded;
    EXPECT_TRUE(loginFailureBody(en(), o).contains(QLatin1String("within 0 seconds")));
    o.seconds = 8;
    EXPECT_TRUE(loginFailureBody(my(), o).contains(QString::fromUtf8(" 8 စက္ကန့်အတွင်း")));

    RouterLoginProblem u;
    u.failure = RouterLoginFailure::unknown;
    EXPECT_EQ(loginFailureBody(en(), u),
              "Something unexpected stopped the connection: —. Try again. If it keeps happening, send this screen to "
              "your installer.");
    u.detail = QString(200, QLatin1Char('z'));
    EXPECT_TRUE(loginFailureBody(en(), u).contains(QString(159, QLatin1Char('z')) + QStringLiteral("…. Try again.")));
}

TEST(LoginFailureText, ShownDetail) {
    EXPECT_EQ(shownDetail(std::nullopt), "—");
    EXPECT_EQ(shownDetail(QStringLiteral(" \n\t ")), "—");
    EXPECT_EQ(shownDetail(QStringLiteral("  a \n\n b  ")), "a b");
    EXPECT_EQ(shownDetail(QString(160, QLatin1Char('x'))), QString(160, QLatin1Char('x')));
    EXPECT_EQ(shownDetail(QString(161, QLatin1Char('x'))), QString(159, QLatin1Char('x')) + QStringLiteral("…"));
}

TEST(LoginFailureText, ConnectionFailureTexts) {
    EXPECT_EQ(connectionFailureText(en(), ConnectionFailure::emptyReply, QString(), std::nullopt),
              connectionFailureText(en(), ConnectionFailure::other, QString(), std::nullopt));
    EXPECT_EQ(connectionFailureText(en(), ConnectionFailure::other, QString(), std::nullopt),
              "Couldn't connect to the router. Please try again.");
    EXPECT_EQ(connectionFailureText(en(), ConnectionFailure::unreachable, QStringLiteral("10.0.0.1"), std::nullopt),
              "Couldn't reach the router at 10.0.0.1.");
    EXPECT_EQ(connectionFailureText(my(), ConnectionFailure::unreachable, QStringLiteral("10.0.0.1"), std::nullopt),
              QString::fromUtf8("10.0.0.1 ရှိ ရောက်တာကို ချိတ်ဆက်၍ မရပါ။"));
    RouterLoginProblem o;
    o.failure = RouterLoginFailure::overloaded;
    o.seconds = 12;
    EXPECT_EQ(connectionFailureText(my(), ConnectionFailure::overloaded, QString(), 12), loginFailureBody(my(), o));
    RouterLoginProblem t;
    t.failure = RouterLoginFailure::tooManySessions;
    EXPECT_EQ(connectionFailureText(en(), ConnectionFailure::tooManySessions, QString(), std::nullopt),
              loginFailureBody(en(), t));
    EXPECT_EQ(connectionFailureText(en(), ConnectionFailure::authFailed, QString(), std::nullopt),
              "Incorrect username or password.");
}
