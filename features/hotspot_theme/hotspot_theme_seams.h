#pragma once

#include "core/services/router/router_model.h"

#include <QCoroTask>
#include <QString>

namespace qm::seams {

// The stale on-login scripts of a router rewritten (on its own channel when it
// is not the selected one); the count (router).
inline const QString kRefreshProfileScripts = QStringLiteral("refreshProfileScripts");
using RefreshProfileScripts = QCoro::Task<int>(RouterModel router);

} // namespace qm::seams
