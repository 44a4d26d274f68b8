#include "core/routeros/api_client.h"
#include "core/routeros/command_executor.h"
#include "core/routeros/menus/watch_menus.h"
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

// A refusal of the IPv6 read says "no IPv6" by the router's words only: the
// sent sentence, which names the menu, never counts.
TEST(TrapReason, TheIpv6ReadIsRefusedForWantOfIpv6OnlyByTheRoutersWords) {
    const QStringList sent{QStringLiteral("/ipv6/address/print"), QStringLiteral("=.proplist=.id,address")};
    const QString said = QStringLiteral("Command failed: [/ipv6/address/print, =.proplist=.id,address]: ");
    const auto trap = [&](const char* words) {
        return std::make_exception_ptr(
            qm::RouterTrapException(said + QString::fromUtf8(words), QString::fromUtf8(words)));
    };
    const auto channel = [&](const char* words, qm::FailureKind kind) {
        return std::make_exception_ptr(qm::RouterCommandFailure(said + QString::fromUtf8(words), kind, 0,
                                                                qm::trapReasonOfText(QString::fromUtf8(words))));
    };
    const struct {
        const char* what;
        std::exception_ptr error;
        bool noIpv6;
    } cases[] = {
        {"a trap: no such command", trap("no such command prefix"), true},
        {"a trap: not found", trap("Not Found"), true},
        {"a trap that names IPv6", trap("ipv6 package is disabled"), true},
        {"a trap for another reason", trap("failure: refused"), false},
        {"a channel trap: no such command", channel("no such command prefix", qm::FailureKind::routerTrap), true},
        {"a channel trap that names IPv6", channel("IPv6 is off", qm::FailureKind::routerTrap), true},
        {"a channel trap for another reason", channel("input does not match", qm::FailureKind::routerTrap), false},
        {"a time-out that names the menu", channel("did not answer", qm::FailureKind::timeout), false},
        {"a time-out with the router's words", channel("no such command", qm::FailureKind::timeout), false},
        {"no failure", nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(qm::Ipv6Addresses::refusalSaysNoIpv6(c.error, sent), c.noIpv6) << c.what;
}

} // namespace trap_reason_tests
