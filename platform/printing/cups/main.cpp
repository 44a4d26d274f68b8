// The print spooler module's one exported symbol.
#include "platform/printing/cups/cups_spooler_api.h"
#include "platform/printing/spooler_module_abi.h"

namespace {

constexpr QmSpoolerModuleApi kApi{QM_SPOOLER_ABI_VERSION, &qm::makeCupsSpoolerApi};

} // namespace

extern "C" __attribute__((visibility("default"))) const QmSpoolerModuleApi* qm_spooler_entry() { return &kApi; }
