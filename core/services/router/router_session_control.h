#pragma once

// What features use of the router session beyond the selection: its clock,
// the state of its installed channel, and leaving the selected router.

#include <QCoroTask>

namespace qm {

class Clock;

class RouterSessionControl {
public:
    virtual ~RouterSessionControl() = default;

    // The session's clock (deadlines and stamps).
    virtual Clock& clock() const = 0;
    // Whether a channel is installed (it may still be opening).
    virtual bool hasChannel() const = 0;
    // Whether the installed channel is writing now.
    virtual bool writeBusy() const = 0;
    // Leaves the selected router: none is selected after.
    virtual QCoro::Task<> clearSelectedRouter() = 0;
};

} // namespace qm
