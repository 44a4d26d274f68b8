#include "platform/cloud/embedded/embedded_document_store.h"

#include "platform/cloud/cloud_log.h"
#include "platform/cloud/document_json.h"
#include "platform/cloud/embedded/access_rules_reads.h"
#include "platform/cloud/embedded/embedded_database.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <cstring>
#include <deque>
#include <iterator>
#include <string_view>
#include <thread>

namespace qm::cloud {

namespace {

constexpr qint64 kValueIndex = 0;
constexpr qint64 kElementIndex = 1;

struct YieldToEventLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        QTimer::singleShot(0, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

bool indexableFilter(const QString& collection, const Filter& f) {
    switch (f.kind) {
    case Filter::Kind::Equal:
    case Filter::Kind::ArrayContains:
        return !f.field.contains(QLatin1Char('.')) && model::indexKey(f.value).has_value() &&
               !EmbeddedDocumentStore::isSecretField(collection, f.field);
    case Filter::Kind::DocumentIdIn: return true;
    case Filter::Kind::AtLeast:
    case Filter::Kind::AtMost: return false;
    case Filter::Kind::Or:
        for (const auto& c : f.children) {
            if (!indexableFilter(collection, c)) return false;
        }
        return true;
    case Filter::Kind::And:
        for (const auto& c : f.children) {
            if (indexableFilter(collection, c)) return true;
        }
        return false;
    }
    return false;
}

// The filters of a query but the one whose index entries gave its rows, when
// that is an equality with a text: the entry's key holds the text exactly.
std::vector<Filter> filtersBesideIndex(const std::vector<Filter>& filters, const Filter* index) {
    std::vector<Filter> out;
    for (const auto& f : filters) {
        if (&f == index && f.kind == Filter::Kind::Equal && f.value.typeId() == QMetaType::QString && !f.value.isNull())
            continue;
        out.push_back(f);
    }
    return out;
}

const QStringList& secretFieldNames() {
    static const QStringList f = {QStringLiteral("password"), QStringLiteral("private_key")};
    return f;
}

} // namespace

namespace embedded_store_detail {

// routers/{id}: the documents whose secrets are sealed.
bool isRouterDocument(const QString& path) {
    static const QLatin1String prefix("routers/");
    return path.startsWith(prefix) && path.indexOf(QLatin1Char('/'), prefix.size()) < 0;
}

// A stored router document with its sealed secrets opened.
QVariantMap openSecrets(const QString& path, QVariantMap data, const SecretBox* secrets) {
    if (!isRouterDocument(path)) return data;
    for (const auto& f : secretFieldNames()) {
        const auto v = data.value(f);
        if (v.typeId() != QMetaType::QString || !SecretBox::looksSealed(v.toString())) continue;
        const auto plain = secrets ? secrets->open(v.toString()) : std::nullopt;
        if (plain) {
            data.insert(f, *plain);
        } else {
            // Sealed with a key this store does not hold: read as absent, kept as stored.
            qCWarning(lcCloud).noquote() << "[Cloud] a router secret of" << path
                                         << "cannot be opened with this store's key";
            data.remove(f);
        }
    }
    return data;
}

} // namespace embedded_store_detail

struct EmbeddedDocumentStore::RuleDocs {
    static constexpr qsizetype kMaxDocs = 256;
    EmbeddedDatabase::DataStamp stamp;
    QHash<QString, std::optional<QVariantMap>> docs;
    // What the rules worked out from these documents alone (standings).
    std::unique_ptr<RuleMemo> memo;
};

EmbeddedDocumentStore::RuleDocs* EmbeddedDocumentStore::currentRuleDocs() {
    const auto stamp = db_.dataStamp();
    if (!stamp) return nullptr;
    if (!ruleDocs_) ruleDocs_ = std::make_unique<RuleDocs>();
    if (ruleDocs_->stamp != *stamp) {
        ruleDocs_->docs.clear();
        ruleDocs_->memo.reset();
        ruleDocs_->stamp = *stamp;
    }
    return ruleDocs_.get();
}

// The store's state as the access rules see it during one check.
class EmbeddedDocumentStore::Reader final : public RuleReader {
public:
    using Pending = PendingWrites;
    // `kept`: the rule documents kept between reads, current for this read
    // (reads only: a commit's reader has none).
    Reader(EmbeddedDocumentStore* store, const Pending* pending, RuleDocs* kept = nullptr)
        : store_(store), pending_(pending), kept_(pending ? nullptr : kept) {}

    std::optional<QVariantMap> before(const QString& path) override {
        if (pending_) {
            auto it = pending_->find(path);
            if (it != pending_->end()) return it->second.first;
        }
        // Router documents hold opened secrets: never kept past this check.
        const bool keep = kept_ && !embedded_store_detail::isRouterDocument(path);
        if (keep) {
            // Kept for this read already: the memo would only hold it again.
            const auto k = kept_->docs.constFind(path);
            if (k != kept_->docs.constEnd()) return k.value();
        }
        auto m = memo_.find(path);
        if (m != memo_.end()) return m.value();
        auto row = store_->readRow(path);
        std::optional<QVariantMap> v = row ? std::optional<QVariantMap>(std::move(row->data)) : std::nullopt;
        memo_.insert(path, v);
        if (keep) {
            if (kept_->docs.size() >= RuleDocs::kMaxDocs) kept_->docs.clear();
            kept_->docs.insert(path, v);
        }
        return v;
    }
    std::optional<QVariantMap> after(const QString& path) override {
        if (pending_) {
            auto it = pending_->find(path);
            if (it != pending_->end()) return it->second.second;
        }
        return before(path);
    }
    std::vector<std::pair<QString, QVariantMap>> beforeWhere(const QString& collection, const QString& field,
                                                             const QVariant& value) override {
        Query q(collection);
        q.whereEqual(field, value);
        return beforeOf(store_->queryTrusted(q));
    }
    std::vector<std::pair<QString, QVariantMap>> beforeWhereContains(const QString& collection, const QString& field,
                                                                     const QVariant& value) override {
        Query q(collection);
        q.whereArrayContains(field, value);
        return beforeOf(store_->queryTrusted(q));
    }
    std::vector<QString> changedPaths() override {
        std::vector<QString> out;
        if (pending_) {
            for (const auto& [p, v] : *pending_) out.push_back(p);
        }
        return out;
    }
    std::optional<QDateTime> requestTime() override { return requestTime_; }
    void setRequestTime(const QDateTime& at) { requestTime_ = at; }
    // before() gives the same documents for the whole check: a read's from
    // one snapshot, a commit's as they were before it (its writes come after
    // the check). With kept documents, what the rules work out from them is
    // kept beside them.
    std::unique_ptr<RuleMemo>* memo() override { return kept_ ? &kept_->memo : &memoOfRules_; }

private:
    // The documents as they were before the commit being checked.
    std::vector<std::pair<QString, QVariantMap>> beforeOf(const QuerySnapshot& snap) const {
        std::vector<std::pair<QString, QVariantMap>> out;
        for (const auto& d : snap.docs) {
            if (pending_ && pending_->count(d.path)) {
                const auto& b = pending_->at(d.path).first;
                if (b) out.emplace_back(d.path, *b);
                continue;
            }
            out.emplace_back(d.path, d.data);
        }
        return out;
    }

