#pragma once

#include "core/services/router/router_model.h"
#include "core/services/ssh/ssh_theme_transport.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace qm {

// What an SSH session to a router is opened with: through the relay when the
// record's mode is remote, the record's login and the host-key pin
// (recordedHostKeyPin: the kept key checked, a first key recorded).
ThemeTransportRequest themeTransportRequestOf(const RouterModel& router, std::function<void(ThemeUploadStep)> onStep,
                                              RouterHostKeyPin pin);

} // namespace qm
