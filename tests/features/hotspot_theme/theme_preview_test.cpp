// The theme editor's preview pane and its web view.
#include "features/hotspot_theme/view_desktop/hotspot_theme_preview.h"
#include "features/hotspot_theme/view_desktop/theme_web_module.h"
#include "features/hotspot_theme/web/theme_web_abi.h"
#include "features/hotspot_theme/web/theme_web_view.h"

#include "core/widgets/toast/app_toast.h"
#include "tests/support/test_support.h"

#include "tests/support/module_file_cases.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <QApplication>
#include <gtest/gtest.h>

#include <unistd.h>

namespace qm {
namespace theme_preview_tests {

// Stands in for the web view: it draws nothing and keeps each pushed page in order, so a test can
// count loads.
class CountingView final : public ThemePageView {
public:
    using ThemePageView::ThemePageView;
    void showPage(const QString& html) override { pages << html; }
    QStringList pages;
};

// A preview pane with all its seams replaced. Set the fields first, then call make(), then wait
// with settled(). The seams capture this, so the object must stay where it is. The pane is
// declared last and so is destroyed first, while the fields its seams use still exist.
struct Pane {
    // What the probe reports; nullopt means no runtime.
    std::optional<QString> version = QStringLiteral("102.0.5005.177");
    bool probeThrows = false;
    // The answer of the URL opener; false means the system had no program for the address.
    bool handlerTakes = true;
    QList<QUrl> opened;
    // Null until the pane asks for its page view, which is how tests see that none was made.
    CountingView* view = nullptr;
    QTemporaryDir temp;
    std::unique_ptr<HotspotThemePreview> pane;

