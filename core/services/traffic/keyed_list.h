/*
 * Pairs a list of entries, which holds the order, with a hash from key to list position, which
 * makes lookups fast. Both must change together: for every i, index_ maps entries_[i].first to i.
 * Iteration is read-only, so keys can't be changed behind the index.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace qm {

// A map from text keys that keeps the order in which keys were first added.
template <typename V>
class KeyedList {
public:
    using Entry = std::pair<QString, V>;

    bool contains(const QString& key) const { return index_.contains(key); }
    // Null when the key is missing. The pointer goes into entries_, so don't keep it across a
    // later insert, slot or remove.
    const V* find(const QString& key) const {
        const auto it = index_.constFind(key);
        return it == index_.constEnd() ? nullptr : &entries_[*it].second;
    }
    V value(const QString& key, V fallback = V{}) const {
        const V* v = find(key);
        return v ? *v : fallback;
    }
    // Adds at the end, or replaces the value in its place.
    void insert(const QString& key, V value) {
        const auto it = index_.constFind(key);
        if (it != index_.constEnd()) {
            entries_[*it].second = std::move(value);
            return;
        }
        // The size before the append is the position the new entry gets.
        index_.insert(key, entries_.size());
        entries_.append({key, std::move(value)});
    }
    // The value under a key, added with `init` when missing.
    V& slot(const QString& key, V init = V{}) {
        auto it = index_.constFind(key);
        if (it == index_.constEnd()) {
            index_.insert(key, entries_.size());
            entries_.append({key, std::move(init)});
            return entries_.last().second;
        }
        // This reference too lasts only until the list next changes.
        return entries_[*it].second;
    }
    void remove(const QString& key) {
        const auto it = index_.constFind(key);
        if (it == index_.constEnd()) return;
        entries_.removeAt(*it);
        // Every entry behind the removed one moved down by one, so the positions are rebuilt; a
        // removal costs time in proportion to the size.
        index_.clear();
        for (qsizetype i = 0; i < entries_.size(); ++i) index_.insert(entries_[i].first, i);
    }
    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    QStringList keys() const {
        QStringList out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.append(e.first);
        return out;
    }
    const QList<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }
    // Order counts: the same pairs added in another order are not equal.
    bool operator==(const KeyedList& o) const { return entries_ == o.entries_; }

private:
    QList<Entry> entries_;
    QHash<QString, qsizetype> index_;
};

} // namespace qm
