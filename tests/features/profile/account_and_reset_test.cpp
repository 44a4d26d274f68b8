/*
 * Drives the account page, the full logout and the device reset through their widgets, finding
 * children by object name and reading back labels, preferences, account state and requested
 * routes. Tests prepare documents and sign-in state, call makeSession to get the view models, then
 * build a page and let it settle before checking it. AccountPanel seeds two preferences for each
 * test, so a wipe can be told from a cancel by whether they are still there. The reset tests share
 * that fixture but start the reset from a bare widget or the sign-in page, which shows that it
 * does not depend on the account page.
 */
#include "tests/features/profile/profile_test_fixture.h"
#include "tests/support/router_faces.h"

#include "core/widgets/toast/app_toast.h"
#include "features/auth/view_desktop/login_desktop_view.h"
#include "features/profile/view_desktop/account_profile_desktop_view.h"
#include "features/profile/view_desktop/device_reset_dialog.h"
#include "features/profile/view_desktop/register_profile_pages.h"
#include "features/profile/view_desktop/my_shops_desktop_view.h"
#include "l10n/app_localizations.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QToolButton>

namespace qm::account_reset_tests {

using namespace qm::profiletest;

namespace {

// Returns the first non-empty label of the current snack bar. No bar and a bar without text both
// give an empty string, so comparing with the expected text fails in either case.
QString snackOf(QWidget* view) {
    QWidget* bar = currentSnackBar(view);
    if (!bar) return {};
    for (QLabel* l : bar->findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) return l->text();
    }
    return {};
}

// Several labels may share an object name, so hidden ones are skipped. isVisible() is false while
// an ancestor is hidden, which means the root must have been shown first. An empty result can mean
// no visible match or a visible label without text.
QString visibleText(QWidget* root, const QString& name) {
    for (auto* l : root->findChildren<QLabel*>(name)) {
        if (l->isVisible()) return l->text();
    }
    return {};
}

// Null means that no match is visible, whether the widget is missing or merely hidden. Tests use
// the same call to prove that a control is offered and that it is withheld.
template <typename T>
T* visibleChild(QWidget* root, const QString& name) {
    for (auto* w : root->findChildren<T*>(name)) {
        if (w->isVisible()) return w;
    }
    return nullptr;
}

// A key another part of the program keeps.
const QString kOtherKey = QStringLiteral("desktop_voucher_page_size");

class AccountPanel : public ProfileSessionFixture {
protected:
    // The base fixture is set up first, then the two preferences are stored. Later checks on
    // kOtherKey look at its presence, not at the 50. Storing "my" does not switch the live locale,
    // so pages still show English unless a test calls setLocale.
    void SetUp() override {
        ProfileSessionFixture::SetUp();
        run(SharedPrefsService::store().setInt(kOtherKey, 50));
        run(SharedPrefsService::setLang(QStringLiteral("my")));
    }
    // Dereferences auth, so makeSession must have run before. The navigation callback captures the
    // fixture and appends to gone, and the final settle() lets the first documents arrive before
    // the caller reads the page.
    std::unique_ptr<AccountProfileDesktopView> makePage() {
        auto p = std::make_unique<AccountProfileDesktopView>(*auth, [this](QString path) { gone << path; });
        p->resize(900, 700);
        p->show();
        settle();
        return p;
    }
    // Routes the page asked for, in order. Empty means that it did not navigate.
    QStringList gone;
};

TEST_F(AccountPanel, ShowsTheShopAndMemberAndCopiesIdentifiers) {
    makeSession(9);
    auto page = makePage();
    EXPECT_EQ(visibleText(page.get(), QStringLiteral("accountHeaderName")), QStringLiteral("Shop S"));
    EXPECT_EQ(visibleText(page.get(), QStringLiteral("accountHeaderEmail")), QStringLiteral("m@example.com"));
    EXPECT_EQ(visibleText(page.get(), QStringLiteral("accountValue_shopName")), QStringLiteral("Shop S"));
    EXPECT_EQ(visibleText(page.get(), QStringLiteral("accountValue_email")), QStringLiteral("m@example.com"));
    EXPECT_EQ(visibleText(page.get(), QStringLiteral("accountValue_shopId")), QStringLiteral("S"));
    auto* card = visibleChild<QWidget>(page.get(), QStringLiteral("accountOwnerCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("accountCardTitle"))->text(), QStringLiteral("SHOP OWNER"));
    auto* copyId = visibleChild<QToolButton>(page.get(), QStringLiteral("accountCopy_shopId"));
    ASSERT_NE(copyId, nullptr);
    EXPECT_EQ(copyId->toolTip(), QStringLiteral("Copy"));
    // The clipboard receives the raw id "S", and the snack bar confirms it without any settling in
    // between.
    copyId->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("S"));
    EXPECT_EQ(snackOf(page.get()), QStringLiteral("Copied to clipboard"));
    ASSERT_NE(visibleChild<QToolButton>(page.get(), QStringLiteral("accountCopy_email")), nullptr);

    // The shop document is followed live; without a name the default shows.
    docs().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("name"), QStringLiteral("Renamed")}}, true);
    settle();
    EXPECT_EQ(visibleText(page.get(), QStringLiteral("accountHeaderName")), QStringLiteral("Renamed"));
    // Without the merge argument used above, this write replaces the whole document and so removes
    // the name. The owner and the allowed users are written again because u1 must stay a member;
    // otherwise the test would be about lost access, not a missing name.
    docs().serverSet(QStringLiteral("shops/S"),
                     {{QStringLiteral("owner_id"), QStringLiteral("boss")},
                      {QStringLiteral("allowed_users"), QVariantList{QStringLiteral("u1")}}});
    settle();
    EXPECT_EQ(visibleText(page.get(), QStringLiteral("accountHeaderName")), QStringLiteral("Quillmeade Shop"));
    // Neither the rename nor the lost name may send the member away from the page.
    EXPECT_TRUE(gone.isEmpty());
}