    HotspotThemePreview& make() {
        HotspotThemePreview::Seams s;
        s.runtimeVersion = [this]() -> QCoro::Task<std::optional<QString>> {
            // Thrown inside a coroutine, so the pane meets it when it awaits the probe.
            if (probeThrows) throw std::runtime_error("no environment");
            std::optional<QString> v = version;
            co_return v;
        };
        s.pageView = [this](QWidget* p) {
            view = new CountingView(p);
            return view;
        };
        s.openUrl = [this](const QUrl& url) {
            opened << url;
            return handlerTakes;
        };
        s.tempFolder = temp.path();
        pane = std::make_unique<HotspotThemePreview>(s);
        pane->resize(480, 640);
        // The pane's own show(page, stamp) hides the one from QWidget, so the base class has to be
        // named to make the widget visible.
        pane->QWidget::show();
        return *pane;
    }
    // The probe is a coroutine, so the pane starts in checking and leaves it only as events run.
    // False means the wait ran out.
    bool settled() {
        return test::spinUntil([this] { return pane->runtime() != HotspotThemePreview::Runtime::checking; });
    }
    QWidget* missingPanel() const { return pane->findChild<QWidget*>(QStringLiteral("themePreviewMissing")); }
    // Empty when the label is missing or hidden, so an old text in a hidden label does not count
    // as a shown error.
    QString errorLine() const {
        auto* l = pane->findChild<QLabel*>(QStringLiteral("themePreviewOpenError"));
        return l && l->isVisible() ? l->text() : QString();
    }
};

TEST(ThemePreview, OneLoadAStampAndThePageGivenBeforeTheViewIsPushedOnce) {
    Pane p;
    HotspotThemePreview& pane = p.make();
    // Given while the probe still runs: the pane must keep the page and push it once when the view
    // exists.
    pane.show(QStringLiteral("<title>A</title>"), 10);
    EXPECT_EQ(pane.runtime(), HotspotThemePreview::Runtime::checking);
    EXPECT_EQ(p.view, nullptr) << "no view while the probe runs";
    ASSERT_TRUE(p.settled());
    EXPECT_EQ(pane.runtime(), HotspotThemePreview::Runtime::available);
    ASSERT_TRUE(p.view);
    EXPECT_EQ(p.view->pages, QStringList{QStringLiteral("<title>A</title>")});
    // The stamp decides, so two more calls with 10 push nothing, while 11 below is pushed as a
    // second page.
    pane.show(QStringLiteral("<title>A</title>"), 10);
    pane.show(QStringLiteral("<title>A</title>"), 10);
    EXPECT_EQ(p.view->pages.size(), 1) << "an unchanged stamp loads nothing";
    pane.show(QStringLiteral("<title>A status</title>"), 11);
    EXPECT_EQ(p.view->pages.size(), 2) << "another page of the same config";
    EXPECT_EQ(p.view->pages.last(), QStringLiteral("<title>A status</title>"));
    // No page at all: the pane falls back to its text and does not leave the last page standing.
    pane.show(std::nullopt, 0);
    auto* building = pane.findChild<QLabel*>(QStringLiteral("themePreviewText"));
    ASSERT_TRUE(building);
    EXPECT_TRUE(building->isVisible()) << "no page: the building text";
    EXPECT_TRUE(p.opened.isEmpty());
}

TEST(ThemePreview, AFailedOrEmptyProbeShowsTheMissingPanel) {
    struct Case {
        const char* name;
        std::optional<QString> version;
        bool throws;
    };
    // A blank version counts as none. The failed case does carry a version, but the probe throws
    // before it is read.
    for (const Case& c : {Case{"none", std::nullopt, false}, Case{"empty", QStringLiteral(" "), false},
                          Case{"failed", QStringLiteral("1.0"), true}}) {
        SCOPED_TRACE(c.name);
        Pane p;
        p.version = c.version;
        p.probeThrows = c.throws;
        HotspotThemePreview& pane = p.make();
        pane.show(QStringLiteral("<p>x</p>"), 3);
        ASSERT_TRUE(p.settled());
        EXPECT_EQ(pane.runtime(), HotspotThemePreview::Runtime::missing);
        ASSERT_TRUE(p.missingPanel());
        EXPECT_TRUE(p.missingPanel()->isVisible());
        EXPECT_EQ(p.view, nullptr);
        auto* body = pane.findChild<QLabel*>(QStringLiteral("themePreviewMissingBody"));
        ASSERT_TRUE(body);
        EXPECT_FALSE(body->text().contains(QStringLiteral("WebView"))) << "names no platform component";
        // Wider than the box: the wrapped text still gets the height it needs.
        pane.resize(900, 640);
        // Lets the layout take up the new width before the label is measured.
        QApplication::processEvents();
        // heightForWidth gives the height the wrapped text needs at its present width; a smaller
        // label would cut lines off.
        EXPECT_GE(body->height(), body->heightForWidth(body->width())) << "the text is not clipped";
        EXPECT_TRUE(p.errorLine().isEmpty());
    }
}

// The web view's module as the build lays it out: the project folder beside
// the test programs' folder.
QString builtModule() {
    // Built from the program's folder and not the working directory, so the tests can be started
    // from anywhere.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../data/theme_web.so"));
}

TEST(ThemePreview, AModuleThatCannotLoadOrMakeItsViewShowsTheMissingPanel) {
    QTemporaryDir temp;
    // Nothing is written at this path, so loading from it must fail in both blocks.
    const QString notThere = temp.filePath(QStringLiteral("theme_web.so"));
    // No module: the pane's own probe, not a stand-in, finds none.
    {
        HotspotThemePreview::Seams s;
        s.modulePath = notThere;
        s.tempFolder = temp.path();
        HotspotThemePreview pane(s);
        pane.resize(480, 640);
        pane.QWidget::show();
        pane.show(QStringLiteral("<p>x</p>"), 1);
        ASSERT_TRUE(test::spinUntil([&] { return pane.runtime() != HotspotThemePreview::Runtime::checking; }));
        EXPECT_EQ(pane.runtime(), HotspotThemePreview::Runtime::missing);
        auto* title = pane.findChild<QLabel*>(QStringLiteral("themePreviewMissingTitle"));
        ASSERT_TRUE(title);
        EXPECT_TRUE(title->isVisible());
        EXPECT_EQ(title->text(), QStringLiteral("Live preview is not available"));
        EXPECT_FALSE(pane.findChild<QWidget*>(QStringLiteral("themePreviewView")));
    }
    // The runtime answers, but the module's view cannot be made: the same panel.
    {
        HotspotThemePreview::Seams s;
        s.modulePath = notThere;
        // The probe succeeds here but no pageView seam is set, so the pane has to go to the module
        // for its view and fails at that later step.
        s.runtimeVersion = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("102.0"); };
        s.tempFolder = temp.path();
        HotspotThemePreview pane(s);
        pane.resize(480, 640);
        pane.QWidget::show();
        pane.show(QStringLiteral("<p>x</p>"), 1);
        ASSERT_TRUE(test::spinUntil([&] { return pane.runtime() != HotspotThemePreview::Runtime::checking; }));
        EXPECT_EQ(pane.runtime(), HotspotThemePreview::Runtime::missing);
        auto* missing = pane.findChild<QWidget*>(QStringLiteral("themePreviewMissing"));
        ASSERT_TRUE(missing);
        EXPECT_TRUE(missing->isVisible());
        // Uses a new stamp, so the panel staying up is not just the effect of an unchanged page.
        pane.show(QStringLiteral("<p>y</p>"), 2);
        EXPECT_TRUE(missing->isVisible()) << "a later page does not ask again";
    }
}

// Only the build's own module, as a file no one else may write, with its
// entry point and this build's interface, is loaded.
TEST(ThemeWebModule, LoadsOnlyASafeModuleWithItsEntryPoint) {
    // Checked first, because refusals of a module that was not built would prove nothing.
    ASSERT_TRUE(QFileInfo::exists(builtModule())) << builtModule().toStdString();
    const test::ModuleFileCases files(builtModule(), QStringLiteral("data/theme_web.so"), "theme preview module");
    // A fatal failure inside a helper ends only the helper; this macro stops the test as well.
    ASSERT_NO_FATAL_FAILURE(files.expectEachRefused(&theme_web_module::load));
    // The built file and the private copy must both load, so a loader that refused everything
    // would not pass.
    for (const QString& path : {builtModule(), files.privateCopy}) {
        SCOPED_TRACE(path.toStdString());
        const auto api = theme_web_module::load(path);
        ASSERT_TRUE(api.ok()) << api.failure().text.toStdString();
        EXPECT_EQ(api.value()->abiVersion, QM_THEME_WEB_ABI_VERSION);
        EXPECT_FALSE(QString::fromLatin1(api.value()->runtimeVersion()).trimmed().isEmpty());
    }
    // Offscreen there is nothing to draw on: the module loads, the runtime is not offered.
    EXPECT_EQ(test::run(theme_web_module::runtimeVersion(builtModule())), std::nullopt);
}

TEST(ThemePreview, OpeningInTheBrowserWritesAPrivateCopyAndShowsTheFailure) {
    Pane p;
    // Without a runtime the pane shows its missing panel, and opening in the browser has to work
    // from there too.
    p.version = std::nullopt;
    p.handlerTakes = false;
    HotspotThemePreview& pane = p.make();
    // Called before a page was given, so there is nothing to write or open.
    pane.openInBrowser();
    EXPECT_TRUE(p.opened.isEmpty()) << "no page: nothing to open";
    pane.show(QStringLiteral("<p>first</p>"), 1);
    ASSERT_TRUE(p.settled());
    auto* button = pane.findChild<QPushButton*>(QStringLiteral("themePreviewOpenBrowser"));
    ASSERT_TRUE(button);
    button->click();
    EXPECT_EQ(p.errorLine(), QStringLiteral("Could not open the preview: the system had no handler for .html"));
    const QString copy = pane.browserCopy();
    {
        // The window offers the copy's folder.
        QWidget* bar = currentSnackBar(&pane);
        ASSERT_TRUE(bar);
        auto* text = bar->findChild<QLabel*>(QStringLiteral("floatingSnackBarText"));
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->text().contains(QStringLiteral("no program to open it"))) << text->text().toStdString();
        auto* folderAction = bar->findChild<QPushButton*>(QStringLiteral("floatingSnackBarAction"));
        ASSERT_TRUE(folderAction);
        folderAction->click();
        // The first entry is the copy itself, which was handed to the opener although it refused;
        // the second is the folder from the snack bar.
        ASSERT_EQ(p.opened.size(), 2);
        EXPECT_EQ(p.opened[1], QUrl::fromLocalFile(QFileInfo(copy).path()));
        // Drops the folder again so that the count below is about the copy alone.
        p.opened.removeLast();
        test::drainEvents();
    }
    EXPECT_TRUE(copy.endsWith(QStringLiteral("/quillmeade_theme_preview.html")));
    ASSERT_EQ(p.opened.size(), 1);
    EXPECT_EQ(p.opened[0], QUrl::fromLocalFile(copy));
    const QFileInfo folder(QFileInfo(copy).path());
    EXPECT_EQ(folder.path(), p.temp.path()) << "a folder of its own in the temporary folder";
    // In Qt's permission flags the two low hex digits are the group's and everyone else's bits, so
    // a zero under 0x0077 leaves rights to the owner only.
    EXPECT_EQ(folder.permissions() & 0x0077, 0) << "only the user opens the folder";
    EXPECT_EQ(QFileInfo(copy).permissions() & 0x0077, 0);

