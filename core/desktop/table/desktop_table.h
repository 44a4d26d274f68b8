#pragma once

#include "core/desktop/table/desktop_table_view.h"

#include <memory>

namespace qm {

template <typename T>
struct DesktopColumn {
    QString label;
    std::optional<double> width;
    int flex = 1;
    Breakpoint minBreakpoint = Breakpoint::compact;
    std::function<QVariant(const T&)> sortKey;
    std::function<QString(const T&)> text;
    std::function<TableCell(const T&)> cell;
    std::function<std::optional<QColor>(const T&)> tint;
    bool numeric = false;
    std::function<int(const T&)> span;
};

template <typename T>
struct DesktopRowAction {
    QString label;
    QIcon icon;
    bool destructive = false;
    bool enabled = true;
    std::function<bool(const T&)> enabledFor;
    std::function<void(const T&)> onSelected;
};

// What a screen gives its table. The selection holds row keys (from keyOf);
// a table is selectable when a selection is given.
template <typename T>
struct DesktopTableConfig : TableSpecCommon {
    std::function<std::vector<T>(const T&)> childrenOf;
    std::function<std::optional<TableCell>(const T&)> rowBuilder;
    std::vector<T> rows;
    std::vector<DesktopColumn<T>> columns;
    std::function<void(const T&)> onActivate;
    std::vector<DesktopRowAction<T>> actions;
    std::function<QWidget*()> empty;
    std::optional<QSet<QString>> selection;
    std::function<QString(const T&)> keyOf;
};

// The typed desktop table: feature panels build it with their own row type,
// columns and row actions, and build it again when rows, selection or page size change.
template <typename T>
class DesktopTable : public DesktopTableView {
public:
    explicit DesktopTable(QWidget* parent = nullptr)
        : DesktopTableView(parent), items_(std::make_shared<std::vector<T>>()) {}

    void build(DesktopTableConfig<T> cfg) {
        auto items = std::make_shared<std::vector<T>>(cfg.rows);
        std::vector<std::vector<int>> children(cfg.rows.size());
        if (cfg.childrenOf) {
            for (size_t i = 0; i < cfg.rows.size(); ++i) {
                for (T& c : cfg.childrenOf(cfg.rows[i])) {
                    children[i].push_back(static_cast<int>(items->size()));
                    items->push_back(std::move(c));
                }
            }
        }
        items_ = items;
        std::weak_ptr<std::vector<T>> weak = items;
        auto at = [weak](int i) -> const T& { return (*weak.lock())[static_cast<size_t>(i)]; };
        TableSpec s;
        s.rowCount = static_cast<int>(cfg.rows.size());
        if (cfg.childrenOf) s.childrenOf = [children](int i) { return children[static_cast<size_t>(i)]; };
        if (cfg.rowBuilder) s.rowBuilder = [at, f = cfg.rowBuilder](int i) { return f(at(i)); };
        for (const DesktopColumn<T>& c : cfg.columns) {
            TableColumnSpec cs;
            cs.label = c.label;
            cs.width = c.width;
            cs.flex = c.flex;
            cs.minBreakpoint = c.minBreakpoint;
            cs.numeric = c.numeric;
            if (c.sortKey) cs.sortKey = [at, f = c.sortKey](int i) { return f(at(i)); };
            if (c.text) cs.text = [at, f = c.text](int i) { return f(at(i)); };
            if (c.cell) cs.cell = [at, f = c.cell](int i) { return f(at(i)); };
            if (c.tint) cs.tint = [at, f = c.tint](int i) { return f(at(i)); };
            if (c.span) cs.span = [at, f = c.span](int i) { return f(at(i)); };
            s.columns.push_back(std::move(cs));
        }
        if (cfg.onActivate) s.onActivate = [at, f = cfg.onActivate](int i) { f(at(i)); };
        for (const DesktopRowAction<T>& a : cfg.actions) {
            TableActionSpec as;
            as.label = a.label;
            as.icon = a.icon;
            as.destructive = a.destructive;
            as.enabled = a.enabled;
            if (a.enabledFor) as.enabledFor = [at, f = a.enabledFor](int i) { return f(at(i)); };
            // A menu chosen after the rows were built again acts on the rows it was opened over.
            if (a.onSelected) as.onSelected = [items, f = a.onSelected](int i) { f((*items)[static_cast<size_t>(i)]); };
            s.actions.push_back(std::move(as));
        }
        s.empty = cfg.empty;
        s.selectable = cfg.selection.has_value();
        if (cfg.selection) s.selection = *cfg.selection;
        if (cfg.keyOf) s.keyOf = [at, f = cfg.keyOf](int i) { return f(at(i)); };
        static_cast<TableSpecCommon&>(s) = static_cast<const TableSpecCommon&>(cfg);
        setSpec(std::move(s));
    }

    // The row behind an item index.
    const T& item(int i) const { return (*items_)[static_cast<size_t>(i)]; }

private:
    std::shared_ptr<std::vector<T>> items_;
};

} // namespace qm
