#pragma once

// What a PPP secret or profile keeps in its comment after the marker "qm|":
// pairs "key:value" joined by "|", in front of them an optional free note.
// The router's PPPoE script reads and rewrites "st", "exp", "dl", "used" and
// "op" between the application's visits.

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace qm {

enum class MetaKind { subscription, prepaid, plan, isolir, unknown };
enum class MetaStatus { fresh, active, expired, paused, unknown };

class SubscriberMeta {
public:
    // Never fails: a comment without a marker is all note.
    static SubscriberMeta parse(const std::optional<QString>& comment);

    const QString& note() const { return note_; }
    // The keys in the order they first stood, each with its last value, untrimmed.
    const QList<QPair<QString, QString>>& fields() const { return fields_; }
    std::optional<QString> raw(const QString& key) const;

    MetaStatus status() const;
    MetaKind kind() const;
    std::optional<QDate> expiry() const { return date(QStringLiteral("exp")); }
    std::optional<QDate> pauseDate() const { return date(QStringLiteral("pd")); }
    std::optional<QString> originalProfile() const { return raw(QStringLiteral("op")); }
    std::optional<QString> name() const { return raw(QStringLiteral("nm")); }
    std::optional<QString> phone() const { return raw(QStringLiteral("ph")); }
    std::optional<QString> address() const { return raw(QStringLiteral("adr")); }
    std::optional<qint64> price() const;
    // Whole megabytes; 0 when absent, unreadable or negative.
    qint64 dataLimitMb() const { return nonNegative(QStringLiteral("dl")); }
    qint64 usedMb() const { return nonNegative(QStringLiteral("used")); }
    bool hasDataLimit() const { return dataLimitMb() > 0; }
    bool dataCapReached() const { return hasDataLimit() && usedMb() >= dataLimitMb(); }

    std::optional<QDate> date(const QString& key) const;
    qint64 nonNegative(const QString& key) const;

    // Exactly "YYYY-MM-DD" after trimming, a date that exists.
    static std::optional<QDate> parseDate(const std::optional<QString>& text);
    static QString formatDate(const QDate& date);
    // Calendar days from `from` to `to`, negative when `to` is earlier.
    static qint64 daysBetween(const QDate& from, const QDate& to) { return from.daysTo(to); }

private:
    QString note_;
    QList<QPair<QString, QString>> fields_;
};

} // namespace qm
