#include "features/admin/service/staff_password_service.h"

#include "core/utils/async.h"
#include "core/utils/deleted_later.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace qm {

namespace staff_password_detail {
namespace {

// JSON text of one string, as QJsonDocument writes it.
QByteArray jsonString(const QString& s) {
    const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QString reasonFromStatus(const QJsonValue& status) {
    const QString s = status.isString() ? status.toString() : QString();
    if (s == QLatin1String("UNAUTHENTICATED")) return QStringLiteral("unauthenticated");
    if (!s.isEmpty()) return s.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    return QStringLiteral("bad-reply");
}

const QString kTimeoutText =
    QStringLiteral("The server did not answer within 15 seconds. The password may or may not have been set.");

} // namespace
} // namespace staff_password_detail

using namespace staff_password_detail;

StaffPasswordService::StaffPasswordService(QString baseAddress, TokenSource idToken, Clock& clock)
    : base_(std::move(baseAddress)), idToken_(std::move(idToken)), clock_(clock) {
    if (base_.endsWith(QLatin1Char('/'))) base_.chop(1);
}

QByteArray StaffPasswordService::requestBody(const QString& shopId, const QString& uid, const QString& newPassword) {
    return QByteArrayLiteral("{\"data\":{\"shopId\":") + jsonString(shopId) + QByteArrayLiteral(",\"uid\":") +
           jsonString(uid) + QByteArrayLiteral(",\"newPassword\":") + jsonString(newPassword) + QByteArrayLiteral("}}");
}

void StaffPasswordService::judgeAnswer(int status, const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8());
    const QJsonObject top = doc.isObject() ? doc.object() : QJsonObject();
    if (status == 200 && top.value(QStringLiteral("result")).isObject() &&
        top.value(QStringLiteral("result")).toObject().value(QStringLiteral("ok")) == QJsonValue(true))
        return;
    if (top.value(QStringLiteral("error")).isObject()) {
        const QJsonObject error = top.value(QStringLiteral("error")).toObject();
        QString reason;
        const QJsonValue details = error.value(QStringLiteral("details"));
        if (details.isObject()) reason = details.toObject().value(QStringLiteral("reason")).toString();
        if (reason.isEmpty()) reason = reasonFromStatus(error.value(QStringLiteral("status")));
        const QJsonValue message = error.value(QStringLiteral("message"));
        const QString text = message.isString() && !message.toString().isEmpty()
                                 ? message.toString()
                                 : QStringLiteral("HTTP ") + QString::number(status);
        throw StaffPasswordException(reason, text);
    }
    throw StaffPasswordException(QStringLiteral("bad-reply"),
                                 QStringLiteral("Unexpected reply from the server (HTTP %1).").arg(status));
}

QCoro::Task<> StaffPasswordService::setPassword(QString newPassword, QString shopId, QString uid) {
    const auto started = clock_.monotonic();
    QString token;
    try {
        token = co_await withDeadline(clock_, kTimeout, idToken_());
    } catch (const TimeoutException&) {
        throw StaffPasswordException(QStringLiteral("timeout"), kTimeoutText);
    } catch (const StaffPasswordException&) {
        throw;
    } catch (const std::exception&) {
        token.clear(); // no signed-in account
    }
    if (token.isEmpty())
        throw StaffPasswordException(QStringLiteral("unauthenticated"), QStringLiteral("Not signed in."));

    // A client of its own for this one call, gone with it (after the reply's signal has returned).
    const DeletedLater<QNetworkAccessManager> client(new QNetworkAccessManager);
    QNetworkAccessManager* manager = client.get();
    QNetworkRequest request(QUrl(base_ + QStringLiteral("/setStaffPassword")));
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body = requestBody(shopId, uid, newPassword);
    QPointer<QNetworkReply> reply = manager->post(request, body);
    auto timedOut = std::make_shared<bool>(false);
    const auto left = std::max(std::chrono::milliseconds(0), kTimeout - (clock_.monotonic() - started));
    auto timer = clock_.createTimer();
    timer->start(left, [reply, timedOut] {
        *timedOut = true;
        if (reply) reply->abort();
    });
    co_await qCoro(reply.data()).waitForFinished();
    timer->cancel();
    if (*timedOut) throw StaffPasswordException(QStringLiteral("timeout"), kTimeoutText);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    const auto error = reply->error();
    const QString errorText = reply->errorString();
    if (status == 0 && error != QNetworkReply::NoError)
        throw StaffPasswordException(QStringLiteral("network"), errorText);
    judgeAnswer(status, answer);
}

} // namespace qm
