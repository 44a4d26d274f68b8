// The theme upload and read-back on the simulator's SSH side.
#include "features/hotspot_theme/api/hotspot_theme_uploader.h"

#include "core/services/prefs/preferences_store.h"
#include "features/hotspot_theme/api/last_uploaded_theme_store.h"

#include "features/hotspot_theme/model/hotspot_theme_html.h"
#include "features/hotspot_theme/service/theme_image_codec.h"
#include "tests/support/fake_clock.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tests/support/theme_sim_router.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_ssh.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm {
namespace hotspot_theme_uploader_tests {

// Shared by the simulated router's setup and the connection requests, so a login fails only if one
// of the two is changed alone.
constexpr const char* kPassword = "Rtr-Pass-1";

// Computes each colour from the pixel's coordinates, so the same size and quality give the same
// picture on each call. Pixel (40, 20) gets red 280 % 256 = 24, green 260 % 256 = 4 and blue (40 ^
// 20) * 3 = 180. The busy pattern compresses badly, which the codec test needs to get inputs above
// its size limit.
QByteArray jpegOf(int w, int h, int quality = 95) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        // Writing whole QRgb values is right for Format_RGB32, which keeps a pixel in 32 bits. A
        // packed format such as RGB888 would need another way of writing.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = qRgb((x * 7) % 256, (y * 13) % 256, ((x ^ y) * 3) % 256);
    }
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "JPG", quality);
    return out;
}

// Runs the uploader over a real SSH session to a simulated router, once with a flash disk and once
// without. The parameter decides where the theme directory must lie, and dir() states that
// expectation apart from the uploader's own choice. Tests open a session with open(), run an
// upload through it, and then look at the simulator's files with file(), which bypasses SSH. A
// fault in the read path therefore can't hide a fault in the write path.
class ThemeUpload : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        test::addThemeRouter(router, QString::fromLatin1(kPassword),
                             {QStringLiteral("default"), QStringLiteral("hsprof1")});
        // The disk has to exist before a test uploads, because the theme then belongs under flash/
        // instead of at the root.
        if (flash()) sim::addFlashDisk(router);
        server = std::make_unique<sim::SimSshServer>(router);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // connect to a server that isn't listening.
        ASSERT_TRUE(server->listen()) << server->errorString().toStdString();
    }
    bool flash() const { return GetParam(); }
    QString dir() const {
        return flash() ? QStringLiteral("flash/quillmeade-theme") : QStringLiteral("quillmeade-theme");
    }
    QByteArray file(const QString& name) { return sim::simFileBytes(router, dir() + QLatin1Char('/') + name); }

    std::unique_ptr<SshThemeTransport> open() {
        ThemeTransportRequest r;
        r.routerAddress = QStringLiteral("192.168.88.1");
        r.user = QStringLiteral("admin");
        r.password = QString::fromLatin1(kPassword);
        ThemeTransportSeams s;
        s.endpoints = [this](const QString&) {
            RouterEndpoint e;
            e.host = QStringLiteral("127.0.0.1");
            e.sshPort = server->port();
            return e;
        };
        return test::run(SshThemeTransport::connect(r, s));
    }
    // The 64 by 48 photo stays far below the 204800 bytes at which the codec starts to decode, so
    // the uploaded bytes can be compared with the originals. The logo is 512 filler bytes and not
    // a picture; its length comes back as logoSize in theme.json.
    HotspotThemeConfig photoTheme() const {
        HotspotThemeConfig t;
        t.shopName = QStringLiteral("Tea House");
        t.useBackgroundPhoto = true;
        t.backgroundBytes = jpegOf(64, 48);
        t.showBusinessLogo = true;
        t.businessLogoBytes = QByteArray(512, 'L');
        return t;
    }

    // The odd 123 milliseconds show whether the marker's time keeps its fraction. After a five
    // minute advance the marker reads 09:35:05.123.
    FakeClock clock{QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5, 123), Qt::UTC)};
    sim::SimRouter router;
    // Declared after the router it is built on, so it is destroyed first, while that router still
    // exists.
    std::unique_ptr<sim::SimSshServer> server;
};

