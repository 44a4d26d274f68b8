#pragma once

#include <QString>

namespace qm {

// Whether a text is an address a router can be opened at: an IPv4 address
// (four numbers 0-255), an IPv6 address or a host name, optionally followed
// by "/" and a prefix length; surrounding blanks are ignored.
bool isRouterAddress(const QString& address);

} // namespace qm
