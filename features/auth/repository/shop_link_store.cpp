/*
 * Turns shop and member reads, writes and invite lookups into calls on the cloud's document
 * database, and filters shop lists by typed text. Callers build field operations such as an array
 * union as a LinkFieldValue inside a QVariant; translate() swaps these for the database's own
 * operations just before writeMember() and updateShop() send them. The cloud is asked for anew on
 * every database call, so no reference to it is kept between calls. The search half is plain
 * string work that touches neither the store nor the cloud.
 */
#include "features/auth/repository/shop_link_store.h"

#include "core/utils/text_guards.h"
#include "platform/cloud/cloud.h"

#include <QRegularExpression>

#include <stdexcept>

namespace qm {

namespace {
// The factories below store these strings as the kind and translate() compares against them, so a
// new operation needs a constant, a factory and a branch there.
const QString kLinkServerTime = QString::fromUtf8("serverTimestamp");
const QString kLinkUnion = QString::fromUtf8("arrayUnion");
const QString kLinkRemove = QString::fromUtf8("arrayRemove");

QString linkShopPath(const QString& shopId) { return QString::fromUtf8("shops/") + shopId; }
QString linkMemberPath(const QString& shopId, const QString& uid) {
    return QString::fromUtf8("shops/") + shopId + QString::fromUtf8("/users/") + uid;
}
} // namespace

QVariant LinkFieldValue::serverTimestamp() {
    return QVariant::fromValue(LinkFieldValue{kLinkServerTime, std::nullopt});
}
QVariant LinkFieldValue::arrayUnion(QVariantList values) {
    return QVariant::fromValue(LinkFieldValue{kLinkUnion, std::move(values)});
}
QVariant LinkFieldValue::arrayRemove(QVariantList values) {
    return QVariant::fromValue(LinkFieldValue{kLinkRemove, std::move(values)});
}
// Compares the exact stored type. Check this before of(), which yields a default LinkFieldValue
// with an empty kind for an unrelated value.
bool LinkFieldValue::isLinkFieldValue(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<LinkFieldValue>();
}
LinkFieldValue LinkFieldValue::of(const QVariant& v) { return v.value<LinkFieldValue>(); }

// Absent values print as null and an empty list as [], so the two stay distinct: a union of a and
// b gives "LinkFieldValue(arrayUnion, [a, b])".
QString LinkFieldValue::text() const {
    QString vals = QString::fromUtf8("null");
    if (values) {
        QStringList parts;
        for (const auto& x : *values) parts << x.toString();
        vals = QString::fromUtf8("[") + parts.join(QString::fromUtf8(", ")) + QString::fromUtf8("]");
    }
    return QString::fromUtf8("LinkFieldValue(") + kind + QString::fromUtf8(", ") + vals + QString::fromUtf8(")");
}

// Only top-level values are examined; a LinkFieldValue nested in a map or list is copied through
// as it is.
QVariantMap FirestoreShopLinkStore::translate(const QVariantMap& fields) {
    QVariantMap out;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (!LinkFieldValue::isLinkFieldValue(it.value())) {
            out.insert(it.key(), it.value());
            continue;
        }
        const auto f = LinkFieldValue::of(it.value());
        if (f.kind == kLinkServerTime) {
            out.insert(it.key(), cloud::FieldValue::serverTimestamp());
        } else if (f.kind == kLinkUnion) {
            // An operation without values becomes one on an empty list, so a missing optional is
            // never dereferenced.
            out.insert(it.key(), cloud::FieldValue::arrayUnion(f.values.value_or(QVariantList{})));
        } else if (f.kind == kLinkRemove) {
            out.insert(it.key(), cloud::FieldValue::arrayRemove(f.values.value_or(QVariantList{})));
        } else {
            throw std::invalid_argument(
                (QString::fromUtf8("unknown LinkFieldValue kind \"") + f.kind + QString::fromUtf8("\"")).toStdString());
        }
    }
    return out;
}

cloud::DocumentStore& FirestoreShopLinkStore::docs() const { return cloud_().documents(); }