TEST_P(ThemeUpload, WritesChecksAndPointsEveryProfileAtTheDirectory) {
    auto session = open();
    HotspotThemeUploader up(*session, HotspotThemeAssets::load(), clock);
    QList<ThemeUploadStep> steps;
    const HotspotThemeConfig theme = photoTheme();
    // The flag after the theme asks for activation, and the string is the version that ends up in
    // the page's picture address. No kept hash is given, so the look file and pictures are written
    // afresh.
    const ThemeUploadResult r = test::run(up.apply(theme, true, false, QStringLiteral("1765704605123"), std::nullopt,
                                                   [&steps](ThemeUploadStep s) { steps << s; }));
    EXPECT_EQ(r.directory, dir());
    EXPECT_EQ(r.background, theme.backgroundBytes) << "a small photo is not recompressed";
    using S = ThemeUploadStep;
    // The order matters: verifying comes before cleaning and activating, so nothing is removed and
    // no profile is moved until the sizes have been checked. There is no connecting step, because
    // the session was opened before the uploader got it.
    EXPECT_EQ(steps, (QList<S>{S::preparing, S::compressing, S::creatingDirs, S::uploadingHtml, S::uploadingLogo,
                               S::uploadingBackground, S::uploadingAssets, S::verifying, S::cleaning, S::activating,
                               S::done}));
    EXPECT_EQ(file(QStringLiteral("status.html")),
              HotspotThemeHtml::status(theme, QStringLiteral("1765704605123"), true).toUtf8());
    // The version in the query makes the address differ from one upload to the next, so a browser
    // doesn't show a background it cached earlier.
    EXPECT_TRUE(file(QStringLiteral("login.html")).contains("img/bg.jpg?v=1765704605123"));
    EXPECT_EQ(file(QStringLiteral("img/bg.jpg")), *theme.backgroundBytes);
    EXPECT_EQ(file(QStringLiteral("img/business_logo.png")), *theme.businessLogoBytes);
    EXPECT_EQ(file(QStringLiteral("md5.js")), DefaultThemeBuilder::asset(QStringLiteral("md5.js")));
    const QByteArray look = file(QStringLiteral("theme.json"));
    EXPECT_TRUE(look.contains("\"logoSize\":512"));
    const QString marker = QString::fromUtf8(file(QStringLiteral("quillmeade-version.txt")));
    // The hash is taken over the look file's bytes as they lie on the router, so the marker ties
    // itself to that exact file. Even a change of spacing in theme.json would have to come with a
    // new marker.
    EXPECT_EQ(marker, themeMarkerBody(clock.now(), themeLookHash(look)));
    for (const auto& p : router.items(QStringLiteral("/ip/hotspot/profile")))
        EXPECT_EQ(p.value(QStringLiteral("html-directory")), dir());
    EXPECT_EQ(session->openClients(), 0) << "a good upload closes its session";

    // The finished upload closed the first session, so reading back needs a new one. After a
    // failed upload the tests close the session themselves.
    auto again = open();
    HotspotThemeUploader back(*again, HotspotThemeAssets::load(), clock);
    EXPECT_EQ(test::run(back.readMarker()), marker);
    EXPECT_TRUE(test::run(back.servesLook(theme)));
    HotspotThemeConfig other = theme;
    other.buttonColor = QColor::fromRgba(0xFF28A745);
    EXPECT_FALSE(test::run(back.servesLook(other)));
    // The caller passes the hash it expects, normally from the marker. A look file with another
    // hash is treated as no look, which keeps a marker and a look from different uploads from
    // being mixed.
    const std::optional<RouterLook> read = test::run(back.readLook(themeLookHash(look)));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->logo, theme.businessLogoBytes);
    EXPECT_EQ(read->background, theme.backgroundBytes);
    EXPECT_EQ(read->entry.value(QStringLiteral("shopName")).toString(), QStringLiteral("Tea House"));
    EXPECT_FALSE(test::run(back.readLook(QStringLiteral("0000")))) << "another hash gives no look";
    again->close();
}

TEST_P(ThemeUpload, AKeptHashKeepsTheLookFileAndPictures) {
    auto first = open();
    const HotspotThemeConfig theme = photoTheme();
    test::run(HotspotThemeUploader(*first, HotspotThemeAssets::load(), clock)
                  .apply(theme, true, false, QStringLiteral("1"), std::nullopt));
    const QByteArray look = file(QStringLiteral("theme.json"));
    clock.advance(std::chrono::minutes(5));
    // This theme has neither photo nor logo, so pictures still on the router after the upload are
    // there because of the kept hash and not because the theme asked for them.
    HotspotThemeConfig plain;
    auto second = open();
    QList<ThemeUploadStep> steps;
    test::run(HotspotThemeUploader(*second, HotspotThemeAssets::load(), clock)
                  .apply(plain, false, true, QStringLiteral("2"), themeLookHash(look),
                         [&steps](ThemeUploadStep s) { steps << s; }));
    EXPECT_EQ(file(QStringLiteral("theme.json")), look);
    EXPECT_EQ(file(QStringLiteral("img/bg.jpg")), *theme.backgroundBytes);
    EXPECT_EQ(file(QStringLiteral("img/business_logo.png")), *theme.businessLogoBytes);
    const QString marker = QString::fromUtf8(file(QStringLiteral("quillmeade-version.txt")));
    EXPECT_TRUE(marker.contains(QStringLiteral("look=") + themeLookHash(look)));
    EXPECT_TRUE(marker.contains(QStringLiteral("applied=2026-12-14T09:35:05.123Z")));
    EXPECT_TRUE(steps.contains(ThemeUploadStep::activating)) << "reported even without activating";
    EXPECT_FALSE(steps.contains(ThemeUploadStep::uploadingBackground));
}