    EmbeddedDocumentStore* store_;
    const Pending* pending_;
    RuleDocs* kept_;
    QHash<QString, std::optional<QVariantMap>> memo_;
    std::unique_ptr<RuleMemo> memoOfRules_;
    std::optional<QDateTime> requestTime_;
};

class EmbeddedDocumentStore::Tx final : public Transaction {
public:
    explicit Tx(EmbeddedDocumentStore* store) : store_(store) {}
    QCoro::Task<DocumentSnapshot> get(QString path) override {
        if (!writes_.empty()) {
            throw documentError(codes::kInvalidArgument,
                                QStringLiteral("A transaction reads every document before its first write"));
        }
        qint64 version = 0;
        auto snap = store_->readChecked(path, Source::Server, &version);
        reads_.emplace(path, version);
        co_return snap;
    }
    std::map<QString, qint64> reads_;

private:
    EmbeddedDocumentStore* store_;
};

class EmbeddedDocumentStore::Registration final : public ListenerRegistration {
public:
    Registration(EmbeddedDocumentStore* store, quint64 id) : store_(store), id_(id) {}
    ~Registration() override {
        if (store_) store_->unregister(id_);
    }

private:
    QPointer<EmbeddedDocumentStore> store_;
    quint64 id_;
};

EmbeddedDocumentStore::EmbeddedDocumentStore(EmbeddedDatabase& db, Clock& clock, std::function<AuthContext()> auth,
                                             const AccessRules* rules, QObject* parent, PartedReads parted)
    : DocumentStore(parent), db_(db), clock_(clock), auth_(std::move(auth)), rules_(rules), parted_(std::move(parted)),
      texts_(std::make_unique<model::DocumentReader>()), alive_(std::make_shared<bool>(true)) {}

// The read transaction of the outermost open ReadBatch.
struct EmbeddedDocumentStore::BatchRead {
    explicit BatchRead(EmbeddedDatabase& db) : read(db) {}
    EmbeddedDatabase::ReadTx read;
};

EmbeddedDocumentStore::~EmbeddedDocumentStore() = default;

void EmbeddedDocumentStore::beginReadBatch() {
    if (readBatches_++ == 0) batchRead_ = std::make_unique<BatchRead>(db_);
}

void EmbeddedDocumentStore::endReadBatch() {
    if (readBatches_ > 0 && --readBatches_ == 0) batchRead_.reset();
}

void EmbeddedDocumentStore::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

bool EmbeddedDocumentStore::isSecretField(const QString& collection, const QString& field) {
    return collection == QLatin1String("routers") && secretFieldNames().contains(field);
}

QByteArray EmbeddedDocumentStore::encodeStored(const QString& path, const QVariantMap& data) const {
    if (!embedded_store_detail::isRouterDocument(path)) return model::encode(data);
    QVariantMap sealed = data;
    for (const auto& f : secretFieldNames()) {
        const auto v = data.value(f);
        if (v.typeId() != QMetaType::QString || v.toString().isEmpty()) continue;
        if (!secrets_)
            throw documentError(codes::kFailedPrecondition, QStringLiteral("The router secrets' key is not available"));
        sealed.insert(f, secrets_->seal(v.toString()));
    }
    return model::encode(sealed);
}

QVariantMap EmbeddedDocumentStore::decodeStored(const QString& path, const QByteArray& bytes) const {
    model::DocumentReader reader(false);
    return embedded_store_detail::openSecrets(path, reader.read(bytes.constData(), bytes.size()), secrets_.get());
}

bool EmbeddedDocumentStore::restoreStoredRow(const QString& path, const QByteArray& stored, qint64 version,
                                             qint64 updatedMs) {
    // collection/id pairs, none empty.
    const QStringList segments = path.split(QLatin1Char('/'));
    const bool shaped = segments.size() % 2 == 0 &&
                        std::none_of(segments.begin(), segments.end(), [](const QString& s) { return s.isEmpty(); });
    QJsonParseError error{};
    if (!shaped || !QJsonDocument::fromJson(stored, &error).isObject()) return false;
    writeRow(path, model::decode(stored), version, updatedMs, true, &stored);
    return true;
}

int EmbeddedDocumentStore::sealStoredSecrets() {
    auto q = db_.exec(QStringLiteral("SELECT path, data, version FROM docs WHERE collection = 'routers'"));
    int sealedRows = 0;
    EmbeddedDatabase::Tx tx(db_);
    while (q.next()) {
        const QVariantMap raw = model::decode(q.value(1).toByteArray());
        bool clear = false;
        for (const auto& f : secretFieldNames()) {
            const auto v = raw.value(f);
            if (v.typeId() == QMetaType::QString && !v.toString().isEmpty() && !SecretBox::looksSealed(v.toString()))
                clear = true;
        }
        if (!clear) continue;
        const QString path = q.value(0).toString();
        writeRow(path, decodeStored(path, q.value(1).toByteArray()), q.value(2).toLongLong(),
                 clock_.now().toMSecsSinceEpoch(), false);
        ++sealedRows;
    }
    // Every commit that changes documents counts: readers in parts compare it.
    if (sealedRows > 0)
        db_.exec(QStringLiteral("UPDATE meta SET value = value + 1 WHERE key = 'commit_seq'"));
    tx.commit();
    return sealedRows;
}

namespace {
// The text as UTF-8 into `out`, its buffer reused; ASCII copied unit by unit.
void utf8Into(QStringView text, QByteArray& out) {
    const char16_t* u = text.utf16();
    const qsizetype n = text.size();
    if (std::all_of(u, u + n, [](char16_t c) { return c < 0x80; })) {
        out.resize(n);
        char* d = out.data();
        for (qsizetype i = 0; i < n; ++i) d[i] = char(u[i]);
        return;
    }
    out = text.toUtf8();
}
} // namespace

std::optional<EmbeddedDocumentStore::StoredDoc> EmbeddedDocumentStore::readRow(const QString& path) {
    auto& q = db_.hot(EmbeddedDatabase::Hot::ReadDoc);
    // One buffer for every path this thread reads; bound again before each step.
    thread_local QByteArray pathText;
    utf8Into(path, pathText);
    q.bindView(1, pathText.constData(), pathText.size());
    if (!q.step()) {
        q.reset();
        return std::nullopt;
    }
    model::DocumentReader reader(false);
    StoredDoc d;
    d.data = embedded_store_detail::openSecrets(path, reader.read(q.blobData(0), q.blobSize(0)), secrets_.get());
    d.version = q.intAt(1);
    q.reset();
    return d;
}

std::optional<QVariantMap> EmbeddedDocumentStore::readTrusted(const QString& path) {
    auto row = readRow(path);
    if (!row) return std::nullopt;
    return row->data;
}

DocumentSnapshot EmbeddedDocumentStore::readChecked(const QString& path, Source source, qint64* version) {
    paths::requireDocument(path);
    EmbeddedDatabase::ReadTx read(db_);
    auto row = readRow(path);
    if (rules_) {
        Reader reader(this, nullptr, currentRuleDocs());
        if (row) {
            rules_->checkRead(auth_(), path, row->data, reader);
        } else {
            rules_->checkReadMissing(auth_(), path, reader);
        }
    }
    DocumentSnapshot snap;
    snap.path = path;
    snap.id = paths::lastSegment(path);
    snap.exists = row.has_value();
    if (row) snap.data = row->data;
    snap.fromCache = source == Source::Cache;
    if (version) *version = row ? row->version : 0;
    return snap;
}

void EmbeddedDocumentStore::checkFileAccess(const QString& path) {
    if (!rules_) return;
    EmbeddedDatabase::ReadTx read(db_);
    Reader reader(this, nullptr);
    rules_->checkFile(auth_(), path, reader);
}

QCoro::Task<DocumentSnapshot> EmbeddedDocumentStore::get(QString path, Source source) {
    co_return readChecked(path, source, nullptr);
}

void EmbeddedDocumentStore::writeRow(const QString& path, const QVariantMap& data, qint64 version, qint64 nowMs,
                                     bool fresh, const QByteArray* stored) {
    // The path converted once: its collection, its id and the collection's
    // own name are parts of it ('/' is one byte in UTF-8).
    // One buffer for every path this thread writes.
    thread_local QByteArray pathText;
    utf8Into(path, pathText);
    const qsizetype idAt = pathText.lastIndexOf('/') + 1;
    const qsizetype collectionSize = std::max<qsizetype>(idAt - 1, 0);
    const qsizetype groupAt = collectionSize > 0 ? pathText.lastIndexOf('/', collectionSize - 1) + 1 : 0;
    // Every text bound here lives past the statement's run.
    const char* const text = pathText.constData();
    db_.hot(EmbeddedDatabase::Hot::UpsertDoc)
        .bindView(1, text, pathText.size())
        .bindView(2, text, collectionSize)
        .bindView(3, text + idAt, pathText.size() - idAt)
        .bind(4, stored ? *stored : encodeStored(path, data))
        .bind(5, version)
        .bind(6, nowMs)
        .bindView(7, text + groupAt, collectionSize - groupAt)
        .run();
    if (!fresh) db_.hot(EmbeddedDatabase::Hot::DeleteFields).bindView(1, text, pathText.size()).run();
    const bool routerDocument = embedded_store_detail::isRouterDocument(path);
    auto& insert = db_.hot(EmbeddedDatabase::Hot::InsertField);
    const auto addKey = [&](const QString& field, qint64 kind, const QByteArray& key) {
        const QByteArray& name = fieldNameUtf8(field);
        insert.bindView(1, text, collectionSize)
            .bindView(2, name.constData(), name.size())
            .bind(3, kind)
            .bindView(4, key.constData(), key.size())
            .bindView(5, text, pathText.size())
            .run();
    };
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (routerDocument && secretFieldNames().contains(it.key())) continue;
        const auto& v = it.value();
        if (v.typeId() == QMetaType::QVariantList) {
            std::vector<QByteArray> seen;
            const QVariantList list = v.toList();
            for (const auto& e : list) {
                const auto key = model::indexKeyUtf8(e);
                if (!key || std::find(seen.begin(), seen.end(), *key) != seen.end()) continue;
                seen.push_back(*key);
                addKey(it.key(), kElementIndex, *key);
            }
        } else if (model::indexKeyUtf8(v, valueKey_)) {
            addKey(it.key(), kValueIndex, valueKey_);
        }
    }
}

const QByteArray& EmbeddedDocumentStore::fieldNameUtf8(const QString& name) {
    for (const auto& [text, utf8] : fieldNames_) {
        if (text.size() == name.size() && (text.constData() == name.constData() || text == name)) return utf8;
    }
    if (fieldNames_.size() >= kKeptFieldNames) fieldNames_.clear();
    return fieldNames_.emplace_back(name, name.toUtf8()).second;
}

void EmbeddedDocumentStore::deleteRow(const QString& path) {
    const QByteArray pathText = path.toUtf8();
    db_.hot(EmbeddedDatabase::Hot::DeleteDoc).bindText(1, pathText).run();
    db_.hot(EmbeddedDatabase::Hot::DeleteFields).bindText(1, pathText).run();
}

bool EmbeddedDocumentStore::commitSync(const std::vector<WriteOp>& ops, const std::map<QString, qint64>* reads,
                                       bool trusted) {
    for (const auto& op : ops) model::validate(op);
    EmbeddedDatabase::Tx tx(db_);
    if (reads) {
        for (const auto& [path, version] : *reads) {
            const auto row = readRow(path);
            if ((row ? row->version : 0) != version) return false;
        }
    }
    Reader::Pending pending;
    const QDateTime now = clock_.now().toUTC();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (const auto& op : ops) {
        // One search gives the place of a path the batch has not written yet.
        auto it = pending.lower_bound(op.path);
        if (it == pending.end() || it->first != op.path) {
            auto row = readRow(op.path);
            std::optional<QVariantMap> before = row ? std::optional<QVariantMap>(row->data) : std::nullopt;
            it = pending.emplace_hint(it, op.path, std::make_pair(before, before));
        }
        it->second.second = model::apply(op, it->second.second, now);
    }
    if (!trusted && rules_) {
        Reader reader(this, &pending);
        reader.setRequestTime(now);
        const auto auth = auth_();
        for (const auto& [path, states] : pending) rules_->checkWrite(auth, path, states.first, states.second, reader);
    }
    if (commitHook_) commitHook_(pending);
    auto seqQuery = db_.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'commit_seq'"));
    const qint64 seq = (seqQuery.next() ? seqQuery.value(0).toLongLong() : 0) + 1;
    std::vector<Change> changes;
    int row = 0;
    for (const auto& [path, states] : pending) {
        if (states.second) {
            writeRow(path, *states.second, seq, nowMs, !states.first.has_value());
        } else if (states.first) {
            deleteRow(path);
        } else {
            continue;
        }
        changes.push_back({path, states.first, states.second});
        if (rowHook_) rowHook_(row);
        ++row;
    }
    db_.exec(QStringLiteral("UPDATE meta SET value = ? WHERE key = 'commit_seq'"), {seq});
    tx.commit();
    if (!changes.empty()) notify(changes);
    return true;
}

void EmbeddedDocumentStore::commitTrusted(const WriteBatch& batch) { commitSync(batch.ops(), nullptr, true); }

QCoro::Task<> EmbeddedDocumentStore::set(QString path, QVariantMap data, bool merge) {
    WriteBatch b;
    b.set(path, data, merge);
    commitSync(b.ops(), nullptr, false);
    co_return;
}

QCoro::Task<> EmbeddedDocumentStore::update(QString path, QVariantMap fields) {
    WriteBatch b;
    b.update(path, fields);
    commitSync(b.ops(), nullptr, false);
    co_return;
}

QCoro::Task<> EmbeddedDocumentStore::remove(QString path) {
    WriteBatch b;
    b.remove(path);
    commitSync(b.ops(), nullptr, false);
    co_return;
}

QCoro::Task<> EmbeddedDocumentStore::commit(WriteBatch batch) {
    commitSync(batch.ops(), nullptr, false);
    co_return;
}

QCoro::Task<> EmbeddedDocumentStore::runTransaction(TransactionBody body, int maxAttempts) {
    for (int attempt = 1; attempt <= std::max(1, maxAttempts); ++attempt) {
        Tx tx(this);
        co_await body(tx);
        if (commitSync(tx.writes().ops(), &tx.reads_, false)) co_return;
        co_await YieldToEventLoop{};
    }
    throw documentError(codes::kAborted,
                        QStringLiteral("The transaction gave up after %1 attempts: the documents it read kept changing")
                            .arg(maxAttempts));
}

QCoro::Task<> EmbeddedDocumentStore::waitForPendingWrites() { co_return; }

QuerySnapshot EmbeddedDocumentStore::runQuery(const Query& q, bool trusted, QString* signature) {
    model::validate(q);
    // The rules' reads, the index and the documents: one snapshot.
    EmbeddedDatabase::ReadTx read(db_);
    // One snapshot: what the rules read for the query holds for its documents too.
    const bool checked = !trusted && rules_;
    // The rules look once the first index read has begun the snapshot, so
    // the kept rule documents are matched to it without a statement of its own.
    std::optional<Reader> reader;
    AuthContext auth;
    const auto checkList = [&] {
        if (reader) return;
        reader.emplace(this, nullptr, checked ? currentRuleDocs() : nullptr);
        if (!checked) return;
        // The account, once for the query's checks.
        auth = auth_();
        if (q.group) {
            rules_->checkGroupQuery(auth, q, *reader);
        } else {
            rules_->checkList(auth, q.collection, *reader);
        }
    };
    QuerySnapshot out;
    // Gathered in blocks, then moved into the answer at its size: a growing
    // vector of tens of thousands of documents would move them again and again.
    std::deque<DocumentSnapshot> found;
    QHash<QString, qint64> versions;
    model::DocumentReader& documents = *texts_;
    int fetches = 0;
    const Filter* indexed = nullptr;
    for (const auto& f : q.filters) {
        if (indexableFilter(q.collection, f)) {
            indexed = &f;
            break;
        }
    }
    // The index entry already holds for the rows it gives: the other filters are matched.
    const std::vector<Filter> rest = filtersBesideIndex(q.filters, indexed);
    // Each row is decoded straight from SQLite's buffer and kept only when it matches.
    auto take = [&](RawStatement& st) {
        ++fetches;
        RawStatement::Rows rows(st);
        bool more = rows.next();
        checkList();
        for (; more; more = rows.next()) {
            // The path and its id from the same bytes ('/' is one byte in UTF-8).
            const std::string_view pathBytes(st.blobData(0), std::size_t(st.blobSize(0)));
            QString path = QString::fromUtf8(pathBytes.data(), qsizetype(pathBytes.size()));
            if (q.group && !q.covers(path)) continue;
            DocumentSnapshot d;
            const std::size_t cut = pathBytes.rfind('/');
            d.id = cut == std::string_view::npos
                       ? path
                       : QString::fromUtf8(pathBytes.data() + cut + 1, qsizetype(pathBytes.size() - cut - 1));
            d.data = embedded_store_detail::openSecrets(path, documents.read(st.blobData(1), st.blobSize(1)),
                                                        secrets_.get());
            if (!rest.empty() && !model::matchesAll(d.id, d.data, rest)) continue;
            d.exists = true;
            if (signature) versions.insert(path, st.intAt(2));
            d.path = std::move(path);
            found.push_back(std::move(d));
        }
    };
    std::function<bool(const Filter&)> fetch = [&](const Filter& f) -> bool {
        switch (f.kind) {
        case Filter::Kind::Equal:
        case Filter::Kind::ArrayContains: {
            const qint64 kind = f.kind == Filter::Kind::Equal ? kValueIndex : kElementIndex;
            const QString key = *model::indexKey(f.value);
            if (q.group) {
                // Every collection of the name: the value's index entries of those collections, then
                // their documents.
                auto& st =
                    db_.statement("SELECT d.path, d.data, d.version FROM doc_fields f CROSS JOIN docs d "
                                  "ON d.path = f.path WHERE f.field = ?1 AND f.kind = ?2 AND f.vkey = ?3 "
                                  "AND (f.collection = ?4 OR substr(f.collection, -length(?4) - 1) = '/' || ?4)");
                take(st.bind(1, f.field).bind(2, kind).bind(3, key).bind(4, q.collection));
                return true;
            }
            auto& st = db_.statement("SELECT d.path, d.data, d.version FROM doc_fields f CROSS JOIN docs d "
                                     "ON d.path = f.path WHERE f.collection = ? AND f.field = ? AND f.kind = ? "
                                     "AND f.vkey = ?");
            take(st.bind(1, q.collection).bind(2, f.field).bind(3, kind).bind(4, key));
            return true;
        }
        case Filter::Kind::AtLeast:
        case Filter::Kind::AtMost: return false;
        case Filter::Kind::DocumentIdIn:
            if (q.group) return false;
            for (const auto& id : f.ids) {
                auto& st = db_.statement("SELECT path, data, version FROM docs WHERE path = ?");
                take(st.bind(1, q.collection + QLatin1Char('/') + id));
            }
            return true;
        case Filter::Kind::Or:
            for (const auto& c : f.children) fetch(c);
            return true;
        case Filter::Kind::And:
            for (const auto& c : f.children) {
                if (indexableFilter(q.collection, c)) return fetch(c);
            }
            return false;
        }
        return false;
    };
    const bool fetched = indexed && fetch(*indexed);
    if (!fetched && q.group) {
        take(db_.statement("SELECT path, data, version FROM docs WHERE id_collection = ?").bind(1, q.collection));
    } else if (!fetched) {
        take(db_.statement("SELECT path, data, version FROM docs WHERE collection = ?").bind(1, q.collection));
    }
    checkList();
    out.docs.reserve(found.size());
    std::move(found.begin(), found.end(), std::back_inserter(out.docs));
    found.clear();
    if (fetches > 1) {
        // Several index reads (an "or", a list of ids) can find one document twice.
        std::stable_sort(out.docs.begin(), out.docs.end(),
                         [](const DocumentSnapshot& x, const DocumentSnapshot& y) { return x.path < y.path; });
        out.docs.erase(
            std::unique(out.docs.begin(), out.docs.end(),
                        [](const DocumentSnapshot& x, const DocumentSnapshot& y) { return x.path == y.path; }),
            out.docs.end());
    }
    model::orderAndLimit(out.docs, q);
    if (checked) checkQueryReads(*rules_, auth, out.docs, *reader, &q);
    if (signature) {
        QString sig;
        for (const auto& d : out.docs)
            sig += d.path + QLatin1Char('@') + QString::number(versions.value(d.path)) + QLatin1Char(';');
        *signature = sig;
    }
    return out;
}

QuerySnapshot EmbeddedDocumentStore::queryTrusted(const Query& q) { return runQuery(q, true, nullptr); }

namespace embedded_store_detail {

bool readsDocumentId(const std::vector<Filter>& filters) {
    return std::any_of(filters.begin(), filters.end(), [](const Filter& f) {
        return f.kind == Filter::Kind::DocumentIdIn || readsDocumentId(f.children);
    });
}

// Filters that are all bounds on top-level fields by a time, each bound as
// milliseconds: a plain row's stamps are compared as numbers, not read into
// values (as matchesAll compares two times).
struct StampBounds {
    struct Bound {
        const QString* field;
        qint64 ms;
        bool atLeast;
    };
    std::vector<Bound> bounds;

