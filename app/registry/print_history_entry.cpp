#include "app/registry/print_history_entry.h"

#include "app/registry/app_registry.h"

namespace qm {

PrintHistoryDesktopDeps printHistoryDesktopDeps(AppRegistry& registry) {
    AuthViewModel* auth = &registry.authViewModel();
    HomeViewModel* home = &registry.homeViewModel();
    PrintHistoryDesktopDeps deps;
    deps.history = &registry.printHistoryViewModel();
    deps.pos = &registry.usbPosPrintViewModel();
    deps.cards = &registry.voucherCardSettings();
    deps.routerId = &AppRegistry::storedRouterId;
    deps.shopId = &AppRegistry::storedShopId;
    deps.isShopAdmin = [auth] { return auth->shopAdmin(); };
    deps.memberName = [auth]() -> std::optional<QString> {
        if (!auth->user() || auth->user()->name.isEmpty()) return std::nullopt;
        return auth->user()->name;
    };
    deps.shopName = [home] { return home->displayShopName(); };
    return deps;
}

} // namespace qm
