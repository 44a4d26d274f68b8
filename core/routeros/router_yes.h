#pragma once

#include <QString>

namespace qm {

// RouterOS's own yes/no test of a flag value: exactly "yes" or "true",
// case-sensitive; anything else (an empty value included) is no. `rowFlag`
// (core/scripts) is the lenient twin that trims and lower-cases first.
bool isYes(const QString& value);

} // namespace qm
