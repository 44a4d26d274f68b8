/*
 * Defines the enrolment log category, which filter rules address as qm.enrolment.
 */
#include "core/services/enrolment/enrolment_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcEnrolment, "qm.enrolment")

} // namespace qm
