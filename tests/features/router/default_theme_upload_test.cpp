#include "features/router/service/default_theme_upload.h"

#include "features/hotspot_theme/api/default_theme.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/theme_sim_router.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_ssh.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <gtest/gtest.h>

namespace qm {
namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(DefaultThemeLook, LookFileMarkerAndPages) {
    const QDateTime t(QDate(2026, 12, 14), QTime(9, 30, 5, 123), Qt::UTC);
    const QByteArray look = themeLookBytes(themeLookEntryOf(HotspotThemeConfig{}), t);
    const QJsonObject o = QJsonDocument::fromJson(look).object();
    EXPECT_EQ(o.value(QStringLiteral("theme")).toString(), QStringLiteral("qm-theme-v1"));
    EXPECT_EQ(o.value(QStringLiteral("applied")).toString(), QStringLiteral("2026-12-14T09:30:05.123Z"));
    EXPECT_EQ(o.value(QStringLiteral("bgColor")).toString(), QStringLiteral("#ffffff"));
    EXPECT_EQ(o.value(QStringLiteral("textColor")).toString(), QStringLiteral("#343a40"));
    EXPECT_EQ(o.value(QStringLiteral("buttonColor")).toString(), QStringLiteral("#007bff"));
    EXPECT_TRUE(o.value(QStringLiteral("bgSize")).isNull());
    EXPECT_EQ(o.value(QStringLiteral("shopName")).toString(), QStringLiteral("Wifi Shop"));
    EXPECT_TRUE(look.startsWith("{\"applied\":")) << "keys sorted, compact";
    const QString hash = themeLookHash(look);
    EXPECT_EQ(hash.size(), 40);
    EXPECT_EQ(themeMarkerBody(t, hash),
              QStringLiteral("qm-status-v4\ntheme=qm-theme-v1\napplied=2026-12-14T09:30:05.123Z\nlook=") + hash +
                  QLatin1Char('\n'));
    const QString login = DefaultThemeBuilder::generateLoginHtml();
    EXPECT_TRUE(login.contains(QStringLiteral("<title>Wifi Shop</title>")));
    EXPECT_TRUE(login.contains(QStringLiteral("hexMD5('$(chap-id)'"))) << "the portal login script";
    EXPECT_FALSE(login.contains(QStringLiteral("{{"))) << "every placeholder filled";
    for (const char* a : {"md5.js", "redirect.html", "errors.txt", "img/qm-logo.png", "login.html"})
        EXPECT_FALSE(DefaultThemeBuilder::asset(QString::fromLatin1(a)).isEmpty()) << a;
    EXPECT_TRUE(DefaultThemeBuilder::logoutHtml().contains(QStringLiteral("Log in Again")));
    EXPECT_TRUE(DefaultThemeBuilder::aloginHtml().contains(QStringLiteral("Check Status")));
    EXPECT_TRUE(DefaultThemeBuilder::errorHtml().contains(QStringLiteral("$(error)")));
}

class ThemeUploadToOpenSsh : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(sshd.start(&error)) << error.toStdString();
    }
    SshEndpoint endpoint() const {
        SshEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = sshd.port();
        e.user = sshd.user();
        e.privateKeyPem = sshd.clientKey();
        return e;
    }
    FakeClock clock;
    test::LocalSshd sshd;
};

TEST_F(ThemeUploadToOpenSsh, FilesLandButAShellCannotActivateThem) {
    const QString dir = sshd.root() + QStringLiteral("/quillmeade-theme");
    QDir().mkpath(dir + QStringLiteral("/img"));
    for (const char* old : {"login.html", "radvert.html", "img/logo.png", "mine.txt"}) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(old));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    DefaultThemeUpload upload(clock);
    EXPECT_FALSE(test::run(upload.upload(endpoint()))) << "the activation did not land";
    EXPECT_TRUE(upload.failure().contains(QStringLiteral("hotspot"))) << upload.failure().toStdString();
    EXPECT_EQ(upload.directory(), QStringLiteral("quillmeade-theme")) << "no flash folder at the root";
    EXPECT_EQ(readFile(dir + QStringLiteral("/login.html")), DefaultThemeBuilder::generateLoginHtml().toUtf8());
    for (const char* f : {"status.html", "logout.html", "error.html", "alogin.html", "md5.js", "redirect.html",
                          "errors.txt", "img/qm-logo.png", "theme.json", "quillmeade-version.txt"})
        EXPECT_TRUE(QFile::exists(dir + QLatin1Char('/') + QLatin1String(f))) << f;
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/radvert.html")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/img/logo.png")));
    EXPECT_EQ(readFile(dir + QStringLiteral("/mine.txt")), QByteArray("old")) << "files not in the list stay";
    const QString marker = QString::fromUtf8(readFile(dir + QStringLiteral("/quillmeade-version.txt")));
    EXPECT_TRUE(marker.endsWith(QStringLiteral("look=") + themeLookHash(readFile(dir + QStringLiteral("/theme.json"))) +
                                QLatin1Char('\n')));
}

TEST_F(ThemeUploadToOpenSsh, ARefusedLoginIsFalse) {
    SshEndpoint e = endpoint();
    e.privateKeyPem.clear();
    e.password = QStringLiteral("wrong");
    DefaultThemeUpload upload(clock);
    EXPECT_FALSE(test::run(upload.upload(e)));
    EXPECT_FALSE(upload.failure().contains(QStringLiteral("wrong")));
}

