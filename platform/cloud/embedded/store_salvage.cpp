#include "platform/cloud/embedded/store_salvage.h"

#include "platform/cloud/cloud_log.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <optional>

namespace qm::cloud {

namespace store_salvage_detail {
namespace {

constexpr uchar kTableInterior = 0x05;
constexpr uchar kTableLeaf = 0x0d;
constexpr uchar kIndexInterior = 0x02;
constexpr uchar kIndexLeaf = 0x0a;
// No stored value of ours comes near this; a larger size is a torn cell.
constexpr quint64 kLargestPayload = 256u * 1024u * 1024u;

quint32 be16(const uchar* p) { return (quint32(p[0]) << 8) | p[1]; }
quint32 be32(const uchar* p) { return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]; }

// The bytes used, or 0 when the varint runs past `end`.
int readVarint(const uchar* p, const uchar* end, quint64* out) {
    quint64 v = 0;
    for (int i = 0; i < 9; ++i) {
        if (p + i >= end) return 0;
        if (i == 8) {
            *out = (v << 8) | p[i];
            return 9;
        }
        v = (v << 7) | (p[i] & 0x7f);
        if (!(p[i] & 0x80)) {
            *out = v;
            return i + 1;
        }
    }
    return 0;
}

class Pages {
public:
    explicit Pages(const QByteArray& file) : data_(reinterpret_cast<const uchar*>(file.constData())) {
        if (file.size() < 100 || !file.startsWith(QByteArrayLiteral("SQLite format 3\0"))) return;
        quint32 size = be16(data_ + 16);
        if (size == 1) size = 65536;
        if (size < 512 || size > 65536 || (size & (size - 1)) != 0) return;
        const quint32 reserved = data_[20];
        if (reserved >= size - 480) return;
        pageSize_ = int(size);
        usable_ = int(size - reserved);
        count_ = file.size() / pageSize_;
        inHeader_ = be32(data_ + 28);
        utf16_ = be32(data_ + 56) == 2 || be32(data_ + 56) == 3;
        owned_.assign(std::size_t(count_ + 1), false);
    }

    bool valid() const { return pageSize_ > 0; }
    qint64 count() const { return count_; }
    qint64 inHeader() const { return inHeader_; }
    int usable() const { return usable_; }
    bool utf16() const { return utf16_; }
    const uchar* page(qint64 n) const { return n >= 1 && n <= count_ ? data_ + (n - 1) * pageSize_ : nullptr; }
    // The page's b-tree header: after the file header on page 1.
    const uchar* header(qint64 n) const {
        const uchar* p = page(n);
        return p ? p + (n == 1 ? 100 : 0) : nullptr;
    }
    const uchar* end(qint64 n) const { return page(n) + usable_; }
    bool owned(qint64 n) const { return n >= 1 && n <= count_ && owned_[std::size_t(n)]; }
    // False when it was claimed before (a loop, or two trees naming one page).
    bool claim(qint64 n) {
        if (n < 1 || n > count_ || owned_[std::size_t(n)]) return false;
        owned_[std::size_t(n)] = true;
        return true;
    }

private:
    const uchar* data_;
    int pageSize_ = 0;
    int usable_ = 0;
    qint64 count_ = 0;
    qint64 inHeader_ = 0;
    bool utf16_ = false;
    std::vector<bool> owned_;
};

// One cell's payload, the overflow chain followed; none when a byte of it is missing.
std::optional<QByteArray> payloadOf(Pages& pages, const uchar* local, const uchar* pageEnd, quint64 total,
                                    bool tableLeaf) {
    if (total > kLargestPayload) return std::nullopt;
    const quint64 u = quint64(pages.usable());
    const quint64 x = tableLeaf ? u - 35 : ((u - 12) * 64 / 255) - 23;
    const quint64 m = ((u - 12) * 32 / 255) - 23;
    quint64 here = total;
    if (total > x) {
        const quint64 k = m + ((total - m) % (u - 4));
        here = k <= x ? k : m;
    }
    const bool overflows = here < total;
    if (local + here + (overflows ? 4 : 0) > pageEnd) return std::nullopt;
    QByteArray out(reinterpret_cast<const char*>(local), qsizetype(here));
    if (!overflows) return out;
    out.reserve(qsizetype(total));
    qint64 next = be32(local + here);
    quint64 left = total - here;
    while (left > 0) {
        const uchar* p = pages.page(next);
        if (!p || !pages.claim(next)) return std::nullopt;
        const quint64 chunk = std::min(left, u - 4);
        out.append(reinterpret_cast<const char*>(p + 4), qsizetype(chunk));
        left -= chunk;
        next = be32(p);
    }
    return out;
}

std::optional<QVariantList> decodeRecord(const QByteArray& record, bool utf16) {
    const auto* p = reinterpret_cast<const uchar*>(record.constData());
    const uchar* end = p + record.size();
    quint64 headerSize = 0;
    int n = readVarint(p, end, &headerSize);
    if (n == 0 || headerSize < quint64(n) || headerSize > quint64(record.size())) return std::nullopt;
    std::vector<quint64> types;
    for (const uchar* at = p + n; at < p + headerSize;) {
        quint64 t = 0;
        const int used = readVarint(at, p + headerSize, &t);
        if (used == 0 || t == 10 || t == 11) return std::nullopt;
        types.push_back(t);
        at += used;
    }
    QVariantList values;
    const uchar* body = p + headerSize;
    for (const quint64 t : types) {
        static const int kIntBytes[] = {0, 1, 2, 3, 4, 6, 8};
        if (t == 0) {
            values << QVariant();
        } else if (t <= 6) {
            const int bytes = kIntBytes[t];
            if (body + bytes > end) return std::nullopt;
            qint64 v = (body[0] & 0x80) ? -1 : 0;
            for (int i = 0; i < bytes; ++i) v = qint64(quint64(v) << 8) | body[i];
            values << QVariant(v);
            body += bytes;
        } else if (t == 7) {
            if (body + 8 > end) return std::nullopt;
            quint64 bits = 0;
            for (int i = 0; i < 8; ++i) bits = (bits << 8) | body[i];
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            values << QVariant(d);
            body += 8;
        } else if (t == 8 || t == 9) {
            values << QVariant(qint64(t == 9 ? 1 : 0));
        } else {
            const quint64 size = (t - 12) / 2;
            if (size > quint64(end - body)) return std::nullopt;
            const auto* bytes = reinterpret_cast<const char*>(body);
            if (t % 2 == 0)
                values << QVariant(QByteArray(bytes, qsizetype(size)));
            else if (utf16)
                values << QVariant(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes), qsizetype(size / 2)));
            else
                values << QVariant(QString::fromUtf8(bytes, qsizetype(size)));
            body += size;
        }
    }
    return values;
}

