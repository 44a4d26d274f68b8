#pragma once

#include "core/services/router/router_model.h"
#include "core/services/ssh/ssh_theme_transport.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace qm {

// What a theme session to a router is opened with: through the relay when the
// record's mode is remote, the record's login and its kept host key.
ThemeTransportRequest themeTransportRequestOf(const RouterModel& router, std::function<void(ThemeUploadStep)> onStep,
                                              std::function<QCoro::Task<>(QString seen)> rememberHostKey = {});

} // namespace qm
