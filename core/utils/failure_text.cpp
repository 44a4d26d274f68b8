#include "core/utils/failure_text.h"

#include "core/utils/app_exception.h"
#include "core/utils/outcome.h"
#include "core/utils/redact.h"

namespace qm {

QString dropExceptionPrefix(const QString& text) {
    static const QString prefix = QStringLiteral("Exception: ");
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

QString shortFailureText(const QString& text) {
    const QString shown = dropExceptionPrefix(text);
    return shown.size() > 120 ? shown.left(117) + QStringLiteral("...") : shown;
}

QString failureText(const std::exception_ptr& error, const QStringList& known) {
    return redactSecrets(exceptionText(error), known);
}

Failure failureOf(const std::exception_ptr& error) { return Failure{failureKindOf(error), failureText(error)}; }

} // namespace qm
