#pragma once

#include <QCoroTask>
#include <QString>

namespace qm::seams {

// The selected router's stale on-login scripts rewritten; the count (router).
inline const QString kRefreshProfileScripts = QStringLiteral("refreshProfileScripts");
using RefreshProfileScripts = QCoro::Task<int>();

} // namespace qm::seams
