#include "tools/routersim/sim_ssh.h"

#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_ssh_shell.h"

#include <QHash>
#include <QSet>
#include <QMetaObject>
#include <QTcpServer>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

namespace qm::sim {

namespace sim_ssh_detail {
namespace {

const QString kFiles = QStringLiteral("/file");
const QString kHostKeyExtension = QStringLiteral("sim.ssh.hostKey");
// The simulator's own menu that keeps the host key in the state file.
const QString kHostKeyMenu = QStringLiteral("/sim/ssh");
const QString kHostKeyField = QStringLiteral("host-key");
const QString kBytesExtension = QStringLiteral("sim.ssh.fileBytes");

// SFTP version 3 packet types and status codes.
enum : quint8 {
    FxpInit = 1,
    FxpVersion = 2,
    FxpOpen = 3,
    FxpClose = 4,
    FxpRead = 5,
    FxpWrite = 6,
    FxpLstat = 7,
    FxpFstat = 8,
    FxpSetstat = 9,
    FxpFsetstat = 10,
    FxpOpendir = 11,
    FxpReaddir = 12,
    FxpRemove = 13,
    FxpMkdir = 14,
    FxpRmdir = 15,
    FxpRealpath = 16,
    FxpStat = 17,
    FxpStatus = 101,
    FxpHandle = 102,
    FxpData = 103,
    FxpName = 104,
    FxpAttrs = 105,
};
enum : quint32 {
    FxOk = 0,
    FxEof = 1,
    FxNoSuchFile = 2,
    FxPermissionDenied = 3,
    FxFailure = 4,
    FxBadMessage = 5,
    FxOpUnsupported = 8
};
enum : quint32 { FxfRead = 0x1, FxfWrite = 0x2, FxfCreat = 0x8, FxfTrunc = 0x10, FxfExcl = 0x20 };
enum : quint32 { AttrSize = 0x1, AttrPermissions = 0x4, AttrAcModTime = 0x8, AttrExtended = 0x80000000u };

struct Reader {
    const QByteArray& b;
    qsizetype at = 0;
    bool ok = true;
    quint8 u8() {
        if (at + 1 > b.size()) return fail<quint8>();
        return static_cast<quint8>(b[at++]);
    }
    quint32 u32() {
        if (at + 4 > b.size()) return fail<quint32>();
        quint32 v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<quint8>(b[at++]);
        return v;
    }
    quint64 u64() {
        const quint64 hi = u32();
        return (hi << 32) | u32();
    }
    QByteArray str() {
        const quint32 n = u32();
        if (!ok || at + static_cast<qsizetype>(n) > b.size()) return fail<QByteArray>();
        const QByteArray s = b.mid(at, static_cast<qsizetype>(n));
        at += static_cast<qsizetype>(n);
        return s;
    }
    // Attributes are read past, not used.
    void attrs() {
        const quint32 flags = u32();
        if (flags & AttrSize) u64();
        if (flags & 0x2) u64();
        if (flags & AttrPermissions) u32();
        if (flags & AttrAcModTime) u64();
        if (flags & AttrExtended) {
            const quint32 n = u32();
            for (quint32 i = 0; ok && i < n; ++i) {
                str();
                str();
            }
        }
    }
    template <typename T>
    T fail() {
        ok = false;
        at = b.size();
        return T{};
    }
};

struct Writer {
    QByteArray b;
    Writer& u8(quint8 v) {
        b.append(static_cast<char>(v));
        return *this;
    }
    Writer& u32(quint32 v) {
        for (int s = 24; s >= 0; s -= 8) b.append(static_cast<char>((v >> s) & 0xff));
        return *this;
    }
    Writer& u64(quint64 v) {
        u32(static_cast<quint32>(v >> 32));
        return u32(static_cast<quint32>(v & 0xffffffffu));
    }
    Writer& str(const QByteArray& s) {
        u32(static_cast<quint32>(s.size()));
        b.append(s);
        return *this;
    }
    QByteArray packet() const {
        Writer w;
        w.u32(static_cast<quint32>(b.size()));
        w.b.append(b);
        return w.b;
    }
};

QByteArray status(quint32 id, quint32 code, const char* message) {
    Writer w;
    w.u8(FxpStatus).u32(id).u32(code).str(QByteArray(message)).str(QByteArray());
    return w.packet();
}

bool isDirectoryType(const QString& type) {
    return type == QLatin1String("directory") || type == QLatin1String("disk");
}

QString fileTypeOf(const QString& name) {
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1) return QStringLiteral("file");
    return name.mid(dot) + QStringLiteral(" file");
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

using FileBytes = QHash<QString, QByteArray>;

// The files of the router as SFTP sees them.
class FileTree {
public:
    explicit FileTree(SimRouter& router) : router_(router) {
        if (!router_.hasMenu(kFiles)) router_.defineMenu(kFiles);
        auto bytes = std::static_pointer_cast<FileBytes>(router_.extension(kBytesExtension));
        if (!bytes) {
            bytes = std::make_shared<FileBytes>();
            router_.setExtension(kBytesExtension, bytes);
        }
        bytes_ = bytes.get();
    }

