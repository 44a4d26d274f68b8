#pragma once

// A voucher batch's work on one router: the hotspot users it reads by the
// batch's marker and the temporary scripts that write the batch. Every
// sentence goes through the handle it was made with, so a batch started on
// one router never writes to another.

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace qm {

// A script on the router: its id and name.
struct RouterScriptEntry {
    QString id;
    QString name;
};

class VoucherBatchRouter {
public:
    explicit VoucherBatchRouter(BoundRouter router) : router_(std::move(router)) {}
    const BoundRouter& router() const { return router_; }

    // Every hotspot user's name.
    QCoro::Task<Outcome<QSet<QString>>> userNames() const;
    // How many users carry the batch marker `email` (none when the answer holds no count).
    QCoro::Task<Outcome<std::optional<qint64>>> countByMarker(QString email) const;
    // The names of the users with that marker.
    QCoro::Task<Outcome<QSet<QString>>> namesByMarker(QString email) const;
    // Name -> id of the users with that marker.
    QCoro::Task<Outcome<QHash<QString, QString>>> idsByMarker(QString email) const;

    QCoro::Task<Outcome<void>> addScript(QString name, QString source) const;
    QCoro::Task<Outcome<void>> runScript(QString name) const;
    // `number` is the script's name or id.
    QCoro::Task<Outcome<void>> removeScript(QString number) const;
    QCoro::Task<Outcome<QList<RouterScriptEntry>>> scripts() const;

private:
    BoundRouter router_;
};

} // namespace qm
