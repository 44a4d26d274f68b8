#include "core/routeros/remote_command_executor.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/deleted_later.h"
#include "core/utils/redact.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/router_error_text.h"
#include "core/routeros/routeros_log.h"

#include <QIODevice>
#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace qm {

namespace remote_executor_detail {
namespace {

constexpr int kMaxBridgeAttempts = 3;
constexpr std::chrono::milliseconds kBridgeRetryGap{2000};

// A JSON string literal, quotes and escapes included.
QByteArray jsonStringLiteral(const QString& value) {
    QByteArray a = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}

// The bridge body with its members in the fixed order.
QByteArray bridgeRequestBody(const QString& ip, const QString& user, const QString& password, const QString& command,
                             const QStringList& params) {
    QByteArray out = "{\"ip\":" + jsonStringLiteral(ip) + ",\"username\":" + jsonStringLiteral(user) +
                     ",\"password\":" + jsonStringLiteral(password) + ",\"command\":" + jsonStringLiteral(command) +
                     ",\"params\":[";
    for (qsizetype i = 0; i < params.size(); ++i) {
        if (i) out += ',';
        out += jsonStringLiteral(params[i]);
    }
    return out + "]}";
}

QString decodeBridgeBody(const QByteArray& bytes, const QVariant& contentType) {
    QString charset;
    for (const QString& part : contentType.toString().split(QLatin1Char(';'))) {
        const QString p = part.trimmed();
        if (p.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            charset = p.mid(8).trimmed();
            if (charset.startsWith(QLatin1Char('"')) && charset.endsWith(QLatin1Char('"')) && charset.size() >= 2)
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid()) return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

// A request body Qt cannot rewind: Qt's HTTP layer silently sends a request
// again when the connection closes before an answer, which must not happen to
// a write the bridge may already have run.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : data_(std::move(data)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return data_.size(); }
    // Moving back (a rewind for sending again) is refused once reading began.
    bool seek(qint64 pos) override { return pos >= this->pos() && QIODevice::seek(pos); }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 at = pos();
        const qint64 n = std::min<qint64>(max, data_.size() - at);
        if (n <= 0) return -1;
        std::memcpy(out, data_.constData() + at, size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
};

enum class AttemptKind { rows, auth, unreachable, routerRefused, transport };

struct BridgeAttempt {
    AttemptKind kind = AttemptKind::transport;
    RouterRows rows;
    QString text;
    // What failed, and the HTTP status of an error page.
    FailureKind failure = FailureKind::connectionFailed;
    int status = 0;
    bool timedOut = false;
    // The request provably never reached the bridge.
    bool neverSent = false;
};

FailureKind transportFailureKind(const QNetworkReply& reply) {
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError: return FailureKind::connectionRefused;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError: return FailureKind::connectionClosed;
    default: return FailureKind::connectionFailed;
    }
}

QString transportErrorText(const QNetworkReply& reply, const QUrl& url) {
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("SocketException: Connection refused (address: %1, port: %2)")
            .arg(url.host())
            .arg(url.port(80));
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("SocketException: Failed host lookup: '%1'").arg(url.host());
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:
        return QStringLiteral("ClientException: Connection closed before full header was received");
    default: return QStringLiteral("ClientException: ") + reply.errorString();
    }
}

class RemoteCommandExecutor final : public CommandExecutor {
public:
    RemoteCommandExecutor(QString baseAddress, QString host, QString username, QString password, Clock& clock)
        : base_(std::move(baseAddress)), host_(std::move(host)), user_(std::move(username)),
          password_(std::move(password)), clock_(clock), nam_(new QNetworkAccessManager) {
        if (base_.endsWith(QLatin1Char('/'))) base_.chop(1);
    }

    QCoro::Task<RouterRows> execute(QStringList words, std::chrono::milliseconds deadline) override {
        if (words.isEmpty()) throw AppException(QStringLiteral("No commands provided"), FailureKind::invalidInput);
        const QString command = words.first();
        const QStringList params = words.mid(1);
        const QByteArray body = bridgeRequestBody(host_, user_, password_, command, params);
        // Reads are safe to repeat after an unusable answer; writes are not.
        const bool read = !CommandExecutorService::isWriteCommand(words);
        const auto end = clock_.monotonic() + deadline;
        QString lastError = QStringLiteral("no attempt was made");
        FailureKind lastKind = FailureKind::notAttempted;
        int lastStatus = 0;
        int attempts = 0;
        while (attempts < kMaxBridgeAttempts) {
            const auto left = end - clock_.monotonic();
            if (left.count() <= 0) break;
            BridgeAttempt a = co_await attempt(body, command, left);
            if (a.kind == AttemptKind::rows) co_return a.rows;
            ++attempts;
            // An echoed password never reaches an error text.
            lastError = redactSecrets(a.text, {password_});
            lastKind = a.failure;
            lastStatus = a.status;
            if (a.kind == AttemptKind::auth) throw RouterAuthException::withError(lastError);
            if (a.kind == AttemptKind::unreachable) throw RouterUnreachableException::withError(lastError);
            if (a.kind == AttemptKind::routerRefused)
                throw RouterCommandFailure(QStringLiteral("Remote command failed: ") + lastError,
                                           FailureKind::routerTrap, 0, trapReasonOfText(lastError));
            const bool room = end - clock_.monotonic() > kBridgeRetryGap;
            // A write is repeated only when it cannot have reached the bridge.
            const bool repeatable = read || a.neverSent;
            if (a.timedOut || attempts >= kMaxBridgeAttempts || !room || !repeatable) break;
            qCDebug(lcRouterOs).noquote() << QStringLiteral("[RemoteExecutor] ") + command +
                                                 QStringLiteral(" failed (") + QString::number(attempts) +
                                                 QLatin1Char('/') + QString::number(kMaxBridgeAttempts) +
                                                 QStringLiteral("): ") + lastError;
            co_await delay(clock_, kBridgeRetryGap);
        }
        throw RouterCommandFailure(QStringLiteral("Remote command failed after ") + QString::number(attempts) +
                                       QStringLiteral(" attempt(s): ") + lastError,
                                   lastKind, lastStatus);
    }

