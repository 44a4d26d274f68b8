#include "core/routeros/router_row.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace router_row_detail {
namespace {

quint32 readU32(const char* p) {
    quint32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The length of the word at `p` and the bytes its prefix takes. The block
// holds only prefixes the decoder accepted or this file wrote.
inline quint32 wordLength(const unsigned char* p, int& prefix) {
    const unsigned c = p[0];
    if (c < 0x80) {
        prefix = 1;
        return c;
    }
    if (c < 0xC0) {
        prefix = 2;
        return ((c & 0x3Fu) << 8) | p[1];
    }
    if (c < 0xE0) {
        prefix = 3;
        return ((c & 0x1Fu) << 16) | (quint32(p[1]) << 8) | p[2];
    }
    if (c < 0xF0) {
        prefix = 4;
        return ((c & 0x0Fu) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    }
    prefix = 5;
    return (quint32(p[1]) << 24) | (quint32(p[2]) << 16) | (quint32(p[3]) << 8) | p[4];
}

// Writes the shortest prefix of `length` at `p`; returns the bytes written.
inline int writeLength(char* p, quint32 length) {
    auto* u = reinterpret_cast<unsigned char*>(p);
    if (length < 0x80) {
        u[0] = static_cast<unsigned char>(length);
        return 1;
    }
    if (length < 0x4000) {
        u[0] = static_cast<unsigned char>((length >> 8) | 0x80);
        u[1] = static_cast<unsigned char>(length);
        return 2;
    }
    if (length < 0x200000) {
        u[0] = static_cast<unsigned char>((length >> 16) | 0xC0);
        u[1] = static_cast<unsigned char>(length >> 8);
        u[2] = static_cast<unsigned char>(length);
        return 3;
    }
    if (length < 0x10000000) {
        u[0] = static_cast<unsigned char>((length >> 24) | 0xE0);
        u[1] = static_cast<unsigned char>(length >> 16);
        u[2] = static_cast<unsigned char>(length >> 8);
        u[3] = static_cast<unsigned char>(length);
        return 4;
    }
    u[0] = 0xF0;
    u[1] = static_cast<unsigned char>(length >> 24);
    u[2] = static_cast<unsigned char>(length >> 16);
    u[3] = static_cast<unsigned char>(length >> 8);
    u[4] = static_cast<unsigned char>(length);
    return 5;
}

inline qsizetype lengthBytes(qsizetype length) {
    return length < 0x80 ? 1 : length < 0x4000 ? 2 : length < 0x200000 ? 3 : length < 0x10000000 ? 4 : 5;
}

// Walks the "=name=value" words of one row in a block; other words are skipped.
struct FieldCursor {
    const unsigned char* p;
    const unsigned char* end;

    FieldCursor(const QByteArray& block, quint32 at)
        : p(reinterpret_cast<const unsigned char*>(block.constData()) + at + 4),
          end(p + readU32(block.constData() + at)) {}

    bool next(QByteArrayView& name, QByteArrayView& value) {
        while (p < end) {
            int prefix = 0;
            const quint32 len = wordLength(p, prefix);
            const auto* w = reinterpret_cast<const char*>(p + prefix);
            p += prefix + len;
            if (len == 0 || w[0] != '=') continue;
            // The name ends at the second "=".
            const char* const n = w + 1;
            const auto* eq = static_cast<const char*>(std::memchr(n, '=', len - 1));
            if (!eq) {
                // "=name": an empty value (not a null one).
                name = QByteArrayView(n, qsizetype(len) - 1);
                value = QByteArrayView(w + len, 0);
            } else {
                name = QByteArrayView(n, eq - n);
                value = QByteArrayView(eq + 1, w + len - eq - 1);
            }
            return true;
        }
        return false;
    }
};

// Whether the UTF-8 name reads as `key`; names are ASCII nearly always.
bool sameName(QByteArrayView utf8, QStringView key) {
    // Decoded UTF-8 never has more code units than bytes.
    if (key.size() > utf8.size()) return false;
    if (key.size() == utf8.size()) {
        for (qsizetype i = 0; i < key.size(); ++i) {
            const auto b = static_cast<unsigned char>(utf8[i]);
            if (b >= 0x80) return QString::fromUtf8(utf8) == key;
            if (b != key[i].unicode()) return false;
        }
        return true;
    }
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) return QString::fromUtf8(utf8) == key;
    return false;
}

} // namespace
} // namespace router_row_detail

