#include "platform/cloud/embedded/embedded_database.h"

#include "platform/cloud/cloud_types.h"
#include "core/utils/private_file.h"

#include <sqlite3.h>

#include <algorithm>

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QThread>
#include <QCryptographicHash>
#include <QSqlDriver>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>

namespace qm::cloud {

namespace {

QAtomicInt gConnectionSeq;

// Numbered migrations: entry i brings the schema from version i to i + 1.
const std::vector<std::vector<const char*>>& migrations() {
    static const std::vector<std::vector<const char*>> steps = {
        {
            "CREATE TABLE docs(path TEXT PRIMARY KEY, collection TEXT NOT NULL, id TEXT NOT NULL,"
            " data BLOB NOT NULL, version INTEGER NOT NULL, updated_ms INTEGER NOT NULL) WITHOUT ROWID",
            "CREATE INDEX docs_by_collection ON docs(collection, id)",
            "CREATE TABLE doc_fields(collection TEXT NOT NULL, field TEXT NOT NULL, kind INTEGER NOT NULL,"
            " vkey TEXT NOT NULL, path TEXT NOT NULL)",
            "CREATE INDEX doc_fields_lookup ON doc_fields(collection, field, kind, vkey)",
            "CREATE INDEX doc_fields_by_path ON doc_fields(path)",
            "CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)",
            "INSERT INTO meta(key, value) VALUES ('commit_seq', 0)",
            "CREATE TABLE accounts(uid TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL,"
            " password_hash TEXT NOT NULL, created_ms INTEGER NOT NULL, disabled INTEGER NOT NULL DEFAULT 0)",
            "CREATE TABLE sessions(token_hash TEXT PRIMARY KEY, uid TEXT NOT NULL, created_ms INTEGER NOT NULL)",
            "CREATE INDEX sessions_by_uid ON sessions(uid)",
            "CREATE TABLE device_state(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
            "CREATE TABLE password_reset_requests(id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL,"
            " requested_ms INTEGER NOT NULL)",
            "CREATE TABLE files(path TEXT PRIMARY KEY, content_type TEXT NOT NULL, data BLOB NOT NULL,"
            " updated_ms INTEGER NOT NULL)",
            "CREATE TABLE tunnel_addresses(address INTEGER PRIMARY KEY, router_id TEXT NOT NULL UNIQUE)",
        },
        {
            // Router secrets are no longer indexed; the session token is kept as its digest.
            "DELETE FROM doc_fields WHERE collection = 'routers' AND field IN ('password', 'private_key')",
            "UPDATE device_state SET key = 'session_token_digest', value = lower(hex(sha256_text(value)))"
            " WHERE key = 'session_token'",
        },
        {
            // The field index as one clustered key: two B-trees written per entry instead of three.
            "CREATE TABLE doc_fields_new(collection TEXT NOT NULL, field TEXT NOT NULL, kind INTEGER NOT NULL,"
            " vkey TEXT NOT NULL, path TEXT NOT NULL, PRIMARY KEY(collection, field, kind, vkey, path)) WITHOUT ROWID",
            "INSERT OR IGNORE INTO doc_fields_new SELECT collection, field, kind, vkey, path FROM doc_fields",
            "DROP TABLE doc_fields",
            "ALTER TABLE doc_fields_new RENAME TO doc_fields",
            "CREATE INDEX doc_fields_by_path ON doc_fields(path)",
        },
        {
            // Collection-group queries: documents by their collection's own name, index entries by value.
            "ALTER TABLE docs ADD COLUMN id_collection TEXT NOT NULL DEFAULT ''",
            "UPDATE docs SET id_collection = replace(collection, rtrim(collection, replace(collection, '/', '')), '')",
            "CREATE INDEX docs_by_collection_id ON docs(id_collection)",
            "CREATE INDEX doc_fields_by_value ON doc_fields(field, kind, vkey)",
        },
    };
    return steps;
}

// SQLite's own word that the file is damaged or no database at all.
bool provesCorruption(const QSqlError& err) {
    bool ok = false;
    const int code = err.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */);
}

[[noreturn]] void fail(const QString& what, const QSqlError& err) {
    throw documentError(provesCorruption(err) ? codes::kDataLoss : codes::kInternal,
                        what + QStringLiteral(": ") + err.text());
}

} // namespace

