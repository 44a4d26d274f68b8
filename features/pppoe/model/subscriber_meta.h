#pragma once

// What a PPP secret or profile keeps in its comment after the marker "qm|":
// pairs "key:value" joined by "|", in front of them an optional free note.
// The router's PPPoE script reads and rewrites "st", "exp", "dl", "used" and
// "op" between the application's visits.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

enum class MetaKind { subscription, prepaid, plan, isolir, unknown };
enum class MetaStatus { fresh, active, expired, paused, unknown };
enum class CycleUnit { days, months };

// A plan's billing period: a count (above 0) of days or of months.
class BillingCycle {
public:
    BillingCycle(int count, CycleUnit unit) : count_(count), unit_(unit) {}

    // "1m" or "1M" is a month, a bare number is days; none for anything else
    // ("30d", "0", "1.5m", "").
    static std::optional<BillingCycle> tryParse(const std::optional<QString>& text);

    int count() const { return count_; }
    CycleUnit unit() const { return unit_; }
    // "1m", "3m", "30".
    QString wire() const;
    // "1 month", "3 months", "1 day", "30 days".
    QString label() const;
    QString toString() const { return label(); }
    // Days roll over as on a calendar; months keep the day, clamped to the
    // target month's last day.
    QDate addTo(const QDate& date) const;

    bool operator==(const BillingCycle&) const = default;

private:
    int count_;
    CycleUnit unit_;
};

size_t qHash(const BillingCycle& cycle, size_t seed = 0) noexcept;

class SubscriberMeta {
public:
    // Never fails: a comment without a marker is all note.
    static SubscriberMeta parse(const std::optional<QString>& comment);
    // Where the comment's marker stands; -1 when it has none.
    static qsizetype markerAt(const QString& comment);
    // The known keys, in the order a comment writes them.
    static const QStringList& keyOrder();

    const QString& note() const { return note_; }
    // The keys in the order they first stood, each with its last value, untrimmed.
    const QList<QPair<QString, QString>>& fields() const { return fields_; }
    std::optional<QString> raw(const QString& key) const;

    MetaStatus status() const;
    MetaKind kind() const;
    std::optional<QDate> expiry() const { return date(QStringLiteral("exp")); }
    std::optional<QDate> pauseDate() const { return date(QStringLiteral("pd")); }
    std::optional<QString> originalProfile() const { return raw(QStringLiteral("op")); }
    // The customer's details as typed (the comment keeps them escaped).
    std::optional<QString> name() const { return text(QStringLiteral("nm")); }
    std::optional<QString> phone() const { return text(QStringLiteral("ph")); }
    std::optional<QString> address() const { return text(QStringLiteral("adr")); }
    std::optional<qint64> price() const;
    std::optional<BillingCycle> cycle() const { return BillingCycle::tryParse(raw(QStringLiteral("cycle"))); }
    // Whole megabytes; 0 when absent, unreadable or negative.
    qint64 dataLimitMb() const { return nonNegative(QStringLiteral("dl")); }
    qint64 usedMb() const { return nonNegative(QStringLiteral("used")); }
    bool hasDataLimit() const { return dataLimitMb() > 0; }
    bool dataCapReached() const { return hasDataLimit() && usedMb() >= dataLimitMb(); }

    std::optional<QDate> date(const QString& key) const;
    // A free-text value unescaped.
    std::optional<QString> text(const QString& key) const;
    qint64 nonNegative(const QString& key) const;

    // Changed copies. A value that is none or sanitises to nothing removes the
    // key; a key already there keeps its place. The customer's "nm", "ph" and
    // "adr" are stored escaped, as the note is written: the marker and the
    // words the router's script reads never stand in free text.
    SubscriberMeta withRaw(const QString& key, const std::optional<QString>& value) const;
    SubscriberMeta withStatus(MetaStatus status) const;
    SubscriberMeta withKind(MetaKind kind) const;
    SubscriberMeta withExpiry(const QDate& date) const;
    SubscriberMeta withPauseDate(const QDate& date) const;
    SubscriberMeta withOriginalProfile(const QString& profile) const;
    SubscriberMeta withPrice(qint64 price) const;
    SubscriberMeta withCycle(const BillingCycle& cycle) const;
    // None or below 1 removes "dl".
    SubscriberMeta withDataLimitMb(std::optional<qint64> mb) const;
    // None or negative removes "used"; 0 is written.
    SubscriberMeta withUsedMb(std::optional<qint64> mb) const;
    SubscriberMeta withName(const QString& name) const;
    SubscriberMeta withPhone(const QString& phone) const;
    SubscriberMeta withAddress(const QString& address) const;
    SubscriberMeta without(const QString& key) const { return withRaw(key, std::nullopt); }

    // A limit above 0 sets "dl" and "used" 0; otherwise both go.
    SubscriberMeta withDataAllowance(qint64 mb) const;
    // Paid for one more cycle: the next expiry, active, off no plan, the allowance afresh.
    SubscriberMeta renewed(const BillingCycle& cycle, qint64 dataLimitMb, const QDate& today) const;
    // Paused today; an earlier suspension's plan stays in "op".
    SubscriberMeta paused(const QString& currentProfile, const QDate& today) const;
    // Active again, the expiry moved on by the days paused; "op" stays.
    SubscriberMeta resumed(const QDate& today) const;
    // A sellable plan's terms.
    static SubscriberMeta plan(const BillingCycle& cycle, qint64 dataLimitMb, qint64 price);

    // The comment: the note, a space and "qm|" with the pairs, within 255
    // characters less the room the router's "used" figure may grow into.
    QString toComment() const;
    QString toString() const { return toComment(); }

    // "|" becomes "/", "=" "-", control characters spaces; runs of white space
    // become one space, " -" becomes "-", and the ends are trimmed.
    static QString sanitise(const QString& value);

    // Exactly "YYYY-MM-DD" after trimming, a date that exists.
    static std::optional<QDate> parseDate(const std::optional<QString>& text);
    static QString formatDate(const QDate& date);
    // Calendar days from `from` to `to`, negative when `to` is earlier.
    static qint64 daysBetween(const QDate& from, const QDate& to) { return from.daysTo(to); }
    // The calendar date of the time in its own zone.
    static QDate dateOnly(const QDateTime& time) { return time.date(); }
    // From the old expiry while today is on or before it, else from today.
    static QDate nextExpiry(const std::optional<QDate>& expiry, const BillingCycle& cycle, const QDate& today);

private:
    qsizetype meteringHeadroom() const;

    QString note_;
    QList<QPair<QString, QString>> fields_;
};

} // namespace qm
