#pragma once

#include "core/services/router/router_model.h"
#include "features/hotspot_theme/api/router_look_reapply.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace qm::seams {

// The stale on-login scripts of a router rewritten (on its own channel when it
// is not the selected one); the count (router).
inline const QString kRefreshProfileScripts = QStringLiteral("refreshProfileScripts");
using RefreshProfileScripts = QCoro::Task<int>(RouterModel router);

// A theme editor of its own over the app's router session (the repair's login-page step).
inline const QString kFreshThemeViewModel = QStringLiteral("freshHotspotThemeViewModel");
using FreshThemeViewModel = std::unique_ptr<RouterLookReapply>();

} // namespace qm::seams