TEST_P(ThemeUpload, AShortWriteFailsAndLeavesWholePages) {
    auto first = open();
    test::run(HotspotThemeUploader(*first, HotspotThemeAssets::load(), clock)
                  .apply(photoTheme(), true, false, QStringLiteral("1"), std::nullopt));
    const QByteArray oldLogin = file(QStringLiteral("login.html"));
    const QByteArray oldLogo = file(QStringLiteral("img/business_logo.png"));

    // Cuts this one file off at 100 bytes, so the write seems to go through and the loss shows
    // only when sizes are compared during verifying.
    server->setShortWrite(dir() + QStringLiteral("/status.html"), 100);
    HotspotThemeConfig plain;
    auto second = open();
    // A named uploader, since the captured task goes on running after its statement ends. The
    // temporaries used elsewhere are enough there, because test::run finishes the task within the
    // same statement.
    HotspotThemeUploader up(*second, HotspotThemeAssets::load(), clock);
    auto out = test::capture(up.apply(plain, true, false, QStringLiteral("2"), std::nullopt));
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->failedWith<ThemeUploadException>());
    // Counted in UTF-8 bytes, as the router counts them. The length of the QString would be too
    // small as soon as the page held a character outside ASCII.
    const qsizetype expected = HotspotThemeHtml::status(plain, QStringLiteral("2"), true).toUtf8().size();
    EXPECT_EQ(out->errorText(),
              QStringLiteral("status.html landed on the router at 100 bytes instead of %1. The upload "
                             "was incomplete — try again.")
                  .arg(expected));
    EXPECT_NE(file(QStringLiteral("login.html")), oldLogin) << "pages are overwritten in place";
    EXPECT_FALSE(file(QStringLiteral("login.html")).isEmpty());
    EXPECT_EQ(file(QStringLiteral("img/business_logo.png")), oldLogo) << "nothing is removed before the check";
    second->close();
}

TEST_P(ThemeUpload, RefusedStatAndAnUnlistableRoot) {
    server->refuseStat(dir() + QStringLiteral("/status.html"));
    auto session = open();
    HotspotThemeUploader uploader(*session, HotspotThemeAssets::load(), clock);
    auto out = test::capture(uploader.apply(HotspotThemeConfig{}, true, false, QStringLiteral("1"), std::nullopt));
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->errorText(),
              QStringLiteral("The router did not keep status.html. Nothing was changed on the hotspot "
                             "— try applying the theme again."));
    // The same refusal is told in two ways: statOrNull throws, so a refusal can't pass for a
    // missing file, while sizeOf gives no size. The upload above reports the file as not kept.
    EXPECT_THROW(test::run(session->statOrNull(dir() + QStringLiteral("/status.html"))), SshException);
    EXPECT_EQ(test::run(session->sizeOf(dir() + QStringLiteral("/status.html"))), std::nullopt);
    for (const auto& p : router.items(QStringLiteral("/ip/hotspot/profile")))
        EXPECT_EQ(p.value(QStringLiteral("html-directory")), QStringLiteral("hotspot")) << "not activated";
    session->close();

    server->setRootUnlistable(true);
    auto unlisted = open();
    HotspotThemeUploader up(*unlisted, HotspotThemeAssets::load(), clock);
    // Without a root listing the flash disk can't be seen, so the plain directory is the answer
    // for both parameters. That is why the name is spelled out here instead of taken from dir().
    EXPECT_EQ(test::run(up.themeDirectory()), QStringLiteral("quillmeade-theme"));
    EXPECT_FALSE(test::run(up.isGone(QStringLiteral("status.html")))) << "gone only when the root lists";
    unlisted->close();
}

// Bool() gives false and true, so each TEST_P above runs once at the root and once on flash.
INSTANTIATE_TEST_SUITE_P(FlashOrRoot, ThemeUpload, ::testing::Bool());

TEST(HotspotThemeAssets, TheProductLogoOfThePreviewIsTheLogoAsset) {
    const QByteArray logo = DefaultThemeBuilder::asset(QStringLiteral("img/logo.png"));
    ASSERT_FALSE(logo.isEmpty());
    EXPECT_TRUE(QImage::fromData(logo).width() > 0);
    EXPECT_EQ(HotspotThemeAssets::load().logoDataUri,
              QStringLiteral("data:image/png;base64,") + QString::fromLatin1(logo.toBase64()));
}

