/*
 * Pins the texts users see for router failures and the verdicts drawn from the same failures.
 * Small helpers wrap a text in one of the exception types; the exception's text then goes through
 * the summary, while the exception itself goes to the local and the remote login classifier. Later
 * tables feed plain strings, interface lists and HTTP replies to the smaller judges directly. The
 * cases share no state and need no network, so their order doesn't matter. Many rows are near
 * misses of one another, and a change to one matching rule tends to show up in a neighbouring row.
 */
#include "core/utils/async.h"
#include "core/routeros/router_error_text.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qm;

namespace {

using RLF = RouterLoginFailure;

// Passes nothing but a text, so the classifiers have to judge these failures by their words.
std::exception_ptr plainErr(const QString& text) { return std::make_exception_ptr(AppException(text)); }
// Without a text this stands for a refusal that gave no reason; the summary is then the plain
// sentence "The router refused the saved password." with no colon after it.
std::exception_ptr authErr(std::optional<QString> e) {
    return std::make_exception_ptr(RouterAuthException::withError(e));
}
// The type matters as much as the text: "Connection refused" wrapped here is judged routerOffline
// by the remote classifier, while the same words in a plain error give no verdict.
std::exception_ptr unreachableErr(std::optional<QString> e) {
    return std::make_exception_ptr(RouterUnreachableException::withError(e));
}
// The five seconds are fixed, so the expected summaries of these errors start with
// "TimeoutException after 0:00:05.000000".
std::exception_ptr timeoutErr(const QString& what) {
    return std::make_exception_ptr(TimeoutException(timeoutText(std::chrono::seconds(5), what)));
}

// One failure with all three expected results. An empty `remote` is a result of its own and not
// the same as RLF::unknown: a failed host lookup of the bridge expects the former, an unrecognized
// refusal the latter.
struct TransportErrorCase {
    const char* label;
    std::exception_ptr error;
    QString summary;
    RLF local;
    std::optional<RLF> remote;
};

} // namespace

