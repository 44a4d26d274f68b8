#pragma once

#include <QString>

#include <optional>

namespace qm {

// The gate before every navigation: where to go instead of `location`, or none
// to let it through.
std::optional<QString> gateRedirect(const QString& location, bool hasRouter, bool signedIn);

} // namespace qm
