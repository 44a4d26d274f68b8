#include "core/routeros/credential_probe.h"

#include "core/utils/redact.h"

#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <coroutine>
#include <memory>

namespace qm {

namespace credential_probe_detail {
namespace {

constexpr std::chrono::milliseconds kProbeConnectBound{4000};
// A login reply is a few words; more without a whole sentence is not one.
constexpr qsizetype kProbeReplyBytes = 64 * 1024;
constexpr std::chrono::milliseconds kProbeReplyBound{4000};

struct ProbeState {
    enum class Phase { Connecting, Waiting, Done };
    Phase phase = Phase::Connecting;
    bool finished = false;
    bool timedOut = false;
    std::optional<QString> error;
    FailureKind errorKind = FailureKind::connectionFailed;
    std::optional<QStringList> reply;
    QByteArray buffer;
    std::coroutine_handle<> waiter;

    // The wait ends from the event loop, never inside a signal of the probe's
    // socket: what runs on after the probe may end the probe and its socket.
    void finish() {
        finished = true;
        if (waiter) {
            auto h = waiter;
            waiter = {};
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }
};

struct ProbeAwaiter {
    ProbeState* st;
    bool await_ready() const noexcept { return st->finished; }
    void await_suspend(std::coroutine_handle<> h) noexcept { st->waiter = h; }
    void await_resume() const noexcept {}
};

struct SocketDrop {
    void operator()(QTcpSocket* s) const {
        s->disconnect();
        s->abort();
        s->deleteLater();
    }
};

void appendProbeWord(QByteArray& out, const QString& word) {
    const QByteArray bytes = word.toUtf8();
    out += RouterCredentialProbe::encodeLength(bytes.size());
    out += bytes;
}

// The login sentence, or the reason it cannot be written.
struct LoginSentence {
    QByteArray bytes;
    std::optional<QString> error;
};

// Outside the coroutine: g++ 12 mishandles a co_return inside a catch block.
LoginSentence loginSentence(const RouterCredentials& router) {
    LoginSentence out;
    try {
        appendProbeWord(out.bytes, QStringLiteral("/login"));
        appendProbeWord(out.bytes, QStringLiteral("=name=") + router.username);
        appendProbeWord(out.bytes, QStringLiteral("=password=") + router.password);
        out.bytes.append('\0');
    } catch (const AppException& e) {
        out.bytes.clear();
        out.error = e.message();
    }
    return out;
}

} // namespace
} // namespace credential_probe_detail

QString routerProbeOutcomeName(RouterProbeOutcome outcome) {
    switch (outcome) {
    case RouterProbeOutcome::accepted: return QStringLiteral("accepted");
    case RouterProbeOutcome::rejected: return QStringLiteral("rejected");
    case RouterProbeOutcome::unreachable: return QStringLiteral("unreachable");
    case RouterProbeOutcome::uncertain: return QStringLiteral("uncertain");
    }
    return {};
}

QString RouterProbeResult::toString() const {
    QString out = QStringLiteral("RouterProbeResult(") + routerProbeOutcomeName(outcome);
    if (message) out += QStringLiteral(", \"") + *message + QLatin1Char('"');
    if (detail) out += QStringLiteral(", ") + *detail;
    return out + QLatin1Char(')');
}

QByteArray RouterCredentialProbe::encodeLength(qint64 length) {
    if (length < 0) throw AppException(QStringLiteral("negative word length"));
    QByteArray out;
    if (length < 0x80) {
        out.append(static_cast<char>(length));
    } else if (length < 0x4000) {
        out.append(static_cast<char>(0x80 | ((length >> 8) & 0xFF)));
        out.append(static_cast<char>(length & 0xFF));
    } else if (length < 0x200000) {
        out.append(static_cast<char>(0xC0 | ((length >> 16) & 0xFF)));
        out.append(static_cast<char>((length >> 8) & 0xFF));
        out.append(static_cast<char>(length & 0xFF));
    } else {
        throw AppException(QStringLiteral("word too long for a login sentence: ") + QString::number(length));
    }
    return out;
}

std::optional<QStringList> RouterCredentialProbe::decodeSentence(const QByteArray& bytes) {
    QStringList words;
    qsizetype p = 0;
    const qsizetype n = bytes.size();
    while (true) {
        if (p >= n) return std::nullopt;
        const auto b0 = static_cast<quint8>(bytes.at(p));
        qint64 len;
        int prefix;
        if (b0 == 0) return words;
        if (b0 <= 0x7F) {
            len = b0;
            prefix = 1;
        } else if ((b0 & 0xC0) == 0x80) {
            if (p + 2 > n) return std::nullopt;
            len = (qint64(b0 & 0x3F) << 8) | static_cast<quint8>(bytes.at(p + 1));
            prefix = 2;
        } else if ((b0 & 0xE0) == 0xC0) {
            if (p + 3 > n) return std::nullopt;
            len = (qint64(b0 & 0x1F) << 16) | (qint64(static_cast<quint8>(bytes.at(p + 1))) << 8) |
                  static_cast<quint8>(bytes.at(p + 2));
            prefix = 3;
        } else {
            return QStringList{QStringLiteral("!unparsed")};
        }
        if (p + prefix + len > n) return std::nullopt;
        words << QString::fromUtf8(bytes.constData() + p + prefix, len);
        p += prefix + len;
    }
}

RouterProbeResult RouterCredentialProbe::classifyLoginReply(const QStringList& words) {
    RouterProbeResult r;
    if (words.isEmpty()) {
        r.outcome = RouterProbeOutcome::uncertain;
        r.detail = QStringLiteral("the router closed the connection without replying");
        r.kind = FailureKind::connectionClosed;
        return r;
    }
    const QString& first = words.first();
    if (first == QLatin1String("!trap")) {
        r.outcome = RouterProbeOutcome::rejected;
        for (const QString& w : words)
            if (w.startsWith(QLatin1String("=message="))) r.message = w.mid(9);
        return r;
    }
    if (first == QLatin1String("!done")) {
        for (const QString& w : words) {
            if (w.startsWith(QLatin1String("=ret="))) {
                r.outcome = RouterProbeOutcome::uncertain;
                r.detail = QStringLiteral("this router wants the pre-6.43 challenge login");
                r.kind = FailureKind::challengeLogin;
                return r;
            }
        }
        r.outcome = RouterProbeOutcome::accepted;
        return r;
    }
    r.outcome = RouterProbeOutcome::uncertain;
    if (first == QLatin1String("!fatal")) {
        r.detail = words.size() > 1 ? words.at(1) : QStringLiteral("!fatal");
        return r;
    }
    r.detail = QStringLiteral("unrecognised login reply: ") + words.join(QLatin1Char(' '));
    r.kind = FailureKind::badReply;
    return r;
}

QCoro::Task<RouterProbeResult> RouterCredentialProbe::check(RouterCredentials router, Clock& clock) {
    using namespace credential_probe_detail;
    const QString host = router.host;
    const quint16 port = router.port;
    const LoginSentence sentence = loginSentence(router);
    if (sentence.error) {
        RouterProbeResult bad;
        bad.outcome = RouterProbeOutcome::uncertain;
        bad.detail = *sentence.error;
        bad.kind = FailureKind::invalidInput;
        co_return bad;
    }
    auto st = std::make_shared<ProbeState>();
    std::unique_ptr<QTcpSocket, SocketDrop> socket(new QTcpSocket);
    QTcpSocket* s = socket.get();
    ProbeState* raw = st.get();
    QObject::connect(s, &QTcpSocket::connected, s, [raw] {
        if (raw->phase == ProbeState::Phase::Connecting) raw->finish();
    });
    QObject::connect(s, &QTcpSocket::errorOccurred, s, [raw, s](QAbstractSocket::SocketError e) {
        if (raw->finished || raw->phase == ProbeState::Phase::Done) return;
        if (raw->phase == ProbeState::Phase::Waiting && e == QAbstractSocket::RemoteHostClosedError) {
            raw->reply = QStringList();
        } else {
            raw->error = s->errorString();
            if (e == QAbstractSocket::ConnectionRefusedError) raw->errorKind = FailureKind::connectionRefused;
        }
        raw->finish();
    });
    QObject::connect(s, &QTcpSocket::disconnected, s, [raw] {
        if (raw->finished || raw->phase != ProbeState::Phase::Waiting) return;
        raw->reply = QStringList();
        raw->finish();
    });
    QObject::connect(s, &QTcpSocket::readyRead, s, [raw, s] {
        if (raw->finished || raw->reply || raw->phase == ProbeState::Phase::Done) {
            s->readAll();
            return;
        }
        raw->buffer += s->readAll();
        if (raw->phase != ProbeState::Phase::Waiting) return;
        if (auto words = decodeSentence(raw->buffer)) {
            raw->reply = std::move(*words);
            raw->finish();
        } else if (raw->buffer.size() > kProbeReplyBytes) {
            raw->error = QStringLiteral("the login reply is longer than %1 bytes").arg(kProbeReplyBytes);
            raw->errorKind = FailureKind::badReply;
            raw->finish();
        }
    });

    auto timer = clock.createTimer();
    timer->start(kProbeConnectBound, [raw] {
        if (raw->finished) return;
        raw->timedOut = true;
        raw->finish();
    });
    s->connectToHost(host, port);
    co_await ProbeAwaiter{raw};
    timer->cancel();
    if (st->timedOut || st->error || s->state() != QAbstractSocket::ConnectedState) {
        RouterProbeResult r;
        r.outcome = RouterProbeOutcome::unreachable;
        r.detail = st->timedOut
                       ? timeoutText(kProbeConnectBound, QStringLiteral("connecting to %1:%2").arg(host).arg(port))
                       : st->error.value_or(QStringLiteral("the connection failed"));
        r.kind = st->timedOut ? FailureKind::timeout : st->errorKind;
        st->phase = ProbeState::Phase::Done;
        co_return r;
    }

    st->phase = ProbeState::Phase::Waiting;
    st->finished = false;
    // Bytes that came with the connection already.
    if (!st->buffer.isEmpty()) {
        if (auto words = decodeSentence(st->buffer)) {
            st->reply = std::move(*words);
            st->finished = true;
        }
    }
    s->write(sentence.bytes);
    timer->start(kProbeReplyBound, [raw] {
        if (raw->finished) return;
        raw->timedOut = true;
        raw->finish();
    });
    co_await ProbeAwaiter{raw};
    timer->cancel();
    st->phase = ProbeState::Phase::Done;
    RouterProbeResult r;
    if (st->reply) {
        r = classifyLoginReply(*st->reply);
        // A router that echoes the login never shows the password.
        if (r.message) r.message = redactSecrets(*r.message, {router.password});
        if (r.detail) r.detail = redactSecrets(*r.detail, {router.password});
    } else if (st->timedOut) {
        r.outcome = RouterProbeOutcome::uncertain;
        r.detail = QStringLiteral("the router did not answer /login");
        r.kind = FailureKind::timeout;
    } else {
        r.outcome = RouterProbeOutcome::uncertain;
        r.detail = st->error.value_or(QStringLiteral("the connection failed"));
        r.kind = st->errorKind;
    }
    co_return r;
}

} // namespace qm
