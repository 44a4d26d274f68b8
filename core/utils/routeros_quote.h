#pragma once

#include <QString>

namespace qm {

// A RouterOS script string literal for any outside text: double quotes around it,
// with backslash, double quote, "$", and control characters escaped. Use it for
// every value from a user, a router or the cloud that goes into a script or a
// `find where` filter.
QString rosQuote(const QString& value);

// The escaped inside of a string literal, without the surrounding quotes.
QString rosEscape(const QString& value);

} // namespace qm
