#pragma once

#include "core/services/ssh/ssh_session.h"
#include "core/services/ssh/ssh_theme_transport.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;

// Puts the default hotspot login pages on a router over SSH and SFTP and points
// every hotspot server profile at them, through the theme uploader.
class DefaultThemeUpload {
public:
    using Opener = std::function<QCoro::Task<std::unique_ptr<SshSession>>(SshEndpoint)>;
    // Opens the session the upload runs over: straight to the router, or
    // through the relay's SSH account.
    using SessionOpener = std::function<QCoro::Task<std::unique_ptr<ThemeUploadTransport>>()>;

    explicit DefaultThemeUpload(Clock& clock, Opener opener = {});

    // True only when the pages landed, were verified and the hotspot took
    // them; never throws. A look file or marker that could not be written is
    // told in the log (and by markerFailure) and the upload goes on.
    QCoro::Task<bool> upload(SshEndpoint endpoint);
    // The same over a session `open` gives.
    QCoro::Task<bool> upload(SessionOpener open);
    // The theme directory the last upload used.
    const QString& directory() const { return directory_; }
    // Why the last upload did not land.
    const QString& failure() const { return failure_; }
    // Why the last upload left the look file or the marker out, when it did.
    const std::optional<QString>& markerFailure() const { return markerFailure_; }

private:
    Clock& clock_;
    Opener opener_;
    QString directory_;
    QString failure_;
    std::optional<QString> markerFailure_;
};

} // namespace qm
