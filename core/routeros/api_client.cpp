#include "core/routeros/api_client.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/redact.h"

#include <QTcpSocket>

#include <algorithm>
#include <map>

namespace qm {

namespace detail {

struct ApiOp {
    enum class Kind { Connect, Reply };
    Kind kind = Kind::Reply;
    bool firstSentenceOnly = false;
    // Rows of the reply so far, and every sentence other than "!re" as text
    // (with the index of the row it follows) for the trap text.
    RouterRows rows;
    struct Other {
        qsizetype rowsBefore;
        qsizetype rowsAfter;
        // Raw words: turned into text only for a trap's failure text.
        QList<QByteArray> words;
    };
    std::vector<Other> others;
    QStringList first;
    qsizetype sentences = 0;
    qint64 bytes = 0;
    bool trapped = false;
    bool done = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    std::unique_ptr<Timer> timer;
    RouterOsApiClient::RowBuilder builder;
};

} // namespace detail

namespace api_client_detail {
namespace {

// Raw pointer only: see the awaiter notes in async.h.
struct ApiOpAwaiter {
    detail::ApiOp* op;
    bool await_ready() const noexcept { return op->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { op->waiter = h; }
    void await_resume() const noexcept {}
};

QString listText(const QStringList& items) {
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The kind of a socket error of the connection.
FailureKind socketFailureKind(int code) {
    switch (code) {
    case QAbstractSocket::ConnectionRefusedError: return FailureKind::connectionRefused;
    case QAbstractSocket::RemoteHostClosedError: return FailureKind::connectionClosed;
    case QAbstractSocket::SocketTimeoutError: return FailureKind::timeout;
    default: return FailureKind::connectionFailed;
    }
}

} // namespace
} // namespace api_client_detail

std::shared_ptr<RouterOsApiClient> RouterOsApiClient::create(RouterCredentials router, Clock& clock) {
    return std::shared_ptr<RouterOsApiClient>(new RouterOsApiClient(std::move(router), clock),
                                              [](RouterOsApiClient* c) {
                                                  c->dropSocket(QString());
                                                  c->deleteLater();
                                              });
}

RouterOsApiClient::RouterOsApiClient(RouterCredentials router, Clock& clock)
    : router_(std::move(router)), clock_(&clock) {}

RouterOsApiClient::~RouterOsApiClient() { dropSocket(QString()); }

bool RouterOsApiClient::isConnected() const { return connected_ && socket_; }

void RouterOsApiClient::dropSocket(const QString&) {
    if (socket_) {
        QTcpSocket* s = socket_;
        socket_ = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    connected_ = false;
    decoder_.clear();
}

void RouterOsApiClient::close() {
    dropSocket(QStringLiteral("closed"));
    if (op_)
        finishOp(std::make_exception_ptr(
            RouterTransportException(FailureKind::superseded, QStringLiteral("the connection was closed"))));
}

void RouterOsApiClient::startOp(const std::shared_ptr<detail::ApiOp>& op) {
    op_ = op;
    if (!replyTimeout_) return;
    const auto limit = *replyTimeout_;
    op->timer = clock_->createTimer();
    std::weak_ptr<detail::ApiOp> weak = op;
    op->timer->start(limit, [this, weak, limit] {
        auto o = weak.lock();
        if (!o || o != op_) return;
        const QString what = o->kind == detail::ApiOp::Kind::Connect
                                 ? QStringLiteral("connecting to %1:%2").arg(router_.host).arg(router_.port)
                                 : QStringLiteral("the router did not reply");
        dropSocket(QString());
        finishOp(std::make_exception_ptr(TimeoutException(timeoutText(limit, what))));
    });
}

void RouterOsApiClient::finishOp(std::exception_ptr error) {
    auto op = std::move(op_);
    op_.reset();
    if (!op) return;
    if (op->timer) op->timer->cancel();
    op->done = true;
    op->error = std::move(error);
    if (op->waiter) {
        auto h = op->waiter;
        op->waiter = {};
        h.resume();
    }
}

QCoro::Task<> RouterOsApiClient::connectIfNeeded() {
    auto self = shared_from_this();
    if (connected_ && socket_ && socket_->state() == QAbstractSocket::ConnectedState) co_return;
    if (op_)
        throw RouterTransportException(FailureKind::invalidInput,
                                       QStringLiteral("connection busy: a command is still waiting"));
    dropSocket(QString());
    decoder_ = ros::SentenceDecoder(limits_);
    auto* s = new QTcpSocket(this);
    s->setReadBufferSize(kSocketReadBuffer);
    socket_ = s;
    connect(s, &QTcpSocket::connected, this, [this, s] {
        if (s != socket_) return;
        connected_ = true;
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (op_ && op_->kind == detail::ApiOp::Kind::Connect) finishOp(nullptr);
    });
    connect(s, &QTcpSocket::readyRead, this, [this, s] {
        if (s == socket_) onReadyRead();
    });
    connect(s, &QTcpSocket::disconnected, this, [this, s] {
        if (s == socket_) onDisconnected();
    });
    connect(s, &QTcpSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError e) {
        if (s == socket_) onError(static_cast<int>(e));
    });
    auto op = std::make_shared<detail::ApiOp>();
    op->kind = detail::ApiOp::Kind::Connect;
    startOp(op);
    s->connectToHost(router_.host, router_.port);
    co_await api_client_detail::ApiOpAwaiter{op.get()};
    if (op->error) std::rethrow_exception(op->error);
}

QCoro::Task<std::shared_ptr<detail::ApiOp>> RouterOsApiClient::roundTrip(QStringList words, bool firstSentenceOnly) {
    auto self = shared_from_this();
    if (!isConnected()) throw RouterTransportException(FailureKind::unavailable, QStringLiteral("not connected"));
    if (op_)
        throw RouterTransportException(FailureKind::invalidInput,
                                       QStringLiteral("connection busy: a command is still waiting"));
    auto op = std::make_shared<detail::ApiOp>();
    op->firstSentenceOnly = firstSentenceOnly;
    startOp(op);
    // Written at once (one send), not on the next pass of the event loop.
    socket_->write(ros::encodeSentence(words));
    socket_->flush();
    co_await api_client_detail::ApiOpAwaiter{op.get()};
    if (op->error) std::rethrow_exception(op->error);
    co_return op;
}

QCoro::Task<bool> RouterOsApiClient::login() {
    auto self = shared_from_this();
    bool ok = false;
    try {
        co_await connectIfNeeded();
        QStringList sentence;
        sentence << QStringLiteral("/login") << QStringLiteral("=name=") + router_.username
                 << QStringLiteral("=password=") + router_.password;
        const auto reply = co_await roundTrip(std::move(sentence), true);
        // Only "!done" alone is a login; "!done" with "=ret=" is a pre-6.43
        // router asking for the challenge login, which this client does not do.
        ok = reply->first == QStringList{QStringLiteral("!done")};
    } catch (...) {
        ok = false;
    }
    co_return ok;
}

QCoro::Task<RouterRows> RouterOsApiClient::command(QStringList words) {
    auto self = shared_from_this();
    const auto reply = co_await roundTrip(words, false);
    if (reply->trapped) {
        // The reply in its order; "!re" sentences written back from their rows.
        QStringList parts;
        qsizetype row = 0;
        auto rowsUpTo = [&](qsizetype end) {
            for (; row < end && row < reply->rows.size(); ++row) {
                QStringList s{QStringLiteral("!re")};
                const RouterRow& r = reply->rows.at(row);
                for (auto it = r.cbegin(); it != r.cend(); ++it)
                    s << QLatin1Char('=') + it.key() + QLatin1Char('=') + it.value().toString();
                parts << api_client_detail::listText(s);
            }
        };
        for (const auto& other : reply->others) {
            rowsUpTo(other.rowsBefore);
            parts << api_client_detail::listText(ros::wordsToText(other.words));
            row = other.rowsAfter;
        }
        rowsUpTo(reply->rows.size());
        QString routerMessage;
        for (const auto& other : reply->others) {
            if (other.words.value(0) != "!trap") continue;
            for (const QByteArray& w : other.words)
                if (w.startsWith("=message=")) routerMessage = QString::fromUtf8(w.mid(9));
            break;
        }
        // The sent words may carry secrets ("=password=..."): they never reach an error text.
        throw RouterTrapException(redactSecrets(QStringLiteral("Command: ") + api_client_detail::listText(words) +
                                                    QStringLiteral("\nReturned an error: ") +
                                                    api_client_detail::listText(parts),
                                                {router_.password}),
                                  redactSecrets(routerMessage, {router_.password}));
    }
    co_return std::move(reply->rows);
}

void RouterOsApiClient::onReadyRead() {
    QTcpSocket* s = socket_;
    if (!s) return;
    // One bounded chunk per pass, so timers and deadlines run between chunks
    // of a long reply; the rest waits in the socket for the next pass.
    const QByteArray chunk = s->read(std::min<qint64>(s->bytesAvailable(), kReadChunk));
    if (s->bytesAvailable() > 0 && !readPosted_) {
        readPosted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this, s] {
                readPosted_ = false;
                if (s == socket_) onReadyRead();
            },
            Qt::QueuedConnection);
    }
    if (op_ && op_->kind == detail::ApiOp::Kind::Reply) {
        op_->bytes += chunk.size();
        if (op_->bytes > replyLimits_.maxBytes) {
            failTooLarge(QStringLiteral("more than %1 bytes").arg(replyLimits_.maxBytes));
            return;
        }
    }
    decoder_.feed(chunk);
    std::vector<QByteArrayView> words;
    words.reserve(16);
    while (s == socket_) {
        const auto status = decoder_.nextViews(words);
        if (status == ros::SentenceDecoder::Status::NeedMore) return;
        if (status == ros::SentenceDecoder::Status::Error) {
            const QString text = decoder_.errorText();
            dropSocket(QString());
            finishOp(std::make_exception_ptr(
                RouterTransportException(FailureKind::protocol, QStringLiteral("connection closed: ") + text)));
            return;
        }
        const QByteArrayView head = words.front();
        if (head == "!fatal") {
            const QString why = words.size() > 1 ? QString::fromUtf8(words.at(1)) : QString();
            dropSocket(QString());
            finishOp(std::make_exception_ptr(RouterTransportException(
                FailureKind::connectionClosed, QStringLiteral("connection closed by the router: !fatal ") + why)));
            return;
        }
        // Sentences while no command waits are stray; they are dropped.
        if (!op_ || op_->kind != detail::ApiOp::Kind::Reply) continue;
        detail::ApiOp& op = *op_;
        const bool done = head == "!done";
        if (op.sentences++ == 0 && op.firstSentenceOnly) {
            for (const auto& w : words) op.first << QString::fromUtf8(w);
        }
        if (head == "!trap") op.trapped = true;
        if (head != "!re") {
            QList<QByteArray> raw;
            raw.reserve(static_cast<qsizetype>(words.size()));
            for (const auto& w : words) raw << w.toByteArray();
            const qsizetype before = op.rows.size();
            op.builder.add(words, op.rows);
            op.others.push_back({before, op.rows.size(), std::move(raw)});
        } else {
            op.builder.add(words, op.rows);
        }
        if (done || op.firstSentenceOnly) {
            finishOp(nullptr);
        } else if (op.rows.size() > replyLimits_.maxRows) {
            failTooLarge(QStringLiteral("more than %1 rows").arg(replyLimits_.maxRows));
            return;
        }
    }
}

void RouterOsApiClient::failTooLarge(const QString& what) {
    dropSocket(QString());
    finishOp(std::make_exception_ptr(RouterTransportException(
        FailureKind::protocol, QStringLiteral("connection closed: the reply is too large (%1)").arg(what))));
}

int RouterOsApiClient::RowBuilder::nameIndex(QByteArrayView bytes) {
    // Most rows repeat the names of the row before, in the same order.
    const size_t guess = fields_.size() < orderNames_.size() ? static_cast<size_t>(orderNames_[fields_.size()]) : 0;
    if (guess < names_.size() && QByteArrayView(names_[guess].first) == bytes) return static_cast<int>(guess);
    for (size_t i = 0; i < names_.size(); ++i)
        if (QByteArrayView(names_[i].first) == bytes) return static_cast<int>(i);
    // A reply with ever new names keeps them for its row only.
    if (names_.size() >= kKeptNames) {
        extra_.push_back(QString::fromUtf8(bytes));
        return static_cast<int>(kKeptNames + extra_.size() - 1);
    }
    names_.emplace_back(bytes.toByteArray(), QString::fromUtf8(bytes));
    return static_cast<int>(names_.size() - 1);
}

const QString& RouterOsApiClient::RowBuilder::nameText(int index) const {
    const auto i = static_cast<size_t>(index);
    return i < kKeptNames ? names_[i].second : extra_[i - kKeptNames];
}

void RouterOsApiClient::RowBuilder::add(const std::vector<QByteArrayView>& words, RouterRows& rows) {
    // The attribute words of a sentence, in the order the router sent them.
    fields_.clear();
    extra_.clear();
    for (const QByteArrayView w : words) {
        if (w.isEmpty() || w.at(0) != '=') continue;
        const qsizetype eq = w.indexOf('=', 1);
        if (eq < 0) {
            fields_.push_back({nameIndex(w.sliced(1)), QByteArrayView()});
        } else {
            fields_.push_back({nameIndex(w.sliced(1, eq - 1)), w.sliced(eq + 1)});
        }
    }
    if (fields_.empty()) return;
    // Rows of one reply name their attributes in the same order, so the sorted
    // order is worked out once and the map is filled from its end (no search).
    if (order_.size() != fields_.size() || !std::equal(fields_.begin(), fields_.end(), orderNames_.begin(),
                                                       [](const Field& f, int n) { return f.name == n; })) {
        orderNames_.clear();
        for (const Field& f : fields_) orderNames_.push_back(f.name);
        order_.resize(fields_.size());
        for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(),
                         [this](size_t a, size_t b) { return nameText(fields_[a].name) < nameText(fields_[b].name); });
    }
    // Names kept for one row only do not make a reusable order.
    if (!extra_.empty()) orderNames_.clear();
    std::map<QString, QVariant> row;
    for (size_t i : order_) {
        const Field& f = fields_[i];
        // A repeated name keeps its last value, as a map insert does.
        auto it = row.end();
        const QString& name = nameText(f.name);
        if (!row.empty() && std::prev(it)->first == name) {
            std::prev(it)->second = QString::fromUtf8(f.value);
            continue;
        }
        row.emplace_hint(it, name, QString::fromUtf8(f.value));
    }
    rows.append(RouterRow(std::move(row)));
}

