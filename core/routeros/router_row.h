#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDebug>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace qm {

// One reply row: attribute name (without the leading "=") to value.
//
// A row of an API reply stays in its compact form: its words' bytes in a block
// shared by every row of the reply, turned into text only when a value is read.
// A row made from a map (the relay bridge's JSON, tests, a caller's edit) holds
// that map. Either way it reads like a QVariantMap: a repeated name keeps its
// last value, keys() are sorted, and the values of an API row are text.
class RouterRow {
public:
    RouterRow() = default;
    RouterRow(QVariantMap map) : map_(std::move(map)) {}
    RouterRow(std::initializer_list<std::pair<QString, QVariant>> fields) : map_(fields) {}

    // The row whose fields start at `at` in a block made by RouterRowBlock.
    static RouterRow fromBlock(QByteArray block, quint32 at);

    operator QVariantMap() const { return toMap(); }
    QVariantMap toMap() const;

    bool contains(const QString& key) const;
    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
    QVariant operator[](const QString& key) const { return value(key); }
    // Edits turn a compact row into a map first.
    QVariant& operator[](const QString& key);
    void insert(const QString& key, const QVariant& value);
    qsizetype remove(const QString& key);

    bool isEmpty() const;
    qsizetype size() const;
    qsizetype count() const { return size(); }
    QStringList keys() const;
    // The names as the router gave them, each once where it first came; a row
    // made from a map has no such order and gives its sorted keys.
    QStringList keysAsGiven() const;

    // The value as text ("" when absent; a boolean as "true"/"false").
    QString text(const QString& key) const;

    friend bool operator==(const RouterRow& a, const RouterRow& b) { return a.toMap() == b.toMap(); }
    friend bool operator!=(const RouterRow& a, const RouterRow& b) { return !(a == b); }
    friend bool operator==(const RouterRow& a, const QVariantMap& b) { return a.toMap() == b; }
    friend bool operator!=(const RouterRow& a, const QVariantMap& b) { return !(a == b); }
    friend bool operator==(const QVariantMap& a, const RouterRow& b) { return a == b.toMap(); }
    friend bool operator!=(const QVariantMap& a, const RouterRow& b) { return !(a == b); }

private:
    bool compact() const { return !block_.isNull(); }
    void materialize();
    // The raw value of the last field named `key`; false when there is none.
    bool findRaw(QStringView key, QByteArrayView& value) const;

    friend class RouterRowBlock;

    QByteArray block_;
    quint32 at_ = 0;
    QVariantMap map_;
};

using RouterRows = QList<RouterRow>;

QDebug operator<<(QDebug debug, const RouterRow& row);

// The rows as maps, for code that works on maps.
QList<QVariantMap> rowMaps(const RouterRows& rows);

// Builds the compact rows of one reply: each row's "=name=value" words are
// appended to one block as the wire frames them (a byte count, then each word
// with its length prefix), so a decoded sentence goes in with one copy.
// The block of the last reply is taken up again by the next one once none of
// its rows is left, so a client reading replies of a like size allocates none.
class RouterRowBlock {
public:
    // A spare block larger than this is let go rather than kept for the next reply.
    static constexpr qsizetype kKeepAtMost = 8 * 1024 * 1024;

    // Appends a row of the given raw attribute names and values.
    void addRow(const std::vector<std::pair<QByteArrayView, QByteArrayView>>& fields);
    // Appends a row of the "=name=value" words among `words` (others are left out).
    void addWords(const std::vector<QByteArrayView>& words);
    // Appends a row of words already framed (each with its length prefix);
    // words that do not start with "=" are skipped when the row is read.
    void addFramed(QByteArrayView framed) {
        char* p = openRow(framed.size());
        if (!framed.isEmpty()) std::memcpy(p, framed.data(), static_cast<size_t>(framed.size()));
    }
    // Room for the rows of a reply of which `framedBytes` have come so far
    // (all of the reply's rows, not only those still to come).
    void reserveFor(qint64 framedBytes);
    qsizetype rowCount() const { return static_cast<qsizetype>(starts_.size()); }
    qsizetype byteCount() const { return used_; }
    qsizetype capacity() const { return block_.capacity(); }
    // The rows so far; the builder starts over empty.
    RouterRows take();

private:
    // Starts a reply's block: the spare one when nothing holds it any more.
    void begin(qsizetype need);
    void grow(qsizetype need);
    // Starts a row of `bytes` bytes of words; returns where they go.
    char* openRow(qsizetype bytes) {
        const qsizetype at = used_;
        if (block_.size() < at + 4 + bytes) grow(at + 4 + bytes);
        used_ = at + 4 + bytes;
        char* p = block_.data() + at;
        const auto length = static_cast<quint32>(bytes);
        std::memcpy(p, &length, sizeof length);
        starts_.push_back(static_cast<quint32>(at));
        return p + 4;
    }

    // While rows are added the block is sized to its capacity; used_ bytes
    // of it hold rows, and take() cuts it to them.
    QByteArray block_;
    qsizetype used_ = 0;
    // The block of the last reply, shared with its rows while they live.
    QByteArray spare_;
    std::vector<quint32> starts_;
};

} // namespace qm

Q_DECLARE_TYPEINFO(qm::RouterRow, Q_RELOCATABLE_TYPE);
