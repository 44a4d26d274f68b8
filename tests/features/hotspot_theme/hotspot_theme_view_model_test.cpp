// The theme view model on the simulator's SSH side.
#include "features/hotspot_theme/viewmodel/hotspot_theme_view_model.h"

#include "core/services/prefs/preferences_store.h"
#include "core/utils/app_exception.h"
#include "features/hotspot_theme/model/hotspot_theme_html.h"
#include "features/hotspot_theme/api/last_uploaded_theme_store.h"
#include "features/hotspot_theme/service/theme_preset_pictures.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/theme_sim_router.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_ssh.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm {
namespace hotspot_theme_view_model_tests {

constexpr const char* kPassword = "Rtr-Pass-7";
// Ends in a slash so that file names can be appended directly. The fixture adds no flash disk, so
// the directory lies at the root.
const QString kDir = QStringLiteral("quillmeade-theme/");

// Drives the view model through its injected dependencies, with real SSH sessions to a simulated
// router and preferences in a temporary directory. View models made within one test share those
// preferences, so a second make() acts like a second editor that finds what the first one stored.
// The dependencies read the fixture's fields when they are called and note the router they were
// called for, so a test can change a field between two calls and then check which router was
// meant.
class ThemeViewModel : public ::testing::Test {
protected:
    void SetUp() override {
        test::addThemeRouter(router, QString::fromLatin1(kPassword));
        server = std::make_unique<sim::SimSshServer>(router);
        ASSERT_TRUE(server->listen()) << server->errorString().toStdString();
        ASSERT_TRUE(home.isValid());
        prefs = std::make_unique<PreferencesStore>(home.path() + QStringLiteral("/prefs.json"));
    }

    // Records differ only in their id: r1 and r2 lead to the same simulated router, and what is
    // told apart is the bookkeeping under each id. The address carries a /24 suffix, as a stored
    // record may, and the shop name differs from the theme's default so that its source can be
    // recognised.
    static RouterModel record(const QString& id) {
        RouterModel r;
        r.id = id;
        r.routerIp = QStringLiteral("192.168.88.1/24");
        r.username = QStringLiteral("admin");
        r.password = QString::fromLatin1(kPassword);
        r.shopName = QStringLiteral("Lucky Tea");
        return r;
    }

    ThemeTransportSeams seams() {
        ThemeTransportSeams s;
        s.clock = &clock;
        s.endpoints = [this](const QString&) {
            RouterEndpoint e;
            e.host = QStringLiteral("127.0.0.1");
            e.sshPort = server->port();
            return e;
        };
        return s;
    }

    std::unique_ptr<SshThemeTransport> openDirect() {
        ThemeTransportRequest r;
        r.routerAddress = QStringLiteral("192.168.88.1");
        r.user = QStringLiteral("admin");
        r.password = QString::fromLatin1(kPassword);
        return test::run(SshThemeTransport::connect(r, seams()));
    }

    // Places a file on the router without the view model, to set up what an earlier or foreign
    // upload left behind.
    void put(const QString& name, const QByteArray& bytes) {
        auto s = openDirect();
        try {
            // The directory may already exist from an earlier call, and a refused mkdir must not
            // stop the write.
            test::run(s->mkdir(QStringLiteral("quillmeade-theme")));
        } catch (...) {}
        test::run(s->writeFile(kDir + name, bytes));
        s->close();
    }
    // A file that isn't there reads as empty, which the tests use to show that nothing was
    // written.
    QByteArray file(const QString& name) { return sim::simFileBytes(router, kDir + name); }

