#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// Repairs the cloud client's local cache: a LevelDB store whose CURRENT file
// names a manifest that no longer exists is deleted so it can be made anew.
class CacheRepair {
public:
    // Looks under <localAppData>/firestore, two folder levels deep, at each
    // "<level2>/main" store. Gives the debug lines it printed. Never throws.
    static QStringList repairFirestoreCacheIfCorrupt(const QString& localAppData);
};

} // namespace qm
