/*
 * Finds routers on the local network by sending a small UDP probe from each local IPv4 address and
 * decoding the announcements that come back. Datagrams reach readAnnouncement, which parses them,
 * turns usable ones into routers and emits the whole updated list; RouterDiscovery copies that
 * list and adds a timed scanning flag for its own listeners. Probing repeats through a timer that
 * re-arms itself. A generation counter ties starting, stopping and the timer together: each start
 * or stop raises it, so work left from an earlier scan sees a different number and quits.
 */
#include "core/services/enrolment/mndp.h"

#include "core/services/enrolment/enrolment_log.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPointer>
#include <QUdpSocket>
#include <QtEndian>

namespace qm::mndp {

// Four zero bytes also pass parseAnnouncement as an announcement with no records. If a socket
// hears this program's own probe, routerFrom drops it for having no MAC.
QByteArray discoveryRequest() { return QByteArray(4, '\0'); }

// Skips four header bytes, then walks records made of a 16-bit type, a 16-bit length and a value.
// Fewer than four bytes gives nullopt, exactly four an empty announcement. Unknown types are
// stepped over, and a repeated type overwrites the earlier value.
std::optional<MndpAnnouncement> parseAnnouncement(const QByteArray& datagram) {
    if (datagram.size() < 4) return std::nullopt;
    MndpAnnouncement a;
    qsizetype at = 4;
    const auto* bytes = reinterpret_cast<const uchar*>(datagram.constData());
    while (datagram.size() - at >= 4) {
        const quint16 type = qFromBigEndian<quint16>(bytes + at);
        const quint16 length = qFromBigEndian<quint16>(bytes + at + 2);
        at += 4;
        // A record that claims more bytes than remain ends the walk, and the fields read so far
        // are kept. In a 14-byte datagram the first value starts at 8, so length 6 fits exactly
        // while length 7 would reach 15 and stop here.
        if (at + length > datagram.size()) break;
        const QByteArray value = datagram.mid(at, length);
        switch (type) {
        case kMac: {
            QStringList pairs;
            // The cast to uchar keeps bytes of 0x80 and above from turning negative where char is
            // signed. Bytes 0a e4 become "0A:E4".
            for (const char c : value)
                pairs << QStringLiteral("%1").arg(static_cast<uchar>(c), 2, 16, QLatin1Char('0'));
            a.mac = pairs.join(QLatin1Char(':')).toUpper();
            break;
        }
        case kIdentity: a.identity = QString::fromLatin1(value); break;
        case kVersion: a.version = QString::fromLatin1(value); break;
        case kBoard: a.board = QString::fromLatin1(value); break;
        case kUptime:
            // The uptime value is little-endian, unlike the big-endian type and length in front of
            // it.
            if (value.size() >= 4) a.uptimeSeconds = qFromLittleEndian<quint32>(value.constData());
            break;
        case kIpv4Address:
            if (value.size() >= 4)
                a.address = QStringLiteral("%1.%2.%3.%4")
                                .arg(static_cast<uchar>(value[0]))
                                .arg(static_cast<uchar>(value[1]))
                                .arg(static_cast<uchar>(value[2]))
                                .arg(static_cast<uchar>(value[3]));
            break;
        default: break;
        }
        at += length;
    }
    return a;
}

// The socket's sender address wins; the announced address is used only when the sender reads
// 0.0.0.0. MAC and identity must be present, though an identity record of zero length still
// counts, while board, version and uptime fall back to "Unknown".
std::optional<DiscoveredRouter> routerFrom(const MndpAnnouncement& a, const QString& sender) {
    QString ip = sender;
    if (ip == QLatin1String("0.0.0.0") && a.address) {
        qCDebug(lcEnrolment).noquote() << "⚠️ [MNDP_SCANNER] Socket returned 0.0.0.0, falling back to payload IP:"
                                       << *a.address;
        ip = *a.address;
    }
    if (ip.isEmpty() || ip == QLatin1String("0.0.0.0") || !a.mac || !a.identity) return std::nullopt;
    const QString unknown = QStringLiteral("Unknown");
    return DiscoveredRouter{ip,
                            *a.mac,
                            *a.identity,
                            a.board.value_or(unknown),
                            a.version.value_or(unknown),
                            a.uptimeSeconds ? uptimeText(*a.uptimeSeconds) : unknown};
}

// Once a unit is shown, the smaller ones follow even at zero: 59 gives "59s" and 86405 gives "1d
// 0h 0m 5s".
QString uptimeText(quint32 seconds) {
    const quint32 d = seconds / 86400, h = (seconds % 86400) / 3600, m = (seconds % 3600) / 60, s = seconds % 60;
    QString out;
    if (d >= 1) out += QStringLiteral("%1d ").arg(d);
    if (h > 0 || d > 0) out += QStringLiteral("%1h ").arg(h);
    if (m > 0 || h > 0 || d > 0) out += QStringLiteral("%1m ").arg(m);
    out += QStringLiteral("%1s").arg(s);
    return out;
}

// Builds one record in the layout parseAnnouncement walks, without the four header bytes. The
// length field has 16 bits, so the value must not exceed 65535 bytes.
QByteArray record(quint16 type, const QByteArray& value) {
    QByteArray out(4, '\0');
    qToBigEndian<quint16>(type, out.data());
    qToBigEndian<quint16>(static_cast<quint16>(value.size()), out.data() + 2);
    return out + value;
}

} // namespace qm::mndp