RouterRow RouterRow::fromBlock(QByteArray block, quint32 at) {
    RouterRow row;
    row.block_ = std::move(block);
    row.at_ = at;
    return row;
}

bool RouterRow::findRaw(QStringView key, QByteArrayView& value) const {
    bool plain = true; // ASCII without "=": compared in place, no split
    for (const QChar c : key)
        if (c.unicode() >= 0x80 || c == QLatin1Char('=')) {
            plain = false;
            break;
        }
    bool found = false;
    if (!plain) {
        router_row_detail::FieldCursor cursor(block_, at_);
        QByteArrayView name;
        QByteArrayView v;
        // A repeated name keeps its last value, as a map insert does.
        while (cursor.next(name, v)) {
            if (router_row_detail::sameName(name, key)) {
                value = v;
                found = true;
            }
        }
        return found;
    }
    const auto k = static_cast<quint32>(key.size());
    const auto* p = reinterpret_cast<const unsigned char*>(block_.constData()) + at_ + 4;
    const unsigned char* const end = p + router_row_detail::readU32(block_.constData() + at_);
    while (p < end) {
        int prefix = 0;
        const quint32 len = router_row_detail::wordLength(p, prefix);
        const unsigned char* const w = p + prefix;
        p = w + len;
        // "=key" or "=key=value": the key holds no "=", so its bytes matching
        // means the name ends right after them.
        if (len < 1 + k || w[0] != '=' || (len > 1 + k && w[1 + k] != '=')) continue;
        bool same = true;
        for (quint32 i = 0; i < k && same; ++i) same = w[1 + i] == key[i].unicode();
        if (!same) continue;
        const auto* text = reinterpret_cast<const char*>(w);
        value = len == 1 + k ? QByteArrayView(text + len, 0) : QByteArrayView(text + 2 + k, len - 2 - k);
        found = true;
    }
    return found;
}

QVariantMap RouterRow::toMap() const {
    if (!compact()) return map_;
    QVariantMap map;
    router_row_detail::FieldCursor cursor(block_, at_);
    QByteArrayView name;
    QByteArrayView value;
    while (cursor.next(name, value)) map.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    return map;
}

void RouterRow::materialize() {
    if (!compact()) return;
    map_ = toMap();
    block_ = QByteArray();
    at_ = 0;
}

bool RouterRow::contains(const QString& key) const {
    if (!compact()) return map_.contains(key);
    QByteArrayView value;
    return findRaw(key, value);
}

QVariant RouterRow::value(const QString& key, const QVariant& fallback) const {
    if (!compact()) return map_.value(key, fallback);
    QByteArrayView value;
    if (!findRaw(key, value)) return fallback;
    return QString::fromUtf8(value);
}

namespace router_row_detail {
namespace {

QString textOf(const QVariant& v) {
    if (v.typeId() == QMetaType::QString) return *static_cast<const QString*>(v.constData());
    if (v.isNull()) return {};
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return v.toString();
}

} // namespace
} // namespace router_row_detail

QString RouterRow::text(const QString& key) const {
    if (compact()) {
        QByteArrayView value;
        return findRaw(key, value) ? QString::fromUtf8(value) : QString();
    }
    const auto it = map_.constFind(key);
    return it == map_.constEnd() ? QString() : router_row_detail::textOf(*it);
}

QVariant& RouterRow::operator[](const QString& key) {
    materialize();
    return map_[key];
}

void RouterRow::insert(const QString& key, const QVariant& value) {
    materialize();
    map_.insert(key, value);
}

qsizetype RouterRow::remove(const QString& key) {
    materialize();
    return map_.remove(key);
}

bool RouterRow::isEmpty() const {
    if (!compact()) return map_.isEmpty();
    router_row_detail::FieldCursor cursor(block_, at_);
    QByteArrayView name;
    QByteArrayView value;
    return !cursor.next(name, value);
}

qsizetype RouterRow::size() const { return compact() ? toMap().size() : map_.size(); }

QStringList RouterRow::keys() const { return compact() ? toMap().keys() : map_.keys(); }

