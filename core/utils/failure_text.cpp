#include "core/utils/failure_text.h"

namespace qm {

QString dropExceptionPrefix(const QString& text) {
    static const QString prefix = QStringLiteral("Exception: ");
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

QString shortFailureText(const QString& text) {
    const QString shown = dropExceptionPrefix(text);
    return shown.size() > 120 ? shown.left(117) + QStringLiteral("...") : shown;
}

} // namespace qm
