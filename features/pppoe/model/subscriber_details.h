#pragma once

// A PPPoE customer's details as typed (any script), kept on this computer and
// in the cloud beside the router, which holds only their ASCII form.

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace qm {

// A user name as part of a cloud document id: "%" as "%25" and "/" as "%2F",
// so two names never share an id; a name with neither stands as it is.
QString pppoeDocumentName(const QString& username);

struct SubscriberDetails {
    QString username; // the key; empty: no entry
    std::optional<QString> fullName;
    std::optional<QString> phone;
    std::optional<QString> address;
    std::optional<QDateTime> updatedAt; // none: now, wherever it is written

    // The row without its id, `synced` 0; a missing updatedAt is `now`.
    QVariantMap toDb(const QString& routerId, const QDateTime& now) const;
    static SubscriberDetails fromDb(const QVariantMap& row);
    QVariantMap toFirestore(const QDateTime& now) const;
    // A cloud document's fields back (texts or none, `updatedAt` when it is a time).
    static SubscriberDetails fromFirestore(const QVariantMap& data);
    // pppoeDocumentName of the user name; none for a name no document may carry ("", ".", "..").
    std::optional<QString> docId() const;

    bool operator==(const SubscriberDetails&) const = default;
};

} // namespace qm
