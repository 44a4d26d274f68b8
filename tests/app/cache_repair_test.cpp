#include "app/startup/cache_repair.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(CacheRepair, NothingToDoWithoutTheFolder) {
    EXPECT_TRUE(qm::CacheRepair::repairFirestoreCacheIfCorrupt(QString()).isEmpty());
    QTemporaryDir dir;
    EXPECT_TRUE(qm::CacheRepair::repairFirestoreCacheIfCorrupt(dir.path()).isEmpty());
}

TEST(CacheRepair, DeletesOnlyStoresWhoseManifestIsMissing) {
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/firestore");
    // sound: CURRENT names an existing manifest, with a trailing line feed
    write(root + QStringLiteral("/app/sound/main/CURRENT"), "MANIFEST-000001\n");
    write(root + QStringLiteral("/app/sound/main/MANIFEST-000001"), "m");
    // broken: the named manifest is gone
    write(root + QStringLiteral("/app/broken/main/CURRENT"), "MANIFEST-000009\n");
    write(root + QStringLiteral("/app/broken/main/000003.log"), "data");
    // blank: CURRENT with white space only is left alone
    write(root + QStringLiteral("/app/blank/main/CURRENT"), "  \n");
    // files where folders are expected are skipped
    write(root + QStringLiteral("/stray-file"), "x");
    write(root + QStringLiteral("/app/stray-file"), "x");
    // a store three levels deep is not looked at
    write(root + QStringLiteral("/app/a/b/main/CURRENT"), "MANIFEST-1");

    const QStringList lines = qm::CacheRepair::repairFirestoreCacheIfCorrupt(dir.path());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("(CURRENT -> MANIFEST-000009, which does not exist)")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/app/broken/main")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/app/sound/main/MANIFEST-000001")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/app/blank/main/CURRENT")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/app/a/b/main/CURRENT")));
}
