#pragma once

// The SQLite file of the embedded cloud: one connection, WAL, numbered schema
// migrations, prepared statements with bound values only.

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm::cloud {

// The rows of one statement, read out at once.
class SqlRows {
public:
    bool next() { return ++at_ < static_cast<int>(rows_.size()); }
    QVariant value(int column) const { return rows_[static_cast<size_t>(at_)].value(column); }
    int size() const { return static_cast<int>(rows_.size()); }

private:
    friend class EmbeddedDatabase;
    std::vector<QVariantList> rows_;
    int at_ = -1;
};

// A statement of the hot paths prepared once on the SQLite handle itself
// (Qt SQL's binding costs more than the statement). Bind, step, read, reset.
class RawStatement {
public:
    RawStatement(void* db, const char* sql);
    ~RawStatement();
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;

    // Bound values are held by the statement until it is bound again after
    // its reset: SQLite reads them in place. Every use binds every value.
    RawStatement& bind(int index, const QString& text);
    RawStatement& bind(int index, const QByteArray& blob);
    RawStatement& bindText(int index, const QByteArray& utf8);
    // Text the caller keeps unchanged until the statement's reset (not held).
    RawStatement& bindView(int index, const char* utf8, qsizetype size);
    RawStatement& bind(int index, qint64 number);
    // True while a row is there; throws CloudException on failure.
    bool step();
    // Runs to the end and resets.
    void run();
    void reset();
    QByteArray blobAt(int column) const;
    // The column's bytes as SQLite holds them, valid until the next step or reset.
    const char* blobData(int column) const;
    qsizetype blobSize(int column) const;
    QString textAt(int column) const;
    qint64 intAt(int column) const;

    // Resets the statement when the reading of its rows ends, also by an exception.
    class Rows {
    public:
        explicit Rows(RawStatement& st) : st_(st) {}
        ~Rows() { st_.reset(); }
        Rows(const Rows&) = delete;
        Rows& operator=(const Rows&) = delete;
        bool next() { return st_.step(); }
        RawStatement& operator*() { return st_; }
        RawStatement* operator->() { return &st_; }

    private:
        RawStatement& st_;
    };

private:
    void hold(const QByteArray& bytes);
    void* db_;
    void* stmt_ = nullptr;
    std::vector<QByteArray> held_;
    bool stale_ = false;
};

// A read-only connection of the database's file for one thread's part of a
// read: used by one thread at a time, its statements its own.
class ReadConnection {
public:
    // Throws CloudException as the database's own opening does.
    explicit ReadConnection(const QString& filePath);
    ~ReadConnection();
    ReadConnection(const ReadConnection&) = delete;
    ReadConnection& operator=(const ReadConnection&) = delete;

    // Prepared once per text (found by the text's address); read its rows
    // through RawStatement::Rows.
    RawStatement& statement(const char* sql);

private:
    void* handle_ = nullptr;
    std::vector<std::pair<const char*, std::unique_ptr<RawStatement>>> statements_;
};

// Ends a read transaction on `c`: nothing was written, so ending it only
// gives the read lock back; a failed COMMIT rolls back.
template <typename Connection>
void endRead(Connection& c) noexcept {
    try {
        c.statement("COMMIT").run();
    } catch (...) {
        try {
            c.statement("ROLLBACK").run();
        } catch (...) {}
    }
}

class EmbeddedDatabase {
public:
    // Opens (creating when needed, private to the user) and migrates the file;
    // throws CloudException, with the code "data-loss" only when SQLite proves
    // the file damaged.
    explicit EmbeddedDatabase(const QString& filePath);
    ~EmbeddedDatabase();
    EmbeddedDatabase(const EmbeddedDatabase&) = delete;
    EmbeddedDatabase& operator=(const EmbeddedDatabase&) = delete;

    const QString& filePath() const { return filePath_; }
    int schemaVersion();
    static int latestSchemaVersion();

    // A prepared statement (cached by text); bind with addBindValue.
    QSqlQuery prepare(const QString& sql);
    // Runs a cached prepared statement with the values bound in order; throws on
    // failure. Read its rows before running the same text again.
    SqlRows exec(const QString& sql, std::initializer_list<QVariant> values = {});
    void execOrThrow(QSqlQuery& q);

    // BEGIN IMMEDIATE ... COMMIT; a Tx that is destroyed without commit rolls back.
    class Tx {
    public:
        explicit Tx(EmbeddedDatabase& db);
        ~Tx();
        void commit();
        Tx(const Tx&) = delete;
        Tx& operator=(const Tx&) = delete;

    private:
        EmbeddedDatabase& db_;
        bool done_ = false;
    };
    bool inTransaction() const { return depth_ > 0; }

    // The state of the file as the open read sees it: equal stamps, equal
    // documents. Counts the commits of other connections (SQLite's data
    // version) and the rows this one changed. Taken inside a ReadTx; none
    // while a write transaction is open (its rows may yet roll back).
    struct DataStamp {
        qint64 dataVersion = 0;
        qint64 changes = 0;
        bool operator==(const DataStamp&) const = default;
    };
    std::optional<DataStamp> dataStamp();

    // BEGIN ... COMMIT around reads: every statement inside reads one snapshot
    // under one read lock, instead of taking and dropping its own. Inside
    // another transaction (or another ReadTx) it adds nothing.
    class ReadTx {
    public:
        explicit ReadTx(EmbeddedDatabase& db);
        ~ReadTx();
        ReadTx(const ReadTx&) = delete;
        ReadTx& operator=(const ReadTx&) = delete;

    private:
        EmbeddedDatabase& db_;
        bool began_ = false;
    };

    // The write path's statements.
    enum class Hot { UpsertDoc, InsertField, DeleteFields, DeleteDoc, ReadDoc, Count };
    RawStatement& hot(Hot which);
    // A statement prepared once per text (a literal: it is found again by its
    // address first). Read its rows through RawStatement::Rows; the same text
    // is not run again while its rows are read.
    RawStatement& statement(const char* sql);

    // Up to `n` read connections of the file, opened when first asked for
    // and kept until this one closes.
    std::vector<ReadConnection*> readConnections(int n);

private:
    static constexpr int kBusyTimeoutMs = 5000;
    static constexpr std::size_t kSeenAddresses = 32;
    void migrate();
    void installFunctions();
    void enterWalMode();
    QString filePath_;
    QString connection_;
    int depth_ = 0;
    int readDepth_ = 0;
    QHash<QString, QSqlQuery> cache_;
    void* handle_ = nullptr;
    std::unique_ptr<RawStatement> hot_[static_cast<int>(Hot::Count)];
    std::unordered_map<std::string, std::unique_ptr<RawStatement>> statements_;
    // The texts' addresses seen so far, each with its statement's entry.
    struct Seen {
        const char* sql;
        const std::string* text;
        RawStatement* statement;
    };
    std::vector<Seen> seen_;
    std::vector<std::unique_ptr<ReadConnection>> readers_;
};

} // namespace qm::cloud
