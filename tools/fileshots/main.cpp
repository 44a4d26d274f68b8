// fileshots --lang en|my --out DIR
// The start of the program over its own files damaged or not to be opened, in
// a temporary application-support folder each: the notice of each, as the shop
// sees it over the window, saved as
//   damaged-store-<lang>.png, store-recovered-<lang>.png, store-unavailable-<lang>.png,
//   damaged-settings-<lang>.png, unreadable-settings-<lang>.png.
#include "app/app_main.h"
#include "core/services/prefs/preferences_store.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/app_paths.h"
#include "core/utils/async.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/cloud.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "tests/support/damaged_store.h"
#include "tools/shotkit/shot_kit.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <vector>

using namespace qm;

namespace {

struct Notice {
    const char* dialog;
    const char* shot; // none: answered without a picture
    const char* button;
    std::function<void()> before; // runs before the button is pressed
};

// The window with the dialog over it, as the shop sees them.
bool shootWithDialog(QWidget& window, QDialog& dialog, const QString& file) {
    shots::settle(500);
    QImage img = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    {
        QPainter p(&img);
        p.fillRect(img.rect(), QColor(0, 0, 0, 90));
        const QImage d = dialog.grab().toImage();
        p.drawImage(QPoint((img.width() - d.width()) / 2, (img.height() - d.height()) / 2), d);
    }
    const bool ok = !img.isNull() && img.save(file);
    std::fprintf(stderr, "fileshots: %s %s\n", ok ? "wrote" : "failed to write", qPrintable(file));
    return ok;
}

// One start in a folder of its own: `prepare` damages its files, each notice
// is shot and answered in turn.
bool startOver(const QString& lang, const QDir& out, const std::function<void(const QDir&)>& prepare,
               const std::vector<Notice>& notices) {
    QTemporaryDir dir;
    AppPaths::setAppSupportDirOverride(dir.path());
    cloud::Cloud::resetInstance();
    SharedPrefsService::resetForTests();
    LocaleController::instance().setLocale(lang);
    {
        PreferencesStore prefs(SharedPrefs::defaultFilePath());
        // Each write is on disk when its call returns.
        detach(prefs.setBool(SharedPrefsService::kIsLogin, false), QStringLiteral("FILESHOTS"));
        detach(prefs.setString(SharedPrefsService::kLang, lang), QStringLiteral("FILESHOTS"));
    }
    QDir().mkpath(QFileInfo(cloud::EmbeddedCloud::defaultFilePath()).absolutePath());
    prepare(QDir(dir.path()));
    QWidget window;
    window.resize(1280, 720);
    bool ended = false;
    bool ok = true;
    detach(
        [](QWidget* view, bool* done) -> QCoro::Task<> {
            co_await appMain({}, view, [view] { view->show(); });
            *done = true;
        }(&window, &ended),
        QStringLiteral("FILESHOTS"));
    for (const Notice& n : notices) {
        QDialog* dialog = nullptr;
        if (!shots::waitFor(
                [&] { return (dialog = shots::visibleDialog(QString::fromLatin1(n.dialog))) != nullptr; })) {
            std::fprintf(stderr, "fileshots: no %s\n", n.dialog);
            ok = false;
            break;
        }
        if (n.shot && !shootWithDialog(window, *dialog,
                                       out.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(n.shot), lang))))
            ok = false;
        if (n.before) n.before();
        if (auto* b = dialog->findChild<QAbstractButton*>(QString::fromLatin1(n.button))) b->click();
    }
    if (!shots::waitFor([&ended] { return ended; })) ok = false;
    cloud::Cloud::resetInstance();
    SharedPrefsService::resetForTests();
    AppPaths::setAppSupportDirOverride(QString());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    return shots::runShotTool(argc, argv, [](const QString& lang, const QDir& out) {
        bool ok = true;
        // The store cut to 60 % of its size: the choice, then what was read back.
        ok = startOver(lang, out,
                       [](const QDir&) {
                           const QString file = cloud::EmbeddedCloud::defaultFilePath();
                           test::writeShopStore(file, {3, 4, 3000});
                           test::cutFile(file, 0.6);
                       },
                       {{"damagedStoreDialog", "damaged-store", "damagedStoreRecover", {}},
                        {"storeRecoveredDialog", "store-recovered", "storeRecoveredContinue", {}}}) &&
             ok;
        // A folder where the store should be: not to be opened; put right, then tried again.
        ok = startOver(
                 lang, out,
                 [](const QDir&) { QDir().mkpath(cloud::EmbeddedCloud::defaultFilePath() + QStringLiteral("/x")); },
                 {{"storeUnavailableDialog", "store-unavailable", "storeUnavailableRetry",
                   [] { QDir(cloud::EmbeddedCloud::defaultFilePath()).removeRecursively(); }}}) &&
             ok;
        // The settings file cut after its language.
        ok = startOver(lang, out,
                       [](const QDir&) {
                           const QString file = SharedPrefs::defaultFilePath();
                           QFile f(file);
                           f.open(QIODevice::ReadOnly);
                           const QByteArray whole = f.readAll();
                           f.close();
                           f.open(QIODevice::WriteOnly | QIODevice::Truncate);
                           f.write(whole.left(whole.indexOf('}', whole.indexOf("\"lang\"")) + 1));
                       },
                       {{"damagedSettingsDialog", "damaged-settings", "damagedSettingsContinue", {}}}) &&
             ok;
        // A folder where the settings file should be.
        ok = startOver(lang, out,
                       [](const QDir&) {
                           const QString file = SharedPrefs::defaultFilePath();
                           QFile::remove(file);
                           QDir().mkdir(file);
                       },
                       {{"unreadableSettingsDialog", "unreadable-settings", "unreadableSettingsGoOn", {}}}) &&
             ok;
        return ok ? 0 : 1;
    });
}
