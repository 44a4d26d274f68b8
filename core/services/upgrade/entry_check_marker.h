#pragma once

// Whether the dashboard-entry check of a router can be skipped: the router
// was already checked on this application version, by the stamp on its cloud
// record or by this device's own.

#include "core/services/router/router_model.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace qm {

struct EntryCheckSkip {
    QString app;
    bool fromCloud = false;
    std::optional<QDateTime> at;
    QString by;

    // One line for logs.
    QString line() const;
};

class EntryCheckMarker {
public:
    // None without a record, an identifier or a known version.
    static std::optional<EntryCheckSkip> skipFor(const std::optional<RouterModel>& router,
                                                 const std::optional<QString>& appVersion);
};

} // namespace qm
