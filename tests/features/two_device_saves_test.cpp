// Every form that saves a router record it read earlier, on two devices of one
// shop over one simulated router: the counter and the office open the form,
// the counter saves a change, then the office saves one from what it read
// before. The office's save is refused, or merged where the form writes only
// what it changed; the counter's change is never put back.
#include "core/scripts/plans/plan_name.h"
#include "features/network/viewmodel/wifi_view_model.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "features/users/viewmodel/advanced_user_view_model.h"
#include "features/users/viewmodel/vvip_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/support/two_devices.h"
#include "tools/routersim/sim_system.h"

#include <memory>
#include <vector>

namespace qm::two_device_saves_tests {
namespace {

using test::OneRouterTwoDevices;
using Device = test::OneRouterTwoDevices::Device;

const QString kPlan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");
const QString kRelay = QStringLiteral("10.99.0.1");

QString en(const char* key) { return AppLocalizations::lookup(QStringLiteral("en")).text(key); }

QString field(const sim::SimRouter& r, const char* menu, const char* keyField, const QString& key, const char* name) {
    const auto row = r.findItem(QString::fromLatin1(menu), QString::fromLatin1(keyField), key);
    return row ? row->value(QString::fromLatin1(name)) : QStringLiteral("<none>");
}

// A form opened on one device: `save(n)` saves it with its n-th change made and
// gives the text shown (empty when saved). Change 0 is the counter's; 1 is the
// office's of another field; 2 the office's of the field the counter changed.
using Save = std::function<QCoro::Task<QString>(int change)>;

struct FormCase {
    const char* form;
    // What the router holds before either device reads it (its menus defined).
    std::function<void(sim::SimRouter&)> seed;
    // Reads the form's list on a device and opens the form over it.
    std::function<Save(OneRouterTwoDevices&, Device)> open;
    // The office's text for change 1 and for change 2: empty when merged.
    std::function<QString()> otherField;
    std::function<QString()> sameField;
    // The router holds the counter's change and, with `office`, the office's change 1 too.
    std::function<void(const sim::SimRouter&, bool office)> holds;
    // Another device removes the record; the office's text when it then saves.
    std::function<void(sim::SimRouter&)> removeIt;
    std::function<QString()> removedText;
};

// Hotspot plans ------------------------------------------------------------

void seedPlan(sim::SimRouter& r) {
    r.defineMenu(QStringLiteral("/ip/hotspot/user"));
    r.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
    r.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QStringLiteral("default")},
                                                           {QStringLiteral("shared-users"), QStringLiteral("1")}});
    r.addItem(QStringLiteral("/ip/hotspot/user/profile"),
              {{QStringLiteral("name"), kPlan}, {QStringLiteral("shared-users"), QStringLiteral("1")}});
    r.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")}});
}

QCoro::Task<QString> savePlan(std::shared_ptr<ProfileViewModel> plans, Profile plan, QString listedOn, int change) {
    HotspotPlanForm form = HotspotPlanForm::fromProfile(plan.fullName, plan.rateLimit, plan.sharedUsers);
    form.currentName = plan.displayName;
    if (change == 0) form.price = QStringLiteral("700");
    if (change == 1) form.rateLimit = QStringLiteral("2M/2M");
    if (change == 2) form.price = QStringLiteral("900");
    const PlanRouterData data = form.toRouterData(kRelay);
    const bool saved = co_await plans->updateProfile(plan.id, data, listedOn);
    co_return saved ? QString() : plans->state().error.value_or(QStringLiteral("<refused without a text>"));
}

Save openPlan(OneRouterTwoDevices& t, Device d) {
    PlanServiceSeams seams;
    seams.router = t.binder(d);
    seams.can = [](ShopPermission) { return true; };
    seams.salePushFlag = []() -> QCoro::Task<std::optional<bool>> { co_return std::optional<bool>(false); };
    seams.relayAddress = [] { return kRelay; };
    seams.clock = &t.clock;
    auto plans = std::make_shared<ProfileViewModel>(std::move(seams));
    t.await(plans->loadProfiles());
    Profile plan;
    for (const Profile& p : plans->state().profiles)
        if (p.displayName == QLatin1String("1Hour")) plan = p;
    EXPECT_FALSE(plan.id.isEmpty()) << plans->state().error.value_or(QString()).toStdString();
    const QString listedOn = plans->plansRouter() ? plans->plansRouter()->id() : QString();
    return [plans, plan, listedOn](int change) { return savePlan(plans, plan, listedOn, change); };
}

