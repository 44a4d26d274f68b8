// Round trips of a 1-row print (client, whole channel, a Qt socket and a plain C
// client as the limits), 10,000 adds through the channel, and decode throughput
// of a 10,000-row print reply (alone, and with every value then read).
#include "bench/support/floors.h"
#include "core/utils/clock.h"
#include "core/routeros/api_client.h"
#include "core/routeros/api_wire.h"
#include "core/routeros/command_executor_service.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTask>
#include <QMutex>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>
#include <QWaitCondition>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <coroutine>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kMenu = QStringLiteral("/ip/hotspot/user");

void seed(qm::sim::SimRouter& r, int rows) {
    // The profile the adds name: the simulator refuses a user of a missing one.
    r.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
    r.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{"name", QStringLiteral("day")}});
    r.defineMenu(kMenu);
    for (int i = 0; i < rows; ++i)
        r.addItem(kMenu, {{"name", QStringLiteral("user%1").arg(i)},
                          {"password", QStringLiteral("pw%1").arg(i)},
                          {"profile", QStringLiteral("day")},
                          {"limit-uptime", QStringLiteral("1d")},
                          {"comment", QStringLiteral("vc-2026-12-15-batch-%1").arg(i / 100)},
                          {"uptime", QStringLiteral("0s")},
                          {"bytes-in", QString::number(i * 1000)},
                          {"bytes-out", QString::number(i * 3000)},
                          {"disabled", QStringLiteral("false")}});
}

// The simulator on a thread of its own, so its work does not count as the client's.
class SimThread : public QThread {
public:
    explicit SimThread(int rows) : rows_(rows) {}
    quint16 waitPort() {
        QMutexLocker lock(&mutex_);
        while (port_ == 0) ready_.wait(&mutex_);
        return port_;
    }

protected:
    void run() override {
        qm::sim::SimRouter router;
        seed(router, rows_);
        qm::sim::RouterSimServer server(router, qm::Clock::system());
        server.setCredentials(QStringLiteral("admin"), QStringLiteral("pw"));
        server.listen();
        {
            QMutexLocker lock(&mutex_);
            port_ = server.port();
            ready_.wakeAll();
        }
        exec();
    }

private:
    int rows_;
    QMutex mutex_;
    QWaitCondition ready_;
    quint16 port_ = 0;
};

SimThread* simWith(int rows) {
    static std::map<int, SimThread*> threads;
    auto& t = threads[rows];
    if (!t) {
        t = new SimThread(rows);
        t->start();
    }
    return t;
}

