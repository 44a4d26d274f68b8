#include "platform/cloud/embedded/embedded_services.h"

#include "platform/cloud/embedded/embedded_accounts.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_database.h"
#include "platform/cloud/embedded/embedded_document_store.h"

namespace qm::cloud {

CloudException storageError(const QString& code, const QString& detail) {
    return CloudException(QStringLiteral("firebase_storage"), code, detail);
}

EmbeddedFileStorage::EmbeddedFileStorage(EmbeddedDatabase& db, EmbeddedDocumentStore& docs, Clock& clock,
                                         QObject* parent)
    : FileStorage(parent), db_(db), docs_(docs), clock_(clock) {}

void EmbeddedFileStorage::check(const QString& path) {
    try {
        docs_.checkFileAccess(path);
    } catch (const CloudException& e) {
        throw storageError(QStringLiteral("unauthorized"),
                           QStringLiteral("User is not authorized to perform the desired action. ") + e.detail());
    }
}

QCoro::Task<> EmbeddedFileStorage::put(QString path, QByteArray bytes, QString contentType) {
    check(path);
    if (bytes.size() > kMaxFileBytes) {
        throw storageError(QStringLiteral("invalid-argument"),
                           QStringLiteral("A file may hold at most %1 bytes.").arg(kMaxFileBytes));
    }
    db_.exec(
        QStringLiteral("INSERT INTO files(path, content_type, data, updated_ms) VALUES(?, COALESCE(?, ''), ?, ?) ON "
                       "CONFLICT(path) DO UPDATE SET "
                       "content_type = excluded.content_type, data = excluded.data, updated_ms = excluded.updated_ms"),
        {path, contentType, bytes, clock_.now().toMSecsSinceEpoch()});
    co_return;
}

QCoro::Task<QByteArray> EmbeddedFileStorage::get(QString path) {
    check(path);
    auto q = db_.exec(QStringLiteral("SELECT data FROM files WHERE path = ?"), {path});
    if (!q.next())
        throw storageError(QStringLiteral("object-not-found"),
                           QStringLiteral("No object exists at the desired reference."));
    co_return q.value(0).toByteArray();
}

QCoro::Task<> EmbeddedFileStorage::remove(QString path) {
    check(path);
    auto q = db_.exec(QStringLiteral("SELECT 1 FROM files WHERE path = ?"), {path});
    if (!q.next())
        throw storageError(QStringLiteral("object-not-found"),
                           QStringLiteral("No object exists at the desired reference."));
    db_.exec(QStringLiteral("DELETE FROM files WHERE path = ?"), {path});
    co_return;
}

EmbeddedFunctions::EmbeddedFunctions(EmbeddedDatabase& db, EmbeddedDocumentStore& docs, EmbeddedAccounts& accounts,
                                     QObject* parent)
    : CloudFunctions(parent), db_(db), docs_(docs), accounts_(accounts) {}

namespace {

bool isTrueValue(const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool(); }

bool bannedMember(const QVariantMap& m) {
    const auto v = m.value(QStringLiteral("is_banned"));
    if (v.isValid() && !v.isNull()) return isTrueValue(v);
    return isTrueValue(m.value(QStringLiteral("isBanned")));
}

} // namespace

QCoro::Task<> EmbeddedFunctions::setStaffPassword(QString shopId, QString uid, QString newPassword) {
    const auto caller = accounts_.currentUser();
    if (!caller) throw FunctionException(QStringLiteral("unauthenticated"), QStringLiteral("Not signed in."));
    if (uid == caller->uid)
        throw FunctionException(QStringLiteral("self"), QStringLiteral("You cannot change your own password here."));
    if (newPassword.size() < kMinPasswordLength || newPassword.trimmed() != newPassword) {
        throw FunctionException(
            QStringLiteral("invalid-argument"),
            QStringLiteral("The password needs at least 6 characters and no space at its start or end."));
    }
    const QString shopPath = QStringLiteral("shops/") + shopId;
    if (shopId.isEmpty() || shopId.contains(QLatin1Char('/')) || uid.isEmpty() || uid.contains(QLatin1Char('/'))) {
        throw FunctionException(QStringLiteral("invalid-argument"), QStringLiteral("No shop or member was named."));
    }
    const auto shop = docs_.readTrusted(shopPath);
    if (!shop) throw FunctionException(QStringLiteral("not-found"), QStringLiteral("The shop does not exist."));
    const auto callerDoc = docs_.readTrusted(shopPath + QStringLiteral("/users/") + caller->uid);
    const bool callerOwner = shop->value(QStringLiteral("owner_id")).toString() == caller->uid;
    const QString callerRole =
        callerDoc ? callerDoc->value(QStringLiteral("role")).toString().trimmed().toLower() : QString();
    const bool callerBanned = callerDoc && bannedMember(*callerDoc);
    const bool callerAdmin = !callerBanned && callerRole != QLatin1String("disabled") &&
                             (callerOwner || callerRole == QLatin1String("admin"));
    if (!callerAdmin)
        throw FunctionException(QStringLiteral("not-admin"),
                                QStringLiteral("Only an admin of this shop can set a staff password."));
    const auto target = docs_.readTrusted(shopPath + QStringLiteral("/users/") + uid);
    const bool plainStaff = target && target->value(QStringLiteral("role")).toString() == QLatin1String("user") &&
                            !bannedMember(*target) &&
                            target->value(QStringLiteral("status")).toString() != QLatin1String("pending") &&
                            shop->value(QStringLiteral("owner_id")).toString() != uid;
    if (!plainStaff)
        throw FunctionException(QStringLiteral("not-plain-staff"),
                                QStringLiteral("Passwords can be set only for a standard user."));
    if (!accounts_.accountByUid(uid))
        throw FunctionException(QStringLiteral("not-found"), QStringLiteral("This member has no sign-in account."));
    // Another shop lists the account, is owned by it, or holds its member document.
    bool elsewhere = false;
    for (const auto& d :
         docs_.queryTrusted(Query(QStringLiteral("shops")).whereArrayContains(QStringLiteral("allowed_users"), uid))
             .docs)
        elsewhere = elsewhere || d.id != shopId;
    for (const auto& d :
         docs_.queryTrusted(Query(QStringLiteral("shops")).whereEqual(QStringLiteral("owner_id"), uid)).docs)
        elsewhere = elsewhere || d.id != shopId;
    for (const auto& d :
         docs_.queryTrusted(Query::collectionGroup(QStringLiteral("users")).whereEqual(QStringLiteral("uid"), uid))
             .docs) {
        const auto s = paths::segments(d.path);
        elsewhere = elsewhere || (s.size() == 4 && s[0] == QLatin1String("shops") && s[1] != shopId && s[3] == uid &&
                                  d.data.value(QStringLiteral("status")).toString() != QLatin1String("pending"));
    }
    if (elsewhere) {
        throw FunctionException(
            QStringLiteral("other-shop"),
            QStringLiteral("This person also works in another shop — they can use Forgot password"));
    }
    co_await accounts_.setPassword(uid, newPassword);
}

void EmbeddedFunctions::requireShopAdmin(const QString& shopId) {
    const auto caller = accounts_.currentUser();
    if (!caller) throw FunctionException(QStringLiteral("unauthenticated"), QStringLiteral("Not signed in."));
    if (shopId.isEmpty() || shopId.contains(QLatin1Char('/')))
        throw FunctionException(QStringLiteral("invalid-argument"), QStringLiteral("No shop was named."));
    const QString shopPath = QStringLiteral("shops/") + shopId;
    const auto shop = docs_.readTrusted(shopPath);
    if (!shop) throw FunctionException(QStringLiteral("not-found"), QStringLiteral("The shop does not exist."));
    const auto callerDoc = docs_.readTrusted(shopPath + QStringLiteral("/users/") + caller->uid);
    const bool owner = shop->value(QStringLiteral("owner_id")).toString() == caller->uid;
    const QString role =
        callerDoc ? callerDoc->value(QStringLiteral("role")).toString().trimmed().toLower() : QString();
    const bool banned = callerDoc && bannedMember(*callerDoc);
    if (banned || role == QLatin1String("disabled") || !(owner || role == QLatin1String("admin")))
        throw FunctionException(QStringLiteral("not-admin"), QStringLiteral("Only an admin of this shop can do this."));
}

QCoro::Task<std::optional<AccountMatch>> EmbeddedFunctions::findAccountByEmail(QString shopId, QString email) {
    requireShopAdmin(shopId);
    const auto account = accounts_.accountByEmail(email);
    if (!account) co_return std::nullopt;
    co_return AccountMatch{account->uid, account->displayName};
}

QCoro::Task<> EmbeddedFunctions::deleteOrphanAccount(QString shopId, QString uid) {
    requireShopAdmin(shopId);
    if (uid.isEmpty() || uid.contains(QLatin1Char('/')))
        throw FunctionException(QStringLiteral("invalid-argument"), QStringLiteral("No account was named."));
    if (!accounts_.accountByUid(uid)) co_return;
    // Only the account this admin has just made for the shop: any other is not its to remove.
    const auto caller = accounts_.currentUser();
    if (!caller || accounts_.madeBy(uid) != caller->uid)
        throw FunctionException(QStringLiteral("not-orphan"), QStringLiteral("This account was not made here."));
    Query listed(QStringLiteral("shops"));
    listed.whereArrayContains(QStringLiteral("allowed_users"), uid);
    const bool inAShop = !docs_.queryTrusted(listed).empty() ||
                         !docs_.queryTrusted(Query(QStringLiteral("shops")).whereEqual(QStringLiteral("owner_id"), uid))
                              .empty() ||
                         !docs_.queryTrusted(Query::collectionGroup(QStringLiteral("users"))
                                                 .whereEqual(QStringLiteral("uid"), uid))
                              .empty();
    if (inAShop)
        throw FunctionException(QStringLiteral("not-orphan"), QStringLiteral("This account belongs to a shop."));
    accounts_.deleteAccount(uid);
}

QString ipv4Text(quint32 a) {
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xff).arg((a >> 8) & 0xff).arg(a & 0xff);
}

