#pragma once

// Returns the device to a first start: signs the member out, then wipes the
// preferences store.

#include <QCoroTask>

#include <functional>

namespace qm {

class MemberSession;

class DeviceReset {
public:
    // The wipe runs whichever page started the reset, even when that page is
    // gone by then (the sign-out itself navigates); only `leave` is skipped
    // when `stillShown` says the page is gone. A failed sign-out ends the
    // reset before the wipe.
    static QCoro::Task<> perform(MemberSession* auth, std::function<bool()> stillShown, std::function<void()> leave);
};

} // namespace qm