QStringList onePrint() { return {QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?name=user0")}; }

QCoro::Task<> clientLoop(benchmark::State* state, quint16 port, int rows) {
    auto client = qm::RouterOsApiClient::create(
        {QStringLiteral("127.0.0.1"), port, QStringLiteral("admin"), QStringLiteral("pw")}, qm::Clock::system());
    if (!co_await client->login()) {
        state->SkipWithError("login failed");
        co_return;
    }
    client->setReplyTimeout(std::nullopt);
    const QStringList words = rows == 1 ? onePrint() : QStringList{QStringLiteral("/ip/hotspot/user/print")};
    qint64 got = 0;
    for (auto _ : *state) {
        const auto r = co_await client->command(words);
        got += r.size();
    }
    if (got != rows * static_cast<qint64>(state->iterations())) state->SkipWithError("wrong row count");
    client->close();
}

void BM_ClientRoundTrip1Row(benchmark::State& state) {
    const quint16 port = simWith(1)->waitPort();
    QCoro::waitFor(clientLoop(&state, port, 1));
}
BENCHMARK(BM_ClientRoundTrip1Row)->UseRealTime();

QCoro::Task<> channelLoop(benchmark::State* state, quint16 port) {
    qm::CommandExecutorService ch(qm::ChannelMode::local,
                                  {QStringLiteral("127.0.0.1"), port, QStringLiteral("admin"), QStringLiteral("pw")});
    co_await ch.execute(onePrint());
    for (auto _ : *state) {
        const auto r = co_await ch.execute(onePrint());
        benchmark::DoNotOptimize(r.size());
    }
    ch.dispose();
}

void BM_ChannelRoundTrip1Row(benchmark::State& state) {
    const quint16 port = simWith(1)->waitPort();
    QCoro::waitFor(channelLoop(&state, port));
}
BENCHMARK(BM_ChannelRoundTrip1Row)->UseRealTime();

// The baseline: the same sentence and reply over a bare socket, no client.
QCoro::Task<> socketLoop(benchmark::State* state, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    co_await qCoro(&socket, &QTcpSocket::connected);
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.write(qm::ros::encodeSentence(
        {QStringLiteral("/login"), QStringLiteral("=name=admin"), QStringLiteral("=password=pw")}));
    QByteArray buf;
    while (!buf.endsWith(QByteArray("!done\0", 6))) {
        co_await qCoro(&socket, &QTcpSocket::readyRead);
        buf += socket.readAll();
    }
    const QByteArray sentence = qm::ros::encodeSentence(onePrint());
    const QByteArray end("\x05!done\x00", 7);
    for (auto _ : *state) {
        socket.write(sentence);
        buf.clear();
        while (!buf.endsWith(end)) {
            co_await qCoro(&socket, &QTcpSocket::readyRead);
            buf += socket.readAll();
        }
    }
}

void BM_BareSocketRoundTrip1Row(benchmark::State& state) {
    const quint16 port = simWith(1)->waitPort();
    QCoro::waitFor(socketLoop(&state, port));
}
BENCHMARK(BM_BareSocketRoundTrip1Row)->UseRealTime();

// The limit: a plain C client (blocking send and recv on a bare descriptor).
class BareCClient {
public:
    // Connected and logged in; false when either failed.
    bool open(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return roundTrip(qm::ros::encodeSentence(
            {QStringLiteral("/login"), QStringLiteral("=name=admin"), QStringLiteral("=password=pw")}));
    }
    ~BareCClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool roundTrip(const QByteArray& out) const {
        if (::send(fd_, out.constData(), static_cast<size_t>(out.size()), 0) != out.size()) return false;
        char buf[4096];
        QByteArray in;
        while (!in.endsWith(QByteArray("!done\0", 6)) && !in.contains(QByteArray("!done\0", 6))) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in.append(buf, n);
        }
        return true;
    }

private:
    int fd_ = -1;
};

void BM_BareCRoundTrip1Row(benchmark::State& state) {
    const quint16 port = simWith(1)->waitPort();
    BareCClient bare;
    if (!bare.open(port)) {
        state.SkipWithError("connect or login failed");
        return;
    }
    const QByteArray sentence = qm::ros::encodeSentence(onePrint());
    for (auto _ : state)
        if (!bare.roundTrip(sentence)) state.SkipWithError("round trip failed");
}
BENCHMARK(BM_BareCRoundTrip1Row)->UseRealTime();

int bareConnect(quint16 port);

// The event loop's own floor: a non-blocking descriptor, a QSocketNotifier and
// a coroutine resumed from it, as the client waits, with nothing else.
struct NotifierWait {
    std::coroutine_handle<> waiter;
};

struct NotifierAwaiter {
    NotifierWait* wait;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { wait->waiter = h; }
    void await_resume() const noexcept {}
};

// Sends, then waits for the notifier before each read: a reply is never
// there the moment its command went out, so no read is tried in vain.
QCoro::Task<bool> notifierRoundTrip(int fd, NotifierWait* wait, QByteArray out) {
    if (::send(fd, out.constData(), static_cast<size_t>(out.size()), 0) != out.size()) co_return false;
    std::array<char, 4096> buf{};
    QByteArray in;
    while (!in.contains(QByteArray("!done\0", 6))) {
        co_await NotifierAwaiter{wait};
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0)
            in.append(buf.data(), n);
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            co_return false;
    }
    co_return true;
}

QCoro::Task<> notifierLoop(benchmark::State* state, int fd) {
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    NotifierWait wait;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&wait] {
        if (auto h = std::exchange(wait.waiter, {})) h.resume();
    });
    const auto roundTrip = [fd, &wait](const QByteArray& out) { return notifierRoundTrip(fd, &wait, out); };
    const QByteArray login = qm::ros::encodeSentence(
        {QStringLiteral("/login"), QStringLiteral("=name=admin"), QStringLiteral("=password=pw")});
    if (!co_await roundTrip(login)) {
        state->SkipWithError("login failed");
        co_return;
    }
    const QByteArray sentence = qm::ros::encodeSentence(onePrint());
    for (auto _ : *state)
        if (!co_await roundTrip(sentence)) state->SkipWithError("round trip failed");
}

