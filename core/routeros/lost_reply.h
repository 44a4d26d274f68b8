#pragma once

// Whether a write that failed may still have been applied by the router: a
// reply lost or late after the sentence left, as against a refusal, a
// connection never made, or a handle that refused before sending.

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace qm {

struct Failure;

bool writeMayHaveLanded(const std::exception_ptr& error);
bool writeMayHaveLanded(const Failure& failure);

// A write's failure judged by a read of the router: passes `failed` on unless
// its reply may have been lost and `landed` (called only then) reads that the
// router holds the write. A read that fails passes `failed` on too.
QCoro::Task<> unlessLanded(std::exception_ptr failed, std::function<QCoro::Task<bool>()> landed);

// Runs `write`; its failure is judged as `unlessLanded` does. Gives the text
// of a failure whose reply was lost while the router holds the write, else none.
QCoro::Task<std::optional<QString>> writeJudged(std::function<QCoro::Task<>()> write,
                                                std::function<QCoro::Task<bool>()> landed);

// The router was not reached at all: nothing listened, or there was no route.
bool routerNotReached(const std::exception_ptr& error);

// The router closed the connection before it replied: mid-sentence or mid-login.
bool closedBeforeReply(const std::exception_ptr& error);

} // namespace qm