    std::optional<SimItem> row(const QString& path) const {
        return router_.findItem(kFiles, QStringLiteral("name"), path);
    }
    bool isDirectory(const QString& path) const {
        if (path.isEmpty()) return true;
        if (const auto r = row(path)) return isDirectoryType(r->value(QStringLiteral("type")));
        const QString prefix = path + QLatin1Char('/');
        for (const SimItem& r : router_.items(kFiles))
            if (r.value(QStringLiteral("name")).startsWith(prefix)) return true;
        return false;
    }
    bool isFile(const QString& path) const {
        const auto r = row(path);
        return r && !isDirectoryType(r->value(QStringLiteral("type")));
    }
    bool exists(const QString& path) const { return isDirectory(path) || isFile(path); }

    // Direct entries of a directory: name and whether it is a directory.
    QList<std::pair<QString, bool>> entries(const QString& dir) const {
        QList<std::pair<QString, bool>> out;
        QSet<QString> seen;
        const QString prefix = dir.isEmpty() ? QString() : dir + QLatin1Char('/');
        for (const SimItem& r : router_.items(kFiles)) {
            const QString name = r.value(QStringLiteral("name"));
            if (!name.startsWith(prefix) || name.size() == prefix.size()) continue;
            const QString rest = name.mid(prefix.size());
            const qsizetype slash = rest.indexOf(QLatin1Char('/'));
            const QString child = slash < 0 ? rest : rest.left(slash);
            if (seen.contains(child)) continue;
            seen.insert(child);
            out.append({child, slash >= 0 || isDirectoryType(r.value(QStringLiteral("type")))});
        }
        return out;
    }

