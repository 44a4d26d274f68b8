// The Wi-Fi panel and narrow screen, offscreen, on the simulated router.
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/fields/validated_field.h"
#include "core/widgets/toast/app_toast.h"
#include "features/network/view/wifi_settings_view.h"
#include "features/network/view_desktop/wifi_desktop_view.h"
#include "features/network/widgets/wifi_settings_body.h"
#include "tests/features/network/wifi_test_fixture.h"
#include "l10n/app_localizations.h"
#include "tests/support/app_look.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qm::wifitest {
namespace {

class WifiScreensTest : public WifiFixture {
protected:
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w)) d->deleteLater();
        test::drainEvents();
        WifiFixture::TearDown();
    }
    // Waits for the read the screen starts when first shown.
    template <class View>
    void awaitRead(View*) {
        EXPECT_TRUE(test::spinUntil([&] {
            return sim->server->countReceived(QStringLiteral("/interface/wireless/print")) > 0 && !wifi->loading();
        }));
        test::drainEvents();
    }
    std::unique_ptr<WifiDesktopView> openPanel(int width = 760) {
        sim->server->clearReceived();
        auto view = std::make_unique<WifiDesktopView>(*wifi);
        view->resize(width, 720);
        view->show();
        awaitRead(view.get());
        return view;
    }
    static QDialog* awaitDialog() {
        QDialog* found = nullptr;
        test::spinUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w);
                    d && d->objectName() == QLatin1String("wifiConfirm") && d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    }
    static QString dialogTitle(QDialog* d) {
        auto* l = d->findChild<QLabel*>(QStringLiteral("wifiConfirmTitle"));
        return l ? l->text() : QString();
    }
    static void answer(QDialog* d, bool yes) {
        ASSERT_TRUE(d);
        d->findChild<QPushButton*>(yes ? QStringLiteral("wifiConfirmOk") : QStringLiteral("wifiConfirmCancel"))
            ->click();
        test::drainEvents();
    }
    static void type(QWidget* root, const QString& field, const QString& text) {
        auto* f = root->findChild<ValidatedField*>(field);
        ASSERT_TRUE(f) << field.toStdString();
        f->lineEdit()->selectAll();
        f->lineEdit()->del();
        f->lineEdit()->insert(text);
    }
    static QPushButton* button(QWidget* root, const QString& name) { return root->findChild<QPushButton*>(name); }
    void awaitIdle() {
        EXPECT_TRUE(test::spinUntil([&] { return !wifi->busy() && !wifi->loading(); }));
        test::drainEvents();
    }
    static QString toastText() {
        QLabel* t = currentAppToast();
        return t ? t->text() : QString();
    }
};

TEST_F(WifiScreensTest, EqualNamesGiveTheJointCardAndDifferentOnesStandSideBySideFrom860) {
    legacyPair();
    open();
    {
        auto view = openPanel();
        WifiSettingsBody* body = view->body();
        EXPECT_EQ(body->sameForBoth(), true);
        ASSERT_TRUE(body->findChild<ValidatedField*>(QStringLiteral("wifiSsid___both__")));
        EXPECT_EQ(body->findChild<ValidatedField*>(QStringLiteral("wifiPass___both__"))->text(),
                  QStringLiteral("tea-shop-42"));
        EXPECT_TRUE(body->findChild<SwitchBox*>(QStringLiteral("wifiLink"))->isChecked());
    }
    sim->router.clearMenu(QStringLiteral("/interface/wireless"));
    sim->router.clearMenu(QStringLiteral("/interface/wireless/security-profiles"));
    wifi.reset();
    routerVm.reset();
    legacyPair(QStringLiteral("Shop-5"));
    open();
    auto narrow = openPanel(800);
    EXPECT_EQ(narrow->body()->sameForBoth(), false);
    EXPECT_FALSE(narrow->body()->sideBySide());
    // The shared profile is named on the desktop card.
    auto* notice = narrow->body()->findChild<QLabel*>(QStringLiteral("wifiSharedNotice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("This password is shared with wlan")));
    narrow->resize(1000, 720);
    test::drainEvents();
    EXPECT_TRUE(narrow->body()->sideBySide());
    QStringList titles;
    for (QLabel* l : narrow->body()->findChildren<QLabel*>(QStringLiteral("wifiCardTitle"))) titles << l->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("2.4 GHz  ·  wlan1"), QStringLiteral("5 GHz  ·  wlan2")}));
}

