#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// Hides passwords, keys and the given known values in a text before it is
// logged or kept as a failure detail.
QString redactSecrets(const QString& text, const QStringList& known = {});

} // namespace qm