    QByteArray read(const QString& path) const {
        const auto r = row(path);
        if (!r) return {};
        const auto it = bytes_->constFind(path);
        if (it != bytes_->constEnd() && QString::number(it->size()) == r->value(QStringLiteral("size"))) return *it;
        return r->value(QStringLiteral("contents")).toUtf8();
    }
    void write(const QString& path, const QByteArray& bytes) {
        SimItem values{{QStringLiteral("name"), path},
                       {QStringLiteral("type"), fileTypeOf(path)},
                       {QStringLiteral("size"), QString::number(bytes.size())}};
        const QString text = QString::fromUtf8(bytes);
        if (!bytes.contains('\0') && text.toUtf8() == bytes) values.insert(QStringLiteral("contents"), text);
        bytes_->insert(path, bytes);
        if (const auto r = row(path))
            router_.updateItem(kFiles, r->value(QStringLiteral(".id")), values);
        else
            router_.addItem(kFiles, values);
        router_.notifyChanged();
    }
    void makeDirectory(const QString& path) {
        router_.addItem(kFiles,
                        {{QStringLiteral("name"), path}, {QStringLiteral("type"), QStringLiteral("directory")}});
        router_.notifyChanged();
    }
    void remove(const QString& path) {
        if (const auto r = row(path)) router_.removeItem(kFiles, r->value(QStringLiteral(".id")));
        bytes_->remove(path);
        router_.notifyChanged();
    }

private:
    SimRouter& router_;
    FileBytes* bytes_;
};

Writer& attrsOf(Writer& w, bool directory, quint64 size) {
    w.u32(AttrSize | AttrPermissions | AttrAcModTime).u64(size);
    w.u32(directory ? 040755u : 0100644u).u32(0).u32(0);
    return w;
}

QByteArray longName(const QString& name, bool directory, quint64 size) {
    return (QStringLiteral("%1 1 admin admin %2 Jan  1 00:00 %3")
                .arg(directory ? QStringLiteral("drwxr-xr-x") : QStringLiteral("-rw-r--r--"))
                .arg(size)
                .arg(name))
        .toUtf8();
}

// One open SFTP handle.
struct Handle {
    QString path;
    bool directory = false;
    bool writable = false;
    bool listed = false;
    QByteArray data;
};

} // namespace
} // namespace sim_ssh_detail

using namespace sim_ssh_detail;

class SimSshServer::Listener : public QTcpServer {
public:
    explicit Listener(SimSshServer& owner) : QTcpServer(&owner), owner_(owner) {}

protected:
    void incomingConnection(qintptr fd) override { owner_.accept(fd); }

private:
    SimSshServer& owner_;
};

struct SimSshServer::Connection {
    struct Channel {
        Connection* connection = nullptr;
        ssh_channel channel = nullptr;
        ssh_channel_callbacks_struct callbacks{};
        bool sftp = false;
        std::optional<QString> exec;
        bool execDone = false;
        QByteArray in;
        std::unique_ptr<SimShellEditor> shell;
        bool shellStarted = false;
    };

    SimSshServer* server = nullptr;
    ssh_session session = nullptr;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::mutex fdMutex;
    bool closed = false;
    bool authenticated = false;
    QString user;
    ssh_server_callbacks_struct callbacks{};
    std::vector<std::unique_ptr<Channel>> channels;
    // Owner-thread state of the SFTP side.
    std::map<QByteArray, Handle> handles;
    int nextHandle = 1;

