#include "features/profile/profile_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcProfile, "qm.profile")

} // namespace qm
