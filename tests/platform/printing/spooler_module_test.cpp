#include "platform/printing/spooler_module.h"
#include "platform/printing/spooler_module_abi.h"

#include "tests/support/module_file_cases.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#ifndef Q_OS_WIN

namespace qm::spooler_module_test {

// The spooler's module as the build lays it out: the project folder beside
// the test programs' folder.
QString builtModule() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../data/spooler_cups.so"));
}

// Only the build's own module, as a file no one else may write, with its
// entry point and this build's interface, is loaded.
TEST(SpoolerModule, LoadsOnlyASafeModuleWithItsEntryPoint) {
    ASSERT_TRUE(QFileInfo::exists(builtModule())) << builtModule().toStdString();
    const test::ModuleFileCases files(builtModule(), QStringLiteral("data/spooler_cups.so"), "print spooler module");
    ASSERT_NO_FATAL_FAILURE(files.expectEachRefused(&spooler_module::load));
    for (const QString& path : {builtModule(), files.privateCopy}) {
        SCOPED_TRACE(path.toStdString());
        const auto api = spooler_module::load(path);
        ASSERT_TRUE(api.ok()) << api.failure().text.toStdString();
        EXPECT_EQ(api.value()->abiVersion, QM_SPOOLER_ABI_VERSION);
        const std::unique_ptr<SpoolerApi> spooler(api.value()->makeSpooler());
        ASSERT_TRUE(spooler);
        EXPECT_EQ(spooler->lastError(), 0u);
        // CUPS's own text for its "not found" status: the module reaches the library.
        EXPECT_EQ(spooler->describeError(0x0406), QStringLiteral("client-error-not-found"));
    }
}

// The spooler loads its module on the first call; where it cannot, every call
// fails and the error's text says printing is not available, and why.
TEST(SpoolerModule, ASpoolerWithoutItsModuleFailsEveryCallWithTheReason) {
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("spooler_cups.so"));
    const std::unique_ptr<SpoolerApi> spooler = makeModuleSpoolerApi(path);
    EXPECT_EQ(spooler->lastError(), 0u) << "nothing is tried before the first call";
    EXPECT_EQ(spooler->openPrinter(QStringLiteral("POS-80")), SpoolerApi::Handle{0});
    EXPECT_EQ(spooler->lastError(), spooler_module::kUnavailable);
    EXPECT_EQ(spooler->describeError(spooler->lastError()),
              QStringLiteral("Printing is not available: print spooler module ") + path +
                  QStringLiteral(": not found"));
    EXPECT_EQ(spooler->enumPrinters(SpoolerApi::kEnumLocalAndConnections), std::nullopt);
    EXPECT_EQ(spooler->defaultPrinter(), std::nullopt);
    EXPECT_EQ(spooler->startDocRaw(1, QStringLiteral("doc")), 0u);
    EXPECT_EQ(spooler->writePrinter(1, QByteArray("abc"), 0, 3), -1);
    EXPECT_FALSE(spooler->endDoc(1));
    EXPECT_FALSE(spooler->jobState(1, 7).found);
    // A module put in place later is not taken up by this spooler: it keeps its answer.
    ASSERT_TRUE(QFile::copy(builtModule(), path));
    EXPECT_EQ(spooler->openPrinter(QStringLiteral("POS-80")), SpoolerApi::Handle{0});
    EXPECT_EQ(spooler->lastError(), spooler_module::kUnavailable);
    // A new spooler finds it.
    const std::unique_ptr<SpoolerApi> next = makeModuleSpoolerApi(path);
    EXPECT_NE(next->describeError(0x0406), QString());
    EXPECT_EQ(next->lastError(), 0u);
}

} // namespace qm::spooler_module_test

#endif