    static std::optional<StampBounds> of(const std::vector<Filter>& filters) {
        StampBounds out;
        for (const Filter& f : filters) {
            if (f.kind != Filter::Kind::AtLeast && f.kind != Filter::Kind::AtMost) return std::nullopt;
            if (f.field.contains(QLatin1Char('.')) || f.value.typeId() != QMetaType::QDateTime ||
                f.value.data_ptr().is_null)
                return std::nullopt;
            out.bounds.push_back({&f.field, static_cast<const QDateTime*>(f.value.constData())->toMSecsSinceEpoch(),
                                  f.kind == Filter::Kind::AtLeast});
        }
        if (out.bounds.empty()) return std::nullopt;
        return out;
    }
};

// Field names of one reader share their text: the same block, or else the bytes.
inline bool sameText(const QString& a, const QString& b) {
    return a.size() == b.size() && (a.constData() == b.constData() ||
                                    std::memcmp(a.constData(), b.constData(), std::size_t(a.size()) * 2) == 0);
}

// A stored row as forEach hands it over: its top-level fields as read, or,
// for a router document (whose secrets are opened), its map.
class RowDocument final : public FoundDocument {
public:
    const QString& path() const override { return path_; }
    // Cut from the path when first asked for: most reads never ask.
    const QString& id() const override {
        if (!idMade_) {
            id_ = paths::lastSegment(path_);
            idMade_ = true;
        }
        return id_;
    }
    QVariant value(const QString& field, bool* present = nullptr) const override {
        if (map_) {
            const auto it = map_->constFind(field);
            if (present) *present = it != map_->constEnd();
            return it == map_->constEnd() ? QVariant() : it.value();
        }
        if (plain_) {
            // A plain row: the one value read from its bytes.
            const model::StoredField* f = stored_.find(field);
            if (present) *present = f != nullptr;
            if (!f) return {};
            // Time stamps (the ranges' fields) as the reader makes them.
            qint64 ms = 0;
            if (model::storedTime(f->value, ms)) return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
            return reader_->readValue(f->value);
        }
        // The filters ask for the same names row after row: the last place found is tried first.
        if (hint_ < fields_.size() && sameText(fields_[hint_].first, field)) {
            if (present) *present = true;
            return fields_[hint_].second;
        }
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (sameText(fields_[i].first, field)) {
                hint_ = i;
                if (present) *present = true;
                return fields_[i].second;
            }
        }
        if (present) *present = false;
        return {};
    }
    QVariantMap data() const override {
        if (map_) return *map_;
        readFields();
        QVariantMap m;
        for (const auto& [name, v] : fields_) m.insert(name, v);
        return m;
    }
    void visitFields(const FieldVisitor& each) const override {
        if (map_) {
            for (auto it = map_->constBegin(); it != map_->constEnd(); ++it) each(it.key(), it.value());
            return;
        }
        readFields();
        for (const auto& [name, v] : fields_) each(name, v);
    }
    // Counted when first asked for, over the same read.
    qsizetype atMost() const override {
        if (!atMost_) atMost_ = count_ ? count_() : -1;
        return *atMost_;
    }
    const model::StoredFields* storedFields() const override { return plain_ ? &stored_ : nullptr; }
    // Of a plain row: whether `field` is absent, holds a time stamp (`ms`)
    // or something else, which value() reads.
    enum class Stamp { absent, stamp, other };
    Stamp stampOf(const QString& field, qint64& ms) const {
        if (map_ || !plain_) return Stamp::other;
        const model::StoredField* f = stored_.find(field);
        if (!f) return Stamp::absent;
        return model::storedTime(f->value, ms) ? Stamp::stamp : Stamp::other;
    }
    void setCount(std::function<qsizetype()> count) {
        count_ = std::move(count);
        atMost_.reset();
    }

