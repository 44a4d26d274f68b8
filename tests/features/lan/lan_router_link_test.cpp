#include "features/lan/viewmodel/lan_router_link.h"

#include "core/services/router/selected_router.h"

#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace qm {
namespace {

class NothingSelected : public SelectedRouter {
public:
    const std::optional<RouterModel>& selectedRouter() const override { return none_; }
    std::optional<BoundRouter> bind() const override { return std::nullopt; }

private:
    std::optional<RouterModel> none_;
};

// A link over a selection whose channel answers when the test says.
struct Followed {
    NothingSelected selection;
    std::function<void()> answer;
    LanRouterLink link;
    bool awaiting = false;
    QStringList calls;

    Followed() {
        link.selection = &selection;
        link.onReady = [this](QObject*, std::function<void()> ready) { answer = std::move(ready); };
    }
    void follow(QObject* owner) {
        link.follow(
            owner, awaiting, [this] { calls << QStringLiteral("reset"); },
            [this] { calls << QStringLiteral("reload"); });
    }
};

TEST(LanRouterLink, SwitchResetsThenReloads) {
    Followed f;
    QObject owner;
    f.follow(&owner);
    emit f.selection.switched();
    emit f.selection.switched();
    EXPECT_EQ(f.calls, (QStringList{QStringLiteral("reset"), QStringLiteral("reload"), QStringLiteral("reset"),
                                    QStringLiteral("reload")}));
}

TEST(LanRouterLink, AnswerReloadsOnceOnlyWhileAwaited) {
    Followed f;
    QObject owner;
    f.follow(&owner);
    ASSERT_TRUE(f.answer);
    f.answer();
    EXPECT_TRUE(f.calls.isEmpty()) << "nothing was awaited";
    f.awaiting = true;
    f.answer();
    EXPECT_FALSE(f.awaiting);
    f.answer();
    EXPECT_EQ(f.calls, QStringList{QStringLiteral("reload")});
}

TEST(LanRouterLink, GoneOwnerHearsNoSwitch) {
    Followed f;
    auto owner = std::make_unique<QObject>();
    f.follow(owner.get());
    owner.reset();
    emit f.selection.switched();
    EXPECT_TRUE(f.calls.isEmpty());
}

TEST(LanRouterLink, FixedRouterFollowsNothing) {
    LanRouterLink link;
    bool awaiting = true;
    int calls = 0;
    QObject owner;
    link.follow(
        &owner, awaiting, [&calls] { ++calls; }, [&calls] { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(awaiting);
}

} // namespace
} // namespace qm