TEST(ThemeImageCodec, SizesAndFormats) {
    // The limit is 200 * 1024 = 204800 bytes, and this is the largest input below it. The next one
    // sits exactly on the limit, can't be decoded, and has to come back unchanged instead of
    // failing the upload.
    const QByteArray small(204799, 'x');
    EXPECT_EQ(test::run(ThemeImageCodec::compress(small)), small) << "not decoded below 200 KiB";
    const QByteArray notAPicture(204800, 'x');
    EXPECT_EQ(test::run(ThemeImageCodec::compress(notAPicture)), notAPicture);
    struct Case {
        int w, h, outW, outH;
    };
    // 4000x3000 shrinks by 0.36 on both sides to 1440x1080. The other two are long in one
    // direction only and keep their size, so one long side alone is no reason to scale.
    for (const Case& c : {Case{4000, 3000, 1440, 1080}, Case{3000, 900, 3000, 900}, Case{1000, 5000, 1000, 5000}}) {
        const QByteArray in = jpegOf(c.w, c.h, 100);
        // Below the limit the codec would hand the input back, and the later checks would say
        // nothing about re-encoding.
        ASSERT_GE(in.size(), 204800) << c.w;
        const QByteArray out = test::run(ThemeImageCodec::compress(in));
        const QImage image = QImage::fromData(out, "JPG");
        EXPECT_EQ(image.size(), QSize(c.outW, c.outH)) << c.w << "x" << c.h;
        EXPECT_LT(out.size(), in.size()) << "re-encoded at quality 70";
    }
    QImage png(600, 600, QImage::Format_ARGB32);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x) png.setPixel(x, y, qRgba(x % 256, (x * y) % 256, y % 256, 200));
    QByteArray pngBytes;
    QBuffer b(&pngBytes);
    b.open(QIODevice::WriteOnly);
    // Quality 100 asks Qt for the least PNG compression, which keeps 600 * 600 pixels of four
    // bytes well above the limit.
    png.save(&b, "PNG", 100);
    ASSERT_GE(pngBytes.size(), 204800);
    EXPECT_TRUE(test::run(ThemeImageCodec::compress(pngBytes)).startsWith("\xFF\xD8")) << "a large PNG becomes JPEG";
}

TEST(LastUploadedThemeStore, SnapshotsAndMarkersPerRouter) {
    QTemporaryDir home;
    PreferencesStore prefs(home.path() + QStringLiteral("/prefs.json"));
    LastUploadedThemeStore store(prefs);
    test::run(store.save(QString(), QJsonObject{{QStringLiteral("shopName"), QStringLiteral("Tea")}}));
    test::run(store.rememberLookDiffers(QString(), QStringLiteral("qm-status-v4")));
    EXPECT_TRUE(prefs.keys().isEmpty()) << "an empty router identifier stores nothing";
    EXPECT_FALSE(store.has(QString()));
    EXPECT_FALSE(store.load(QString()));

    test::run(store.save(QStringLiteral("r1"), QJsonObject{{QStringLiteral("shopName"), QStringLiteral("Tea")}}));
    EXPECT_TRUE(prefs.contains(QStringLiteral("last_uploaded_theme_r1")));
    EXPECT_TRUE(store.has(QStringLiteral("r1")));
    EXPECT_FALSE(store.has(QStringLiteral("r2")));
    EXPECT_EQ(store.load(QStringLiteral("r1"))->value(QStringLiteral("shopName")).toString(), QStringLiteral("Tea"));
    // Writes a JSON array behind the store's back. has() looks only for the key, while load() also
    // wants an object, so callers must still check the result of load() after has() said yes.
    test::run(prefs.setString(LastUploadedThemeStore::keyFor(QStringLiteral("r3")), QStringLiteral("[1,2]")));
    EXPECT_TRUE(store.has(QStringLiteral("r3")));
    EXPECT_FALSE(store.load(QStringLiteral("r3"))) << "an array is no snapshot";

    EXPECT_FALSE(store.lookDiffersAt(QStringLiteral("r1")));
    // The remembered marker has its own key beside the snapshot's, so saving a snapshot for r1
    // doesn't set it. The whole text is kept, line break included, so it can be compared with a
    // marker read later.
    test::run(store.rememberLookDiffers(QStringLiteral("r1"), QStringLiteral("qm-status-v4\nlook=ab")));
    EXPECT_EQ(store.lookDiffersAt(QStringLiteral("r1")), QStringLiteral("qm-status-v4\nlook=ab"));
    EXPECT_TRUE(prefs.contains(QStringLiteral("theme_look_differs_r1")));
}

} // namespace hotspot_theme_uploader_tests
} // namespace qm
