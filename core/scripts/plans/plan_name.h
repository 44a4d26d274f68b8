#pragma once

// The printable voucher user of a plan (the part of the plan name encoding
// that printing needs).

#include <QString>

namespace qm {

// One printable hotspot voucher user: the router's row id of its hotspot user
// (empty when there is none) and its user name, the voucher code.
struct UnusedUser {
    QString id;
    QString code;
    bool operator==(const UnusedUser&) const = default;
};

} // namespace qm
