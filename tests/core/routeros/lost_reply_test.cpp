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