    // `bytes` stay valid until the next read.
    void read(QString path, const char* bytes, qsizetype size, model::DocumentReader& reader,
              const SecretBox* secrets) {
        path_ = std::move(path);
        idMade_ = false;
        bytes_ = bytes;
        size_ = size;
        reader_ = &reader;
        if (isRouterDocument(path_)) {
            map_ = openSecrets(path_, reader.read(bytes, size), secrets);
            fields_.clear();
            fieldsRead_ = true;
            plain_ = false;
        } else {
            map_.reset();
            // Its values are read when asked for; what is not plain is read whole now.
            fieldsRead_ = false;
            plain_ = stored_.scan(bytes, size);
            if (!plain_) readFields();
        }
    }

private:
    void readFields() const {
        if (fieldsRead_) return;
        reader_->readFields(bytes_, size_, fields_);
        fieldsRead_ = true;
    }

    QString path_;
    mutable QString id_;
    mutable bool idMade_ = false;
    const char* bytes_ = nullptr;
    qsizetype size_ = 0;
    model::DocumentReader* reader_ = nullptr;
    model::StoredFields stored_;
    mutable bool fieldsRead_ = true;
    bool plain_ = false;
    mutable std::vector<std::pair<QString, QVariant>> fields_;
    mutable std::size_t hint_ = 0;
    std::optional<QVariantMap> map_;
    std::function<qsizetype()> count_;
    mutable std::optional<qsizetype> atMost_;
};

// Whether a plain row's fields lie within the bounds; none when a bounded
// field holds something other than a time stamp.
inline std::optional<bool> storedWithin(const StampBounds& stamps, const model::StoredFields& fields) {
    for (const auto& b : stamps.bounds) {
        const model::StoredField* f = fields.find(*b.field);
        if (!f) return false;
        qint64 ms = 0;
        if (!model::storedTime(f->value, ms)) return std::nullopt;
        if (b.atLeast ? ms < b.ms : ms > b.ms) return false;
    }
    return true;
}

// As storedWithin, for a row read as a document.
inline std::optional<bool> rowWithin(const StampBounds& stamps, const RowDocument& doc) {
    for (const auto& b : stamps.bounds) {
        qint64 ms = 0;
        switch (doc.stampOf(*b.field, ms)) {
        case RowDocument::Stamp::absent: return false;
        case RowDocument::Stamp::other: return std::nullopt;
        case RowDocument::Stamp::stamp:
            if (b.atLeast ? ms < b.ms : ms > b.ms) return false;
            break;
        }
    }
    return true;
}

// What every reader of one collection's parts shares, read only.
struct PartedCollection {
    const Query* q = nullptr;
    const QString* collection = nullptr;
    QByteArray collectionText;
    const std::vector<Filter>* rest = nullptr;
    const StampBounds* stamps = nullptr;
    bool byId = false;
    // The commit the read's own connection sees.
    qint64 commit = 0;
    const std::atomic<bool>* stop = nullptr;
};

// One path range [from, to) of the collection, read on a connection of its own.
struct PartRead {
    QByteArray from;
    QByteArray to;
    qsizetype atMost = -1;
    std::unique_ptr<StoredRowSink> sink;
    // A later commit than the read's own: nothing was handed over.
    bool stale = false;
    std::exception_ptr error;
};

// How one pass over a statement's rows (path, data, version) of one
// collection reads them and hands them over.
struct RowPass {
    const Query* q = nullptr;
    const QString* collection = nullptr;
    // Where a row's id starts in its path.
    std::size_t idAt = 0;
    const std::vector<Filter>* rest = nullptr;
    const StampBounds* stamps = nullptr;
    bool byId = false;
    // Plain rows go over as their bytes; else every row as a document.
    bool lean = false;
    // None: every document of the collection may be read.
    QueryReadCheck* readCheck = nullptr;
    const SecretBox* secrets = nullptr;
    // The rows' StoredRow::atMost.
    qsizetype atMost = -1;
    // Set: the pass ends at the next row.
    const std::atomic<bool>* stop = nullptr;
};

// The rows of `st` that pass, each to `onRow` as a StoredRow or to `onDoc`
// as `doc`; `fields`, `doc` and `documents` are the pass's scratch.
template <typename OnRow, typename OnDoc>
void passRows(RawStatement& st, const RowPass& pass, model::StoredFields& fields, RowDocument& doc,
              model::DocumentReader& documents, const OnRow& onRow, const OnDoc& onDoc) {
    const std::vector<Filter>& rest = *pass.rest;
    const QString noId;
    const model::FieldLookup lookup = [&doc](const QString& name, bool* present) { return doc.value(name, present); };
    const auto hand = [&](const model::StoredFields& plain, const char* bytes, qsizetype size) {
        StoredRow row;
        row.collection = pass.collection;
        row.id = std::string_view(st.blobData(0), std::size_t(st.blobSize(0))).substr(pass.idAt);
        row.bytes = bytes;
        row.size = size;
        row.fields = &plain;
        row.atMost = pass.atMost;
        onRow(row);
    };
    RawStatement::Rows rows(st);
    while (rows.next()) {
        if (pass.stop && pass.stop->load(std::memory_order_relaxed)) return;
        const char* bytes = st.blobData(1);
        const qsizetype size = st.blobSize(1);
        if (pass.lean && fields.scan(bytes, size)) {
            const std::optional<bool> within = rest.empty()  ? std::optional<bool>(true)
                                               : pass.stamps ? storedWithin(*pass.stamps, fields)
                                                             : std::nullopt;
            if (within && !*within) continue;
            if (within && (!pass.readCheck || pass.readCheck->allowsEveryDocumentOf(*pass.collection))) {
                hand(fields, bytes, size);
                continue;
            }
        }
        QString path = st.textAt(0);
        if (pass.q->group && !pass.q->covers(path)) continue;
        doc.read(std::move(path), bytes, size, documents, pass.secrets);
        if (!rest.empty()) {
            const std::optional<bool> within = pass.stamps ? rowWithin(*pass.stamps, doc) : std::nullopt;
            if (within ? !*within : !model::matchesAll(pass.byId ? doc.id() : noId, lookup, rest)) continue;
        }
        if (pass.readCheck) pass.readCheck->check(doc.path(), [&doc] { return doc.data(); });
        if (const model::StoredFields* plain = pass.lean ? doc.storedFields() : nullptr)
            hand(*plain, bytes, size);
        else
            onDoc(doc);
    }
}

// Every reader's thread ends before the read does, also when it fails.
struct JoinReaders {
    std::vector<std::thread>& threads;
    std::atomic<bool>& stop;
    ~JoinReaders() {
        stop = true;
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }
};

// A read transaction of a reader's connection, ended when it goes.
struct ReaderTx {
    explicit ReaderTx(ReadConnection& connection) : c(connection) { c.statement("BEGIN").run(); }
    ~ReaderTx() { endRead(c); }
    ReaderTx(const ReaderTx&) = delete;
    ReaderTx& operator=(const ReaderTx&) = delete;
    ReadConnection& c;
};

// The commit a connection's read sees; -1 when none is recorded.
template <typename Connection>
qint64 commitSeen(Connection& c) {
    RawStatement& seq = c.statement("SELECT value FROM meta WHERE key = 'commit_seq'");
    RawStatement::Rows rows(seq);
    return rows.next() ? seq.intAt(0) : -1;
}

// Whether a reader's connection sees the commit `commit`.
inline bool seesCommit(ReadConnection& c, qint64 commit) { return commit >= 0 && commitSeen(c) == commit; }

// What the read asks of each collection it surveys.
struct SurveyAsk {
    QByteArray field;
    qint64 kind = 0;
    QByteArray key;
    // Ranges at most a collection is split into; 1: never split.
    int parts = 1;
    qsizetype minDocuments = 0;
};

// What the read of one collection needs before its first row: the value's
// entries in it, its documents (counted no further than one past them),
// where its ranges after the first start when it is split, and whether
// collections lie below it.
struct CollectionSurvey {
    qint64 entries = -1;
    qint64 members = 0;
    bool split = false;
    std::vector<qint64> offsets;
    std::vector<QByteArray> starts;
    bool nested = false;
};

// On the read's own connection or a reader's, in a transaction of the read's commit.
template <typename Connection>
void surveyCollection(Connection& c, const QString& collection, const SurveyAsk& ask, CollectionSurvey& out) {
    const auto countOf = [](RawStatement& st) {
        RawStatement::Rows counted(st);
        return counted.next() ? st.intAt(0) : qint64(-1);
    };
    const QByteArray at = collection.toUtf8();
    out.entries = countOf(c.statement("SELECT count(*) FROM doc_fields WHERE collection = ?1 "
                                      "AND field = ?2 AND kind = ?3 AND vkey = ?4")
                              .bindText(1, at)
                              .bindText(2, ask.field)
                              .bind(3, ask.kind)
                              .bindText(4, ask.key));
    if (out.entries <= 0) return;
    // Counted no further than one past the entries: a large collection
    // holding few of them costs no more than the entries do.
    out.split = ask.parts > 1 && out.entries >= std::max<qsizetype>(ask.minDocuments, 2) &&
                collection != QLatin1String("routers");
    if (out.split) {
        // Where the ranges after the first would start, if every document
        // holds the value; the first range is never empty (the rules see
        // its first document on the read's own connection).
        for (int i = 1; i < ask.parts; ++i) {
            const qint64 offset = out.entries * i / ask.parts;
            if (offset > 0 && (out.offsets.empty() || offset > out.offsets.back())) out.offsets.push_back(offset);
        }
        // Counted on the way, no further than one past the entries.
        RawStatement& walk = c.statement("SELECT path FROM docs INDEXED BY docs_by_collection "
                                         "WHERE collection = ?1 ORDER BY id LIMIT ?2");
        walk.bindText(1, at).bind(2, out.entries + 1);
        RawStatement::Rows rows(walk);
        for (std::size_t next = 0; rows.next(); ++out.members) {
            if (next < out.offsets.size() && out.members == out.offsets[next]) {
                out.starts.push_back(walk.blobAt(0));
                ++next;
            }
        }
    } else {
        out.members = countOf(c.statement("SELECT count(*) FROM (SELECT 1 FROM docs WHERE collection = ?1 LIMIT ?2)")
                                  .bindText(1, at)
                                  .bind(2, out.entries + 1));
    }
    // Documents of collections below it lie among its own in path order.
    out.nested = countOf(c.statement("SELECT 1 FROM docs WHERE collection > ?1 AND collection < ?2 LIMIT 1")
                             .bindText(1, at + '/')
                             .bindText(2, at + '0')) >= 0;
}

// One connection's share of a read's survey: every `step`-th collection from `first`.
struct SurveyShare {
    const std::vector<QString>* collections = nullptr;
    const SurveyAsk* ask = nullptr;
    std::vector<CollectionSurvey>* out = nullptr;
    std::size_t first = 0;
    std::size_t step = 1;
    const std::atomic<bool>* stop = nullptr;

