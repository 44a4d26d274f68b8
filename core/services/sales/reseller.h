#pragma once

// A router's bulk buyers with their standing discount terms, kept in the cloud
// under routers/<routerId>/resellers.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace qm {

class Clock;
namespace cloud {
class DocumentStore;
}

// In this order (the type column sorts by it).
enum class ResellerDiscountType { percentage, freeCount };

struct Reseller {
    QString id; // empty until stored
    QString name;
    ResellerDiscountType discountType = ResellerDiscountType::percentage;
    qint64 percentage = 0;
    qint64 buy = 0;
    qint64 free = 0;

    static Reseller fromDoc(const QString& id, const QVariantMap& data);
    // The same name and terms (the id aside).
    bool sameAs(const Reseller& other) const;
    // "name", "discount_type", "percentage", "buy", "free".
    QVariantMap toMap() const;
    // "10% off" or "Buy 10, get 1 free"; stored on sale records.
    QString summary() const;
    static QString wireName(ResellerDiscountType type);
};

// How an edit of a listed reseller ended.
enum class ResellerEdit {
    saved,
    changedElsewhere, // the stored reseller is no longer the one the edit was opened on: nothing written
    removedElsewhere, // it is gone: nothing written (nor made again)
    failed,
};

// The cloud store of resellers. Never throws: failures are logged and answered
// as false or as a shorter list.
class ResellerService {
public:
    using EmailSource = std::function<std::optional<QString>()>;
    ResellerService(cloud::DocumentStore& store, EmailSource signedInEmail);

    QCoro::Task<QList<Reseller>> fetchAll(QString routerId);
    QCoro::Task<bool> add(QString routerId, Reseller reseller);
    QCoro::Task<bool> update(QString routerId, Reseller reseller);
    // The edit of `opened`, the reseller as the dialog showed it: written in
    // one transaction only while the stored name and terms are still those.
    QCoro::Task<ResellerEdit> edit(QString routerId, Reseller edited, Reseller opened);
    QCoro::Task<bool> remove(QString routerId, QString resellerId);

    static QString collectionOf(const QString& routerId);

private:
    cloud::DocumentStore& store_;
    EmailSource signedInEmail_;
};

} // namespace qm
