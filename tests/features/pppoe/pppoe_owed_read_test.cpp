// The read a router switch leaves owing: it starts, forced, only when owed and
// the router binds, and only once.
#include "features/pppoe/service/pppoe_router_reads.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm::pppoe_owed_read_test {
namespace {

// Stands for a screen's view model: records each refresh and whether it was forced.
struct Screen {
    std::vector<bool> refreshes;
    QCoro::Task<> refresh(bool force) {
        refreshes.push_back(force);
        co_return;
    }
};

enum class Bind { missing, noRouter, router };

std::function<std::optional<BoundRouter>()> binder(Bind b) {
    switch (b) {
    case Bind::missing: return {};
    case Bind::noRouter: return [] { return std::optional<BoundRouter>(); };
    case Bind::router: return [] { return std::optional<BoundRouter>(BoundRouter()); };
    }
    return {};
}

TEST(PppoeOwedRead, StartsOnlyWhenOwedAndTheRouterBinds) {
    struct Case {
        const char* name;
        bool owed;
        Bind bind;
        bool starts;
    };
    const Case cases[] = {
        {"nothing owed", false, Bind::router, false},
        {"owed, no bind", true, Bind::missing, false},
        {"owed, no router yet", true, Bind::noRouter, false},
        {"owed, router bound", true, Bind::router, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        bool owed = c.owed;
        pppoe_reads::startOwedRead(&screen, owed, binder(c.bind), QStringLiteral("test"));
        EXPECT_EQ(screen.refreshes, c.starts ? std::vector<bool>{true} : std::vector<bool>{});
        // The debt stays until the read can start.
        EXPECT_EQ(owed, c.owed && !c.starts);
    }
}

TEST(PppoeOwedRead, AnOwedReadStartsOnceAcrossSessionChanges) {
    Screen screen;
    bool owed = true;
    bool bound = false;
    const std::function<std::optional<BoundRouter>()> bind = [&bound]() -> std::optional<BoundRouter> {
        if (!bound) return std::nullopt;
        return BoundRouter();
    };
    pppoe_reads::startOwedRead(&screen, owed, bind, QStringLiteral("test"));
    EXPECT_TRUE(screen.refreshes.empty());
    bound = true;
    for (int change = 0; change < 3; ++change)
        pppoe_reads::startOwedRead(&screen, owed, bind, QStringLiteral("test"));
    EXPECT_EQ(screen.refreshes, std::vector<bool>{true});
    EXPECT_FALSE(owed);
}

} // namespace
} // namespace qm::pppoe_owed_read_test