    // Runs `fn` on the server's thread and gives its answer; none when the
    // connection is stopped first.
    template <typename Fn>
    auto onOwner(Fn fn) -> std::optional<decltype(fn())> {
        using T = decltype(fn());
        auto promise = std::make_shared<std::promise<T>>();
        std::future<T> answer = promise->get_future();
        QMetaObject::invokeMethod(
            server,
            [promise, fn]() mutable {
                try {
                    promise->set_value(fn());
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            },
            Qt::QueuedConnection);
        while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            if (stop || server->stopping_) return std::nullopt;
        try {
            return answer.get();
        } catch (...) {
            return std::nullopt;
        }
    }

    void shutdownSocket() {
        std::lock_guard lock(fdMutex);
        if (closed || !session) return;
        const socket_t fd = ssh_get_fd(session);
        if (fd != SSH_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
    }

    static int onPassword(ssh_session, const char* user, const char* password, void* data) {
        auto* c = static_cast<Connection*>(data);
        const QString u = QString::fromUtf8(user);
        const QString p = QString::fromUtf8(password);
        SimSshServer* server = c->server;
        const auto ok = c->onOwner([server, u, p] { return server->loginAccepted(u, p); });
        if (ok && *ok) {
            c->authenticated = true;
            c->user = u;
            return SSH_AUTH_SUCCESS;
        }
        return SSH_AUTH_DENIED;
    }

    static ssh_channel onChannelOpen(ssh_session session, void* data) {
        auto* c = static_cast<Connection*>(data);
        if (!c->authenticated) return nullptr;
        auto ch = std::make_unique<Channel>();
        ch->connection = c;
        ch->channel = ssh_channel_new(session);
        if (!ch->channel) return nullptr;
        ch->callbacks.userdata = ch.get();
        ch->callbacks.channel_data_function = &Connection::onData;
        ch->callbacks.channel_exec_request_function = &Connection::onExec;
        ch->callbacks.channel_subsystem_request_function = &Connection::onSubsystem;
        ch->callbacks.channel_pty_request_function = &Connection::onPty;
        ch->callbacks.channel_pty_window_change_function = &Connection::onWindowChange;
        ch->callbacks.channel_shell_request_function = &Connection::onShell;
        ssh_callbacks_init(&ch->callbacks);
        ssh_set_channel_callbacks(ch->channel, &ch->callbacks);
        ssh_channel out = ch->channel;
        c->channels.push_back(std::move(ch));
        return out;
    }

    static int onData(ssh_session, ssh_channel, void* bytes, uint32_t len, int, void* data) {
        static_cast<Channel*>(data)->in.append(static_cast<const char*>(bytes), static_cast<qsizetype>(len));
        return static_cast<int>(len);
    }

    static int onExec(ssh_session, ssh_channel, const char* command, void* data) {
        auto* ch = static_cast<Channel*>(data);
        if (ch->exec || ch->sftp) return 1;
        ch->exec = QString::fromUtf8(command);
        return 0;
    }

    static int onPty(ssh_session, ssh_channel, const char*, int columns, int rows, int, int, void* data) {
        auto* ch = static_cast<Channel*>(data);
        ch->connection->server->recordWindow(columns, rows);
        return 0;
    }

    static int onWindowChange(ssh_session, ssh_channel, int columns, int rows, int, int, void* data) {
        static_cast<Channel*>(data)->connection->server->recordWindow(columns, rows);
        return 0;
    }

    static int onShell(ssh_session, ssh_channel, void* data) {
        auto* ch = static_cast<Channel*>(data);
        if (ch->exec || ch->sftp || ch->shell || ch->connection->server->refuseShell_) return 1;
        ch->shell = std::make_unique<SimShellEditor>(ch->connection->user);
        return 0;
    }

    // The console: greeting and prompt first, then echo and the lines typed.
    void serveShell(Channel* ch) {
        SimSshServer* owner = server;
        const auto send = [ch](const QByteArray& bytes) {
            if (!bytes.isEmpty())
                ssh_channel_write(ch->channel, bytes.constData(), static_cast<uint32_t>(bytes.size()));
        };
        if (!ch->shellStarted) {
            ch->shellStarted = true;
            QByteArray greeting;
            {
                std::lock_guard lock(owner->mutex_);
                greeting = owner->shellGreeting_;
            }
            send(greeting);
            send(ch->shell->prompt());
        }
        if (ch->in.isEmpty()) return;
        const QByteArray typed = ch->in;
        ch->in.clear();
        {
            std::lock_guard lock(owner->mutex_);
            owner->shellBytes_ += typed;
        }
        const SimShellEditor::Step step = ch->shell->take(typed);
        send(step.echo);
        for (const QString& line : step.lines) {
            if (line.trimmed() == QLatin1String("quit") || line.trimmed() == QLatin1String("/quit")) {
                ssh_channel_request_send_exit_status(ch->channel, 0);
                ssh_channel_send_eof(ch->channel);
                ssh_channel_close(ch->channel);
                ch->shell.reset();
                return;
            }
            if (!line.trimmed().isEmpty()) {
                const auto ran = onOwner([owner, line] { return owner->runLine(line); });
                if (!ran) return;
                send(SimShellEditor::console(ran->second));
            }
            send(ch->shell->prompt());
        }
    }

    static int onSubsystem(ssh_session, ssh_channel, const char* subsystem, void* data) {
        auto* ch = static_cast<Channel*>(data);
        if (qstrcmp(subsystem, "sftp") != 0 || ch->exec) return 1;
        ch->sftp = true;
        return 0;
    }

    void run() {
        callbacks.userdata = this;
        callbacks.auth_password_function = &Connection::onPassword;
        callbacks.channel_open_request_session_function = &Connection::onChannelOpen;
        ssh_callbacks_init(&callbacks);
        ssh_set_server_callbacks(session, &callbacks);
        ssh_event event = nullptr;
        if (ssh_handle_key_exchange(session) == SSH_OK) {
            ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);
            event = ssh_event_new();
            ssh_event_add_session(event, session);
            while (!stop && !server->stopping_) {
                if (ssh_event_dopoll(event, 50) == SSH_ERROR) break;
                if (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) break;
                serve();
            }
            ssh_event_remove_session(event, session);
            ssh_event_free(event);
        }
        {
            std::lock_guard lock(fdMutex);
            closed = true;
            ssh_disconnect(session);
            ssh_free(session);
            session = nullptr;
        }
        done = true;
    }

    // Work the callbacks left: exec lines to run, SFTP packets to answer.
    void serve() {
        SimSshServer* owner = server;
        // By index: a write may take in a new channel's open.
        for (size_t i = 0; i < channels.size(); ++i) {
            Channel* ch = channels[i].get();
            if (ch->exec && !ch->execDone) {
                ch->execDone = true;
                const QString line = *ch->exec;
                const auto ran = onOwner([owner, line] { return owner->runLine(line); });
                if (!ran) return;
                const QByteArray out = ran->second.toUtf8();
                if (!out.isEmpty()) ssh_channel_write(ch->channel, out.constData(), static_cast<uint32_t>(out.size()));
                ssh_channel_request_send_exit_status(ch->channel, ran->first);
                ssh_channel_send_eof(ch->channel);
                ssh_channel_close(ch->channel);
            }
            if (ch->shell) serveShell(ch);
            while (ch->sftp && ch->in.size() >= 4) {
                Reader head{ch->in};
                const quint32 len = head.u32();
                if (ch->in.size() < 4 + static_cast<qsizetype>(len)) break;
                const QByteArray packet = ch->in.mid(4, static_cast<qsizetype>(len));
                ch->in.remove(0, 4 + static_cast<qsizetype>(len));
                Connection* self = this;
                const auto reply = onOwner([owner, self, packet] { return owner->sftpAnswer(*self, packet); });
                if (!reply) return;
                if (!reply->isEmpty())
                    ssh_channel_write(ch->channel, reply->constData(), static_cast<uint32_t>(reply->size()));
            }
        }
    }
};

SimSshServer::SimSshServer(SimRouter& router, QObject* parent)
    : QObject(parent), router_(router), listener_(new Listener(*this)) {
    loadHostKey();
}

SimSshServer::~SimSshServer() {
    stopping_ = true;
    listener_->close();
    dropAllConnections();
}

bool SimSshServer::listen(const QHostAddress& address, quint16 port) { return listener_->listen(address, port); }
void SimSshServer::stopListening() { listener_->close(); }
quint16 SimSshServer::port() const { return listener_->serverPort(); }
QString SimSshServer::errorString() const { return listener_->errorString(); }

void SimSshServer::setCredentials(QString user, QString password) {
    credentials_ = std::make_pair(std::move(user), std::move(password));
}

QString SimSshServer::hostKeyFingerprint() const { return fingerprint_; }

void SimSshServer::setShortWrite(QString path, qsizetype keep) { shortWrite_ = std::make_pair(normalPath(path), keep); }

void SimSshServer::refuseStat(QString path) { refusedStats_ << normalPath(path); }

void SimSshServer::refuseWrite(QString path) { refusedWrites_ << normalPath(path); }

void SimSshServer::setRootUnlistable(bool unlistable) { rootUnlistable_ = unlistable; }

void SimSshServer::regenerateHostKey() {
    router_.setExtension(kHostKeyExtension, nullptr);
    if (router_.hasMenu(kHostKeyMenu)) router_.setValues(kHostKeyMenu, {{kHostKeyField, QString()}});
    loadHostKey();
}

void SimSshServer::loadHostKey() {
    auto stored = std::static_pointer_cast<QByteArray>(router_.extension(kHostKeyExtension));
    // A router keeps its host key: the one in its state outlives the process.
    if (!stored) {
        const QString kept = router_.values(kHostKeyMenu).value(kHostKeyField);
        if (!kept.isEmpty()) {
            stored = std::make_shared<QByteArray>(QByteArray::fromBase64(kept.toLatin1()));
            router_.setExtension(kHostKeyExtension, stored);
        }
    }
    if (!stored) {
        ssh_key key = nullptr;
        char* text = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) == SSH_OK &&
            ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) == SSH_OK) {
            stored = std::make_shared<QByteArray>(text);
            router_.setExtension(kHostKeyExtension, stored);
            if (!router_.hasMenu(kHostKeyMenu)) {
                MenuSpec spec;
                spec.single = true;
                spec.keyField.clear();
                router_.defineMenu(kHostKeyMenu, spec);
            }
            SimItem values = router_.values(kHostKeyMenu);
            values.insert(kHostKeyField, QString::fromLatin1(stored->toBase64()));
            router_.setValues(kHostKeyMenu, values);
        }
        ssh_string_free_char(text);
        ssh_key_free(key);
    }
    hostKeyPem_ = stored ? *stored : QByteArray();
    fingerprint_.clear();
    ssh_key key = nullptr;
    ssh_key pub = nullptr;
    unsigned char* hash = nullptr;
    size_t hlen = 0;
    if (ssh_pki_import_privkey_base64(hostKeyPem_.constData(), nullptr, nullptr, nullptr, &key) == SSH_OK &&
        ssh_pki_export_privkey_to_pubkey(key, &pub) == SSH_OK &&
        ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) == SSH_OK) {
        char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
        fingerprint_ = QString::fromLatin1(fp);
        ssh_string_free_char(fp);
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(pub);
    ssh_key_free(key);
}

