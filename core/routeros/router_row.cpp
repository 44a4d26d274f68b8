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

void writeU32(char* p, quint32 v) { std::memcpy(p, &v, sizeof v); }

// Walks the fields of one row in a block.
struct FieldCursor {
    const char* p;
    quint32 left;

    FieldCursor(const QByteArray& block, quint32 at)
        : p(block.constData() + at + 4), left(readU32(block.constData() + at)) {}

    bool next(QByteArrayView& name, QByteArrayView& value) {
        if (left == 0) return false;
        --left;
        const quint32 nameLen = readU32(p);
        const quint32 valueLen = readU32(p + 4);
        p += 8;
        name = QByteArrayView(p, nameLen);
        value = QByteArrayView(p + nameLen, valueLen);
        p += nameLen + valueLen;
        return true;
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
    router_row_detail::FieldCursor cursor(block_, at_);
    QByteArrayView name;
    QByteArrayView v;
    bool found = false;
    // A repeated name keeps its last value, as a map insert does.
    while (cursor.next(name, v)) {
        if (router_row_detail::sameName(name, key)) {
            value = v;
            found = true;
        }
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

QString RouterRow::text(const QString& key) const {
    if (compact()) {
        QByteArrayView value;
        return findRaw(key, value) ? QString::fromUtf8(value) : QString();
    }
    const auto it = map_.constFind(key);
    if (it == map_.constEnd() || it->isNull()) return {};
    if (it->typeId() == QMetaType::Bool) return it->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return it->toString();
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
    return router_row_detail::readU32(block_.constData() + at_) == 0;
}

qsizetype RouterRow::size() const { return compact() ? toMap().size() : map_.size(); }

QStringList RouterRow::keys() const { return compact() ? toMap().keys() : map_.keys(); }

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
}

void RouterRowBlock::grow(qsizetype need) {
    if (block_.isNull()) {
        begin(need);
        return;
    }
    if (block_.capacity() < need) block_.reserve(std::max<qsizetype>(2 * block_.capacity(), need));
}

void RouterRowBlock::reserveFor(qint64 framedBytes) {
    // A row takes more bytes in the block than its sentence on the wire (8
    // bytes of lengths per field against a length prefix and two "="), so the
    // rows of the bytes framed so far need at least as many.
    if (framedBytes <= 0 || framedBytes > kKeepAtMost) return;
    grow(static_cast<qsizetype>(framedBytes));
}

void RouterRowBlock::addRow(const std::vector<std::pair<QByteArrayView, QByteArrayView>>& fields) {
    qsizetype need = 4;
    for (const auto& [name, value] : fields) need += 8 + name.size() + value.size();
    const qsizetype at = block_.size();
    grow(at + need);
    block_.resize(at + need);
    char* p = block_.data() + at;
    router_row_detail::writeU32(p, static_cast<quint32>(fields.size()));
    p += 4;
    for (const auto& [name, value] : fields) {
        router_row_detail::writeU32(p, static_cast<quint32>(name.size()));
        router_row_detail::writeU32(p + 4, static_cast<quint32>(value.size()));
        p += 8;
        if (!name.isEmpty()) std::memcpy(p, name.data(), static_cast<size_t>(name.size()));
        p += name.size();
        if (!value.isEmpty()) std::memcpy(p, value.data(), static_cast<size_t>(value.size()));
        p += value.size();
    }
    starts_.push_back(static_cast<quint32>(at));
}

RouterRows RouterRowBlock::take() {
    RouterRows rows;
    rows.reserve(rowCount());
    // Rows hold the block for as long as any of them lives: give back the slack.
    if (block_.capacity() - block_.size() > 64 * 1024) block_.squeeze();
    for (const quint32 at : starts_) rows.append(RouterRow::fromBlock(block_, at));
    if (!block_.isNull() && block_.capacity() <= kKeepAtMost) spare_ = block_;
    block_ = QByteArray();
    starts_.clear();
    return rows;
}

} // namespace qm
