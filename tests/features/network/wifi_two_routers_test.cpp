// The router's own Wi-Fi on a shop with two routers that both have wlan1 and
// wlan2: a rename or a switch-off asked on Front's radios never reaches Back,
// whether Back is selected before the press or while the write runs.
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/fields/validated_field.h"
#include "core/widgets/toast/app_toast.h"
#include "features/network/view_desktop/wifi_desktop_view.h"
#include "features/network/viewmodel/wifi_view_model.h"
#include "features/network/widgets/wifi_settings_body.h"
#include "tests/support/two_routers.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace wifi_two_routers_tests {

using namespace qm;
using namespace qm::test;

const QString kStopped = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");

void addRadios(sim::SimRouter& r) {
    for (const char* menu :
         {"/interface/wireless", "/interface/wireless/security-profiles", "/interface/wifi", "/system/package"}) {
        const QString path = QString::fromLatin1(menu);
        if (r.hasMenu(path))
            r.clearMenu(path);
        else
            r.defineMenu(path);
    }
    r.addItem(QStringLiteral("/interface/wireless/security-profiles"),
              {{QStringLiteral("name"), QStringLiteral("default")},
               {QStringLiteral("mode"), QStringLiteral("dynamic-keys")},
               {QStringLiteral("wpa2-pre-shared-key"), QStringLiteral("staff-key-1")}});
    for (const char* name : {"wlan1", "wlan2"})
        r.addItem(QStringLiteral("/interface/wireless"), {{QStringLiteral("name"), QString::fromLatin1(name)},
                                                          {QStringLiteral("ssid"), QStringLiteral("Staff")},
                                                          {QStringLiteral("disabled"), QStringLiteral("false")}});
}

// The radios and profiles of a router, to compare states.
QStringList wirelessOf(const sim::SimRouter& r) {
    QStringList out;
    for (const char* path : {"/interface/wireless", "/interface/wireless/security-profiles"})
        for (const sim::SimItem& item : r.items(QString::fromLatin1(path))) {
            QStringList fields;
            for (auto it = item.cbegin(); it != item.cend(); ++it) fields << it.key() + QLatin1Char('=') + it.value();
            out << fields.join(QLatin1Char(' '));
        }
    return out;
}

QString field(const sim::SimRouter& r, const char* radio, const char* key) {
    const auto row =
        r.findItem(QStringLiteral("/interface/wireless"), QStringLiteral("name"), QString::fromLatin1(radio));
    return row ? row->value(QString::fromLatin1(key)) : QStringLiteral("<none>");
}

class WifiTwoRoutersTest : public TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters(addRadios));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        wifi = std::make_unique<WifiViewModel>(vm->selection());
    }
    void TearDown() override {
        wifi.reset();
        TwoRouters::TearDown();
    }
    // Waits until the view model shows the radios of `routerId`.
    void awaitRadiosOf(const QString& routerId) {
        EXPECT_TRUE(spinUntil([&] {
            if (!wifi->loading() && !wifi->busy() && wifi->radios().isEmpty()) capture(wifi->refresh());
            return !wifi->loading() && !wifi->busy() && !wifi->radios().isEmpty() &&
                   wifi->radios().first().routerId == routerId;
        }));
        drainEvents();
    }
    std::optional<QString> await(QCoro::Task<std::optional<QString>> task) {
        auto out = capture(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return out->done; })) << "the task did not end";
        if (out->error) ADD_FAILURE() << out->errorText().toStdString();
        return out->value.value_or(std::nullopt);
    }

    std::unique_ptr<WifiViewModel> wifi;
};

enum class Action { rename, switchOff };
enum class When { beforePress, duringAction };