EmbeddedDatabase::EmbeddedDatabase(const QString& filePath) : filePath_(filePath) {
    const QString folder = QFileInfo(filePath).absolutePath();
    qm::makePrivateFolder(folder);
    // The store is the user's alone; SQLite gives its -wal and -shm files the same mode.
    qm::makePrivateDatabaseFile(filePath);
    connection_ = QStringLiteral("qm_cloud_%1").arg(gConnectionSeq.fetchAndAddRelaxed(1));
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(filePath);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open()) fail(QStringLiteral("Cannot open the cloud store ") + filePath, db.lastError());
    installFunctions();
    enterWalMode();
    exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    // Pages are read into SQLite's own cache (8 MB, its default keeps 2 MB),
    // not through a mapping of the file: every mapped page a read touches
    // stays resident with the program.
    exec(QStringLiteral("PRAGMA cache_size=-8192"));
    exec(QStringLiteral("PRAGMA mmap_size=0"));
    migrate();
}

// A new file's switch to WAL needs the file to itself, and SQLite answers
// "busy" at once, without its busy wait, while another process opens the same
// new file: wait for it as long as the busy wait would.
void EmbeddedDatabase::enterWalMode() {
    const QDeadlineTimer deadline(kBusyTimeoutMs);
    for (unsigned long pauseMs = 1;; pauseMs = std::min(pauseMs * 2, 50UL)) {
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        if (q.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) return;
        bool ok = false;
        const bool busy = (q.lastError().nativeErrorCode().toInt(&ok) & 0xff) == SQLITE_BUSY && ok;
        if (!busy || deadline.hasExpired()) fail(QStringLiteral("A statement failed"), q.lastError());
        QThread::msleep(pauseMs);
    }
}

void EmbeddedDatabase::installFunctions() {
    auto db = QSqlDatabase::database(connection_, false);
    auto* handle = *static_cast<sqlite3* const*>(db.driver()->handle().constData());
    handle_ = handle;
    sqlite3_create_function(
        handle, "sha256_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        [](sqlite3_context* ctx, int, sqlite3_value** argv) {
            const auto* text = sqlite3_value_text(argv[0]);
            const int n = sqlite3_value_bytes(argv[0]);
            const QByteArray digest = QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(text), n),
                                                               QCryptographicHash::Sha256);
            sqlite3_result_blob(ctx, digest.constData(), digest.size(), SQLITE_TRANSIENT);
        },
        nullptr, nullptr);
}

EmbeddedDatabase::~EmbeddedDatabase() {
    readers_.clear();
    for (auto& h : hot_) h.reset();
    statements_.clear();
    cache_.clear();
    {
        auto db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

namespace {

[[noreturn]] void failRaw(void* db, const char* what) {
    auto* h = static_cast<sqlite3*>(db);
    const int code = sqlite3_errcode(h) & 0xff;
    const bool damaged = code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    throw documentError(damaged ? codes::kDataLoss : codes::kInternal,
                        QLatin1String(what) + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(h)));
}

} // namespace

RawStatement::RawStatement(void* db, const char* sql) : db_(db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(static_cast<sqlite3*>(db), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        failRaw(db, "Cannot prepare a statement");
    stmt_ = stmt;
}

RawStatement::~RawStatement() { sqlite3_finalize(static_cast<sqlite3_stmt*>(stmt_)); }

RawStatement& RawStatement::bind(int index, const QString& text) {
    // The file is UTF-8: text bound as UTF-8 saves SQLite its own conversion.
    return bindText(index, text.toUtf8());
}

RawStatement& RawStatement::bindText(int index, const QByteArray& utf8) {
    hold(utf8);
    const QByteArray& kept = held_.back();
    sqlite3_bind_text(static_cast<sqlite3_stmt*>(stmt_), index, kept.constData(), static_cast<int>(kept.size()),
                      SQLITE_STATIC);
    return *this;
}

RawStatement& RawStatement::bindView(int index, const char* utf8, qsizetype size) {
    sqlite3_bind_text(static_cast<sqlite3_stmt*>(stmt_), index, size ? utf8 : "", static_cast<int>(size),
                      SQLITE_STATIC);
    return *this;
}

RawStatement& RawStatement::bind(int index, const QByteArray& blob) {
    hold(blob);
    const QByteArray& kept = held_.back();
    // A blob of no bytes is still a blob, not null.
    sqlite3_bind_blob(static_cast<sqlite3_stmt*>(stmt_), index, kept.isNull() ? "" : kept.constData(),
                      static_cast<int>(kept.size()), SQLITE_STATIC);
    return *this;
}

RawStatement& RawStatement::bind(int index, qint64 number) {
    sqlite3_bind_int64(static_cast<sqlite3_stmt*>(stmt_), index, number);
    return *this;
}

bool RawStatement::step() {
    const int rc = sqlite3_step(static_cast<sqlite3_stmt*>(stmt_));
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    sqlite3_reset(static_cast<sqlite3_stmt*>(stmt_));
    failRaw(db_, "A statement failed");
}

void RawStatement::run() {
    while (step()) {}
    reset();
}

void RawStatement::reset() {
    sqlite3_reset(static_cast<sqlite3_stmt*>(stmt_));
    // The bound values stay held until the next binding (which binds every
    // value again): no value SQLite still points at is freed.
    stale_ = true;
}

void RawStatement::hold(const QByteArray& bytes) {
    if (stale_) {
        held_.clear();
        stale_ = false;
    }
    held_.push_back(bytes);
}

QByteArray RawStatement::blobAt(int column) const {
    auto* st = static_cast<sqlite3_stmt*>(stmt_);
    const void* data = sqlite3_column_blob(st, column);
    return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(st, column));
}

const char* RawStatement::blobData(int column) const {
    return static_cast<const char*>(sqlite3_column_blob(static_cast<sqlite3_stmt*>(stmt_), column));
}

qsizetype RawStatement::blobSize(int column) const {
    return sqlite3_column_bytes(static_cast<sqlite3_stmt*>(stmt_), column);
}

QString RawStatement::textAt(int column) const {
    // The file is UTF-8: one conversion, from SQLite's own bytes.
    auto* st = static_cast<sqlite3_stmt*>(stmt_);
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(st, column));
}

