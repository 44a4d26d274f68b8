#pragma once

#include "core/services/router/bound_router.h"
#include "core/services/ssh/ssh_theme_transport.h"
#include "features/hotspot_theme/api/default_theme.h"

#include <QCoroTask>
#include <QJsonObject>

#include <functional>
#include <optional>

namespace qm {

class Clock;

struct ThemeUploadResult {
    QString directory;
    // The background as uploaded (after compression); none without a photo.
    std::optional<QByteArray> background;
};

// The files are up and verified, but the reply to pointing the hotspot at
// them was lost or late: the hotspot may or may not serve them.
class ThemeActivationUnanswered : public ThemeUploadException {
public:
    ThemeActivationUnanswered(QString message, ThemeUploadResult result)
        : ThemeUploadException(std::move(message)), result_(std::move(result)) {}
    const ThemeUploadResult& result() const { return result_; }

private:
    ThemeUploadResult result_;
};

// Whether every hotspot profile of the router serves `directory`; none when the router does not answer.
QCoro::Task<std::optional<bool>> hotspotServesDirectory(BoundRouter router, QString directory);

// A look read back from a router.
struct RouterLook {
    QJsonObject entry;
    std::optional<QByteArray> background;
    std::optional<QByteArray> logo;
};

// Puts a theme on a router over one open session and reads back what it serves.
class HotspotThemeUploader {
public:
    HotspotThemeUploader(ThemeUploadTransport& session, HotspotThemeAssets assets, Clock& clock);

    static constexpr const char* kDirectoryName = "quillmeade-theme";
    // The files of the theme directory, in order.
    static const QStringList& cleaningList();
    static QString activateCommand(const QString& directory);

    // Writes the pages, pictures, assets, look file and marker, checks them and
    // (when `activate`) points every hotspot profile at the directory; closes
    // the session when it succeeds. Pages are overwritten in place; the
    // directory's other files go only once the new ones are verified.
    QCoro::Task<ThemeUploadResult> apply(HotspotThemeConfig config, bool activate, bool backgroundIsFinal,
                                         QString version, std::optional<QString> keepLookHash,
                                         std::function<void(ThemeUploadStep)> onStep = {});

    // The login page written in place of the config's (a new router's default page).
    void setLoginPage(QString html) { loginPage_ = std::move(html); }
    // A look file or marker that cannot be written no longer ends the upload:
    // `told` hears the error, the marker is not read back, and the pages are
    // still checked and activated (a new router's default pages).
    void goOnWithoutMarker(std::function<void(const QString& error)> told) { markerFailed_ = std::move(told); }

    // "flash/quillmeade-theme" when the root has "flash", else "quillmeade-theme".
    QCoro::Task<QString> themeDirectory();
    QCoro::Task<std::optional<QString>> readMarker();
    QCoro::Task<std::optional<QString>> readLoginPage();
    QCoro::Task<std::optional<RouterLook>> readLook(QString lookHash);
    QCoro::Task<bool> servesLook(HotspotThemeConfig config);
    QCoro::Task<bool> isGone(QString name);

private:
    QCoro::Task<std::optional<QByteArray>> readPiece(QString directory, QString name);

    ThemeUploadTransport& session_;
    HotspotThemeAssets assets_;
    Clock& clock_;
    std::optional<QString> loginPage_;
    std::function<void(const QString&)> markerFailed_;
};

} // namespace qm
