/*
 * Drives the desktop sign-in, sign-up, password reset and shop picker widgets through an
 * AuthViewModel and checks the texts, error marks and navigation that result. One fixture works
 * over an embedded cloud, the other over an in-memory one, and both hand the views callbacks that
 * record paths instead of opening pages. A test fills in fields, submits or clicks, and turns the
 * event loop until the request has ended. Then it reads the snack bar or toast, the marks on the
 * fields and the recorded paths. The language is shared by the whole process, so the tests that
 * change it put English back when they end.
 */
#include "tests/features/auth/auth_test_fixture.h"
#include "core/widgets/toast/app_toast.h"
#include "features/auth/view_desktop/auth_form_helpers.h"
#include "features/auth/view_desktop/forgot_password_desktop_view.h"
#include "features/auth/view_desktop/login_desktop_view.h"
#include "features/auth/view_desktop/register_auth_pages.h"
#include "features/auth/view_desktop/sign_up_desktop_view.h"
#include "l10n/app_localizations.h"
#include "tests/support/cloud/test_cloud.h"

#include <QApplication>
#include <QLabel>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <memory>

namespace qm::auth_views_tests {
using qm::authtest::run;

namespace {

// Several rounds, because handling one event can queue another, as when a language change leads to
// a rebuilt card.
void settleViews() {
    for (int i = 0; i < 20; ++i) qm::test::drainEvents();
}

// Takes the first label with a text in the view's snack bar. No bar gives an empty string, so a
// test can compare without a null check.
QString snackText(QWidget* view) {
    QWidget* bar = currentSnackBar(view);
    if (!bar) return {};
    for (QLabel* l : bar->findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) return l->text();
    }
    return {};
}

// Unlike the snack bar, the toast is looked up without a view, so a test sees whichever one is
// current.
QString toastText() {
    QLabel* t = currentAppToast();
    return t ? t->text() : QString();
}

// The mark is a dynamic property. On a field that was never marked it is an invalid variant, which
// reads as false.
bool marked(const QLineEdit* e) { return e->property("error").toBool(); }

// Pages over the embedded cloud; navigation is recorded.
class AuthViewsEmbeddedTest : public qm::authtest::EmbeddedAuthFixture {
protected:
    // The base fixture comes first, because the view model is built from the repository it
    // prepares.
    void SetUp() override {
        EmbeddedAuthFixture::SetUp();
        vm = std::make_unique<AuthViewModel>(repo, clock);
        settleViews();
    }
    void TearDown() override {
        // The reverse of SetUp: the view model goes before the base takes down what it was built
        // on.
        vm.reset();
        EmbeddedAuthFixture::TearDown();
    }
    // The first callback replaces the current page, the second pushes one on top, and the third,
    // which goes back, is left empty here. Both lists outlive the views, since they belong to the
    // fixture.
    AuthNavigation nav() {
        return AuthNavigation{[this](QString p) { gone.push_back(p); }, [this](QString p) { pushed.push_back(p); }, {}};
    }

    std::unique_ptr<AuthViewModel> vm;
    QStringList gone;
    QStringList pushed;
};

TEST_F(AuthViewsEmbeddedTest, WrongPasswordMarksBothFieldsAndShowsTheCloudText) {
    // The account has to exist, so that the sign-in fails on the password and not on an unknown
    // address.
    run(cloud->accounts().createAccount(QStringLiteral("a@example.com"), QStringLiteral("secret-1")));
    LoginDesktopView view(*vm, nav());
    view.show();
    view.emailEdit()->setText(QStringLiteral("  a@example.com "));
    view.passwordEdit()->setText(QStringLiteral("nope-nope"));
    view.submit();
    // True before the event loop has turned: submit() sets the state and disables the button
    // within the call itself.
    EXPECT_TRUE(view.submitting());
    EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("loginSubmitButton"))->isEnabled());
    ASSERT_TRUE(qm::test::spinUntil([&] { return !view.submitting(); }));
    EXPECT_EQ(snackText(&view), QStringLiteral("Invalid email or password"));
    EXPECT_TRUE(marked(view.emailEdit()));
    EXPECT_TRUE(marked(view.passwordEdit()));
    // A refused sign-in stays on the page, and the button comes back so that the user can try
    // again.
    EXPECT_TRUE(gone.isEmpty());
    EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("loginSubmitButton"))->isEnabled());
}