// Pages whose cells hold records: table leaves, and both kinds of index page
// (an index tree keeps each of its entries once, in a leaf or between two children).
bool holdsRecords(uchar type) { return type == kTableLeaf || type == kIndexLeaf || type == kIndexInterior; }

// The records of one page, each that is whole.
std::vector<SalvagedRow> pageRows(Pages& pages, qint64 n) {
    std::vector<SalvagedRow> rows;
    const uchar* h = pages.header(n);
    const uchar* pageStart = pages.page(n);
    const uchar* pageEnd = pages.end(n);
    const bool table = h[0] == kTableLeaf;
    const bool interior = h[0] == kIndexInterior;
    const quint32 cells = be16(h + 3);
    const uchar* pointers = h + (interior ? 12 : 8);
    if (pointers + 2 * cells > pageEnd) return rows;
    for (quint32 i = 0; i < cells; ++i) {
        const quint32 offset = be16(pointers + 2 * i);
        const uchar* cell = pageStart + offset + (interior ? 4 : 0);
        if (cell < pointers + 2 * cells || cell >= pageEnd) continue;
        quint64 total = 0;
        int used = readVarint(cell, pageEnd, &total);
        if (used == 0) continue;
        cell += used;
        quint64 rowid = 0;
        if (table) {
            used = readVarint(cell, pageEnd, &rowid);
            if (used == 0) continue;
            cell += used;
        }
        const auto payload = payloadOf(pages, cell, pageEnd, total, table);
        if (!payload) continue;
        auto values = decodeRecord(*payload, pages.utf16());
        if (!values) continue;
        rows.push_back({qint64(rowid), std::move(*values)});
    }
    return rows;
}

// The pages of the tree at `root` that hold records, as far as its pages are there.
std::vector<qint64> treePages(Pages& pages, qint64 root, bool tableTree) {
    std::vector<qint64> leaves;
    std::vector<qint64> todo{root};
    const uchar interior = tableTree ? kTableInterior : kIndexInterior;
    const uchar leaf = tableTree ? kTableLeaf : kIndexLeaf;
    while (!todo.empty()) {
        const qint64 n = todo.back();
        todo.pop_back();
        const uchar* h = pages.header(n);
        if (!h || pages.owned(n) || (h[0] != interior && h[0] != leaf)) continue;
        pages.claim(n);
        if (holdsRecords(h[0])) leaves.push_back(n);
        if (h[0] == leaf) continue;
        const quint32 cells = be16(h + 3);
        const uchar* pointers = h + 12;
        const uchar* pageEnd = pages.end(n);
        if (pointers + 2 * cells > pageEnd) continue;
        todo.push_back(be32(h + 8));
        for (quint32 i = 0; i < cells; ++i) {
            const uchar* cell = pages.page(n) + be16(pointers + 2 * i);
            if (cell < pointers + 2 * cells || cell + 4 > pageEnd) continue;
            todo.push_back(be32(cell));
        }
    }
    return leaves;
}

// The free pages are no table's: their bytes may be rows deleted long ago.
void claimFreePages(Pages& pages) {
    qint64 trunk = be32(pages.page(1) + 32);
    while (const uchar* p = pages.page(trunk)) {
        if (!pages.claim(trunk)) break;
        const quint32 listed = std::min<quint32>(be32(p + 4), quint32(pages.usable() / 4 - 2));
        for (quint32 i = 0; i < listed; ++i) pages.claim(be32(p + 8 + 4 * i));
        trunk = be32(p);
    }
}