    // The dependencies capture the fixture by pointer, so a view model must not outlive the test
    // that made it.
    std::unique_ptr<HotspotThemeViewModel> make(std::function<HotspotThemeAssets()> loadAssets = {}) {
        HotspotThemeDeps d;
        d.loadAssets = std::move(loadAssets);
        d.clock = &clock;
        d.prefs = [this] { return prefs.get(); };
        d.selectedRouter = [this] { return selected; };
        // The record and the callback are taken by value because this is a coroutine: a reference
        // could dangle once it is suspended in connect. Its captures live in the stored function
        // object, not in the coroutine, so that object has to stay alive until the task ends.
        d.openSession =
            [this](RouterModel r,
                   std::function<void(ThemeUploadStep)> onStep) -> QCoro::Task<std::unique_ptr<ThemeUploadTransport>> {
            // Noted before connecting, so the list counts attempts, including those the router
            // refuses.
            opened << r.id;
            ThemeTransportRequest q;
            q.routerAddress = r.routerIp;
            q.user = r.username;
            q.password = r.password;
            q.onStep = std::move(onStep);
            // A record without a kept key passes an empty pin, and the connection is then
            // accepted. With a kept key, a different one from the router is refused.
            q.pin.kept = r.sshHostKey.value_or(QString());
            std::unique_ptr<ThemeUploadTransport> s = co_await SshThemeTransport::connect(q, seams());
            co_return s;
        };
        // An unset path stands for a picker the user cancelled.
        d.pickImage = [this]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> p = picked;
            co_return p;
        };
        d.upgradeHold = [this](RouterModel r) -> QCoro::Task<std::optional<UpgradeHold>> {
            heldAskedFor << r.id;
            std::optional<UpgradeHold> h = hold;
            co_return h;
        };
        d.refreshProfileScripts = [this](RouterModel r) -> QCoro::Task<int> {
            refreshedOn << r.id;
            ++refreshed;
            co_return 2;
        };
        d.trustHostKey = [this](RouterModel r, QString seen) -> QCoro::Task<> {
            // Thrown before the key is noted, so the list holds only keys whose record was
            // written.
            if (trustFails) throw AppException(QStringLiteral("the record could not be written"));
            trusted << r.id + QLatin1Char('=') + seen;
            co_return;
        };
        return std::make_unique<HotspotThemeViewModel>(std::move(d));
    }

    // The two gradients have two and three colours, so a restore that assumed a fixed number would
    // show. Photo and logo are filler bytes small enough to pass the codec undecoded, so they can
    // be compared byte for byte after an upload.
    static HotspotThemeConfig gradientTheme() {
        HotspotThemeConfig t;
        t.shopName = QStringLiteral("Rose Cafe");
        t.description = QStringLiteral("Fast Wi-Fi");
        t.buttonColor = QColor::fromRgba(0xFF28A745);
        t.backgroundGradient = ThemeGradient{QColor::fromRgba(0xFF112233), QColor::fromRgba(0xFF445566)};
        t.buttonGradient =
            ThemeGradient{QColor::fromRgba(0xFFAA0000), QColor::fromRgba(0xFF00AA00), QColor::fromRgba(0xFF0000AA)};
        t.useBackgroundPhoto = true;
        t.backgroundBytes = QByteArray(2048, 'B');
        t.showBusinessLogo = true;
        t.businessLogoBytes = QByteArray(300, 'L');
        return t;
    }

    FakeClock clock{QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5, 123), Qt::UTC)};
    sim::SimRouter router;
    std::unique_ptr<sim::SimSshServer> server;
    QTemporaryDir home;
    std::unique_ptr<PreferencesStore> prefs;
    std::optional<RouterModel> selected;
    std::optional<UpgradeHold> hold;
    std::optional<QString> picked;
    QStringList refreshedOn;
    QStringList heldAskedFor;
    QStringList opened;
    QStringList trusted;
    bool trustFails = false;
    int refreshed = 0;
};

