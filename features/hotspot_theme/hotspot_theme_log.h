#pragma once

#include <QLoggingCategory>

namespace qm {

// The hotspot portal theme: its editor, uploads and read-backs.
Q_DECLARE_LOGGING_CATEGORY(lcHotspotTheme)

} // namespace qm
