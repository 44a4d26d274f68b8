#include "core/services/router/api_sessions.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

RouterRow row(std::initializer_list<std::pair<const char*, QVariant>> fields) {
    RouterRow r;
    for (const auto& [k, v] : fields) r.insert(QLatin1String(k), v);
    return r;
}

TEST(ApiSessionsTest, SessionsAreCountedPerAddress) {
    const RouterRows sessions{row({{"address", "10.0.0.5"}}), row({{"address", " 10.0.0.5 "}}),
                              row({{"address", "10.0.0.5"}}), row({{"address", "10.0.0.9"}})};
    const RouterRows services{row({{"name", "api"}, {"max-sessions", "20"}})};
    const auto s = ApiSessions::fromRows(sessions, services);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->inUse, 4);
    EXPECT_EQ(s->addresses, 2);
    EXPECT_EQ(s->busiest, 3);
    EXPECT_EQ(s->maxSessions, 20);

    EXPECT_EQ(ApiSessions::fromRows({}, services), std::nullopt);
    EXPECT_EQ(ApiSessions::fromRows({row({{"address", " "}}), row({})}, services), std::nullopt);
    // A row without an address still counts as a session in use.
    EXPECT_EQ(ApiSessions::fromRows({row({{"address", "a"}}), row({})}, std::nullopt)->inUse, 2);
    EXPECT_EQ(ApiSessions::fromRows(sessions, std::nullopt)->maxSessions, std::nullopt);
}

TEST(ApiSessionsTest, TheLimitComesFromTheFirstStaticApiRow) {
    struct Case {
        const char* name;
        RouterRows services;
        std::optional<int> max;
    };
    const Case cases[] = {
        {"dynamic first",
         {row({{"name", "api"}, {"dynamic", "true"}, {"max-sessions", "5"}}),
          row({{"name", "api"}, {"max-sessions", "16"}})},
         16},
        {"boolean dynamic",
         {row({{"name", "api"}, {"dynamic", true}, {"max-sessions", "5"}}),
          row({{"name", " api "}, {"dynamic", "no"}, {"max-sessions", " 7 "}})},
         7},
        {"other services", {row({{"name", "api-ssl"}, {"max-sessions", "3"}}), row({{"name", "www"}})}, std::nullopt},
        {"not a number", {row({{"name", "api"}, {"max-sessions", "many"}})}, std::nullopt},
        {"no property", {row({{"name", "api"}})}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ApiSessions::apiMaxSessions(c.services), c.max) << c.name;
    EXPECT_EQ(ApiSessions::apiMaxSessions(std::nullopt), std::nullopt);
}

} // namespace
} // namespace qm
