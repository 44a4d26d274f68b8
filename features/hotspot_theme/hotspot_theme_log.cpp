#include "features/hotspot_theme/hotspot_theme_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcHotspotTheme, "qm.hotspot_theme")

} // namespace qm
