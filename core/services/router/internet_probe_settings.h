#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// The two public hosts the internet probe reaches on TCP port 443: the
// installation's own pair when the preferences store holds one under
// kHostsKey (a text list of exactly two non-blank hosts), else the defaults.
class InternetProbeSettings {
public:
    static const QString kHostsKey;
    static QStringList defaults();
    static QStringList hosts();
};

} // namespace qm
