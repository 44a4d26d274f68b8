#include "core/desktop/table/desktop_table_model.h"

#include "core/desktop/table/desktop_table_view.h"

#include <QSet>

namespace qm {

DesktopTableModel::DesktopTableModel(DesktopTableView* table) : QAbstractTableModel(table), table_(table) {}

int DesktopTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(keys_.size());
}

int DesktopTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

int DesktopTableModel::itemAt(int row) const {
    if (row < 0 || row >= static_cast<int>(keys_.size())) return -1;
    return itemOfKey_.value(keys_[static_cast<size_t>(row)], -1);
}

const TableRowPlace& DesktopTableModel::placeAt(int row) const {
    static const TableRowPlace none;
    if (row < 0 || row >= static_cast<int>(keys_.size())) return none;
    const auto it = placeOfKey_.constFind(keys_[static_cast<size_t>(row)]);
    return it == placeOfKey_.constEnd() ? none : *it;
}

QVariant DesktopTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int item = itemAt(index.row());
    if (item < 0) return {};
    return table_->itemData(item, index.column(), role);
}

bool DesktopTableModel::setData(const QModelIndex& index, const QVariant&, int role) {
    if (role != Qt::CheckStateRole || !table_->selectable() || index.column() != 0) return false;
    const int item = itemAt(index.row());
    const auto& page = table_->pageItems();
    const auto it = std::find(page.begin(), page.end(), item);
    if (it != page.end()) table_->toggleRow(static_cast<int>(it - page.begin()));
    // The caller owns the selection; it comes back with the next build.
    return false;
}

Qt::ItemFlags DesktopTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (table_->selectable() && index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant DesktopTableModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || section < table_->columnOffset() || section >= columns_) return {};
    return table_->dataFor(-1, section, role);
}

void DesktopTableModel::reshapeColumns(int columnCount) {
    beginResetModel();
    columns_ = columnCount;
    endResetModel();
    ++changes_.resets;
}

void DesktopTableModel::touchHeader() {
    if (columns_ > 0) emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
}

void DesktopTableModel::setSortKeys(const std::vector<QVariant>& keysByItem) {
    for (auto it = placeOfKey_.begin(); it != placeOfKey_.end(); ++it) {
        const size_t top = static_cast<size_t>(it->top);
        it->sortKey = top < keysByItem.size() ? keysByItem[top] : QVariant();
    }
}