namespace qm {

std::optional<QList<InterfaceAddress>> localIpv4Addresses() {
    QList<InterfaceAddress> out;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& ni : all) {
        for (const QNetworkAddressEntry& e : ni.addressEntries()) {
            const QHostAddress a = e.ip();
            if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback()) continue;
            out.append({a.toString(), ni.humanReadableName()});
        }
    }
    return out;
}

// clock_ is initialised from settings_, so settings_ has to be declared before it in the class.
MndpScannerService::MndpScannerService(MndpScannerSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), clock_(settings_.clock ? *settings_.clock : Clock::system()) {
    if (!settings_.interfaces) settings_.interfaces = localIpv4Addresses;
}

MndpScannerService::~MndpScannerService() { stopScanning(); }

QStringList MndpScannerService::boundAddresses() const {
    QStringList out;
    for (const auto& [address, socket] : sockets_) out << address;
    return out;
}

QUdpSocket* MndpScannerService::makeSocket() {
    auto* socket = new QUdpSocket(this);
    connect(socket, &QUdpSocket::readyRead, this, [this, socket] {
        while (socket->hasPendingDatagrams()) {
            const QNetworkDatagram d = socket->receiveDatagram();
            bool ok = false;
            const quint32 v4 = d.senderAddress().toIPv4Address(&ok);
            readAnnouncement(d.data(), ok ? QHostAddress(v4).toString() : d.senderAddress().toString());
        }
    });
    return socket;
}

