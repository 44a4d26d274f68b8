/*
 * Supplies the Bluetooth printer link, built in on Windows and taken from a separately loaded
 * module elsewhere. In the module case the factory returns a ModulePrinterLink that holds just a
 * path. Its first call loads the module and creates the real link, and each call then awaits the
 * same method there, or reports failure if there is no link.
 */
#include "platform/bluetooth/bluetooth_module.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include "platform/bluetooth/rfcomm/rfcomm_printer_link.h"

namespace qm {

std::unique_ptr<BluetoothPrinterLink> makeRfcommPrinterLink() { return makeQtRfcommPrinterLink(); }

} // namespace qm

#else

#include "core/utils/module_file.h"
#include "platform/bluetooth/bluetooth_module_abi.h"

#include <QLoggingCategory>

namespace qm {

namespace bluetooth_module {

QString defaultPath() { return moduleBesideProgram(QStringLiteral("bluetooth_rfcomm.so")); }

Outcome<const QmBluetoothModuleApi*> load(const QString& path) {
    // The check at the end refuses a module whose makeLink is null, so link() can call it without
    // testing it again.
    return moduleApi<QmBluetoothModuleApi>(path, QM_BLUETOOTH_ENTRY_NAME, QStringLiteral("Bluetooth module"),
                                           QM_BLUETOOTH_ABI_VERSION,
                                           [](const QmBluetoothModuleApi& a) { return a.makeLink != nullptr; });
}

} // namespace bluetooth_module

namespace bluetooth_module_detail {
namespace {

Q_LOGGING_CATEGORY(lcBluetooth, "qm.bluetooth")

// Loads the module on the first call and hands every call on to its link.
class ModulePrinterLink final : public BluetoothPrinterLink {
public:
    explicit ModulePrinterLink(QString path) : path_(std::move(path)) {}

    QCoro::Task<bool> requestPermissions() override {
        BluetoothPrinterLink* l = link();
        if (!l) co_return false;
        co_return co_await l->requestPermissions();
    }
    QCoro::Task<QList<BluetoothDevice>> pairedDevices() override {
        BluetoothPrinterLink* l = link();
        if (!l) co_return QList<BluetoothDevice>();
        co_return co_await l->pairedDevices();
    }
    QCoro::Task<bool> connect(QString address) override {
        BluetoothPrinterLink* l = link();
        if (!l) co_return false;
        // `address` is taken by value, so the coroutine keeps its own copy while suspended and can
        // move it on.
        co_return co_await l->connect(std::move(address));
    }
    QCoro::Task<bool> isConnected() override {
        BluetoothPrinterLink* l = link();
        if (!l) co_return false;
        co_return co_await l->isConnected();
    }
    QCoro::Task<bool> writeBytes(QByteArray bytes) override {
        BluetoothPrinterLink* l = link();
        if (!l) co_return false;
        co_return co_await l->writeBytes(std::move(bytes));
    }

private:
    BluetoothPrinterLink* link() {
        // Once created, the inner link is not replaced, so the pointer a method holds across
        // co_await stays valid as long as this object lives.
        if (inner_ || tried_) return inner_.get();
        // Set before loading, so a failure is logged once and not tried again by this object;
        // another attempt needs a new link.
        tried_ = true;
        const auto api = bluetooth_module::load(path_);
        if (!api) {
            qCWarning(lcBluetooth).noquote() << "Bluetooth printing is not available:" << api.failure().text;
            return nullptr;
        }
        // makeLink hands over ownership, so the inner link is deleted together with this object.
        inner_.reset(api.value()->makeLink());
        if (!inner_) qCWarning(lcBluetooth).noquote() << "Bluetooth module" << path_ << "made no link";
        return inner_.get();
    }

    QString path_;
    std::unique_ptr<BluetoothPrinterLink> inner_;
    bool tried_ = false;
};

} // namespace
} // namespace bluetooth_module_detail

std::unique_ptr<BluetoothPrinterLink> makeModulePrinterLink(QString path) {
    return std::make_unique<bluetooth_module_detail::ModulePrinterLink>(std::move(path));
}

std::unique_ptr<BluetoothPrinterLink> makeRfcommPrinterLink() {
    // Nothing is loaded here, so a missing module shows up at the first call on the link and not
    // as a null result.
    return makeModulePrinterLink(bluetooth_module::defaultPath());
}

} // namespace qm

#endif