void DesktopTableModel::setRows(std::vector<QString> keys, std::vector<TableRowPlace> places) {
    changes_ = {};
    QHash<QString, int> itemOfKey;
    QHash<QString, TableRowPlace> placeOfKey;
    itemOfKey.reserve(static_cast<qsizetype>(keys.size()));
    bool unique = true;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (itemOfKey.contains(keys[i])) unique = false;
        itemOfKey.insert(keys[i], static_cast<int>(i));
        placeOfKey.insert(keys[i], places[i]);
    }
    if (!unique || !unique_) {
        // Without one key per row the rows cannot be told apart: start afresh,
        // with the positions as the keys.
        if (!unique) {
            itemOfKey.clear();
            placeOfKey.clear();
            for (size_t i = 0; i < keys.size(); ++i) {
                keys[i] = QStringLiteral("\x01") + QString::number(i);
                itemOfKey.insert(keys[i], static_cast<int>(i));
                placeOfKey.insert(keys[i], places[i]);
            }
        }
        beginResetModel();
        keys_ = std::move(keys);
        itemOfKey_ = std::move(itemOfKey);
        placeOfKey_ = std::move(placeOfKey);
        unique_ = unique;
        endResetModel();
        ++changes_.resets;
        return;
    }
    // Rows that are gone, in runs from the end.
    for (int i = static_cast<int>(keys_.size()) - 1; i >= 0;) {
        if (itemOfKey.contains(keys_[static_cast<size_t>(i)])) {
            --i;
            continue;
        }
        const int last = i;
        while (i >= 0 && !itemOfKey.contains(keys_[static_cast<size_t>(i)])) --i;
        beginRemoveRows({}, i + 1, last);
        keys_.erase(keys_.begin() + (i + 1), keys_.begin() + (last + 1));
        endRemoveRows();
        changes_.removed += last - i;
    }
    // The data of surviving and new rows is read through the new numbering from here on.
    QSet<QString> survivors(keys_.begin(), keys_.end());
    itemOfKey_ = itemOfKey;
    placeOfKey_ = placeOfKey;
    // Survivors in a new order: one layout change.
    std::vector<QString> order;
    order.reserve(keys_.size());
    for (const QString& k : keys) {
        if (survivors.contains(k)) order.push_back(k);
    }
    if (order != keys_) {
        emit layoutAboutToBeChanged();
        QHash<QString, int> newRow;
        for (size_t i = 0; i < order.size(); ++i) newRow.insert(order[i], static_cast<int>(i));
        const QModelIndexList persistent = persistentIndexList();
        QModelIndexList to;
        to.reserve(persistent.size());
        for (const QModelIndex& from : persistent) {
            const int row = newRow.value(keys_[static_cast<size_t>(from.row())], -1);
            to.append(row < 0 ? QModelIndex() : index(row, from.column()));
        }
        keys_ = order;
        changePersistentIndexList(persistent, to);
        emit layoutChanged();
        ++changes_.moves;
    }
    const int kept = static_cast<int>(keys_.size());
    // New rows, in runs where they stand in the new list.
    for (size_t i = 0; i < keys.size();) {
        if (i < keys_.size() && keys_[i] == keys[i]) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < keys.size() && !survivors.contains(keys[i])) ++i;
        beginInsertRows({}, static_cast<int>(start), static_cast<int>(i) - 1);
        keys_.insert(keys_.begin() + static_cast<qsizetype>(start), keys.begin() + static_cast<qsizetype>(start),
                     keys.begin() + static_cast<qsizetype>(i));
        endInsertRows();
        changes_.inserted += static_cast<int>(i - start);
    }
    // Surviving rows may show new values.
    if (kept > 0 && columns_ > 0) {
        emit dataChanged(index(0, 0), index(static_cast<int>(keys_.size()) - 1, columns_ - 1));
        changes_.changed = kept;
    }
}

DesktopTableSortProxy::DesktopTableSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
}

bool DesktopTableSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const auto* model = static_cast<const DesktopTableModel*>(sourceModel());
    const TableRowPlace& a = model->placeAt(left.row());
    const TableRowPlace& b = model->placeAt(right.row());
    if (a.top != b.top) {
        if (a.sortKey.isValid() || b.sortKey.isValid()) {
            const auto c = QVariant::compare(a.sortKey, b.sortKey);
            if (c == QPartialOrdering::Less) return !descending_;
            if (c == QPartialOrdering::Greater) return descending_;
        }
        // Equal keys keep the caller's order.
        return a.top < b.top;
    }
    return a.child < b.child;
}

DesktopTablePageProxy::DesktopTablePageProxy(DesktopTableView* table, QObject* parent)
    : QSortFilterProxyModel(parent), table_(table) {
    setDynamicSortFilter(false);
}

void DesktopTablePageProxy::setWindow(int first, int count) {
    // Also with the same window: rows that moved under it are taken in or let go.
    first_ = first;
    count_ = count;
    invalidateRowsFilter();
}

bool DesktopTablePageProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    return sourceRow >= first_ && sourceRow < first_ + count_;
}

QVariant DesktopTablePageProxy::data(const QModelIndex& index, int role) const {
    if (index.isValid() && (role == Qt::BackgroundRole || role == DesktopTableView::kFocusedRowRole))
        return table_->dataFor(index.row(), index.column(), role);
    return QSortFilterProxyModel::data(index, role);
}

} // namespace qm