TEST_F(AuthViewsEmbeddedTest, SignUpThenSignInLeadToRouterInitAndRouterSelect) {
    {
        // The inner scope destroys the sign-up page before the sign-in page below is made, so only
        // one of them is alive at a time.
        SignUpDesktopView view(*vm, nav());
        view.show();
        view.nameEdit()->setText(QStringLiteral(" Owner "));
        view.emailEdit()->setText(QStringLiteral("owner@example.com"));
        view.passwordEdit()->setText(QStringLiteral("secret-1"));
        view.submit();
        ASSERT_TRUE(view.submitting());
        // A second submit while one runs sends nothing.
        view.submit();
        ASSERT_TRUE(qm::test::spinUntil([&] { return !view.submitting(); }));
        // Comparing the whole list also checks the count: the two submits lead to one navigation.
        ASSERT_EQ(gone, QStringList{QStringLiteral("/router-init")}) << snackText(&view).toStdString();
        ASSERT_TRUE(vm->user().has_value());
        // The name was typed as " Owner ", so the spaces around it are gone by the time the user
        // is stored.
        EXPECT_EQ(vm->user()->name, QStringLiteral("Owner"));
    }
    // Signing up leaves a user signed in; the second half needs to start without one.
    run(vm->logout());
    settleViews();
    // Drops the path recorded by the sign-up, so that the last check sees the sign-in's path
    // alone.
    gone.clear();
    LoginDesktopView view(*vm, nav());
    view.show();
    view.emailEdit()->setText(QStringLiteral("owner@example.com"));
    // The account was made with "secret-1", so this sign-in works only if the spaces around the
    // password are dropped.
    view.passwordEdit()->setText(QStringLiteral(" secret-1 "));
    // Stands for the Enter key in the password field, which must lead to the same submit as the
    // button.
    emit view.passwordEdit()->returnPressed();
    ASSERT_TRUE(qm::test::spinUntil([&] { return !view.submitting(); }));
    EXPECT_EQ(gone, QStringList{QStringLiteral("/router-select")}) << snackText(&view).toStdString();
}

TEST_F(AuthViewsEmbeddedTest, FailedSignUpMarksAllFieldsWithTheCloudText) {
    run(cloud->accounts().createAccount(QStringLiteral("taken@example.com"), QStringLiteral("secret-1")));
    // Starts the sign-up from a signed-out state, whatever making the account left behind.
    run(cloud->accounts().signOut());
    SignUpDesktopView view(*vm, nav());
    view.show();
    view.nameEdit()->setText(QStringLiteral("Second"));
    view.emailEdit()->setText(QStringLiteral("taken@example.com"));
    view.passwordEdit()->setText(QStringLiteral("secret-2"));
    view.submit();
    ASSERT_TRUE(qm::test::spinUntil([&] { return !view.submitting(); }));
    EXPECT_TRUE(gone.isEmpty());
    // The expected text is read from the view model and not spelled out, so the test does not hang
    // on the cloud's wording. The next check rules out that both are empty.
    EXPECT_EQ(snackText(&view), vm->errorMessage().value_or(QStringLiteral("Sign up failed")));
    EXPECT_FALSE(snackText(&view).isEmpty());
    EXPECT_TRUE(marked(view.nameEdit()) && marked(view.emailEdit()) && marked(view.passwordEdit()));
}

TEST_F(AuthViewsEmbeddedTest, MissingSignInInputMarksOnlyTheEmptyFieldAndSendsNothing) {
    LoginDesktopView view(*vm, nav());
    view.show();
    view.passwordEdit()->setText(QStringLiteral("secret-1"));
    // An address of spaces only counts as empty, so the email field is the one marked.
    view.emailEdit()->setText(QStringLiteral("   "));
    view.submit();
    // No event loop has run since submit(), so false here means the input was turned down at once
    // and no request was begun.
    EXPECT_FALSE(view.submitting());
    EXPECT_EQ(snackText(&view), QStringLiteral("Please enter both email and password"));
    EXPECT_TRUE(marked(view.emailEdit()));
    EXPECT_FALSE(marked(view.passwordEdit()));
}

