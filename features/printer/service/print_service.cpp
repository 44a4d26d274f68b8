/*
 * Puts a Bluetooth printer link behind calls that either give true or throw. A false answer from
 * the link becomes an exception with a readable message, and each failure is logged before it goes
 * on to the caller. Only the connection query swallows its failure.
 */
#include "features/printer/service/print_service.h"

#include "core/utils/app_exception.h"
#include "core/utils/redact.h"

Q_LOGGING_CATEGORY(lcBluetoothPrint, "qm.printing.bluetooth")

namespace qm {

namespace print_service_detail {
namespace {
void logFailure(const char* what, const std::exception_ptr& e) {
    // The exception text passes through redaction before it reaches the log.
    qCDebug(lcBluetoothPrint).noquote() << QString::fromLatin1(what) + redactSecrets(exceptionText(e));
}
} // namespace
} // namespace print_service_detail

using print_service_detail::logFailure;

PrintService::PrintService(std::shared_ptr<BluetoothPrinterLink> link) : link_(std::move(link)) {}

QCoro::Task<bool> PrintService::connect(QString address) {
    try {
        // Thrown inside the try, so a refusal and an exception from the link are logged and
        // rethrown by the same handler.
        if (!co_await link_->connect(address)) throw AppException(QStringLiteral("Unable to connect to printer."));
    } catch (...) {
        logFailure("Connection failed: ", std::current_exception());
        throw;
    }
    co_return true;
}

QCoro::Task<bool> PrintService::isConnected() {
    try {
        const bool connected = co_await link_->isConnected();
        co_return connected;
    } catch (...) {
        logFailure("Check connection error: ", std::current_exception());
    }
    // Reached only after a failed query, so a caller can't tell that from a disconnected printer.
    co_return false;
}

QCoro::Task<bool> PrintService::printBytes(QByteArray bytes) {
    try {
        // When the query itself fails, this still reports "Printer not connected.", and two log
        // entries result.
        if (!co_await isConnected()) throw AppException(QStringLiteral("Printer not connected."));
        if (!co_await link_->writeBytes(bytes)) throw AppException(QStringLiteral("Printing has failed."));
    } catch (...) {
        logFailure("Print error: ", std::current_exception());
        throw;
    }
    co_return true;
}

QCoro::Task<bool> PrintService::writeBand(QByteArray bytes) {
    try {
        // With no check beforehand, a lost connection shows up here only through the write's own
        // result or exception.
        if (!co_await link_->writeBytes(bytes)) throw AppException(QStringLiteral("Printing has failed."));
    } catch (...) {
        logFailure("Print error: ", std::current_exception());
        throw;
    }
    co_return true;
}

} // namespace qm
