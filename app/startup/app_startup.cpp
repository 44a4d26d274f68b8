#include "app/startup/app_startup.h"

#include "core/utils/redact.h"

#include "app/startup/cache_repair.h"
#include "app/startup/startup_prompts.h"
#include "app/startup/startup_timing.h"

#include "core/services/log/desktop_log.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/relay/relay_settings.h"
#include "core/services/router/selected_router.h"
#include "core/services/traffic/hourly_usage_recorder.h"
#include "core/utils/app_paths.h"
#include "core/utils/async.h"
#include "core/utils/download_folder.h"
#include "core/utils/failure_text.h"
#include "core/utils/private_file.h"
#include "core/widgets/panel_failed/panel_failed.h"
#include "platform/cloud/cloud.h"
#include "app/app_log.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "l10n/app_localizations.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <cstdio>
#include <utility>

namespace qm {

const QString AppStartup::kToolkitTag = QStringLiteral("QT");
const QString AppStartup::kAsyncTag = QStringLiteral("ASYNC");

namespace {

QtMessageHandler& previousHandler() {
    static QtMessageHandler h = nullptr;
    return h;
}

void printUncaught(const QString& tag, const QString& error, const QString& stack) {
    // Hidden like the log file's copy.
    const QString line =
        redactSecrets(QStringLiteral("UNCAUGHT (") + tag + QStringLiteral("): ") + error + QLatin1Char('\n') + stack);
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void toolkitHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        QString stack;
        if (context.file) stack = QString::fromUtf8(context.file) + QLatin1Char(':') + QString::number(context.line);
        printUncaught(AppStartup::kToolkitTag, message, stack);
        DesktopLog::writeError(AppStartup::kToolkitTag, message, stack);
    }
    if (auto prev = previousHandler()) prev(type, context, message);
}

} // namespace

void AppStartup::installErrorHooks() {
    static bool done = false;
    if (done) return;
    done = true;
    previousHandler() = qInstallMessageHandler(toolkitHandler);
    setAsyncErrorHandler([](const QString& tag, const QString& error, const QString& stack) {
        printUncaught(tag, error, stack);
        DesktopLog::writeError(tag, error, stack);
    });
}

QString AppStartup::sqliteProbeLine() {
    const QString name = QStringLiteral("qm_startup_probe");
    QString line;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QStringLiteral(":memory:"));
        if (!db.open()) {
            line = QStringLiteral("AppStartup: SQLite probe failed: ") + db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("select sqlite_version() as v")) && q.next()) {
                line = QStringLiteral("AppStartup: SQLite now uses the native library, sqlite_version ") +
                       q.value(0).toString();
            } else {
                line = QStringLiteral("AppStartup: SQLite probe failed: ") + q.lastError().text();
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return line;
}