TEST_F(ThemeViewModel, NotReadyNoRouterAndOneApplyAtATime) {
    auto vm = make();
    // Neither the assets nor a router are there yet, and the answer is not-ready, so readiness is
    // checked before the selection.
    EXPECT_FALSE(test::run(vm->applyToRouter()));
    EXPECT_EQ(vm->error(), QStringLiteral("not-ready"));
    test::run(vm->init());
    EXPECT_EQ(vm->revision(), 1);
    ASSERT_TRUE(vm->previewHtml().has_value());
    EXPECT_FALSE(vm->hasRouter());
    EXPECT_FALSE(test::run(vm->applyToRouter()));
    EXPECT_EQ(vm->error(), QStringLiteral("no-router"));
    EXPECT_FALSE(vm->isApplying());
    EXPECT_TRUE(opened.isEmpty());

    selected = record(QStringLiteral("r1"));
    QList<ThemeUploadStep> steps;
    // The signal can fire several times within one step, so a step is added only when it differs
    // from the last one noted.
    QObject::connect(vm.get(), &HotspotThemeViewModel::changed, [&] {
        if (vm->currentStep() && (steps.isEmpty() || steps.last() != *vm->currentStep())) steps << *vm->currentStep();
    });
    // The task runs at once up to its first real wait, so without any event loop turn the view
    // model is already applying and one session is already being opened. The second call is then
    // refused without opening another.
    QCoro::Task<bool> first = vm->applyToRouter();
    EXPECT_TRUE(vm->isApplying());
    EXPECT_FALSE(test::run(vm->applyToRouter())) << "a second apply is refused while one runs";
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(test::run(std::move(first)));
    EXPECT_FALSE(vm->isApplying());
    EXPECT_FALSE(vm->error().has_value());
    ASSERT_TRUE(vm->lastResult());
    EXPECT_EQ(vm->lastResult()->directory, QStringLiteral("quillmeade-theme"));
    // Unlike the bare uploader, the view model opens the session itself, so its steps begin with
    // connecting.
    EXPECT_EQ(steps.first(), ThemeUploadStep::connecting);
    EXPECT_TRUE(steps.contains(ThemeUploadStep::uploadingHtml));
    EXPECT_EQ(steps.last(), ThemeUploadStep::done);
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/profile")).value(0).value(QStringLiteral("html-directory")),
              QStringLiteral("quillmeade-theme"));
}

TEST_F(ThemeViewModel, TheSnapshotGoesUnderTheRouterUploadedToWithItsGradients) {
    selected = record(QStringLiteral("r1"));
    auto vm = make();
    test::run(vm->init());
    vm->update(gradientTheme());
    ThemeApplyOptions pinned;
    // r1 is selected while r2 is pinned, so what follows shows which of the two an upload is
    // booked under.
    pinned.pinned = record(QStringLiteral("r2"));
    ASSERT_TRUE(test::run(vm->applyToRouter(pinned))) << vm->error().value_or(QString()).toStdString();
    LastUploadedThemeStore store(*prefs);
    EXPECT_FALSE(store.has(QStringLiteral("r1"))) << "not the selected router's";
    ASSERT_TRUE(store.has(QStringLiteral("r2")));
    EXPECT_EQ(vm->restoredRouter(), QStringLiteral("r2"));
    const QJsonObject snap = *store.load(QStringLiteral("r2"));
    EXPECT_EQ(snap.value(QStringLiteral("bgGradient")).toArray().size(), 2);
    // A saved theme has a name and a snapshot has none; a missing key reads as an empty string
    // here.
    EXPECT_EQ(snap.value(QStringLiteral("name")).toString(), QString());

    // Another editor on r2 restores it, gradients and all; r1 keeps the default.
    selected = record(QStringLiteral("r2"));
    auto again = make();
    test::run(again->init());
    EXPECT_EQ(again->config().shopName, QStringLiteral("Rose Cafe"));
    EXPECT_EQ(again->config().backgroundGradient, gradientTheme().backgroundGradient);
    EXPECT_EQ(again->config().buttonGradient, gradientTheme().buttonGradient);
    EXPECT_EQ(again->config().backgroundBytes, gradientTheme().backgroundBytes);
    selected = record(QStringLiteral("r1"));
    auto third = make();
    test::run(third->init());
    // The record's shop name is Lucky Tea, yet the editor opens with the theme's own default. With
    // no snapshot, init doesn't fill in the name from the record.
    EXPECT_EQ(third->config().shopName, QStringLiteral("Wifi Shop"));
}

