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

// A column over item indices (see DesktopTable<T> for the typed form).
struct TableColumnSpec {
    QString label;
    std::optional<double> width;
    int flex = 1;
    Breakpoint minBreakpoint = Breakpoint::compact;
    std::function<QVariant(int)> sortKey;
    std::function<QString(int)> text;
    std::function<QWidget*(int)> cell;
    std::function<std::optional<QColor>(int)> tint;
    bool numeric = false;
};

struct TableActionSpec {
    QString label;
    QIcon icon;
    bool destructive = false;
    bool enabled = true;
    std::function<bool(int)> enabledFor;
    std::function<void(int)> onSelected;
};

// What the screen gives the table at each build. Items are numbered: the rows
// first (0 .. rowCount-1, in the caller's order), then their children.
struct TableSpec {
    int rowCount = 0;
    std::function<std::vector<int>(int)> childrenOf;
    std::function<QWidget*(int)> rowBuilder;
    std::vector<TableColumnSpec> columns;
    std::function<void(int)> onActivate;
    std::vector<TableActionSpec> actions;
    std::function<QWidget*()> empty;
    bool selectable = false;
    QSet<QString> selection;
    std::function<QString(int)> keyOf;
    std::function<void(QSet<QString>)> onSelectionChanged;
    double rowHeight = 44;
    std::optional<int> pageSize;
    QList<int> pageSizeOptions{10, 20, 50};
    std::function<void(int)> onPageSizeChanged;
    QVariant resetKey;
};

// The list table of the desktop panels: header, fixed-height rows, page bar,
// sorting, check-box selection owned by the caller, row actions and keys.
class DesktopTableView : public QWidget {
    Q_OBJECT
public:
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

    // Model access.
    QVariant dataFor(int pageRow, int column, int role) const;
    bool selectable() const { return spec_.selectable; }
    int columnOffset() const { return spec_.selectable ? 1 : 0; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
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
