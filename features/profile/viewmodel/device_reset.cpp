#include "features/profile/viewmodel/device_reset.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "features/auth/api/member_session.h"

namespace qm {

QCoro::Task<> DeviceReset::perform(MemberSession* auth, std::function<bool()> stillShown, std::function<void()> leave) {
    // The preferences outlive the session, which the sign-out may end.
    SharedPrefs& prefs = auth->devicePrefs();
    // A failed sign-out keeps the device as it is.
    const Outcome<void> signedOut = co_await auth->logout();
    if (!signedOut) co_return;
    co_await prefs.clearAll();
    if (leave && (!stillShown || stillShown())) leave();
}

} // namespace qm
