// The theme upload to Front, one of a shop's two routers, whose reply is lost
// after a write landed, comes long past its time, or whose router restarts
// for 30 s, at each write of the upload (files, the clean-up, pointing the
// hotspot at the theme). Afterwards, and once the router answers again: the
// hotspot serves the theme exactly when the screen says so, the shop's own
// files stay, and Back hears nothing.
#include "core/services/prefs/preferences_store.h"
#include "core/utils/async.h"
#include "features/hotspot_theme/api/default_theme.h"
#include "features/hotspot_theme/viewmodel/hotspot_theme_view_model.h"
#include "tests/support/two_routers.h"

#include <QHash>
#include <QTemporaryDir>

#include <iterator>

namespace theme_upload_faults_tests {

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;

enum class Fault { lost, late, restart };

struct Step {
    const char* name;
    const char* write; // the write's log entry ends with this
};

const Step kSteps[] = {
    {"loginPage", "write quillmeade-theme/login.html"},
    {"statusPage", "write quillmeade-theme/status.html"},
    {"lastPage", "write quillmeade-theme/alogin.html"},
    {"asset", "write quillmeade-theme/md5.js"},
    {"lookFile", "write quillmeade-theme/theme.json"},
    {"marker", "write quillmeade-theme/quillmeade-version.txt"},
    {"cleanUp", "remove quillmeade-theme/img/bg.jpg"},
    {"activate", "run /ip hotspot profile set [find] html-directory=quillmeade-theme"},
};

struct Case {
    int step;
    Fault fault;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* const faults[] = {"lost", "late", "restart"};
    return std::string(kSteps[info.param.step].name) + "_" + faults[int(info.param.fault)];
}

// A router's files as its theme session sees them, the hotspot's profiles on
// the simulated router, and a fault at one write.
struct RouterFiles {
    sim::SimRouter* router = nullptr;
    sim::RouterSimServer* server = nullptr;
    FakeClock* clock = nullptr;
    QHash<QString, QByteArray> files;
    QStringList writes;
    std::optional<Case> fault;
    std::chrono::milliseconds downUntil{0};
};

class FaultySession final : public ThemeUploadTransport {
public:
    explicit FaultySession(RouterFiles& fs) : fs_(fs) {}
    QCoro::Task<> run(QString command) override {
        up();
        const QString dir = command.section(QStringLiteral("html-directory="), 1);
        for (const sim::SimItem& row : fs_.router->items(QStringLiteral("/ip/hotspot/profile")))
            fs_.router->updateItem(QStringLiteral("/ip/hotspot/profile"), row.value(QStringLiteral(".id")),
                                   {{QStringLiteral("html-directory"), dir}});
        co_await wrote(QStringLiteral("run ") + command);
    }
    QCoro::Task<QByteArray> readFile(QString path) override {
        up();
        if (!fs_.files.contains(path)) throw AppException(QStringLiteral("no such file ") + path);
        QByteArray bytes = fs_.files.value(path);
        co_return bytes;
    }
    QCoro::Task<> writeFile(QString path, QByteArray bytes) override {
        up();
        fs_.files.insert(path, bytes);
        co_await wrote(QStringLiteral("write ") + path);
    }
    QCoro::Task<std::optional<qint64>> sizeOf(QString path) override {
        up();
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
        up();
        QStringList names;
        const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        for (auto it = fs_.files.cbegin(); it != fs_.files.cend(); ++it)
            if (it.key().startsWith(prefix)) names << it.key().mid(prefix.size());
        co_return names;
    }
    QCoro::Task<> mkdir(QString) override {
        up();
        co_return;
    }
    QCoro::Task<> remove(QString path) override {
        up();
        fs_.files.remove(path);
        co_await wrote(QStringLiteral("remove ") + path);
    }
    QCoro::Task<> removeOrThrow(QString path) override { return remove(std::move(path)); }
    void close() override {}

private:
    void up() const {
        if (fs_.clock->monotonic() < fs_.downUntil)
            throw AppException(QStringLiteral("Connection refused"), FailureKind::connectionRefused);
    }
    // The write has landed; its reply may not come back.
    QCoro::Task<> wrote(QString what) {
        fs_.writes << what;
        if (!fs_.fault || what != QLatin1String(kSteps[fs_.fault->step].write)) co_return;
        const Fault fault = fs_.fault->fault;
        fs_.fault.reset();
        switch (fault) {
        case Fault::lost: throw AppException(QStringLiteral("Socket error: the SSH channel closed"),
                                             FailureKind::connectionClosed);
        case Fault::late: co_await delay(*fs_.clock, 10min); co_return;
        case Fault::restart:
            fs_.downUntil = fs_.clock->monotonic() + 30s;
            fs_.server->restart(30s);
            throw AppException(QStringLiteral("Socket error: the SSH channel closed"), FailureKind::connectionClosed);
        }
    }
    RouterFiles& fs_;
};

class ThemeUploadFaults : public TwoRouters, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters());
        for (RouterFiles* fs : {&frontFiles, &backFiles}) {
            fs->clock = &clock;
            // The shop's own files beside the theme's directory.
            fs->files.insert(QStringLiteral("hotspot/login.html"), "<html>shop</html>");
            fs->files.insert(QStringLiteral("shop-backup.rsc"), "/system identity set name=shop");
            // An older upload's picture, which the clean-up removes.
            fs->files.insert(QStringLiteral("quillmeade-theme/img/bg.jpg"), "old");
        }
        frontFiles.router = &front;
        frontFiles.server = frontServer.get();
        backFiles.router = &back;
        backFiles.server = backServer.get();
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
            std::unique_ptr<ThemeUploadTransport> s = std::make_unique<FaultySession>(fs);
            co_return s;
        };
        d.upgradeHold = [](RouterModel) -> QCoro::Task<std::optional<UpgradeHold>> { co_return std::nullopt; };
        d.refreshProfileScripts = [](RouterModel) -> QCoro::Task<int> { co_return 0; };
        theme = std::make_unique<HotspotThemeViewModel>(std::move(d));
        auto init = capture(theme->init());
        ASSERT_TRUE(drive(clock, [&] { return init->done; }));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
    }
    void TearDown() override {
        theme.reset();
        TwoRouters::TearDown();
    }
    bool upload() {
        auto out = capture(theme->applyToRouter());
        EXPECT_TRUE(drive(clock, [&] { return out->done; }, 30min, {2000, 500ms})) << "the upload did not end";
        return out->value.value_or(false);
    }
    bool serving(const sim::SimRouter& r) const {
        const QList<sim::SimItem> rows = r.items(QStringLiteral("/ip/hotspot/profile"));
        if (rows.isEmpty()) return false;
        for (const sim::SimItem& row : rows)
            if (row.value(QStringLiteral("html-directory")) != QLatin1String("quillmeade-theme")) return false;
        return true;
    }
    QHash<QString, QByteArray> shopsFiles(const RouterFiles& fs) const {
        QHash<QString, QByteArray> out;
        for (auto it = fs.files.cbegin(); it != fs.files.cend(); ++it)
            if (!it.key().startsWith(QLatin1String("quillmeade-theme/"))) out.insert(it.key(), it.value());
        return out;
    }

    QTemporaryDir home;
    std::unique_ptr<PreferencesStore> prefs;
    RouterFiles frontFiles;
    RouterFiles backFiles;
    std::unique_ptr<HotspotThemeViewModel> theme;
};

