#include "core/desktop/table/desktop_table_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "l10n/app_localizations.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace qm {

// The rows of the current page.
class DesktopTableModel : public QAbstractTableModel {
public:
    explicit DesktopTableModel(DesktopTableView* table) : QAbstractTableModel(table), table_(table) {}
    void reset() {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(table_->pageItems().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(table_->visibleColumnIndexes().size()) + table_->columnOffset();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        return table_->dataFor(index.row(), index.column(), role);
    }
    bool setData(const QModelIndex& index, const QVariant&, int role) override {
        if (role == Qt::CheckStateRole && table_->selectable() && index.column() == 0) {
            table_->toggleRow(index.row());
        }
        return false;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = Qt::ItemIsEnabled;
        if (table_->selectable() && index.column() == 0) f |= Qt::ItemIsUserCheckable;
        return f;
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    DesktopTableView* table_;
};

namespace {

constexpr int kCheckCell = 44;
constexpr int kFocusedRowRole = Qt::UserRole + 1;

// Paints the accent bar of the focused row; shows a tooltip only for cut texts.
class TableDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(p, option, index);
        auto* view = qobject_cast<const QTableView*>(option.widget);
        if (index.column() == 0 && index.data(kFocusedRowRole).toBool() && view && view->hasFocus()) {
            p->fillRect(QRect(option.rect.left(), option.rect.top(), 3, option.rect.height()), DesktopTheme::accent);
        }
    }
    bool helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (e->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(e, view, option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        const int room = option.rect.width() - 32;
        if (!text.isEmpty() && option.fontMetrics.horizontalAdvance(text) > room + 0.5) {
            QToolTip::showText(e->globalPos(), text, view);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
};

// The header; draws the three-state check box in the first section of selectable tables.
class TableHeader : public QHeaderView {
public:
    TableHeader(DesktopTableView* table, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), table_(table) {
        setSectionsClickable(true);
        setHighlightSections(false);
    }

protected:
    void paintSection(QPainter* p, const QRect& rect, int logical) const override {
        QHeaderView::paintSection(p, rect, logical);
        if (!table_->selectable() || logical != 0) return;
        const HeaderCheck state = table_->headerCheck();
        const QRectF box(rect.center().x() - 8.5, rect.center().y() - 8.5, 17, 17);
        p->save();
        // The style sheet's section painting leaves an empty clip behind.
        p->setClipRect(rect);
        p->setRenderHint(QPainter::Antialiasing);
        if (state == HeaderCheck::unchecked) {
            p->setPen(QPen(DesktopTheme::secondaryText, 1.5));
            p->setBrush(Qt::NoBrush);
        } else {
            p->setPen(QPen(DesktopTheme::accent, 1.5));
            p->setBrush(DesktopTheme::accent);
        }
        p->drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 2, 2);
        QPen mark(Qt::white, 2);
        mark.setCapStyle(Qt::RoundCap);
        p->setPen(mark);
        if (state == HeaderCheck::checked) {
            p->drawLine(QPointF(box.left() + 4, box.center().y()), QPointF(box.left() + 7.5, box.bottom() - 4.5));
            p->drawLine(QPointF(box.left() + 7.5, box.bottom() - 4.5), QPointF(box.right() - 3.5, box.top() + 4.5));
        } else if (state == HeaderCheck::partial) {
            p->drawLine(QPointF(box.left() + 4.5, box.center().y()), QPointF(box.right() - 4.5, box.center().y()));
        }
        p->restore();
    }

private:
    DesktopTableView* table_;
};

// The body; keys go to the table first, the rest travel on to the enclosing screen.
class TableBody : public QTableView {
public:
    TableBody(DesktopTableView* table, QWidget* parent) : QTableView(parent), table_(table) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (table_->handleKey(e->key(), e->modifiers())) {
            e->accept();
            return;
        }
        e->ignore();
    }
    void focusInEvent(QFocusEvent* e) override {
        QTableView::focusInEvent(e);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* e) override {
        QTableView::focusOutEvent(e);
        viewport()->update();
    }

private:
    DesktopTableView* table_;
};

// Triggers a widget menu entry on a click and closes the menu.
class DestructiveRowClick : public QObject {
public:
    DestructiveRowClick(QAction* action, QMenu* menu, QObject* parent)
        : QObject(parent), action_(action), menu_(menu) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) {
            QPointer<QMenu> menu(menu_);
            action_->trigger();
            if (menu) menu->close();
            return true;
        }
        return false;
    }

private:
    QAction* action_;
    QMenu* menu_;
};