TEST_F(WifiScreensTest, ANewNameAsksFirstAndAnEmptiedKnownPasswordIsRemoved) {
    legacyPair(QStringLiteral("Shop-5"));
    open();
    auto view = openPanel();
    WifiSettingsBody* body = view->body();
    type(body, QStringLiteral("wifiSsid_wlan1"), QStringLiteral("Tea House"));
    button(body, QStringLiteral("wifiSave_wlan1"))->click();
    QDialog* d = awaitDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(dialogTitle(d), QStringLiteral("Rename this network?"));
    sim->server->clearReceived();
    answer(d, false);
    EXPECT_TRUE(sentWrites().isEmpty());
    // The text typed stays; confirmed, it is saved.
    EXPECT_EQ(body->findChild<ValidatedField*>(QStringLiteral("wifiSsid_wlan1"))->text(), QStringLiteral("Tea House"));
    button(body, QStringLiteral("wifiSave_wlan1"))->click();
    answer(awaitDialog(), true);
    awaitIdle();
    EXPECT_EQ(field(QStringLiteral("/interface/wireless"), QStringLiteral("wlan1"), QStringLiteral("ssid")),
              QStringLiteral("Tea House"));
    EXPECT_EQ(toastText(), QStringLiteral("Saved."));

    // Emptying the known password removes it, with no question for the same name.
    type(body, QStringLiteral("wifiPass_wlan2"), QString());
    button(body, QStringLiteral("wifiSave_wlan2"))->click();
    awaitIdle();
    EXPECT_EQ(field(QStringLiteral("/interface/wireless/security-profiles"), QStringLiteral("default"),
                    QStringLiteral("mode")),
              QStringLiteral("none"));
    EXPECT_EQ(toastText(), QStringLiteral("Password removed."));
}

// The panel's fields were filled before another device changed the password;
// a read since (Refresh) leaves them as they were. Renaming the network there
// writes the name only: the password still in the field is the one the card
// showed, not a new one, so the other device's password stays.
TEST_F(WifiScreensTest, ARenameFromFieldsFilledBeforeAnotherDeviceChangedThePasswordKeepsThatPassword) {
    legacyPair();
    open();
    auto view = openPanel();
    WifiSettingsBody* body = view->body();
    const QString pass = QStringLiteral("wifiPass_") + WifiSettingsBody::kBoth;
    ASSERT_EQ(body->findChild<ValidatedField*>(pass)->text(), QStringLiteral("tea-shop-42"));
    const auto profile = sim->router.findItem(QStringLiteral("/interface/wireless/security-profiles"),
                                              QStringLiteral("name"), QStringLiteral("default"));
    ASSERT_TRUE(profile);
    sim->router.updateItem(QStringLiteral("/interface/wireless/security-profiles"),
                           profile->value(QStringLiteral(".id")),
                           {{QStringLiteral("wpa2-pre-shared-key"), QStringLiteral("counter-key-1")}});
    body->refresh();
    awaitIdle();
    EXPECT_EQ(wifi->knownKeyFor(wifi->radios()), QStringLiteral("counter-key-1"));
    ASSERT_EQ(body->findChild<ValidatedField*>(pass)->text(), QStringLiteral("tea-shop-42")) << "typed text stays";
    type(body, QStringLiteral("wifiSsid_") + WifiSettingsBody::kBoth, QStringLiteral("Tea House"));
    sim->server->clearReceived();
    button(body, QStringLiteral("wifiSave_") + WifiSettingsBody::kBoth)->click();
    answer(awaitDialog(), true);
    awaitIdle();
    EXPECT_EQ(toastText(), QStringLiteral("Saved."));
    EXPECT_EQ(field(QStringLiteral("/interface/wireless"), QStringLiteral("wlan1"), QStringLiteral("ssid")),
              QStringLiteral("Tea House"));
    EXPECT_EQ(field(QStringLiteral("/interface/wireless"), QStringLiteral("wlan2"), QStringLiteral("ssid")),
              QStringLiteral("Tea House"));
    EXPECT_EQ(field(QStringLiteral("/interface/wireless/security-profiles"), QStringLiteral("default"),
                    QStringLiteral("wpa2-pre-shared-key")),
              QStringLiteral("counter-key-1"));
    for (const QStringList& w : sentWrites())
        EXPECT_NE(w.value(0), QStringLiteral("/interface/wireless/security-profiles/set")) << w.join(' ').toStdString();
}