void SimSshServer::accept(qintptr fd) {
    // Reap the connections that ended.
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    ssh_bind bind = ssh_bind_new();
    bool processConfig = false;
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(hostKeyPem_.constData(), nullptr, nullptr, nullptr, &key) != SSH_OK ||
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        ssh_key_free(key);
        ssh_bind_free(bind);
        ::close(static_cast<int>(fd));
        return;
    }
    ssh_session session = ssh_new();
    if (ssh_bind_accept_fd(bind, session, static_cast<socket_t>(fd)) != SSH_OK) {
        ssh_free(session);
        ssh_bind_free(bind);
        ::close(static_cast<int>(fd));
        return;
    }
    ssh_bind_free(bind);
    auto c = std::make_shared<Connection>();
    c->server = this;
    c->session = session;
    Connection* raw = c.get();
    c->thread = std::thread([raw] { raw->run(); });
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(c));
}

void SimSshServer::dropAllConnections() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(connections_);
    }
    for (const auto& c : all) {
        c->stop = true;
        c->shutdownSocket();
    }
    for (const auto& c : all)
        if (c->thread.joinable()) c->thread.join();
}

int SimSshServer::activeSessions() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& c : connections_)
        if (!c->done) ++n;
    return n;
}

void SimSshServer::recordWindow(int columns, int rows) {
    std::lock_guard lock(mutex_);
    windowSizes_.append({columns, rows});
}

