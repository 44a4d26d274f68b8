#pragma once

#include <QString>

namespace qm {

// A plan's display name: the text before the last "_" when all after it is
// digit groups joined by colons ("Day1_1:0:86400:0:0:0:500" gives "Day1"); the
// whole name otherwise, and when that "_" is the first character.
QString planNameOf(const QString& profileName);

} // namespace qm