void planHolds(const sim::SimRouter& r, bool) {
    const QList<sim::SimItem> rows = r.items(QStringLiteral("/ip/hotspot/user/profile"));
    ASSERT_EQ(rows.size(), 2);
    const sim::SimItem& plan = rows.at(1);
    EXPECT_TRUE(plan.value(QStringLiteral("name")).startsWith(QLatin1String("1Hour_0:1:0:0:1:0:700:")))
        << plan.value(QStringLiteral("name")).toStdString();
    EXPECT_NE(plan.value(QStringLiteral("rate-limit")), QStringLiteral("2M/2M"));
}

// PPPoE plans --------------------------------------------------------------

void seedPppoePlan(sim::SimRouter& r) {
    for (const char* m : {"/ppp/profile", "/ppp/secret", "/ip/address"}) r.defineMenu(QString::fromLatin1(m));
    r.addItem(QStringLiteral("/ppp/profile"),
              {{QStringLiteral("name"), QStringLiteral("Home 10M")},
               {QStringLiteral("rate-limit"), QStringLiteral("10M/10M")},
               {QStringLiteral("comment"), QStringLiteral("qm|k:plan|price:15000|cycle:30")}});
    r.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.20.20.254/22")},
                                              {QStringLiteral("interface"), QStringLiteral("vlan_pppoe")}});
}

QCoro::Task<QString> savePppoePlan(std::shared_ptr<PppoePlanViewModel> plans, PppoePlan plan, int change) {
    const BillingCycle cycle = plan.meta.cycle().value_or(BillingCycle(30, CycleUnit::days));
    const QString speed = change == 1 ? QStringLiteral("20M") : QStringLiteral("10M");
    const qint64 price = change == 0 ? 20000 : change == 2 ? 25000 : 15000;
    const bool saved = co_await plans->update(plan, speed, speed, price, cycle, 0);
    co_return saved ? QString() : plans->error().value_or(QStringLiteral("<refused without a text>"));
}

Save openPppoePlan(OneRouterTwoDevices& t, Device d) {
    PppoePlanDeps deps;
    deps.bind = t.binder(d);
    deps.can = [](ShopPermission) { return true; };
    deps.dnsServers = [] { return QStringLiteral("127.0.0.53,127.0.0.54"); };
    auto plans = std::make_shared<PppoePlanViewModel>(std::move(deps));
    t.await(plans->refresh());
    PppoePlan plan;
    for (const PppoePlan& p : plans->plans())
        if (p.name == QLatin1String("Home 10M")) plan = p;
    EXPECT_FALSE(plan.id.isEmpty()) << plans->error().value_or(QString()).toStdString();
    return [plans, plan](int change) { return savePppoePlan(plans, plan, change); };
}

void pppoePlanHolds(const sim::SimRouter& r, bool) {
    const QString name = QStringLiteral("Home 10M");
    EXPECT_TRUE(field(r, "/ppp/profile", "name", name, "comment").contains(QLatin1String("price:20000")))
        << field(r, "/ppp/profile", "name", name, "comment").toStdString();
    EXPECT_EQ(field(r, "/ppp/profile", "name", name, "rate-limit"), QStringLiteral("10M/10M"));
}

// VVIP users ---------------------------------------------------------------

const QString kMac = QStringLiteral("AA:00:00:00:00:01");

// A Myanmar name cannot go through a script unchanged: its save reads the binding just before a plain set.
const QString kMyanmarBoss = QStringLiteral("\u1006\u101b\u102c | office");

void seedBindingAs(sim::SimRouter& r, const QString& comment) {
    sim::MenuSpec bindings;
    bindings.keyField.clear();
    r.defineMenu(QStringLiteral("/ip/hotspot/ip-binding"), bindings);
    r.addItem(QStringLiteral("/ip/hotspot/ip-binding"), {{QStringLiteral("mac-address"), kMac},
                                                         {QStringLiteral("type"), QStringLiteral("bypassed")},
                                                         {QStringLiteral("comment"), comment}});
}
void seedBinding(sim::SimRouter& r) { seedBindingAs(r, QStringLiteral("Boss | office")); }
void seedMyanmarBinding(sim::SimRouter& r) { seedBindingAs(r, kMyanmarBoss); }

QCoro::Task<QString> saveBinding(std::shared_ptr<VvipViewModel> vvip, VvipUser user, QString listedOn, int change) {
    const QString note = change == 1 ? QStringLiteral("upstairs") : user.note;
    const BindingType type = change == 0 ? BindingType::blocked : change == 2 ? BindingType::regular : user.type;
    const std::optional<QString> message =
        co_await vvip->updateUser(user.bindingId, user.name, user.macAddress, note, type, listedOn);
    co_return message.value_or(QString());
}

