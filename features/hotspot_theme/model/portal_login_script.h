#pragma once

#include <QString>

namespace qm {

// The script every login page carries: the router's md5.js, then one inline
// script (chooser and form, code cleaning, one tap one login, the lock file,
// the CHAP answer), compacted. `defaultMode` is "code", "account" or empty.
QString portalLoginScript(const QString& defaultMode);

// Lines trimmed; empty lines and lines starting with "//" dropped; each line
// ended by a line break.
QString compactScript(const QString& text);

} // namespace qm