TEST_F(WifiTwoRoutersTest, AWriteOnFrontsRadiosNeverReachesBacksRadiosOfTheSameIds) {
    struct Row {
        const char* name;
        Action action;
        When when;
        QString text;
    };
    const std::vector<Row> rows{
        {"rename, Back selected first", Action::rename, When::beforePress, kStopped},
        {"rename, Back selected mid-way", Action::rename, When::duringAction,
         kStopped + QStringLiteral(" Already changed there: wlan1.")},
        {"switch off, Back selected first", Action::switchOff, When::beforePress, kStopped},
        {"switch off, Back selected mid-way", Action::switchOff, When::duringAction,
         kStopped + QStringLiteral(" Already switched off there: wlan1.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        ASSERT_NO_FATAL_FAILURE(awaitRadiosOf(QStringLiteral("r1")));
        const QList<WifiRadio> shown = wifi->radios();
        ASSERT_EQ(shown.size(), 2);
        const QStringList frontBefore = wirelessOf(front);
        const QStringList backBefore = wirelessOf(back);
        const qsizetype backHeard = backServer->received().size();

        if (row.when == When::beforePress) {
            ASSERT_NO_FATAL_FAILURE(select(Which::back));
        } else {
            selectBackWhenFrontHears(
                [](const QStringList& w) { return w.value(0) == QLatin1String("/interface/wireless/set"); });
        }
        const std::optional<QString> text =
            row.action == Action::rename
                ? await(wifi->saveMany(shown, false, QStringLiteral("Renamed"), QStringLiteral("new-staff-key")))
                : await(wifi->setEnabled(shown, false));
        if (row.when == When::duringAction) {
            ASSERT_NO_FATAL_FAILURE(waitForBack());
        }
        QObject::disconnect(switchConnection);
        backOpening.reset();

        EXPECT_EQ(text.value_or(QString()), row.text);
        EXPECT_TRUE(writesOf(*backServer, backHeard).isEmpty());
        EXPECT_EQ(wirelessOf(back), backBefore);
        if (row.when == When::beforePress) {
            EXPECT_EQ(wirelessOf(front), frontBefore);
        } else if (row.action == Action::rename) {
            EXPECT_EQ(field(front, "wlan1", "ssid"), QStringLiteral("Renamed"));
            EXPECT_EQ(field(front, "wlan2", "ssid"), QStringLiteral("Staff"));
            EXPECT_EQ(front
                          .findItem(QStringLiteral("/interface/wireless/security-profiles"), QStringLiteral("name"),
                                    QStringLiteral("default"))
                          ->value(QStringLiteral("wpa2-pre-shared-key")),
                      QStringLiteral("staff-key-1"));
        } else {
            EXPECT_TRUE(WifiViewModel::isYes(field(front, "wlan1", "disabled")));
            EXPECT_FALSE(WifiViewModel::isYes(field(front, "wlan2", "disabled")));
        }
        // The screen shows Back's radios now.
        ASSERT_NO_FATAL_FAILURE(awaitRadiosOf(QStringLiteral("r2")));
        EXPECT_EQ(wifi->knownKeyFor(wifi->radios()), QStringLiteral("staff-key-1"));
    }
}

// The panel asks before switching Front's Wi-Fi off; Back is selected and
// its radios read while the question is open: the answer switches nothing
// on Back and the toast says the change stopped.
TEST_F(WifiTwoRoutersTest, ASwitchOffConfirmedAfterBacksSelectionLeavesBacksRadiosOn) {
    ASSERT_NO_FATAL_FAILURE(awaitRadiosOf(QStringLiteral("r1")));
    const qsizetype frontHeard = frontServer->received().size();
    auto view = std::make_unique<WifiDesktopView>(*wifi);
    view->resize(760, 720);
    view->show();
    // The panel reads the router when first shown.
    ASSERT_TRUE(spinUntil([&] {
        const auto& got = frontServer->received();
        bool read = false;
        for (qsizetype i = frontHeard; i < got.size(); ++i)
            read = read || got[i].words.value(0) == QLatin1String("/interface/wireless/print");
        return read && !wifi->loading();
    }));
    drainEvents();
    const QStringList frontBefore = wirelessOf(front);
    const QStringList backBefore = wirelessOf(back);
    auto* power = view->body()->findChild<SwitchBox*>(QStringLiteral("wifiPower"));
    ASSERT_TRUE(power);
    power->click();
    QDialog* asked = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w);
                d && d->objectName() == QLatin1String("wifiConfirm") && d->isVisible())
                asked = d;
        return asked != nullptr;
    }));
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    ASSERT_NO_FATAL_FAILURE(awaitRadiosOf(QStringLiteral("r2")));
    const qsizetype backHeard = backServer->received().size();
    asked->findChild<QPushButton*>(QStringLiteral("wifiConfirmOk"))->click();
    EXPECT_TRUE(spinUntil([&] { return !wifi->busy() && !wifi->loading(); }));
    drainEvents();

    EXPECT_TRUE(writesOf(*backServer, backHeard).isEmpty());
    EXPECT_EQ(wirelessOf(back), backBefore);
    EXPECT_EQ(wirelessOf(front), frontBefore);
    QLabel* toast = currentAppToast();
    EXPECT_EQ(toast ? toast->text() : QString(), kStopped);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w)) d->deleteLater();
    view.reset();
    drainEvents();
}

