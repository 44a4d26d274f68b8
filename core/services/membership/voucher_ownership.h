#pragma once

// Voucher ownership: which batches a member created, from the `creator_email`
// of each batch's sale document (routers/{routerId}/sales/{batchId}), with a
// process-wide cache of creators and a per-screen memory of batches that have
// no sale document.

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

namespace cloud {
class DocumentStore;
}

class ShopPermissionScope;

enum class VoucherScope { mine, everything, blocked };
enum class OwnerFilter { all, mine };

// The scope a voucher list applies: everything for admins (the active-users
// list narrows an admin to mine when sale tracking is on and the admin chose
// `mine`); for others mine when sale tracking is on, everything when off,
// blocked when the state is not known.
VoucherScope voucherScopeFor(bool admin, std::optional<bool> saleTracking, OwnerFilter adminFilter = OwnerFilter::all);

// The e-mail (trimmed, lower case) is not empty and equals the creator's.
bool isOwnBatch(const std::optional<QString>& creatorEmail, const std::optional<QString>& email);

// One list screen session: "<routerId>/<batchId>" of batches looked for and not found.
struct BatchOwnerSession {
    QSet<QString> missed;
};

class BatchOwnerService {
public:
    // Reads through `store`, or the default cloud's documents when none is given.
    explicit BatchOwnerService(cloud::DocumentStore* store = nullptr) : store_(store) {}

    // Batch id -> creator e-mail for the ids with a sale document. Queries the
    // unknown ids 30 at a time; failures pass to the caller (what was read
    // stays cached). `session` must outlive the call. With `onlyCreator` the
    // query asks only for that creator's sales (all a reader without
    // "sales.view" may read); the others count as not found.
    QCoro::Task<QMap<QString, QString>> creatorsOf(QString routerId, QStringList batchIds, BatchOwnerSession* session,
                                                   std::optional<QString> onlyCreator = std::nullopt) const;

    static QList<QStringList> chunked(const QStringList& items);
    static void clearCache();

private:
    cloud::DocumentStore* store_;
};

class VoucherOwnership {
public:
    // Reads the member's standing from `standing` (the standing of nobody signed
    // in when none is given); `standing` must outlive this.
    explicit VoucherOwnership(cloud::DocumentStore* store = nullptr, const ShopPermissionScope* standing = nullptr);

    // Replaceable readers (defaults: the standing above, the stored router,
    // the router document's `sale_tracking_enabled`, the signed-in account).
    std::function<bool()> isAdmin;
    std::function<QString()> selectedRouterId;
    std::function<QCoro::Task<std::optional<bool>>(QString)> saleTrackingState;
    std::function<std::optional<QString>()> signedInEmail;
    // Whether the member reads every sale of the router (admins and "sales.view").
    std::function<bool()> readsAllSales;
    BatchOwnerService owners;

    QCoro::Task<QSet<QString>> ownBatches(QString routerId, QStringList batchIds, BatchOwnerSession* session) const;
    QCoro::Task<QSet<QString>> batchesOf(QString routerId, QStringList batchIds, BatchOwnerSession* session,
                                         std::optional<QString> email) const;
    QCoro::Task<QMap<QString, QString>> creatorsOf(QString routerId, QStringList batchIds,
                                                   BatchOwnerSession* session) const;
};

} // namespace qm