TEST_F(AuthViewsEmbeddedTest, SignInLinksPushResetAndReplaceBySignUp) {
    LoginDesktopView view(*vm, nav());
    // The reset page is pushed, which keeps the sign-in page below to come back to, while sign-up
    // takes its place. The two clicks therefore end up in different lists.
    view.findChild<QPushButton*>(QStringLiteral("loginForgotPasswordButton"))->click();
    view.findChild<QPushButton*>(QStringLiteral("loginSignUpButton"))->click();
    EXPECT_EQ(pushed, QStringList{QStringLiteral("/forgot-password")});
    EXPECT_EQ(gone, QStringList{QStringLiteral("/signup")});
}

TEST_F(AuthViewsEmbeddedTest, SignUpMissingInputTexts) {
    struct Case {
        const char* name;
        const char* email;
        const char* password;
        const char* message;
        bool nameMark, emailMark, passwordMark;
    };
    // With all three fields empty there is one common text and three marks; with a single one
    // missing, that field has its own text and mark. Fields of spaces only, as in the second and
    // last rows, count as empty.
    const Case cases[] = {
        {"", "", "", "Please fill in all fields", true, true, true},
        {" ", "a@example.com", "secret-1", "Please enter full name", true, false, false},
        {"Ann", "", "secret-1", "Please enter email", false, true, false},
        {"Ann", "a@example.com", "  ", "Please enter password", false, false, true},
    };
    for (const Case& c : cases) {
        // A new page for each row, so no mark or snack bar from the row before can make a check
        // pass.
        SignUpDesktopView view(*vm, nav());
        view.show();
        view.nameEdit()->setText(QString::fromUtf8(c.name));
        view.emailEdit()->setText(QString::fromUtf8(c.email));
        view.passwordEdit()->setText(QString::fromUtf8(c.password));
        view.submit();
        SCOPED_TRACE(c.message);
        EXPECT_FALSE(view.submitting());
        EXPECT_EQ(snackText(&view), QString::fromUtf8(c.message));
        EXPECT_EQ(marked(view.nameEdit()), c.nameMark);
        EXPECT_EQ(marked(view.emailEdit()), c.emailMark);
        EXPECT_EQ(marked(view.passwordEdit()), c.passwordMark);
    }
    EXPECT_TRUE(gone.isEmpty());
    // None of the rows got as far as creating an account.
    EXPECT_FALSE(vm->user().has_value());
}

TEST_F(AuthViewsEmbeddedTest, RegisteredPagesAreTheThreeAccountPages) {
    std::map<QString, AuthPageFactory> pages;
    // The push and the later arguments are left out, so the pages get their defaults; the click at
    // the end relies on this.
    registerAuthPages([&](QString path, AuthPageFactory f) { pages[path] = std::move(f); },
                      [this](QString p) { gone.push_back(p); }, *vm);
    ASSERT_EQ(pages.size(), 3u);
    // These pages are made without an outlet to be their parent, so the test owns them through the
    // smart pointers.
    std::unique_ptr<QWidget> login(pages.at(QStringLiteral("/login"))({}));
    std::unique_ptr<QWidget> signUp(pages.at(QStringLiteral("/signup"))({}));
    std::unique_ptr<QWidget> reset(pages.at(QStringLiteral("/forgot-password"))({}));
    EXPECT_NE(qobject_cast<LoginDesktopView*>(login.get()), nullptr);
    EXPECT_NE(qobject_cast<SignUpDesktopView*>(signUp.get()), nullptr);
    EXPECT_NE(qobject_cast<ForgotPasswordDesktopView*>(reset.get()), nullptr);
    // Without a push, the reset page opens by the replacing navigation.
    login->findChild<QPushButton*>(QStringLiteral("loginForgotPasswordButton"))->click();
    EXPECT_EQ(gone, QStringList{QStringLiteral("/forgot-password")});
}

