#include "core/services/router/connectivity.h"

#include "core/services/router/internet_probe_settings.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpSocket>

#include <memory>

namespace qm {

namespace connectivity_detail {
namespace {

QCoro::Task<bool> waitConnected(std::shared_ptr<QTcpSocket> socket) {
    // Ends on connected or on failure (a refusal, or an abort at the deadline).
    while (socket->state() != QAbstractSocket::ConnectedState && socket->state() != QAbstractSocket::UnconnectedState) {
        co_await qCoro(socket.get(), &QAbstractSocket::stateChanged);
    }
    co_return socket->state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<bool> reachesHost(QString host, quint16 port, Clock* clock) {
    auto socket = std::make_shared<QTcpSocket>();
    socket->connectToHost(host, port);
    try {
        const bool ok = co_await withDeadline(*clock, InternetProbe::kPerHostBound, waitConnected(socket),
                                              QStringLiteral("internet"));
        socket->abort();
        co_return ok;
    } catch (...) {
        socket->abort();
        co_return false;
    }
}

} // namespace
} // namespace connectivity_detail

InternetProbe::InternetProbe(std::optional<QStringList> hosts, quint16 port, Clock* clock)
    : hosts_(std::move(hosts)), port_(port), clock_(clock ? clock : &Clock::system()) {}

QCoro::Task<bool> InternetProbe::reachesInternet() {
    // Every host is asked at once; the first success answers.
    const QStringList hosts = hosts_ ? *hosts_ : InternetProbeSettings::hosts();
    std::vector<QCoro::Task<bool>> probes;
    probes.reserve(size_t(hosts.size()));
    for (const QString& host : hosts) probes.push_back(connectivity_detail::reachesHost(host, port_, clock_));
    for (auto& probe : probes) {
        const bool ok = co_await std::move(probe);
        if (ok) co_return true;
    }
    co_return false;
}

std::optional<QList<DeviceInterface>> SystemNetworkInterfaces::list() {
    QList<DeviceInterface> out;
    for (const QNetworkInterface& itf : QNetworkInterface::allInterfaces()) {
        if (itf.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
        DeviceInterface d;
        d.name = itf.humanReadableName();
        for (const QNetworkAddressEntry& e : itf.addressEntries()) {
            const QHostAddress a = e.ip();
            if (a.isLoopback() || a.isLinkLocal()) continue;
            d.addresses.append(a.toString());
        }
        if (!d.addresses.isEmpty()) out.append(d);
    }
    return out;
}

} // namespace qm
