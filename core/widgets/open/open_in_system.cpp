/*
 * Opens urls through the system and, when that fails, leaves the user a way on in a snack bar.
 * openFileOrOfferFolder() only turns a path into a url; openOrOfferFolder() tries the opener first
 * and returns its verdict at once, while the bar's action runs later, if it is pressed.
 * offerCopy() is the last resort for local files and other addresses alike.
 */
#include "core/widgets/open/open_in_system.h"

#include "core/widgets/toast/app_toast.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace qm {

namespace {

void offerCopy(QWidget* context, const QString& message, const QString& copied) {
    SnackBarOptions options;
    options.action = SnackBarAction{AppLocalizations::current().text("copy"), [copied] {
                                        if (QClipboard* cb = QApplication::clipboard()) cb->setText(copied);
                                    }};
    showFloatingSnackBar(context, message, options);
}

} // namespace

bool openWithSystem(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool openOrOfferFolder(QWidget* context, const QUrl& url, const UrlOpener& opener) {
    const UrlOpener open = opener ? opener : UrlOpener(openWithSystem);
    if (open(url)) return true;
    const auto& l10n = AppLocalizations::current();
    const bool local = url.isLocalFile();
    const QString shown = local ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
    const QString message = l10n.format("openNoProgram", {shown});
    if (!local) {
        offerCopy(context, message, shown);
        return false;
    }
    // The folder that holds the file: for /home/a/report.pdf it is /home/a.
    const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
    QPointer<QWidget> where(context);
    SnackBarOptions options;
    // The action runs after this function has returned, so it holds the opener by copy and the
    // context through a QPointer. The folder is still tried when the context is gone; only the
    // follow-up bar is dropped.
    options.action =
        SnackBarAction{l10n.text("openFolder"), [where, folder, open] {
                           if (open(QUrl::fromLocalFile(folder)) || !where) return;
                           const QString path = QDir::toNativeSeparators(folder);
                           offerCopy(where, AppLocalizations::current().format("openFolderFailed", {path}), path);
                       }};
    showFloatingSnackBar(context, message, options);
    return false;
}

bool openFileOrOfferFolder(QWidget* context, const QString& path, const UrlOpener& opener) {
    return openOrOfferFolder(context, QUrl::fromLocalFile(path), opener);
}

} // namespace qm
