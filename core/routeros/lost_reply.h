#pragma once

// Whether a write that failed may still have been applied by the router: a
// reply lost or late after the sentence left, as against a refusal, a
// connection never made, or a handle that refused before sending.

#include <exception>

namespace qm {

bool writeMayHaveLanded(const std::exception_ptr& error);

// The router was not reached at all: nothing listened, or there was no route.
bool routerNotReached(const std::exception_ptr& error);

// The router closed the connection before it replied: mid-sentence or mid-login.
bool closedBeforeReply(const std::exception_ptr& error);

} // namespace qm
