#pragma once

// The app-wide voucher creation view model, the desktop create-voucher panel
// and the narrow create-voucher screen, made on first use over the registry's
// router session, print queue, card settings and the default cloud.

#include <functional>

class QWidget;

namespace qm {

class AppRegistry;
class CreateVoucherViewModel;

CreateVoucherViewModel& createVoucherViewModel(AppRegistry& registry);
QWidget* makeCreateVoucherPanel(AppRegistry& registry);
// The route "/create-voucher": the screen in the phone frame; `close` leaves it.
QWidget* makeCreateVoucherScreen(AppRegistry& registry, std::function<void()> close);

} // namespace qm
