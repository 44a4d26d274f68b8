#pragma once

// With TZ unset, glibc looks at /etc/localtime again (a stat) on every
// tzset(), and Qt calls tzset() before each conversion to or from local time:
// a month's report converts 50,000 times. Naming that same file in TZ (Qt
// reads ":/etc/localtime" as the system zone) has the C library read it once,
// so the zone and every local time stay the same; a change of the computer's
// zone is then seen at the next start. Call first thing in main, before any
// thread starts; a TZ that is set is left as it is.

#include <QtGlobal>

namespace qm {

inline void readLocalZoneOnce() {
#if defined(__GLIBC__)
    if (!qEnvironmentVariableIsSet("TZ")) qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
#endif
}

} // namespace qm
