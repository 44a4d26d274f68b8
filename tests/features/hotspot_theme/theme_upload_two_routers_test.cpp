// The theme upload on two routers: it goes to the router selected at the
// press, and when another router is selected while it runs, nothing more is
// written to the first and nothing at all to the second.
#include "core/services/prefs/preferences_store.h"
#include "core/widgets/toast/app_toast.h"
#include "features/hotspot_theme/view_desktop/hotspot_theme_desktop_view.h"
#include "features/hotspot_theme/viewmodel/hotspot_theme_view_model.h"
#include "tests/support/two_routers.h"

#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace theme_upload_two_routers_tests {

using namespace qm;
using namespace qm::test;

// A router's file system as its theme session sees it.
struct RouterFiles {
    QHash<QString, QByteArray> files;
    QStringList writes;
    std::function<void()> onWrite;
};

class MemoryThemeSession final : public ThemeUploadTransport {
public:
    explicit MemoryThemeSession(RouterFiles& fs) : fs_(fs) {}
    QCoro::Task<> run(QString command) override {
        wrote(QStringLiteral("run ") + command);
        co_return;
    }
    QCoro::Task<QByteArray> readFile(QString path) override {
        if (!fs_.files.contains(path)) throw AppException(QStringLiteral("no such file ") + path);
        QByteArray bytes = fs_.files.value(path);
        co_return bytes;
    }
    QCoro::Task<> writeFile(QString path, QByteArray bytes) override {
        fs_.files.insert(path, bytes);
        wrote(QStringLiteral("write ") + path);
        co_return;
    }
    QCoro::Task<std::optional<qint64>> sizeOf(QString path) override {
        std::optional<qint64> size;
        if (fs_.files.contains(path)) size = fs_.files.value(path).size();
        co_return size;
    }
    QCoro::Task<std::optional<qint64>> statOrNull(QString path) override { return sizeOf(std::move(path)); }
    QCoro::Task<QStringList> listRoot() override {
        QStringList names;
        co_return names;
    }
    QCoro::Task<QStringList> listDir(QString path) override {
        QStringList names;
        const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        for (auto it = fs_.files.cbegin(); it != fs_.files.cend(); ++it)
            if (it.key().startsWith(prefix)) names << it.key().mid(prefix.size());
        co_return names;
    }
    QCoro::Task<> mkdir(QString path) override {
        wrote(QStringLiteral("mkdir ") + path);
        co_return;
    }
    QCoro::Task<> remove(QString path) override {
        fs_.files.remove(path);
        wrote(QStringLiteral("remove ") + path);
        co_return;
    }
    QCoro::Task<> removeOrThrow(QString path) override { return remove(std::move(path)); }
    void close() override {}

private:
    void wrote(const QString& what) {
        fs_.writes << what;
        if (fs_.onWrite) fs_.onWrite();
    }
    RouterFiles& fs_;
};

class ThemeUploadTwoRouters : public TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters());
        ASSERT_TRUE(home.isValid());
        prefs = std::make_unique<PreferencesStore>(home.path() + QStringLiteral("/prefs.json"));
        HotspotThemeDeps d;
        d.clock = &clock;
        d.prefs = [this] { return prefs.get(); };
        d.selectedRouter = [this] { return vm->selectedRouter(); };
        d.bind = [this] { return vm->bind(); };
        d.openSession =
            [this](RouterModel r,
                   std::function<void(ThemeUploadStep)>) -> QCoro::Task<std::unique_ptr<ThemeUploadTransport>> {
            RouterFiles& fs = r.id == QLatin1String("r1") ? frontFiles : backFiles;
            std::unique_ptr<ThemeUploadTransport> s = std::make_unique<MemoryThemeSession>(fs);
            co_return s;
        };
        d.upgradeHold = [](RouterModel) -> QCoro::Task<std::optional<UpgradeHold>> { co_return std::nullopt; };
        d.refreshProfileScripts = [this](RouterModel r) -> QCoro::Task<int> {
            refreshedOn << r.id;
            co_return 0;
        };
        theme = std::make_unique<HotspotThemeViewModel>(std::move(d));
        initDone = capture(theme->init());
        ASSERT_TRUE(drive(clock, [this] { return initDone->done; }));
    }
    void TearDown() override {
        theme.reset();
        TwoRouters::TearDown();
    }
    bool upload() {
        auto out = capture(theme->applyToRouter());
        EXPECT_TRUE(drive(clock, [&] { return out->done; }));
        return out->value.value_or(false);
    }

    QTemporaryDir home;
    std::unique_ptr<PreferencesStore> prefs;
    RouterFiles frontFiles;
    RouterFiles backFiles;
    QStringList refreshedOn;
    std::unique_ptr<HotspotThemeViewModel> theme;
    std::shared_ptr<TaskOutcome<void>> initDone;
};