qint64 RawStatement::intAt(int column) const { return sqlite3_column_int64(static_cast<sqlite3_stmt*>(stmt_), column); }

RawStatement& EmbeddedDatabase::hot(Hot which) {
    static const char* const kSql[] = {
        "INSERT INTO docs(path, collection, id, data, version, updated_ms, id_collection) VALUES(?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(path) DO UPDATE SET data = excluded.data, version = excluded.version, "
        "updated_ms = excluded.updated_ms",
        "INSERT OR IGNORE INTO doc_fields(collection, field, kind, vkey, path) VALUES(?, ?, ?, ?, ?)",
        "DELETE FROM doc_fields WHERE path = ?",
        "DELETE FROM docs WHERE path = ?",
        "SELECT data, version FROM docs WHERE path = ?",
    };
    auto& slot = hot_[static_cast<int>(which)];
    if (!slot) slot = std::make_unique<RawStatement>(handle_, kSql[static_cast<int>(which)]);
    return *slot;
}

RawStatement& EmbeddedDatabase::statement(const char* sql) {
    // By the text's address, without hashing it; the text is still compared.
    for (const Seen& s : seen_) {
        if (s.sql == sql && *s.text == sql) return *s.statement;
    }
    auto it = statements_.find(sql);
    if (it == statements_.end()) it = statements_.emplace(sql, std::make_unique<RawStatement>(handle_, sql)).first;
    if (seen_.size() < kSeenAddresses) seen_.push_back({sql, &it->first, it->second.get()});
    return *it->second;
}

