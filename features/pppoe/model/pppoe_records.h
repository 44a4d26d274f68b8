#pragma once

// The PPPoE read models: one subscriber (a PPP secret), one live session (a
// row of /ppp/active) and one payment, with the buckets the subscribers
// lists and the dashboard sort them into.

#include "core/routeros/command_executor.h"
#include "core/utils/plan_limits.h"
#include "features/pppoe/model/subscriber_meta.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace qm {

// In this order: the lists and the dashboard's status chart follow it.
enum class SubscriberBucket { overdue, dueSoon, active, paused, unused };
inline constexpr SubscriberBucket kSubscriberBuckets[] = {SubscriberBucket::overdue, SubscriberBucket::dueSoon,
                                                          SubscriberBucket::active, SubscriberBucket::paused,
                                                          SubscriberBucket::unused};
// "Overdue", "Due soon", "Active", "Paused", "Not yet used".
QString subscriberBucketLabel(SubscriberBucket bucket);

// The profile the router parks suspended subscribers on.
inline const QString kSuspensionProfile = QStringLiteral("QM-EXPIRED");

struct PppoeSubscriber {
    QString id;
    QString username;
    QString password;
    QString profile;
    QString service;
    bool disabled = false;
    QString callerId;
    QString remoteAddress;
    SubscriberMeta meta;
    // Customer details kept on this computer (none when not read).
    std::optional<QString> localFullName;
    std::optional<QString> localPhone;
    std::optional<QString> localAddress;
    // The router it was read from: a write built from it goes there only.
    QString routerId;

    // Never fails: missing properties read as empty text.
    static PppoeSubscriber fromRouter(const RouterRow& row);

    std::optional<QDate> expiry() const { return meta.expiry(); }
    // Whole days from `today` to the expiry (negative when past); none without one.
    std::optional<qint64> daysLeft(const QDate& today) const;
    SubscriberBucket bucket(const QDate& today) const;
    bool isSuspended() const { return meta.status() == MetaStatus::expired; }
    bool isPaused() const { return meta.status() == MetaStatus::paused; }
    bool isCutOff() const { return isSuspended() || profile == kSuspensionProfile; }
    // Cut off by the data cap, not by the date.
    bool isDataCapped(const QDate& today) const;
    // Cut off though neither the cap nor the date explains it.
    bool isManuallySuspended(const QDate& today) const;
    bool isManaged() const;
    // "Paused", "Data limit reached", "Suspended" or the bucket's label.
    QString statusLabel(const QDate& today) const;
    bool hasDataLimit() const { return meta.hasDataLimit(); }
    qint64 dataLimitMb() const { return meta.dataLimitMb(); }
    bool dataCapReached() const { return meta.dataCapReached(); }
    PppoeSubscriber withLocal(const std::optional<QString>& address, const std::optional<QString>& fullName,
                              const std::optional<QString>& phone) const;
    std::optional<QString> phone() const;
    std::optional<QString> address() const;
    // The local full name, else the comment's customer name, else the user name.
    QString displayName() const;
    // The plan it had before it was paused or suspended, else its profile.
    QString effectivePlan() const;
};

// One PPP profile: a plan when its comment says so.
struct PppoePlan {
    QString id;
    QString name;
    QString rateLimit;
    SubscriberMeta meta;
    // The router it was read from: a write built from it goes there only.
    QString routerId;

    static PppoePlan fromRouter(const RouterRow& row);
    RateLimit speed() const { return RateLimit::parse(rateLimit); }
    qint64 dataLimitMb() const { return meta.dataLimitMb(); }
    bool hasDataLimit() const { return meta.hasDataLimit(); }
    // The suspension profile: never sold.
    bool isIsolir() const { return meta.kind() == MetaKind::isolir || name == kSuspensionProfile; }
};

enum class DataUsageLevel { normal, warning, critical };

// One subscriber's data: the allowance, what the comment says was used and what
// the router counted since (none without a live reading).
struct DataUsage {
    qint64 limitMb = 0;
    qint64 usedMb = 0;
    std::optional<qint64> pendingMb;

    static DataUsage of(const SubscriberMeta& meta, std::optional<qint64> pendingMb);
    double fraction() const;
    int percent() const;
    DataUsageLevel level() const;
    // "805 MB / 1000 MB (80%)"; empty without a limit.
    QString meter() const;
    // "—" below 0, "512 MB", "2 GB", "1.5 GB".
    static QString formatMb(qint64 mb);
    // The plan form's limit: 0 unlimited, -1 unreadable.
    static qint64 parseLimitMb(const QString& text, DataUnit unit);
    static QPair<QString, DataUnit> splitLimitMb(qint64 mb);

private:
    qint64 totalMb() const { return usedMb + pendingMb.value_or(0); }
};

// The bytes the router's PPPoE script metered per user since it last wrote "used".
struct PppoeLiveUsage {
    // By the script's key of the user (pppoeGlobalKey) or, for an older
    // script, by the bare name.
    QHash<QString, qint64> bytesByUser;

    // From the rows of the script environment; none when "qmPppAcc" is
    // missing or unreadable.
    static std::optional<PppoeLiveUsage> parseEnvironment(const RouterRows& rows);
    qint64 pendingMbFor(const QString& userName) const;
};

struct PppoeSession {
    QString id;
    QString name;
    // The router it was read from.
    QString routerId;
    static PppoeSession fromRouter(const RouterRow& row);
};

// In this order; "new", "extend" and "renew" on the wire.
enum class SaleAction { created, extended, renewed };
QString saleActionWire(SaleAction action);
// The first action whose wire text equals the text exactly; renewed otherwise.
SaleAction saleActionFromWire(const std::optional<QString>& text);

// One payment taken from a subscriber.
struct PppoeSale {
    QString routerId;
    QString subscriber;
    QString planName;
    qint64 unitPrice = 0;
    int cycles = 1;
    qint64 amount = 0;
    SaleAction action = SaleAction::renewed;
    QDateTime createdAt;
    std::optional<QString> operatorEmail;
    bool synced = false;

    // The table's row without its id; created_at in milliseconds since the epoch.
    QVariantMap toDb() const;
    static PppoeSale fromDb(const QVariantMap& row);
    // The cloud document: the row without `synced`, created_at as local ISO time.
    QVariantMap toFirestore() const;
    // "<created ms>-<name>" for the subscriber's first payment in its millisecond
    // and "<created ms>.<n>-<name>" for the n-th (n from 2), `earlier` being how
    // many of its payments in that millisecond were stored before it; the name
    // is pppoeDocumentName's. A repeated push overwrites its own document.
    QString docId(qint64 earlier = 0) const;
};

} // namespace qm
