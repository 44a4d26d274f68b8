#pragma once

// The app's POS print queue of the create-voucher panel, over the selected
// router's channel, the stored router and shop, and the local voucher database.

#include <functional>
#include <memory>

namespace qm {

class CommandExecutorService;
class UsbPosPrintViewModel;
class VoucherService;

// The caller owns the queue.
UsbPosPrintViewModel* makePosPrintQueue(std::function<std::shared_ptr<CommandExecutorService>()> channel,
                                        VoucherService& vouchers);

} // namespace qm