// The panel stays open while Back is selected: its fields show Back's name
// and password, and a save there writes nothing of Front's onto Back.
TEST_F(WifiTwoRoutersTest, AnOpenPanelFillsItsFieldsAgainFromTheRouterSelectedAfter) {
    for (const sim::SimItem& radio : back.items(QStringLiteral("/interface/wireless")))
        back.updateItem(QStringLiteral("/interface/wireless"), radio.value(QStringLiteral(".id")),
                        {{QStringLiteral("ssid"), QStringLiteral("Yard")}});
    const auto profile = back.findItem(QStringLiteral("/interface/wireless/security-profiles"), QStringLiteral("name"),
                                       QStringLiteral("default"));
    ASSERT_TRUE(profile);
    back.updateItem(QStringLiteral("/interface/wireless/security-profiles"), profile->value(QStringLiteral(".id")),
                    {{QStringLiteral("wpa2-pre-shared-key"), QStringLiteral("yard-key-2")}});
    ASSERT_NO_FATAL_FAILURE(awaitRadiosOf(QStringLiteral("r1")));
    auto view = std::make_unique<WifiDesktopView>(*wifi);
    view->resize(760, 720);
    view->show();
    // The panel's widgets as shown now, not those of a page it replaced.
    const auto shown = [&]<class W>(const QString& name) -> W* {
        for (W* w : view->body()->findChildren<W*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    };
    const auto fieldText = [&](const QString& name) {
        auto* f = shown.operator()<ValidatedField>(name);
        return f ? f->lineEdit()->text() : QStringLiteral("<none>");
    };
    const QString ssid = QStringLiteral("wifiSsid_") + WifiSettingsBody::kBoth;
    const QString pass = QStringLiteral("wifiPass_") + WifiSettingsBody::kBoth;
    ASSERT_TRUE(spinUntil([&] { return !wifi->loading() && fieldText(ssid) == QLatin1String("Staff"); }));
    EXPECT_EQ(fieldText(pass), QStringLiteral("staff-key-1"));

    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    ASSERT_NO_FATAL_FAILURE(awaitRadiosOf(QStringLiteral("r2")));
    EXPECT_EQ(fieldText(ssid), QStringLiteral("Yard"));
    EXPECT_EQ(fieldText(pass), QStringLiteral("yard-key-2"));

    auto* save = shown.operator()<QPushButton>(QStringLiteral("wifiSave_") + WifiSettingsBody::kBoth);
    ASSERT_TRUE(save);
    const qsizetype backHeard = backServer->received().size();
    save->click();
    // The save ends with a fresh read: the fields hold Back's own values, so nothing differs and nothing is
    // written; a rename, were one asked, is answered yes, as a shop that trusts the fields would.
    EXPECT_TRUE(spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w);
                d && d->objectName() == QLatin1String("wifiConfirm") && d->isVisible())
                d->findChild<QPushButton*>(QStringLiteral("wifiConfirmOk"))->click();
        QLabel* toast = currentAppToast();
        return toast && toast->text() == QLatin1String("Saved.") && !wifi->busy() && !wifi->loading();
    }));
    drainEvents();
    for (const QStringList& w : writesOf(*backServer, backHeard))
        EXPECT_FALSE(w.join(QLatin1Char(' ')).contains(QLatin1String("Staff")) ||
                     w.join(QLatin1Char(' ')).contains(QLatin1String("staff-key-1")))
            << w.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(field(back, "wlan1", "ssid"), QStringLiteral("Yard"));
    EXPECT_EQ(field(back, "wlan2", "ssid"), QStringLiteral("Yard"));
    EXPECT_EQ(back.findItem(QStringLiteral("/interface/wireless/security-profiles"), QStringLiteral("name"),
                            QStringLiteral("default"))
                  ->value(QStringLiteral("wpa2-pre-shared-key")),
              QStringLiteral("yard-key-2"));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w)) d->deleteLater();
    view.reset();
    drainEvents();
}

} // namespace wifi_two_routers_tests
