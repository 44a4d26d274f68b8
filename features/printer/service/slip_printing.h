#pragma once

// The slip engine as print runs use it: a batch's printer bytes from the slip
// settings, and the batch size that keeps rows of slips whole.

#include "core/utils/pos_raster.h"
#include "features/printer/service/printer_bytes.h"
#include "features/slip/api/pos_slip_spec.h"

#include <QString>

#include <optional>

namespace qm {

// The stream as a transport takes it: a picture stream keeps its paced
// writes, a text-mode stream is a plain byte list.
PrinterBytes printerBytesOf(const PosRasterBytes& stream);

// Slips per row of the layout: the custom format's count, 1 for the others.
int slipsPerRowOf(const PosSlipSpec& settings);

// The slips of a run: the settings (as given), the cut flag, the shop and plan
// names on the slips and the serial total (none: 0, no total printed).
SlipPrinting slipPrintingFor(PosSlipSpec settings, bool cutAfterEach, QString shopName, QString planName,
                             std::optional<int> serialTotal);

} // namespace qm