TEST_F(AccountPanel, UnderMyanmarAShopNameShowsAsStored) {
    // The locale controller is one shared instance. Restoring English in a destructor also covers
    // an ASSERT that returns early, so later tests still find the English texts they compare with.
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    LocaleController::instance().setLocale(QStringLiteral("my"));
    makeSession(9);
    // The name is stored before the page is built, so the first texts shown already come from it.
    docs().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("name"), QStringLiteral("New Shop 4")}}, true);
    settle();
    auto page = makePage();
    EXPECT_EQ(visibleText(page.get(), QStringLiteral("accountHeaderName")), QStringLiteral("New Shop 4"));
    EXPECT_EQ(visibleText(page.get(), QStringLiteral("accountValue_shopName")), QStringLiteral("New Shop 4"));
    // The copy buttons' tooltip stays English, as the Shop ID label does.
    const auto* copy = page->findChild<QToolButton*>(QStringLiteral("accountCopy_shopId"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copy"));
}

// The shop preference is emptied after the session exists. The user is asserted first, so the ring
// is due to the missing shop and not to a missing sign-in; the header and the logout button must
// both stay away.
TEST_F(AccountPanel, WithoutSelectedShopOnlyAProgressRing) {
    makeSession(9);
    ASSERT_TRUE(auth->user());
    run(SharedPrefsService::setShopDocId(QString()));
    auto page = makePage();
    EXPECT_NE(visibleChild<QWidget>(page.get(), QStringLiteral("accountLoading")), nullptr);
    EXPECT_EQ(visibleChild<QWidget>(page.get(), QStringLiteral("accountHeader")), nullptr);
    EXPECT_EQ(visibleChild<QPushButton>(page.get(), QStringLiteral("accountFullLogoutButton")), nullptr);
}

TEST_F(AccountPanel, PasswordResetIsRequestedAndConfirmedAtOnce) {
    makeSession(9);
    auto page = makePage();
    auto* reset = visibleChild<QPushButton>(page.get(), QStringLiteral("accountResetPasswordButton"));
    ASSERT_NE(reset, nullptr);
    ASSERT_TRUE(reset->isEnabled());
    reset->click();
    // Checked before settle(): the confirmation appears on the click itself and does not wait for
    // the request. The request is looked for only after settling.
    EXPECT_EQ(snackOf(page.get()), QStringLiteral("A reset link has been sent."));
    settle();
    EXPECT_EQ(mem->memoryAccounts().resetRequests(), QStringList{QStringLiteral("m@example.com")});

    // A failing request shows the same text; the failure stays in the session.
    mem->memoryAccounts().setOffline(true);
    // The button is looked up again instead of reusing the pointer, since the page may have
    // replaced its widgets while settling.
    reset = visibleChild<QPushButton>(page.get(), QStringLiteral("accountResetPasswordButton"));
    reset->click();
    EXPECT_EQ(snackOf(page.get()), QStringLiteral("A reset link has been sent."));
    settle();
    EXPECT_TRUE(auth->errorMessage().has_value());
}

TEST_F(AccountPanel, AccountWithoutEmailShowsDashAndCannotReset) {
    // The member document is written without an e-mail field before the session starts. Together
    // with the empty address at sign-in below, this leaves no source from which the page could
    // fill the address.
    docs().serverSet(QStringLiteral("shops/S/users/u1"),
                     {{QStringLiteral("uid"), QStringLiteral("u1")}, {QStringLiteral("role"), QStringLiteral("user")}});
    // An account that has no e-mail (its member document has none either).
    run(mem->accounts().signOut());
    mem->memoryAccounts().signInAs(QString(), QStringLiteral("u1"));
    makeSession(9);
    ASSERT_TRUE(auth->user()) << auth->errorMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(auth->user()->email.isEmpty());
    auto page = makePage();
    EXPECT_EQ(visibleText(page.get(), QStringLiteral("accountHeaderEmail")), QStringLiteral("—"));
    EXPECT_EQ(visibleText(page.get(), QStringLiteral("accountValue_email")), QStringLiteral("—"));
    // The dash is a placeholder, so it gets no copy button. The shop name's button is checked next
    // to it to show that copying as such is still offered.
    EXPECT_EQ(visibleChild<QToolButton>(page.get(), QStringLiteral("accountCopy_email")), nullptr);
    EXPECT_NE(visibleChild<QToolButton>(page.get(), QStringLiteral("accountCopy_shopName")), nullptr);
    auto* reset = visibleChild<QPushButton>(page.get(), QStringLiteral("accountResetPasswordButton"));
    ASSERT_NE(reset, nullptr);
    EXPECT_FALSE(reset->isEnabled());
}

// In Myanmar the full-logout button grows past 48 so its two lines keep
// the marks above and below their letters.
TEST_F(AccountPanel, FullLogoutLinesKeepTheirHeightInBothLanguages) {
    makeSession(9);
    for (const char* lang : {"en", "my"}) {
        // The locale is set before the page is made, because the page has to be built and laid out
        // in that language.
        LocaleController::instance().setLocale(QString::fromLatin1(lang));
        auto page = makePage();
        page->resize(900, 900);
        page->show();
        settle();
        auto* button = visibleChild<QPushButton>(page.get(), QStringLiteral("accountFullLogoutButton"));
        ASSERT_NE(button, nullptr) << lang;
        EXPECT_GE(button->height(), 48) << lang;
        const auto lines = button->findChildren<QLabel*>();
        ASSERT_EQ(lines.size(), 2) << lang;
        for (QLabel* line : lines) {
            // A label lower than its size hint would cut off parts of the letters. The next check
            // compares the label's geometry with the button's own rectangle, which holds as long
            // as the labels are direct children of the button.
            EXPECT_GE(line->height(), line->sizeHint().height()) << lang << " " << line->text().toStdString();
            EXPECT_TRUE(button->rect().contains(line->geometry())) << lang;
        }
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// Runs the dialog twice on one page: cancelling must leave user, shop and route untouched, and
// confirming must sign out, wipe and navigate. The second run also shows that a cancelled dialog
// leaves the button working.
TEST_F(AccountPanel, FullLogoutWipesSignsOutAndGoesToSignIn) {
    makeSession(9);
    auto page = makePage();
    // Cancelling changes nothing.
    visibleChild<QPushButton>(page.get(), QStringLiteral("accountFullLogoutButton"))->click();
    QDialog* d = openDialog(page.get(), "fullLogoutDialog");
    ASSERT_NE(d, nullptr);
    clickIn(d, "fullLogoutCancel");
    settle();
    EXPECT_TRUE(auth->user().has_value());
    EXPECT_EQ(shopPref(), QStringLiteral("S"));
    EXPECT_TRUE(gone.isEmpty());

    visibleChild<QPushButton>(page.get(), QStringLiteral("accountFullLogoutButton"))->click();
    d = openDialog(page.get(), "fullLogoutDialog");
    ASSERT_NE(d, nullptr);
    clickIn(d, "fullLogoutConfirm");
    // The logout runs asynchronously, so the event loop is spun until a route arrives. The checks
    // below follow without further settling, so sign-out and wipe must be complete before the page
    // navigates.
    ASSERT_TRUE(qm::test::spinUntil([&] { return !gone.isEmpty(); }));
    EXPECT_EQ(gone, QStringList{QStringLiteral("/login")});
    EXPECT_FALSE(auth->user().has_value());
    EXPECT_FALSE(mem->accounts().currentUser().has_value());
    EXPECT_EQ(endings, QStringList{QStringLiteral("<request>")});
    EXPECT_FALSE(SharedPrefsService::isLogin());
    EXPECT_EQ(shopPref(), QString());
    EXPECT_FALSE(SharedPrefsService::routerMapOrNone().has_value());
    EXPECT_FALSE(SharedPrefsService::lang().has_value());
    // The key does not belong to the session, so its absence shows that the whole store was
    // cleared and not just the login entries.
    EXPECT_FALSE(SharedPrefsService::store().contains(kOtherKey));
}

// The device reset, from any page.
class DeviceResetScreens : public AccountPanel {};

TEST_F(DeviceResetScreens, ConfirmSignsOutWipesAndLeaves) {
    makeSession(9);
    QWidget page;
    page.show();
    int left = 0;
    // detach starts the task without waiting for it, which leaves the test free to operate the
    // dialog. The callback holds left by reference, so left has to outlive the task.
    detach(confirmDeviceResetDesktop(&page, auth.get(), [&left] { ++left; }), QStringLiteral("TEST RESET"));
    QDialog* d = openDialog(&page, "deviceResetDialog");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("deviceResetTitle"))->text(), QStringLiteral("Reset this device?"));
    clickIn(d, "deviceResetConfirm");
    ASSERT_TRUE(qm::test::spinUntil([&] { return left > 0; }));
    // The wait ends at the first call; the exact count then rules out a second one by this time.
    EXPECT_EQ(left, 1);
    EXPECT_FALSE(auth->user().has_value());
    EXPECT_FALSE(mem->accounts().currentUser().has_value());
    EXPECT_FALSE(SharedPrefsService::isLogin());
    EXPECT_FALSE(SharedPrefsService::shopDocId().has_value());
    EXPECT_FALSE(SharedPrefsService::lang().has_value());
    EXPECT_FALSE(SharedPrefsService::store().contains(kOtherKey));
}

TEST_F(DeviceResetScreens, CancelOrDismissChangesNothing) {
    makeSession(9);
    QWidget page;
    page.show();
    int left = 0;
    for (const char* how : {"cancel", "dismiss"}) {
        detach(confirmDeviceResetDesktop(&page, auth.get(), [&left] { ++left; }), QStringLiteral("TEST RESET"));
        QDialog* d = openDialog(&page, "deviceResetDialog");
        ASSERT_NE(d, nullptr) << how;
        // Wrapping the name in a QByteArray compares characters; comparing two const char pointers
        // would compare addresses. The other branch uses reject(), which is also what Escape
        // triggers in a QDialog.
        if (QByteArray(how) == "cancel")
            clickIn(d, "deviceResetCancel");
        else
            d->reject();
        settle();
        EXPECT_EQ(left, 0) << how;
        EXPECT_TRUE(auth->user().has_value()) << how;
        EXPECT_EQ(shopPref(), QStringLiteral("S")) << how;
        EXPECT_EQ(SharedPrefsService::lang().value_or(QString()), QStringLiteral("my")) << how;
        EXPECT_TRUE(SharedPrefsService::store().contains(kOtherKey)) << how;
    }
}

TEST_F(DeviceResetScreens, PageClosedDuringTheSignOutStillWipes) {
    makeSession(9);
    // A raw pointer, because the session callback below deletes the page in the middle of the
    // reset and sets the pointer to null.
    auto* page = new QWidget;
    page->show();
    int left = 0;
    // The sign-out ends the session; the page goes with it.
    auth->onSessionEnded = [&page](std::optional<QString>) {
        delete page;
        page = nullptr;
    };
    detach(confirmDeviceResetDesktop(page, auth.get(), [&left] { ++left; }), QStringLiteral("TEST RESET"));
    clickIn(openDialog(page, "deviceResetDialog"), "deviceResetConfirm");
    // Waits for the language to vanish and not for left, since the leave callback is not expected
    // once its page is gone. The wipe itself must still run to the end.
    ASSERT_TRUE(qm::test::spinUntil([&] { return !SharedPrefsService::lang().has_value(); }));
    settle();
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(SharedPrefsService::store().contains(kOtherKey));
    EXPECT_FALSE(SharedPrefsService::shopDocId().has_value());
}

TEST_F(DeviceResetScreens, SignInPageGoesThroughTheSameReset) {
    makeSession(9);
    QStringList gone;
    // The view gets the same reset function that the tests above call directly. This local gone
    // hides the fixture's list, and the route expected here is /signup, while the full logout goes
    // to /login.
    LoginDesktopView view(*auth, AuthNavigation{[&gone](QString p) { gone << p; }, {}, {}}, &confirmDeviceResetDesktop);
    view.show();
    clickIn(&view, "loginResetDeviceButton");
    QDialog* d = openDialog(&view, "deviceResetDialog");
    ASSERT_NE(d, nullptr);
    clickIn(d, "deviceResetConfirm");
    ASSERT_TRUE(qm::test::spinUntil([&] { return !gone.isEmpty(); }));
    EXPECT_EQ(gone, QStringList{QStringLiteral("/signup")});
    EXPECT_FALSE(auth->user().has_value());
    EXPECT_FALSE(SharedPrefsService::lang().has_value());
    EXPECT_FALSE(SharedPrefsService::store().contains(kOtherKey));
}

TEST_F(AccountPanel, RegisteredPagesAreTheMyShopsAndAccountPanels) {
    makeSession(9);
    std::map<QString, ProfilePageFactory> pages;
    registerProfilePages([&pages](QString path, ProfilePageFactory f) { pages[path] = std::move(f); }, [](QString) {},
                         *auth, *home, &test::facesOf(*routerVm));
    // The exact count makes an additional page fail here, so a new registration has to be added to
    // this test. The factories return raw widgets, which the unique_ptrs below take over.
    ASSERT_EQ(pages.size(), 2u);
    std::unique_ptr<QWidget> shops(pages.at(QStringLiteral("/global-fleet"))({}));
    std::unique_ptr<QWidget> account(pages.at(QStringLiteral("/account-profile"))({}));
    EXPECT_NE(qobject_cast<MyShopsDesktopView*>(shops.get()), nullptr);
    EXPECT_NE(qobject_cast<AccountProfileDesktopView*>(account.get()), nullptr);
}

} // namespace

} // namespace qm::account_reset_tests
