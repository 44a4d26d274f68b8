#include "features/diagnose/diagnose_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcDiagnose, "qm.diagnose")

} // namespace qm