Save openBinding(OneRouterTwoDevices& t, Device d) {
    auto vvip = std::make_shared<VvipViewModel>(t.binder(d), [](ShopPermission) { return true; });
    t.await(vvip->fetchUsers());
    EXPECT_EQ(vvip->users().size(), 1);
    const VvipUser user = vvip->users().value(0);
    const QString listedOn = vvip->listRouter() ? vvip->listRouter()->id() : QString();
    return [vvip, user, listedOn](int change) { return saveBinding(vvip, user, listedOn, change); };
}

void bindingHoldsAs(const sim::SimRouter& r, const QString& comment) {
    EXPECT_EQ(field(r, "/ip/hotspot/ip-binding", "mac-address", kMac, "type"), QStringLiteral("blocked"));
    EXPECT_EQ(field(r, "/ip/hotspot/ip-binding", "mac-address", kMac, "comment"), comment);
}
void bindingHolds(const sim::SimRouter& r, bool) { bindingHoldsAs(r, QStringLiteral("Boss | office")); }
void myanmarBindingHolds(const sim::SimRouter& r, bool) { bindingHoldsAs(r, kMyanmarBoss); }

// Hand-made hotspot accounts -----------------------------------------------

void seedAccount(sim::SimRouter& r) {
    r.defineMenu(QStringLiteral("/ip/hotspot/user"));
    r.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
    for (const char* p : {"default", "gold"})
        r.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QString::fromLatin1(p)}});
    r.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("alice")},
                                                   {QStringLiteral("password"), QStringLiteral("pass1234")},
                                                   {QStringLiteral("profile"), QStringLiteral("default")}});
}

QCoro::Task<QString> saveAccount(std::shared_ptr<AdvancedUserViewmodel> accounts, AdvancedUser user, QString listedOn,
                                 int change) {
    const QString password = change == 0   ? QStringLiteral("newpass99")
                             : change == 2 ? QStringLiteral("other777")
                                           : user.password;
    const QString profile = change == 1 ? QStringLiteral("gold") : user.profile;
    try {
        co_await accounts->editUser(user.id, user.name, password, profile, listedOn);
    } catch (...) {
        // The refusal is the view model's error line, as the screen shows it.
    }
    co_return accounts->errorMessage().value_or(QString());
}

Save openAccount(OneRouterTwoDevices& t, Device d) {
    auto accounts = std::make_shared<AdvancedUserViewmodel>(t.binder(d), [](ShopPermission) { return true; });
    t.await(accounts->refreshUsers());
    EXPECT_EQ(accounts->users().size(), 1);
    const AdvancedUser user = accounts->users().value(0);
    const QString listedOn = accounts->listRouter() ? accounts->listRouter()->id() : QString();
    return [accounts, user, listedOn](int change) { return saveAccount(accounts, user, listedOn, change); };
}

void accountHolds(const sim::SimRouter& r, bool office) {
    const QString alice = QStringLiteral("alice");
    EXPECT_EQ(field(r, "/ip/hotspot/user", "name", alice, "password"), QStringLiteral("newpass99"));
    EXPECT_EQ(field(r, "/ip/hotspot/user", "name", alice, "profile"),
              office ? QStringLiteral("gold") : QStringLiteral("default"));
}

// The router's own Wi-Fi ---------------------------------------------------

void wifiMenus(sim::SimRouter& r) {
    for (const char* m :
         {"/interface/wireless", "/interface/wireless/security-profiles", "/interface/wifi", "/system/package"})
        r.defineMenu(QString::fromLatin1(m));
}

void seedLegacyWifi(sim::SimRouter& r) {
    wifiMenus(r);
    r.addItem(QStringLiteral("/interface/wireless/security-profiles"),
              {{QStringLiteral("name"), QStringLiteral("default")},
               {QStringLiteral("mode"), QStringLiteral("dynamic-keys")},
               {QStringLiteral("wpa2-pre-shared-key"), QStringLiteral("tea-shop-42")}});
    r.addItem(QStringLiteral("/interface/wireless"), {{QStringLiteral("name"), QStringLiteral("wlan1")},
                                                      {QStringLiteral("ssid"), QStringLiteral("Shop")},
                                                      {QStringLiteral("band"), QStringLiteral("2ghz-b/g/n")},
                                                      {QStringLiteral("disabled"), QStringLiteral("false")}});
}

