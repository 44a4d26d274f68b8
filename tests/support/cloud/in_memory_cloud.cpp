#include "tests/support/cloud/in_memory_cloud.h"

#include "platform/cloud/embedded/embedded_cloud.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <coroutine>

namespace qm::cloud {

namespace detail {

// One suspended caller: resumed from the event loop when its wait ends.
struct MemoryWaitState {
    bool done = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    void finish(QObject* context, std::exception_ptr e = {}) {
        if (done) return;
        done = true;
        error = std::move(e);
        if (waiter) {
            auto h = waiter;
            waiter = {};
            QMetaObject::invokeMethod(
                context, [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }
};

struct MemoryWaitAwaiter {
    MemoryWaitState* st;
    bool await_ready() const noexcept { return st->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { st->waiter = h; }
    void await_resume() const noexcept {}
};

struct MemoryYield {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        QTimer::singleShot(0, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace detail

using detail::MemoryWaitAwaiter;
using detail::MemoryWaitState;

namespace {

CloudException offlineError(const QString& what) {
    return documentError(codes::kUnavailable,
                         QStringLiteral("Failed to ") + what + QStringLiteral(" because the client is offline."));
}

QString viewKey(bool exists, const QVariantMap& data) {
    return exists ? QString::fromUtf8(model::encode(data)) : QStringLiteral("<none>");
}

} // namespace

class InMemoryDocumentStore::Tx final : public Transaction {
public:
    explicit Tx(InMemoryDocumentStore* store) : store_(store) {}
    QCoro::Task<DocumentSnapshot> get(QString path) override {
        paths::requireDocument(path);
        if (!writes_.empty()) {
            throw documentError(codes::kInvalidArgument,
                                QStringLiteral("A transaction reads every document before its first write"));
        }
        DocumentSnapshot snap;
        snap.path = path;
        snap.id = paths::lastSegment(path);
        auto it = store_->server_.find(path);
        if (it != store_->server_.end()) {
            snap.exists = true;
            snap.data = it->second.first;
        }
        reads_.emplace(path, it != store_->server_.end() ? it->second.second : 0);
        store_->known_.insert(path);
        co_return snap;
    }
    std::map<QString, qint64> reads_;

private:
    InMemoryDocumentStore* store_;
};

class InMemoryDocumentStore::Registration final : public ListenerRegistration {
public:
    Registration(InMemoryDocumentStore* store, quint64 id) : store_(store), id_(id) {}
    ~Registration() override {
        if (store_) store_->unregister(id_);
    }

private:
    QPointer<InMemoryDocumentStore> store_;
    quint64 id_;
};

InMemoryDocumentStore::InMemoryDocumentStore(Clock& clock, QObject* parent) : DocumentStore(parent), clock_(clock) {}

InMemoryDocumentStore::~InMemoryDocumentStore() = default;

void InMemoryDocumentStore::takeFailure() {
    if (failCount_ > 0) {
        if (failAfter_ > 0) {
            --failAfter_;
            return;
        }
        --failCount_;
        throw documentError(failCode_, QStringLiteral("Injected failure."));
    }
}

void InMemoryDocumentStore::failNext(const QString& code, int count, int after) {
    failCode_ = code;
    failCount_ = count;
    failAfter_ = after;
}

void InMemoryDocumentStore::conflictNextTransactions(int count) { conflicts_ = count; }

void InMemoryDocumentStore::setOffline(bool offline) {
    const bool was = serverReachable();
    offline_ = offline;
    reachabilityChanged(was);
}

void InMemoryDocumentStore::setUnresponsive(bool unresponsive) {
    const bool was = serverReachable();
    unresponsive_ = unresponsive;
    reachabilityChanged(was);
}

// Losing the server freezes the cache at what the server held; regaining it sends the queued writes.
void InMemoryDocumentStore::reachabilityChanged(bool wasReachable) {
    if (wasReachable && !serverReachable()) {
        cacheBase_.clear();
        for (const auto& p : known_) cacheBase_[p] = serverDoc(p);
    }
    wakeServerWaiters();
    if (serverReachable()) {
        cacheBase_.clear();
        flush();
    }
    refreshListeners();
}

void InMemoryDocumentStore::setHoldWrites(bool hold) {
    hold_ = hold;
    if (!hold_) flush();
    refreshListeners();
}

void InMemoryDocumentStore::wakeServerWaiters() {
    if (unresponsive_) return;
    auto waiters = std::move(serverWaiters_);
    serverWaiters_.clear();
    for (auto& w : waiters) w->finish(this);
}

QCoro::Task<> InMemoryDocumentStore::waitForServer() {
    if (unresponsive_) {
        auto st = std::make_shared<MemoryWaitState>();
        serverWaiters_.push_back(st);
        co_await MemoryWaitAwaiter{st.get()};
    }
    if (offline_) throw offlineError(QStringLiteral("reach the server"));
}

std::optional<QVariantMap> InMemoryDocumentStore::serverDoc(const QString& path) const {
    auto it = server_.find(path);
    if (it == server_.end()) return std::nullopt;
    return it->second.first;
}

std::optional<QVariantMap> InMemoryDocumentStore::localView(const QString& path, bool* known, bool* pendingHere) const {
    std::optional<QVariantMap> v;
    bool isKnown = true;
    if (serverReachable()) {
        v = serverDoc(path);
    } else {
        auto it = cacheBase_.find(path);
        isKnown = it != cacheBase_.end();
        if (isKnown) v = it->second;
    }
    bool touched = false;
    for (const auto& p : pending_) {
        for (const auto& op : p.ops) {
            if (op.path != path) continue;
            touched = true;
            try {
                v = model::apply(op, v, p.localTime);
            } catch (const CloudException&) {
                // An update the server will refuse leaves the cached view as it is.
            }
        }
    }
    if (known) *known = isKnown || touched;
    if (pendingHere) *pendingHere = touched;
    return v;
}

DocumentSnapshot InMemoryDocumentStore::viewSnapshot(const QString& path, bool fromServer) const {
    bool pendingHere = false;
    const auto v = localView(path, nullptr, &pendingHere);
    DocumentSnapshot snap;
    snap.path = path;
    snap.id = paths::lastSegment(path);
    snap.exists = v.has_value();
    if (v) snap.data = *v;
    snap.fromCache = !fromServer;
    snap.hasPendingWrites = pendingHere;
    return snap;
}

QCoro::Task<DocumentSnapshot> InMemoryDocumentStore::get(QString path, Source source) {
    paths::requireDocument(path);
    if (source == Source::Server) {
        takeFailure();
        co_await waitForServer();
        known_.insert(path);
        co_return viewSnapshot(path, true);
    }
    if (source == Source::Default && serverReachable()) {
        takeFailure();
        known_.insert(path);
        co_return viewSnapshot(path, true);
    }
    bool known = false;
    localView(path, &known, nullptr);
    if (!known) throw offlineError(QStringLiteral("get document"));
    co_return viewSnapshot(path, false);
}

std::vector<DocumentSnapshot> InMemoryDocumentStore::localQuery(const Query& q, bool fromServer) const {
    QSet<QString> candidates;
    if (serverReachable()) {
        for (const auto& [p, d] : server_) {
            if (q.covers(p)) candidates.insert(p);
        }
    } else {
        for (const auto& [p, d] : cacheBase_) {
            if (q.covers(p)) candidates.insert(p);
        }
    }
    for (const auto& pw : pending_) {
        for (const auto& op : pw.ops) {
            if (q.covers(op.path)) candidates.insert(op.path);
        }
    }
    std::vector<DocumentSnapshot> out;
    for (const auto& p : candidates) {
        auto snap = viewSnapshot(p, fromServer);
        if (!snap.exists || !model::matchesAll(snap.id, snap.data, q.filters)) continue;
        out.push_back(std::move(snap));
    }
    model::orderAndLimit(out, q);
    return out;
}

QCoro::Task<QuerySnapshot> InMemoryDocumentStore::query(Query q, Source source) {
    model::validate(q);
    queries_.push_back(q);
    if (indexesBuilding_ && source != Source::Cache) {
        bool equality = false;
        QString range;
        for (const auto& f : q.filters) {
            if (f.kind == Filter::Kind::Equal) equality = true;
            if (f.kind == Filter::Kind::AtLeast || f.kind == Filter::Kind::AtMost) range = f.field;
        }
        if (equality && !range.isEmpty()) {
            throw documentError(codes::kFailedPrecondition,
                                QStringLiteral("The query requires an index. That index is currently building and "
                                               "cannot be used yet (") +
                                    (q.group ? QStringLiteral("collection group ") : QStringLiteral("collection ")) +
                                    paths::lastSegment(q.collection) + QStringLiteral(", ") + range +
                                    QStringLiteral(")."));
        }
    }
    bool fromServer = false;
    if (source == Source::Server) {
        takeFailure();
        co_await waitForServer();
        fromServer = true;
    } else if (source == Source::Default && serverReachable()) {
        takeFailure();
        fromServer = true;
    }
    QuerySnapshot snap;
    snap.docs = localQuery(q, fromServer);
    snap.fromCache = !fromServer;
    for (const auto& d : snap.docs) {
        known_.insert(d.path);
        snap.hasPendingWrites = snap.hasPendingWrites || d.hasPendingWrites;
    }
    co_return snap;
}

void InMemoryDocumentStore::applyToServer(const std::vector<WriteOp>& ops, const QDateTime& time) {
    std::map<QString, std::optional<QVariantMap>> after;
    for (const auto& op : ops) {
        auto it = after.find(op.path);
        if (it == after.end()) it = after.emplace(op.path, serverDoc(op.path)).first;
        it->second = model::apply(op, it->second, time.toUTC());
    }
    ++version_;
    for (const auto& [p, v] : after) {
        known_.insert(p);
        if (v) {
            server_[p] = {*v, version_};
        } else {
            server_.erase(p);
        }
    }
}

QCoro::Task<> InMemoryDocumentStore::write(std::vector<WriteOp> ops) {
    for (const auto& op : ops) model::validate(op);
    if (serverReachable() && !hold_) {
        takeFailure();
        applyToServer(ops, clock_.now());
        refreshListeners();
        co_return;
    }
    for (const auto& op : ops) known_.insert(op.path);
    auto st = std::make_shared<MemoryWaitState>();
    pending_.push_back(Pending{ops, clock_.now(), st});
    refreshListeners();
    co_await MemoryWaitAwaiter{st.get()};
    if (st->error) std::rethrow_exception(st->error);
}

void InMemoryDocumentStore::flush() {
    while (serverReachable() && !hold_ && !pending_.empty()) {
        Pending p = std::move(pending_.front());
        pending_.pop_front();
        try {
            takeFailure();
            applyToServer(p.ops, clock_.now());
            p.done->finish(this);
        } catch (...) {
            p.done->finish(this, std::current_exception());
        }
    }
    if (pending_.empty()) {
        auto waiters = std::move(flushWaiters_);
        flushWaiters_.clear();
        for (auto& w : waiters) w->finish(this);
    }
}

QCoro::Task<> InMemoryDocumentStore::set(QString path, QVariantMap data, bool merge) {
    WriteBatch b;
    b.set(path, data, merge);
    co_await write(b.ops());
}

QCoro::Task<> InMemoryDocumentStore::update(QString path, QVariantMap fields) {
    WriteBatch b;
    b.update(path, fields);
    co_await write(b.ops());
}

QCoro::Task<> InMemoryDocumentStore::remove(QString path) {
    WriteBatch b;
    b.remove(path);
    co_await write(b.ops());
}

QCoro::Task<> InMemoryDocumentStore::commit(WriteBatch batch) { co_await write(batch.ops()); }

QCoro::Task<> InMemoryDocumentStore::runTransaction(TransactionBody body, int maxAttempts) {
    QPointer<InMemoryDocumentStore> self(this);
    for (int attempt = 1; attempt <= std::max(1, maxAttempts); ++attempt) {
        if (offline_) throw offlineError(QStringLiteral("run the transaction"));
        co_await waitForServer();
        takeFailure();
        ++transactionAttempts_;
        Tx tx(this);
        co_await body(tx);
        if (!self) co_return;
        bool conflict = false;
        if (conflicts_ > 0) {
            --conflicts_;
            conflict = true;
        }
        for (const auto& [p, v] : tx.reads_) {
            auto it = server_.find(p);
            if ((it == server_.end() ? 0 : it->second.second) != v) conflict = true;
        }
        if (!conflict) {
            for (const auto& op : tx.writes().ops()) model::validate(op);
            applyToServer(tx.writes().ops(), clock_.now());
            refreshListeners();
            co_return;
        }
        co_await detail::MemoryYield{};
    }
    throw documentError(codes::kAborted,
                        QStringLiteral("The transaction gave up after %1 attempts: the documents it read kept changing")
                            .arg(maxAttempts));
}

QCoro::Task<> InMemoryDocumentStore::waitForPendingWrites() {
    if (pending_.empty()) co_return;
    auto st = std::make_shared<MemoryWaitState>();
    flushWaiters_.push_back(st);
    co_await MemoryWaitAwaiter{st.get()};
}

void InMemoryDocumentStore::serverSet(const QString& path, const QVariantMap& data, bool merge) {
    WriteBatch b;
    b.set(path, data, merge);
    applyToServer(b.ops(), clock_.now());
    refreshListeners();
}

void InMemoryDocumentStore::serverDelete(const QString& path) {
    WriteBatch b;
    b.remove(path);
    applyToServer(b.ops(), clock_.now());
    refreshListeners();
}

void InMemoryDocumentStore::postDocSnapshot(quint64 id, DocumentSnapshot snap) {
    QMetaObject::invokeMethod(
        this,
        [this, id, snap] {
            auto it = docListeners_.find(id);
            if (it != docListeners_.end() && it->second.onSnapshot) it->second.onSnapshot(snap);
        },
        Qt::QueuedConnection);
}

void InMemoryDocumentStore::postQuerySnapshot(quint64 id, QuerySnapshot snap) {
    QMetaObject::invokeMethod(
        this,
        [this, id, snap] {
            auto it = queryListeners_.find(id);
            if (it != queryListeners_.end() && it->second.onSnapshot) it->second.onSnapshot(snap);
        },
        Qt::QueuedConnection);
}

QString InMemoryDocumentStore::queryViewKey(const std::vector<DocumentSnapshot>& docs) {
    QString key;
    for (const auto& d : docs) key += d.path + QLatin1Char('=') + viewKey(true, d.data) + QLatin1Char(';');
    return key;
}

void InMemoryDocumentStore::refreshListeners() {
    const bool fromServer = serverReachable();
    for (auto& [id, l] : docListeners_) {
        auto snap = viewSnapshot(l.path, fromServer);
        const QString key = viewKey(snap.exists, snap.data);
        if (key == l.last) continue;
        l.last = key;
        postDocSnapshot(id, snap);
    }
    for (auto& [id, l] : queryListeners_) {
        QuerySnapshot snap;
        snap.docs = localQuery(l.q, fromServer);
        snap.fromCache = !fromServer;
        for (const auto& d : snap.docs) snap.hasPendingWrites = snap.hasPendingWrites || d.hasPendingWrites;
        QString key = queryViewKey(snap.docs);
        if (key == l.last) continue;
        l.last = std::move(key);
        postQuerySnapshot(id, snap);
    }
}

std::unique_ptr<ListenerRegistration> InMemoryDocumentStore::listen(QString path, DocumentListener onSnapshot,
                                                                    ListenErrorHandler onError) {
    paths::requireDocument(path);
    const quint64 id = nextListenerId_++;
    known_.insert(path);
    if (!serverReachable() && !cacheBase_.count(path)) cacheBase_[path] = std::nullopt;
    const bool fromServer = serverReachable();
    auto snap = viewSnapshot(path, fromServer);
    docListeners_.emplace(
        id, DocListener{path, std::move(onSnapshot), std::move(onError), viewKey(snap.exists, snap.data)});
    postDocSnapshot(id, snap);
    return std::make_unique<Registration>(this, id);
}

std::unique_ptr<ListenerRegistration> InMemoryDocumentStore::listenQuery(Query q, QueryListener onSnapshot,
                                                                         ListenErrorHandler onError) {
    model::validate(q);
    const quint64 id = nextListenerId_++;
    const bool fromServer = serverReachable();
    QuerySnapshot snap;
    snap.docs = localQuery(q, fromServer);
    snap.fromCache = !fromServer;
    for (const auto& d : snap.docs) known_.insert(d.path);
    queryListeners_.emplace(id,
                            QueryListenerEntry{q, std::move(onSnapshot), std::move(onError), queryViewKey(snap.docs)});
    postQuerySnapshot(id, snap);
    return std::make_unique<Registration>(this, id);
}

void InMemoryDocumentStore::unregister(quint64 id) {
    docListeners_.erase(id);
    queryListeners_.erase(id);
}

// --- accounts ---

namespace {
QByteArray passwordDigest(const QString& uid, const QString& password) {
    return QCryptographicHash::hash((uid + QLatin1Char(':') + password).toUtf8(), QCryptographicHash::Sha256);
}
} // namespace

void InMemoryAccounts::requireOnline() const {
    if (offline_) {
        throw authError(
            authcodes::kNetworkRequestFailed,
            QStringLiteral(
                "A network error (such as timeout, interrupted connection or unreachable host) has occurred."));
    }
}

QCoro::Task<CloudUser> InMemoryAccounts::signIn(QString email, QString password) {
    requireOnline();
    const QString e = email.trimmed().toLower();
    auto it = byEmail_.find(e);
    if (it == byEmail_.end() || it->digest != passwordDigest(it->user.uid, password)) {
        throw authError(authcodes::kInvalidCredential,
                        QStringLiteral("The supplied auth credential is incorrect, malformed or has expired."));
    }
    current_ = it->user;
    emit userChanged();
    co_return CloudUser(it->user); // a copy: co_return would move from the stored account
}

QCoro::Task<CloudUser> InMemoryAccounts::create(QString email, QString password, bool signInAfter) {
    requireOnline();
    const QString e = email.trimmed().toLower();
    if (!e.contains(QLatin1Char('@')))
        throw authError(authcodes::kInvalidEmail, QStringLiteral("The email address is badly formatted."));
    if (password.size() < kMinPasswordLength) {
        throw authError(authcodes::kWeakPassword,
                        QStringLiteral("Password should be at least %1 characters").arg(kMinPasswordLength));
    }
    if (byEmail_.contains(e)) {
        throw authError(authcodes::kEmailAlreadyInUse,
                        QStringLiteral("The email address is already in use by another account."));
    }
    Account a{CloudUser{paths::newId(), e, {}}, {}};
    a.digest = passwordDigest(a.user.uid, password);
    byEmail_.insert(e, a);
    if (signInAfter) {
        current_ = a.user;
        emit userChanged();
    }
    co_return a.user;
}

QCoro::Task<CloudUser> InMemoryAccounts::signUp(QString email, QString password) {
    return create(email, password, true);
}

QCoro::Task<CloudUser> InMemoryAccounts::createAccount(QString email, QString password) {
    return create(email, password, false);
}

QCoro::Task<> InMemoryAccounts::updateDisplayName(QString name) {
    requireOnline();
    if (!current_) throw authError(authcodes::kNoCurrentUser, QStringLiteral("No user is signed in."));
    current_->displayName = name;
    byEmail_[current_->email].user.displayName = name;
    co_return;
}

QCoro::Task<> InMemoryAccounts::sendPasswordResetEmail(QString email) {
    requireOnline();
    resets_.append(email.trimmed().toLower());
    co_return;
}

std::optional<CloudUser> InMemoryAccounts::accountByEmail(const QString& email) const {
    const auto it = byEmail_.constFind(email.trimmed().toLower());
    if (it == byEmail_.constEnd()) return std::nullopt;
    return it->user;
}

void InMemoryAccounts::deleteAccount(const QString& uid) {
    for (auto it = byEmail_.begin(); it != byEmail_.end(); ++it) {
        if (it->user.uid == uid) {
            byEmail_.erase(it);
            return;
        }
    }
}

QCoro::Task<> InMemoryAccounts::signOut() {
    const bool was = current_.has_value();
    current_.reset();
    if (was) emit userChanged();
    co_return;
}

QCoro::Task<QString> InMemoryAccounts::idToken() {
    requireOnline();
    if (!current_) throw authError(authcodes::kNoCurrentUser, QStringLiteral("No user is signed in."));
    co_return QStringLiteral("memory-token-") + current_->uid;
}

CloudUser InMemoryAccounts::signInAs(const QString& email, const QString& uid) {
    const QString e = email.trimmed().toLower();
    auto it = byEmail_.find(e);
    if (it == byEmail_.end())
        it = byEmail_.insert(e, Account{CloudUser{uid.isEmpty() ? paths::newId() : uid, e, {}}, {}});
    current_ = it->user;
    emit userChanged();
    return it->user;
}

bool InMemoryAccounts::checkPassword(const QString& uid, const QString& password) const {
    for (const auto& a : byEmail_) {
        if (a.user.uid == uid) return a.digest == passwordDigest(uid, password);
    }
    return false;
}

void InMemoryAccounts::setPasswordOf(const QString& uid, const QString& password) {
    for (auto& a : byEmail_) {
        if (a.user.uid == uid) a.digest = passwordDigest(uid, password);
    }
}

// --- storage ---

QCoro::Task<> InMemoryFileStorage::put(QString path, QByteArray bytes, QString) {
    if (offline_)
        throw storageError(QStringLiteral("retry-limit-exceeded"),
                           QStringLiteral("Max retry time for operation exceeded."));
    files_.insert(path, bytes);
    co_return;
}

QCoro::Task<QByteArray> InMemoryFileStorage::get(QString path) {
    if (offline_)
        throw storageError(QStringLiteral("retry-limit-exceeded"),
                           QStringLiteral("Max retry time for operation exceeded."));
    auto it = files_.find(path);
    if (it == files_.end())
        throw storageError(QStringLiteral("object-not-found"),
                           QStringLiteral("No object exists at the desired reference."));
    co_return it.value();
}

QCoro::Task<> InMemoryFileStorage::remove(QString path) {
    if (offline_)
        throw storageError(QStringLiteral("retry-limit-exceeded"),
                           QStringLiteral("Max retry time for operation exceeded."));
    if (!files_.remove(path))
        throw storageError(QStringLiteral("object-not-found"),
                           QStringLiteral("No object exists at the desired reference."));
    co_return;
}

// --- functions ---

void InMemoryFunctions::takeFailure() {
    if (!failReason_.isEmpty()) {
        const FunctionException e(failReason_, failMessage_);
        failReason_.clear();
        failMessage_.clear();
        throw e;
    }
}

QCoro::Task<> InMemoryFunctions::setStaffPassword(QString shopId, QString uid, QString newPassword) {
    takeFailure();
    if (!accounts_.currentUser())
        throw FunctionException(QStringLiteral("unauthenticated"), QStringLiteral("Not signed in."));
    calls_.push_back({shopId, uid});
    accounts_.setPasswordOf(uid, newPassword);
    co_return;
}

QCoro::Task<std::optional<AccountMatch>> InMemoryFunctions::findAccountByEmail(QString shopId, QString email) {
    Q_UNUSED(shopId);
    takeFailure();
    const auto account = accounts_.accountByEmail(email);
    if (!account) co_return std::nullopt;
    co_return AccountMatch{account->uid, account->displayName};
}

QCoro::Task<> InMemoryFunctions::deleteOrphanAccount(QString shopId, QString uid) {
    Q_UNUSED(shopId);
    takeFailure();
    deleted_.append(uid);
    accounts_.deleteAccount(uid);
    co_return;
}

QCoro::Task<QString> InMemoryFunctions::assignTunnelAddress(QString routerId) {
    takeFailure();
    const QString path = QStringLiteral("routers/") + routerId;
    if (!docs_.serverDoc(path))
        throw FunctionException(QStringLiteral("not-found"), QStringLiteral("The router does not exist."));
    QString ip = assigned_.value(routerId);
    if (ip.isEmpty()) {
        ip = ipv4Text(next_++);
        assigned_.insert(routerId, ip);
    }
    docs_.serverSet(
        path, {{QStringLiteral("allowed_ip"), ip + QStringLiteral("/32")}, {QStringLiteral("remote_ip"), ip}}, true);
    co_return ip + QStringLiteral("/32");
}

InMemoryCloud::InMemoryCloud(Clock& clock)
    : accounts_(std::make_unique<InMemoryAccounts>()), documents_(std::make_unique<InMemoryDocumentStore>(clock)),
      storage_(std::make_unique<InMemoryFileStorage>()),
      functions_(std::make_unique<InMemoryFunctions>(*documents_, *accounts_)) {}

InMemoryCloud::~InMemoryCloud() = default;

} // namespace qm::cloud