QToolButton* pageButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setIcon(parent->style()->standardIcon(icon));
    return b;
}

} // namespace

QVariant DesktopTableModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal) return {};
    const int col = section - table_->columnOffset();
    if (col < 0) return {};
    const auto& vis = table_->visibleColumnIndexes();
    if (col >= static_cast<int>(vis.size())) return {};
    return table_->dataFor(-1, section, role);
}

DesktopTableView::DesktopTableView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desktopTable"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    frame_ = new QFrame(stack_);
    frame_->setObjectName(QStringLiteral("desktopTableFrame"));
    frame_->setStyleSheet(
        QStringLiteral("#desktopTableFrame { border: 1px solid #E0E0E0; border-radius: 8px; background: white; }"));
    auto* col = new QVBoxLayout(frame_);
    col->setContentsMargins(1, 1, 1, 1);
    col->setSpacing(0);
    body_ = new TableBody(this, frame_);
    body_->setObjectName(QStringLiteral("desktopTableBody"));
    model_ = new DesktopTableModel(this);
    body_->setModel(model_);
    body_->setHorizontalHeader(new TableHeader(this, body_));
    body_->horizontalHeader()->setFixedHeight(40);
    body_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    body_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    body_->horizontalHeader()->setStretchLastSection(false);
    body_->verticalHeader()->hide();
    body_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    body_->setSelectionMode(QAbstractItemView::NoSelection);
    body_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    body_->setShowGrid(false);
    body_->setFrameShape(QFrame::NoFrame);
    body_->setWordWrap(false);
    body_->setTextElideMode(Qt::ElideRight);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    body_->setMouseTracking(true);
    body_->setFocusPolicy(Qt::StrongFocus);
    body_->setContextMenuPolicy(Qt::CustomContextMenu);
    body_->setItemDelegate(new TableDelegate(body_));
    body_->setStyleSheet(QStringLiteral(
        "QTableView { background: white; border: none; }"
        " QTableView::item { padding-left: 16px; padding-right: 16px; border-bottom: 1px solid #EEEEEE; }"
        " QHeaderView::section { background: #FAFAFA; border: none; border-bottom: 1px solid #E0E0E0;"
        " padding-left: 16px; padding-right: 16px; color: #1F2937; }"));
    body_->viewport()->installEventFilter(this);
    col->addWidget(body_, 1);

    pageBarDivider_ = new QFrame(frame_);
    pageBarDivider_->setFixedHeight(1);
    pageBarDivider_->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
    col->addWidget(pageBarDivider_);
    pageBar_ = new QWidget(frame_);
    pageBar_->setObjectName(QStringLiteral("desktopTablePageBar"));
    // Left and right groups; they wrap onto two lines when space is short.
    auto* bar = new QBoxLayout(QBoxLayout::LeftToRight, pageBar_);
    bar->setContentsMargins(12, 4, 8, 4);
    bar->setSpacing(4);
    auto* leftGroup = new QWidget(pageBar_);
    auto* left = new QHBoxLayout(leftGroup);
    left->setContentsMargins(0, 0, 0, 0);
    rowsPerPage_ = new QLabel(leftGroup);
    left->addWidget(rowsPerPage_);
    pageSizeButton_ = new QToolButton(leftGroup);
    pageSizeButton_->setObjectName(QStringLiteral("desktopTablePageSize"));
    pageSizeButton_->setPopupMode(QToolButton::InstantPopup);
    pageSizeButton_->setMenu(new QMenu(pageSizeButton_));
    left->addWidget(pageSizeButton_);
    selectPage_ = new QPushButton(leftGroup);
    selectPage_->setObjectName(QStringLiteral("desktopTableSelectPage"));
    selectPage_->setProperty("flat", true);
    left->addWidget(selectPage_);
    left->addStretch();
    bar->addWidget(leftGroup, 1);
    auto* rightGroup = new QWidget(pageBar_);
    auto* right = new QHBoxLayout(rightGroup);
    right->setContentsMargins(0, 0, 0, 0);
    right->addStretch();
    pageOf_ = new QLabel(rightGroup);
    pageOf_->setObjectName(QStringLiteral("desktopTablePageOf"));
    right->addWidget(pageOf_);
    first_ = pageButton(rightGroup, "desktopTableFirstPage", QStyle::SP_MediaSkipBackward);
    prev_ = pageButton(rightGroup, "desktopTablePrevPage", QStyle::SP_ArrowBack);
    next_ = pageButton(rightGroup, "desktopTableNextPage", QStyle::SP_ArrowForward);
    last_ = pageButton(rightGroup, "desktopTableLastPage", QStyle::SP_MediaSkipForward);
    for (QToolButton* b : {first_, prev_, next_, last_}) right->addWidget(b);
    bar->addWidget(rightGroup, 1);
    pageBarLeft_ = leftGroup;
    pageBarRight_ = rightGroup;
    col->addWidget(pageBar_);
    stack_->addWidget(frame_);

    emptyHolder_ = new QWidget(stack_);
    new QVBoxLayout(emptyHolder_);
    stack_->addWidget(emptyHolder_);

    connect(first_, &QToolButton::clicked, this, [this] { goToPage(0); });
    connect(prev_, &QToolButton::clicked, this, [this] { goToPage(state_.page - 1); });
    connect(next_, &QToolButton::clicked, this, [this] { goToPage(state_.page + 1); });
    connect(last_, &QToolButton::clicked, this, [this] { goToPage(pageCount() - 1); });
    connect(selectPage_, &QPushButton::clicked, this, [this] { selectThisPage(); });
    connect(body_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int logical) {
        if (spec_.selectable && logical == 0)
            clickHeaderCheck();
        else
            clickHeader(logical - columnOffset());
    });
    connect(body_, &QTableView::clicked, this, [this](const QModelIndex& idx) {
        if (spec_.selectable && idx.column() == 0) return;
        activateRow(idx.row());
    });
    connect(body_, &QTableView::entered, this, [this](const QModelIndex& idx) {
        if (state_.hoveredRow != idx.row()) {
            state_.hoveredRow = idx.row();
            body_->viewport()->update();
        }
    });
    connect(body_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int row = body_->rowAt(pos.y());
        if (row < 0) return;
        std::unique_ptr<QMenu> menu(contextMenuFor(row, this));
        if (menu) menu->exec(body_->viewport()->mapToGlobal(pos));
    });
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { updatePageBar(); });
}