void BM_BareNotifierRoundTrip1Row(benchmark::State& state) {
    const quint16 port = simWith(1)->waitPort();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    QCoro::waitFor(notifierLoop(&state, fd));
    ::close(fd);
}
BENCHMARK(BM_BareNotifierRoundTrip1Row)->UseRealTime();

// CPU time of the calling thread so far, in nanoseconds: the simulator's
// thread is not counted.
double threadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// `trips` round trips of the client; false on a failure. Apart, so a profiler
// can count this side alone.
[[gnu::noinline]] bool clientTrips(qm::RouterOsApiClient& client, const QStringList& words, int trips) {
    bool ok = true;
    QCoro::waitFor([](qm::RouterOsApiClient* c, const QStringList* w, int n, bool* ok) -> QCoro::Task<> {
        for (int i = 0; i < n && *ok; ++i) {
            try {
                *ok = (co_await c->command(*w)).size() == 1;
            } catch (...) {
                *ok = false;
            }
        }
    }(&client, &words, trips, &ok));
    return ok;
}

[[gnu::noinline]] bool bareTrips(const BareCClient& bare, const QByteArray& sentence, int trips) {
    for (int i = 0; i < trips; ++i)
        if (!bare.roundTrip(sentence)) return false;
    return true;
}

// The same exchange on a bare descriptor woken by a QSocketNotifier: what any
// client on this event loop pays before its own code.
struct NotifierClient {
    int fd = -1;
    NotifierWait wait;
    std::unique_ptr<QSocketNotifier> notifier;

    bool open(quint16 port) {
        fd = bareConnect(port);
        if (fd < 0) return false;
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
            if (auto h = std::exchange(wait.waiter, {})) h.resume();
        });
        const bool in = QCoro::waitFor(
            notifierRoundTrip(fd, &wait,
                              qm::ros::encodeSentence({QStringLiteral("/login"), QStringLiteral("=name=admin"),
                                                       QStringLiteral("=password=pw")})));
        notifier->setEnabled(false);
        return in;
    }
    ~NotifierClient() {
        notifier.reset();
        if (fd >= 0) ::close(fd);
    }
};

// The notifier is on only for its own turns, so the client's turns poll no
// descriptor of its.
[[gnu::noinline]] bool notifierTrips(NotifierClient& n, const QByteArray& sentence, int trips) {
    n.notifier->setEnabled(true);
    const auto off = qScopeGuard([&n] { n.notifier->setEnabled(false); });
    return QCoro::waitFor([](NotifierClient* n, const QByteArray* out, int count) -> QCoro::Task<bool> {
        for (int i = 0; i < count; ++i)
            if (!co_await notifierRoundTrip(n->fd, &n->wait, *out)) co_return false;
        co_return true;
    }(&n, &sentence, trips));
}

using qm::bench::median;

// After a warm-up call of each side, `rounds` rounds of one call of every side:
// in the given order on even rounds and the reverse on odd ones, so a change of
// load weighs on all alike. Each side's thread CPU per call, `per` calls a
// call and in units of `unitNs`; false when a side failed.
bool inRounds(int rounds, double per, double unitNs, const std::vector<std::function<bool()>>& sides,
              std::vector<std::vector<double>>& times) {
    times.assign(sides.size(), {});
    for (const auto& side : sides)
        if (!side()) return false;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t at = r % 2 == 0 ? k : sides.size() - 1 - k;
            const double start = threadCpuNs();
            if (!sides[at]()) return false;
            times[at].push_back((threadCpuNs() - start) / unitNs / per);
        }
    }
    return true;
}

// Each round's ratio of the first side's time to the second's.
std::vector<double> ratiosOf(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) out.push_back(a[k] / b[k]);
    return out;
}

// The client's rounds beside the bare C client's: the medians of each side and
// of the rounds' ratios, and the range of those ratios.
struct Rounds {
    double client = 0;
    double bare = 0;
    double ratio = 0;
    double lowest = 0;
    double highest = 0;
    int rounds = 0; // 0: nothing was measured
    int calls = 0;  // what one call of a side does
};