// Made in the outlet that shows them, the pages keep the field they focus:
// a page moved there after it was made loses it.
TEST_F(AuthViewsEmbeddedTest, RegisteredPagesOpenInTheOutletWithTheirFirstFieldFocused) {
    QStackedWidget outlet;
    std::map<QString, AuthPageFactory> pages;
    registerAuthPages([&](QString path, AuthPageFactory f) { pages[path] = std::move(f); },
                      [this](QString p) { gone.push_back(p); }, *vm, {}, {}, {}, [&outlet] { return &outlet; });
    const struct {
        const char* path;
        const char* field;
    } cases[] = {{"/login", "loginEmailField"},
                 {"/signup", "signUpNameField"},
                 {"/forgot-password", "forgotPasswordEmailField"}};
    // Keeps the table complete: a page registered without a row here fails the test.
    ASSERT_EQ(pages.size(), std::size(cases));
    // The outlet's window is the active one, as the shop's is: each page after
    // the first opens over the one before, as a navigation makes it.
    outlet.show();
    QApplication::setActiveWindow(&outlet);
    settleViews();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A plain pointer is enough, since the page is born as a child of the outlet, which
        // deletes it.
        QWidget* page = pages.at(QString::fromLatin1(c.path))({});
        ASSERT_NE(page, nullptr);
        // Checked before addWidget, which would make the outlet the parent in any case and so hide
        // a page made elsewhere.
        EXPECT_EQ(page->parentWidget(), &outlet);
        outlet.addWidget(page);
        outlet.setCurrentWidget(page);
        settleViews();
        // Qt reports a focus widget only while one of the application's windows is active, hence
        // the activation before the loop.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName(), QString::fromLatin1(c.field));
    }
}

// Makes the shops shop-1 to shop-N. The second one has no name key, so shopsNamed(3) gives "Shop
// 1", an unnamed shop-2 and "Shop 3".
QVariantList shopsNamed(int count) {
    QVariantList out;
    for (int i = 1; i <= count; ++i) {
        QVariantMap shop{{QStringLiteral("id"), QStringLiteral("shop-%1").arg(i)}};
        if (i != 2) shop.insert(QStringLiteral("name"), QStringLiteral("Shop %1").arg(i));
        out.push_back(shop);
    }
    return out;
}

