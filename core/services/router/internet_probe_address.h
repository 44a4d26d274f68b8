#pragma once

#include <QString>

namespace qm {

// The address the router pings to test its own internet: the installation's
// own when the preferences store holds a non-blank one under kKey, else the default.
class InternetProbeAddress {
public:
    static const QString kKey;
    static QString defaultAddress();
    static QString current();
};

} // namespace qm
