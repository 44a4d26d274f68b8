#pragma once

#include "platform/printing/spooler_api.h"

namespace qm {

// The CUPS spooler, owned by the caller.
SpoolerApi* makeCupsSpoolerApi();

} // namespace qm
