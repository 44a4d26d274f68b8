#pragma once

// What the LAN Management view model's files share: its failure text form,
// its debug lines and the guard after an await.

#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome.h"
#include "features/settings/settings_log.h"

#include <QPointer>
#include <QString>

#include <exception>

namespace qm::lan_management_detail {

inline QString noRouterText() { return QStringLiteral("No router selected. Please select a router first."); }

inline void logLine(const QString& text) { qCDebug(lcSettings).noquote() << QStringLiteral("[LanManagement] ") + text; }

// The failure's text form, as LAN Management keeps it: "Exception: " and the message.
inline QString textForm(const std::exception_ptr& error) {
    const QString text = failureText(error);
    return text.startsWith(QLatin1String("Exception: ")) ? text : QStringLiteral("Exception: ") + text;
}

inline void throwIfFailed(const Outcome<void>& sent) {
    if (!sent.ok()) throw AppException(sent.failure().text, sent.failure().kind);
}

template <class T>
T valueOrThrow(Outcome<T> outcome) {
    if (!outcome.ok()) throw AppException(outcome.failure().text, outcome.failure().kind);
    return std::move(outcome).value();
}

// Thrown past the awaits once the view model is gone; nothing shows it.
class Gone : public AppException {
public:
    Gone() : AppException(QStringLiteral("LAN Management closed"), FailureKind::superseded) {}
};

template <class T>
void alive(const QPointer<T>& self) {
    if (!self) throw Gone();
}

} // namespace qm::lan_management_detail
