#pragma once

#include "core/services/ssh/ssh_session.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace qm {

class Clock;

// Puts the default hotspot login pages on a router over SSH and SFTP and points
// every hotspot server profile at them, through the theme uploader.
class DefaultThemeUpload {
public:
    using Opener = std::function<QCoro::Task<std::unique_ptr<SshSession>>(SshEndpoint)>;

    explicit DefaultThemeUpload(Clock& clock, Opener opener = {});

    // True only when the pages, the look file and the marker landed, were
    // verified and the hotspot took them; never throws.
    QCoro::Task<bool> upload(SshEndpoint endpoint);
    // The theme directory the last upload used.
    const QString& directory() const { return directory_; }
    // Why the last upload did not land.
    const QString& failure() const { return failure_; }

private:
    Clock& clock_;
    Opener opener_;
    QString directory_;
    QString failure_;
};

} // namespace qm
