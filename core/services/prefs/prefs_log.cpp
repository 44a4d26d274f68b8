#include "core/services/prefs/prefs_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcPrefs, "qm.prefs")

} // namespace qm