TEST_F(WifiScreensTest, FieldRulesKeepSaveDisabled) {
    legacyPair();
    open();
    auto view = openPanel();
    WifiSettingsBody* body = view->body();
    type(body, QStringLiteral("wifiPass___both__"), QStringLiteral("1234567"));
    EXPECT_EQ(body->findChild<ValidatedField*>(QStringLiteral("wifiPass___both__"))->shownError(),
              QStringLiteral("At least 8 characters."));
    EXPECT_FALSE(button(body, QStringLiteral("wifiSave___both__"))->isEnabled());
    type(body, QStringLiteral("wifiPass___both__"), QStringLiteral("12345678"));
    EXPECT_TRUE(button(body, QStringLiteral("wifiSave___both__"))->isEnabled());
    type(body, QStringLiteral("wifiSsid___both__"), QString(33, QLatin1Char('n')));
    EXPECT_EQ(body->findChild<ValidatedField*>(QStringLiteral("wifiSsid___both__"))->shownError(),
              QStringLiteral("A network name can be at most 32 characters."));
    EXPECT_FALSE(button(body, QStringLiteral("wifiSave___both__"))->isEnabled());

    struct Case {
        const char* text;
        bool ok;
    };
    for (const Case& c : {Case{"", false}, Case{"   ", false}, Case{"a", true}, Case{" x ", true}})
        EXPECT_EQ(WifiSettingsBody::ssidOk(QString::fromLatin1(c.text)), c.ok) << c.text;
    EXPECT_EQ(WifiSettingsBody::passError(QString(64, QLatin1Char('p'))), QStringLiteral("At most 63 characters."));
    EXPECT_EQ(WifiSettingsBody::passError(QString()), std::nullopt);
    EXPECT_EQ(WifiSettingsBody::passError(QStringLiteral("\u1019\u103C\u1014\u103A\u1019\u102C1234")),
              QStringLiteral("English letters, numbers, symbols and spaces only."));
    EXPECT_EQ(WifiSettingsBody::passError(QStringLiteral("plain pass ~1")), std::nullopt);
    EXPECT_EQ(WifiSettingsBody::bandLabel(QStringLiteral("2ghz-b")), QStringLiteral("2.4 GHz"));
    EXPECT_EQ(WifiSettingsBody::bandLabel(QStringLiteral("ax")), QStringLiteral("ax"));
}

