#pragma once

#include "core/services/enrolment/network_hazards.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QUdpSocket;

namespace qm {

class Clock;
class Timer;

// A MikroTik router that answered neighbour discovery.
struct DiscoveredRouter {
    QString ip;
    QString mac;
    QString identity;
    QString board;
    QString version;
    QString uptime;
    bool operator==(const DiscoveredRouter&) const = default;
};

// The records of one MNDP announcement that the scanner reads.
struct MndpAnnouncement {
    std::optional<QString> mac;
    std::optional<QString> identity;
    std::optional<QString> version;
    std::optional<QString> board;
    std::optional<quint32> uptimeSeconds;
    std::optional<QString> address;
};

namespace mndp {

inline constexpr quint16 kPort = 5678;
inline constexpr std::chrono::milliseconds kFirstProbeDelay{200};
inline constexpr std::chrono::milliseconds kProbePeriod{1500};

enum RecordType : quint16 {
    kMac = 1,
    kIdentity = 5,
    kVersion = 7,
    kPlatform = 8,
    kUptime = 10,
    kSoftwareId = 11,
    kBoard = 12,
    kInterfaceName = 16,
    kIpv4Address = 17,
};

// The discovery request: four zero bytes.
QByteArray discoveryRequest();
// The records of a datagram; none when it is shorter than its 4-byte header.
std::optional<MndpAnnouncement> parseAnnouncement(const QByteArray& datagram);
// The router an announcement names, from the datagram's sender (the announced
// address stands in when the sender reads 0.0.0.0); none when it lacks an
// address, a MAC address or an identity.
std::optional<DiscoveredRouter> routerFrom(const MndpAnnouncement& announcement, const QString& sender);
// "1d 1h 1m 1s", "59s", ...
QString uptimeText(quint32 seconds);
// One type-length-value record (for announcers).
QByteArray record(quint16 type, const QByteArray& value);

} // namespace mndp

// Seams of the scanner; the defaults are those of the running program.
struct MndpScannerSettings {
    Clock* clock = nullptr; // Clock::system() when null
    quint16 port = mndp::kPort;
    // Where probes go.
    QHostAddress probeTarget = QHostAddress(QHostAddress::Broadcast);
    // The socket bound when no interface could be.
    QHostAddress fallbackAddress = QHostAddress(QHostAddress::AnyIPv4);
    // This computer's IPv4 addresses (link-local included, loopback excluded); none when unreadable.
    std::function<std::optional<QList<InterfaceAddress>>()> interfaces;
};

// This computer's IPv4 addresses, link-local included, loopback excluded; none when unreadable.
std::optional<QList<InterfaceAddress>> localIpv4Addresses();

// Finds MikroTik routers with MNDP on UDP 5678: one socket per local IPv4
// address (a fallback on every address when none binds), a probe every 1.5 s,
// and the list of routers found republished after every change.
class MndpScannerService : public QObject {
    Q_OBJECT
public:
    explicit MndpScannerService(MndpScannerSettings settings = {}, QObject* parent = nullptr);
    ~MndpScannerService() override;

    QCoro::Task<> startScanning();
    void stopScanning();
    void dispose();

    const QList<DiscoveredRouter>& routers() const { return routers_; }
    QStringList boundAddresses() const;
    bool hasFallback() const { return fallback_ != nullptr; }

    // Reads one datagram as an announcement (what the sockets do).
    void readAnnouncement(const QByteArray& datagram, const QString& sender);

signals:
    void routersUpdated(const QList<qm::DiscoveredRouter>& routers);

private:
    void bindInterfaces();
    void sendProbes();
    void armTick();
    QUdpSocket* makeSocket();

    MndpScannerSettings settings_;
    Clock& clock_;
    QList<DiscoveredRouter> routers_;
    std::map<QString, QUdpSocket*> sockets_;
    QSet<QString> failed_;
    QUdpSocket* fallback_ = nullptr;
    std::unique_ptr<Timer> tick_;
    quint64 generation_ = 0;
    bool disposed_ = false;
};

// The discovery the set-up screens show: the scanner, the routers found and
// whether the first seconds of a scan are still running.
class RouterDiscovery : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kScanningFlag{4'000};

    explicit RouterDiscovery(MndpScannerSettings settings = {}, QObject* parent = nullptr);
    ~RouterDiscovery() override;

    QCoro::Task<> startDiscovery();
    void stopDiscovery();

    bool isScanning() const { return isScanning_; }
    const QList<DiscoveredRouter>& discoveredRouters() const { return discovered_; }
    const std::optional<QString>& error() const { return error_; }
    MndpScannerService& scanner() { return scanner_; }

signals:
    void changed();

private:
    Clock& clock_;
    MndpScannerService scanner_;
    QMetaObject::Connection subscription_;
    std::unique_ptr<Timer> flagTimer_;
    QList<DiscoveredRouter> discovered_;
    std::optional<QString> error_;
    bool isScanning_ = false;
};

} // namespace qm
