#pragma once

// A member's standing in a shop, resolved from the member document.

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace qm {

struct MembershipScopes;

struct MemberStanding {
    QString role = QStringLiteral("user");
    bool banned = false;
    QSet<QString> permissions; // wire names
    bool admin = false;
    QSet<QString> hidden; // screen wire names
    QMap<QString, QSet<QString>> blocked;
    std::optional<qint64> credit;

    static const QStringList& allPermissions();
    static QSet<QString> defaultPermissions();
    static const QStringList& allScreens();
    // The standing after sign-out.
    static MemberStanding signedOut();
    // Resolves a member document; `owner` tells whether the member owns the shop.
    static MemberStanding resolve(const QVariantMap& doc, bool owner);
    static bool bannedIn(const QVariantMap& doc);
    // Copies the standing into the permission, plan and allowance scopes.
    static void publishToScopes(const MemberStanding& s, MembershipScopes& scopes);

    bool operator==(const MemberStanding&) const = default;
};

} // namespace qm