// The editor's library stays open to the shop while an upload runs: a look
// picked meanwhile is the editor's, not the router's snapshot.
TEST_F(ThemeViewModel, TheSnapshotIsTheLookUploadedThoughTheEditorChangedMeanwhile) {
    selected = record(QStringLiteral("r1"));
    auto vm = make();
    test::run(vm->init());
    vm->update(gradientTheme());
    bool picked = false;
    // Changes the editor from within the upload's own signal, at the step where the pages are
    // written. The flag is set before edit(), so a signal raised by that edit returns at once
    // instead of editing again.
    QObject::connect(vm.get(), &HotspotThemeViewModel::changed, [&] {
        if (picked || vm->currentStep() != ThemeUploadStep::uploadingHtml) return;
        picked = true;
        HotspotThemeChanges c;
        c.shopName = QStringLiteral("Picked Meanwhile");
        c.useBackgroundPhoto = false;
        c.clearBackgroundBytes = true;
        vm->edit(c);
    });
    ASSERT_TRUE(test::run(vm->applyToRouter())) << vm->error().value_or(QString()).toStdString();
    ASSERT_TRUE(picked);
    // The pages carry the name from the moment apply was called, so the upload works on its own
    // copy of the theme and not on the live editor.
    EXPECT_TRUE(file(QStringLiteral("login.html")).contains("Rose Cafe"));
    EXPECT_EQ(vm->config().shopName, QStringLiteral("Picked Meanwhile")) << "the editor keeps what was picked";

    const std::optional<QJsonObject> snap = LastUploadedThemeStore(*prefs).load(QStringLiteral("r1"));
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->value(QStringLiteral("shopName")).toString(), QStringLiteral("Rose Cafe"));
    // The snapshot has to hold the photo the router got, though the editor has dropped its own by
    // now. Otherwise the next editor would restore a look the router doesn't serve.
    EXPECT_EQ(QByteArray::fromBase64(snap->value(QStringLiteral("bgBase64")).toString().toLatin1()),
              file(QStringLiteral("img/bg.jpg")));
    selected = record(QStringLiteral("r1"));
    auto again = make();
    test::run(again->init());
    EXPECT_EQ(again->config().shopName, QStringLiteral("Rose Cafe"));
    auto session = openDirect();
    EXPECT_TRUE(
        test::run(HotspotThemeUploader(*session, HotspotThemeAssets::load(), clock).servesLook(again->config())))
        << "the restored look is the one the router serves";
    session->close();
}

TEST_F(ThemeViewModel, OnLoginScriptsAreRefreshedUnlessHeld) {
    selected = record(QStringLiteral("r1"));
    auto vm = make();
    test::run(vm->init());
    ASSERT_TRUE(test::run(vm->applyToRouter()));
    EXPECT_EQ(refreshed, 1);
    hold = UpgradeHold{QStringLiteral("2026-12-01"), QStringLiteral("owner"), QStringLiteral("1.0")};
    // The upload itself still succeeds under a hold, and only the script refresh is left out, so
    // the count stays at 1.
    ASSERT_TRUE(test::run(vm->applyToRouter()));
    EXPECT_EQ(refreshed, 1) << "an upgrade hold keeps the scripts";
}

