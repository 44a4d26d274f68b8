/*
 * Holds the shop session's state as a plain value that can be compared and copied with changes,
 * and chooses which shop name to show.
 */
#pragma once

#include <QString>

#include <optional>

namespace qm {

enum class VpnState { Checking, Secure, Vulnerable };

// The shop session's state the screens read.
struct HomeModel {
    bool vpnBlocked = false;
    std::optional<QString> shopId;
    QString shopName;
    QString language = QStringLiteral("en");
    bool isLoading = false;

    // An empty field keeps the current value, so an empty `shopId` cannot remove the shop;
    // `clearShopId` does that.
    struct Changes {
        std::optional<bool> vpnBlocked;
        std::optional<QString> shopId;
        std::optional<QString> shopName;
        std::optional<QString> language;
        std::optional<bool> isLoading;
        bool clearShopId = false;
    };
    HomeModel copyWith(const Changes& c) const {
        HomeModel m = *this;
        if (c.vpnBlocked) m.vpnBlocked = *c.vpnBlocked;
        if (c.shopId) m.shopId = c.shopId;
        if (c.shopName) m.shopName = *c.shopName;
        if (c.language) m.language = *c.language;
        if (c.isLoading) m.isLoading = *c.isLoading;
        // Applied last, so clearing wins when a new `shopId` is given as well.
        if (c.clearShopId) m.shopId.reset();
        return m;
    }
    bool operator==(const HomeModel&) const = default;
};

// The selected router's shop name (trimmed) when it is not blank, else the session's.
inline QString resolveDisplayShopName(const std::optional<QString>& routerShopName, const QString& sessionName) {
    // "  Main " gives "Main"; a missing name or one of spaces only falls back to the session's.
    const QString r = routerShopName.value_or(QString()).trimmed();
    return r.isEmpty() ? sessionName : r;
}

} // namespace qm
