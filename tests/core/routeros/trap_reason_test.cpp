#include "core/routeros/api_client.h"
#include "core/routeros/trap_reason.h"

#include <gtest/gtest.h>

namespace trap_reason_tests {

using qm::TrapReason;

TEST(TrapReason, ReadFromTheRoutersWords) {
    const struct {
        const char* text;
        TrapReason reason;
    } cases[] = {
        {"no such item", TrapReason::noSuchItem},
        {"failure: No Such Item (4)", TrapReason::noSuchItem},
        {"no such command prefix", TrapReason::noSuchCommand},
        {"failure: already have user with this name", TrapReason::alreadyExists},
        {"RosException: failure: already have such entry", TrapReason::alreadyExists},
        {"failure: entry already exists", TrapReason::alreadyExists},
        {"failure: refused", TrapReason::other},
        {"", TrapReason::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qm::trapReasonOfText(QString::fromUtf8(c.text)), c.reason);
        // A trap reads its message, not the sentence it answers.
        const qm::RouterTrapException trap(QStringLiteral("Command: [/ip/pool/remove, =comment=no such item]"),
                                           QString::fromUtf8(c.text));
        EXPECT_EQ(trap.reason(), c.reason);
        EXPECT_EQ(qm::trapReasonOf(std::make_exception_ptr(trap)), c.reason);
    }
    // A channel failure keeps the reason of its trap; other failures are read by their text.
    EXPECT_EQ(qm::trapReasonOf(std::make_exception_ptr(qm::RouterCommandFailure(
                  QStringLiteral("no such item"), qm::FailureKind::routerTrap, 0, TrapReason::other))),
              TrapReason::other);
    EXPECT_EQ(qm::trapReasonOf(std::make_exception_ptr(qm::AppException(QStringLiteral("no such command")))),
              TrapReason::noSuchCommand);
    EXPECT_EQ(qm::trapReasonOf(nullptr), TrapReason::other);
}

} // namespace trap_reason_tests