// A router whose key changed (a reset without a kept key) refuses the upload
// until its new key is trusted; the trusted key is written and used.
TEST_F(ThemeViewModel, AChangedRouterKeyIsRefusedWithBothKeysAndTrustingItLetsTheRetryPass) {
    // Read before the key is regenerated, since it serves both as the record's kept key and as the
    // old half of the expected change.
    const QString old = server->hostKeyFingerprint();
    selected = record(QStringLiteral("r1"));
    selected->sshHostKey = old;
    auto vm = make();
    test::run(vm->init());
    EXPECT_FALSE(test::run(vm->trustNewHostKey())) << "nothing to trust before a refusal";
    server->regenerateHostKey();
    const QString fresh = server->hostKeyFingerprint();
    ASSERT_NE(old, fresh);
    EXPECT_FALSE(test::run(vm->applyToRouter()));
    ASSERT_TRUE(vm->hostKeyChange());
    // The pair is ordered kept key first, seen key second. Swapping them would offer the user the
    // old key to trust.
    EXPECT_EQ(*vm->hostKeyChange(), (SshHostKeyChange{old, fresh}));
    EXPECT_TRUE(file(QStringLiteral("login.html")).isEmpty()) << "nothing was written";

    // If the record can't be written, the offer must stay open. Clearing it would leave the user
    // with a refused router and no way to try again.
    trustFails = true;
    EXPECT_FALSE(test::run(vm->trustNewHostKey()));
    EXPECT_TRUE(vm->error().value_or(QString()).contains(QStringLiteral("could not be written")));
    ASSERT_TRUE(vm->hostKeyChange()) << "still offered after a failed write";
    trustFails = false;
    ASSERT_TRUE(test::run(vm->trustNewHostKey()));
    EXPECT_EQ(trusted, QStringList{QStringLiteral("r1=") + fresh});
    EXPECT_FALSE(vm->hostKeyChange());
    // The selected record still carries the old key: the trusted one is used.
    ASSERT_TRUE(test::run(vm->applyToRouter())) << vm->error().value_or(QString()).toStdString();
    EXPECT_FALSE(file(QStringLiteral("login.html")).isEmpty());

    // The host key now matches, so the connection gets as far as the login and fails there. That
    // must not bring up the offer to trust a key.
    selected->password = QStringLiteral("wrong");
    EXPECT_FALSE(test::run(vm->applyToRouter()));
    EXPECT_FALSE(vm->hostKeyChange()) << "a refused login is no key change";
}

TEST_F(ThemeViewModel, EveryPresetPictureIsOurOwnAndLoads) {
    auto vm = make();
    test::run(vm->init());
    int pictures = 0;
    for (const QVariantMap& p : vm->presets()) {
        // Pairs the key naming a picture with the key holding its bytes, so backgrounds and logos
        // go through the same checks. A preset without such a picture has an empty name and is
        // skipped.
        for (const auto& [asset, bytesKey] : {std::pair{"bgAsset", "bgBytes"}, std::pair{"logoAsset", "logoBytes"}}) {
            const QString name = p.value(QLatin1String(asset)).toString();
            if (name.isEmpty()) continue;
            SCOPED_TRACE(name.toStdString());
            ++pictures;
            ASSERT_TRUE(p.value(QLatin1String(bytesKey)).canConvert<QByteArray>()) << "loaded into the preset";
            const QByteArray bytes = p.value(QLatin1String(bytesKey)).toByteArray();
            EXPECT_EQ(ThemePresetPictures::bytes(name), bytes) << "drawn the same each time";
            const QImage image = QImage::fromData(bytes);
            ASSERT_FALSE(image.isNull());
            // Compares both sides as yes or no, so a PNG signature under a .jpg name fails just as
            // a .png name without the signature does.
            EXPECT_EQ(bytes.startsWith("\x89PNG"), name.endsWith(QLatin1String(".png")));
            EXPECT_EQ(bytes.startsWith("\xFF\xD8"), name.endsWith(QLatin1String(".jpg")));
            if (QLatin1String(asset) == QLatin1String("bgAsset")) {
                EXPECT_GE(image.width(), 960);
            }
        }
    }
    // Counts backgrounds and logos together. Without a fixed number the test would also pass if
    // the names were empty and the loop skipped them.
    EXPECT_EQ(pictures, 7);
    EXPECT_EQ(ThemePresetPictures::bytes(QStringLiteral("assets/images/other.jpg")), std::nullopt);
}

TEST_F(ThemeViewModel, AssetsThatFailToLoadLeaveThePresetPicturesAndSavedThemes) {
    {
        // Saved by a view model whose assets do load, and destroyed before the next one starts, so
        // the theme can reach the second one only through the preferences.
        auto first = make();
        test::run(first->init());
        test::run(first->saveCustomTheme(QStringLiteral("Mine")));
    }
    // The loader throws during init, which must catch it: an exception that got out would end the
    // test and, in use, cost the editor its presets and saved themes too.
    auto vm = make([]() -> HotspotThemeAssets { throw AppException(QStringLiteral("no template")); });
    test::run(vm->init());
    EXPECT_FALSE(vm->previewHtml()) << "no page without the template";
    ASSERT_EQ(vm->presets().size(), 10);
    EXPECT_TRUE(vm->presets()[1].value(QStringLiteral("bgBytes")).canConvert<QByteArray>()) << "Coffee House's photo";
    ASSERT_EQ(vm->customThemes().size(), 1);
    EXPECT_EQ(vm->customThemes()[0].value(QStringLiteral("name")).toString(), QStringLiteral("Mine"));
}