QList<std::pair<int, int>> SimSshServer::windowSizes() const {
    std::lock_guard lock(mutex_);
    return windowSizes_;
}

QByteArray SimSshServer::shellBytes() const {
    std::lock_guard lock(mutex_);
    return shellBytes_;
}

void SimSshServer::setShellGreeting(QByteArray bytes) {
    std::lock_guard lock(mutex_);
    shellGreeting_ = std::move(bytes);
}

void SimSshServer::refuseShell(bool refused) { refuseShell_ = refused; }

QStringList SimSshServer::execLines() const {
    std::lock_guard lock(mutex_);
    return execLines_;
}

QString SimSshServer::normalPath(const QString& path) {
    QStringList parts;
    for (const QString& p : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String(".")) continue;
        if (p == QLatin1String("..")) {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts << p;
    }
    return parts.join(QLatin1Char('/'));
}

bool SimSshServer::loginAccepted(const QString& user, const QString& password) const {
    if (credentials_) return credentials_->first == user && credentials_->second == password;
    const auto row = router_.findItem(QStringLiteral("/user"), QStringLiteral("name"), user);
    return row && row->value(QStringLiteral("password")) == password &&
           row->value(QStringLiteral("disabled")) != QLatin1String("true");
}

std::pair<int, QString> SimSshServer::runLine(const QString& line) {
    {
        std::lock_guard lock(mutex_);
        execLines_ << line;
    }
    RosScriptInterpreter interpreter(router_);
    const RosRunResult r = interpreter.run(line);
    QString out = r.output.join(QLatin1Char('\n'));
    if (!out.isEmpty()) out += QLatin1Char('\n');
    if (!r.error) return {0, out};
    out += r.error->reason;
    if (r.error->line > 0) out += QStringLiteral(" (line %1 column %2)").arg(r.error->line).arg(r.error->column);
    return {1, out + QLatin1Char('\n')};
}

