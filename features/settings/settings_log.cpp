#include "features/settings/settings_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcSettings, "qm.settings")

} // namespace qm
