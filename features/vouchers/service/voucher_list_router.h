#pragma once

// The voucher lists' work on one router: the hotspot users counted and read
// for the counts, a bucket's own query, one code's row, the data use of
// listed codes and the temporary script of the bulk delete. Every sentence
// goes through the handle it was made with.

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "core/vouchers/voucher_bucket.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace qm {

class VoucherListRouter {
public:
    explicit VoucherListRouter(BoundRouter router) : router_(std::move(router)) {}
    const BoundRouter& router() const { return router_; }

    // --- counts ---
    // How many sessions are live (none when the answer holds no count).
    QCoro::Task<Outcome<std::optional<qint64>>>
    countSessions(std::chrono::milliseconds deadline = CommandExecutorService::kDefaultDeadline) const;
    QCoro::Task<Outcome<std::optional<qint64>>> countUsers() const;
    // Every user's name, comment, profile and disabled flag.
    QCoro::Task<Outcome<RouterRows>> readUsers(std::chrono::milliseconds deadline) const;

    // --- a bucket's own query ---
    static bool hasBucketQuery(VoucherBucket bucket);
    QCoro::Task<Outcome<std::optional<qint64>>> countBucket(VoucherBucket bucket) const;
    // The bucket's users with their batch markers.
    QCoro::Task<Outcome<RouterRows>> readBucket(VoucherBucket bucket) const;
    // The user named `code`, every property.
    QCoro::Task<Outcome<RouterRows>> readUser(QString code) const;

    // --- data use ---
    // The live sessions' users and counters.
    QCoro::Task<Outcome<RouterRows>> readSessions(std::chrono::milliseconds deadline) const;
    // The counters and limits of the users named by `codes`.
    QCoro::Task<Outcome<RouterRows>> readUsage(QStringList codes, std::chrono::milliseconds deadline) const;
    QCoro::Task<Outcome<std::optional<qint64>>> countNamed(QStringList codes, std::chrono::milliseconds deadline) const;
    // The name, comment and disabled state of the users named `codes`.
    QCoro::Task<Outcome<RouterRows>> readNamed(QStringList codes) const;

    // --- the bulk delete's script ---
    static QString deleteScriptName();
    // Removes a script of that name left from before; none there is done at once.
    QCoro::Task<Outcome<void>> dropDeleteScript() const;
    // Adds the script removing `codes`.
    QCoro::Task<Outcome<void>> addDeleteScript(QStringList codes) const;
    QCoro::Task<Outcome<void>> runDeleteScript() const;
    QCoro::Task<Outcome<void>> removeDeleteScript() const;

private:
    BoundRouter router_;
};

} // namespace qm