    template <typename Connection>
    void survey(Connection& c) const {
        for (std::size_t i = first; i < collections->size() && !stop->load(std::memory_order_relaxed); i += step)
            surveyCollection(c, (*collections)[i], *ask, (*out)[i]);
    }
};

// How a reader's share went: none surveyed when it saw a later commit.
struct SurveyRead {
    bool stale = false;
    std::exception_ptr error;
};

// A reader's share of the survey, on its thread.
void surveyOnReader(ReadConnection& c, qint64 commit, const SurveyShare& share, SurveyRead& read) noexcept {
    try {
        ReaderTx tx(c);
        if (!seesCommit(c, commit)) {
            read.stale = true;
            return;
        }
        share.survey(c);
    } catch (...) {
        read.error = std::current_exception();
    }
}

// The rows of one part, on its thread: as the read's own pass hands rows over
// once the rules allow every document of the collection.
void readPart(ReadConnection& c, const PartedCollection& shared, PartRead& part) noexcept {
    try {
        ReaderTx tx(c);
        if (!seesCommit(c, shared.commit)) {
            part.stale = true;
            return;
        }
        RowPass pass;
        pass.q = shared.q;
        pass.collection = shared.collection;
        pass.idAt = std::size_t(shared.collectionText.size()) + 1;
        pass.rest = shared.rest;
        pass.stamps = shared.stamps;
        pass.byId = shared.byId;
        pass.lean = true;
        pass.atMost = part.atMost;
        pass.stop = shared.stop;
        model::StoredFields fields;
        model::DocumentReader documents;
        RowDocument doc;
        doc.setCount([n = part.atMost] { return n; });
        RawStatement& st = c.statement("SELECT path, data, version FROM docs WHERE path >= ?1 AND path < ?2 "
                                       "AND +collection = ?3");
        st.bindText(1, part.from).bindText(2, part.to).bindText(3, shared.collectionText);
        StoredRowSink& sink = *part.sink;
        passRows(
            st, pass, fields, doc, documents, [&sink](const StoredRow& row) { sink.row(row); },
            [&sink](const FoundDocument& d) { sink.document(d); });
    } catch (...) {
        part.error = std::current_exception();
    }
}

} // namespace embedded_store_detail

