#include "platform/bluetooth/rfcomm/rfcomm_printer_link.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QBluetoothSocket>
#include <QBluetoothUuid>
#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

namespace qm {

namespace rfcomm_link_detail {
namespace {

constexpr int kConnectMs = 10'000;
constexpr int kDiscoverMs = 8'000;
constexpr int kWriteMs = 30'000;

class RfcommPrinterLink final : public BluetoothPrinterLink {
public:
    // Desktop systems ask for no Bluetooth permission of their own.
    QCoro::Task<bool> requestPermissions() override { co_return true; }

    QCoro::Task<QList<BluetoothDevice>> pairedDevices() override {
        QList<BluetoothDevice> out;
        QBluetoothLocalDevice local;
        if (!local.isValid()) co_return out;
        auto agent = std::make_unique<QBluetoothDeviceDiscoveryAgent>();
        agent->setLowEnergyDiscoveryTimeout(kDiscoverMs);
        agent->start(QBluetoothDeviceDiscoveryAgent::ClassicMethod);
        if (agent->isActive()) {
            QTimer stop;
            stop.setSingleShot(true);
            QObject::connect(&stop, &QTimer::timeout, agent.get(), &QBluetoothDeviceDiscoveryAgent::stop);
            stop.start(kDiscoverMs);
            co_await qCoro(agent.get(), &QBluetoothDeviceDiscoveryAgent::finished,
                           std::chrono::milliseconds(kDiscoverMs + 1000));
        }
        for (const QBluetoothDeviceInfo& info : agent->discoveredDevices()) {
            if (local.pairingStatus(info.address()) == QBluetoothLocalDevice::Unpaired) continue;
            out << BluetoothDevice{info.name(), info.address().toString()};
        }
        co_return out;
    }

    QCoro::Task<bool> connect(QString address) override {
        socket_ = std::make_unique<QBluetoothSocket>(QBluetoothServiceInfo::RfcommProtocol);
        QBluetoothSocket* s = socket_.get();
        s->connectToService(QBluetoothAddress(address), QBluetoothUuid(QBluetoothUuid::ServiceClassUuid::SerialPort));
        if (s->state() != QBluetoothSocket::SocketState::ConnectedState) {
            const auto result = co_await qCoro(s, &QBluetoothSocket::connected, std::chrono::milliseconds(kConnectMs));
            if (!result.has_value() && s->state() != QBluetoothSocket::SocketState::ConnectedState) co_return false;
        }
        co_return s->state() == QBluetoothSocket::SocketState::ConnectedState;
    }

    QCoro::Task<bool> isConnected() override {
        co_return socket_ && socket_->state() == QBluetoothSocket::SocketState::ConnectedState;
    }

    QCoro::Task<bool> writeBytes(QByteArray bytes) override {
        if (!socket_ || socket_->state() != QBluetoothSocket::SocketState::ConnectedState) co_return false;
        QBluetoothSocket* s = socket_.get();
        if (s->write(bytes) != bytes.size()) co_return false;
        while (s->bytesToWrite() > 0) {
            const auto written =
                co_await qCoro(s, &QBluetoothSocket::bytesWritten, std::chrono::milliseconds(kWriteMs));
            if (!written.has_value()) co_return false;
        }
        co_return true;
    }

private:
    std::unique_ptr<QBluetoothSocket> socket_;
};

} // namespace
} // namespace rfcomm_link_detail

std::unique_ptr<BluetoothPrinterLink> makeQtRfcommPrinterLink() {
    return std::make_unique<rfcomm_link_detail::RfcommPrinterLink>();
}

} // namespace qm
