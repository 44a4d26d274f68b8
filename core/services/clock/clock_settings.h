#pragma once

#include <QString>

namespace qm {

// The NTP servers the clock fix writes: the installation's own list when the
// preferences store holds one under kNtpServersKey (host names separated by
// commas, no blanks), else three public NTP hosts. Router set-up writes the
// same setting.
class ClockSettings {
public:
    static const QString kNtpServersKey;
    static QString defaultNtpServers();
    static QString ntpServers();
};

} // namespace qm
