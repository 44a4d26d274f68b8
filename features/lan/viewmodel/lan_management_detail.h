#pragma once

// What the LAN Management view model's files share: its failure text form,
// its debug lines and the guard after an await.

#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome.h"
#include "features/lan/lan_log.h"

#include <QString>

#include <exception>

namespace qm::lan_management_detail {

inline QString noRouterText() { return QStringLiteral("No router selected. Please select a router first."); }

inline void logLine(const QString& text) { qCDebug(lcLan).noquote() << QStringLiteral("[LanManagement] ") + text; }

// The failure's text form, as LAN Management keeps it: "Exception: " and the
// message; the stop after another router was selected reads as it stands.
inline QString textForm(const Failure& failure) {
    if (failure.kind == FailureKind::routerSwitched) return failure.text;
    return failure.text.startsWith(QLatin1String("Exception: ")) ? failure.text
                                                                 : QStringLiteral("Exception: ") + failure.text;
}

inline QString textForm(const std::exception_ptr& error) { return textForm(failureOf(error)); }

} // namespace qm::lan_management_detail