DesktopTableView::~DesktopTableView() = default;

void DesktopTableView::setSpec(TableSpec spec) {
    spec_ = std::move(spec);
    if (lastResetKey_ && *lastResetKey_ != spec_.resetKey) state_.setPage(0);
    lastResetKey_ = spec_.resetKey;
    refresh();
}

QString DesktopTableView::keyOf(int item) const { return spec_.keyOf ? spec_.keyOf(item) : QString::number(item); }

int DesktopTableView::pageCount() const {
    return TablePaging::pageCount(static_cast<int>(expanded_.size()), spec_.pageSize);
}

HeaderCheck DesktopTableView::headerCheck() const {
    return headerCheckState(static_cast<int>(spec_.selection.size()), static_cast<int>(expanded_.size()));
}

bool DesktopTableView::showingEmpty() const { return stack_->currentWidget() == emptyHolder_; }

void DesktopTableView::refresh() {
    breakpoint_ = breakpointOf(this);
    std::vector<Breakpoint> bps;
    for (const auto& c : spec_.columns) bps.push_back(c.minBreakpoint);
    visible_ = visibleColumns(bps, breakpoint_);

    std::vector<int> order(static_cast<size_t>(std::max(0, spec_.rowCount)));
    for (int i = 0; i < spec_.rowCount; ++i) order[static_cast<size_t>(i)] = i;
    if (state_.sortColumn && *state_.sortColumn < static_cast<int>(visible_.size())) {
        const auto& c = spec_.columns[static_cast<size_t>(visible_[static_cast<size_t>(*state_.sortColumn)])];
        if (c.sortKey) {
            std::vector<QVariant> keys;
            keys.reserve(order.size());
            for (int i : order) keys.push_back(c.sortKey(i));
            order = sortedOrder(keys, state_.ascending);
        }
    }
    expanded_.clear();
    for (int top : order) {
        expanded_.push_back(top);
        if (spec_.childrenOf) {
            for (int child : spec_.childrenOf(top)) expanded_.push_back(child);
        }
    }

    if (expanded_.empty()) {
        pageItems_.clear();
        model_->reset();
        if (emptyView_) emptyView_->deleteLater();
        emptyView_ = spec_.empty ? spec_.empty() : nullptr;
        if (!emptyView_) {
            auto* label = new QLabel(QStringLiteral("Nothing here yet."));
            label->setObjectName(QStringLiteral("desktopTableEmpty"));
            label->setStyleSheet(QStringLiteral("color: #757575;"));
            emptyView_ = label;
        }
        emptyView_->setParent(emptyHolder_);
        emptyHolder_->layout()->addWidget(emptyView_);
        emptyHolder_->layout()->setAlignment(emptyView_, Qt::AlignCenter);
        stack_->setCurrentWidget(emptyHolder_);
        return;
    }
    if (emptyView_) {
        emptyView_->deleteLater();
        emptyView_ = nullptr;
    }
    stack_->setCurrentWidget(frame_);

    const int n = static_cast<int>(expanded_.size());
    const int clamped = TablePaging::clampPage(state_.page, n, spec_.pageSize);
    if (clamped != state_.page) state_.setPage(clamped);
    const auto [first, count] = TablePaging::pageRange(state_.page, n, spec_.pageSize);
    pageItems_.assign(expanded_.begin() + first, expanded_.begin() + first + count);
    if (state_.focusedRow >= count) state_.focusedRow = -1;
    if (state_.hoveredRow >= count) state_.hoveredRow = -1;

    model_->reset();
    body_->clearSpans();
    body_->verticalHeader()->setDefaultSectionSize(static_cast<int>(spec_.rowHeight));
    const int offset = columnOffset();
    for (int r = 0; r < count; ++r) {
        const int item = pageItems_[static_cast<size_t>(r)];
        if (spec_.rowBuilder) {
            if (QWidget* w = spec_.rowBuilder(item)) {
                body_->setSpan(r, 0, 1, model_->columnCount());
                body_->setIndexWidget(model_->index(r, 0), w);
                continue;
            }
        }
        for (int v = 0; v < static_cast<int>(visible_.size()); ++v) {
            const auto& c = spec_.columns[static_cast<size_t>(visible_[static_cast<size_t>(v)])];
            if (c.cell) body_->setIndexWidget(model_->index(r, v + offset), c.cell(item));
        }
    }
    layoutColumns();
    updatePageBar();
    pageBarDivider_->setVisible(spec_.pageSize.has_value());
    pageBar_->setVisible(spec_.pageSize.has_value());
    body_->horizontalHeader()->viewport()->update();
}

