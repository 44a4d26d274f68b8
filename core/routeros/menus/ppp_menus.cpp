#include "core/routeros/menus/ppp_menus.h"

namespace qm {

PppSecret PppSecret::from(const RouterRow& row) {
    PppSecret out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.service = rowText(row, QStringLiteral("service"));
    out.profile = rowText(row, QStringLiteral("profile"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

PppSession PppSession::from(const RouterRow& row) {
    PppSession out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.service = rowText(row, QStringLiteral("service"));
    out.address = rowText(row, QStringLiteral("address"));
    out.callerId = rowText(row, QStringLiteral("caller-id"));
    out.uptime = rowText(row, QStringLiteral("uptime"));
    return out;
}

PppProfile PppProfile::from(const RouterRow& row) {
    PppProfile out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.rateLimit = rowText(row, QStringLiteral("rate-limit"));
    out.localAddress = rowText(row, QStringLiteral("local-address"));
    out.remoteAddress = rowText(row, QStringLiteral("remote-address"));
    return out;
}

} // namespace qm
