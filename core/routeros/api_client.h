#pragma once

#include "core/routeros/api_wire.h"
#include "core/routeros/command_executor.h"
#include "core/routeros/router_credentials.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace qm {

class Clock;
class Timer;

// The connection failed, closed, or sent bytes that are not the API protocol;
// the kind tells which.
class RouterTransportException : public AppException {
public:
    RouterTransportException(FailureKind kind, QString message) : AppException(std::move(message), kind) {}
};

// The router answered a command with "!trap": a refusal, not a transport fault.
class RouterTrapException : public AppException {
public:
    explicit RouterTrapException(QString message, QString routerMessage = {})
        : AppException(std::move(message), FailureKind::routerTrap), routerMessage_(std::move(routerMessage)) {}
    // The trap's "=message=" text ("" when it has none).
    const QString& routerMessage() const noexcept { return routerMessage_; }

private:
    QString routerMessage_;
};

namespace detail {
struct ApiOp;
}

// A RouterOS API client on one plain TCP connection (no TLS). One command at a
// time; timers come from the Clock, socket I/O is awaited on the event loop.
// Make it with create(): it is released with deleteLater, so it is never
// destroyed inside one of its own socket signals.
class RouterOsApiClient : public QObject, public std::enable_shared_from_this<RouterOsApiClient> {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 8728;

    static std::shared_ptr<RouterOsApiClient> create(RouterCredentials router, Clock& clock);
    ~RouterOsApiClient() override;

    // Bounds the connect attempt and every reply wait; none waits without bound.
    void setReplyTimeout(std::optional<std::chrono::milliseconds> timeout) { replyTimeout_ = timeout; }
    std::optional<std::chrono::milliseconds> replyTimeout() const { return replyTimeout_; }

    // Opens the connection (if needed) and sends the plain login. True only for a
    // "!done" reply without words; never throws.
    QCoro::Task<bool> login();

    // Sends one sentence and collects the reply up to "!done". Throws
    // RouterTrapException on "!trap" and RouterTransportException on faults.
    QCoro::Task<RouterRows> command(QStringList words);

    // Closes the connection; a command waiting for its reply fails.
    void close();
    bool isConnected() const;

    // Called for socket errors of this client's connection (Qt's code, text).
    void setSocketErrorHandler(std::function<void(int, QString)> handler) { onSocketError_ = std::move(handler); }

    void setDecodeLimits(ros::DecodeLimits limits) { limits_ = limits; }

    // Bounds of one command's reply; past them the command fails and the
    // connection is dropped.
    struct ReplyLimits {
        qsizetype maxRows = 1'000'000;
        qint64 maxBytes = 256ll * 1024 * 1024;
    };
    void setReplyLimits(ReplyLimits limits) { replyLimits_ = limits; }

    // Bytes taken from the socket in one pass of the event loop, and the most
    // the socket buffers before it stops reading (the peer then waits).
    static constexpr qint64 kReadChunk = 512 * 1024;
    static constexpr qint64 kSocketReadBuffer = 2 * 1024 * 1024;

    // Splits raw sentences into rows: "=name=value" words, others skipped.
    static RouterRows rowsFromSentences(const QList<QList<QByteArray>>& sentences);
    // "Command: [..]\nReturned an error: [[..], ..]"
    static QString trapText(const QStringList& sent, const QList<QList<QByteArray>>& replies);

    // Turns reply sentences into rows as they arrive, sharing the text of
    // attribute names that repeat from row to row.
    class RowBuilder {
    public:
        // Appends the row of one sentence (nothing when it has no "=" words).
        void add(const std::vector<QByteArrayView>& words, RouterRows& rows);

    private:
        struct Field {
            int name;
            QByteArrayView value;
        };
        static constexpr size_t kKeptNames = 128;
        int nameIndex(QByteArrayView bytes);
        const QString& nameText(int index) const;
        std::vector<QString> extra_;
        // Every attribute name seen in this reply, raw and as text.
        std::vector<std::pair<QByteArray, QString>> names_;
        std::vector<Field> fields_;
        // The name sequence of the last row and its sorted order.
        std::vector<int> orderNames_;
        std::vector<size_t> order_;
    };

private:
    RouterOsApiClient(RouterCredentials router, Clock& clock);

    QCoro::Task<> connectIfNeeded();
    QCoro::Task<std::shared_ptr<detail::ApiOp>> roundTrip(QStringList words, bool firstSentenceOnly);
    void startOp(const std::shared_ptr<detail::ApiOp>& op);
    void finishOp(std::exception_ptr error);
    void onReadyRead();
    void onDisconnected();
    void onError(int code);
    void dropSocket(const QString& reason);
    void failTooLarge(const QString& what);

    RouterCredentials router_;
    Clock* clock_;
    std::optional<std::chrono::milliseconds> replyTimeout_ = std::chrono::seconds(8);
    ros::DecodeLimits limits_;
    ReplyLimits replyLimits_;
    bool readPosted_ = false;
    ros::SentenceDecoder decoder_;
    QPointer<QTcpSocket> socket_;
    bool connected_ = false;
    std::shared_ptr<detail::ApiOp> op_;
    std::function<void(int, QString)> onSocketError_;
};

} // namespace qm