ReadConnection::ReadConnection(const QString& filePath) {
    sqlite3* h = nullptr;
    const int rc = sqlite3_open_v2(filePath.toUtf8().constData(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    handle_ = h;
    if (rc != SQLITE_OK) {
        const bool damaged = (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
        const QString why = h ? QString::fromUtf8(sqlite3_errmsg(h)) : QStringLiteral("out of memory");
        sqlite3_close(h);
        handle_ = nullptr;
        throw documentError(damaged ? codes::kDataLoss : codes::kInternal,
                            QStringLiteral("Cannot open the cloud store ") + filePath + QStringLiteral(": ") + why);
    }
    sqlite3_busy_timeout(h, 5000);
    // A part's rows are read once: a small cache, no mapping (as the database's own).
    for (const char* sql : {"PRAGMA cache_size=-2048", "PRAGMA mmap_size=0"}) {
        RawStatement::Rows rows(statement(sql));
        while (rows.next()) {}
    }
}

ReadConnection::~ReadConnection() {
    statements_.clear();
    sqlite3_close(static_cast<sqlite3*>(handle_));
}

RawStatement& ReadConnection::statement(const char* sql) {
    for (auto& [text, st] : statements_) {
        if (text == sql) return *st;
    }
    return *statements_.emplace_back(sql, std::make_unique<RawStatement>(handle_, sql)).second;
}

std::vector<ReadConnection*> EmbeddedDatabase::readConnections(int n) {
    while (int(readers_.size()) < n) readers_.push_back(std::make_unique<ReadConnection>(filePath_));
    std::vector<ReadConnection*> out;
    for (int i = 0; i < n; ++i) out.push_back(readers_[std::size_t(i)].get());
    return out;
}

std::optional<EmbeddedDatabase::DataStamp> EmbeddedDatabase::dataStamp() {
    if (depth_ > 0 || readDepth_ == 0) return std::nullopt;
    auto* h = static_cast<sqlite3*>(handle_);
    if (sqlite3_txn_state(h, "main") != SQLITE_TXN_READ) {
        // The pragma takes the read lock of an open ReadTx that has not read yet.
        RawStatement::Rows rows(statement("PRAGMA data_version"));
        if (!rows.next()) return std::nullopt;
    }
    // The pager's count of the file's changes as the open read found it
    // (other connections' commits and this one's).
    unsigned int version = 0;
    if (sqlite3_file_control(h, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return std::nullopt;
    DataStamp stamp;
    stamp.dataVersion = version;
    stamp.changes = sqlite3_total_changes64(h);
    return stamp;
}

int EmbeddedDatabase::latestSchemaVersion() { return static_cast<int>(migrations().size()); }

int EmbeddedDatabase::schemaVersion() {
    auto q = exec(QStringLiteral("PRAGMA user_version"));
    return q.next() ? q.value(0).toInt() : 0;
}

void EmbeddedDatabase::migrate() {
    const int want = latestSchemaVersion();
    if (schemaVersion() == want) return;
    // The version is read again under the write lock: another process opening
    // the same new file may have migrated it in the meantime.
    Tx tx(*this);
    const int have = schemaVersion();
    if (have > want) {
        throw documentError(codes::kFailedPrecondition,
                            QStringLiteral("The cloud store %1 has schema %2, newer than this program's %3")
                                .arg(filePath_)
                                .arg(have)
                                .arg(want));
    }
    for (int v = have; v < want; ++v) {
        for (const char* sql : migrations()[static_cast<size_t>(v)]) exec(QString::fromLatin1(sql));
    }
    exec(QStringLiteral("PRAGMA user_version=%1").arg(want));
    tx.commit();
}

QSqlQuery EmbeddedDatabase::prepare(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.prepare(sql)) fail(QStringLiteral("Cannot prepare a statement"), q.lastError());
    return q;
}

void EmbeddedDatabase::execOrThrow(QSqlQuery& q) {
    if (!q.exec()) fail(QStringLiteral("A statement failed"), q.lastError());
}

SqlRows EmbeddedDatabase::exec(const QString& sql, std::initializer_list<QVariant> values) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) it = cache_.insert(sql, prepare(sql));
    QSqlQuery& q = it.value();
    int i = 0;
    for (const auto& v : values) q.bindValue(i++, v);
    execOrThrow(q);
    SqlRows rows;
    if (q.isSelect()) {
        const int columns = q.record().count();
        while (q.next()) {
            QVariantList row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c) row.append(q.value(c));
            rows.rows_.push_back(std::move(row));
        }
    }
    q.finish();
    return rows;
}

EmbeddedDatabase::ReadTx::ReadTx(EmbeddedDatabase& db) : db_(db) {
    if (db_.depth_ > 0 || db_.readDepth_ > 0) return;
    db_.statement("BEGIN").run();
    db_.readDepth_ = 1;
    began_ = true;
}

EmbeddedDatabase::ReadTx::~ReadTx() {
    if (!began_) return;
    db_.readDepth_ = 0;
    endRead(db_);
}

EmbeddedDatabase::Tx::Tx(EmbeddedDatabase& db) : db_(db) {
    if (db_.depth_ > 0 || db_.readDepth_ > 0) {
        throw documentError(codes::kInternal, QStringLiteral("Nested cloud store transaction"));
    }
    db_.exec(QStringLiteral("BEGIN IMMEDIATE"));
    db_.depth_ = 1;
}

EmbeddedDatabase::Tx::~Tx() {
    if (!done_) {
        try {
            db_.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {}
        db_.depth_ = 0;
    }
}

void EmbeddedDatabase::Tx::commit() {
    db_.exec(QStringLiteral("COMMIT"));
    done_ = true;
    db_.depth_ = 0;
}

} // namespace qm::cloud
