#include "core/utils/system_library.h"

#include <gtest/gtest.h>

#ifndef Q_OS_WIN

using namespace qm;

// A library and its functions found by name; what is missing is said, with
// the text the caller chose first.
TEST(SystemLibrary, FindsFunctionsAndSaysWhatIsMissing) {
    SystemLibrary zlib("libz.so.1", QStringLiteral("Compression is not available"));
    EXPECT_TRUE(zlib.failure().isEmpty());
    const char* (*version)() = nullptr;
    ASSERT_TRUE(zlib.resolve(version, "zlibVersion"));
    EXPECT_NE(version(), nullptr);
    void (*none)() = nullptr;
    EXPECT_FALSE(zlib.resolve(none, "qm_no_such_function"));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(zlib.failure(), QStringLiteral("Compression is not available: libz.so.1 has no qm_no_such_function"));

    SystemLibrary missing("libqm-no-such-library.so.9", QStringLiteral("SSH is not available"));
    EXPECT_TRUE(missing.failure().startsWith(QStringLiteral("SSH is not available: ")));
    EXPECT_TRUE(missing.failure().contains(QStringLiteral("libqm-no-such-library.so.9")));
    const QString opening = missing.failure();
    version = reinterpret_cast<const char* (*)()>(1);
    EXPECT_FALSE(missing.resolve(version, "zlibVersion"));
    EXPECT_EQ(version, nullptr);
    EXPECT_EQ(missing.failure(), opening); // the reason stays the library's own
}

#endif