TEST_F(AuthViewsEmbeddedTest, ShopPickerTakesOutTheCurrentShopAndSearchesFromEight) {
    struct Case {
        int shops;
        const char* device;
        int rows;
        bool search;
        const char* button;
    };
    // The saved shop is taken out of the list, and the search field depends on the rows that
    // remain, not on the shops passed in. Nine shops less the current one leave 8 rows and a
    // search; eight less one leave 7 and none; eight with an unknown saved id stay 8 and have it.
    // The button offers to stay only if the saved shop is among them.
    const Case cases[] = {
        {9, "shop-4", 8, true, "Stay in the current shop"},
        {8, "shop-4", 7, false, "Stay in the current shop"},
        {8, "elsewhere", 8, true, "Continue"},
        {3, "", 3, false, "Continue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shops);
        // Saved before the picker opens, because the picker sorts out the current shop as it
        // builds its list.
        run(SharedPrefsService::setShopDocId(QString::fromUtf8(c.device)));
        LoginDesktopView view(*vm, nav());
        view.show();
        view.openShopPicker(shopsNamed(c.shops));
        auto* dialog = view.findChild<QDialog*>(QStringLiteral("shopPickerDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isModal());
        auto* rows = dialog->findChild<QListWidget*>(QStringLiteral("shopPickerList"));
        EXPECT_EQ(rows->count(), c.rows);
        auto* search = dialog->findChild<QLineEdit*>(QStringLiteral("shopPickerSearch"));
        EXPECT_EQ(search != nullptr, c.search);
        if (search) {
            // The number is that of the rows shown: nine shops with a current one among them read
            // "Search 8 shops".
            EXPECT_EQ(search->placeholderText(), QStringLiteral("Search %1 shops").arg(c.rows));
        }
        EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("shopPickerButton"))->text(),
                  QString::fromUtf8(c.button));
        // Ends the open modal dialog before its view goes. Deleting a child takes it off its
        // parent's list, so the view does not delete it a second time.
        delete dialog;
    }
}

TEST_F(AuthViewsEmbeddedTest, ShopPickerNoMatchLineAndUnnamedShopAndContinue) {
    LoginDesktopView view(*vm, nav());
    view.show();
    view.openShopPicker(shopsNamed(9));
    auto* dialog = view.findChild<QDialog*>(QStringLiteral("shopPickerDialog"));
    ASSERT_NE(dialog, nullptr);
    auto* rows = dialog->findChild<QListWidget*>(QStringLiteral("shopPickerList"));
    ASSERT_EQ(rows->count(), 9);
    EXPECT_TRUE(rows->item(1)->text().startsWith(QStringLiteral("Unnamed Shop\nshop-2")));
    // The search text is trimmed before it is used: the line below quotes "zzz" without the
    // spaces.
    dialog->findChild<QLineEdit*>(QStringLiteral("shopPickerSearch"))->setText(QStringLiteral(" zzz "));
    EXPECT_EQ(rows->count(), 0);
    auto* none = dialog->findChild<QLabel*>(QStringLiteral("shopPickerNoMatch"));
    EXPECT_FALSE(none->isHidden());
    EXPECT_EQ(none->text(), QStringLiteral("No shop matches \"zzz\"."));
    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("shopPickerButton"));
    // The button works without a row to pick, so a search that finds nothing does not block the
    // way on.
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(gone, QStringList{QStringLiteral("/router-select")});
}

TEST_F(AuthViewsEmbeddedTest, PickedShopRowGoesOnToTheRouterList) {
    LoginDesktopView view(*vm, nav());
    view.show();
    view.openShopPicker(shopsNamed(3));
    auto* dialog = view.findChild<QDialog*>(QStringLiteral("shopPickerDialog"));
    ASSERT_NE(dialog, nullptr);
    auto* rows = dialog->findChild<QListWidget*>(QStringLiteral("shopPickerList"));
    // Sends the list's own click signal for the third shop, so no mouse position has to be worked
    // out.
    emit rows->itemClicked(rows->item(2));
    // The path is waited for and not read at once, as the choice may need the event loop before it
    // navigates.
    ASSERT_TRUE(qm::test::spinUntil([&] { return !gone.isEmpty(); }));
    EXPECT_EQ(gone, QStringList{QStringLiteral("/router-select")});
}