    // A link planted where the copy goes is replaced, its target left alone.
    const QString target = p.temp.path() + QStringLiteral("/target.txt");
    {
        QFile t(target);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("keep");
    }
    // QFile::link does not replace an existing file, so the old copy has to go before the link can
    // take its place.
    ASSERT_TRUE(QFile::remove(copy));
    ASSERT_TRUE(QFile::link(target, copy));
    p.handlerTakes = true;
    // A new page under a new stamp, so the text read back below can only come from the second
    // opening.
    pane.show(QStringLiteral("<p>second</p>"), 2);
    button->click();
    EXPECT_EQ(pane.browserCopy(), copy) << "the same file";
    EXPECT_TRUE(p.errorLine().isEmpty()) << "a successful opening clears the error";
    EXPECT_FALSE(QFileInfo(copy).isSymLink());
    QFile written(copy);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("<p>second</p>"));
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Writing through the link would have put the second page here in place of "keep".
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
}

TEST(ThemePreview, OnlyThePagesOwnDataIsAllowed) {
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const Case& c :
         {Case{"data:text/html;charset=UTF-8,%3Cp%3Ex", true}, Case{"about:blank", true},
          Case{"data:image/png;base64,QQ==", true}, Case{"http://192.168.88.1/login", false},
          Case{"https://127.0.0.1/x.png", false}, Case{"file:///etc/passwd", false}, Case{"ws://127.0.0.1:1/", false},
          Case{"qrc:/theme/login.html", false}, Case{"javascript:alert(1)", false}, Case{"about:settings", false}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(themePreviewAllows(QUrl(QString::fromLatin1(c.url))), c.allowed);
    }
}

