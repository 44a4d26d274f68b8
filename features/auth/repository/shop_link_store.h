#pragma once

// The storage port of the shop link, its cloud implementation, and the shop
// picker's search.

#include <QCoroTask>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace qm::cloud {
class Cloud;
class DocumentStore;
} // namespace qm::cloud

namespace qm {

// A field operation only the database performs, carried store-neutrally.
struct LinkFieldValue {
    QString kind;
    std::optional<QVariantList> values;

    static QVariant serverTimestamp();
    static QVariant arrayUnion(QVariantList values);
    static QVariant arrayRemove(QVariantList values);
    static bool isLinkFieldValue(const QVariant& v);
    static LinkFieldValue of(const QVariant& v);

    // "LinkFieldValue(<kind>, <values>)"
    QString text() const;
    bool operator==(const LinkFieldValue&) const = default;
};

struct PendingInvite {
    QString id;
    QVariantMap data;
};

class ShopLinkStore {
public:
    virtual ~ShopLinkStore() = default;
    virtual QCoro::Task<std::optional<QVariantMap>> readShop(QString shopId) = 0;
    virtual QCoro::Task<std::optional<QVariantMap>> readMember(QString shopId, QString uid) = 0;
    virtual QCoro::Task<> writeMember(QString shopId, QString uid, QVariantMap fields) = 0;
    virtual QCoro::Task<> deleteMember(QString shopId, QString docId) = 0;
    virtual QCoro::Task<> updateShop(QString shopId, QVariantMap fields) = 0;
    virtual QCoro::Task<std::vector<PendingInvite>> findPendingInvites(QString shopId, QString email) = 0;
};

// Over the cloud's document database; holds no state.
class FirestoreShopLinkStore final : public ShopLinkStore {
public:
    // `cloud` gives the app's cloud as installed at the time of the call.
    explicit FirestoreShopLinkStore(std::function<cloud::Cloud&()> cloud) : cloud_(std::move(cloud)) {}
    QCoro::Task<std::optional<QVariantMap>> readShop(QString shopId) override;
    QCoro::Task<std::optional<QVariantMap>> readMember(QString shopId, QString uid) override;
    QCoro::Task<> writeMember(QString shopId, QString uid, QVariantMap fields) override;
    QCoro::Task<> deleteMember(QString shopId, QString docId) override;
    QCoro::Task<> updateShop(QString shopId, QVariantMap fields) override;
    QCoro::Task<std::vector<PendingInvite>> findPendingInvites(QString shopId, QString email) override;

    // LinkFieldValues become the database's field operations; an unknown kind
    // throws std::invalid_argument before anything is sent.
    static QVariantMap translate(const QVariantMap& fields);

private:
    cloud::DocumentStore& docs() const;

    std::function<cloud::Cloud&()> cloud_;
};

// Filtering of the shop picker's list.
struct ShopSearch {
    static QStringList terms(const QString& query);
    static QString haystack(const QVariantMap& shop);
    static bool matches(const QVariantMap& shop, const QString& query);
    static QVariantList apply(const QVariantList& shops, const QString& query);
};

} // namespace qm

Q_DECLARE_METATYPE(qm::LinkFieldValue)