void seedNewerWifi(sim::SimRouter& r) {
    wifiMenus(r);
    r.addItem(QStringLiteral("/interface/wifi"),
              {{QStringLiteral("name"), QStringLiteral("wifi1")},
               {QStringLiteral("configuration.ssid"), QStringLiteral("Shop")},
               {QStringLiteral("disabled"), QStringLiteral("false")},
               {QStringLiteral("security.authentication-types"), QStringLiteral("wpa2-psk")},
               {QStringLiteral("security.passphrase"), QStringLiteral("tea-shop-42")}});
}

// The card's fields as the shop leaves or types them: the name field holds the
// name shown unless renamed, the password field the password shown unless a new one is typed.
struct WifiEdit {
    QString ssid;
    QString password;
};

QCoro::Task<QString> saveWifi(std::shared_ptr<WifiViewModel> wifi, QList<WifiRadio> radios, WifiEdit edit) {
    const std::optional<QString> failed = co_await wifi->saveMany(radios, false, edit.ssid, edit.password);
    co_return failed.value_or(QString());
}

// `edits`: the card's fields for changes 0, 1 and 2.
std::function<Save(OneRouterTwoDevices&, Device)> openWifi(std::vector<WifiEdit> edits) {
    return [edits](OneRouterTwoDevices& t, Device d) -> Save {
        auto wifi = std::make_shared<WifiViewModel>(t.selection(d));
        t.await(wifi->refresh());
        EXPECT_EQ(wifi->radios().size(), 1) << wifi->error().value_or(QString()).toStdString();
        const QList<WifiRadio> radios = wifi->radios();
        EXPECT_EQ(wifi->knownKeyFor(radios), QStringLiteral("tea-shop-42"));
        return [wifi, radios, edits](int change) { return saveWifi(wifi, radios, edits.at(change)); };
    };
}

QString legacyKey(const sim::SimRouter& r) {
    return field(r, "/interface/wireless/security-profiles", "name", QStringLiteral("default"), "wpa2-pre-shared-key");
}

// The counter changes the password; the office renames the network with the
// old password still in its field, or types a password of its own.
void legacyWifiHolds(const sim::SimRouter& r, bool office) {
    EXPECT_EQ(legacyKey(r), QStringLiteral("counter-key-1"));
    EXPECT_EQ(field(r, "/interface/wireless", "name", QStringLiteral("wlan1"), "ssid"),
              office ? QStringLiteral("Office") : QStringLiteral("Shop"));
}

// The counter renames the network; the office types a new password with the old name in its field, or renames it too.
void newerWifiHolds(const sim::SimRouter& r, bool office) {
    const QString wifi1 = QStringLiteral("wifi1");
    EXPECT_EQ(field(r, "/interface/wifi", "name", wifi1, "configuration.ssid"), QStringLiteral("Counter"));
    EXPECT_EQ(field(r, "/interface/wifi", "name", wifi1, "security.passphrase"),
              office ? QStringLiteral("office-key-2") : QStringLiteral("tea-shop-42"));
}

void removeRow(sim::SimRouter& r, const char* menu, const char* keyField, const QString& key) {
    const auto row = r.findItem(QString::fromLatin1(menu), QString::fromLatin1(keyField), key);
    ASSERT_TRUE(row);
    r.removeItem(QString::fromLatin1(menu), row->value(QStringLiteral(".id")));
}

