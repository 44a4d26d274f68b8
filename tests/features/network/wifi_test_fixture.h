#pragma once

// The Wi-Fi screens' tests: the app's router session on a simulated router with
// the older wireless package, the newer wifi package or neither.

#include "features/network/viewmodel/wifi_view_model.h"
#include "tests/features/settings/clock_test_fixture.h"

namespace qm::wifitest {

class WifiFixture : public clocktest::ClockScreenFixture {
protected:
    void SetUp() override {
        ClockScreenFixture::SetUp();
        for (const char* menu :
             {"/interface/wireless", "/interface/wireless/security-profiles", "/interface/wifi", "/system/package"})
            sim->router.defineMenu(QString::fromLatin1(menu));
    }
    void TearDown() override {
        wifi.reset();
        ClockScreenFixture::TearDown();
    }

    // The router session on r1 and the view model over it.
    void open(bool selected = true) {
        makeSession(selected ? std::optional<QString>(QStringLiteral("r1")) : std::nullopt);
        if (selected) {
            ASSERT_TRUE(select(QStringLiteral("r1")));
        }
        wifi = std::make_unique<WifiViewModel>(routerVm->selection());
    }

    // Two legacy radios on one profile with a known key.
    void legacyPair(const QString& ssid2 = QStringLiteral("Shop")) {
        sim->router.addItem(QStringLiteral("/interface/wireless/security-profiles"),
                            {{QStringLiteral("name"), QStringLiteral("default")},
                             {QStringLiteral("mode"), QStringLiteral("dynamic-keys")},
                             {QStringLiteral("wpa2-pre-shared-key"), QStringLiteral("tea-shop-42")}});
        addLegacy(QStringLiteral("wlan1"), QStringLiteral("Shop"), QStringLiteral("2ghz-b/g/n"));
        addLegacy(QStringLiteral("wlan2"), ssid2, QStringLiteral("5ghz-a/n/ac"));
    }
    void addLegacy(const QString& name, const QString& ssid, const QString& band, const QString& profile = {},
                   bool disabled = false) {
        sim::SimItem row{{QStringLiteral("name"), name},
                         {QStringLiteral("ssid"), ssid},
                         {QStringLiteral("band"), band},
                         {QStringLiteral("disabled"), disabled ? QStringLiteral("true") : QStringLiteral("false")}};
        if (!profile.isEmpty()) row.insert(QStringLiteral("security-profile"), profile);
        sim->router.addItem(QStringLiteral("/interface/wireless"), row);
    }
    void addWave2(const QString& name, const QString& ssid, const QString& passphrase) {
        sim->router.addItem(QStringLiteral("/interface/wifi"),
                            {{QStringLiteral("name"), name},
                             {QStringLiteral("configuration.ssid"), ssid},
                             {QStringLiteral("disabled"), QStringLiteral("false")},
                             {QStringLiteral("security.authentication-types"),
                              passphrase.isEmpty() ? QString() : QStringLiteral("wpa2-psk")},
                             {QStringLiteral("security.passphrase"), passphrase}});
    }
    QString field(const QString& menu, const QString& name, const QString& key) const {
        const auto row = sim->router.findItem(menu, QStringLiteral("name"), name);
        return row ? row->value(key) : QStringLiteral("<none>");
    }
    // The write sentences received since the last clearReceived.
    QList<QStringList> sentWrites() const {
        QList<QStringList> out;
        for (const auto& r : sim->server->received()) {
            const QString c = r.words.value(0);
            if (c.endsWith(QLatin1String("/set")) || c.endsWith(QLatin1String("/add")) ||
                c.endsWith(QLatin1String("/remove")))
                out << r.words;
        }
        return out;
    }
    void refresh() { awaitVoid(wifi->refresh()); }
    std::optional<QString> save(QList<WifiRadio> radios, bool clear, const QString& ssid,
                                std::optional<QString> password) {
        return await(wifi->saveMany(std::move(radios), clear, ssid, std::move(password)));
    }

    std::unique_ptr<WifiViewModel> wifi;
};

} // namespace qm::wifitest
