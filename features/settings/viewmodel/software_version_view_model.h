#pragma once

// Which version of the program runs here and whether the operator has
// published another Windows version: the running version against the cloud
// document "settings/app_version", and the download page to open.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace qm {

namespace cloud {
class DocumentStore;
}

class SharedPrefs;

enum class UpdateStatus { upToDate, updateAvailable, unavailable };

// The download page used until the cloud document names another: the
// installation's own address when the preferences store holds an https one
// under kKey, else the product's page.
class DownloadPageSetting {
public:
    static const QString kKey;
    static QString defaultAddress();
    static QString address(const SharedPrefs& prefs);
    // An https address with a host.
    static bool isSafe(const QString& address);
};

class SoftwareVersionViewModel : public QObject {
    Q_OBJECT
public:
    // The running package's version (without the build number).
    using VersionSource = std::function<QCoro::Task<QString>()>;
    // The published document's data, none when it does not exist.
    using DocumentSource = std::function<QCoro::Task<std::optional<QVariantMap>>()>;
    // Opens an address in the system's browser; false when it could not.
    using Opener = std::function<bool(const QUrl&)>;

    // `downloadPage` is the page until the document names one (DownloadPageSetting::address).
    SoftwareVersionViewModel(VersionSource version, DocumentSource document, Opener opener, QString downloadPage);
    // The document from the cloud store.
    static DocumentSource documentFrom(cloud::DocumentStore& store);

    const QString& currentVersion() const { return currentVersion_; }
    const QString& latestVersion() const { return latestVersion_; }
    const QString& downloadUrl() const { return downloadUrl_; }
    const QString& downloadPage() const { return downloadPage_; }
    bool isChecking() const { return isChecking_; }
    bool remoteLoaded() const { return remoteLoaded_; }
    bool isUpToDate() const { return isUpToDate_; }
    UpdateStatus status() const { return status_; }

    QCoro::Task<> checkForUpdates();
    void applyRemote(const std::optional<QVariantMap>& data);
    bool openDownloadPage();

signals:
    void changed();

private:
    void applyWindows(const std::optional<QVariantMap>& data);
    bool open(const QString& address);

    VersionSource version_;
    DocumentSource document_;
    Opener opener_;
    QString downloadPage_;
    QString currentVersion_ = QStringLiteral("Loading...");
    QString latestVersion_ = QStringLiteral("Loading...");
    QString downloadUrl_;
    bool isChecking_ = false;
    bool remoteLoaded_ = false;
    bool isUpToDate_ = true;
    UpdateStatus status_ = UpdateStatus::upToDate;
};

} // namespace qm