const FormCase kForms[] = {
    {"hotspot_plan", seedPlan, openPlan, [] { return en("plansChangedElsewhere"); },
     [] { return en("plansChangedElsewhere"); }, planHolds,
     [](sim::SimRouter& r) { removeRow(r, "/ip/hotspot/user/profile", "name", kPlan); },
     [] { return en("plansRemovedElsewhere"); }},
    {"pppoe_plan", seedPppoePlan, openPppoePlan, [] { return en("pppoePlanChangedElsewhere"); },
     [] { return en("pppoePlanChangedElsewhere"); }, pppoePlanHolds,
     [](sim::SimRouter& r) { removeRow(r, "/ppp/profile", "name", QStringLiteral("Home 10M")); },
     [] { return en("pppoePlanRemovedElsewhere"); }},
    {"vvip_user", seedBinding, openBinding, [] { return en("vvipChangedElsewhere"); },
     [] { return en("vvipChangedElsewhere"); }, bindingHolds,
     [](sim::SimRouter& r) { removeRow(r, "/ip/hotspot/ip-binding", "mac-address", kMac); },
     [] { return en("vvipRemovedElsewhere"); }},
    {"vvip_user_named_in_myanmar", seedMyanmarBinding, openBinding, [] { return en("vvipChangedElsewhere"); },
     [] { return en("vvipChangedElsewhere"); }, myanmarBindingHolds,
     [](sim::SimRouter& r) { removeRow(r, "/ip/hotspot/ip-binding", "mac-address", kMac); },
     [] { return en("vvipRemovedElsewhere"); }},
    {"hand_made_account", seedAccount, openAccount, [] { return QString(); },
     [] { return en("advancedPasswordChangedElsewhere"); }, accountHolds,
     [](sim::SimRouter& r) { removeRow(r, "/ip/hotspot/user", "name", QStringLiteral("alice")); },
     [] { return en("advancedRemovedElsewhere"); }},
    {"wifi_older_stack", seedLegacyWifi,
     openWifi({{QStringLiteral("Shop"), QStringLiteral("counter-key-1")},
               {QStringLiteral("Office"), QStringLiteral("tea-shop-42")},
               {QStringLiteral("Shop"), QStringLiteral("office-key-2")}}),
     [] { return QString(); }, [] { return en("wifiPasswordChangedElsewhere"); }, legacyWifiHolds,
     [](sim::SimRouter& r) { removeRow(r, "/interface/wireless", "name", QStringLiteral("wlan1")); },
     [] { return en("wifiRadioGoneElsewhere"); }},
    {"wifi_newer_stack", seedNewerWifi,
     openWifi({{QStringLiteral("Counter"), QStringLiteral("tea-shop-42")},
               {QStringLiteral("Shop"), QStringLiteral("office-key-2")},
               {QStringLiteral("Office"), QStringLiteral("tea-shop-42")}}),
     [] { return QString(); }, [] { return en("wifiNameChangedElsewhere"); }, newerWifiHolds,
     [](sim::SimRouter& r) { removeRow(r, "/interface/wifi", "name", QStringLiteral("wifi1")); },
     [] { return en("wifiRadioGoneElsewhere"); }},
};

// The router seeded for one form, with both devices on it.
class FormOnTwoDevices : public OneRouterTwoDevices {
protected:
    virtual const FormCase& form() const = 0;
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startDevices([this](sim::SimRouter& r) {
            sim::defineSystemMenus(r);
            form().seed(r);
        }));
    }
    QString save(const Save& s, int change) {
        auto out = test::capture(s(change));
        EXPECT_TRUE(test::spinUntil([&] { return out->done; })) << "the save did not end";
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return out->value.value_or(QStringLiteral("<failed>"));
    }
};

class TwoDeviceSaves : public FormOnTwoDevices, public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    const FormCase& form() const override { return kForms[std::get<0>(GetParam())]; }
};

// Both devices open the form; the counter saves, then the office saves a change
// of another field, or of the field the counter changed.
TEST_P(TwoDeviceSaves, TheSecondSaveIsRefusedOrMergedAndNeverPutsTheFirstBack) {
    const int change = std::get<1>(GetParam());
    const Save counterForm = form().open(*this, Device::counter);
    const Save officeForm = form().open(*this, Device::office);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(save(counterForm, 0), QString());
    const QString expected = change == 1 ? form().otherField() : form().sameField();
    EXPECT_EQ(save(officeForm, change), expected);
    form().holds(router, change == 1 && expected.isEmpty());
    // Nothing the saves ran is left on the router.
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty());
    EXPECT_GE(sessionsSeen(), 2) << "each device on its own session";
}

INSTANTIATE_TEST_SUITE_P(EveryForm, TwoDeviceSaves,
                         ::testing::Combine(::testing::Range(0, int(std::size(kForms))), ::testing::Values(1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kForms[std::get<0>(info.param)].form) +
                                    (std::get<1>(info.param) == 1 ? "_another_field" : "_the_same_field");
                         });

class RemovedOnAnotherDevice : public FormOnTwoDevices, public ::testing::WithParamInterface<int> {
protected:
    const FormCase& form() const override { return kForms[GetParam()]; }
};

// The office's save after another device removed the record: refused, and nothing made again.
TEST_P(RemovedOnAnotherDevice, TheSaveIsRefusedAndNothingIsMadeAgain) {
    const Save officeForm = form().open(*this, Device::office);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(form().removeIt(router));
    const qsizetype heard = server->received().size();
    EXPECT_EQ(save(officeForm, 1), form().removedText());
    for (qsizetype i = heard; i < server->received().size(); ++i) {
        const QStringList& w = server->received().at(i).words;
        EXPECT_FALSE(w.value(0).endsWith(QLatin1String("/add")) && w.value(0) != QLatin1String("/system/script/add"))
            << w.join(QLatin1Char(' ')).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, RemovedOnAnotherDevice, ::testing::Range(0, int(std::size(kForms))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kForms[info.param].form);
                         });

} // namespace
} // namespace qm::two_device_saves_tests
