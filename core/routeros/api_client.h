#pragma once

#include "core/routeros/api_socket.h"
#include "core/routeros/api_wire.h"
#include "core/routeros/command_executor.h"
#include "core/routeros/router_credentials.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
        : AppException(std::move(message), FailureKind::routerTrap), routerMessage_(std::move(routerMessage)),
          reason_(trapReasonOfText(routerMessage_)) {}
    // The trap's "=message=" text ("" when it has none).
    const QString& routerMessage() const noexcept { return routerMessage_; }
    // Why the router refused, from its message.
    TrapReason reason() const noexcept { return reason_; }

private:
    QString routerMessage_;
    TrapReason reason_;
};

namespace detail {
struct ApiOp;
struct ApiBatch;
} // namespace detail

// A RouterOS API client on one plain TCP connection (no TLS). One command at a
// time; timers come from the Clock, socket I/O is awaited on the event loop.
// Make it with create(): it is released with deleteLater, so it is never
// destroyed inside one of its own socket signals.
class RouterOsApiClient : public QObject, public std::enable_shared_from_this<RouterOsApiClient> {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 8728;

    static std::shared_ptr<RouterOsApiClient> create(RouterCredentials router, Clock& clock,
                                                     ApiSocket::Kind socket = ApiSocket::Kind::native);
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

    // Independent sentences, each sent with a ".tag" of its own while up to
    // kBatchWindow of them wait for their replies, which are matched by tag.
    // One outcome each, in the order given: the rows, a RouterTrapException
    // (the others go on), or the connection's failure, which fails every
    // command not answered yet. `progress` bounds each wait for the next
    // answer (none: unbounded).
    static constexpr std::size_t kBatchWindow = 64;
    QCoro::Task<std::vector<CommandOutcome>> commands(std::vector<QStringList> sentences,
                                                      std::optional<std::chrono::milliseconds> progress = std::nullopt);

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

    // Bytes taken from the socket in one pass of the event loop; the rest
    // waits in the kernel (and then the peer waits) until the next pass.
    static constexpr qint64 kReadChunk = 512 * 1024;

    // Splits raw sentences into rows: "=name=value" words, others skipped.
    static RouterRows rowsFromSentences(const QList<QList<QByteArray>>& sentences);
    // "Command: [..]\nReturned an error: [[..], ..]"
    static QString trapText(const QStringList& sent, const QList<QList<QByteArray>>& replies);

    // Turns reply sentences into compact rows as they arrive.
    class RowBuilder {
    public:
        // Adds the row of one sentence; false when it has no "=" words.
        bool add(const std::vector<QByteArrayView>& words);
        // The same for a sentence as SentenceDecoder::nextViews gives it: its
        // words side by side in one buffer, each after its length prefix.
        bool addDecoded(const std::vector<QByteArrayView>& words);
        // The same for a framed sentence whose reply word is no "=" word.
        bool addFramed(const ros::SentenceDecoder::Framed& sentence);
        qsizetype rowCount() const { return block_.rowCount(); }
        qsizetype capacity() const { return block_.capacity(); }
        // Sizes the block for a reply of which `framedBytes` have come so far.
        void reserveFor(qint64 framedBytes) { block_.reserveFor(framedBytes); }
        // The rows so far; the builder starts over.
        RouterRows take() { return block_.take(); }

    private:
        RouterRowBlock block_;
    };

private:
    RouterOsApiClient(RouterCredentials router, Clock& clock, ApiSocket::Kind socket);

    QCoro::Task<> connectIfNeeded();
    // Sends one sentence and starts waiting for its reply (awaited by the caller).
    std::shared_ptr<detail::ApiOp> send(const QStringList& words, bool firstSentenceOnly);
    void startOp(const std::shared_ptr<detail::ApiOp>& op);
    void finishOp(std::exception_ptr error);
    // Fails the command waiting and every command of the batch not answered yet.
    void failAll(const std::exception_ptr& error);
    std::exception_ptr trapFailure(const QStringList& words, const detail::ApiOp& op, const RouterRows& rows) const;
    void pumpBatch();
    void finishTagged(std::size_t index);
    void armBatchTimer();
    void endBatch();
    void onReadable();
    // Handles the whole sentences of the `bytes` just read into the decoder's
    // buffer; false when the connection was dropped meanwhile.
    bool take(qint64 bytes);
    void onDisconnected();
    void onError(int code, const QString& text);
    void dropSocket(const QString& reason);
    void failTooLarge(const QString& what);

    RouterCredentials router_;
    Clock* clock_;
    std::optional<std::chrono::milliseconds> replyTimeout_ = std::chrono::seconds(8);
    ros::DecodeLimits limits_;
    ReplyLimits replyLimits_;
    ros::SentenceDecoder decoder_;
    ApiSocket::Kind socketKind_;
    std::unique_ptr<ApiSocket> socket_;
    // The sentence being sent.
    QByteArray out_;
    // The words of the sentence being handled (views into the decoder).
    std::vector<QByteArrayView> words_;
    bool connected_ = false;
    std::shared_ptr<detail::ApiOp> op_;
    std::shared_ptr<detail::ApiOp> spareOp_;
    std::shared_ptr<detail::ApiBatch> batch_;
    std::unique_ptr<Timer> batchTimer_;
    std::function<void(int, QString)> onSocketError_;
};

} // namespace qm