TEST_P(ThemeUploadFaults, TheHotspotServesTheThemeExactlyWhenTheScreenSaysSo) {
    const Case c = GetParam();
    const auto shops = shopsFiles(frontFiles);
    const auto backBefore = back.items(QStringLiteral("/ip/hotspot/profile"));
    ASSERT_FALSE(serving(front));
    frontFiles.fault = c;
    const bool done = upload();
    ASSERT_TRUE(frontFiles.writes.contains(QString::fromLatin1(kSteps[c.step].write)))
        << "the upload never made " << kSteps[c.step].write;
    ASSERT_FALSE(frontFiles.fault) << "the fault did not fire";
    const QString said = theme->error().value_or(QString());
    // The router answers again; late replies have come.
    clock.advance(2min);
    drainEvents();

    EXPECT_EQ(shopsFiles(frontFiles), shops) << "a file of the shop's own was changed";
    EXPECT_TRUE(backFiles.writes.isEmpty()) << backFiles.writes.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(writesOf(*backServer).isEmpty());
    EXPECT_EQ(back.items(QStringLiteral("/ip/hotspot/profile")), backBefore);
    if (done) {
        EXPECT_TRUE(said.isEmpty()) << said.toStdString();
        EXPECT_TRUE(serving(front)) << "said done, but the hotspot does not serve the theme";
        EXPECT_TRUE(frontFiles.files.contains(QStringLiteral("quillmeade-theme/quillmeade-version.txt")));
        return;
    }
    ASSERT_FALSE(said.isEmpty()) << "a failed upload says nothing";
    if (said.contains(QStringLiteral("may still be serving the old pages"))) {
        // Not read back: the router did not answer to say.
        EXPECT_EQ(c.fault, Fault::restart) << said.toStdString();
        return;
    }
    EXPECT_FALSE(serving(front)) << "said not done, but the hotspot serves the theme: " << said.toStdString();
}

QList<Case> allCases() {
    QList<Case> out;
    for (int s = 0; s < int(std::size(kSteps)); ++s)
        for (Fault f : {Fault::lost, Fault::late, Fault::restart}) out.push_back({s, f});
    return out;
}

INSTANTIATE_TEST_SUITE_P(ThemeUpload, ThemeUploadFaults, ::testing::ValuesIn(allCases()), caseName);

} // namespace theme_upload_faults_tests
