#pragma once

// Number and duration texts of the look-up's detail rows. Their rules differ
// from the inventory's formatBytes and the limit forms' limitBytes and
// limitDuration on purpose.

#include <QString>

namespace qm {

// A router counter text as bytes: "1.5 KB", "10 KB", "1023 B"; the text
// itself when it is no number or zero ("0" when empty).
QString counterBytesText(const QString& text);

// Days, hours, minutes and seconds without separators, zero parts left out:
// "1h2m5s", "1d", "0s".
QString compactDurationText(qint64 seconds);

} // namespace qm
