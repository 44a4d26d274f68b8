#pragma once

#include <QString>
#include <QStringList>

#include <exception>

namespace qm {

// The three forms of a failure text.
// Full form: what the exception carries, "Exception: " prefix and all.
// Shown form: a leading "Exception: " dropped.
QString dropExceptionPrefix(const QString& text);
// Short form of the router services: the shown form, cut to its first 117
// characters and "..." when longer than 120.
QString shortFailureText(const QString& text);

// The text of a caught failure as a screen or a log shows it: the full form
// with every secret redacted, and the known secrets (a password just sent) too.
QString failureText(const std::exception_ptr& error, const QStringList& known = {});

} // namespace qm
