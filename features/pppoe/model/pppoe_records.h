#pragma once

// The PPPoE read models: one subscriber (a PPP secret), one live session (a
// row of /ppp/active) and one payment, with the buckets the subscribers
// lists and the dashboard sort them into.

#include "core/routeros/command_executor.h"
#include "features/pppoe/model/subscriber_meta.h"

#include <QDate>
#include <QDateTime>
#include <QString>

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

    // Never fails: missing properties read as empty text.
    static PppoeSubscriber fromRouter(const RouterRow& row);

    std::optional<QDate> expiry() const { return meta.expiry(); }
    // Whole days from `today` to the expiry (negative when past); none without one.
    std::optional<qint64> daysLeft(const QDate& today) const;
    SubscriberBucket bucket(const QDate& today) const;
    bool isSuspended() const { return meta.status() == MetaStatus::expired; }
    bool isPaused() const { return meta.status() == MetaStatus::paused; }
    bool isCutOff() const { return isSuspended() || profile == kSuspensionProfile; }
    // The local full name, else the comment's customer name, else the user name.
    QString displayName() const;
    // The plan it had before it was paused or suspended, else its profile.
    QString effectivePlan() const;
};

struct PppoeSession {
    QString id;
    QString name;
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
};

} // namespace qm