TEST_F(WifiScreensTest, StatusMarksFollowTheText) {
    legacyPair(QStringLiteral("Shop-5"));
    open();
    auto view = openPanel();
    WifiSettingsBody* body = view->body();
    auto shown = [body](const char* name) {
        return body->findChild<ValidatedField*>(QString::fromLatin1(name))->statusShown();
    };
    EXPECT_TRUE(shown("wifiSsid_wlan1"));
    EXPECT_TRUE(shown("wifiPass_wlan2"));
    struct Case {
        const char* field;
        const char* text;
        bool shown;
    };
    for (const Case& c :
         {Case{"wifiSsid_wlan1", "", false}, Case{"wifiSsid_wlan1", "   ", false}, Case{"wifiSsid_wlan1", "Tea", true},
          Case{"wifiPass_wlan2", "", false}, Case{"wifiPass_wlan2", " ", true}}) {
        type(body, QString::fromLatin1(c.field), QString::fromLatin1(c.text));
        EXPECT_EQ(shown(c.field), c.shown) << c.field << " \"" << c.text << "\"";
    }
}

TEST_F(WifiScreensTest, RemovePasswordIsAGreyLinkOnTheNarrowCard) {
    sim->router.addItem(
        QStringLiteral("/interface/wireless/security-profiles"),
        {{QStringLiteral("name"), QStringLiteral("p1")}, {QStringLiteral("mode"), QStringLiteral("dynamic-keys")}});
    addLegacy(QStringLiteral("wlan1"), QStringLiteral("Shop"), QStringLiteral("2ghz-b"), QStringLiteral("p1"));
    open();
    const test::AppLook look;
    // The colours a button's text is drawn in.
    auto inks = [](QPushButton* b) {
        const QImage img = b->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int blue = 0, grey = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.alpha() < 200 || c.lightness() > 200) continue;
                (c.blue() - c.red() > 60 ? blue : grey) += 1;
            }
        return std::pair{blue, grey};
    };
    {
        // The desktop card's is the usual text button.
        auto panel = openPanel();
        QPushButton* remove = button(panel->body(), QStringLiteral("wifiRemovePassword_wlan1"));
        ASSERT_TRUE(remove);
        EXPECT_GT(inks(remove).first, 0);
    }
    sim->server->clearReceived();
    auto view = std::make_unique<WifiSettingsView>(*wifi, [] {});
    view->resize(420, 760);
    view->show();
    awaitRead(view.get());
    QPushButton* remove = button(view->body(), QStringLiteral("wifiRemovePassword_wlan1"));
    ASSERT_TRUE(remove);
    const auto [blue, grey] = inks(remove);
    EXPECT_EQ(blue, 0);
    EXPECT_GT(grey, 0);
}

TEST_F(WifiScreensTest, ACancelledSwitchOffSendsNothing) {
    legacyPair();
    open();
    auto view = openPanel();
    auto* power = view->body()->findChild<SwitchBox*>(QStringLiteral("wifiPower"));
    ASSERT_TRUE(power);
    EXPECT_TRUE(power->isChecked());
    sim->server->clearReceived();
    power->click();
    QDialog* d = awaitDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(dialogTitle(d), QStringLiteral("Turn this Wi-Fi off?"));
    answer(d, false);
    EXPECT_TRUE(sentWrites().isEmpty());
    EXPECT_TRUE(view->body()->findChild<SwitchBox*>(QStringLiteral("wifiPower"))->isChecked());
    view->body()->findChild<SwitchBox*>(QStringLiteral("wifiPower"))->click();
    answer(awaitDialog(), true);
    awaitIdle();
    EXPECT_EQ(sentWrites().size(), 2);
    EXPECT_EQ(toastText(), QStringLiteral("Wi-Fi switched off."));
    EXPECT_EQ(view->body()->findChild<QLabel*>(QStringLiteral("wifiPowerTitle"))->text(),
              QStringLiteral("Wi-Fi is off"));
}

