/*
 * Connects the receipt generator to a print run. The run's fixed settings are bound once into a
 * builder, which is then called with each batch and gives the bytes a printer transport takes.
 */
#include "features/printer/service/slip_printing.h"

#include "features/slip/api/print_utils.h"

namespace qm {

namespace slip_printing_detail {
namespace {

// Parameters are taken by value so they live in the coroutine's own frame while it is suspended.
QCoro::Task<PrinterBytes> buildBatch(PosSlipSpec settings, bool cut, QString shopName, QString planName,
                                     int serialTotal, SlipBatch batch) {
    const PosRasterBytes stream = co_await PrintUtils::generateReceipt(
        batch.users, shopName, planName, batch.last, cut, serialTotal, batch.serials, settings, batch.date);
    co_return printerBytesOf(stream);
}

} // namespace
} // namespace slip_printing_detail

PrinterBytes printerBytesOf(const PosRasterBytes& stream) {
    PrinterBytes out;
    out.bytes = stream.bytes();
    // A plain stream leaves the paced list empty, which is how PrinterBytes tells the two apart
    // and sends the bytes as one write.
    if (!stream.isPlain())
        for (const PosPacedWrite& w : stream.paced()) out.paced << PrinterWrite{w.bytes, w.wait};
    return out;
}

int slipsPerRowOf(const PosSlipSpec& settings) {
    // The per-row setting counts only for the custom format; with any other it is ignored and a
    // row holds one slip.
    return settings.format() == PosSlipFormat::custom ? settings.perRow() : 1;
}

SlipPrinting slipPrintingFor(PosSlipSpec settings, bool cutAfterEach, QString shopName, QString planName,
                             std::optional<int> serialTotal) {
    SlipPrinting s;
    s.slipsPerRow = slipsPerRowOf(settings);
    const int total = serialTotal.value_or(0);
    // Captures copies, so the builder stays usable after this function returns.
    s.build = [settings, cutAfterEach, shopName, planName, total](SlipBatch batch) {
        return slip_printing_detail::buildBatch(settings, cutAfterEach, shopName, planName, total, std::move(batch));
    };
    return s;
}

} // namespace qm