QStringList RouterRow::keysAsGiven() const {
    if (!compact()) return map_.keys();
    QStringList out;
    router_row_detail::FieldCursor cursor(block_, at_);
    QByteArrayView name;
    QByteArrayView value;
    while (cursor.next(name, value)) {
        const QString key = QString::fromUtf8(name);
        if (!out.contains(key)) out << key;
    }
    return out;
}

QDebug operator<<(QDebug debug, const RouterRow& row) { return debug << row.toMap(); }

QList<QVariantMap> rowMaps(const RouterRows& rows) {
    QList<QVariantMap> maps;
    maps.reserve(rows.size());
    for (const RouterRow& row : rows) maps.append(row.toMap());
    return maps;
}

void RouterRowBlock::begin(qsizetype need) {
    // isDetached(): no row of the last reply holds the block any more.
    if (!spare_.isNull() && spare_.isDetached()) {
        block_ = std::move(spare_);
        block_.truncate(0);
    }
    spare_ = QByteArray();
    if (block_.capacity() < need) block_.reserve(std::max<qsizetype>(need, 4096));
    block_.resize(block_.capacity());
}

void RouterRowBlock::grow(qsizetype need) {
    if (block_.isNull()) {
        begin(need);
        return;
    }
    if (block_.capacity() < need) {
        // Only the bytes of the rows are kept.
        block_.resize(used_);
        block_.reserve(std::max<qsizetype>(2 * block_.capacity(), need));
    }
    block_.resize(block_.capacity());
}

void RouterRowBlock::reserveFor(qint64 framedBytes) {
    // A row keeps its sentence's words as framed, less the reply word and
    // the end, plus 4 bytes of length: one byte less per sentence, and a
    // sentence with a field frames at least 9 bytes, so the rows of the bytes
    // framed so far take between eight ninths of them and all of them. Room
    // within that margin is left to the rows themselves, so a reply as large
    // as the last one fits the block it takes up again without regrowing it.
    if (framedBytes <= 0 || framedBytes > kKeepAtMost) return;
    const auto need = static_cast<qsizetype>(framedBytes);
    if (!block_.isNull() && need - need / 8 <= block_.capacity()) return;
    grow(need);
}

void RouterRowBlock::addRow(const std::vector<std::pair<QByteArrayView, QByteArrayView>>& fields) {
    qsizetype need = 0;
    for (const auto& [name, value] : fields) {
        const qsizetype word = 2 + name.size() + value.size();
        need += router_row_detail::lengthBytes(word) + word;
    }
    char* p = openRow(need);
    for (const auto& [name, value] : fields) {
        p += router_row_detail::writeLength(p, static_cast<quint32>(2 + name.size() + value.size()));
        *p++ = '=';
        if (!name.isEmpty()) std::memcpy(p, name.data(), static_cast<size_t>(name.size()));
        p += name.size();
        *p++ = '=';
        if (!value.isEmpty()) std::memcpy(p, value.data(), static_cast<size_t>(value.size()));
        p += value.size();
    }
}

void RouterRowBlock::addWords(const std::vector<QByteArrayView>& words) {
    qsizetype need = 0;
    for (const QByteArrayView w : words)
        if (!w.isEmpty() && w.front() == '=') need += router_row_detail::lengthBytes(w.size()) + w.size();
    char* p = openRow(need);
    for (const QByteArrayView w : words) {
        if (w.isEmpty() || w.front() != '=') continue;
        p += router_row_detail::writeLength(p, static_cast<quint32>(w.size()));
        std::memcpy(p, w.data(), static_cast<size_t>(w.size()));
        p += w.size();
    }
}

RouterRows RouterRowBlock::take() {
    if (!block_.isNull()) block_.resize(used_);
    // Rows hold the block for as long as any of them lives: give back the slack.
    if (block_.capacity() - block_.size() > 64 * 1024) block_.squeeze();
    // Made in place: each row takes a reference to the block and its start.
    RouterRows rows(rowCount());
    RouterRow* row = rows.data();
    for (const quint32 at : starts_) {
        row->block_ = QByteArray(block_);
        row->at_ = at;
        ++row;
    }
    if (!block_.isNull() && block_.capacity() <= kKeepAtMost) spare_ = block_;
    block_ = QByteArray();
    used_ = 0;
    starts_.clear();
    return rows;
}

} // namespace qm
