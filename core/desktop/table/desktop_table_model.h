#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace qm {

class DesktopTableView;

// Where an item stands in the caller's list: its top-level row (its own
// position for a top row, its parent's for a child) and its place among the
// parent's children (-1 for a top row).
struct TableRowPlace {
    int top = 0;
    int child = -1;
    QVariant sortKey; // of the top row, under the current sort column
};

// All items of a table, one row each, in the caller's numbering (rows, then
// their children). Rows carry keys, so a new list changes the model through
// removes, moves, inserts and dataChanged instead of a reset.
class DesktopTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DesktopTableModel(DesktopTableView* table);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // Replaces the items: keys[i] names item i; places[i] is where it stands.
    void setRows(std::vector<QString> keys, std::vector<TableRowPlace> places);
    // The columns changed shape (count or meaning).
    void reshapeColumns(int columnCount);
    // The header may show something new (labels, the sort column).
    void touchHeader();
    // Sort keys of the rows under the current sort (none: the caller's order).
    void setSortKeys(const std::vector<QVariant>& keysByItem);

    // The item index (final numbering) of a source row.
    int itemAt(int row) const;
    const TableRowPlace& placeAt(int row) const;

    // Counters of what the last setRows did (tests and benchmarks).
    struct Changes {
        int resets = 0;
        int inserted = 0;
        int removed = 0;
        int moves = 0;
        int changed = 0;
    };
    const Changes& changes() const { return changes_; }

private:
    DesktopTableView* table_;
    std::vector<QString> keys_; // by source row
    QHash<QString, int> itemOfKey_;
    QHash<QString, TableRowPlace> placeOfKey_;
    int columns_ = 0;
    bool unique_ = true;
    Changes changes_;
};

// Orders the items: top rows by the sort key (or the caller's order), each
// followed by its children in their order. Always sorted ascending; the
// direction lives in the keys' comparison.
class DesktopTableSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit DesktopTableSortProxy(QObject* parent);
    void setDescending(bool descending) { descending_ = descending; }
    void resort() { invalidate(); }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    bool descending_ = false;
};

// The rows of the current page: a window over the sorted rows. Focus and
// hover, which belong to page rows, are answered here.
class DesktopTablePageProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    DesktopTablePageProxy(DesktopTableView* table, QObject* parent);
    void setWindow(int first, int count);
    QVariant data(const QModelIndex& index, int role) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    DesktopTableView* table_;
    int first_ = 0;
    int count_ = 0;
};

} // namespace qm