TEST_F(WifiScreensTest, RemovingThePasswordOnTheJointCardGivesEveryRadioTheFirstName) {
    sim->router.addItem(
        QStringLiteral("/interface/wireless/security-profiles"),
        {{QStringLiteral("name"), QStringLiteral("p1")}, {QStringLiteral("mode"), QStringLiteral("dynamic-keys")}});
    sim->router.addItem(
        QStringLiteral("/interface/wireless/security-profiles"),
        {{QStringLiteral("name"), QStringLiteral("p2")}, {QStringLiteral("mode"), QStringLiteral("dynamic-keys")}});
    addLegacy(QStringLiteral("wlan1"), QStringLiteral("Shop"), QStringLiteral("2ghz-b"), QStringLiteral("p1"));
    addLegacy(QStringLiteral("wlan2"), QStringLiteral("Shop-5"), QStringLiteral("5ghz-a"), QStringLiteral("p2"));
    open();
    auto view = openPanel();
    view->body()->findChild<SwitchBox*>(QStringLiteral("wifiLink"))->click();
    test::drainEvents();
    ASSERT_EQ(view->body()->sameForBoth(), true);
    QPushButton* remove = button(view->body(), QStringLiteral("wifiRemovePassword___both__"));
    ASSERT_TRUE(remove);
    remove->click();
    QDialog* d = awaitDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(dialogTitle(d), QStringLiteral("Remove the password?"));
    answer(d, true);
    awaitIdle();
    for (const char* radio : {"wlan1", "wlan2"})
        EXPECT_EQ(field(QStringLiteral("/interface/wireless"), QString::fromLatin1(radio), QStringLiteral("ssid")),
                  QStringLiteral("Shop"))
            << radio;
    EXPECT_EQ(
        field(QStringLiteral("/interface/wireless/security-profiles"), QStringLiteral("p2"), QStringLiteral("mode")),
        QStringLiteral("none"));
    EXPECT_EQ(
        field(QStringLiteral("/interface/wireless/security-profiles"), QStringLiteral("p1"), QStringLiteral("mode")),
        QStringLiteral("none"));
    EXPECT_EQ(toastText(), QStringLiteral("Password removed."));
}

TEST_F(WifiScreensTest, EmptyStatesOfAFailedReadAndOfARouterWithoutWifi) {
    sim->router.addItem(QStringLiteral("/system/package"), {{QStringLiteral("name"), QStringLiteral("wireless")},
                                                            {QStringLiteral("disabled"), QStringLiteral("true")}});
    open();
    auto view = openPanel();
    EXPECT_EQ(view->body()->findChild<QLabel*>(QStringLiteral("wifiEmptyTitle"))->text(),
              QStringLiteral("No built-in Wi-Fi"));
    EXPECT_TRUE(view->body()
                    ->findChild<QLabel*>(QStringLiteral("wifiEmptyMessage"))
                    ->text()
                    .startsWith(QStringLiteral("The wireless package is switched off")));
    EXPECT_FALSE(button(view->body(), QStringLiteral("wifiTryAgain")));
}

TEST_F(WifiScreensTest, AFailedReadShowsTheErrorWithTryAgain) {
    open(false);
    auto view = std::make_unique<WifiDesktopView>(*wifi);
    view->resize(760, 720);
    view->show();
    EXPECT_TRUE(test::spinUntil([&] { return wifi->error().has_value() && !wifi->loading(); }));
    test::drainEvents();
    EXPECT_EQ(view->body()->findChild<QLabel*>(QStringLiteral("wifiEmptyTitle"))->text(),
              QStringLiteral("Could not read the Wi-Fi settings"));
    EXPECT_EQ(view->body()->findChild<QLabel*>(QStringLiteral("wifiEmptyMessage"))->text(),
              QStringLiteral("No router selected."));
    EXPECT_TRUE(button(view->body(), QStringLiteral("wifiTryAgain")));
}