// Every failure the two transports raise, with the reason users see and the
// verdicts of both login classifiers.
TEST(RouterErrorTextTable, EveryTransportErrorHasItsSummaryAndVerdicts) {
    // A complete dump as the executor words it: the command, then the reply sentences. The summary
    // must keep just the trap's message without its "failure: " lead, so neither the command's
    // words nor the closing !done may show up in it.
    const QString trapDump =
        QStringLiteral("Local command execution failed: Command: [/ip/hotspot/user/add, =name=u1]\n"
                       "Returned an error: [[!trap, =message=failure: already have user with this name], [!done]]");
    // The number in a bridge text decides the remote verdict: -113 gives routerOffline, -111
    // apiOff, -110 overloaded, and -104 and -32 tooManySessions. The local classifier answers
    // overloaded for all five, because it goes by the unreachable type. The prefix "Remote command
    // failed: " is dropped from a summary, but the form with a count, such as "Remote command
    // failed after 3 attempt(s): ", is kept.
    const std::vector<TransportErrorCase> cases = {
        // The API executor.
        {"api trap", plainErr(trapDump), "already have user with this name", RLF::unknown, RLF::unknown},
        {"login dropped mid-handshake",
         plainErr("Local command execution failed: the login attempt failed but the credentials are valid; the "
                  "connection dropped mid-handshake"),
         "the login attempt failed but the credentials are valid; the connection dropped mid-handshake", RLF::unknown,
         RLF::unknown},
        {"probe: no /login answer", plainErr("Local command execution failed: the router did not answer /login"),
         "the router did not answer /login", RLF::overloaded, RLF::unknown},
        {"probe: challenge login",
         plainErr("Local command execution failed: this router wants the pre-6.43 challenge login"),
         "this router wants the pre-6.43 challenge login", RLF::unknown, RLF::unknown},
        {"probe: closed without replying",
         plainErr("Local command execution failed: the router closed the connection without replying"),
         "the router closed the connection without replying", RLF::tooManySessions, RLF::unknown},
        {"command deadline",
         plainErr("Local command execution failed: router did not answer \"/ip/hotspot/user/print\" within 12s"),
         "router did not answer \"/ip/hotspot/user/print\" within 12s", RLF::overloaded, RLF::unknown},
        {"connection closed by router", plainErr("Local command execution failed: connection closed by the router"),
         "connection closed by the router", RLF::tooManySessions, RLF::unknown},
        {"connection refused", plainErr("Local command execution failed: connection failed: Connection refused"),
         "connection failed: Connection refused", RLF::unknown, std::nullopt},
        {"superseded", plainErr("Local command execution failed: superseded while logging in"),
         "superseded while logging in", RLF::unknown, RLF::unknown},
        {"auth wrong password", authErr(QStringLiteral("invalid user name or password (6)")),
         "The router refused the saved password: invalid user name or password (6)", RLF::wrongPassword,
         RLF::wrongPassword},
        {"auth not allowed from here", authErr(QStringLiteral("not allowed to log in from 10.0.0.9")),
         "The router refused the saved password: not allowed to log in from 10.0.0.9", RLF::notAllowedFromHere,
         RLF::notAllowedFromHere},
        {"auth policy", authErr(QStringLiteral("user has no api policy")),
         "The router refused the saved password: user has no api policy", RLF::noPermission, RLF::noPermission},
        {"auth without text", authErr(std::nullopt), "The router refused the saved password.", RLF::wrongPassword,
         RLF::wrongPassword},
        {"unreachable: port closed", unreachableErr(QStringLiteral("connection failed: Connection refused")),
         "The router did not answer: connection failed: Connection refused", RLF::overloaded, RLF::routerOffline},
        {"unreachable: connect time-out",
         unreachableErr(timeoutText(std::chrono::seconds(4), QStringLiteral("connecting to 192.168.88.1:8728"))),
         "The router did not answer: TimeoutException after 0:00:04.000000: connecting to 192.168.88.1:8728",
         RLF::overloaded, RLF::routerOffline},
        {"bare time-out", timeoutErr(QStringLiteral("Future not completed")),
         "TimeoutException after 0:00:05.000000: Future not completed", RLF::overloaded, RLF::overloaded},
        // The relay bridge executor.
        {"no commands", plainErr("No commands provided"), "No commands provided", RLF::unknown, RLF::unknown},
        {"router refusal", plainErr("Remote command failed: RosException: failure: already have such entry"),
         "RosException: failure: already have such entry", RLF::unknown, RLF::unknown},
        {"empty table", plainErr("Remote command failed: RosException: UNKNOWNREPLY: !empty"),
         "RosException: UNKNOWNREPLY: !empty", RLF::unknown, RLF::unknown},
        {"bridge error page",
         plainErr("Remote command failed after 3 attempt(s): HTTP 502: <html> <head><title>502 Bad "
                  "Gateway</title></head> </html>"),
         "Remote command failed after 3 attempt(s): HTTP 502: <html> <head><title>502 Bad Gateway</title></head> "
         "</html>",
         RLF::unknown, RLF::cloudDown},
        {"bridge refused",
         plainErr("Remote command failed after 1 attempt(s): SocketException: Connection refused (address: "
                  "127.0.0.1, port: 3000)"),
         "Remote command failed after 1 attempt(s): SocketException: Connection refused (address: 127.0.0.1, port: "
         "3000)",
         RLF::unknown, std::nullopt},
        {"bridge host lookup",
         plainErr("Remote command failed after 3 attempt(s): SocketException: Failed host lookup: 'relay.example'"),
         "Remote command failed after 3 attempt(s): SocketException: Failed host lookup: 'relay.example'", RLF::unknown,
         std::nullopt},
        {"bridge closed",
         plainErr("Remote command failed after 3 attempt(s): ClientException: Connection closed before full header "
                  "was received"),
         "Remote command failed after 3 attempt(s): ClientException: Connection closed before full header was "
         "received",
         RLF::tooManySessions, std::nullopt},
        {"bridge empty body", plainErr("Remote command failed after 3 attempt(s): HTTP 200: "),
         "Remote command failed after 3 attempt(s): HTTP 200:", RLF::unknown, RLF::unknown},
        {"bridge deadline",
         plainErr("Remote command failed after 1 attempt(s): TimeoutException after 0:00:03.000000: the relay bridge "
                  "did not answer \"/ip/hotspot/user/print\" in time"),
         "Remote command failed after 1 attempt(s): TimeoutException after 0:00:03.000000: the relay bridge did not "
         "answer \"/ip/hotspot/user/print\" in time",
         RLF::overloaded, RLF::overloaded},
        {"deadline before any attempt", plainErr("Remote command failed after 0 attempt(s): no attempt was made"),
         "Remote command failed after 0 attempt(s): no attempt was made", RLF::unknown, RLF::unknown},
        {"bridge auth", authErr(QStringLiteral("RosException: invalid user name or password (6)")),
         "The router refused the saved password: RosException: invalid user name or password (6)", RLF::wrongPassword,
         RLF::wrongPassword},
        {"bridge -113", unreachableErr(QStringLiteral("RosException: connect failed: -113 No route to host")),
         "The router did not answer: RosException: connect failed: -113 No route to host", RLF::overloaded,
         RLF::routerOffline},
        {"bridge -111", unreachableErr(QStringLiteral("RosException: connect failed: -111 Connection refused")),
         "The router did not answer: RosException: connect failed: -111 Connection refused", RLF::overloaded,
         RLF::apiOff},
        {"bridge -110", unreachableErr(QStringLiteral("RosException: connect failed: -110 Connection timed out")),
         "The router did not answer: RosException: connect failed: -110 Connection timed out", RLF::overloaded,
         RLF::overloaded},
        {"bridge -104", unreachableErr(QStringLiteral("RosException: read failed: -104 Connection reset by peer")),
         "The router did not answer: RosException: read failed: -104 Connection reset by peer", RLF::overloaded,
         RLF::tooManySessions},
        {"bridge -32", unreachableErr(QStringLiteral("RosException: write failed: -32 Broken pipe")),
         "The router did not answer: RosException: write failed: -32 Broken pipe", RLF::overloaded,
         RLF::tooManySessions},
        {"bridge login unfinished", unreachableErr(QStringLiteral("Error: login did not finish within 10 s")),
         "The router did not answer: Error: login did not finish within 10 s", RLF::overloaded, RLF::overloaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The summary works on the exception's text, so the sentence that the auth and unreachable
        // types put in front is part of what is expected here.
        EXPECT_EQ(routerErrorSummary(exceptionText(c.error)), c.summary);
        EXPECT_EQ(classifyLocalLoginError(c.error), c.local);
        // Compares optionals, so a verdict of unknown doesn't match a row that expects none.
        EXPECT_EQ(classifyRemoteLoginError(c.error), c.remote);
    }
}

// The channel's own failures are judged by their kind: a wording of ours that
// holds none of the classifiers' words gives the same verdicts.
TEST(RouterErrorTextTable, OwnFailuresAreJudgedByTheirKindNotTheirWords) {
    // The status matters for serverError, where 502 means cloudDown but 404 stays unknown. Closing
    // and protocol failures look alike locally, both tooManySessions, yet differ remotely:
    // connectionClosed gives no verdict and protocol gives unknown. A kind can also say more than
    // words do: the plain text "connection closed by the router" is unknown to the remote
    // classifier.
    const struct {
        FailureKind kind;
        int status;
        RLF local;
        std::optional<RLF> remote;
    } cases[] = {
        {FailureKind::timeout, 0, RLF::overloaded, RLF::overloaded},
        {FailureKind::emptyReply, 0, RLF::overloaded, RLF::overloaded},
        {FailureKind::connectionClosed, 0, RLF::tooManySessions, std::nullopt},
        {FailureKind::protocol, 0, RLF::tooManySessions, RLF::unknown},
        {FailureKind::connectionRefused, 0, RLF::unknown, std::nullopt},
        {FailureKind::superseded, 0, RLF::unknown, RLF::unknown},
        {FailureKind::loginDropped, 0, RLF::unknown, RLF::unknown},
        {FailureKind::challengeLogin, 0, RLF::unknown, RLF::unknown},
        {FailureKind::notAttempted, 0, RLF::unknown, RLF::unknown},
        {FailureKind::serverError, 502, RLF::unknown, RLF::cloudDown},
        {FailureKind::serverError, 404, RLF::unknown, RLF::unknown},
        {FailureKind::badReply, 200, RLF::unknown, RLF::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(failureKindName(c.kind));
        // Words that would mislead a text classifier.
        const auto error = std::make_exception_ptr(RouterCommandFailure(
            QStringLiteral("Local command execution failed: a password policy timeout"), c.kind, c.status));
        // The text holds "password", "policy" and "timeout" in all rows, so a verdict that varies
        // from row to row can come only from the kind and the status.
        EXPECT_EQ(classifyLocalLoginError(error), c.local);
        EXPECT_EQ(classifyRemoteLoginError(error), c.remote);
    }
}

TEST(RouterErrorText, SummaryStripsPrefixesAndTidies) {
    // Prefixes are stripped repeatedly and in any letter case: "Exception: Remote command failed:
    // Exception: HTTP 500 ..." loses three of them. A bare "Exception:" with nothing after it
    // stays as it is. Of two traps the last message wins, hence "second one". Trailing quotes,
    // brackets, commas and spaces go too, which is why the blank-message row ends in "=message="
    // without its closing bracket.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"Exception: Local command execution failed: no such item", "no such item"},
        {"Exception: Remote command failed: Exception: HTTP 500 Internal Server Error",
         "HTTP 500 Internal Server Error"},
        {"exception:   LOCAL COMMAND EXECUTION FAILED:   why", "why"},
        {"Exception:", "Exception:"},
        {"", ""},
        {"  reason \" ] ,]  ", "reason"},
        {"[[!trap, =message=first]], [[!trap, =message=failure: second one]]", "second one"},
        {"Command: [/x]\nReturned an error: [[!TRAP, =MESSAGE=input does not match any value\"]]",
         "input does not match any value"},
        // The router's other words of the trap sentence stay out of the reason.
        {"Command: [/ip/hotspot/user/add, =name=v1]\nReturned an error: [[!trap, =category=0, =message=no such "
         "command], "
         "[!done]]",
         "no such command"},
        {"Returned an error: [[!trap, =message=failure: already have such entry, =category=4]]",
         "already have such entry"},
        // A trap whose message is blank falls back to the prefix rules.
        {"Local command execution failed: [!trap, =message=   ]", "[!trap, =message="},
    };
    // The input is printed on a mismatch because these rows have no label.
    for (const auto& c : cases) EXPECT_EQ(routerErrorSummary(c.in), c.out) << c.in.toStdString();
}

TEST(RouterErrorText, FailureLine) {
    // Nothing is left of the error once its prefix is gone, so the line is the title alone,
    // without a dangling dash.
    EXPECT_EQ(routerFailureLine(QStringLiteral("Save plan"), QStringLiteral("Exception: ")), "Save plan");
    EXPECT_EQ(routerFailureLine(std::nullopt, QStringLiteral("Remote command failed: busy")), "busy");
    // An empty title counts as no title, the same as nullopt in the line above.
    EXPECT_EQ(routerFailureLine(QString(), QStringLiteral("x")), "x");
    // Title and reason are joined by a spaced dash, after the reason has lost its prefix.
    EXPECT_EQ(routerFailureLine(QStringLiteral("Save plan"), QStringLiteral("Local command execution failed: boom")),
              QStringLiteral("Save plan — boom"));
    // A missing error is treated like an empty one: the title stands alone.
    EXPECT_EQ(routerFailureLine(QStringLiteral("Save plan"), std::nullopt), "Save plan");
}

TEST(RouterErrorText, BridgeAnswersAndKinds) {
    using BRA = BridgeRouterAnswer;
    // A numeric code counts only next to the library's name, in any letter case, and only as a
    // whole number: "RosException: -320" must not be read as -32. Symbolic names such as
    // ECONNREFUSED count without the library's name. The row with both a bad password and
    // ECONNRESET shows that the two judges differ on purpose: the answer is still reset, but the
    // kind is auth, so a refusal of the password outranks a dropped connection.
    const struct {
        const char* text;
        std::optional<BRA> answer;
        BridgeFailureKind kind;
    } cases[] = {
        {"ROSEXCEPTION: -113", BRA::hostUnreachable, BridgeFailureKind::unreachable},
        {"value -321 out of range", std::nullopt, BridgeFailureKind::other},
        {"RosException: write -32", BRA::reset, BridgeFailureKind::unreachable},
        {"RosException: -320", std::nullopt, BridgeFailureKind::other},
        {"RosException: -111", BRA::refused, BridgeFailureKind::unreachable},
        {"RosException: -110", BRA::timedOut, BridgeFailureKind::unreachable},
        {"RosException: -104", BRA::reset, BridgeFailureKind::unreachable},
        {"-113 without the library's name", std::nullopt, BridgeFailureKind::other},
        {"router closed the connection during login", BRA::reset, BridgeFailureKind::unreachable},
        {"Login did not finish", BRA::timedOut, BridgeFailureKind::unreachable},
        {"connect EHOSTUNREACH 10.8.0.4:8728", BRA::hostUnreachable, BridgeFailureKind::unreachable},
        {"connect ECONNREFUSED", BRA::refused, BridgeFailureKind::unreachable},
        {"ETIMEDOUT", BRA::timedOut, BridgeFailureKind::unreachable},
        {"read ECONNRESET", BRA::reset, BridgeFailureKind::unreachable},
        {"INVALID USER NAME OR PASSWORD", std::nullopt, BridgeFailureKind::auth},
        {"username or password is invalid", std::nullopt, BridgeFailureKind::auth},
        {"Invalid username or password (6) ECONNRESET", BRA::reset, BridgeFailureKind::auth},
        {"failure: already have such entry", std::nullopt, BridgeFailureKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both judges get the same text, and in these rows a kind of unreachable always comes with
        // an answer.
        EXPECT_EQ(bridgeRouterAnswer(QString::fromUtf8(c.text)), c.answer);
        EXPECT_EQ(classifyBridgeError(QString::fromUtf8(c.text)), c.kind);
    }
}

TEST(RouterErrorText, RefusalReasonsAndLocalSessionWords) {
    // A refusal without a reason is taken for a wrong password, the same verdict as for a text
    // that names neither an address nor a permission.
    EXPECT_EQ(refusalReason(std::nullopt), RLF::wrongPassword);
    // This text and the next both say "not allowed", so those words can't decide alone: the
    // mention of where the login comes from makes it notAllowedFromHere, and without it the
    // verdict is noPermission.
    EXPECT_EQ(refusalReason(QStringLiteral("User not allowed to log in from this address")), RLF::notAllowedFromHere);
    EXPECT_EQ(refusalReason(QStringLiteral("not allowed (api)")), RLF::noPermission);
    EXPECT_EQ(refusalReason(QStringLiteral("missing POLICY")), RLF::noPermission);
    EXPECT_EQ(refusalReason(QStringLiteral("invalid user name or password")), RLF::wrongPassword);

    // Error numbers have to match as a whole: "errno = 104" and "errno = 10054" both mean a reset
    // and give tooManySessions, while "errno = 1040" gives unknown although it starts with the
    // same digits. A plain "connection refused" stays unknown as well, since the local login
    // classifier leaves that text undecided.
    const struct {
        const char* text;
        RLF verdict;
    } cases[] = {
        {"OS Error: An existing connection was forcibly closed, errno = 10054", RLF::tooManySessions},
        {"SocketException: errno = 104", RLF::tooManySessions},
        {"errno = 1040", RLF::unknown},
        {"connection refused", RLF::unknown},
        {"Router says: exceeded maximum sessions", RLF::tooManySessions},
        {"empty response", RLF::overloaded},
        {"no api permission", RLF::noPermission},
        {"auth failed", RLF::wrongPassword},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyLocalLoginError(plainErr(c.text)), c.verdict) << c.text;
    // A reset or an unreachable network told in plain words gives no remote verdict at all, not
    // even unknown. Words about too many connections, checked in between, do give one.
    EXPECT_EQ(classifyRemoteLoginError(plainErr("ClientException: Connection reset")), std::nullopt);
    EXPECT_EQ(classifyRemoteLoginError(plainErr("too many connections")), RLF::tooManySessions);
    EXPECT_EQ(classifyRemoteLoginError(plainErr("Network is unreachable")), std::nullopt);
}

namespace {

// The subnet plan of the application's own layout, enough for these cases.
std::optional<QString> fakeGatewayFor(const QString& address) {
    if (address.startsWith(QLatin1String("192.168.100."))) return QStringLiteral("192.168.100.254");
    if (address.startsWith(QLatin1String("10.10.10."))) return QStringLiteral("10.10.10.254");
    if (address.startsWith(QLatin1String("10.20.20."))) return QStringLiteral("10.20.20.254");
    return std::nullopt;
}

} // namespace

TEST(RouterErrorText, LocalPreflight) {
    // The lookup is passed in as a parameter, so the preflight judge can be tested against this
    // small plan alone.
    const GatewayLookup gw = fakeGatewayFor;
    const DeviceInterface lan{QStringLiteral("eth0"), {QStringLiteral("192.168.88.20")}};
    // Listed before the LAN interface in the cases below, yet the reported network must still be
    // the LAN's 192.168.88.x and not the tunnel's 10.66.0.x.
    const DeviceInterface wg{QStringLiteral("wg0"), {QStringLiteral("10.66.0.2")}};
    const DeviceInterface wifiOther{QStringLiteral("wlan0"), {QStringLiteral("172.16.5.9")}};
    // This address lies inside the plan's 10.10.10. network, unlike the other wireless interface
    // above, which is on a network the plan doesn't know.
    const DeviceInterface hotspot{QStringLiteral("wlan1"), {QStringLiteral("10.10.10.33")}};
    const DeviceInterface mgmt{QStringLiteral("eth1"), {QStringLiteral("192.168.100.7")}};
    const DeviceInterface mobile{QStringLiteral("rmnet0"), {QStringLiteral("100.64.1.2")}};
    using Ifs = QList<DeviceInterface>;
    using Result = std::pair<std::optional<QString>, RLF>;
    const struct {
        const char* label;
        QString error;
        std::optional<Ifs> ifs;
        QString router;
        Result want;
    } cases[] = {
        {"no interface list", "timed out", std::nullopt, "192.168.88.1", {std::nullopt, RLF::wrongNetwork}},
        {"vpn up", "timed out", Ifs{wg, lan}, "192.168.88.1", {QStringLiteral("192.168.88.x"), RLF::vpnOn}},
        {"vpn up, refused on lan",
         "Connection refused",
         Ifs{wg, lan},
         "192.168.88.1/24",
         {QStringLiteral("192.168.88.x"), RLF::apiOff}},
        {"other network",
         "timed out",
         Ifs{wifiOther},
         "192.168.88.1",
         {QStringLiteral("172.16.5.x"), RLF::wrongNetwork}},
        {"hotspot side",
         "timed out",
         Ifs{lan, hotspot},
         "192.168.88.1",
         {QStringLiteral("10.10.10.x"), RLF::hotspotSide}},
        {"same network, silent",
         "timed out",
         Ifs{lan},
         "192.168.88.1",
         {QStringLiteral("192.168.88.x"), RLF::notAnswering}},
        {"own layout networks",
         "timed out",
         Ifs{mgmt},
         "10.10.10.1",
         {QStringLiteral("192.168.100.x"), RLF::notAnswering}},
        {"management to pppoe gateway",
         "refused",
         Ifs{mgmt},
         "10.20.20.254",
         {QStringLiteral("192.168.100.x"), RLF::apiOff}},
        {"mobile data only",
         "timed out",
         Ifs{mobile},
         "192.168.88.1",
         {QStringLiteral("100.64.1.x"), RLF::wrongNetwork}},
        {"no addresses", "timed out", Ifs{}, "192.168.88.1", {std::nullopt, RLF::wrongNetwork}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The pair is compared as a whole, so a right verdict with the wrong device network fails
        // too.
        EXPECT_EQ(classifyLocalPreflight(c.error, c.ifs, c.router, gw), c.want);
    }
}

TEST(RouterErrorText, SmallJudges) {
    // Surrounding spaces are dropped and the last number becomes an x. Text that isn't a dotted
    // IPv4 address, like the IPv6 one below, comes back unchanged.
    EXPECT_EQ(networkOf(QStringLiteral(" 192.168.88.20 ")), "192.168.88.x");
    EXPECT_EQ(networkOf(QStringLiteral("fe80::1")), "fe80::1");
    // Adapter names are matched without regard to letter case or outer spaces, and with a number
    // behind them, as in utun3.
    EXPECT_TRUE(isVpnInterface(QStringLiteral("TAP-Windows Adapter V9")));
    EXPECT_TRUE(isVpnInterface(QStringLiteral(" WireGuard Tunnel ")));
    EXPECT_TRUE(isVpnInterface(QStringLiteral("utun3")));
    EXPECT_FALSE(isVpnInterface(QStringLiteral("Ethernet")));
    EXPECT_FALSE(isVpnInterface(QStringLiteral("laptop")));
    // The first three numbers agree, but 300 is out of range for an IPv4 address, so the address
    // can't share a network with anything.
    EXPECT_FALSE(sharesRouterNetwork(QStringLiteral("192.168.88.1"), QStringLiteral("192.168.88.300"), fakeGatewayFor));
    // The plan knows neither address, so this must hold by their common first three numbers alone;
    // the next line differs in the third number and fails.
    EXPECT_TRUE(sharesRouterNetwork(QStringLiteral("192.168.88.1"), QStringLiteral(" 192.168.88.9 "), fakeGatewayFor));
    EXPECT_FALSE(sharesRouterNetwork(QStringLiteral("192.168.88.1"), QStringLiteral("192.168.89.9"), fakeGatewayFor));

    // Only a JSON true counts as online. The string "true" and a missing key both mean offline,
    // because the reply is still a valid object. An array or a page of HTML is no answer to the
    // question and gives serverError.
    EXPECT_EQ(tunnelCheckOf(200, QStringLiteral("{\"online\":true}")), TunnelCheck::online);
    EXPECT_EQ(tunnelCheckOf(200, QStringLiteral("{\"online\":\"true\"}")), TunnelCheck::offline);
    EXPECT_EQ(tunnelCheckOf(200, QStringLiteral("{}")), TunnelCheck::offline);
    EXPECT_EQ(tunnelCheckOf(200, QStringLiteral("[true]")), TunnelCheck::serverError);
    EXPECT_EQ(tunnelCheckOf(200, QStringLiteral("<html>")), TunnelCheck::serverError);
    // The status is judged before the body: a 502 is serverError even when its body claims to be
    // online.
    EXPECT_EQ(tunnelCheckOf(502, QStringLiteral("{\"online\":true}")), TunnelCheck::serverError);
}

TEST(RouterErrorText, ProblemAndInterfaceTexts) {
    RouterLoginProblem p;
    p.failure = RLF::overloaded;
    // Fields that aren't set leave no trace in the text, not even an empty slot or a comma.
    EXPECT_EQ(p.toString(), "RouterLoginProblem(overloaded)");
    p.routerIp = QStringLiteral("192.168.88.1");
    p.deviceNetwork = QStringLiteral("192.168.88.x");
    p.seconds = 8;
    p.detail = QStringLiteral("slow");
    // Details follow in a fixed order: router, device network, seconds with an "s", and the free
    // text in quotes.
    EXPECT_EQ(p.toString(), "RouterLoginProblem(overloaded, router 192.168.88.1, device 192.168.88.x, 8s, \"slow\")");
    // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping, so the
    // commas inside the initializer would split the macro's arguments.
    EXPECT_EQ(
        (DeviceInterface{QStringLiteral("eth0"), {QStringLiteral("1.2.3.4"), QStringLiteral("5.6.7.8")}}.toString()),
        "eth0 1.2.3.4,5.6.7.8");
}