TEST_F(ThemeUploadTwoRouters, TheUploadGoesToTheRouterSelectedAtThePressAndStopsWhenAnotherIsSelected) {
    struct Row {
        const char* name;
        bool duringUpload;
    };
    for (const Row row : {Row{"Back selected before the press", false}, Row{"Back selected during the upload", true}}) {
        SCOPED_TRACE(row.name);
        frontFiles = {};
        backFiles = {};
        refreshedOn.clear();
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        if (row.duringUpload) {
            // The moment the first file is on its way to Front.
            frontFiles.onWrite = [this] {
                if (!backOpening && frontFiles.writes.size() == 1)
                    backOpening = capture(vm->session().selectRouter(modelOf(Which::back)));
            };
        } else {
            ASSERT_NO_FATAL_FAILURE(select(Which::back));
        }
        const bool done = upload();
        if (row.duringUpload) {
            ASSERT_NO_FATAL_FAILURE(waitForBack());
            EXPECT_FALSE(done);
            EXPECT_EQ(theme->error(),
                      QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front."));
            EXPECT_EQ(frontFiles.writes.size(), 1) << frontFiles.writes.join(QStringLiteral(", ")).toStdString();
            EXPECT_TRUE(refreshedOn.isEmpty());
            EXPECT_TRUE(backFiles.writes.isEmpty()) << backFiles.writes.join(QStringLiteral(", ")).toStdString();
        } else {
            // Pressed on Back's screen: the upload is Back's own, whole.
            EXPECT_TRUE(done) << theme->error().value_or(QString()).toStdString();
            EXPECT_TRUE(frontFiles.writes.isEmpty());
            EXPECT_TRUE(backFiles.writes.contains(
                QStringLiteral("run /ip hotspot profile set [find] html-directory=quillmeade-theme")));
            EXPECT_EQ(refreshedOn, QStringList{QStringLiteral("r2")});
        }
        backOpening.reset();
        frontFiles.onWrite = {};
    }
}

TEST_F(ThemeUploadTwoRouters, AnApplyConfirmedAfterAnotherRouterWasSelectedIsSentToNeither) {
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    QStringList asked;
    HotspotThemeDesktopView::Seams seams;
    seams.confirmApply = [this, &asked](QWidget*, QString title, QString) -> QCoro::Task<bool> {
        asked << title;
        // The shop selects Back while the question about Front is open, then answers yes.
        select(Which::back);
        co_return true;
    };
    HotspotThemeDesktopView editor(
        *theme, [this] { return vm->selectedRouter(); }, seams);
    editor.resize(1280, 760);
    editor.show();
    auto* apply = editor.findChild<QPushButton*>(QStringLiteral("themeApplyButton"));
    ASSERT_TRUE(apply);
    ASSERT_TRUE(spinUntil([&] { return apply->isEnabled(); }));
    QTest::mouseClick(apply, Qt::LeftButton);
    const auto toast = [] { return currentAppToast() ? currentAppToast()->text() : QString(); };
    ASSERT_TRUE(drive(clock, [&] { return !theme->isApplying() && !toast().isEmpty(); }));
    EXPECT_EQ(asked, QStringList{QStringLiteral("Apply this theme to Front?")});
    EXPECT_EQ(toast(),
              QStringLiteral("Apply failed: Stopped: another router was selected. Nothing more was sent to Front."));
    EXPECT_TRUE(frontFiles.writes.isEmpty()) << frontFiles.writes.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(backFiles.writes.isEmpty()) << backFiles.writes.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(refreshedOn.isEmpty());
}

} // namespace theme_upload_two_routers_tests
