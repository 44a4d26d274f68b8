// The router Wi-Fi view model on the simulated router: both stacks, the
// writes, their refusals and the password kept out of every text.
#include "tools/routersim/sim_presets.h"
#include "core/routeros/router_yes.h"
#include "tests/features/network/wifi_test_fixture.h"
#include "tests/support/write_faults.h"

namespace qm::wifitest {
namespace {

using sim::SimFault;

class WifiViewModelTest : public WifiFixture {};

TEST_F(WifiViewModelTest, TheOlderStackIsReadFirstAndSharedProfilesAreGrouped) {
    legacyPair();
    addLegacy(QString(), QStringLiteral("Ghost"), QStringLiteral("2ghz-b"));
    addWave2(QStringLiteral("wifi1"), QStringLiteral("New"), QStringLiteral("never-read-1"));
    open();
    refresh();
    EXPECT_EQ(wifi->stack(), WifiStack::legacy);
    ASSERT_EQ(wifi->radios().size(), 2);
    const WifiRadio a = wifi->radios()[0];
    const WifiRadio b = wifi->radios()[1];
    EXPECT_EQ(a.name, QStringLiteral("wlan1"));
    EXPECT_EQ(a.keyHolder, QStringLiteral("default"));
    EXPECT_TRUE(a.secured);
    EXPECT_EQ(a.sharedWith, QStringList{QStringLiteral("wlan2")});
    EXPECT_EQ(b.sharedWith, QStringList{QStringLiteral("wlan1")});
    EXPECT_EQ(b.band, QStringLiteral("5ghz-a/n/ac"));
    EXPECT_EQ(wifi->knownKeyFor({b}), QStringLiteral("tea-shop-42"));
    EXPECT_TRUE(wifi->readable());
    EXPECT_TRUE(wifi->available());

    // One password for both radios: the shared profile is written once.
    sim->server->clearReceived();
    EXPECT_EQ(save(wifi->radios(), false, QStringLiteral("  Tea House "), QStringLiteral("new-pass-99")), std::nullopt);
    const QList<QStringList> writes = sentWrites();
    ASSERT_EQ(writes.size(), 3);
    EXPECT_EQ(writes[0].value(0), QStringLiteral("/interface/wireless/set"));
    EXPECT_TRUE(writes[0].contains(QStringLiteral("=ssid=Tea House")));
    EXPECT_EQ(
        writes[2],
        (QStringList{QStringLiteral("/interface/wireless/security-profiles/set"), QStringLiteral("=numbers=default"),
                     QStringLiteral("=mode=dynamic-keys"), QStringLiteral("=authentication-types=wpa2-psk"),
                     QStringLiteral("=unicast-ciphers=aes-ccm"), QStringLiteral("=group-ciphers=aes-ccm"),
                     QStringLiteral("=wpa2-pre-shared-key=new-pass-99")}));
    EXPECT_EQ(field(QStringLiteral("/interface/wireless"), QStringLiteral("wlan2"), QStringLiteral("ssid")),
              QStringLiteral("Tea House"));
    // The write ends in a fresh read.
    EXPECT_EQ(wifi->knownKeyFor({a}), QStringLiteral("new-pass-99"));
}

TEST_F(WifiViewModelTest, TheNewerStackKeepsSecurityOnEachInterface) {
    addWave2(QStringLiteral("wifi1"), QStringLiteral("Shop"), QStringLiteral("wave-key-1"));
    addWave2(QStringLiteral("wifi2"), QStringLiteral("Shop-5"), QString());
    open();
    refresh();
    EXPECT_EQ(wifi->stack(), WifiStack::wave2);
    ASSERT_EQ(wifi->radios().size(), 2);
    EXPECT_EQ(wifi->radios()[0].keyHolder, QStringLiteral("wifi1"));
    EXPECT_TRUE(wifi->radios()[0].secured);
    EXPECT_FALSE(wifi->radios()[1].secured);
    EXPECT_TRUE(wifi->radios()[1].band.isEmpty());
    EXPECT_EQ(wifi->knownKeyFor(wifi->radios()), QStringLiteral("wave-key-1"));

    sim->server->clearReceived();
    EXPECT_EQ(save({wifi->radios()[1]}, false, QStringLiteral("Shop-5"), QStringLiteral("12345678")), std::nullopt);
    ASSERT_EQ(sentWrites().size(), 1);
    EXPECT_TRUE(sentWrites()[0].contains(QStringLiteral("=security.authentication-types=wpa2-psk,wpa3-psk")));
    sim->server->clearReceived();
    EXPECT_EQ(save({wifi->radios()[0]}, true, QStringLiteral("Shop"), QStringLiteral("ignored-1")), std::nullopt);
    ASSERT_EQ(sentWrites().size(), 1);
    EXPECT_TRUE(sentWrites()[0].contains(QStringLiteral("=security.authentication-types=")));
    EXPECT_FALSE(sentWrites()[0].join(QLatin1Char(' ')).contains(QStringLiteral("ignored-1")));
    EXPECT_FALSE(wifi->radios()[0].secured);
}

TEST_F(WifiViewModelTest, AFreshSimulatorsRadioIsReadSavedAndSwitched) {
    sim::SimRouter fresh;
    sim::seedPlausibleRouter(fresh, QStringLiteral("admin"), QStringLiteral("secret"), {});
    for (const sim::SimItem& row : fresh.items(QStringLiteral("/interface/wifi"))) {
        sim::SimItem copy = row;
        copy.remove(QStringLiteral(".id"));
        sim->router.addItem(QStringLiteral("/interface/wifi"), copy);
    }
    open();
    refresh();
    EXPECT_EQ(wifi->stack(), WifiStack::wave2);
    ASSERT_EQ(wifi->radios().size(), 1);
    EXPECT_EQ(wifi->radios()[0].ssid, QStringLiteral("MikroTik-5C0E20"));
    EXPECT_TRUE(wifi->radios()[0].secured);

    EXPECT_EQ(save(wifi->radios(), false, QStringLiteral(" Tea Shop "), QStringLiteral("tea-shop-key")), std::nullopt);
    EXPECT_EQ(field(QStringLiteral("/interface/wifi"), QStringLiteral("wifi1"), QStringLiteral("configuration.ssid")),
              QStringLiteral("Tea Shop"));
    EXPECT_EQ(field(QStringLiteral("/interface/wifi"), QStringLiteral("wifi1"), QStringLiteral("security.passphrase")),
              QStringLiteral("tea-shop-key"));
    ASSERT_EQ(wifi->radios().size(), 1);
    EXPECT_EQ(wifi->radios()[0].ssid, QStringLiteral("Tea Shop"));
    EXPECT_EQ(wifi->knownKeyFor(wifi->radios()), QStringLiteral("tea-shop-key"));

    EXPECT_EQ(await(wifi->setEnabled(wifi->radios(), false)), std::nullopt);
    EXPECT_EQ(field(QStringLiteral("/interface/wifi"), QStringLiteral("wifi1"), QStringLiteral("disabled")),
              QStringLiteral("yes"));
    ASSERT_EQ(wifi->radios().size(), 1);
    EXPECT_TRUE(wifi->radios()[0].disabled);
}

TEST_F(WifiViewModelTest, RefusedInputsSendNothing) {
    legacyPair();
    open();
    refresh();
    const QList<WifiRadio> both = wifi->radios();
    struct Case {
        QString ssid;
        std::optional<QString> password;
        std::optional<QString> refusal;
    };
    const std::vector<Case> cases{
        {QStringLiteral("   "), std::nullopt, QStringLiteral("The network name cannot be empty.")},
        {QString(33, QLatin1Char('n')), std::nullopt, QStringLiteral("A network name can be at most 32 characters.")},
        {QStringLiteral(" ") + QString(32, QLatin1Char('n')) + QStringLiteral(" "), std::nullopt, std::nullopt},
        {QStringLiteral("Shop"), QString(7, QLatin1Char('p')),
         QStringLiteral("A Wi-Fi password must be between 8 and 63 characters.")},
        {QStringLiteral("Shop"), QString(64, QLatin1Char('p')),
         QStringLiteral("A Wi-Fi password must be between 8 and 63 characters.")},
        {QStringLiteral("Shop"), QString(8, QLatin1Char('p')), std::nullopt},
        {QStringLiteral("Shop"), QString(63, QLatin1Char('p')), std::nullopt},
        {QStringLiteral("Shop"), QString(), std::nullopt},
        // A WPA passphrase is printable ASCII: the reason, not the channel's secret refusal.
        {QStringLiteral("Shop"), QStringLiteral("\u1019\u103C\u1014\u103A\u1019\u102C-pass"),
         QStringLiteral("A Wi-Fi password can hold only English letters, numbers, symbols and spaces (8 to 63 of "
                        "them); \"\u1019\" cannot be used.")},
        {QStringLiteral("Shop"), QStringLiteral("pass\tword1"),
         QStringLiteral("A Wi-Fi password can hold only English letters, numbers, symbols and spaces (8 to 63 of "
                        "them); \"U+0009\" cannot be used.")},
        {QStringLiteral("Shop"), QStringLiteral("with spaces ~!"), std::nullopt},
    };
    for (const Case& c : cases) {
        sim->server->clearReceived();
        const auto result = save(both, false, c.ssid, c.password);
        EXPECT_EQ(result, c.refusal) << c.ssid.size() << " " << c.password.value_or(QString()).size();
        // Only what differs from the radios given is written: a new name on both, a password on their profile.
        const qsizetype names = c.ssid.trimmed() != QLatin1String("Shop") ? 2 : 0;
        const qsizetype expected = c.refusal ? 0 : names + (c.password && !c.password->isEmpty() ? 1 : 0);
        EXPECT_EQ(sentWrites().size(), expected) << c.ssid.size();
    }
    EXPECT_EQ(save({}, false, QStringLiteral("Shop"), std::nullopt), QStringLiteral("Nothing to change."));
}

TEST_F(WifiViewModelTest, AMidWriteTrapStopsTheRestAndEndsInAFreshRead) {
    legacyPair(QStringLiteral("Shop-5"));
    open();
    refresh();
    SimFault trap;
    trap.kind = SimFault::Kind::Trap;
    trap.command = QStringLiteral("/interface/wireless/set");
    trap.after = 1;
    trap.message = QStringLiteral("failure: not allowed");
    sim->server->addFault(trap);
    sim->server->clearReceived();
    const auto result = save(wifi->radios(), false, QStringLiteral("Renamed"), QStringLiteral("new-pass-99"));
    ASSERT_TRUE(result);
    // The failure's whole text follows: the channel's command and the router's words.
    EXPECT_TRUE(result->startsWith(QStringLiteral("The router refused the change: Local command execution failed: ")))
        << result->toStdString();
    EXPECT_TRUE(result->contains(QStringLiteral("failure: not allowed")));
    EXPECT_EQ(sim->server->countReceived(QStringLiteral("/interface/wireless/security-profiles/set")), 0);
    EXPECT_FALSE(wifi->busy());
    // The first rename stays; the list shows the mixed state.
    EXPECT_EQ(wifi->radios()[0].ssid, QStringLiteral("Renamed"));
    EXPECT_EQ(wifi->radios()[1].ssid, QStringLiteral("Shop-5"));
}

// A write whose reply is lost after the router applied it, or comes past the
// deadline: the read that follows shows what the router holds, and the write
// ends as done when it holds the whole change; when the lost reply kept the
// rest of the sentences from being sent, the failure stands.
TEST_F(WifiViewModelTest, AWriteWhoseReplyIsLostEndsAsTheRouterHolds) {
    using namespace std::chrono_literals;
    enum class Action { rename, clear, switchOff };
    struct Case {
        const char* name;
        bool wave2;
        Action action;
        const char* command; // the sentence whose reply goes astray
        int after;           // matching sentences let through first
        test::WriteFault fault;
        bool holdsAll;
    };
    const std::vector<Case> cases{
        {"older stack, the password's reply lost", false, Action::rename, "/interface/wireless/security-profiles/set",
         0, test::WriteFault::lost, true},
        {"older stack, the password's reply late", false, Action::rename, "/interface/wireless/security-profiles/set",
         0, test::WriteFault::late, true},
        {"older stack, the first rename's reply lost", false, Action::rename, "/interface/wireless/set", 0,
         test::WriteFault::lost, false},
        {"older stack, the removal's reply lost", false, Action::clear, "/interface/wireless/security-profiles/set", 0,
         test::WriteFault::lost, true},
        {"older stack, the last switch-off's reply lost", false, Action::switchOff, "/interface/wireless/set", 1,
         test::WriteFault::lost, true},
        {"newer stack, the last rename's reply lost", true, Action::rename, "/interface/wifi/set", 1,
         test::WriteFault::lost, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* menu : {"/interface/wireless", "/interface/wireless/security-profiles", "/interface/wifi"})
            sim->router.clearMenu(QString::fromLatin1(menu));
        if (c.wave2) {
            addWave2(QStringLiteral("wifi1"), QStringLiteral("Shop"), QStringLiteral("wave-key-1"));
            addWave2(QStringLiteral("wifi2"), QStringLiteral("Shop"), QStringLiteral("wave-key-1"));
        } else {
            legacyPair();
        }
        open();
        refresh();
        ASSERT_EQ(wifi->radios().size(), 2);
        sim->server->addFault(test::simFaultAt(QString::fromLatin1(c.command), c.after, c.fault));
        QCoro::Task<std::optional<QString>> write =
            c.action == Action::switchOff
                ? wifi->setEnabled(wifi->radios(), false)
                : wifi->saveMany(wifi->radios(), c.action == Action::clear,
                                 c.action == Action::clear ? QStringLiteral("Shop") : QStringLiteral("Renamed"),
                                 c.action == Action::clear ? std::nullopt
                                                           : std::optional<QString>(QStringLiteral("new-pass-99")));
        auto out = test::capture(std::move(write));
        ASSERT_TRUE(test::drive(clock, [&] { return out->done; }, 30min, {2000, 500ms})) << "the write did not end";
        sim->server->clearFaults();
        const std::optional<QString> result = out->value.value_or(std::nullopt);

        const QString menu = c.wave2 ? QStringLiteral("/interface/wifi") : QStringLiteral("/interface/wireless");
        const QString one = c.wave2 ? QStringLiteral("wifi1") : QStringLiteral("wlan1");
        const QString two = c.wave2 ? QStringLiteral("wifi2") : QStringLiteral("wlan2");
        const QString ssid = c.wave2 ? QStringLiteral("configuration.ssid") : QStringLiteral("ssid");
        bool held = false;
        switch (c.action) {
        case Action::rename:
            held = field(menu, one, ssid) == QLatin1String("Renamed") &&
                   field(menu, two, ssid) == QLatin1String("Renamed") &&
                   (c.wave2 ? field(menu, two, QStringLiteral("security.passphrase")) == QLatin1String("new-pass-99")
                            : field(QStringLiteral("/interface/wireless/security-profiles"), QStringLiteral("default"),
                                    QStringLiteral("wpa2-pre-shared-key")) == QLatin1String("new-pass-99"));
            break;
        case Action::clear:
            held = field(QStringLiteral("/interface/wireless/security-profiles"), QStringLiteral("default"),
                         QStringLiteral("mode")) == QLatin1String("none");
            break;
        case Action::switchOff:
            held = isYes(field(menu, one, QStringLiteral("disabled"))) &&
                   isYes(field(menu, two, QStringLiteral("disabled")));
            break;
        }
        EXPECT_EQ(held, c.holdsAll);
        if (c.holdsAll) {
            EXPECT_EQ(result, std::nullopt) << result.value_or(QString()).toStdString();
        } else {
            ASSERT_TRUE(result);
            EXPECT_TRUE(result->startsWith(QStringLiteral("The router refused the change: "))) << result->toStdString();
        }
        EXPECT_FALSE(result.value_or(QString()).contains(QStringLiteral("new-pass-99")));
        wifi.reset();
    }
}

// A password removal whose reply never came, when the read that follows cannot
// read the security profiles: that read cannot show the network open, so the
// removal is not told as done.
TEST_F(WifiViewModelTest, ARemovalWhoseReplyNeverCameIsNotToldDoneByAReadWithoutProfiles) {
    using namespace std::chrono_literals;
    legacyPair();
    open();
    refresh();
    ASSERT_EQ(wifi->radios().size(), 2);
    ASSERT_TRUE(wifi->radios()[0].secured);
    SimFault stall;
    stall.kind = SimFault::Kind::Stall;
    stall.command = QStringLiteral("/interface/wireless/security-profiles/set");
    sim->server->addFault(stall);
    SimFault refused;
    refused.kind = SimFault::Kind::Trap;
    refused.command = QStringLiteral("/interface/wireless/security-profiles/print");
    refused.message = QStringLiteral("failure: busy");
    // The save's own read of the profiles just before it writes passes; the read after it does not.
    refused.after = 1;
    sim->server->addFault(refused);
    auto out = test::capture(wifi->saveMany(wifi->radios(), true, QStringLiteral("Shop"), std::nullopt));
    ASSERT_TRUE(test::drive(clock, [&] { return out->done; }, 30min, {2000, 500ms})) << "the write did not end";
    sim->server->clearFaults();
    const std::optional<QString> result = out->value.value_or(std::nullopt);

    // The router still holds the password.
    EXPECT_EQ(field(QStringLiteral("/interface/wireless/security-profiles"), QStringLiteral("default"),
                    QStringLiteral("mode")),
              QStringLiteral("dynamic-keys"));
    ASSERT_TRUE(result) << "a removal the router never applied was told as done";
    EXPECT_TRUE(result->startsWith(QStringLiteral("The router refused the change: "))) << result->toStdString();
    EXPECT_FALSE(result->contains(QStringLiteral("tea-shop-42")));
}

TEST_F(WifiViewModelTest, AnEchoedPasswordIsMaskedInTheReturnedText) {
    addWave2(QStringLiteral("wifi1"), QStringLiteral("Shop"), QStringLiteral("wave-key-1"));
    open();
    refresh();
    SimFault trap;
    trap.kind = SimFault::Kind::Trap;
    trap.command = QStringLiteral("/interface/wifi/set");
    trap.message = QStringLiteral("invalid value for argument passphrase: Sunny-Side-77 is weak (old wave-key-1)");
    sim->server->addFault(trap);
    const auto result = save(wifi->radios(), false, QStringLiteral("Shop"), QStringLiteral("Sunny-Side-77"));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->contains(QStringLiteral("Sunny-Side-77"))) << result->toStdString();
    EXPECT_FALSE(result->contains(QStringLiteral("wave-key-1"))) << result->toStdString();
    EXPECT_TRUE(result->contains(QStringLiteral("is weak")));
}

TEST_F(WifiViewModelTest, ARouterWithoutRadiosExplainsADisabledPackageOnly) {
    struct Case {
        std::optional<QString> packageDisabled;
        bool noted;
    };
    for (const Case& c :
         {Case{std::nullopt, false}, Case{QStringLiteral("true"), true}, Case{QStringLiteral("false"), false}}) {
        sim->router.clearMenu(QStringLiteral("/system/package"));
        if (c.packageDisabled)
            sim->router.addItem(QStringLiteral("/system/package"),
                                {{QStringLiteral("name"), QStringLiteral("wireless")},
                                 {QStringLiteral("disabled"), *c.packageDisabled}});
        if (!wifi) open();
        refresh();
        EXPECT_EQ(wifi->stack(), WifiStack::none);
        EXPECT_FALSE(wifi->available());
        EXPECT_EQ(wifi->note().has_value(), c.noted);
        if (c.noted) {
            EXPECT_EQ(*wifi->note(), QStringLiteral("The wireless package is switched off on this router. Turn it on "
                                                    "in System > Packages and reboot."));
        }
    }
    EXPECT_EQ(save({WifiRadio{}}, false, QStringLiteral("Shop"), std::nullopt),
              QStringLiteral("This router has no wireless interfaces."));
}

TEST_F(WifiViewModelTest, ReadsWithoutRouterOrWithAFailedReadEndInTheError) {
    open(false);
    refresh();
    EXPECT_EQ(wifi->error(), QStringLiteral("No router selected."));
    EXPECT_EQ(save({WifiRadio{}}, false, QStringLiteral("Shop"), std::nullopt), QStringLiteral("No router selected."));
    EXPECT_EQ(await(wifi->setEnabled({WifiRadio{}}, true)), QStringLiteral("No router selected."));

    wifi.reset();
    routerVm.reset();
    legacyPair();
    open();
    SimFault trap;
    trap.kind = SimFault::Kind::Trap;
    trap.command = QStringLiteral("/interface/wireless/print");
    trap.after = 1; // the count passes, the read fails
    sim->server->addFault(trap);
    refresh();
    ASSERT_TRUE(wifi->error());
    EXPECT_TRUE(wifi->error()->startsWith(QStringLiteral("Could not read the wireless settings: Local command")))
        << wifi->error()->toStdString();
    EXPECT_TRUE(wifi->radios().isEmpty());
}

TEST_F(WifiViewModelTest, ProfileFallbacksAndFailedProfileReads) {
    sim->router.addItem(QStringLiteral("/interface/wireless/security-profiles"),
                        {{QStringLiteral("name"), QStringLiteral("guest")},
                         {QStringLiteral("mode"), QStringLiteral("dynamic-keys")},
                         {QStringLiteral("wpa2-pre-shared-key"), QString()},
                         {QStringLiteral("wpa-pre-shared-key"), QStringLiteral("older-key-1")}});
    addLegacy(QStringLiteral("wlan1"), QStringLiteral("Shop"), QStringLiteral("2ghz-b"), QStringLiteral("guest"));
    open();
    refresh();
    ASSERT_EQ(wifi->radios().size(), 1);
    EXPECT_EQ(wifi->knownKeyFor(wifi->radios()), QStringLiteral("older-key-1"));

    SimFault trap;
    trap.kind = SimFault::Kind::Trap;
    trap.command = QStringLiteral("/interface/wireless/security-profiles/print");
    sim->server->addFault(trap);
    refresh();
    ASSERT_EQ(wifi->radios().size(), 1);
    EXPECT_FALSE(wifi->radios()[0].secured);
    EXPECT_FALSE(wifi->error());
    EXPECT_TRUE(wifi->knownKeyFor(wifi->radios()).isEmpty());
}

TEST_F(WifiViewModelTest, SwitchingTouchesOnlyRadiosThatMustChange) {
    sim->router.addItem(
        QStringLiteral("/interface/wireless/security-profiles"),
        {{QStringLiteral("name"), QStringLiteral("default")}, {QStringLiteral("mode"), QStringLiteral("none")}});
    addLegacy(QStringLiteral("wlan1"), QStringLiteral("Shop"), QStringLiteral("2ghz-b"));
    addLegacy(QStringLiteral("wlan2"), QStringLiteral("Shop"), QStringLiteral("5ghz-a"), {}, true);
    open();
    refresh();
    sim->server->clearReceived();
    EXPECT_EQ(await(wifi->setEnabled(wifi->radios(), true)), std::nullopt);
    ASSERT_EQ(sentWrites().size(), 1);
    EXPECT_TRUE(sentWrites()[0].contains(QStringLiteral("=disabled=no")));
    EXPECT_FALSE(wifi->radios()[1].disabled);
    sim->server->clearReceived();
    EXPECT_EQ(await(wifi->setEnabled(wifi->radios(), true)), std::nullopt);
    EXPECT_TRUE(sim->server->received().isEmpty());
}

// A router that stops answering, or refuses the stored password, while the
// Wi-Fi is read: the read failed, and says why; it never reads as a router
// without wireless. A router whose menus have no wireless still does.
enum class LostRouter { unreachable, passwordRefused };

class WifiLostRouterTest : public WifiFixture, public ::testing::WithParamInterface<LostRouter> {};

TEST_P(WifiLostRouterTest, AReadTheRouterDidNotAnswerFailsAndIsNotARouterWithoutWifi) {
    using namespace std::chrono_literals;
    legacyPair();
    open();
    refresh();
    ASSERT_TRUE(wifi->available());
    if (GetParam() == LostRouter::unreachable)
        sim->server->stopListening();
    else
        sim->server->setRefuseLogin(true);
    sim->server->dropAllConnections();
    auto out = test::capture(wifi->refresh());
    ASSERT_TRUE(test::drive(
        clock, [&] { return out->done; }, 10min))
        << "the read did not end";
    ASSERT_TRUE(wifi->error()) << "read as " << wifiStackText(wifi->stack()).toStdString();
    EXPECT_TRUE(wifi->error()->startsWith(QStringLiteral("Could not read the wireless settings: ")))
        << wifi->error()->toStdString();
    EXPECT_FALSE(wifi->available());
    EXPECT_FALSE(wifi->note());
    EXPECT_FALSE(wifi->error()->contains(QStringLiteral("secret"))) << "the password stays hidden";
}

INSTANTIATE_TEST_SUITE_P(Faults, WifiLostRouterTest,
                         ::testing::Values(LostRouter::unreachable, LostRouter::passwordRefused),
                         [](const ::testing::TestParamInfo<LostRouter>& info) {
                             return std::string(info.param == LostRouter::unreachable ? "unreachable"
                                                                                      : "password_refused");
                         });

// A router that answers that it has no such menu has no radios of that stack:
// without either it is a router without Wi-Fi, not a failed read.
TEST_F(WifiViewModelTest, ARouterWithoutTheWirelessMenusHasNoWifiAndNoError) {
    for (const char* menu : {"/interface/wireless", "/interface/wireless/security-profiles", "/interface/wifi"})
        sim->router.clearMenu(QString::fromLatin1(menu));
    for (const char* command : {"/interface/wireless/print", "/interface/wifi/print"}) {
        SimFault missing;
        missing.kind = SimFault::Kind::Trap;
        missing.command = QString::fromLatin1(command);
        missing.message = QStringLiteral("no such command prefix");
        missing.times = 2;
        sim->server->addFault(missing);
    }
    open();
    refresh();
    EXPECT_FALSE(wifi->error()) << wifi->error().value_or(QString()).toStdString();
    EXPECT_EQ(wifi->stack(), WifiStack::none);
    EXPECT_FALSE(wifi->available());
}

TEST(WifiYes, OnlyExactYesOrTrue) {
    for (const char* yes : {"yes", "true"}) EXPECT_TRUE(WifiViewModel::isYes(QString::fromLatin1(yes))) << yes;
    for (const char* no : {"", "no", "false", "Yes", "TRUE", " yes", "1"})
        EXPECT_FALSE(WifiViewModel::isYes(QString::fromLatin1(no))) << no;
    EXPECT_FALSE(isYes(QString()));
}

} // namespace
} // namespace qm::wifitest