QByteArray SimSshServer::sftpAnswer(Connection& c, const QByteArray& packet) {
    Reader in{packet};
    const quint8 type = in.u8();
    if (type == FxpInit) {
        Writer w;
        w.u8(FxpVersion).u32(3);
        return w.packet();
    }
    const quint32 id = in.u32();
    if (!in.ok) return status(id, FxBadMessage, "bad message");
    FileTree files(router_);
    const auto pathArg = [&in] { return normalPath(QString::fromUtf8(in.str())); };
    const auto handleArg = [&in, &c]() -> Handle* {
        const auto it = c.handles.find(in.str());
        return it == c.handles.end() ? nullptr : &it->second;
    };
    const auto newHandle = [&c, id](Handle h) {
        const QByteArray name = QByteArray::number(c.nextHandle++);
        c.handles.emplace(name, std::move(h));
        Writer w;
        w.u8(FxpHandle).u32(id).str(name);
        return w.packet();
    };
    switch (type) {
    case FxpOpen: {
        const QString path = pathArg();
        const quint32 flags = in.u32();
        in.attrs();
        if (!in.ok) return status(id, FxBadMessage, "bad message");
        if (path.isEmpty() || files.isDirectory(path)) return status(id, FxFailure, "is a directory");
        Handle h;
        h.path = path;
        if (flags & FxfWrite) {
            if (refusedWrites_.contains(path)) return status(id, FxPermissionDenied, "permission denied");
            if (!files.isDirectory(parentOf(path))) return status(id, FxNoSuchFile, "no such directory");
            const bool exists = files.isFile(path);
            if (!exists && !(flags & FxfCreat)) return status(id, FxNoSuchFile, "no such file");
            if (exists && (flags & FxfExcl)) return status(id, FxFailure, "file exists");
            h.writable = true;
            if (exists && !(flags & FxfTrunc)) h.data = files.read(path);
            files.write(path, h.data);
        } else {
            if (!(flags & FxfRead) || !files.isFile(path)) return status(id, FxNoSuchFile, "no such file");
            h.data = files.read(path);
        }
        return newHandle(std::move(h));
    }
    case FxpClose: {
        const QByteArray name = in.str();
        const auto it = c.handles.find(name);
        if (it == c.handles.end()) return status(id, FxFailure, "no such handle");
        if (it->second.writable) {
            QByteArray data = it->second.data;
            if (shortWrite_ && shortWrite_->first == it->second.path) data.truncate(shortWrite_->second);
            files.write(it->second.path, data);
        }
        c.handles.erase(it);
        return status(id, FxOk, "ok");
    }
    case FxpRead: {
        Handle* h = handleArg();
        const quint64 offset = in.u64();
        const quint32 len = in.u32();
        if (!h || h->directory) return status(id, FxFailure, "no such handle");
        if (offset >= static_cast<quint64>(h->data.size())) return status(id, FxEof, "end of file");
        Writer w;
        w.u8(FxpData).u32(id).str(h->data.mid(static_cast<qsizetype>(offset), static_cast<qsizetype>(len)));
        return w.packet();
    }
    case FxpWrite: {
        Handle* h = handleArg();
        const quint64 offset = in.u64();
        const QByteArray bytes = in.str();
        if (!in.ok) return status(id, FxBadMessage, "bad message");
        if (!h || !h->writable) return status(id, FxFailure, "not open for writing");
        const qsizetype at = static_cast<qsizetype>(offset);
        if (h->data.size() < at + bytes.size()) h->data.resize(at + bytes.size(), '\0');
        h->data.replace(at, bytes.size(), bytes);
        return status(id, FxOk, "ok");
    }
    case FxpLstat:
    case FxpStat:
    case FxpFstat: {
        QString path;
        if (type == FxpFstat) {
            Handle* h = handleArg();
            if (!h) return status(id, FxFailure, "no such handle");
            path = h->path;
        } else {
            path = pathArg();
        }
        if (refusedStats_.contains(path)) return status(id, FxPermissionDenied, "permission denied");
        if (!files.exists(path)) return status(id, FxNoSuchFile, "no such file");
        Writer w;
        w.u8(FxpAttrs).u32(id);
        const bool dir = files.isDirectory(path);
        attrsOf(w, dir, dir ? 0 : static_cast<quint64>(files.read(path).size()));
        return w.packet();
    }
    case FxpSetstat:
    case FxpFsetstat: return status(id, FxOk, "ok");
    case FxpOpendir: {
        const QString path = pathArg();
        if (rootUnlistable_ && path.isEmpty()) return status(id, FxPermissionDenied, "permission denied");
        if (!files.isDirectory(path)) return status(id, FxNoSuchFile, "no such directory");
        Handle h;
        h.path = path;
        h.directory = true;
        return newHandle(std::move(h));
    }
    case FxpReaddir: {
        Handle* h = handleArg();
        if (!h || !h->directory) return status(id, FxFailure, "no such handle");
        if (h->listed) return status(id, FxEof, "end of directory");
        h->listed = true;
        const auto entries = files.entries(h->path);
        if (entries.isEmpty()) return status(id, FxEof, "end of directory");
        Writer w;
        w.u8(FxpName).u32(id).u32(static_cast<quint32>(entries.size()));
        for (const auto& [name, dir] : entries) {
            const QString full = h->path.isEmpty() ? name : h->path + QLatin1Char('/') + name;
            const quint64 size = dir ? 0 : static_cast<quint64>(files.read(full).size());
            w.str(name.toUtf8()).str(longName(name, dir, size));
            attrsOf(w, dir, size);
        }
        return w.packet();
    }
    case FxpRemove: {
        const QString path = pathArg();
        if (!files.isFile(path)) return status(id, FxNoSuchFile, "no such file");
        files.remove(path);
        return status(id, FxOk, "ok");
    }
    case FxpMkdir: {
        const QString path = pathArg();
        if (path.isEmpty() || files.exists(path)) return status(id, FxFailure, "file exists");
        if (!files.isDirectory(parentOf(path))) return status(id, FxNoSuchFile, "no such directory");
        files.makeDirectory(path);
        return status(id, FxOk, "ok");
    }
    case FxpRmdir: {
        const QString path = pathArg();
        if (path.isEmpty() || !files.isDirectory(path)) return status(id, FxNoSuchFile, "no such directory");
        if (!files.entries(path).isEmpty()) return status(id, FxFailure, "directory not empty");
        files.remove(path);
        return status(id, FxOk, "ok");
    }
    case FxpRealpath: {
        const QString path = QLatin1Char('/') + pathArg();
        Writer w;
        w.u8(FxpName).u32(id).u32(1).str(path.toUtf8()).str(path.toUtf8()).u32(0);
        return w.packet();
    }
    default: return status(id, FxOpUnsupported, "not supported");
    }
}

void addFlashDisk(SimRouter& router) {
    if (!router.hasMenu(kFiles)) router.defineMenu(kFiles);
    if (!router.findItem(kFiles, QStringLiteral("name"), QStringLiteral("flash")))
        router.addItem(kFiles, {{QStringLiteral("name"), QStringLiteral("flash")},
                                {QStringLiteral("type"), QStringLiteral("disk")}});
}

QByteArray simFileBytes(SimRouter& router, const QString& path) {
    return FileTree(router).read(SimSshServer::normalPath(path));
}

} // namespace qm::sim