bool fits(const SalvageTable& table, const QVariantList& values, bool exact) {
    const auto want = table.columns.size();
    if (std::size_t(values.size()) > want || (exact && std::size_t(values.size()) != want)) return false;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant& v = values[i];
        bool ok = false;
        switch (table.columns[std::size_t(i)]) {
        case SalvageColumn::any: ok = true; break;
        case SalvageColumn::null: ok = v.isNull(); break;
        case SalvageColumn::text: ok = v.typeId() == QMetaType::QString; break;
        case SalvageColumn::integer: ok = v.typeId() == QMetaType::LongLong; break;
        case SalvageColumn::blob: ok = v.typeId() == QMetaType::QByteArray; break;
        case SalvageColumn::real: ok = v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong; break;
        }
        if (!ok) return false;
    }
    return true;
}

} // namespace
} // namespace store_salvage_detail

SalvageResult salvageTables(const QByteArray& file, const std::vector<SalvageTable>& tables) {
    namespace d = store_salvage_detail;
    SalvageResult result;
    d::Pages pages(file);
    if (!pages.valid() || pages.count() < 1) return result;
    result.readable = true;
    result.pages = pages.count();
    result.pagesInHeader = pages.inHeader();
    d::claimFreePages(pages);
    // The schema: (type, name, tbl_name, rootpage, sql).
    std::map<QString, qint64> roots;
    std::vector<std::pair<qint64, bool>> otherTrees;
    for (const qint64 leaf : d::treePages(pages, 1, true)) {
        for (const auto& row : d::pageRows(pages, leaf)) {
            if (row.values.size() < 4) continue;
            const QString name = row.values[1].toString();
            const qint64 root = row.values[3].toLongLong();
            const QString sql = row.values.size() > 4 ? row.values[4].toString() : QString();
            const bool isTable = row.values[0].toString() == QLatin1String("table");
            if (isTable) roots[name] = root;
            // Trees of tables and indexes not asked for are claimed too: none of their
            // pages is taken for another table's.
            otherTrees.emplace_back(root,
                                    isTable && !sql.contains(QLatin1String("WITHOUT ROWID"), Qt::CaseInsensitive));
        }
    }
    for (const auto& t : tables) {
        auto& out = result.rows[t.name];
        const auto it = roots.find(t.name);
        if (it == roots.end()) continue;
        for (const qint64 leaf : d::treePages(pages, it->second, !t.withoutRowid)) {
            for (auto& row : d::pageRows(pages, leaf)) {
                if (!d::fits(t, row.values, false)) continue;
                while (std::size_t(row.values.size()) < t.columns.size()) row.values << QVariant();
                out.push_back(std::move(row));
            }
        }
    }
    for (const auto& [root, tableTree] : otherTrees) d::treePages(pages, root, tableTree);
    // Pages no tree reaches (their parent page is lost): each goes to the one
    // table every record of the page fits.
    for (qint64 n = 1; n <= pages.count(); ++n) {
        const uchar* h = pages.header(n);
        if (pages.owned(n) || !d::holdsRecords(h[0])) continue;
        const bool tableLeaf = h[0] == d::kTableLeaf;
        auto rows = d::pageRows(pages, n);
        if (rows.empty()) continue;
        const SalvageTable* owner = nullptr;
        int owners = 0;
        for (const auto& t : tables) {
            if (t.withoutRowid == tableLeaf) continue;
            const bool all = std::all_of(rows.begin(), rows.end(),
                                         [&t](const SalvagedRow& r) { return d::fits(t, r.values, true); });
            if (all) {
                owner = &t;
                ++owners;
            }
        }
        if (owners != 1) continue;
        pages.claim(n);
        auto& out = result.rows[owner->name];
        for (auto& row : rows) out.push_back(std::move(row));
    }
    return result;
}

SalvageResult salvageFile(const QString& path, const std::vector<SalvageTable>& tables) {
    QString source = path;
    QTemporaryDir scratch;
    const QString wal = path + QStringLiteral("-wal");
    if (QFileInfo(wal).size() > 32 && scratch.isValid()) {
        // The log's committed pages, folded into a copy: the damaged bytes stay as they are.
        const QString copy = QDir(scratch.path()).filePath(QStringLiteral("salvage.sqlite"));
        if (QFile::copy(path, copy) && QFile::copy(wal, copy + QStringLiteral("-wal"))) {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
                SQLITE_OK) {
                // The schema's pages are read as the file has them, not refused for its size.
                sqlite3_exec(db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
                sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
                const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
                if (rc == SQLITE_OK)
                    source = copy;
                else
                    qCWarning(lcCloud).noquote() << "[Cloud] the damaged store's log could not be read:"
                                                 << QString::fromUtf8(sqlite3_errmsg(db));
            }
            sqlite3_close(db);
        }
    }
    QFile f(source);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return salvageTables(f.readAll(), tables);
}

} // namespace qm::cloud