Rounds summarise(const std::vector<double>& client, const std::vector<double>& bare, int calls) {
    const std::vector<double> ratios = ratiosOf(client, bare);
    if (ratios.empty()) return {};
    return {median(client),
            median(bare),
            median(ratios),
            *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()),
            static_cast<int>(ratios.size()),
            calls};
}

int envInt(const char* name, int fallback) {
    const QByteArray v = qgetenv(name);
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok && n > 0 ? n : fallback;
}

// The client and the bare C client in the same run, on the same simulator:
// rounds of the same number of round trips each, the two taking turns at going
// first so a change of load weighs on both alike, after a round of warm-up;
// each side's CPU is its own thread's. The figure is the median over the
// rounds of each round's ratio. The notifier client runs in the same rounds,
// for what the event loop alone costs.
struct RoundsResult {
    Rounds trips;
    double notifierUs = 0;
    double notifierRatio = 0;
};
RoundsResult roundsResult;

void BM_RoundTrip1RowInRounds(benchmark::State& state) {
    const int rounds = envInt("QM_BENCH_ROUNDS", 21);
    const int trips = envInt("QM_BENCH_TRIPS", 1000);
    const quint16 port = simWith(1)->waitPort();
    BareCClient bare;
    NotifierClient notified;
    auto client = qm::RouterOsApiClient::create(
        {QStringLiteral("127.0.0.1"), port, QStringLiteral("admin"), QStringLiteral("pw")}, qm::Clock::system());
    if (!bare.open(port) || !notified.open(port) || !QCoro::waitFor(client->login())) {
        state.SkipWithError("connect or login failed");
        return;
    }
    client->setReplyTimeout(std::nullopt);
    const QStringList words = onePrint();
    const QByteArray sentence = qm::ros::encodeSentence(words);
    // The bare client in the middle; the other two take turns first and last.
    std::vector<std::vector<double>> us;
    for (auto _ : state) {
        const bool ok = inRounds(rounds, trips, 1e3,
                                 {[&] { return clientTrips(*client, words, trips); },
                                  [&] { return bareTrips(bare, sentence, trips); },
                                  [&] { return notifierTrips(notified, sentence, trips); }},
                                 us);
        if (!ok) state.SkipWithError("round trip failed");
    }
    client->close();
    roundsResult = {summarise(us[0], us[1], trips), median(us[2]), median(ratiosOf(us[2], us[1]))};
    if (roundsResult.trips.rounds == 0) return;
    state.counters["client_us"] = roundsResult.trips.client;
    state.counters["bare_c_us"] = roundsResult.trips.bare;
    state.counters["notifier_us"] = roundsResult.notifierUs;
    state.counters["ratio"] = roundsResult.trips.ratio;
}
BENCHMARK(BM_RoundTrip1RowInRounds)->Iterations(1)->Unit(benchmark::kMillisecond);

void printRounds() {
    const Rounds& r = roundsResult.trips;
    if (r.rounds == 0) return;
    std::printf("  round trip in %d rounds of %d: client %.3f us CPU, floor bare C client %.3f us, median "
                "%.2fx (rounds %.2f-%.2fx) (target under 1.20x) %s\n",
                r.rounds, r.calls, r.client, r.bare, r.ratio, r.lowest, r.highest, r.ratio < 1.2 ? "within" : "OVER");
    std::printf("  the same rounds, a bare descriptor woken by a QSocketNotifier: %.3f us CPU, median %.2fx the "
                "bare C client\n",
                roundsResult.notifierUs, roundsResult.notifierRatio);
    std::fflush(stdout);
}

// One hotspot user add; names stay unique over repetitions (the simulator keeps
// its table between them) and between the two add benchmarks.
QStringList userAdd(char series, int round, int i) {
    return {QStringLiteral("/ip/hotspot/user/add"),
            QStringLiteral("=name=%1%2-%3").arg(QLatin1Char(series)).arg(round).arg(i),
            QStringLiteral("=password=p%1").arg(i), QStringLiteral("=profile=day")};
}