// The real web view, offscreen: a page that reaches for the network, a file,
// a window and the program draws and fetches nothing.
TEST(ThemeWebPreview, APageThatReachesOutFetchesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    // The runtime's own code frees a page with a size ASan reports as a mismatch.
    GTEST_SKIP() << "runs in the build without the address sanitizer";
#endif
    // The runtime refuses a root process with its browser sandbox on.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QTcpServer server;
    // No port is given, so the system picks a free one and parallel runs do not clash; the page's
    // addresses are built from it below.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        // A bare connection already counts, even if no request follows.
        while (QTcpSocket* s = server.nextPendingConnection()) {
            ++connections;
            s->close();
        }
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    // arg() puts the base address in at each %1. The script writes its findings into the title:
    // window.open gives null when refused, which adds " alone", and " nobridge" means the page
    // sees no qt object. The change of location comes 10 ms later.
    const QString html =
        QStringLiteral("<html><head><title>Tea House</title><link rel=stylesheet href=\"%1a.css\">"
                       "<link rel=icon href=\"%1favicon.ico\"></head><body>"
                       "<img src=\"%1logo.png\"><img src=\"file:///etc/hostname\">"
                       "<iframe src=\"%1frame.html\"></iframe>"
                       "<script>fetch('%1fetch').catch(function(){});"
                       "var w = window.open('%1window');"
                       "document.title = document.title + (w ? ' opened' : ' alone') + "
                       "(typeof qt === 'undefined' ? ' nobridge' : ' bridge');"
                       "setTimeout(function(){ location.href = '%1away'; }, 10);</script></body></html>")
            .arg(base);
    auto view = std::make_unique<ThemeWebView>();
    view->resize(400, 600);
    view->show();
    bool finished = false;
    // The success flag is ignored: only the end of the load matters, as parts of the page are
    // meant to fail.
    QObject::connect(view->view(), &QWebEngineView::loadFinished, [&](bool) { finished = true; });
    view->showPage(html);
    ASSERT_TRUE(test::spinUntil([&] { return finished; }, std::chrono::seconds(30)));
    // The page tries eight addresses: style sheet, icon, two images, frame, fetch, window and the
    // later move. Five refusals are asked for as a minimum.
    ASSERT_TRUE(test::spinUntil([&] { return view->refused() >= 5; }, std::chrono::seconds(10)));
    QString title;
    // Waits for the script's own word, which proves that it ran; without that the zero connections
    // could come from a page that did nothing.
    ASSERT_TRUE(test::spinUntil([&] { return view->view()->title().contains(QStringLiteral("alone")); },
                                std::chrono::seconds(10)))
        << view->view()->title().toStdString();
    EXPECT_TRUE(view->view()->title().contains(QStringLiteral("nobridge")));
    // The predicate stays false, so this spends the full 300 ms and its result is not used. It
    // leaves time for the delayed move and for late connections to arrive before they are counted.
    test::spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(connections, 0);
    // A move that went through would leave an http address here, which themePreviewAllows refuses.
    EXPECT_TRUE(themePreviewAllows(view->view()->url())) << "no navigation away";
    // finished was declared after view and would be destroyed first, so the view goes now, while
    // the flag its signal writes to still exists.
    view.reset();
}

} // namespace theme_preview_tests
} // namespace qm