void EmbeddedDocumentStore::runEach(const Query& q, const FoundDocumentVisitor& each, const StoredRowVisitor* stored,
                                    StoredRowSink* sink) {
    model::validate(q);
    const Filter* index = nullptr;
    for (const auto& f : q.filters) {
        if (indexableFilter(q.collection, f)) {
            index = &f;
            break;
        }
    }
    if (!index || (index->kind != Filter::Kind::Equal && index->kind != Filter::Kind::ArrayContains) ||
        !q.orderField.isEmpty() || q.limitCount > 0) {
        const QuerySnapshot snap = runQuery(q, false, nullptr);
        for (const auto& d : snap.docs) each(SnapshotDocument(d, snap.size()));
        return;
    }
    EmbeddedDatabase::ReadTx read(db_);
    Reader reader(this, nullptr, rules_ ? currentRuleDocs() : nullptr);
    const AuthContext auth = rules_ ? auth_() : AuthContext{};
    if (rules_) {
        if (q.group)
            rules_->checkGroupQuery(auth, q, reader);
        else
            rules_->checkList(auth, q.collection, reader);
    }
    const qint64 kind = index->kind == Filter::Kind::Equal ? kValueIndex : kElementIndex;
    const QString key = *model::indexKey(index->value);
    model::DocumentReader& documents = *texts_;
    embedded_store_detail::RowDocument doc;
    // The index entries the rows come from, one row each at most: those of
    // every collection read, counted below before the first row.
    qsizetype entriesRead = -1;
    const std::function<qsizetype()> count = [&entriesRead]() { return entriesRead; };
    doc.setCount(count);
    // The id is cut from each path only when a filter reads it.
    const bool byId = embedded_store_detail::readsDocumentId(q.filters);
    // The index entry already holds for the rows it gives: the other filters are matched.
    const std::vector<Filter> rest = filtersBesideIndex(q.filters, index);
    // Rows of one scope come together: its standing is checked once.
    std::optional<QueryReadCheck> readCheck;
    if (rules_) readCheck.emplace(*rules_, auth, reader, &q);
    const std::optional<embedded_store_detail::StampBounds> stamps = embedded_store_detail::StampBounds::of(rest);
    // The lean pass: a row's fields scanned once, its stamps compared in place.
    model::StoredFields leanFields;
    // Every row of `collection` has it as its parent ('/' is one byte in UTF-8).
    const auto handOver = [&](const QString& collection, qsizetype collectionBytes, RawStatement& st) {
        embedded_store_detail::RowPass pass;
        pass.q = &q;
        pass.collection = &collection;
        pass.idAt = std::size_t(collectionBytes) + 1;
        pass.rest = &rest;
        pass.stamps = stamps ? &*stamps : nullptr;
        pass.byId = byId;
        pass.lean = stored && collection != QLatin1String("routers");
        pass.readCheck = readCheck ? &*readCheck : nullptr;
        pass.secrets = secrets_.get();
        pass.atMost = entriesRead;
        embedded_store_detail::passRows(
            st, pass, leanFields, doc, documents, [stored](const StoredRow& row) { (*stored)(row); }, each);
    };
    // The collections holding the value's entries, in order. A collection
    // whose every document holds the value, with no collection below it, is
    // read straight from the documents' table in path order (one pass, no
    // look-up per entry); any other through its entries, in path order too.
    const QByteArray keyText = key.toUtf8();
    const QByteArray fieldText = index->field.toUtf8();
    std::vector<QString> collections;
    if (q.group) {
        RawStatement& next = db_.statement(
            "SELECT collection FROM doc_fields INDEXED BY doc_fields_by_value WHERE field = ?1 AND kind = ?2 "
            "AND vkey = ?3 AND collection > ?4 ORDER BY collection LIMIT 1");
        QByteArray after;
        for (;;) {
            next.bindText(1, fieldText).bind(2, kind).bindText(3, keyText).bindText(4, after);
            RawStatement::Rows found(next);
            if (!found.next()) break;
            QString collection = next.textAt(0);
            after = collection.toUtf8();
            if (q.covers(collection + QStringLiteral("/_"))) collections.push_back(std::move(collection));
        }
    } else {
        collections.push_back(q.collection);
    }
    // A large collection read straight, split into path ranges: the first
    // read here, each other on a connection and a thread of its own into a
    // part of `sink`, all of one commit. A range whose rows the rules check
    // one by one, or whose reader saw a later commit, is read here after.
    const int parts = sink && stored && !db_.inTransaction()
                          ? std::min(parted_.readers, parted_.cores > 0 ? parted_.cores : QThread::idealThreadCount())
                          : 1;
    // The commit this read sees, which every other reader must see too.
    const qint64 commit = parts > 1 ? embedded_store_detail::commitSeen(db_) : -1;
    // Once, before the first other reader starts.
    bool readersStarted = false;
    const auto readersStart = [&] {
        if (readersStarted) return;
        readersStarted = true;
        if (parted_.beforeReaders) parted_.beforeReaders();
    };
    // `offsets`: where each range after the first starts among the
    // collection's documents in path order, `starts` its first path.
    const auto readInParts = [&](const QString& collection, const QByteArray& at, qint64 members,
                                 const std::vector<qint64>& offsets, const std::vector<QByteArray>& starts) {
        const QByteArray end = at + '0';
        embedded_store_detail::PartedCollection shared;
        shared.q = &q;
        shared.collection = &collection;
        shared.collectionText = at;
        shared.rest = &rest;
        shared.stamps = stamps ? &*stamps : nullptr;
        shared.byId = byId;
        shared.commit = commit;
        std::atomic<bool> stop{false};
        shared.stop = &stop;
        std::vector<embedded_store_detail::PartRead> read(starts.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            read[i].from = starts[i];
            read[i].to = i + 1 < starts.size() ? starts[i + 1] : end;
            read[i].atMost = qsizetype((i + 1 < offsets.size() ? offsets[i + 1] : members) - offsets[i]);
            read[i].sink = sink->part();
        }
        const std::vector<ReadConnection*> connections = db_.readConnections(int(read.size()));
        readersStart();
        std::vector<std::thread> threads;
        const embedded_store_detail::JoinReaders join{threads, stop};
        threads.reserve(read.size());
        for (std::size_t i = 0; i < read.size(); ++i)
            threads.emplace_back(
                [c = connections[i], &shared, part = &read[i]] { embedded_store_detail::readPart(*c, shared, *part); });
        const auto range = [&](const char* sql, const QByteArray& from, const QByteArray& to) {
            handOver(collection, qsizetype(at.size()),
                     db_.statement(sql).bindText(1, from).bindText(2, to).bindText(3, at));
        };
        range("SELECT path, data, version FROM docs WHERE path > ?1 AND path < ?2 AND +collection = ?3", at + '/',
              starts.empty() ? end : starts.front());
        for (auto& t : threads) t.join();
        for (auto& part : read) {
            if (part.error) std::rethrow_exception(part.error);
            if (!part.stale && (!readCheck || readCheck->allowsEveryDocumentOf(collection))) {
                sink->take(*part.sink);
                continue;
            }
            range("SELECT path, data, version FROM docs WHERE path >= ?1 AND path < ?2 AND +collection = ?3",
                  part.from, part.to);
        }
    };
    // Each collection surveyed before the first row; the collections of a
    // read in parts at once, on the readers' connections beside this one.
    embedded_store_detail::SurveyAsk ask;
    ask.field = fieldText;
    ask.kind = kind;
    ask.key = keyText;
    ask.parts = parts;
    ask.minDocuments = parted_.minDocuments;
    std::vector<embedded_store_detail::CollectionSurvey> surveys(collections.size());
    {
        std::atomic<bool> stop{false};
        const std::size_t workers = parts > 1 ? std::min(std::size_t(parts), collections.size()) : 1;
        const auto shareOf = [&](std::size_t worker) {
            embedded_store_detail::SurveyShare share;
            share.collections = &collections;
            share.ask = &ask;
            share.out = &surveys;
            share.first = worker;
            share.step = std::max<std::size_t>(workers, 1);
            share.stop = &stop;
            return share;
        };
        std::vector<embedded_store_detail::SurveyShare> shares;
        std::vector<embedded_store_detail::SurveyRead> reads(workers > 1 ? workers - 1 : 0);
        std::vector<std::thread> threads;
        const embedded_store_detail::JoinReaders join{threads, stop};
        if (!reads.empty()) {
            for (std::size_t i = 0; i < reads.size(); ++i) shares.push_back(shareOf(i + 1));
            const std::vector<ReadConnection*> connections = db_.readConnections(int(reads.size()));
            readersStart();
            threads.reserve(reads.size());
            for (std::size_t i = 0; i < reads.size(); ++i)
                threads.emplace_back([c = connections[i], commit, share = &shares[i], read = &reads[i]] {
                    embedded_store_detail::surveyOnReader(*c, commit, *share, *read);
                });
        }
        shareOf(0).survey(db_);
        for (auto& t : threads) t.join();
        for (std::size_t i = 0; i < reads.size(); ++i) {
            if (reads[i].error) std::rethrow_exception(reads[i].error);
            // A reader of a later commit: its share surveyed here.
            if (reads[i].stale) shares[i].survey(db_);
        }
    }
    entriesRead = 0;
    for (const auto& survey : surveys) entriesRead += qsizetype(std::max<qint64>(survey.entries, 0));
    for (std::size_t c = 0; c < collections.size(); ++c) {
        const QString& collection = collections[c];
        const QByteArray at = collection.toUtf8();
        const embedded_store_detail::CollectionSurvey& survey = surveys[c];
        const qint64 entries = survey.entries;
        if (entries <= 0) continue;
        const qint64 members = survey.members;
        if (entries == members && !survey.nested) {
            if (survey.split) {
                readInParts(collection, at, members, survey.offsets, survey.starts);
                continue;
            }
            handOver(collection, qsizetype(at.size()),
                     db_.statement("SELECT path, data, version FROM docs WHERE path > ?1 AND path < ?2 "
                                   "AND +collection = ?3")
                         .bindText(1, at + '/')
                         .bindText(2, at + '0')
                         .bindText(3, at));
        } else {
            handOver(collection, qsizetype(at.size()),
                     db_.statement("SELECT d.path, d.data, d.version FROM doc_fields f CROSS JOIN docs d "
                                   "ON d.path = f.path WHERE f.collection = ? AND f.field = ? AND f.kind = ? "
                                   "AND f.vkey = ?")
                         .bindText(1, at)
                         .bindText(2, fieldText)
                         .bind(3, kind)
                         .bindText(4, keyText));
        }
    }
}

