/*
 * Decides which voucher batches a list may show and which of them belong to the member, by
 * comparing the member's e-mail with the creator kept on each batch's sale document. A lookup
 * takes creators from a process-wide cache first and queries the store for ids that are neither
 * cached nor already missed in the screen's session. The default readers turn their failures into
 * an empty or unknown answer, while a failed sale query reaches the caller. The cache has no lock,
 * so all lookups belong on one thread.
 */
#include "core/services/membership/voucher_ownership.h"

#include "core/services/membership/shop_permission.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "platform/cloud/cloud.h"

namespace qm {

namespace {

// Router id, then batch id, to creator. An empty creator is a real entry: the sale document was
// found but names nobody, so it need not be queried again.
QHash<QString, QHash<QString, QString>>& creatorCache() {
    static QHash<QString, QHash<QString, QString>> cache;
    return cache;
}

QString storedRouterId() {
    try {
        const auto map = SharedPrefsService::routerMapOrNone();
        return map ? map->value(QStringLiteral("id")).toString() : QString();
    } catch (...) {
        return {};
    }
}

// None both when nobody is signed in and when the account cannot be read; ownBatches then finds no
// batches.
std::optional<QString> accountEmail() {
    try {
        const auto user = cloud::Cloud::instance().accounts().currentUser();
        if (!user) return std::nullopt;
        return user->email;
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<bool>> routerSaleTracking(cloud::DocumentStore* store, QString routerId) {
    try {
        cloud::DocumentStore& docs = store ? *store : cloud::Cloud::instance().documents();
        const auto snap = co_await docs.get(QStringLiteral("routers/") + routerId);
        const QVariant v = snap.data.value(QStringLiteral("sale_tracking_enabled"));
        // A missing or non-boolean field counts as off, even the text "true". Only an exception
        // gives none, which voucherScopeFor turns into blocked for a member who is not an admin.
        co_return v.typeId() == QMetaType::Bool&& v.toBool();
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

VoucherScope voucherScopeFor(bool admin, std::optional<bool> saleTracking, OwnerFilter adminFilter) {
    // An unknown tracking state does not equal true, so an admin still sees everything then, even
    // with the `mine` filter chosen.
    if (admin)
        return (saleTracking == true && adminFilter == OwnerFilter::mine) ? VoucherScope::mine
                                                                          : VoucherScope::everything;
    if (!saleTracking) return VoucherScope::blocked;
    return *saleTracking ? VoucherScope::mine : VoucherScope::everything;
}

bool isOwnBatch(const std::optional<QString>& creatorEmail, const std::optional<QString>& email) {
    const QString mine = email.value_or(QString()).trimmed().toLower();
    // Without this test, a member with no e-mail would own every batch whose creator is empty.
    if (mine.isEmpty()) return false;
    return mine == creatorEmail.value_or(QString()).trimmed().toLower();
}

QList<QStringList> BatchOwnerService::chunked(const QStringList& items) {
    QList<QStringList> out;
    // 65 ids give pieces of 30, 30 and 5, as mid() stops at the end of the list; no ids give no
    // pieces.
    for (qsizetype i = 0; i < items.size(); i += 30) out.append(items.mid(i, 30));
    return out;
}

void BatchOwnerService::clearCache() { creatorCache().clear(); }

QCoro::Task<QMap<QString, QString>> BatchOwnerService::creatorsOf(QString routerId, QStringList batchIds,
                                                                  BatchOwnerSession* session,
                                                                  std::optional<QString> onlyCreator) const {
    QMap<QString, QString> result;
    if (routerId.isEmpty() || batchIds.isEmpty()) co_return result;
    cloud::DocumentStore& docs = store_ ? *store_ : cloud::Cloud::instance().documents();
    QStringList lookup;
    {
        // Looking up with [] adds an empty entry for a new router. The reference is confined to
        // this block, so it is not held across the awaits below.
        const auto& known = creatorCache()[routerId];
        for (const auto& id : batchIds) {
            // Cached ids are answered at once; the rest are queued once each, even when repeated.
            // Ids missed earlier in the session are simply absent from the result.
            auto it = known.constFind(id);
            if (it != known.constEnd()) {
                result.insert(id, it.value());
            } else if (!session->missed.contains(routerId + QLatin1Char('/') + id) && !lookup.contains(id)) {
                lookup.append(id);
            }
        }
    }
    for (const auto& piece : chunked(lookup)) {
        cloud::Query q(QStringLiteral("routers/") + routerId + QStringLiteral("/sales"));
        q.whereDocumentIdIn(piece);
        if (onlyCreator) q.whereEqual(QStringLiteral("creator_email"), *onlyCreator);
        const auto snap = co_await docs.query(q);
        QSet<QString> answered;
        // Taken afresh after each await: another lookup or clearCache may have changed the outer
        // hash meanwhile, which would leave an older reference dangling.
        auto& known = creatorCache()[routerId];
        for (const auto& d : snap.docs) {
            const QVariant v = d.data.value(QStringLiteral("creator_email"));
            const QString creator = (v.isValid() && !v.isNull()) ? v.toString() : QString();
            known.insert(d.id, creator);
            result.insert(d.id, creator);
            answered.insert(d.id);
        }
        // Runs once the reply is in, so a query that throws marks nothing and its ids can be tried
        // again. Misses go to the session and not to the cache, so a new session asks for them
        // anew.
        for (const auto& id : piece) {
            if (!answered.contains(id)) session->missed.insert(routerId + QLatin1Char('/') + id);
        }
    }
    co_return result;
}

// The lambdas keep the pointer and read the standing at each call, so a later change of
// permissions shows without building this object again.
VoucherOwnership::VoucherOwnership(cloud::DocumentStore* store, const ShopPermissionScope* standing)
    : isAdmin([s = standing ? standing : &signedOutStanding()] { return s->shopAdmin; }),
      selectedRouterId(storedRouterId),
      saleTrackingState([store](QString routerId) { return routerSaleTracking(store, routerId); }),
      signedInEmail(accountEmail), readsAllSales([s = standing ? standing : &signedOutStanding()] {
          return s->shopAdmin || s->can(ShopPermission::salesView);
      }),
      owners(store) {}

QCoro::Task<QSet<QString>> VoucherOwnership::batchesOf(QString routerId, QStringList batchIds,
                                                       BatchOwnerSession* session, std::optional<QString> email) const {
    QSet<QString> mine;
    if (batchIds.isEmpty() || !email || email->trimmed().isEmpty()) co_return mine;
    std::optional<QString> onlyMine;
    // A member who may not read all sales asks just for their own. With no readsAllSales reader
    // set, the query is not narrowed.
    if (readsAllSales && !readsAllSales()) onlyMine = *email;
    const auto creators = co_await owners.creatorsOf(routerId, batchIds, session, onlyMine);
    // Needed even after a narrowed query, because the cache may supply batches of other creators
    // read earlier.
    for (auto it = creators.begin(); it != creators.end(); ++it) {
        if (isOwnBatch(it.value(), email)) mine.insert(it.key());
    }
    co_return mine;
}

QCoro::Task<QSet<QString>> VoucherOwnership::ownBatches(QString routerId, QStringList batchIds,
                                                        BatchOwnerSession* session) const {
    // Named first: a temporary of a conditional inside the co_await is destroyed twice when the call throws.
    std::optional<QString> email;
    if (signedInEmail) email = signedInEmail();
    co_return co_await batchesOf(routerId, batchIds, session, email);
}

// Gives every creator found, without narrowing the query to the member's own sales as batchesOf
// may do.
QCoro::Task<QMap<QString, QString>> VoucherOwnership::creatorsOf(QString routerId, QStringList batchIds,
                                                                 BatchOwnerSession* session) const {
    if (batchIds.isEmpty()) co_return QMap<QString, QString>{};
    co_return co_await owners.creatorsOf(routerId, batchIds, session);
}

} // namespace qm