// The router stops answering, or refuses the stored password, and the screen
// is read again: both screens, in both languages, say the read failed and offer
// "Try Again"; neither tells the shop its router has no Wi-Fi.
TEST_F(WifiScreensTest, ARouterThatDoesNotAnswerShowsTheFailedReadNotNoWifi) {
    using namespace std::chrono_literals;
    struct Case {
        const char* locale;
        bool narrow;
        bool refusePassword;
    };
    const Case cases[] = {{"en", false, false}, {"my", false, true}, {"en", true, true}, {"my", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + (c.narrow ? " narrow" : " desktop") +
                     (c.refusePassword ? " password refused" : " unreachable"));
        LocaleController::instance().setLocale(QString::fromLatin1(c.locale));
        const auto& l10n = AppLocalizations::current();
        legacyPair();
        open();
        std::unique_ptr<QWidget> view;
        if (c.narrow)
            view = std::make_unique<WifiSettingsView>(*wifi, [] {});
        else
            view = std::make_unique<WifiDesktopView>(*wifi);
        view->resize(760, 720);
        view->show();
        ASSERT_TRUE(test::spinUntil([&] { return wifi->available() && !wifi->loading(); }));
        if (c.refusePassword)
            sim->server->setRefuseLogin(true);
        else
            sim->server->stopListening();
        sim->server->dropAllConnections();
        auto* body = view->findChild<WifiSettingsBody*>();
        ASSERT_TRUE(body);
        body->refresh();
        ASSERT_TRUE(test::drive(
            clock, [&] { return !wifi->loading(); }, 10min));
        test::drainEvents();
        auto* title = body->findChild<QLabel*>(QStringLiteral("wifiEmptyTitle"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), l10n.text("wifiCouldNotRead"));
        EXPECT_NE(title->text(), l10n.text("wifiNoBuiltIn"));
        EXPECT_TRUE(body->findChild<QLabel*>(QStringLiteral("wifiEmptyMessage"))
                        ->text()
                        .startsWith(QStringLiteral("Could not read the wireless settings: ")));
        QPushButton* again = button(body, QStringLiteral("wifiTryAgain"));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->text(), l10n.text("wifiTryAgain"));
        view.reset();
        wifi.reset();
        routerVm.reset();
        sim = std::make_unique<test::OpeningRouterSim>(clock);
        ASSERT_TRUE(sim->ok);
        for (const char* menu : {"/interface/wireless", "/interface/wireless/security-profiles", "/interface/wifi",
                                 "/system/package", "/ip/hotspot/user", "/ppp/secret"})
            sim->router.defineMenu(QString::fromLatin1(menu));
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

TEST_F(WifiScreensTest, TheNarrowScreenStacksCardsWithoutTheSharingNoticeAndShowsSnackBars) {
    legacyPair(QStringLiteral("Shop-5"));
    open();
    sim->server->clearReceived();
    auto view = std::make_unique<WifiSettingsView>(*wifi, [] {});
    view->resize(1200, 760);
    view->show();
    awaitRead(view.get());
    WifiSettingsBody* body = view->body();
    EXPECT_FALSE(body->sideBySide());
    EXPECT_FALSE(body->findChild<QLabel*>(QStringLiteral("wifiSharedNotice")));
    // Both cards show the profile's known password.
    EXPECT_EQ(body->findChild<ValidatedField*>(QStringLiteral("wifiPass_wlan1"))->text(),
              QStringLiteral("tea-shop-42"));
    EXPECT_EQ(body->findChild<ValidatedField*>(QStringLiteral("wifiPass_wlan2"))->text(),
              QStringLiteral("tea-shop-42"));
    type(body, QStringLiteral("wifiSsid_wlan2"), QStringLiteral("Tea 5"));
    button(body, QStringLiteral("wifiSave_wlan2"))->click();
    QDialog* d = awaitDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QPushButton*>(QStringLiteral("wifiConfirmOk"))->property("kind").toString(),
              QStringLiteral("text"));
    answer(d, true);
    awaitIdle();
    QWidget* bar = currentSnackBar(body);
    ASSERT_TRUE(bar);
    bool saidSaved = false;
    for (QLabel* l : bar->findChildren<QLabel*>()) saidSaved = saidSaved || l->text() == QStringLiteral("Saved.");
    EXPECT_TRUE(saidSaved);
}

} // namespace
} // namespace qm::wifitest