TEST_F(ThemeViewModel, OnLoginScriptsAreRefreshedOnTheRouterUploadedTo) {
    selected = record(QStringLiteral("r1"));
    auto vm = make();
    test::run(vm->init());
    ThemeApplyOptions pinned;
    pinned.pinned = record(QStringLiteral("r2"));
    ASSERT_TRUE(test::run(vm->applyToRouter(pinned)));
    // The hold is looked up for the pinned router as well. Asking about r1 and then refreshing r2
    // could change scripts on a router that is held.
    EXPECT_EQ(heldAskedFor, QStringList{QStringLiteral("r2")});
    EXPECT_EQ(refreshedOn, QStringList{QStringLiteral("r2")}) << "not the selected router's channel";
    ASSERT_TRUE(test::run(vm->applyToRouter()));
    EXPECT_EQ(refreshedOn, (QStringList{QStringLiteral("r2"), QStringLiteral("r1")}));
}

TEST_F(ThemeViewModel, ReapplyPutsBackTheRoutersOwnLookWithoutWritingItsLookFile) {
    selected = record(QStringLiteral("r1"));
    {
        auto first = make();
        test::run(first->init());
        first->update(gradientTheme());
        ASSERT_TRUE(test::run(first->applyToRouter()));
    }
    const QByteArray look = file(QStringLiteral("theme.json"));
    const QByteArray background = file(QStringLiteral("img/bg.jpg"));
    ASSERT_FALSE(look.isEmpty());
    // Without the local snapshot the look can come only from the router's own theme.json and
    // pictures.
    test::run(prefs->remove(LastUploadedThemeStore::keyFor(QStringLiteral("r1"))));
    clock.advance(std::chrono::minutes(10));

    auto vm = make();
    // Called without init(), so a re-apply has to load what it needs by itself.
    EXPECT_EQ(test::run(vm->reapplyRouterLook()), ThemeReapply::appliedRouterLook)
        << vm->error().value_or(QString()).toStdString();
    EXPECT_EQ(vm->config().shopName, QStringLiteral("Rose Cafe"));
    EXPECT_EQ(vm->config().description, QStringLiteral("Fast Wi-Fi"));
    EXPECT_EQ(vm->config().buttonGradient, gradientTheme().buttonGradient);
    EXPECT_EQ(vm->config().businessLogoBytes, gradientTheme().businessLogoBytes);
    EXPECT_EQ(file(QStringLiteral("theme.json")), look) << "the look file is not rewritten";
    EXPECT_EQ(file(QStringLiteral("img/bg.jpg")), background);
    const QString marker = QString::fromUtf8(file(QStringLiteral("quillmeade-version.txt")));
    // The clock moved ten minutes, from 09:30:05.123 to 09:40:05.123, while the look file kept its
    // bytes. The marker must therefore have been written again with the new time and the old hash.
    EXPECT_EQ(marker, themeMarkerBody(clock.now(), themeLookHash(look))) << "same hash, new time";
}

