#include "platform/bluetooth/bluetooth_module.h"
#include "platform/bluetooth/bluetooth_module_abi.h"

#include "tests/support/module_file_cases.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN

namespace qm::bluetooth_module_test {

// The Bluetooth module as the build lays it out: the project folder beside
// the test programs' folder.
QString builtModule() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../data/bluetooth_rfcomm.so"));
}

// Only the build's own module, as a file no one else may write, with its
// entry point and this build's interface, is loaded.
TEST(BluetoothModule, LoadsOnlyASafeModuleWithItsEntryPoint) {
    ASSERT_TRUE(QFileInfo::exists(builtModule())) << builtModule().toStdString();
    const test::ModuleFileCases files(builtModule(), QStringLiteral("data/bluetooth_rfcomm.so"), "Bluetooth module");
    ASSERT_NO_FATAL_FAILURE(files.expectEachRefused(&bluetooth_module::load));
    for (const QString& path : {builtModule(), files.privateCopy}) {
        SCOPED_TRACE(path.toStdString());
        const auto api = bluetooth_module::load(path);
        ASSERT_TRUE(api.ok()) << api.failure().text.toStdString();
        EXPECT_EQ(api.value()->abiVersion, QM_BLUETOOTH_ABI_VERSION);
        const std::unique_ptr<BluetoothPrinterLink> link(api.value()->makeLink());
        ASSERT_TRUE(link);
        EXPECT_FALSE(QCoro::waitFor(link->isConnected())) << "a new link is not connected";
        EXPECT_FALSE(QCoro::waitFor(link->writeBytes(QByteArray("abc")))) << "nothing is written unconnected";
    }
}

// The link loads its module on the first call; where it cannot, every call fails.
TEST(BluetoothModule, ALinkWithoutItsModuleFailsEveryCall) {
    QTemporaryDir temp;
    const std::unique_ptr<BluetoothPrinterLink> link =
        makeModulePrinterLink(temp.filePath(QStringLiteral("bluetooth_rfcomm.so")));
    EXPECT_FALSE(QCoro::waitFor(link->requestPermissions()));
    EXPECT_TRUE(QCoro::waitFor(link->pairedDevices()).isEmpty());
    EXPECT_FALSE(QCoro::waitFor(link->connect(QStringLiteral("00:11:22:33:44:55"))));
    EXPECT_FALSE(QCoro::waitFor(link->isConnected()));
    EXPECT_FALSE(QCoro::waitFor(link->writeBytes(QByteArray("abc"))));
}

} // namespace qm::bluetooth_module_test

#endif
