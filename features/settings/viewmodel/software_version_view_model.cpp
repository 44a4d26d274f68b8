/*
 * Compares the running version with the one published in the cloud document and decides which
 * download page may be opened. checkForUpdates reads the running version first and the document
 * second, then passes the data through applyRemote to applyWindows, which sets the latest version,
 * the status and the download address. An address goes through DownloadPageSetting::isSafe both
 * when it is chosen and again when it is opened. Views follow along through changed, which a
 * successful check emits more than once.
 */
#include "features/settings/viewmodel/software_version_view_model.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "features/settings/settings_log.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "platform/cloud/cloud_types.h"
#include "platform/cloud/document_store.h"

#include <QDebug>
#include <QDesktopServices>
#include <QPointer>

namespace qm {

namespace software_version_detail {
namespace {

// Gives an empty string for a missing document, a missing field or blank text, so callers need
// only one test.
QString fieldText(const std::optional<QVariantMap>& data, const char* key) {
    if (!data) return {};
    return data->value(QLatin1String(key)).toString().trimmed();
}

QCoro::Task<std::optional<QVariantMap>> readDocument(cloud::DocumentStore* store) {
    const cloud::DocumentSnapshot snap = co_await store->get(QStringLiteral("settings/app_version"));
    if (!snap.exists) co_return std::nullopt;
    std::optional<QVariantMap> out = snap.data;
    co_return out;
}

} // namespace
} // namespace software_version_detail

namespace svd = software_version_detail;

const QString DownloadPageSetting::kKey = QStringLiteral("app_download_page");

QString DownloadPageSetting::defaultAddress() { return QStringLiteral("https://quillmeade.com/download"); }

// Falls back to the default when the store is closed, or the stored text is blank or fails isSafe;
// surrounding blanks are trimmed before the check.
QString DownloadPageSetting::address(const SharedPrefs& prefs) {
    if (!prefs.isOpen()) return defaultAddress();
    const auto stored = prefs.store().getString(kKey);
    if (!stored || stored->trimmed().isEmpty()) return defaultAddress();
    if (!isSafe(stored->trimmed())) {
        qCDebug(lcSettings).noquote()
            << "[SoftwareVersion] the stored download page is not an https address; the default is used";
        return defaultAddress();
    }
    return stored->trimmed();
}

// StrictMode rejects malformed addresses instead of repairing them, and the host test refuses an
// https address that names no server.
bool DownloadPageSetting::isSafe(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// downloadUrl_ is copied from downloadPage_, so downloadPage_ must stay declared before it in the
// class: members are initialised in declaration order.
SoftwareVersionViewModel::SoftwareVersionViewModel(VersionSource version, DocumentSource document, Opener opener,
                                                   QString downloadPage)
    : version_(std::move(version)), document_(std::move(document)), opener_(std::move(opener)),
      downloadPage_(std::move(downloadPage)), downloadUrl_(downloadPage_) {}

// The returned function keeps a plain pointer, so the store must outlive it.
SoftwareVersionViewModel::DocumentSource SoftwareVersionViewModel::documentFrom(cloud::DocumentStore& store) {
    cloud::DocumentStore* s = &store;
    return [s] { return svd::readDocument(s); };
}

QCoro::Task<> SoftwareVersionViewModel::checkForUpdates() {
    // The object may be destroyed during either wait; self is tested after each one before a
    // member is touched.
    QPointer<SoftwareVersionViewModel> self(this);
    isChecking_ = true;
    emit changed();
    std::exception_ptr failure;
    try {
        if (!version_) throw AppException(QStringLiteral("the running version is not known"));
        // Each task named first: g++ 12 may destroy temporaries of a co_await expression twice.
        QCoro::Task<QString> readVersion = version_();
        QString running = co_await std::move(readVersion);
        if (!self) co_return;
        // Stored before the document is read, so a failed document read still leaves the running
        // version on display.
        currentVersion_ = running.trimmed();
        if (!document_) throw AppException(QStringLiteral("no cloud store"));
        QCoro::Task<std::optional<QVariantMap>> readDocument = document_();
        std::optional<QVariantMap> data = co_await std::move(readDocument);
        if (!self) co_return;
        applyRemote(data);
    } catch (...) {
        // An unread version shows as "Unknown" below.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        qCDebug(lcSettings).noquote() << "Error checking version: " + failureText(failure);
        // The text must match the initial value in the header, since it marks a version that was
        // never read. A version from an earlier check is kept.
        if (currentVersion_ == QLatin1String("Loading...")) currentVersion_ = QStringLiteral("Unknown");
        latestVersion_ = QStringLiteral("Unknown");
    }
    isChecking_ = false;
    emit changed();
}

// At this signal isChecking_ is still true when the call comes from checkForUpdates; a second
// signal follows once it is cleared.
void SoftwareVersionViewModel::applyRemote(const std::optional<QVariantMap>& data) {
    applyWindows(data);
    remoteLoaded_ = true;
    emit changed();
}

void SoftwareVersionViewModel::applyWindows(const std::optional<QVariantMap>& data) {
    const QString published = svd::fieldText(data, "windows_version");
    // With nothing published the running version is also shown as the latest, and the status says
    // unavailable instead of claiming a comparison.
    if (published.isEmpty()) {
        latestVersion_ = currentVersion_;
        isUpToDate_ = true;
        status_ = UpdateStatus::unavailable;
        return;
    }
    latestVersion_ = published;
    const QString address = svd::fieldText(data, "windows_download_url");
    if (address.isEmpty()) {
        downloadUrl_ = downloadPage_;
    } else if (DownloadPageSetting::isSafe(address)) {
        downloadUrl_ = address;
    } else {
        // Only an https page is opened: another address falls back to the setting.
        qCDebug(lcSettings).noquote() << "[SoftwareVersion] published download address refused (not https): " + address;
        downloadUrl_ = downloadPage_;
    }
    // A plain text comparison without ordering: with 2.3.0 running, a published 2.2.9 also counts
    // as an available update.
    isUpToDate_ = published == currentVersion_;
    status_ = isUpToDate_ ? UpdateStatus::upToDate : UpdateStatus::updateAvailable;
}

bool SoftwareVersionViewModel::openDownloadPage() { return open(downloadUrl_); }

// Returns false for a refused address as well as for a failed launch. The system browser is used
// only when no opener was given.
bool SoftwareVersionViewModel::open(const QString& address) {
    const QUrl url(address);
    bool opened = false;
    if (DownloadPageSetting::isSafe(address)) opened = opener_ ? opener_(url) : QDesktopServices::openUrl(url);
    if (!opened) qCDebug(lcSettings).noquote() << "Could not launch " + address;
    return opened;
}

} // namespace qm