QString AppStartup::relaunchStateLine(const QString& cloudUid) {
    const auto shop = SharedPrefsService::shopDocId();
    const auto router = SharedPrefsService::routerMapOrNone();
    QString routerName = QStringLiteral("<none>");
    if (router) routerName = router->value(QStringLiteral("name")).toString();
    return QStringLiteral("AppStartup: relaunch state — firebase user: ") +
           (cloudUid.isEmpty() ? QStringLiteral("<none>") : cloudUid) + QStringLiteral(" | prefs") +
           QStringLiteral(" isLogin=") +
           (SharedPrefsService::isLogin() ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(" shopDocId=") + (shop ? *shop : QStringLiteral("<null>")) + QStringLiteral(" router=") +
           routerName;
}

int AppStartup::tightenOwnFiles() {
    int changed = 0;
    for (const QString& root : {AppPaths::appSupportDir(), AppPaths::databasesDir(), voucherDownloadsFolder()})
        changed += tightenPrivateTree(root);
    return changed;
}

QCoro::Task<> AppStartup::initialize() {
    co_await initialize(std::make_shared<DialogStartupPrompts>(nullptr, nullptr));
}

namespace app_startup_detail {
namespace {

// The notices speak the shop's language, read from the settings file before it is opened.
void speakTheShopsLanguage() {
    if (const auto lang = PreferencesStore::peekString(SharedPrefs::defaultFilePath(), SharedPrefsService::kLang))
        LocaleController::instance().setLocale(*lang);
}

} // namespace
} // namespace app_startup_detail

QCoro::Task<> AppStartup::openCloud(std::shared_ptr<StartupPrompts> prompts) {
    const QString file = cloud::EmbeddedCloud::defaultFilePath();
    for (;;) {
        std::optional<QString> damaged;
        QString failure;
        try {
            co_await cloud::EmbeddedCloud::installDefault();
            co_return;
        } catch (const cloud::CloudException& e) {
            const QString why = failureText(std::current_exception());
            if (e.code() == cloud::codes::kDataLoss)
                damaged = why;
            else
                failure = why;
        }
        app_startup_detail::speakTheShopsLanguage();
        if (damaged) {
            qCWarning(lcApp).noquote() << "AppStartup: the cloud store" << file << "is damaged:" << *damaged;
            const QString aside = cloud::EmbeddedCloud::asidePathFor(file, QDateTime::currentDateTime());
            auto asked = prompts->damagedStore(file, aside, *damaged);
            const auto choice = co_await std::move(asked);
            if (choice == StartupPrompts::DamagedStore::quit) throw StartupStopped();
            const bool recover = choice == StartupPrompts::DamagedStore::recover;
            std::optional<cloud::EmbeddedCloud::Recovered> recovered;
            try {
                recovered = cloud::EmbeddedCloud::replaceDamagedDefault(aside, recover);
            } catch (const cloud::CloudException&) {
                failure = failureText(std::current_exception());
            }
            if (recovered) {
                qCWarning(lcApp).noquote() << "AppStartup: the damaged cloud store is kept as" << aside << "and"
                                           << recovered->total() << "records were read back";
                if (recover) {
                    auto told = prompts->storeRecovered(aside, recovered->counts, recovered->fileReadable);
                    co_await std::move(told);
                }
                co_return;
            }
        }
        // Not damaged, or not to be replaced: nothing was set aside, and no store is made in its place.
        qCWarning(lcApp).noquote() << "AppStartup: the cloud store" << file << "cannot be opened:" << failure;
        auto asked = prompts->storeUnavailable(file, failure);
        if (!co_await std::move(asked)) throw StartupStopped();
    }
}

QCoro::Task<> AppStartup::openPreferences(std::shared_ptr<StartupPrompts> prompts) {
    for (;;) {
        co_await SharedPrefsService::init();
        const PreferencesStore& store = SharedPrefsService::store();
        const PreferencesStore::Opening opening = store.opening();
        if (!store.writable()) {
            app_startup_detail::speakTheShopsLanguage();
            auto asked = prompts->unreadableSettings(store.filePath(), opening.reason);
            const auto answer = co_await std::move(asked);
            if (answer == StartupPrompts::UnreadableSettings::quit) throw StartupStopped();
            if (answer == StartupPrompts::UnreadableSettings::retry) continue;
        } else if (opening.state == PreferencesStore::FileState::damaged) {
            if (const auto lang = SharedPrefsService::lang()) LocaleController::instance().setLocale(*lang);
            auto told = prompts->damagedSettings(store.filePath(), opening.asidePath, opening.recovered);
            co_await std::move(told);
        }
        co_return;
    }
}

QCoro::Task<> AppStartup::initialize(std::shared_ptr<StartupPrompts> prompts) {
    StartupSteps steps;
    const int tightened = tightenOwnFiles();
    steps.done("own files made private");
    DesktopLog::init();
    steps.done("log opened");
    if (tightened > 0)
        qCDebug(lcApp).noquote() << QStringLiteral("AppStartup: made %1 files and folders private").arg(tightened);
    installErrorWidget();
    installErrorHooks();
    CacheRepair::repairFirestoreCacheIfCorrupt(qEnvironmentVariable("LOCALAPPDATA"));
    steps.done("error hooks and cache repair");
    // The cloud client: accounts are bound first; the kept sign-in is restored as it opens.
    // The local store's key comes from the credential store without blocking the loop.
    // A first run has no store and so no kept sign-in: its store is made by
    // its first use (whenCloudOpens).
    if (!cloud::Cloud::hasInstance() && !firstRun()) co_await openCloud(prompts);
    steps.done("cloud client");
    // Closed with the application object, while Qt SQL still runs.
    static const bool cloudCloseHooked = [] {
        qAddPostRoutine([] { cloud::Cloud::resetInstance(); });
        return true;
    }();
    (void)cloudCloseHooked;
    qCDebug(lcApp).noquote() << QString::fromUtf8("AppStartup: FirebaseAuth bound before Firestore (app: [DEFAULT])");
    const auto restored =
        cloud::Cloud::hasInstance() ? cloud::Cloud::instance().accounts().currentUser() : std::nullopt;
    const QString cloudUid = restored ? restored->uid : QString();
    qCDebug(lcApp).noquote() << QString::fromUtf8("AppStartup: Auth restore settled (user: ") +
                                    (cloudUid.isEmpty() ? QString::fromUtf8("<none>") : cloudUid) +
                                    QString::fromUtf8(")");
    qCDebug(lcApp).noquote() << sqliteProbeLine();
    steps.done("SQLite probe");
    co_await openPreferences(prompts);
    steps.done("preferences");
    qCDebug(lcApp).noquote() << relaunchStateLine(cloudUid);
    if (cloud::Cloud::hasInstance()) listenForVoucherUses();
    steps.done("voucher-use listener");
}

bool AppStartup::firstRun() {
    return !cloud::Cloud::hasInstance() && !QFileInfo::exists(cloud::EmbeddedCloud::defaultFilePath());
}

void AppStartup::whenCloudOpens(std::function<void()> then) {
    cloud::Cloud::whenInstalled([then = std::move(then)] {
        // On the application's thread, whichever thread made the store.
        QTimer::singleShot(0, QCoreApplication::instance(), [then] {
            if (!cloud::Cloud::hasInstance()) return;
            listenForVoucherUses();
            if (then) then();
        });
    });
}

void AppStartup::listenForVoucherUses() {
    // With the embedded cloud and a relay on this computer, the routers'
    // first-use reports come here.
    auto* embedded = dynamic_cast<cloud::EmbeddedCloud*>(&cloud::Cloud::instance());
    const QUrl relay(RelaySettings::baseAddress());
    const QHostAddress host(relay.host());
    if (!embedded || !host.isLoopback()) return;
    QString error;
    const quint16 port = static_cast<quint16>(relay.port(80));
    if (embedded->listenForVoucherUses(host, port, &error))
        qCDebug(lcApp).noquote()
            << QStringLiteral("AppStartup: voucher uses are taken on %1:%2").arg(relay.host()).arg(port);
    else
        qCDebug(lcApp).noquote() << QStringLiteral("AppStartup: voucher uses are not taken on %1:%2: %3")
                                        .arg(relay.host())
                                        .arg(port)
                                        .arg(error);
}

void AppStartup::recordHourlyUsage(SelectedRouter& selection) {
    static std::unique_ptr<HourlyUsageRecorder> recorder;
    if (recorder || !cloud::Cloud::hasInstance()) return;
    auto* embedded = dynamic_cast<cloud::EmbeddedCloud*>(&cloud::Cloud::instance());
    const QHostAddress host(QUrl(RelaySettings::baseAddress()).host());
    if (!embedded || !host.isLoopback()) return;
    // The store as it is at each reading: none once the cloud has closed.
    auto docs = []() -> cloud::EmbeddedDocumentStore* {
        if (!cloud::Cloud::hasInstance()) return nullptr;
        auto* c = dynamic_cast<cloud::EmbeddedCloud*>(&cloud::Cloud::instance());
        return c ? &c->embeddedDocuments() : nullptr;
    };
    HourlyUsageRecorder::Documents documents{[docs](const QString& path) -> std::optional<QVariantMap> {
                                                 auto* d = docs();
                                                 if (!d) return std::nullopt;
                                                 return d->readTrusted(path);
                                             },
                                             [docs](const cloud::WriteBatch& batch) {
                                                 if (auto* d = docs()) d->commitTrusted(batch);
                                             }};
    QPointer<SelectedRouter> router(&selection);
    recorder = std::make_unique<HourlyUsageRecorder>(
        [router]() -> std::optional<BoundRouter> { return router ? router->bind() : std::nullopt; },
        std::move(documents), Clock::system());
    recorder->start();
    qCDebug(lcApp).noquote() << QStringLiteral("AppStartup: the selected router's hourly usage is recorded here");
    // Gone before the cloud closes.
    qAddPostRoutine([] { recorder.reset(); });
}

} // namespace qm
