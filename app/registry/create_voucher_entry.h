#pragma once

// The app-wide voucher creation view model, the POS print queue of the
// create-voucher panel and the panel itself, made on first use over the
// registry's router session and the default cloud.

class QWidget;

namespace qm {

class AppRegistry;
class CreateVoucherViewModel;
class UsbPosPrintViewModel;

CreateVoucherViewModel& createVoucherViewModel(AppRegistry& registry);
UsbPosPrintViewModel& usbPosPrintViewModel(AppRegistry& registry);
QWidget* makeCreateVoucherPanel(AppRegistry& registry);

} // namespace qm
