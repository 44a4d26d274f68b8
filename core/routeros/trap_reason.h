#pragma once

#include <QString>

#include <exception>

namespace qm {

// Why the router refused a command, read once from its trap.
enum class TrapReason {
    // "no such item": the id or name matched nothing.
    noSuchItem,
    // "no such command": the menu or command is not on this router.
    noSuchCommand,
    // "already have ..." / "already exists": the name is taken.
    alreadyExists,
    other,
};

// The reason a router's words give (case does not matter). The one place that
// reads a trap's text.
TrapReason trapReasonOfText(const QString& text);

// The reason of a caught failure: a trap's, a channel failure's that carries
// one, else what the failure's text says (text of a test double or an outside
// source); `other` for no failure.
TrapReason trapReasonOf(const std::exception_ptr& error);

} // namespace qm