TEST_F(AuthViewsEmbeddedTest, SignInCardFollowsALanguageChangeAndKeepsWhatWasTyped) {
    // Puts English back in its destructor, so a failed ASSERT that leaves the test early does it
    // too. It is declared before the view and therefore runs after the view is gone.
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    LoginDesktopView view(*vm, nav());
    view.show();
    // Collects the texts of labels and buttons that are not hidden within the view. isVisibleTo
    // asks relative to the view, so the answer does not depend on the window itself being on
    // screen.
    const auto shown = [&view] {
        QStringList texts;
        for (auto* l : view.findChildren<QLabel*>())
            if (l->isVisibleTo(&view)) texts << l->text();
        for (auto* b : view.findChildren<QPushButton*>())
            if (b->isVisibleTo(&view)) texts << b->text();
        return texts;
    };
    EXPECT_TRUE(shown().contains(QStringLiteral("Welcome back")));
    view.emailEdit()->setText(QStringLiteral("a@example.com"));
    view.submit(); // no password: only that field is marked
    ASSERT_TRUE(marked(view.passwordEdit()));
    // setText does not count as typing, so the mark left by the submit stays and can be looked for
    // after the language change.
    view.passwordEdit()->setText(QStringLiteral("secret-1"));
    // Unmasks the password, giving the card one more state to carry over: the echo mode and the
    // tooltip are checked below.
    view.findChild<QToolButton*>(QStringLiteral("passwordVisibilityButton"))->click();

    LocaleController::instance().setLocale(QStringLiteral("my"));
    settleViews();
    const QStringList my = shown();
    for (const char* key : {"authWelcomeBack", "authSignInSubtitle", "authEmailAddress", "authPassword", "authLogin",
                            "authForgotPassword", "authNoAccountYet", "authSignUp"}) {
        const QString text = AppLocalizations::lookup(QStringLiteral("my")).text(key);
        EXPECT_TRUE(my.contains(text)) << key;
        EXPECT_FALSE(my.contains(AppLocalizations::lookup(QStringLiteral("en")).text(key))) << key;
    }
    // Finds a leftover of the old card as well, even a hidden one, so the former fields must
    // really be gone.
    EXPECT_EQ(view.findChildren<QLineEdit*>(QStringLiteral("loginEmailField")).size(), 1);
    // The fields are asked for again through the view, because the rebuild may have put new
    // objects in place of the old ones.
    EXPECT_EQ(view.emailEdit()->text(), QStringLiteral("a@example.com"));
    EXPECT_EQ(view.passwordEdit()->text(), QStringLiteral("secret-1"));
    EXPECT_EQ(view.passwordEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_FALSE(marked(view.emailEdit()));
    EXPECT_TRUE(marked(view.passwordEdit()));
    EXPECT_EQ(view.findChild<QToolButton*>(QStringLiteral("passwordVisibilityButton"))->toolTip(),
              AppLocalizations::lookup(QStringLiteral("my")).text("authHidePassword"));

    // The rebuilt card still submits what it holds: an unknown account marks both fields.
    view.findChild<QPushButton*>(QStringLiteral("loginSubmitButton"))->click();
    EXPECT_TRUE(view.submitting());
    ASSERT_TRUE(qm::test::spinUntil([&] { return !view.submitting(); }));
    // This field was unmarked a few checks earlier, so the mark can only come from the submit just
    // made.
    EXPECT_TRUE(marked(view.emailEdit()));
    EXPECT_TRUE(gone.isEmpty());

    LocaleController::instance().setLocale(QStringLiteral("en"));
    settleViews();
    EXPECT_TRUE(shown().contains(QStringLiteral("Welcome back")));
}

// The sign-up and reset pages follow a language change as the sign-in page
// does: every text of the card in the new language, what was typed, marked
// and focused kept.
TEST_F(AuthViewsEmbeddedTest, SignUpAndResetCardsFollowALanguageChangeAndKeepWhatWasTyped) {
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    // Both pages exist during the whole test, so each one also goes through the language changes
    // made while the other is being checked.
    SignUpDesktopView signUp(*vm, nav());
    ForgotPasswordDesktopView reset(*vm, nav());
    struct Case {
        QWidget* view;
        // A function and not a list of fields: the edits are replaced by the rebuild, so they have
        // to be fetched once before and once after it.
        QList<QLineEdit*> (*fields)(QWidget*);
        std::vector<const char*> keys;
    };
    const Case cases[] = {
        {&signUp,
         [](QWidget* v) {
             auto* p = static_cast<SignUpDesktopView*>(v);
             return QList<QLineEdit*>{p->nameEdit(), p->emailEdit(), p->passwordEdit()};
         },
         {"authCreateUserAccount", "authSignUpSubtitle", "authFullName", "authEmail", "authPassword", "authSignUp",
          "authAlreadyHaveAccount", "authLogin"}},
        {&reset,
         [](QWidget* v) { return QList<QLineEdit*>{static_cast<ForgotPasswordDesktopView*>(v)->emailEdit()}; },
         {"authForgotPassword", "authResetSubtitle", "authEmail", "authSendResetLink", "authBackToSignIn"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view->objectName().toStdString());
        // The round before ended in the other language, so each round begins by going back to
        // English.
        LocaleController::instance().setLocale(QStringLiteral("en"));
        settleViews();
        c.view->show();
        QApplication::setActiveWindow(c.view);
        const auto shown = [&c] {
            QStringList texts;
            for (auto* l : c.view->findChildren<QLabel*>())
                if (l->isVisibleTo(c.view)) texts << l->text();
            for (auto* b : c.view->findChildren<QPushButton*>())
                if (b->isVisibleTo(c.view)) texts << b->text();
            return texts;
        };
        // These pointers belong to the card as it is now. After the language change only the size
        // of this list is used, never the edits in it.
        QList<QLineEdit*> fields = c.fields(c.view);
        // The first field typed into, the last one left empty and marked by a submit.
        fields.front()->setText(QStringLiteral("a@example.com"));
        // Sign-up has three fields, so the password can stay empty and be marked by a real submit.
        // The reset page has one field, which already holds text, so its mark is set directly.
        if (fields.size() > 1) {
            fields[1]->setText(QStringLiteral("b@example.com"));
            static_cast<SignUpDesktopView*>(c.view)->submit();
            ASSERT_TRUE(marked(fields.back()));
        } else {
            authview::setFieldError(fields.front(), true);
        }
        // Only the first field gets the focus, and its counterpart in the rebuilt card must have
        // it afterwards.
        fields.front()->setFocus();
        settleViews();

        LocaleController::instance().setLocale(QStringLiteral("my"));
        settleViews();
        const QStringList my = shown();
        for (const char* key : c.keys) {
            const QString mine = AppLocalizations::lookup(QStringLiteral("my")).text(key);
            const QString en = AppLocalizations::lookup(QStringLiteral("en")).text(key);
            EXPECT_TRUE(my.contains(mine)) << key;
            // Where both languages share a text, finding it says nothing about which one is shown,
            // so its absence is checked only if they differ.
            if (en != mine) {
                EXPECT_FALSE(my.contains(en)) << key;
            }
        }
        const QList<QLineEdit*> rebuilt = c.fields(c.view);
        ASSERT_EQ(rebuilt.size(), fields.size());
        // Counts all edits below the view, so one left over from the old card would raise the
        // number.
        EXPECT_EQ(c.view->findChildren<QLineEdit*>().size(), rebuilt.size());
        EXPECT_EQ(rebuilt.front()->text(), QStringLiteral("a@example.com"));
        EXPECT_EQ(QApplication::focusWidget(), rebuilt.front());
        EXPECT_TRUE(marked(rebuilt.back()));
        // On the reset page the first field is also the last and carries the mark, so the check
        // that the first is unmarked holds for sign-up alone.
        if (rebuilt.size() > 1) {
            EXPECT_EQ(rebuilt[1]->text(), QStringLiteral("b@example.com"));
            EXPECT_FALSE(marked(rebuilt.front()));
        }
        // Takes this page off the screen before the next one is shown and made active.
        c.view->hide();
    }
    EXPECT_TRUE(gone.isEmpty());
}

TEST_F(AuthViewsEmbeddedTest, EyeButtonSwitchesMaskingAndTooltip) {
    LoginDesktopView view(*vm, nav());
    auto* eye = view.findChild<QToolButton*>(QStringLiteral("passwordVisibilityButton"));
    ASSERT_NE(eye, nullptr);
    // The password starts out masked, and the tooltip names what a click will do and not the
    // present state.
    EXPECT_EQ(view.passwordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Show password"));
    eye->click();
    EXPECT_EQ(view.passwordEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Hide password"));
}

// The reset page over the in-memory double.
class ForgotPasswordViewTest : public qm::authtest::AuthFixtureBase {
protected:
    void SetUp() override {
        AuthFixtureBase::SetUp();
        // Installed before the view model is made, so that the requests of the page end up in mem,
        // where the tests read them.
        cloud::Cloud::setInstance(mem);
        vm = std::make_unique<AuthViewModel>(repo, clock);
        settleViews();
    }
    void TearDown() override {
        vm.reset();
        AuthFixtureBase::TearDown();
    }
    // The last callback answers whether there was a page to go back to. On false the view has to
    // find its own way, which the tests see as a replacing navigation to /login; pops counts only
    // the times it could go back.
    AuthNavigation nav(bool pageBelow) {
        return AuthNavigation{[this](QString p) { gone.push_back(p); },
                              {},
                              [this, pageBelow] {
                                  if (pageBelow) ++pops;
                                  return pageBelow;
                              }};
    }
    std::shared_ptr<cloud::InMemoryCloud> mem = std::make_shared<cloud::InMemoryCloud>(clock);
    AuthService service{testCloud};
    // Has to stay below service, which it is built from: members are initialised in the order of
    // their declaration.
    AuthRepository repo{service, SharedPrefsService::shared(), qm::authtest::minuteSeven()};
    std::unique_ptr<AuthViewModel> vm;
    QStringList gone;
    int pops = 0;
};

TEST_F(ForgotPasswordViewTest, SentLinkToastsAndGoesBackToThePageBelowOrToLogin) {
    for (const bool below : {true, false}) {
        SCOPED_TRACE(below);
        // Both rounds share the fixture, so the records of the first must be cleared or the wait
        // below would end at once.
        gone.clear();
        pops = 0;
        ForgotPasswordDesktopView view(*vm, nav(below));
        view.show();
        view.emailEdit()->setText(QStringLiteral("  m@example.com "));
        view.submit();
        // Covers both ways out: a page below raises pops, none adds a path to gone.
        ASSERT_TRUE(qm::test::spinUntil([&] { return !gone.isEmpty() || pops > 0; }));
        EXPECT_EQ(toastText(), QStringLiteral("Password reset email sent. Check your inbox."));
        EXPECT_EQ(pops, below ? 1 : 0);
        EXPECT_EQ(gone, below ? QStringList{} : QStringList{QStringLiteral("/login")});
    }
    // One request for each round, both with the spaces around the typed address removed.
    EXPECT_EQ(mem->memoryAccounts().resetRequests(),
              (QStringList{QStringLiteral("m@example.com"), QStringLiteral("m@example.com")}));
}

TEST_F(ForgotPasswordViewTest, FailedRequestToastsTheCloudTextAndStays) {
    mem->memoryAccounts().setOffline(true);
    ForgotPasswordDesktopView view(*vm, nav(true));
    view.resize(800, 600); // room for the whole error in the toast
    view.show();
    view.emailEdit()->setText(QStringLiteral("m@example.com"));
    view.submit();
    // Waits for the toast and for the end of loading, so the error text read next is the final
    // one.
    ASSERT_TRUE(qm::test::spinUntil([&] { return !toastText().isEmpty() && !vm->isLoading(); }));
    ASSERT_TRUE(vm->errorMessage().has_value());
    EXPECT_EQ(toastText(), *vm->errorMessage());
    // The user must see the actual error and not the general fallback text.
    EXPECT_NE(toastText(), QStringLiteral("Something went wrong."));
    EXPECT_TRUE(gone.isEmpty());
    // There is a page below in this test, so zero shows that a failed request does not go back
    // even though it could.
    EXPECT_EQ(pops, 0);
}

TEST_F(ForgotPasswordViewTest, EmptyAddressMarksTheFieldUntilTypingAndBackButton) {
    ForgotPasswordDesktopView view(*vm, nav(false));
    view.show();
    view.emailEdit()->setText(QStringLiteral("   "));
    view.submit();
    // Read without turning the event loop, since an empty address is turned down inside submit().
    EXPECT_EQ(toastText(), QStringLiteral("Please enter your email"));
    EXPECT_TRUE(marked(view.emailEdit()));
    // insert() counts as an edit by the user, unlike setText, and that is what takes the mark
    // away.
    view.emailEdit()->insert(QStringLiteral("m"));
    EXPECT_FALSE(marked(view.emailEdit()));
    EXPECT_TRUE(mem->memoryAccounts().resetRequests().isEmpty());
    // With no page below, the back button falls back to /login just as a sent link does.
    view.findChild<QPushButton*>(QStringLiteral("forgotPasswordBackButton"))->click();
    EXPECT_EQ(gone, QStringList{QStringLiteral("/login")});
}

} // namespace
} // namespace qm::auth_views_tests
