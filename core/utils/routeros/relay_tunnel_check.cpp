#include "core/utils/routeros/relay_tunnel_check.h"

#include "core/utils/clock.h"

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

QCoro::Task<TunnelCheck> checkRelayTunnel(QString baseAddress, QString tunnelAddress, Clock& clock) {
    auto nam = std::make_unique<QNetworkAccessManager>();
    const QUrl url(tunnelCheckUrl(std::move(baseAddress), tunnelAddress), QUrl::StrictMode);
    if (!url.isValid()) co_return TunnelCheck::noAnswer;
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
    if (!reply || timedOut) co_return TunnelCheck::noAnswer;
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) co_return TunnelCheck::noAnswer;
    co_return tunnelCheckOf(status.toInt(), QString::fromUtf8(reply->readAll()));
}

} // namespace qm
