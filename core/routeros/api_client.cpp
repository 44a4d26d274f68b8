/*
 * Runs RouterOS API commands over one socket, singly or as a tagged batch, and hands the replies
 * to waiting coroutines. A caller connects or logs in first; then command() or commands() writes
 * sentences and suspends. onReadable() fills the decoder, and take() splits the bytes into
 * sentences, collects rows in the waiting op's builder and resumes the coroutine once the reply
 * ends. op_ and batch_ mark the connection as busy, so a second command is refused, not queued.
 * Code that drops the socket while work waits must also finish that work, or its coroutine stays
 * suspended.
 */
#include "core/routeros/api_client.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/redact.h"

#include <QAbstractSocket>
#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qm {

namespace detail {

// State of one connect or one command, shared by the coroutine that waits and the socket handlers
// that fill it. For a single operation the end is marked by done, with error left null on success.
// A trap sets only trapped; command() or finishTagged() makes the failure from it.
struct ApiOp {
    enum class Kind { Connect, Reply };
    Kind kind = Kind::Reply;
    bool firstSentenceOnly = false;
    // Every sentence other than "!re" (with the index of the row it follows)
    // for the trap text; the rows themselves are in the builder.
    struct Other {
        // Row counts around this sentence. They differ when the sentence had "=" fields and so
        // became a row itself, which lets trapFailure() print it once.
        qsizetype rowsBefore;
        qsizetype rowsAfter;
        // Raw words: turned into text only for a trap's failure text.
        QList<QByteArray> words;
    };
    std::vector<Other> others;
    // Filled only for firstSentenceOnly; login() compares the whole list.
    QStringList first;
    qsizetype sentences = 0;
    qint64 bytes = 0;
    bool trapped = false;
    bool done = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    std::unique_ptr<Timer> timer;
    RouterOsApiClient::RowBuilder builder;

    // Ready for the next command; the timer and the builder's room stay.
    void reuse() {
        kind = Kind::Reply;
        firstSentenceOnly = false;
        others.clear();
        first.clear();
        sentences = 0;
        bytes = 0;
        trapped = false;
        done = false;
        error = nullptr;
        waiter = {};
        // Rows remain when nobody took them, as when command() rethrows an error before its
        // take(); they must not show up in the next reply.
        if (builder.rowCount() > 0) (void)builder.take();
    }
};

// Tagged commands in flight together; the tag of each is its index.
struct ApiBatch {
    std::vector<QStringList> sentences;
    // The commands sent and not answered yet (null otherwise).
    std::vector<std::unique_ptr<ApiOp>> ops;
    // One outcome per sentence at the same index, whatever order the answers come in.
    std::vector<CommandOutcome> out;
    // Sentences below next have been sent. A null op below next therefore means answered, and from
    // next on it means not sent yet.
    std::size_t next = 0;
    std::size_t finished = 0;
    std::size_t inFlight = 0;
    // Bytes of all the replies together, so the size limit covers the batch as a whole.
    qint64 bytes = 0;
    std::optional<std::chrono::milliseconds> progress;
    bool done = false;
    std::coroutine_handle<> waiter;
};

} // namespace detail

