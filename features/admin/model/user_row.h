#pragma once

// One row of the members panel, read from a member document.

#include "core/services/membership/shop_permission.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace qm {

struct UserRow {
    QString id;
    QString name;
    QString email;
    QString role = QStringLiteral("user"); // lower case
    bool banned = false;
    QString status = QStringLiteral("active");
    bool plainStaff = false;
    bool support = false;
    ShopPermissionSet permissions;
    std::optional<qint64> credit; // none: no limit

    bool isAdmin() const { return role == QLatin1String("admin"); }
    bool pending() const { return status == QLatin1String("pending"); }

    // `unknownName` stands for a document without a name.
    static UserRow fromDoc(const QString& id, const QVariantMap& data, const QString& unknownName);
};

} // namespace qm