void DesktopTableView::layoutColumns() {
    auto* header = body_->horizontalHeader();
    const int offset = columnOffset();
    int fixed = offset ? kCheckCell : 0;
    int flexSum = 0;
    for (int v : visible_) {
        const auto& c = spec_.columns[static_cast<size_t>(v)];
        if (c.width)
            fixed += static_cast<int>(*c.width);
        else
            flexSum += std::max(0, c.flex);
    }
    const int total = body_->viewport()->width() > 0 ? body_->viewport()->width() : width();
    const int free = std::max(0, total - fixed);
    if (offset) header->resizeSection(0, kCheckCell);
    for (int i = 0; i < static_cast<int>(visible_.size()); ++i) {
        const auto& c = spec_.columns[static_cast<size_t>(visible_[static_cast<size_t>(i)])];
        const int w = c.width ? static_cast<int>(*c.width) : (flexSum > 0 ? free * std::max(0, c.flex) / flexSum : 0);
        header->resizeSection(i + offset, std::max(24, w));
    }
    if (state_.sortColumn && *state_.sortColumn < static_cast<int>(visible_.size())) {
        header->setSortIndicatorShown(true);
        header->setSortIndicator(*state_.sortColumn + offset,
                                 state_.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    } else {
        header->setSortIndicatorShown(false);
    }
}

void DesktopTableView::updatePageBar() {
    const auto& l10n = AppLocalizations::current();
    const int count = pageCount();
    const int page = std::min(state_.page, count - 1);
    rowsPerPage_->setText(l10n.text("tableRowsPerPage"));
    const int size = spec_.pageSize.value_or(0);
    pageSizeButton_->setText(QString::number(size));
    pageSizeButton_->setToolTip(l10n.text("tableRowsPerPage"));
    QMenu* menu = pageSizeButton_->menu();
    menu->clear();
    for (int option : TablePaging::pageSizeMenu(spec_.pageSizeOptions, size)) {
        QAction* a = menu->addAction(QString::number(option));
        a->setObjectName(QStringLiteral("desktopTablePageSize_") + QString::number(option));
        connect(a, &QAction::triggered, this, [this, option] { choosePageSize(option); });
    }
    selectPage_->setVisible(spec_.selectable);
    selectPage_->setText(l10n.format("tableSelectPage", {QString::number(pageItems_.size())}));
    bool allSelected = true;
    for (int item : pageItems_) {
        if (!spec_.selection.contains(keyOf(item))) allSelected = false;
    }
    selectPage_->setEnabled(!pageItems_.empty() && !allSelected);
    pageOf_->setText(l10n.format("tablePageOf", {QString::number(page + 1), QString::number(count)}));
    first_->setToolTip(l10n.text("tableFirstPage"));
    prev_->setToolTip(l10n.text("tablePreviousPage"));
    next_->setToolTip(l10n.text("tableNextPage"));
    last_->setToolTip(l10n.text("tableLastPage"));
    first_->setEnabled(page > 0);
    prev_->setEnabled(page > 0);
    next_->setEnabled(page < count - 1);
    last_->setEnabled(page < count - 1);
    wrapPageBar();
}

QString DesktopTableView::cellText(int pageRow, int visibleColumn) const {
    return dataFor(pageRow, visibleColumn + columnOffset(), Qt::DisplayRole).toString();
}

QVariant DesktopTableView::dataFor(int pageRow, int column, int role) const {
    const int offset = columnOffset();
    if (pageRow < 0) { // header
        const int v = column - offset;
        const auto& c = spec_.columns[static_cast<size_t>(visible_[static_cast<size_t>(v)])];
        if (role == Qt::DisplayRole) return c.label;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment((c.numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
        if (role == Qt::FontRole && state_.sortColumn && *state_.sortColumn == v) {
            QFont f = body_->font();
            f.setWeight(QFont::DemiBold);
            return f;
        }
        return {};
    }
    if (pageRow >= static_cast<int>(pageItems_.size())) return {};
    const int item = pageItems_[static_cast<size_t>(pageRow)];
    const bool selected = spec_.selectable && spec_.selection.contains(keyOf(item));
    if (role == kFocusedRowRole) return pageRow == state_.focusedRow;
    if (role == Qt::BackgroundRole) {
        if (selected || pageRow == state_.focusedRow) return QColor(0xE3, 0xF2, 0xFD);
        if (pageRow == state_.hoveredRow) return QColor(0xF5, 0xF9, 0xFF);
        return {};
    }
    if (offset && column == 0) {
        if (role == Qt::CheckStateRole) return selected ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    const int v = column - offset;
    if (v < 0 || v >= static_cast<int>(visible_.size())) return {};
    const auto& c = spec_.columns[static_cast<size_t>(visible_[static_cast<size_t>(v)])];
    switch (role) {
    case Qt::DisplayRole:
        if (c.cell || !c.text) return {};
        return c.text(item);
    case Qt::ForegroundRole:
        if (c.tint) {
            if (auto t = c.tint(item)) return *t;
        }
        return QColor(DesktopTheme::text);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment((c.numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    default: return {};
    }
}

void DesktopTableView::clickHeader(int visibleColumn) {
    if (visibleColumn < 0 || visibleColumn >= static_cast<int>(visible_.size())) return;
    if (!spec_.columns[static_cast<size_t>(visible_[static_cast<size_t>(visibleColumn)])].sortKey) return;
    state_.clickHeader(visibleColumn);
    refresh();
    body_->scrollToTop();
}

void DesktopTableView::emitSelection(QSet<QString> next) {
    if (spec_.onSelectionChanged) spec_.onSelectionChanged(std::move(next));
}

void DesktopTableView::clickHeaderCheck() {
    if (!spec_.selectable) return;
    if (headerCheck() == HeaderCheck::unchecked) {
        QSet<QString> all;
        for (int item : expanded_) all.insert(keyOf(item));
        emitSelection(all);
    } else {
        emitSelection({});
    }
}

void DesktopTableView::goToPage(int page) {
    state_.setPage(std::clamp(page, 0, pageCount() - 1));
    refresh();
    body_->scrollToTop();
}

void DesktopTableView::choosePageSize(int size) {
    const int current = spec_.pageSize.value_or(0);
    if (size == current) return;
    state_.setPage(TablePaging::pageAfterSizeChange(state_.page, current, size));
    auto callback = spec_.onPageSizeChanged;
    if (callback) callback(size);
    refresh();
    body_->scrollToTop();
}

void DesktopTableView::selectThisPage() {
    if (!spec_.selectable) return;
    QSet<QString> next = spec_.selection;
    for (int item : pageItems_) next.insert(keyOf(item));
    emitSelection(next);
}

void DesktopTableView::toggleRow(int pageRow) {
    if (!spec_.selectable || pageRow < 0 || pageRow >= static_cast<int>(pageItems_.size())) return;
    QSet<QString> next = spec_.selection;
    const QString key = keyOf(pageItems_[static_cast<size_t>(pageRow)]);
    if (next.contains(key))
        next.remove(key);
    else
        next.insert(key);
    emitSelection(next);
}

void DesktopTableView::activateRow(int pageRow) {
    if (pageRow < 0 || pageRow >= static_cast<int>(pageItems_.size())) return;
    body_->setFocus(Qt::MouseFocusReason);
    state_.focusedRow = pageRow;
    body_->viewport()->update();
    if (spec_.onActivate) spec_.onActivate(pageItems_[static_cast<size_t>(pageRow)]);
}

QMenu* DesktopTableView::contextMenuFor(int pageRow, QWidget* parent) {
    if (spec_.actions.empty() || pageRow < 0 || pageRow >= static_cast<int>(pageItems_.size())) return nullptr;
    const int item = pageItems_[static_cast<size_t>(pageRow)];
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("desktopTableRowMenu"));
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 32px; padding: 4px 24px 4px 12px; }"
                                       " QMenu::item:disabled { color: #BDBDBD; }"));
    for (const TableActionSpec& a : spec_.actions) {
        const bool enabled = a.enabled && (!a.enabledFor || a.enabledFor(item));
        QAction* act = nullptr;
        if (a.destructive && enabled) {
            // Enabled destructive entries are red.
            auto* wa = new QWidgetAction(menu);
            wa->setText(a.label);
            wa->setIcon(a.icon);
            auto* row = new QLabel(a.label);
            row->setTextFormat(Qt::PlainText);
            row->setMinimumHeight(40);
            row->setContentsMargins(12, 0, 24, 0);
            row->setStyleSheet(QStringLiteral("QLabel { color: #D32F2F; background: transparent; }"
                                              " QLabel:hover { background: #FDECEA; }"));
            row->setAttribute(Qt::WA_Hover);
            row->installEventFilter(new DestructiveRowClick(wa, menu, row));
            wa->setDefaultWidget(row);
            menu->addAction(wa);
            act = wa;
        } else {
            act = menu->addAction(a.icon, a.label);
        }
        act->setEnabled(enabled);
        act->setProperty("destructive", a.destructive && enabled);
        auto fn = a.onSelected;
        connect(act, &QAction::triggered, this, [fn, item] {
            if (fn) fn(item);
        });
    }
    return menu;
}

bool DesktopTableView::handleKey(int key, Qt::KeyboardModifiers mods) {
    const int rows = static_cast<int>(pageItems_.size());
    if (rows == 0) return false;
    switch (key) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
        state_.moveFocus(key == Qt::Key_Down ? 1 : -1, rows);
        body_->scrollTo(model_->index(state_.focusedRow, 0), QAbstractItemView::EnsureVisible);
        body_->viewport()->update();
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (state_.focusedRow < 0) return false;
        if (spec_.onActivate) spec_.onActivate(pageItems_[static_cast<size_t>(state_.focusedRow)]);
        return true;
    case Qt::Key_A:
        if (!(mods & Qt::ControlModifier) || !spec_.selectable) return false;
        {
            QSet<QString> all;
            for (int item : expanded_) all.insert(keyOf(item));
            emitSelection(all);
        }
        return true;
    case Qt::Key_Escape:
        if (!spec_.selectable || spec_.selection.isEmpty()) return false;
        emitSelection({});
        return true;
    default: return false;
    }
}

void DesktopTableView::wrapPageBar() {
    auto* bar = static_cast<QBoxLayout*>(pageBar_->layout());
    const int needed = pageBarLeft_->sizeHint().width() + pageBarRight_->sizeHint().width() + 24;
    const auto direction = needed > width() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (bar->direction() != direction) bar->setDirection(direction);
}

void DesktopTableView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    wrapPageBar();
    if (breakpointOf(this) != breakpoint_)
        refresh();
    else
        layoutColumns();
}

bool DesktopTableView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == body_->viewport()) {
        if (event->type() == QEvent::Leave && state_.hoveredRow != -1) {
            state_.hoveredRow = -1;
            body_->viewport()->update();
        } else if (event->type() == QEvent::Resize) {
            layoutColumns();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DesktopTableView::retranslate() { updatePageBar(); }

} // namespace qm
