#pragma once

#include <functional>

namespace qm {

class PreferencesStore;

// The stored page size of voucher tables (10, 20 or 50; default 20).
class DesktopPageSize {
public:
    static constexpr const char* kKey = "desktop_voucher_page_size";
    static constexpr int kDefault = 20;
    static bool allowed(int size) { return size == 10 || size == 20 || size == 50; }

    // Reads the preference; anything else than 10, 20 or 50 (or a failed read) gives 20.
    static int load();
    // Stores an allowed size; other sizes are ignored; a failed write is logged.
    static void save(int size);

    // Where the value is kept (the app's preferences store by default).
    static void setStoreForTests(std::function<PreferencesStore&()> store);
};

} // namespace qm
