#pragma once

#include <QLoggingCategory>

namespace qm {

// Router enrolment, set-up, restore and provisioning.
Q_DECLARE_LOGGING_CATEGORY(lcEnrolment)

} // namespace qm