// Runs at the start and again on each tick, so an interface that comes up mid-scan gets a socket.
// Addresses already bound are skipped; failed ones are tried again, with failed_ limiting the log
// to the first failure.
void MndpScannerService::bindInterfaces() {
    const auto list = settings_.interfaces();
    if (!list) {
        qCDebug(lcEnrolment).noquote() << "❌ [MNDP_SCANNER] Could not enumerate interfaces: the list is unreadable";
        return;
    }
    for (const InterfaceAddress& i : *list) {
        if (sockets_.count(i.address)) continue;
        QUdpSocket* socket = makeSocket();
        if (!socket->bind(QHostAddress(i.address), settings_.port,
                          QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            const QString error = socket->errorString();
            socket->deleteLater();
            if (!failed_.contains(i.address)) {
                failed_.insert(i.address);
                qCDebug(lcEnrolment).noquote() << QStringLiteral("⚠️ [MNDP_SCANNER] Could not bind %1 on %2: %3")
                                                      .arg(i.address, i.name, error);
            }
            continue;
        }
        socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
        sockets_[i.address] = socket;
        qCDebug(lcEnrolment).noquote() << QStringLiteral("📡 [MNDP_SCANNER] Bound %1 on %2.").arg(i.address, i.name);
    }
}

void MndpScannerService::sendProbes() {
    const QByteArray request = mndp::discoveryRequest();
    for (const auto& [address, socket] : sockets_) {
        if (socket->writeDatagram(request, settings_.probeTarget, settings_.port) < 0)
            qCDebug(lcEnrolment).noquote() << "❌ [MNDP_SCANNER] Probe send error:" << socket->errorString();
    }
    // The fallback stays open even if a later tick manages to bind an interface, so both kinds of
    // socket can send in the same round.
    if (fallback_) {
        if (fallback_->writeDatagram(request, settings_.probeTarget, settings_.port) < 0)
            qCDebug(lcEnrolment).noquote() << "❌ [MNDP_SCANNER] Probe send error:" << fallback_->errorString();
        else
            qCDebug(lcEnrolment).noquote() << "⚡ [MNDP_SCANNER] Active probe sent to broadcast address.";
    }
}

void MndpScannerService::armTick() {
    if (!tick_) tick_ = clock_.createTimer();
    const quint64 generation = generation_;
    tick_->start(mndp::kProbePeriod, [this, generation] {
        if (generation != generation_) return;
        // With no socket open the chain ends here, because only reaching armTick below schedules
        // another tick.
        if (sockets_.empty() && !fallback_) return;
        // Binding comes before sending so that a new interface is probed in the same tick.
        bindInterfaces();
        sendProbes();
        armTick();
    });
}

QCoro::Task<> MndpScannerService::startScanning() {
    routers_.clear();
    emit routersUpdated(routers_);
    stopScanning();
    const quint64 generation = ++generation_;
    bindInterfaces();
    if (sockets_.empty()) {
        qCDebug(lcEnrolment).noquote()
            << "⚠️ [MNDP_SCANNER] No interface could be bound — falling back to anyIPv4.";
        QUdpSocket* socket = makeSocket();
        if (!socket->bind(settings_.fallbackAddress, settings_.port,
                          QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            qCDebug(lcEnrolment).noquote() << "❌ [MNDP_SCANNER] Fallback bind failed:" << socket->errorString();
            socket->deleteLater();
            co_return;
        }
        fallback_ = socket;
    }
    // The service may be destroyed during the delay. The check on self must come first below,
    // since the other two conditions read members.
    QPointer<MndpScannerService> self(this);
    co_await delay(clock_, mndp::kFirstProbeDelay);
    if (!self || disposed_ || generation != generation_) co_return;
    sendProbes();
    armTick();
}

// Can be called repeatedly. Raising the generation makes a waiting startScanning or a late tick
// return. Sockets go through deleteLater because a listener of routersUpdated may call this from
// inside a socket's own readyRead handler.
void MndpScannerService::stopScanning() {
    ++generation_;
    if (tick_) tick_->cancel();
    if (!sockets_.empty()) {
        for (auto& [address, socket] : sockets_) {
            socket->close();
            socket->deleteLater();
        }
        sockets_.clear();
        failed_.clear();
        qCDebug(lcEnrolment).noquote() << "🛑 [MNDP_SCANNER] Closed all per-interface sockets.";
    }
    if (fallback_) {
        fallback_->close();
        fallback_->deleteLater();
        fallback_ = nullptr;
        qCDebug(lcEnrolment).noquote() << "🛑 [MNDP_SCANNER] Stopped scanning and closed socket.";
    }
}

void MndpScannerService::dispose() {
    disposed_ = true;
    stopScanning();
}

// Routers are keyed by IP address, so one heard from two addresses is listed twice. A repeat
// replaces the entire entry in place, and a field absent from the newer announcement returns to
// "Unknown". The list is emitted even when nothing differs.
void MndpScannerService::readAnnouncement(const QByteArray& datagram, const QString& sender) {
    const auto a = mndp::parseAnnouncement(datagram);
    if (!a) return;
    const auto router = mndp::routerFrom(*a, sender);
    if (!router) return;
    bool replaced = false;
    for (DiscoveredRouter& r : routers_) {
        if (r.ip == router->ip) {
            r = *router;
            replaced = true;
            break;
        }
    }
    if (!replaced) routers_.append(*router);
    emit routersUpdated(routers_);
    qCDebug(lcEnrolment).noquote()
        << QStringLiteral("✅ [MNDP_SCANNER] Discovered: %1 at %2").arg(router->identity, router->ip);
}

// clock_ reads settings before scanner_ moves from it, which requires clock_ to be declared first.
RouterDiscovery::RouterDiscovery(MndpScannerSettings settings, QObject* parent)
    : QObject(parent), clock_(settings.clock ? *settings.clock : Clock::system()), scanner_(std::move(settings)) {}

RouterDiscovery::~RouterDiscovery() {
    disconnect(subscription_);
    scanner_.dispose();
}

QCoro::Task<> RouterDiscovery::startDiscovery() {
    if (isScanning_) co_return;
    isScanning_ = true;
    discovered_.clear();
    emit changed();
    // The scanning flag can expire while the old subscription is still connected. Without this
    // disconnect, a second start would handle every update twice.
    disconnect(subscription_);
    subscription_ =
        connect(&scanner_, &MndpScannerService::routersUpdated, this, [this](const QList<DiscoveredRouter>& routers) {
            discovered_ = routers;
            emit changed();
        });
    QPointer<RouterDiscovery> self(this);
    try {
        co_await scanner_.startScanning();
        if (!self) co_return;
        if (!flagTimer_) flagTimer_ = clock_.createTimer();
        // Expiry only clears the flag; the scanner keeps probing and updates keep arriving until
        // stopDiscovery.
        flagTimer_->start(kScanningFlag, [this] {
            isScanning_ = false;
            emit changed();
        });
    } catch (const std::exception& e) {
        if (!self) co_return;
        const QString text = QString::fromUtf8(e.what());
        error_ = QStringLiteral("Discovery failed: ") + text;
        qCDebug(lcEnrolment).noquote() << "Discovery error:" << text;
        isScanning_ = false;
        emit changed();
    }
}

// Routers already found stay in discovered_; the next startDiscovery clears them.
void RouterDiscovery::stopDiscovery() {
    isScanning_ = false;
    if (flagTimer_) flagTimer_->cancel();
    disconnect(subscription_);
    scanner_.stopScanning();
    emit changed();
}

} // namespace qm
