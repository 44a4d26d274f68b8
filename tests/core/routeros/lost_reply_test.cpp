#include "core/routeros/command_executor.h"
#include "core/routeros/lost_reply.h"
#include "core/utils/async.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace qm;

namespace {

std::exception_ptr failure(const char* text, FailureKind kind) {
    return std::make_exception_ptr(RouterCommandFailure(QString::fromLatin1(text), kind));
}

struct LostReplyCase {
    const char* label;
    std::exception_ptr error;
    bool notReached;
    bool closed;
    bool mayHaveLanded;
};

} // namespace

// How each failure of a sentence is told: never reached, closed before the
// reply, or a reply that may have been lost after the router applied it.
TEST(LostReplyTable, EachFailureIsToldByHowTheRouterLeftIt) {
    const LostReplyCase cases[] = {
        {"timeout", std::make_exception_ptr(TimeoutException(timeoutText(std::chrono::seconds(5), "print"))), false,
         false, true},
        {"nothing listening", failure("connection refused", FailureKind::connectionRefused), true, false, false},
        {"no route", std::make_exception_ptr(RouterUnreachableException::withError(QStringLiteral("no route"))), true,
         false, false},
        {"closed without a reply", failure("the router closed the connection without replying",
                                           FailureKind::connectionClosed),
         false, true, true},
        {"closed mid-login", failure("the connection dropped mid-handshake", FailureKind::loginDropped), false, true,
         false},
        {"trap", failure("failure: refused", FailureKind::routerTrap), false, false, false},
        {"no permission", failure("not enough permissions (9)", FailureKind::routerTrap), false, false, false},
        {"login refused", std::make_exception_ptr(RouterAuthException::withError(QStringLiteral("invalid user"))),
         false, false, false},
        {"no failure", std::exception_ptr{}, false, false, false},
    };
    for (const LostReplyCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(routerNotReached(c.error), c.notReached);
        EXPECT_EQ(closedBeforeReply(c.error), c.closed);
        EXPECT_EQ(writeMayHaveLanded(c.error), c.mayHaveLanded);
    }
}

// The relay bridge passes on what the router's side of its connection did.
// A connection refused or without a route never carried the sentence; one
// reset or timed out after the login may have carried it, and its reply was lost.
TEST(LostReplyTable, ABridgeConnectionResetOrTimedOutAfterTheLoginMayHaveLanded) {
    struct Case {
        const char* bridgeText;
        bool mayHaveLanded;
    };
    const Case cases[] = {
        {"RosException: Error -104 reading from socket", true},
        {"RosException: Error -110 waiting for the reply", true},
        {"RosException: Error -32 writing to socket", true},
        {"read ECONNRESET", true},
        {"read ETIMEDOUT", true},
        {"RosException: Error -113 connecting", false},
        {"RosException: Error -111 connecting", false},
        {"connect ECONNREFUSED 10.20.30.1:8728", false},
        {"connect EHOSTUNREACH 10.20.30.1:8728", false},
        {"the router closed the connection during login", false},
        {"the login did not finish in time", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bridgeText);
        const auto error =
            std::make_exception_ptr(RouterUnreachableException::withError(QString::fromLatin1(c.bridgeText)));
        EXPECT_EQ(writeMayHaveLanded(error), c.mayHaveLanded);
    }
}