TEST_F(ThemeViewModel, ReapplyOfADefaultMarkerTakesTheRecordsShopName) {
    selected = record(QStringLiteral("r1"));
    // This marker names the default look and carries no hash, so there is no look file to read and
    // the theme has to be built from the record.
    put(QStringLiteral("quillmeade-version.txt"), "qm-status-default\n");
    auto vm = make();
    HotspotThemeChanges c;
    // An edit not yet uploaded, which must not slip into the re-apply: the router should get its
    // own look back, not the editor's draft.
    c.shopName = QStringLiteral("Edited");
    vm->edit(c);
    EXPECT_EQ(test::run(vm->reapplyRouterLook()), ThemeReapply::appliedDefault)
        << vm->error().value_or(QString()).toStdString();
    EXPECT_EQ(vm->config().shopName, QStringLiteral("Lucky Tea"));
    EXPECT_EQ(vm->config().buttonColor, HotspotThemeConfig{}.buttonColor);
    EXPECT_TRUE(file(QStringLiteral("login.html")).contains("<title>Lucky Tea</title>"));
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/profile")).value(0).value(QStringLiteral("html-directory")),
              QStringLiteral("hotspot"))
        << "a re-apply points the hotspot nowhere new";
}

TEST_F(ThemeViewModel, ReapplyOfAForeignPageUploadsNothing) {
    selected = record(QStringLiteral("r1"));
    // A login page without a marker beside it belongs to someone else. The re-apply must leave it
    // alone and must not add a marker, since a later re-apply would then take the page for one of
    // ours.
    put(QStringLiteral("login.html"), "<html><head><title>Other</title></head><body>theirs</body></html>");
    auto vm = make();
    EXPECT_EQ(test::run(vm->reapplyRouterLook()), ThemeReapply::noLook);
    EXPECT_EQ(file(QStringLiteral("login.html")),
              QByteArray("<html><head><title>Other</title></head><body>theirs</body></html>"));
    EXPECT_TRUE(file(QStringLiteral("quillmeade-version.txt")).isEmpty());
    EXPECT_FALSE(vm->lastResult().has_value());

    selected.reset();
    EXPECT_EQ(test::run(vm->reapplyRouterLook()), ThemeReapply::noLook) << "no router selected";
}

TEST_F(ThemeViewModel, SavedThemesAndPicks) {
    auto vm = make();
    test::run(vm->init());
    vm->update(gradientTheme());
    test::run(vm->saveCustomTheme(QStringLiteral("Mine")));
    // With one saved theme only index 0 exists, so -1 and 1 lie just outside on either side and
    // must be ignored.
    test::run(vm->deleteCustomTheme(-1));
    test::run(vm->deleteCustomTheme(1));
    auto again = make();
    test::run(again->init());
    ASSERT_EQ(again->customThemes().size(), 1);
    again->applyTheme(again->customThemes().first());
    EXPECT_EQ(again->config().shopName, QStringLiteral("Rose Cafe"));
    EXPECT_FALSE(again->config().backgroundGradient.has_value()) << "saved themes keep no gradients";
    test::run(again->deleteCustomTheme(0));
    EXPECT_TRUE(again->customThemes().isEmpty());
    EXPECT_TRUE(prefs->getStringList(QString::fromLatin1(HotspotThemeViewModel::kSavedThemesKey))
                    .value_or(QStringList{QStringLiteral("unset")})
                    .isEmpty());

    // The revision tells listeners that the config changed, so it must stand still after a
    // cancelled pick and after an empty file.
    const int revision = again->revision();
    EXPECT_EQ(test::run(again->pickBackground()), std::nullopt) << "a cancelled pick";
    EXPECT_EQ(again->revision(), revision);
    QFile empty(home.path() + QStringLiteral("/empty.jpg"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    picked = empty.fileName();
    // The two outcomes differ for the caller: a cancelled pick returns no error, while an empty
    // file returns a code that can be shown.
    EXPECT_EQ(test::run(again->pickBackground()), QStringLiteral("empty"));
    EXPECT_EQ(again->revision(), revision) << "an empty file changes nothing";
    EXPECT_FALSE(again->isPicking());
    QFile photo(home.path() + QStringLiteral("/photo.jpg"));
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write(QByteArray(300 * 1024, 'P'));
    photo.close();
    picked = photo.fileName();
    EXPECT_EQ(test::run(again->pickBackground()), std::nullopt);
    EXPECT_TRUE(again->config().useBackgroundPhoto);
    EXPECT_EQ(again->config().backgroundBytes->size(), 300 * 1024) << "a background is compressed only at upload";
}

} // namespace hotspot_theme_view_model_tests
} // namespace qm