    QCoro::Task<> dispose() override { co_return; }

private:
    QCoro::Task<BridgeAttempt> attempt(QByteArray body, QString command, std::chrono::milliseconds left) {
        const QUrl url(base_ + QStringLiteral("/execute-router-commands"));
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        auto* upload = new OneShotBody(body);
        QPointer<QNetworkReply> reply = nam_->post(request, upload);
        upload->setParent(reply.data());
        bool timedOut = false;
        auto timer = clock_.createTimer();
        bool* flag = &timedOut;
        timer->start(left, [flag, reply] {
            *flag = true;
            if (reply) reply->abort();
        });
        QNetworkReply* raw = reply.data();
        co_await raw;
        timer->cancel();
        BridgeAttempt out;
        if (!reply) {
            out.text = QStringLiteral("ClientException: the request was dropped");
            co_return out;
        }
        reply->deleteLater();
        if (timedOut) {
            out.timedOut = true;
            out.failure = FailureKind::timeout;
            out.text = timeoutText(left, QStringLiteral("the relay bridge did not answer \"") + command +
                                             QStringLiteral("\" in time"));
            co_return out;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            out.neverSent = reply->error() == QNetworkReply::ConnectionRefusedError ||
                            reply->error() == QNetworkReply::HostNotFoundError;
            out.text = transportErrorText(*reply, url);
            out.failure = transportFailureKind(*reply);
            co_return out;
        }
        const QString text = decodeBridgeBody(reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader));
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject() ||
            !doc.object().contains(QStringLiteral("success"))) {
            // An error page is kept on one line.
            out.text = QStringLiteral("HTTP %1: %2").arg(status.toInt()).arg(text.simplified());
            out.status = status.toInt();
            out.failure = out.status >= 400 ? FailureKind::serverError : FailureKind::badReply;
            co_return out;
        }
        const QJsonObject answer = doc.object();
        if (answer.value(QStringLiteral("success")) == QJsonValue(true)) {
            out.kind = AttemptKind::rows;
            for (const QJsonValue& row : answer.value(QStringLiteral("result")).toArray()) {
                if (row.isObject()) out.rows.append(row.toObject().toVariantMap());
            }
            co_return out;
        }
        const QJsonValue error = answer.value(QStringLiteral("error"));
        if (error.isUndefined() || error.isNull()) {
            out.text = QStringLiteral("Server error without message");
        } else if (error.isString()) {
            out.text = error.toString();
        } else {
            out.text =
                QString::fromUtf8(QJsonDocument(QJsonArray{error}).toJson(QJsonDocument::Compact).chopped(1).mid(1));
        }
        // The bridge's error text: its words tell what the router did.
        out.failure = FailureKind::routerTrap;
        switch (classifyBridgeError(out.text)) {
        case BridgeFailureKind::auth: out.kind = AttemptKind::auth; break;
        case BridgeFailureKind::unreachable: out.kind = AttemptKind::unreachable; break;
        case BridgeFailureKind::other: out.kind = AttemptKind::routerRefused; break;
        }
        co_return out;
    }

    QString base_;
    const QString host_;
    const QString user_;
    const QString password_;
    Clock& clock_;
    // A timed-out attempt resumes inside its reply's abort(), and the executor
    // may go before that signal ends: the manager, which owns the reply, goes
    // from the event loop.
    DeletedLater<QNetworkAccessManager> nam_;
};

} // namespace
} // namespace remote_executor_detail

std::unique_ptr<CommandExecutor> makeRemoteCommandExecutor(QString baseAddress, RouterCredentials router,
                                                           Clock& clock) {
    return std::make_unique<remote_executor_detail::RemoteCommandExecutor>(
        std::move(baseAddress), std::move(router.host), std::move(router.username), std::move(router.password), clock);
}

} // namespace qm
