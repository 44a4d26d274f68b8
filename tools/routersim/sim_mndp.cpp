#include "tools/routersim/sim_mndp.h"

#include "tools/routersim/sim_router.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QtEndian>

namespace qm::sim::sim_mndp_detail {
namespace {

QByteArray tlv(quint16 type, const QByteArray& value) {
    QByteArray out(4, '\0');
    qToBigEndian<quint16>(type, out.data());
    qToBigEndian<quint16>(static_cast<quint16>(value.size()), out.data() + 2);
    return out + value;
}

quint32 uptimeOf(const QString& text) {
    static const QRegularExpression part(QStringLiteral("(\\d+)([wdhms])"));
    quint32 total = 0;
    auto it = part.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const quint32 n = m.captured(1).toUInt();
        switch (m.captured(2)[0].unicode()) {
        case 'w': total += n * 604800; break;
        case 'd': total += n * 86400; break;
        case 'h': total += n * 3600; break;
        case 'm': total += n * 60; break;
        default: total += n; break;
        }
    }
    return total;
}

QString orDefault(const QString& v, const char* fallback) { return v.isEmpty() ? QString::fromLatin1(fallback) : v; }

} // namespace
} // namespace qm::sim::sim_mndp_detail

namespace qm::sim {

using namespace sim_mndp_detail;

SimMndpResponder::SimMndpResponder(SimRouter& router, QObject* parent)
    : QObject(parent), router_(router), socket_(new QUdpSocket(this)) {
    connect(socket_, &QUdpSocket::readyRead, this, [this] {
        while (socket_->hasPendingDatagrams()) {
            const QNetworkDatagram d = socket_->receiveDatagram();
            if (silent_ || d.data().size() < 4 || d.data().size() > 8) continue;
            if (d.data().left(4) != QByteArray(4, '\0')) continue;
            ++answered_;
            announce(d.senderAddress(), static_cast<quint16>(d.senderPort()));
        }
    });
}

SimMndpResponder::~SimMndpResponder() = default;

bool SimMndpResponder::listen(const QHostAddress& address, quint16 port) {
    return socket_->bind(address, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
}

QHostAddress SimMndpResponder::address() const { return socket_->localAddress(); }

QByteArray SimMndpResponder::announcement() const {
    const SimItem resource = router_.values(QStringLiteral("/system/resource"));
    const auto ether1 = router_.findItem(QStringLiteral("/interface/ethernet"), QStringLiteral("default-name"),
                                         QStringLiteral("ether1"));
    const QString mac =
        orDefault(ether1 ? ether1->value(QStringLiteral("mac-address")) : QString(), "48:8F:5A:01:02:03");
    QByteArray macBytes = QByteArray::fromHex(mac.toLatin1().replace(':', ""));
    const quint32 uptime = uptime_ ? uptime_() : uptimeOf(resource.value(QStringLiteral("uptime")));
    QByteArray uptimeBytes(4, '\0');
    qToLittleEndian<quint32>(uptime, uptimeBytes.data());
    const quint32 ip = socket_->localAddress().toIPv4Address();
    QByteArray ipBytes(4, '\0');
    qToBigEndian<quint32>(ip, ipBytes.data());

    QByteArray out(4, '\0'); // header: version and TTL, then the sequence number
    out += tlv(1, macBytes);
    out += tlv(5, router_.values(QStringLiteral("/system/identity")).value(QStringLiteral("name")).toLatin1());
    out += tlv(7, orDefault(resource.value(QStringLiteral("version")), "7.16.2 (stable)").toLatin1());
    out += tlv(8, QByteArrayLiteral("MikroTik"));
    out += tlv(10, uptimeBytes);
    out += tlv(11, orDefault(router_.values(QStringLiteral("/system/license")).value(QStringLiteral("software-id")),
                             "ABCD-1234")
                       .toLatin1());
    out += tlv(12, orDefault(resource.value(QStringLiteral("board-name")), "hAP ac2").toLatin1());
    out += tlv(16, QByteArrayLiteral("ether2"));
    out += tlv(17, ipBytes);
    return out;
}

void SimMndpResponder::announce(const QHostAddress& target, quint16 port) {
    socket_->writeDatagram(announcement(), target, port);
}

} // namespace qm::sim
