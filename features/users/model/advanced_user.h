#pragma once

#include "core/routeros/command_executor.h"

#include <QString>
#include <QVariantMap>

namespace qm {

// A hotspot user the shop made by hand: one with a password of its own.
struct AdvancedUser {
    QString id;
    QString name;
    QString password;
    QString profile;

    static AdvancedUser fromJson(const RouterRow& row) {
        return {rowText(row, QStringLiteral(".id")), rowText(row, QStringLiteral("name")),
                rowText(row, QStringLiteral("password")), rowText(row, QStringLiteral("profile"))};
    }
    QVariantMap toJson() const {
        return {{QStringLiteral(".id"), id},
                {QStringLiteral("name"), name},
                {QStringLiteral("password"), password},
                {QStringLiteral("profile"), profile}};
    }
    bool operator==(const AdvancedUser&) const = default;
};

} // namespace qm
