#pragma once

#include <QLoggingCategory>

namespace qm {

// The text catalogue.
Q_DECLARE_LOGGING_CATEGORY(lcL10n)

} // namespace qm
