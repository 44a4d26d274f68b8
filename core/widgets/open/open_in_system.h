#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace qm {

// Opens a file or address in the program the system has for it; false when none started.
using UrlOpener = std::function<bool(const QUrl&)>;

// QDesktopServices::openUrl.
bool openWithSystem(const QUrl& url);

// Opens the url with `opener` (openWithSystem when empty). When nothing opens
// it, a bar over the context's window says so: for a local file with an
// action that opens its folder (and, when that fails too, a bar with the
// folder's path and "Copy"), for another address with "Copy". Gives whether
// the url was opened.
bool openOrOfferFolder(QWidget* context, const QUrl& url, const UrlOpener& opener = {});

// The same for a local file's path.
bool openFileOrOfferFolder(QWidget* context, const QString& path, const UrlOpener& opener = {});

} // namespace qm
