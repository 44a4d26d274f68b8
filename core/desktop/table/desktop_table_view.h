#pragma once

#include "core/desktop/kit/breakpoint.h"
#include "core/desktop/table/desktop_table_state.h"

#include <QColor>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace qm {

class DesktopTableModel;
class DesktopTableSortProxy;
class DesktopTablePageProxy;

// A custom cell, drawn by the table's delegate: an icon or a small dot before
// the text, an optional text colour and weight. The text is also the cell's
// display text (tooltips, tests, accessibility).
struct TableCell {
    QString text;
    QIcon icon;
    std::optional<QColor> dot;
    std::optional<QColor> color;
    bool strong = false;
    QString tooltip;
    // A thin bar under the text, 5 high with rounded ends: `fraction` (0 to 1)
    // of it filled in `fill`, the rest in `track`.
    struct Bar {
        double fraction = 0;
        QColor fill;
        QColor track;
    };
    std::optional<Bar> bar;
    // Drawn as a filled button of this face with the text on it; a click on
    // it activates the row.
    std::optional<QColor> button;
};

// A column over item indices (see DesktopTable<T> for the typed form).
struct TableColumnSpec {
    QString label;
    std::optional<double> width;
    int flex = 1;
    Breakpoint minBreakpoint = Breakpoint::compact;
    std::function<QVariant(int)> sortKey;
    std::function<QString(int)> text;
    std::function<TableCell(int)> cell;
    std::function<std::optional<QColor>(int)> tint;
    bool numeric = false;
    // How many shown columns the cell of an item covers from here (1 when not given).
    std::function<int(int)> span;
};

struct TableActionSpec {
    QString label;
    QIcon icon;
    bool destructive = false;
    bool enabled = true;
    std::function<bool(int)> enabledFor;
    std::function<void(int)> onSelected;
};

// What a table spec and its typed form (DesktopTableConfig<T>) both carry:
// the selection callback, the row height, the paging and the reset key.
struct TableSpecCommon {
    std::function<void(QSet<QString>)> onSelectionChanged;
    double rowHeight = 44;
    std::optional<int> pageSize;
    QList<int> pageSizeOptions{10, 20, 50};
    std::function<void(int)> onPageSizeChanged;
    QVariant resetKey;
};

// What the screen gives the table at each build. Items are numbered: the rows
// first (0 .. rowCount-1, in the caller's order), then their children.
struct TableSpec : TableSpecCommon {
    int rowCount = 0;
    std::function<std::vector<int>(int)> childrenOf;
    // A row drawn as one cell across the whole row (check box included).
    std::function<std::optional<TableCell>(int)> rowBuilder;
    std::vector<TableColumnSpec> columns;
    std::function<void(int)> onActivate;
    std::vector<TableActionSpec> actions;
    std::function<QWidget*()> empty;
    bool selectable = false;
    QSet<QString> selection;
    std::function<QString(int)> keyOf;
};

// The list table of the desktop panels: header, fixed-height rows, page bar,
// sorting, check-box selection owned by the caller, row actions and keys.
// The rows live in an item model (one row per item, in the caller's order)
// under a sort proxy and a page proxy; a new spec changes rows through
// inserts, removes and dataChanged, keyed by keyOf.
class DesktopTableView : public QWidget {
    Q_OBJECT
public:
    // Whether a page row is the focused one (read by the delegate).
    static constexpr int kFocusedRowRole = Qt::UserRole + 1;
    // The size of the decoration (icon or dot) of a cell.
    static constexpr int kDecorationSizeRole = Qt::UserRole + 2;
    // A cell's bar under its text: its fraction, fill and track, as a list.
    static constexpr int kBarRole = Qt::UserRole + 3;
    // The face of a cell drawn as a filled button (none for a plain cell).
    static constexpr int kButtonFaceRole = Qt::UserRole + 4;

    explicit DesktopTableView(QWidget* parent = nullptr);
    ~DesktopTableView() override;

    // Builds the table again with new data; the view state is kept.
    void setSpec(TableSpec spec);

    const DesktopTableState& state() const { return state_; }
    int pageCount() const;
    // Item indices on the current page, in display order.
    const std::vector<int>& pageItems() const { return pageItems_; }
    // Item indices of all expanded rows (all pages), in display order.
    const std::vector<int>& expandedItems() const { return expanded_; }
    // Positions of the visible columns among all columns.
    const std::vector<int>& visibleColumnIndexes() const { return visible_; }
    HeaderCheck headerCheck() const;
    bool showingEmpty() const;
    QTableView* body() const { return body_; }
    // The item model under the sort and page proxies.
    const DesktopTableModel* itemModel() const { return model_; }
    QString cellText(int pageRow, int visibleColumn) const;

    // User actions (also reachable by mouse and keys).
    void clickHeader(int visibleColumn);
    void clickHeaderCheck();
    void goToPage(int page);
    void choosePageSize(int size);
    void selectThisPage();
    void toggleRow(int pageRow);
    void activateRow(int pageRow);
    // The row menu (nullptr when the table has no actions); the caller owns it.
    QMenu* contextMenuFor(int pageRow, QWidget* parent = nullptr);
    // Handles a key while the table holds the focus; false when it is left to others.
    bool handleKey(int key, Qt::KeyboardModifiers mods);

    // Model access: a page row (-1 for the header) and a view column.
    QVariant dataFor(int pageRow, int column, int role) const;
    // The same for an item index, without the page's focus and hover.
    QVariant itemData(int item, int column, int role) const;
    bool selectable() const { return spec_.selectable; }
    int columnOffset() const { return spec_.selectable ? 1 : 0; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class DesktopTableModel;
    friend class DesktopTablePageProxy;
    void refresh();
    void refreshPage();
    void resort();
    void applySpans();
    void layoutColumns();
    void updatePageBar();
    void wrapPageBar();
    void retranslate();
    QString keyOf(int item) const;
    void emitSelection(QSet<QString> next);

    TableSpec spec_;
    DesktopTableState state_;
    std::optional<QVariant> lastResetKey_;
    std::vector<int> visible_;
    std::vector<int> expanded_;
    std::vector<int> pageItems_;
    Breakpoint breakpoint_ = Breakpoint::expanded;

    QStackedWidget* stack_;
    QWidget* frame_;
    QTableView* body_;
    DesktopTableModel* model_;
    DesktopTableSortProxy* sorted_;
    DesktopTablePageProxy* paged_;
    std::vector<int> shownColumns_; // visible_ the model was last shaped for
    std::optional<int> shownSortColumn_;
    bool shownAscending_ = true;
    QWidget* emptyHolder_;
    QWidget* emptyView_ = nullptr;
    QWidget* pageBar_;
    QWidget* pageBarLeft_;
    QWidget* pageBarRight_;
    QFrame* pageBarDivider_;
    QLabel* rowsPerPage_;
    QToolButton* pageSizeButton_;
    QPushButton* selectPage_;
    QLabel* pageOf_;
    QToolButton* first_;
    QToolButton* prev_;
    QToolButton* next_;
    QToolButton* last_;
};

} // namespace qm