// The default upload on the router's own SSH side, through the theme uploader.
class DefaultThemeOnTheSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        test::addThemeRouter(router, kPass);
        sim::addFlashDisk(router);
        server = std::make_unique<sim::SimSshServer>(router);
        ASSERT_TRUE(server->listen());
    }
    SshEndpoint endpoint() const {
        SshEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = server->port();
        e.user = QStringLiteral("admin");
        e.password = kPass;
        return e;
    }
    QByteArray file(const char* name) {
        return sim::simFileBytes(router, QStringLiteral("flash/quillmeade-theme/") + QLatin1String(name));
    }
    const QString kPass = QStringLiteral("Rtr-Pass-3");
    FakeClock clock;
    sim::SimRouter router;
    std::unique_ptr<sim::SimSshServer> server;
};

TEST_F(DefaultThemeOnTheSimulator, LandsVerifiedAndPointsTheHotspotAtIt) {
    DefaultThemeUpload upload(clock);
    ASSERT_TRUE(test::run(upload.upload(endpoint()))) << upload.failure().toStdString();
    EXPECT_EQ(upload.directory(), QStringLiteral("flash/quillmeade-theme"));
    EXPECT_EQ(file("login.html"), DefaultThemeBuilder::generateLoginHtml().toUtf8())
        << "the default page, not a themed one";
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/profile")).value(0).value(QStringLiteral("html-directory")),
              QStringLiteral("flash/quillmeade-theme"));
    EXPECT_TRUE(file("quillmeade-version.txt").startsWith("qm-status-v4\n"));
}

TEST_F(DefaultThemeOnTheSimulator, AShortWriteFailsAndLeavesWholePages) {
    DefaultThemeUpload first(clock);
    ASSERT_TRUE(test::run(first.upload(endpoint())));
    const QByteArray login = file("login.html");
    server->setShortWrite(QStringLiteral("flash/quillmeade-theme/status.html"), 100);
    DefaultThemeUpload upload(clock);
    EXPECT_FALSE(test::run(upload.upload(endpoint())));
    EXPECT_TRUE(
        upload.failure().startsWith(QStringLiteral("status.html landed on the router at 100 bytes instead of ")))
        << upload.failure().toStdString();
    EXPECT_EQ(file("login.html"), login) << "pages are overwritten in place, never emptied first";
    EXPECT_FALSE(file("md5.js").isEmpty());
}

// The enrolment's debug lines written while it lives.
class EnrolmentLines {
public:
    EnrolmentLines() {
        QLoggingCategory::setFilterRules(QStringLiteral("qm.enrolment.debug=true"));
        lines().clear();
        previous_ = qInstallMessageHandler(&EnrolmentLines::handle);
    }
    ~EnrolmentLines() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList with(const QString& part) const { return lines().filter(part); }

private:
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& msg) { lines() << msg; }
    QtMessageHandler previous_ = nullptr;
};

// The look file or the marker refused by the router: the upload says so and
// goes on, so the pages are still checked and the hotspot pointed at them; an
// earlier upload's marker goes with the other old files.
TEST(DefaultThemeWithoutMarker, ARefusedLookFileOrMarkerIsToldAndThePagesAreStillActivated) {
    const QString dir = QStringLiteral("flash/quillmeade-theme/");
    for (const char* refused : {"quillmeade-version.txt", "theme.json"}) {
        SCOPED_TRACE(refused);
        const QString pass = QStringLiteral("Rtr-Pass-4");
        FakeClock clock;
        sim::SimRouter router;
        test::addThemeRouter(router, pass);
        sim::addFlashDisk(router);
        sim::SimSshServer server(router);
        ASSERT_TRUE(server.listen());
        SshEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = server.port();
        e.user = QStringLiteral("admin");
        e.password = pass;
        DefaultThemeUpload first(clock);
        ASSERT_TRUE(test::run(first.upload(e))) << first.failure().toStdString();
        ASSERT_FALSE(sim::simFileBytes(router, dir + QStringLiteral("quillmeade-version.txt")).isEmpty());
        const QString profile =
            router.items(QStringLiteral("/ip/hotspot/profile")).value(0).value(QStringLiteral(".id"));
        router.updateItem(QStringLiteral("/ip/hotspot/profile"), profile,
                          {{QStringLiteral("html-directory"), QStringLiteral("hotspot")}});

        server.refuseWrite(dir + QLatin1String(refused));
        const EnrolmentLines log;
        DefaultThemeUpload upload(clock);
        EXPECT_TRUE(test::run(upload.upload(e))) << upload.failure().toStdString();
        ASSERT_TRUE(upload.markerFailure().has_value());
        const QStringList told = log.with(QStringLiteral("⚠️ Failed to write the theme marker:"));
        ASSERT_EQ(told.size(), 1) << log.with(QString()).join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(told[0].contains(*upload.markerFailure())) << told[0].toStdString();
        EXPECT_TRUE(log.with(QStringLiteral("✅ Default theme uploaded & activated successfully!")).size() == 1);
        EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/profile")).value(0).value(QStringLiteral("html-directory")),
                  QStringLiteral("flash/quillmeade-theme"))
            << "the activation was sent";
        EXPECT_EQ(sim::simFileBytes(router, dir + QStringLiteral("login.html")),
                  DefaultThemeBuilder::generateLoginHtml().toUtf8());
        EXPECT_TRUE(sim::simFileBytes(router, dir + QStringLiteral("quillmeade-version.txt")).isEmpty())
            << "no marker of an earlier upload is left to vouch for these pages";
    }
}

} // namespace
} // namespace qm