namespace api_client_detail {
namespace {

// Whether a word is `text`, compared in line.
template <std::size_t N>
bool isWord(QByteArrayView word, const char (&text)[N]) {
    // N counts the closing zero, so "!re" has N = 4 and three bytes are compared. The size is
    // tested first, which keeps memcmp inside the word.
    return word.size() == static_cast<qsizetype>(N - 1) && std::memcmp(word.data(), text, N - 1) == 0;
}

// Raw pointer only: see the awaiter notes in async.h.
struct ApiOpAwaiter {
    detail::ApiOp* op;
    // True when the op ended before the await, as when the write in send() fails. Suspending then
    // would wait for a resume that never comes.
    bool await_ready() const noexcept { return op->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { op->waiter = h; }
    void await_resume() const noexcept {}
};

struct BatchAwaiter {
    detail::ApiBatch* batch;
    bool await_ready() const noexcept { return batch->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { batch->waiter = h; }
    void await_resume() const noexcept {}
};

// The index a ".tag=<n>" word of the sentence names, if any.
std::optional<std::size_t> tagOf(const std::vector<QByteArrayView>& words) {
    // Searches from the end and leaves out the reply word at index 0. The word ".tag=12" gives 12.
    for (std::size_t i = words.size(); i-- > 1;) {
        const QByteArrayView w = words[i];
        if (!w.startsWith(".tag=")) continue;
        const QByteArrayView digits = w.sliced(5);
        // At most nine digits keep n below 1,000,000,000, so the sum below cannot overflow even in
        // 32 bits.
        if (digits.isEmpty() || digits.size() > 9) return std::nullopt;
        std::size_t n = 0;
        for (const char c : digits) {
            // One bad character rejects the tag as a whole, and take() then drops the sentence.
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        return n;
    }
    return std::nullopt;
}

// The words "!done" and "=ret=5" become "[!done, =ret=5]"; an empty list becomes "[]".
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

std::shared_ptr<RouterOsApiClient> RouterOsApiClient::create(RouterCredentials router, Clock& clock,
                                                             ApiSocket::Kind socket) {
    // The last reference can go while a method of the client is still running: finishOp() resumes
    // a coroutine that holds self, and take() goes on to read socket_ afterwards. So the deleter
    // closes the socket now and leaves the object itself to the event loop.
    return std::shared_ptr<RouterOsApiClient>(new RouterOsApiClient(std::move(router), clock, socket),
                                              [](RouterOsApiClient* c) {
                                                  c->dropSocket(QString());
                                                  c->deleteLater();
                                              });
}

RouterOsApiClient::RouterOsApiClient(RouterCredentials router, Clock& clock, ApiSocket::Kind socket)
    : router_(std::move(router)), clock_(&clock), socketKind_(socket) {}

RouterOsApiClient::~RouterOsApiClient() { dropSocket(QString()); }

// Both are needed: socket_ is set from the start of a connect, connected_ only once the socket has
// reported success.
bool RouterOsApiClient::isConnected() const { return connected_ && socket_; }

// Closes the connection but leaves op_ and batch_ alone; the caller finishes them. socket_ becomes
// null here, which is how the loops in onReadable() and take() notice that they must stop.
// Clearing the decoder keeps half a sentence from running into the next connection.
void RouterOsApiClient::dropSocket(const QString&) {
    if (socket_) {
        // The socket may be inside one of its own handlers: it goes quiet now
        // and is freed on the next pass of the event loop.
        ApiSocket* s = socket_.release();
        s->shutdown();
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [s] { delete s; }, Qt::QueuedConnection);
        else
            delete s;
    }
    connected_ = false;
    decoder_.clear();
}

void RouterOsApiClient::close() {
    // The socket goes first, so a coroutine resumed by failAll() already finds the client
    // disconnected.
    dropSocket(QStringLiteral("closed"));
    if (op_ || batch_)
        failAll(std::make_exception_ptr(
            RouterTransportException(FailureKind::superseded, QStringLiteral("the connection was closed"))));
}

void RouterOsApiClient::failAll(const std::exception_ptr& error) {
    if (batch_) {
        detail::ApiBatch& b = *batch_;
        // Commands already answered keep their outcome. With next = 5 and only command 2 answered,
        // commands 0, 1, 3, 4 and those from 5 on get the error.
        for (std::size_t i = 0; i < b.out.size(); ++i)
            if (i >= b.next || b.ops[i]) b.out[i].error = error;
        endBatch();
    }
    finishOp(error);
}

void RouterOsApiClient::endBatch() {
    // Detached before the resume: the waiter may start its next command inside h.resume(), and a
    // batch_ still set would refuse it as busy.
    auto b = std::move(batch_);
    batch_.reset();
    if (!b) return;
    if (batchTimer_) batchTimer_->cancel();
    // Frees the ops still in flight, so a caller must not use an op of this batch after
    // endBatch().
    b->ops.clear();
    b->done = true;
    if (b->waiter) {
        auto h = b->waiter;
        b->waiter = {};
        h.resume();
    }
}

// Started with the batch and again after each finished command, so the limit is on the time
// between two completions, not on the whole batch. Rows of an unfinished reply do not restart it.
// Without a progress limit no timer runs.
void RouterOsApiClient::armBatchTimer() {
    if (!batch_ || !batch_->progress) return;
    if (!batchTimer_) batchTimer_ = clock_->createTimer();
    batchTimer_->cancel();
    const auto limit = *batch_->progress;
    batchTimer_->start(limit, [this, limit] {
        if (!batch_) return;
        auto b = batch_;
        dropSocket(QString());
        for (std::size_t i = 0; i < b->out.size(); ++i) {
            // Skips what is answered; the others, sent or not, each get an error that names their
            // own first word.
            if (i < b->next && !b->ops[i]) continue;
            const QStringList& words = b->sentences[i];
            b->out[i].error = std::make_exception_ptr(
                TimeoutException(timeoutText(limit, QStringLiteral("router did not answer \"%1\" within %2s")
                                                        .arg(words.isEmpty() ? QStringLiteral("?") : words.first())
                                                        .arg(limit.count() / 1000))));
        }
        endBatch();
    });
}

// Sends as many further commands as the window allows, in one write. If kBatchWindow were 16, the
// first call would send up to 16, and later calls would send nothing until 8 or fewer were in
// flight.
void RouterOsApiClient::pumpBatch() {
    const auto b = batch_;
    if (!b || !socket_) return;
    // Refilled by halves, so a long batch goes out in a few writes.
    if (b->next > 0 && b->inFlight > kBatchWindow / 2) return;
    QByteArray out;
    while (b->next < b->sentences.size() && b->inFlight < kBatchWindow) {
        const std::size_t i = b->next++;
        b->ops[i] = std::make_unique<detail::ApiOp>();
        ++b->inFlight;
        // The tag goes on a copy; b->sentences stays without it for the error texts.
        QStringList words = b->sentences[i];
        words << QStringLiteral(".tag=") + QString::number(i);
        ros::appendSentence(out, words);
    }
    if (out.isEmpty()) return;
    int code = 0;
    QString text;
    // The failed write ends the batch through onError() and failAll(); commands() then finds done
    // set and does not suspend.
    if (!socket_->write(out, code, text)) onError(code, text);
}

void RouterOsApiClient::finishTagged(std::size_t index) {
    detail::ApiBatch& b = *batch_;
    // Moving the op out empties its slot, which marks the command as answered for failAll() and
    // the batch timer.
    std::unique_ptr<detail::ApiOp> op = std::move(b.ops[index]);
    RouterRows rows = op->builder.take();
    if (op->trapped)
        b.out[index].error = trapFailure(b.sentences[index], *op, rows);
    else
        b.out[index].rows = std::move(rows);
    --b.inFlight;
    if (++b.finished == b.sentences.size()) {
        // This resumes the waiter and may free the batch, so b must not be used after it.
        endBatch();
        return;
    }
    armBatchTimer();
    pumpBatch();
}

// Gives one outcome per sentence. A trap, a timeout or a lost connection is put into the outcomes,
// not thrown; calling while disconnected or busy throws. An empty list returns at once, even
// without a connection.
QCoro::Task<std::vector<CommandOutcome>>
RouterOsApiClient::commands(std::vector<QStringList> sentences, std::optional<std::chrono::milliseconds> progress) {
    auto self = shared_from_this();
    if (sentences.empty()) co_return std::vector<CommandOutcome>{};
    if (!isConnected()) throw RouterTransportException(FailureKind::unavailable, QStringLiteral("not connected"));
    if (op_ || batch_)
        throw RouterTransportException(FailureKind::invalidInput,
                                       QStringLiteral("connection busy: a command is still waiting"));
    auto b = std::make_shared<detail::ApiBatch>();
    // Both lists are sized before the move below empties sentences.
    b->out.resize(sentences.size());
    b->ops.resize(sentences.size());
    b->sentences = std::move(sentences);
    b->progress = progress;
    batch_ = b;
    armBatchTimer();
    pumpBatch();
    // The awaiter has only a raw pointer; the local b keeps the batch alive after endBatch() has
    // let go of batch_.
    co_await api_client_detail::BatchAwaiter{b.get()};
    co_return std::move(b->out);
}

void RouterOsApiClient::startOp(const std::shared_ptr<detail::ApiOp>& op) {
    op_ = op;
    // Without a timeout the op waits until a reply or a socket event ends it. With one, the limit
    // runs from here to finishOp(), and arriving data does not extend it.
    if (!replyTimeout_) return;
    const auto limit = *replyTimeout_;
    if (!op->timer) op->timer = clock_->createTimer();
    // The op owns the timer and the timer owns its callback, so a shared pointer in the callback
    // would keep the op alive in a circle.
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
    // op_ is emptied before the resume so that the waiter can send again at once. With no op
    // waiting the call does nothing, which lets failAll() use it after a batch.
    auto op = std::move(op_);
    op_.reset();
    if (!op) return;
    if (op->timer) op->timer->cancel();
    op->done = true;
    op->error = std::move(error);
    const auto h = std::exchange(op->waiter, {});
    // The waiter holds the op. Let go of it first: the command the waiter
    // sends next takes this op (and its row block) up again instead of a new one.
    op.reset();
    if (h) h.resume();
}

QCoro::Task<> RouterOsApiClient::connectIfNeeded() {
    // Keeps the client alive while the coroutine is suspended, even if the caller lets go of it.
    auto self = shared_from_this();
    if (connected_ && socket_) co_return;
    if (op_ || batch_)
        throw RouterTransportException(FailureKind::invalidInput,
                                       QStringLiteral("connection busy: a command is still waiting"));
    dropSocket(QString());
    decoder_ = ros::SentenceDecoder(limits_);
    ApiSocket::Handlers handlers;
    handlers.connected = [this] {
        connected_ = true;
        if (op_ && op_->kind == detail::ApiOp::Kind::Connect) finishOp(nullptr);
    };
    handlers.readable = [this] { onReadable(); };
    handlers.failed = [this](int code, const QString& text) { onError(code, text); };
    socket_ = ApiSocket::create(socketKind_, this, std::move(handlers));
    auto op = std::make_shared<detail::ApiOp>();
    op->kind = detail::ApiOp::Kind::Connect;
    // Registered before connectTo(), so a handler that runs during that call finds an op to
    // finish.
    startOp(op);
    socket_->connectTo(router_.host, router_.port);
    co_await api_client_detail::ApiOpAwaiter{op.get()};
    if (op->error) std::rethrow_exception(op->error);
}

// Returns without waiting; the caller awaits the op and checks its error. After a failed write the
// returned op is already done and carries that error.
std::shared_ptr<detail::ApiOp> RouterOsApiClient::send(const QStringList& words, bool firstSentenceOnly) {
    if (!isConnected()) throw RouterTransportException(FailureKind::unavailable, QStringLiteral("not connected"));
    if (op_ || batch_)
        throw RouterTransportException(FailureKind::invalidInput,
                                       QStringLiteral("connection busy: a command is still waiting"));
    // The reply state of the last command is used again once nothing holds it.
    std::shared_ptr<detail::ApiOp> op;
    // A count of one means that only spareOp_ holds it. While a caller still reads the last reply,
    // a new op is made and becomes the spare.
    if (spareOp_ && spareOp_.use_count() == 1) {
        op = spareOp_;
        op->reuse();
    } else {
        op = std::make_shared<detail::ApiOp>();
        spareOp_ = op;
    }
    op->firstSentenceOnly = firstSentenceOnly;
    startOp(op);
    // The whole sentence in one write, sent at once, from a buffer kept for
    // the next command (the socket keeps no view of it).
    const qsizetype room = ros::asciiSentenceRoom(words);
    // The buffer only grows here and may be longer than this sentence, so the length that is
    // written comes from ascii, not from out_.size(). A negative ascii means the quick form did
    // not work; encodeSentence() then replaces the buffer and all of it is sent.
    if (out_.size() < room) out_.resize(room);
    const qsizetype ascii = ros::writeAsciiSentence(out_.data(), words);
    if (ascii < 0) out_ = ros::encodeSentence(words);
    int code = 0;
    QString text;
    if (!socket_->write(QByteArrayView(out_.constData(), ascii < 0 ? out_.size() : ascii), code, text))
        onError(code, text);
    return op;
}

// Connects when needed and then logs in. Any failure on the way, from a refused connection to a
// trap, gives false, so the caller learns no cause from the result.
QCoro::Task<bool> RouterOsApiClient::login() {
    auto self = shared_from_this();
    bool ok = false;
    try {
        co_await connectIfNeeded();
        QStringList sentence;
        sentence << QStringLiteral("/login") << QStringLiteral("=name=") + router_.username
                 << QStringLiteral("=password=") + router_.password;
        const auto reply = send(sentence, true);
        co_await api_client_detail::ApiOpAwaiter{reply.get()};
        if (reply->error) std::rethrow_exception(reply->error);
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
    const auto reply = send(words, false);
    co_await api_client_detail::ApiOpAwaiter{reply.get()};
    if (reply->error) std::rethrow_exception(reply->error);
    // Taken before the trap check because trapFailure() prints the rows that came ahead of the
    // trap.
    RouterRows rows = reply->builder.take();
    if (reply->trapped) std::rethrow_exception(trapFailure(words, *reply, rows));
    co_return rows;
}

std::exception_ptr RouterOsApiClient::trapFailure(const QStringList& words, const detail::ApiOp& op,
                                                  const RouterRows& rows) const {
    // The reply in its order; "!re" sentences written back from their rows.
    QStringList parts;
    qsizetype row = 0;
    auto rowsUpTo = [&](qsizetype end) {
        for (; row < end && row < rows.size(); ++row) {
            QStringList s{QStringLiteral("!re")};
            const QVariantMap r = rows.at(row).toMap();
            for (auto it = r.cbegin(); it != r.cend(); ++it)
                s << QLatin1Char('=') + it.key() + QLatin1Char('=') + it.value().toString();
            parts << api_client_detail::listText(s);
        }
    };
    for (const auto& other : op.others) {
        rowsUpTo(other.rowsBefore);
        parts << api_client_detail::listText(ros::wordsToText(other.words));
        // Jumps over the row this sentence made itself. After two "!re" rows, a trap with
        // "=message=" has rowsBefore 2 and rowsAfter 3: rows 0 and 1 are printed, then the trap's
        // own words, and row goes on at 3.
        row = other.rowsAfter;
    }
    rowsUpTo(rows.size());
    QString routerMessage;
    for (const auto& other : op.others) {
        // The message comes from the first "!trap" alone; "=message=" is nine bytes long, hence
        // mid(9).
        if (other.words.value(0) != "!trap") continue;
        for (const QByteArray& w : other.words)
            if (w.startsWith("=message=")) routerMessage = QString::fromUtf8(w.mid(9));
        break;
    }
    // The sent words may carry secrets ("=password=..."): they never reach an error text.
    return std::make_exception_ptr(RouterTrapException(
        redactSecrets(QStringLiteral("Command: ") + api_client_detail::listText(words) +
                          QStringLiteral("\nReturned an error: ") + api_client_detail::listText(parts),
                      {router_.password}),
        redactSecrets(routerMessage, {router_.password})));
}

void RouterOsApiClient::onReadable() {
    ApiSocket* s = socket_.get();
    constexpr qint64 kPiece = 64 * 1024;
    // At most one bounded chunk per pass, so timers and deadlines run between
    // chunks of a long reply; the rest waits for the next pass.
    qint64 taken = 0;
    // take() can resume a coroutine that closes the connection or opens another, so s is compared
    // with the current socket before each read.
    while (s && s == socket_.get() && taken < kReadChunk) {
        // Read straight into the decoder's buffer.
        const qint64 room = std::min(kPiece, kReadChunk - taken);
        const auto r = s->read(decoder_.fillBuffer(room), room);
        // Each fillBuffer() is followed by filled(), with 0 when no data came, so the unused room
        // does not count as received bytes.
        decoder_.filled(r.status == ApiSocket::ReadResult::Status::data ? r.bytes : 0);
        switch (r.status) {
        case ApiSocket::ReadResult::Status::nothing: return;
        case ApiSocket::ReadResult::Status::closed: onDisconnected(); return;
        case ApiSocket::ReadResult::Status::failed: onError(r.code, r.text); return;
        case ApiSocket::ReadResult::Status::data: break;
        }
        taken += r.bytes;
        if (!take(r.bytes)) return;
        // A short read took all there was; the socket says when more comes.
        if (r.bytes < kPiece) return;
    }
}

// Counts the new bytes against the limits, then handles every whole sentence in the decoder. True
// means the same socket may be read further; false means it was dropped or replaced, and the
// caller must stop.
bool RouterOsApiClient::take(qint64 bytes) {
    ApiSocket* const s = socket_.get();
    if (batch_) {
        batch_->bytes += bytes;
        if (batch_->bytes > replyLimits_.maxBytes) {
            failTooLarge(QStringLiteral("more than %1 bytes").arg(replyLimits_.maxBytes));
            return false;
        }
    }
    if (op_ && op_->kind == detail::ApiOp::Kind::Reply) {
        op_->bytes += bytes;
        if (op_->bytes > replyLimits_.maxBytes) {
            failTooLarge(QStringLiteral("more than %1 bytes").arg(replyLimits_.maxBytes));
            return false;
        }
        op_->builder.reserveFor(op_->bytes);
    }
    std::vector<QByteArrayView>& words = words_;
    ros::SentenceDecoder::Framed framed;
    while (s == socket_.get()) {
        // Nothing left to frame: no scan needed to say so.
        if (decoder_.pendingBytes() == 0) return true;
        // Outside a batch the sentence comes framed: a row of the reply goes
        // into its block without a list of its words.
        const auto status = batch_ ? decoder_.nextViews(words) : decoder_.nextFramed(framed);
        if (status == ros::SentenceDecoder::Status::NeedMore) return true;
        if (status == ros::SentenceDecoder::Status::Error) {
            // Copied before dropSocket(), which clears the decoder.
            const QString text = decoder_.errorText();
            dropSocket(QString());
            failAll(std::make_exception_ptr(
                RouterTransportException(FailureKind::protocol, QStringLiteral("connection closed: ") + text)));
            return false;
        }
        if (!batch_) {
            // The short way for a row of a single command. A firstSentenceOnly reply takes the
            // long way below, since op.first needs all its words.
            if (op_ && op_->kind == detail::ApiOp::Kind::Reply && !op_->firstSentenceOnly &&
                api_client_detail::isWord(framed.head, "!re")) {
                detail::ApiOp& op = *op_;
                ++op.sentences;
                op.builder.addFramed(framed);
                if (op.builder.rowCount() > replyLimits_.maxRows) {
                    failTooLarge(QStringLiteral("more than %1 rows").arg(replyLimits_.maxRows));
                    return false;
                }
                continue;
            }
            // A sentence of its reply word alone ("!done") needs no scan.
            if (framed.rest.isEmpty())
                words.assign(1, framed.head);
            else
                decoder_.lastWords(words);
        }
        const QByteArrayView head = words.front();
        using api_client_detail::isWord;
        if (isWord(head, "!fatal")) {
            // The words are views into the decoder's buffer, so the reason is copied before
            // dropSocket() clears it.
            const QString why = words.size() > 1 ? QString::fromUtf8(words.at(1)) : QString();
            dropSocket(QString());
            failAll(std::make_exception_ptr(RouterTransportException(
                FailureKind::connectionClosed, QStringLiteral("connection closed by the router: !fatal ") + why)));
            return false;
        }
        // Sentences while no command waits are stray; they are dropped, as are
        // tags no command in flight carries.
        detail::ApiOp* target = nullptr;
        std::optional<std::size_t> tag;
        if (batch_) {
            tag = api_client_detail::tagOf(words);
            // The slot is null for a command already answered or not sent yet, so such a tag finds
            // no target.
            if (tag && *tag < batch_->ops.size()) target = batch_->ops[*tag].get();
        } else if (op_ && op_->kind == detail::ApiOp::Kind::Reply) {
            target = op_.get();
        }
        if (!target) continue;
        detail::ApiOp& op = *target;
        const bool done = isWord(head, "!done");
        if (op.sentences++ == 0 && op.firstSentenceOnly) {
            for (const auto& w : words) op.first << QString::fromUtf8(w);
        }
        // The reply goes on after a trap; it ends at its "!done", which is then kept in others as
        // well.
        if (isWord(head, "!trap")) op.trapped = true;
        // A "!done" after no trap ends a reply that needs no failure text.
        if (!isWord(head, "!re") && (op.trapped || !done)) {
            QList<QByteArray> raw;
            raw.reserve(static_cast<qsizetype>(words.size()));
            // The text of a failure is that of the command alone: no tag.
            for (const auto& w : words)
                if (!tag || !w.startsWith(".tag=")) raw << w.toByteArray();
            const qsizetype before = op.builder.rowCount();
            op.builder.addDecoded(words);
            op.others.push_back({before, op.builder.rowCount(), std::move(raw)});
        } else {
            // Rows of a batch and a "!done" without a trap come here. A "!done" with a field such
            // as "=ret=" adds a row to the result.
            op.builder.addDecoded(words);
        }
        // Either finishing call may resume the waiter and free the op, so op is not touched after
        // it. The loop condition then checks the socket again.
        if (tag && done) {
            finishTagged(*tag);
        } else if (!tag && (done || op.firstSentenceOnly)) {
            finishOp(nullptr);
        } else if (op.builder.rowCount() > replyLimits_.maxRows) {
            failTooLarge(QStringLiteral("more than %1 rows").arg(replyLimits_.maxRows));
            return false;
        }
    }
    // Reached when a resumed coroutine has dropped or replaced the socket.
    return false;
}

void RouterOsApiClient::failTooLarge(const QString& what) {
    dropSocket(QString());
    failAll(std::make_exception_ptr(RouterTransportException(
        FailureKind::protocol, QStringLiteral("connection closed: the reply is too large (%1)").arg(what))));
}

namespace api_client_detail {
namespace {
// Whether a word from index `from` on starts with "=". A ".tag=3" word does not count, so a tagged
// "!done" alone makes no row.
bool hasField(const std::vector<QByteArrayView>& words, std::size_t from) {
    for (std::size_t i = from; i < words.size(); ++i)
        if (!words[i].isEmpty() && words[i].front() == '=') return true;
    return false;
}
} // namespace
} // namespace api_client_detail

bool RouterOsApiClient::RowBuilder::add(const std::vector<QByteArrayView>& words) {
    if (!api_client_detail::hasField(words, 0)) return false;
    block_.addWords(words);
    return true;
}

// Stores nothing and returns false for a sentence without fields, so an empty "!re" adds no row.
bool RouterOsApiClient::RowBuilder::addFramed(const ros::SentenceDecoder::Framed& sentence) {
    if (!sentence.restHasField) return false;
    block_.addFramed(sentence.rest);
    return true;
}

bool RouterOsApiClient::RowBuilder::addDecoded(const std::vector<QByteArrayView>& words) {
    // The reply word comes first; an "=" word there is kept as any other.
    if (words.empty() || (!words.front().isEmpty() && words.front().front() == '=')) return add(words);
    if (!api_client_detail::hasField(words, 1)) return false;
    // The words after the reply word with their length prefixes, in one piece.
    const char* const from = words.front().data() + words.front().size();
    const char* const to = words.back().data() + words.back().size();
    block_.addFramed(QByteArrayView(from, to - from));
    return true;
}

void RouterOsApiClient::onDisconnected() {
    // What the router sent before it closed has been read by now.
    if (!socket_) return;
    if (onSocketError_)
        onSocketError_(QAbstractSocket::RemoteHostClosedError, QStringLiteral("The remote host closed the connection"));
    // The callback above may have closed the client, which leaves nothing to drop or fail here.
    if (!socket_) return;
    // Asked before dropSocket(), which empties the decoder and would make this false every time.
    const bool midSentence = decoder_.pendingBytes() > 0;
    dropSocket(QString());
    if (op_ || batch_)
        failAll(std::make_exception_ptr(RouterTransportException(
            FailureKind::connectionClosed,
            midSentence ? QStringLiteral("connection closed by the router in the middle of a sentence")
                        : QStringLiteral("connection closed by the router"))));
}

void RouterOsApiClient::onError(int code, const QString& text) {
    // onDisconnected() calls onSocketError_ itself, so returning here keeps the close from being
    // reported twice.
    if (code == QAbstractSocket::RemoteHostClosedError) {
        onDisconnected();
        return;
    }
    if (onSocketError_) onSocketError_(code, text);
    dropSocket(QString());
    if (op_ || batch_)
        failAll(std::make_exception_ptr(RouterTransportException(api_client_detail::socketFailureKind(code),
                                                                 QStringLiteral("connection failed: ") + text)));
}

// Builds rows from sentences that are already split. Their words lie in separate arrays, so this
// uses add() and not addDecoded(). Sentences without fields give no row, so there may be fewer
// rows than sentences.
RouterRows RouterOsApiClient::rowsFromSentences(const QList<QList<QByteArray>>& sentences) {
    RowBuilder builder;
    std::vector<QByteArrayView> views;
    for (const auto& s : sentences) {
        views.assign(s.cbegin(), s.cend());
        builder.add(views);
    }
    return builder.take();
}

// The same layout as the text in trapFailure(), but made from whole sentences, with no rows to
// write back.
QString RouterOsApiClient::trapText(const QStringList& sent, const QList<QList<QByteArray>>& replies) {
    QStringList parts;
    for (const auto& s : replies) parts << api_client_detail::listText(ros::wordsToText(s));
    return QStringLiteral("Command: ") + api_client_detail::listText(sent) + QStringLiteral("\nReturned an error: ") +
           api_client_detail::listText(parts);
}

} // namespace qm
