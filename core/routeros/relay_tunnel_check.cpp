#include "core/routeros/relay_tunnel_check.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/deleted_later.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace qm {

QString tunnelCheckUrl(QString baseAddress, const QString& tunnelAddress) {
    if (baseAddress.endsWith(QLatin1Char('/'))) baseAddress.chop(1);
    const QString ip = tunnelAddress.section(QLatin1Char('/'), 0, 0);
    return baseAddress + QStringLiteral("/check-tunnel?ip=") + QString::fromLatin1(QUrl::toPercentEncoding(ip));
}

QCoro::Task<TunnelAnswer> askRelayTunnel(QString baseAddress, QString tunnelAddress, Clock& clock) {
    // A timed-out check resumes inside its reply's abort(): the manager, which
    // owns the reply, goes from the event loop.
    const DeletedLater<QNetworkAccessManager> nam(new QNetworkAccessManager);
    const QUrl url(tunnelCheckUrl(std::move(baseAddress), tunnelAddress), QUrl::StrictMode);
    if (!url.isValid()) co_return TunnelAnswer{TunnelCheck::noAnswer, QStringLiteral("invalid relay address")};
    QPointer<QNetworkReply> reply = nam->get(QNetworkRequest(url));
    bool timedOut = false;
    bool* flag = &timedOut;
    auto timer = clock.createTimer();
    timer->start(kTunnelCheckBound, [flag, reply] {
        *flag = true;
        if (reply) reply->abort();
    });
    QNetworkReply* raw = reply.data();
    co_await raw;
    timer->cancel();
    if (timedOut)
        co_return TunnelAnswer{TunnelCheck::noAnswer, timeoutText(kTunnelCheckBound, QStringLiteral("tunnel check"))};
    if (!reply) co_return TunnelAnswer{TunnelCheck::noAnswer, QStringLiteral("the request was dropped")};
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) co_return TunnelAnswer{TunnelCheck::noAnswer, reply->errorString()};
    const TunnelCheck check = tunnelCheckOf(status.toInt(), QString::fromUtf8(reply->readAll()));
    switch (check) {
    case TunnelCheck::online: co_return TunnelAnswer{check, QStringLiteral("online")};
    case TunnelCheck::offline: co_return TunnelAnswer{check, QStringLiteral("the server says the router is offline")};
    default: co_return TunnelAnswer{check, QStringLiteral("the server answered HTTP %1").arg(status.toInt())};
    }
}

QCoro::Task<TunnelCheck> checkRelayTunnel(QString baseAddress, QString tunnelAddress, Clock& clock) {
    const TunnelAnswer answer = co_await askRelayTunnel(std::move(baseAddress), std::move(tunnelAddress), clock);
    co_return answer.check;
}

} // namespace qm