QCoro::Task<> EmbeddedDocumentStore::forEach(Query q, FoundDocumentVisitor each) {
    runEach(q, each);
    co_return;
}

QCoro::Task<> EmbeddedDocumentStore::forEachStored(Query q, StoredRowVisitor each, FoundDocumentVisitor other) {
    runEach(q, other, &each);
    co_return;
}

QCoro::Task<> EmbeddedDocumentStore::forEachStoredInParts(Query q, std::shared_ptr<StoredRowSink> sink) {
    const StoredRowVisitor each = [&sink](const StoredRow& r) { sink->row(r); };
    const FoundDocumentVisitor other = [&sink](const FoundDocument& d) { sink->document(d); };
    runEach(q, other, &each, sink.get());
    co_return;
}

QCoro::Task<QuerySnapshot> EmbeddedDocumentStore::query(Query q, Source source) {
    auto snap = runQuery(q, false, nullptr);
    snap.fromCache = source == Source::Cache;
    for (auto& d : snap.docs) d.fromCache = snap.fromCache;
    co_return snap;
}

std::unique_ptr<ListenerRegistration> EmbeddedDocumentStore::listen(QString path, DocumentListener onSnapshot,
                                                                    ListenErrorHandler onError) {
    const quint64 id = nextListenerId_++;
    try {
        const auto snap = readChecked(path, Source::Default, nullptr);
        docListeners_.emplace(id, DocListener{path, std::move(onSnapshot), std::move(onError)});
        post([this, id, snap] {
            auto it = docListeners_.find(id);
            if (it != docListeners_.end() && it->second.onSnapshot) it->second.onSnapshot(snap);
        });
    } catch (const CloudException& e) {
        const CloudException error = e;
        post([onError, error] {
            if (onError) onError(error);
        });
    }
    return std::make_unique<Registration>(this, id);
}