// 10,000 adds, one after the other, through the channel (the voucher writer's path).
QCoro::Task<> channelAdds(benchmark::State* state, quint16 port) {
    qm::CommandExecutorService ch(qm::ChannelMode::local,
                                  {QStringLiteral("127.0.0.1"), port, QStringLiteral("admin"), QStringLiteral("pw")});
    co_await ch.execute(onePrint());
    // Names stay unique over repetitions: the simulator keeps its table between them.
    static int round = 0;
    bool refused = false;
    for (auto _ : *state) {
        ++round;
        for (int i = 0; i < 10000 && !refused; ++i) {
            QStringList words = userAdd('a', round, i);
            // A failure must not leave the task: waitFor would wait for ever.
            try {
                const auto r = co_await ch.execute(std::move(words));
                benchmark::DoNotOptimize(r.size());
            } catch (...) {
                refused = true;
            }
        }
    }
    if (refused) state->SkipWithError("an add failed");
    ch.dispose();
}

void BM_Channel10kAdds(benchmark::State& state) {
    const quint16 port = simWith(0)->waitPort();
    QCoro::waitFor(channelAdds(&state, port));
}
BENCHMARK(BM_Channel10kAdds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same 10,000 adds as independent sentences in batches of 500, several in
// flight at once on the one session.
QCoro::Task<> channelBatchedAdds(benchmark::State* state, quint16 port) {
    qm::CommandExecutorService ch(qm::ChannelMode::local,
                                  {QStringLiteral("127.0.0.1"), port, QStringLiteral("admin"), QStringLiteral("pw")});
    co_await ch.execute(onePrint());
    static int round = 0;
    bool refused = false;
    for (auto _ : *state) {
        ++round;
        for (int start = 0; start < 10000 && !refused; start += 500) {
            std::vector<QStringList> batch;
            batch.reserve(500);
            for (int i = start; i < start + 500; ++i) batch.push_back(userAdd('b', round, i));
            try {
                const auto outcomes = co_await ch.executeBatch(std::move(batch));
                for (const auto& o : outcomes) refused = refused || o.error;
            } catch (...) {
                refused = true;
            }
        }
    }
    if (refused) state->SkipWithError("an add failed");
    ch.dispose();
}

void BM_Channel10kAddsInFlight(benchmark::State& state) {
    const quint16 port = simWith(0)->waitPort();
    QCoro::waitFor(channelBatchedAdds(&state, port));
}
BENCHMARK(BM_Channel10kAddsInFlight)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

QByteArray tenThousandRowReply() {
    qm::sim::SimRouter r;
    seed(r, 10000);
    QByteArray bytes;
    for (const auto& s : r.execute({QStringLiteral("/ip/hotspot/user/print")})) qm::ros::appendSentence(bytes, s);
    return bytes;
}

// Bytes arriving in 64 KiB chunks decoded to rows, as the client does.
qm::RouterRows decodeInChunks(const QByteArray& bytes) {
    qm::ros::SentenceDecoder d;
    qm::RouterOsApiClient::RowBuilder builder;
    std::vector<QByteArrayView> words;
    for (qsizetype at = 0; at < bytes.size(); at += 65536) {
        d.feed(QByteArrayView(bytes.constData() + at, std::min<qsizetype>(65536, bytes.size() - at)));
        while (d.nextViews(words) == qm::ros::SentenceDecoder::Status::Sentence) builder.addDecoded(words);
    }
    return builder.take();
}

// Decoding only: bytes arriving in 64 KiB chunks to rows, as the client does.
void BM_Decode10kRowReply(benchmark::State& state) {
    const QByteArray bytes = tenThousandRowReply();
    for (auto _ : state) {
        qm::RouterRows rows = decodeInChunks(bytes);
        if (rows.size() != 10000) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(rows.size());
        // Freeing the rows is the caller's cost, not the decoder's.
        state.PauseTiming();
        rows = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["reply_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Decode10kRowReply)->Unit(benchmark::kMillisecond);

// The same, then every value of every row read as text (what a list screen does).
void BM_Decode10kRowReplyAndReadAll(benchmark::State& state) {
    const QByteArray bytes = tenThousandRowReply();
    const QStringList keys = {QStringLiteral(".id"),     QStringLiteral("name"),         QStringLiteral("password"),
                              QStringLiteral("profile"), QStringLiteral("limit-uptime"), QStringLiteral("comment"),
                              QStringLiteral("uptime"),  QStringLiteral("bytes-in"),     QStringLiteral("bytes-out"),
                              QStringLiteral("disabled")};
    for (auto _ : state) {
        qm::RouterRows rows = decodeInChunks(bytes);
        qsizetype chars = 0;
        for (const qm::RouterRow& row : rows)
            for (const QString& k : keys) chars += qm::rowText(row, k).size();
        benchmark::DoNotOptimize(chars);
        state.PauseTiming();
        rows = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Decode10kRowReplyAndReadAll)->Unit(benchmark::kMillisecond);

// The floor of decoding: the reply's bytes copied once into fresh memory.
void BM_LimitMemcpy10kRowReply(benchmark::State& state) {
    const QByteArray bytes = tenThousandRowReply();
    for (auto _ : state) {
        std::vector<char> copy(static_cast<std::size_t>(bytes.size()));
        std::memcpy(copy.data(), bytes.constData(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        state.PauseTiming();
        copy = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_LimitMemcpy10kRowReply)->Unit(benchmark::kMillisecond);

// The whole 10,000-row print through the client over loopback.
void BM_ClientPrint10kRows(benchmark::State& state) {
    const quint16 port = simWith(10000)->waitPort();
    QCoro::waitFor(clientLoop(&state, port, 10000));
}
BENCHMARK(BM_ClientPrint10kRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit of the print: a plain C client that sends it, splits the reply
// into words as they arrive (blocking recv on a bare descriptor) and counts
// the "!re" sentences up to "!done".
int bareConnect(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Rows of one reply up to "!done"; -1 on a fault or a trap.
long bareReply(int fd, const QByteArray& out) {
    if (::send(fd, out.constData(), static_cast<size_t>(out.size()), 0) != out.size()) return -1;
    std::vector<unsigned char> buf(256 * 1024);
    std::size_t have = 0;
    long rows = 0;
    for (;;) {
        if (have == buf.size()) buf.resize(buf.size() * 2);
        const ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
        if (n <= 0) return -1;
        have += static_cast<std::size_t>(n);
        std::size_t at = 0;
        // Whole words only; a word cut by the chunk waits for the rest.
        while (at < have) {
            const unsigned char c = buf[at];
            std::size_t len = 0;
            std::size_t head = 0;
            if (c < 0x80) {
                len = c;
                head = 1;
            } else if (c < 0xC0) {
                if (at + 2 > have) break;
                len = ((c & 0x3Fu) << 8) | buf[at + 1];
                head = 2;
            } else if (c < 0xE0) {
                if (at + 3 > have) break;
                len = ((c & 0x1Fu) << 16) | (buf[at + 1] << 8) | buf[at + 2];
                head = 3;
            } else {
                return -1;
            }
            if (at + head + len > have) break;
            const unsigned char* w = buf.data() + at + head;
            if (len == 3 && std::memcmp(w, "!re", 3) == 0) ++rows;
            if (len == 5 && std::memcmp(w, "!trap", 5) == 0) return -1;
            at += head + len;
            if (len == 5 && std::memcmp(w, "!done", 5) == 0) return rows;
        }
        std::memmove(buf.data(), buf.data() + at, have - at);
        have -= at;
    }
}

void BM_BareCPrint10kRows(benchmark::State& state) {
    const quint16 port = simWith(10000)->waitPort();
    const int fd = bareConnect(port);
    if (fd < 0 || bareReply(fd, qm::ros::encodeSentence({QStringLiteral("/login"), QStringLiteral("=name=admin"),
                                                         QStringLiteral("=password=pw")})) < 0) {
        state.SkipWithError("login failed");
        if (fd >= 0) ::close(fd);
        return;
    }
    const QByteArray sentence = qm::ros::encodeSentence({QStringLiteral("/ip/hotspot/user/print")});
    for (auto _ : state)
        if (bareReply(fd, sentence) != 10000) state.SkipWithError("wrong row count");
    ::close(fd);
}
BENCHMARK(BM_BareCPrint10kRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The print beside the bare C client in rounds, as the round trip is: each
// round prints a few times on each side, the two taking turns at going first.
Rounds printRoundsResult;

[[gnu::noinline]] bool clientPrints(qm::RouterOsApiClient& client, int prints) {
    bool ok = true;
    QCoro::waitFor([](qm::RouterOsApiClient* c, int n, bool* ok) -> QCoro::Task<> {
        const QStringList words{QStringLiteral("/ip/hotspot/user/print")};
        for (int i = 0; i < n && *ok; ++i) {
            try {
                *ok = (co_await c->command(words)).size() == 10000;
            } catch (...) {
                *ok = false;
            }
        }
    }(&client, prints, &ok));
    return ok;
}

[[gnu::noinline]] bool barePrints(int fd, const QByteArray& sentence, int prints) {
    for (int i = 0; i < prints; ++i)
        if (bareReply(fd, sentence) != 10000) return false;
    return true;
}

void BM_Print10kRowsInRounds(benchmark::State& state) {
    const int rounds = envInt("QM_BENCH_PRINT_ROUNDS", 11);
    const int prints = envInt("QM_BENCH_PRINTS", 4);
    const quint16 port = simWith(10000)->waitPort();
    const int fd = bareConnect(port);
    const auto closeFd = qScopeGuard([fd] {
        if (fd >= 0) ::close(fd);
    });
    auto client = qm::RouterOsApiClient::create(
        {QStringLiteral("127.0.0.1"), port, QStringLiteral("admin"), QStringLiteral("pw")}, qm::Clock::system());
    if (fd < 0 ||
        bareReply(fd, qm::ros::encodeSentence({QStringLiteral("/login"), QStringLiteral("=name=admin"),
                                               QStringLiteral("=password=pw")})) < 0 ||
        !QCoro::waitFor(client->login())) {
        state.SkipWithError("connect or login failed");
        return;
    }
    client->setReplyTimeout(std::nullopt);
    const QByteArray sentence = qm::ros::encodeSentence({QStringLiteral("/ip/hotspot/user/print")});
    std::vector<std::vector<double>> ms;
    for (auto _ : state) {
        const bool ok = inRounds(
            rounds, prints, 1e6,
            {[&] { return clientPrints(*client, prints); }, [&] { return barePrints(fd, sentence, prints); }}, ms);
        if (!ok) state.SkipWithError("a print failed");
    }
    client->close();
    printRoundsResult = summarise(ms[0], ms[1], prints);
    if (printRoundsResult.rounds == 0) return;
    state.counters["client_ms"] = printRoundsResult.client;
    state.counters["bare_c_ms"] = printRoundsResult.bare;
    state.counters["ratio"] = printRoundsResult.ratio;
}
BENCHMARK(BM_Print10kRowsInRounds)->Iterations(1)->Unit(benchmark::kMillisecond);

void printPrintRounds() {
    const Rounds& r = printRoundsResult;
    if (r.rounds == 0) return;
    std::printf("  10,000-row print in %d rounds of %d: client %.3f ms CPU, floor bare C client %.3f ms, median "
                "%.2fx (rounds %.2f-%.2fx) (target under 2.00x) %s\n",
                r.rounds, r.calls, r.client, r.bare, r.ratio, r.lowest, r.highest, r.ratio < 2.0 ? "within" : "OVER");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    using Floors = qm::bench::FloorReporter;
    // Benchmarks timed by the clock carry "/real_time" in their names.
    // The targets of the round trip and the print are judged on their rounds
    // (printRounds, printPrintRounds), where both sides take turns under the
    // same load.
    Floors floors({{"BM_ClientRoundTrip1Row/real_time", "BM_BareCRoundTrip1Row/real_time", 0, Floors::Time::cpu},
                   {"BM_ChannelRoundTrip1Row/real_time", "BM_BareCRoundTrip1Row/real_time", 0, Floors::Time::cpu},
                   {"BM_ClientPrint10kRows/real_time", "BM_BareCPrint10kRows/real_time", 0, Floors::Time::cpu},
                   {"BM_ClientPrint10kRows/real_time", "BM_BareCPrint10kRows/real_time", 0, Floors::Time::real},
                   {"BM_Decode10kRowReply", "BM_LimitMemcpy10kRowReply", 0, Floors::Time::cpu}});
    benchmark::RunSpecifiedBenchmarks(&floors);
    floors.printFloors();
    printRounds();
    printPrintRounds();
    benchmark::Shutdown();
    std::_Exit(0);
}
