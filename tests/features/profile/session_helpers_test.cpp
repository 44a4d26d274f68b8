/*
 * Checks what the home and auth view models announce to those who watch them. The first test
 * drives a HomeViewModel over a hand-set port, so that the shop name can come from the session's
 * shop or from the router. The second takes the fixture's full session, disposes both view models
 * and then causes changes that would otherwise be announced.
 */
#include "tests/features/profile/profile_test_fixture.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "tests/support/cloud/test_cloud.h"

#include <QLabel>

namespace qm::session_helpers_tests {

using namespace qm::profiletest;

namespace {

// A router session whose selected router's shop name the test sets.
class NamedRouterPort final : public ShopRouterPort {
public:
    QCoro::Task<bool> checkConnection() override { co_return true; }
    QCoro::Task<> clearSelectedRouter() override { co_return; }
    bool hasChannel() const override { return false; }
    QString selectedRouterId() const override { return QStringLiteral("r1"); }
    std::optional<QString> selectedRouterShopName() const override { return shopName; }
    void watchChanges(QObject* context, std::function<void()> onChange) override {
        // The name change of a plain QObject serves as the change signal.
        QObject::connect(&notifier, &QObject::objectNameChanged, context, std::move(onChange));
    }
    // The shop name is stored before the signal, so a listener reads the new value. Qt emits
    // objectNameChanged only for a different name, hence one more '+' at each call.
    void setShopName(std::optional<QString> name) {
        shopName = std::move(name);
        notifier.setObjectName(notifier.objectName() + QLatin1Char('+'));
    }

private:
    QObject notifier;
    std::optional<QString> shopName;
};

class SessionHelpers : public ProfileSessionFixture {};

TEST_F(SessionHelpers, WatchedShopNameFollowsTheSessionAndTheRouter) {
    NamedRouterPort port;
    HomeViewModel home(port, clock, SharedPrefsService::shared(), testCloud);
    auto label = std::make_unique<QLabel>();
    QLabel* l = label.get();
    // The current name is returned and only later ones reach the callback, so the test shows the
    // first itself. The label is the context that ends the watch.
    const QString first = home.watchDisplayShopName(l, [l](const QString& name) { l->setText(name); });
    l->setText(first);
    EXPECT_EQ(first, QString());
    run(home.adoptShop(QStringLiteral("S")));
    settle();
    EXPECT_EQ(l->text(), QStringLiteral("Shop S"));
    // A blank router shop name leaves the session's; a set one (trimmed) wins.
    port.setShopName(QStringLiteral("   "));
    EXPECT_EQ(l->text(), QStringLiteral("Shop S"));
    port.setShopName(QStringLiteral("  Front Desk "));
    EXPECT_EQ(l->text(), QStringLiteral("Front Desk"));
    // Gone with the screen: no more renders.
    label.reset();
    // The callback holds a bare pointer to the deleted label, so a watch that outlived it would
    // write to freed memory.
    port.setShopName(QStringLiteral("Other"));
    run(home.adoptShop(QStringLiteral("T")));
    settle();
    // T is called "Shop T" in the cloud, yet the router's name wins again: the view model itself
    // went on following after its watcher left.
    EXPECT_EQ(home.displayShopName(), QStringLiteral("Other"));
}

TEST_F(SessionHelpers, DisposedViewModelsAnnounceNothingAndStopWatching) {
    // No simulator is started, since nothing here needs a router to answer.
    makeSession(9);
    ASSERT_TRUE(auth->watching());
    int authChanges = 0;
    int homeChanges = 0;
    QObject::connect(auth.get(), &AuthViewModel::changed, [&] { ++authChanges; });
    QObject::connect(home.get(), &HomeViewModel::changed, [&] { ++homeChanges; });
    auth->dispose();
    home->dispose();
    EXPECT_TRUE(auth->disposed());
    EXPECT_FALSE(auth->watching());
    // If auth still watched, this write would make u1 an admin of S, so shopAdmin() staying false
    // shows that the watch has ended.
    docs().serverSet(QStringLiteral("shops/S/users/u1"), {{QStringLiteral("role"), QStringLiteral("admin")}}, true);
    home->switchLanguage(QStringLiteral("my"));
    settle();
    EXPECT_EQ(authChanges, 0);
    EXPECT_EQ(homeChanges, 0);
    EXPECT_FALSE(auth->shopAdmin());
}

} // namespace

} // namespace qm::session_helpers_tests