std::unique_ptr<ListenerRegistration> EmbeddedDocumentStore::listenQuery(Query q, QueryListener onSnapshot,
                                                                         ListenErrorHandler onError) {
    const quint64 id = nextListenerId_++;
    try {
        QString sig;
        const auto snap = runQuery(q, false, &sig);
        queryListeners_.emplace(id, QueryListenerEntry{q, std::move(onSnapshot), std::move(onError), sig, {}});
        post([this, id, snap] {
            auto it = queryListeners_.find(id);
            if (it != queryListeners_.end() && it->second.onSnapshot) it->second.onSnapshot(snap);
        });
    } catch (const CloudException& e) {
        const CloudException error = e;
        post([onError, error] {
            if (onError) onError(error);
        });
    }
    return std::make_unique<Registration>(this, id);
}

void EmbeddedDocumentStore::unregister(quint64 id) {
    docListeners_.erase(id);
    queryListeners_.erase(id);
}

void EmbeddedDocumentStore::notify(const std::vector<Change>& changes) {
    for (const auto& change : changes) {
        for (const auto& [id, l] : docListeners_) {
            if (l.path != change.path) continue;
            DocumentSnapshot snap;
            snap.path = change.path;
            snap.id = paths::lastSegment(change.path);
            snap.exists = change.after.has_value();
            if (change.after) snap.data = *change.after;
            const quint64 lid = id;
            post([this, lid, snap] {
                auto it = docListeners_.find(lid);
                if (it == docListeners_.end()) return;
                try {
                    if (rules_) {
                        Reader reader(this, nullptr);
                        if (snap.exists) {
                            rules_->checkRead(auth_(), snap.path, snap.data, reader);
                        } else {
                            rules_->checkReadMissing(auth_(), snap.path, reader);
                        }
                    }
                } catch (const CloudException& e) {
                    auto handler = it->second.onError;
                    docListeners_.erase(it);
                    if (handler) handler(e);
                    return;
                }
                if (it->second.onSnapshot) it->second.onSnapshot(snap);
            });
        }
    }
    std::vector<quint64> failed;
    for (auto& entry : queryListeners_) {
        const quint64 id = entry.first;
        auto& l = entry.second;
        const bool touched =
            std::any_of(changes.begin(), changes.end(), [&](const Change& c) { return l.q.covers(c.path); });
        if (!touched) continue;
        const quint64 lid = id;
        QString sig;
        QuerySnapshot snap;
        try {
            snap = runQuery(l.q, false, &sig);
        } catch (const CloudException& e) {
            failed.push_back(lid);
            const auto handler = l.onError;
            const CloudException error = e;
            post([handler, error] {
                if (handler) handler(error);
            });
            continue;
        }
        if (sig == l.signature) continue;
        l.signature = sig;
        post([this, lid, snap] {
            auto it = queryListeners_.find(lid);
            if (it == queryListeners_.end()) return;
            if (it->second.onSnapshot) it->second.onSnapshot(snap);
        });
    }
    for (auto id : failed) queryListeners_.erase(id);
}

} // namespace qm::cloud