QString EmbeddedFunctions::assignTunnelAddressTrusted(const QString& routerId) {
    const QString path = QStringLiteral("routers/") + routerId;
    if (routerId.isEmpty() || routerId.contains(QLatin1Char('/')) || !paths::isDocumentPath(path)) {
        throw FunctionException(QStringLiteral("invalid-argument"), QStringLiteral("No router was named."));
    }
    if (!docs_.readTrusted(path))
        throw FunctionException(QStringLiteral("not-found"), QStringLiteral("The router does not exist."));
    quint32 address = 0;
    bool fresh = false;
    {
        EmbeddedDatabase::Tx tx(db_);
        address = reserveTunnelAddress(routerId, &fresh);
        tx.commit();
    }
    const QString ip = ipv4Text(address);
    WriteBatch b;
    b.update(path, {{QStringLiteral("allowed_ip"), ip + QStringLiteral("/32")}, {QStringLiteral("remote_ip"), ip}});
    try {
        docs_.commitTrusted(b);
    } catch (...) {
        if (fresh) releaseTunnelAddress(routerId);
        throw;
    }
    return ip + QStringLiteral("/32");
}

quint32 EmbeddedFunctions::reserveTunnelAddress(const QString& routerId, bool* fresh) {
    if (fresh) *fresh = false;
    auto have = db_.exec(QStringLiteral("SELECT address FROM tunnel_addresses WHERE router_id = ?"), {routerId});
    if (have.next()) return static_cast<quint32>(have.value(0).toLongLong());
    quint32 candidate = firstTunnelAddress();
    auto used = db_.exec(
        QStringLiteral("SELECT address FROM tunnel_addresses WHERE address >= ? AND address <= ? ORDER BY address"),
        {qint64(firstTunnelAddress()), qint64(lastTunnelAddress())});
    while (used.next()) {
        const auto a = static_cast<quint32>(used.value(0).toLongLong());
        if (a != candidate) break;
        ++candidate;
    }
    if (candidate > lastTunnelAddress()) {
        throw FunctionException(QStringLiteral("resource-exhausted"), QStringLiteral("No tunnel address is free."));
    }
    db_.exec(QStringLiteral("INSERT INTO tunnel_addresses(address, router_id) VALUES(?, ?)"),
             {qint64(candidate), routerId});
    if (fresh) *fresh = true;
    return candidate;
}

void EmbeddedFunctions::releaseTunnelAddress(const QString& routerId) {
    db_.exec(QStringLiteral("DELETE FROM tunnel_addresses WHERE router_id = ?"), {routerId});
}

QCoro::Task<QString> EmbeddedFunctions::assignTunnelAddress(QString routerId) {
    // The caller must be able to read the router (a member of its shop).
    const auto snap = co_await docs_.get(QStringLiteral("routers/") + routerId, Source::Server);
    if (!snap.exists)
        throw FunctionException(QStringLiteral("not-found"), QStringLiteral("The router does not exist."));
    co_return assignTunnelAddressTrusted(routerId);
}

} // namespace qm::cloud