// A missing document gives nullopt, which callers can tell from an existing document with no
// fields.
QCoro::Task<std::optional<QVariantMap>> FirestoreShopLinkStore::readShop(QString shopId) {
    const auto snap = co_await docs().get(linkShopPath(shopId));
    if (!snap.exists) co_return std::nullopt;
    co_return std::optional<QVariantMap>(snap.data);
}

QCoro::Task<std::optional<QVariantMap>> FirestoreShopLinkStore::readMember(QString shopId, QString uid) {
    const auto snap = co_await docs().get(linkMemberPath(shopId, uid));
    if (!snap.exists) co_return std::nullopt;
    co_return std::optional<QVariantMap>(snap.data);
}

QCoro::Task<> FirestoreShopLinkStore::writeMember(QString shopId, QString uid, QVariantMap fields) {
    // Translation comes before the database call, so an unknown kind throws while the stored
    // document is still untouched.
    auto data = translate(fields);
    co_await docs().set(linkMemberPath(shopId, uid), std::move(data), true);
}

QCoro::Task<> FirestoreShopLinkStore::deleteMember(QString shopId, QString docId) {
    co_await docs().remove(linkMemberPath(shopId, docId));
}

QCoro::Task<> FirestoreShopLinkStore::updateShop(QString shopId, QVariantMap fields) {
    auto data = translate(fields);
    co_await docs().update(linkShopPath(shopId), std::move(data));
}

// Invites lie in the same users collection as members and are told apart by their pending status.
// The email is compared as passed, with no change of case here. Each result keeps its document id,
// which deleteMember() can take.
QCoro::Task<std::vector<PendingInvite>> FirestoreShopLinkStore::findPendingInvites(QString shopId, QString email) {
    cloud::Query q(linkShopPath(shopId) + QString::fromUtf8("/users"));
    q.whereEqual(QString::fromUtf8("email"), email)
        .whereEqual(QString::fromUtf8("status"), QString::fromUtf8("pending"));
    const auto snap = co_await docs().query(std::move(q));
    std::vector<PendingInvite> out;
    for (const auto& d : snap.docs) out.push_back(PendingInvite{d.id, d.data});
    co_return out;
}

// Splits on runs of whitespace and drops empty parts, so "  Gold   Shop " gives "gold" and "shop",
// and a blank query gives no terms.
QStringList ShopSearch::terms(const QString& query) {
    static const QRegularExpression ws(QString::fromUtf8("\\s+"));
    return query.toLower().split(ws, Qt::SkipEmptyParts);
}

QString ShopSearch::haystack(const QVariantMap& shop) {
    const QString name = shop.value(QString::fromUtf8("name")).toString();
    // The space keeps a term from matching across the end of the name and the start of the id,
    // since terms hold no whitespace: "Gold" with id "A1" gives "gold a1", which "da1" does not
    // match.
    QString h = name.toLower() + QString::fromUtf8(" ") + shop.value(QString::fromUtf8("id")).toString().toLower();
    // The romanised form is added to the original name, so either spelling finds the shop.
    if (MyanmarLatin::hasMyanmar(name)) h += QString::fromUtf8(" ") + MyanmarLatin::romanise(name).toLower();
    return h;
}

// Every term must occur somewhere in the haystack, in any order and also inside a word: "shop gol"
// matches "golden shop a1".
bool ShopSearch::matches(const QVariantMap& shop, const QString& query) {
    const auto ts = terms(query);
    if (ts.isEmpty()) return true;
    const auto h = haystack(shop);
    for (const auto& t : ts)
        if (!h.contains(t)) return false;
    return true;
}

QVariantList ShopSearch::apply(const QVariantList& shops, const QString& query) {
    // A blank query returns the list unchanged without converting each entry to a map.
    if (terms(query).isEmpty()) return shops;
    QVariantList out;
    for (const auto& s : shops)
        if (matches(s.toMap(), query)) out.push_back(s);
    return out;
}

} // namespace qm