void RouterOsApiClient::onDisconnected() {
    // What the router sent before it closed is read first.
    for (QTcpSocket* s = socket_; s && s == socket_ && s->bytesAvailable() > 0;) onReadyRead();
    if (!socket_) return;
    const bool midSentence = decoder_.pendingBytes() > 0;
    dropSocket(QString());
    if (op_)
        finishOp(std::make_exception_ptr(RouterTransportException(
            FailureKind::connectionClosed,
            midSentence ? QStringLiteral("connection closed by the router in the middle of a sentence")
                        : QStringLiteral("connection closed by the router"))));
}

void RouterOsApiClient::onError(int code) {
    const QString text = socket_ ? socket_->errorString() : QString();
    if (onSocketError_) onSocketError_(code, text);
    if (code == QAbstractSocket::RemoteHostClosedError) {
        onDisconnected();
        return;
    }
    dropSocket(QString());
    if (op_)
        finishOp(std::make_exception_ptr(RouterTransportException(api_client_detail::socketFailureKind(code),
                                                                  QStringLiteral("connection failed: ") + text)));
}

RouterRows RouterOsApiClient::rowsFromSentences(const QList<QList<QByteArray>>& sentences) {
    RouterRows rows;
    rows.reserve(sentences.size());
    RowBuilder builder;
    std::vector<QByteArrayView> views;
    for (const auto& s : sentences) {
        views.assign(s.cbegin(), s.cend());
        builder.add(views, rows);
    }
    return rows;
}

QString RouterOsApiClient::trapText(const QStringList& sent, const QList<QList<QByteArray>>& replies) {
    QStringList parts;
    for (const auto& s : replies) parts << api_client_detail::listText(ros::wordsToText(s));
    return QStringLiteral("Command: ") + api_client_detail::listText(sent) + QStringLiteral("\nReturned an error: ") +
           api_client_detail::listText(parts);
}

} // namespace qm
