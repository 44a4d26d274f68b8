#include "features/plans/plans_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcPlans, "qm.plans")

} // namespace qm
