#include "core/routeros/menus/hotspot_menus.h"

namespace qm {

HotspotUser HotspotUser::from(const RouterRow& row) {
    HotspotUser out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.profile = rowText(row, QStringLiteral("profile"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.limitUptime = rowText(row, QStringLiteral("limit-uptime"));
    out.uptime = rowText(row, QStringLiteral("uptime"));
    out.bytesIn = rowText(row, QStringLiteral("bytes-in"));
    out.bytesOut = rowText(row, QStringLiteral("bytes-out"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

HotspotSession HotspotSession::from(const RouterRow& row) {
    HotspotSession out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.user = rowText(row, QStringLiteral("user"));
    out.address = rowText(row, QStringLiteral("address"));
    out.macAddress = rowText(row, QStringLiteral("mac-address"));
    out.uptime = rowText(row, QStringLiteral("uptime"));
    out.bytesIn = rowText(row, QStringLiteral("bytes-in"));
    out.bytesOut = rowText(row, QStringLiteral("bytes-out"));
    out.server = rowText(row, QStringLiteral("server"));
    return out;
}

HotspotUserProfile HotspotUserProfile::from(const RouterRow& row) {
    HotspotUserProfile out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.rateLimit = rowText(row, QStringLiteral("rate-limit"));
    out.sharedUsers = rowText(row, QStringLiteral("shared-users"));
    out.onLogin = rowText(row, QStringLiteral("on-login"));
    out.addressList = rowText(row, QStringLiteral("address-list"));
    return out;
}

HotspotIpBinding HotspotIpBinding::from(const RouterRow& row) {
    HotspotIpBinding out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.macAddress = rowText(row, QStringLiteral("mac-address"));
    out.address = rowText(row, QStringLiteral("address"));
    out.toAddress = rowText(row, QStringLiteral("to-address"));
    out.type = rowText(row, QStringLiteral("type"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

HotspotHost HotspotHost::from(const RouterRow& row) {
    HotspotHost out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.macAddress = rowText(row, QStringLiteral("mac-address"));
    out.address = rowText(row, QStringLiteral("address"));
    out.toAddress = rowText(row, QStringLiteral("to-address"));
    out.server = rowText(row, QStringLiteral("server"));
    out.authorized = rowText(row, QStringLiteral("authorized"));
    out.bypassed = rowText(row, QStringLiteral("bypassed"));
    return out;
}

HotspotServer HotspotServer::from(const RouterRow& row) {
    HotspotServer out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.interface = rowText(row, QStringLiteral("interface"));
    out.profile = rowText(row, QStringLiteral("profile"));
    out.addressPool = rowText(row, QStringLiteral("address-pool"));
    return out;
}

HotspotServerProfile HotspotServerProfile::from(const RouterRow& row) {
    HotspotServerProfile out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.loginBy = rowText(row, QStringLiteral("login-by"));
    out.htmlDirectory = rowText(row, QStringLiteral("html-directory"));
    return out;
}

HotspotCookie HotspotCookie::from(const RouterRow& row) {
    HotspotCookie out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.user = rowText(row, QStringLiteral("user"));
    out.macAddress = rowText(row, QStringLiteral("mac-address"));
    out.expiresIn = rowText(row, QStringLiteral("expires-in"));
    return out;
}

} // namespace qm
