#include "core/desktop/table/desktop_table_view.h"

#include "core/desktop/table/desktop_table_model.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/text_breaks.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/tips/tool_tip_delay.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QFontMetricsF>
#include <QHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace qm {

namespace desktop_table_detail {
namespace {

constexpr int kCheckCell = 44;
constexpr int kCellPadding = DesktopTheme::spaceL;

// A 9-pixel dot of a colour, as a cell decoration.
QPixmap dotPixmap(const QColor& colour) {
    static QHash<QRgb, QPixmap> cache;
    const auto it = cache.constFind(colour.rgba());
    if (it != cache.constEnd()) return *it;
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(9, 9) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0, 0, 9, 9));
    p.end();
    cache.insert(colour.rgba(), pm);
    return pm;
}

// Draws every cell: the focused row's accent bar, decorations at their size,
// elided text; shows a cell's own tooltip, or the whole text of a cut one.
class TableDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The focused row shows as the accent bar; the style's focus frame
        // around the current cell would look like an editor.
        opt.state &= ~QStyle::State_HasFocus;
        const QVariant bar = index.data(DesktopTableView::kBarRole);
        const QVariant face = index.data(DesktopTableView::kButtonFaceRole);
        if (bar.isValid()) {
            paintWithBar(p, opt, bar.toList());
        } else if (face.isValid()) {
            // The row's ground as for any cell, then the button over it.
            const QString label = elided(opt).text;
            opt.text.clear();
            style->drawControl(QStyle::CE_ItemViewItem, &opt, p, widget);
            paintButton(p, option.rect, label, face.value<QColor>(), opt.font);
        } else {
            style->drawControl(QStyle::CE_ItemViewItem, &elided(opt), p, widget);
        }
        auto* view = qobject_cast<const QTableView*>(option.widget);
        if (index.column() == 0 && index.data(DesktopTableView::kFocusedRowRole).toBool() && view && view->hasFocus()) {
            p->fillRect(QRect(option.rect.left(), option.rect.top(), 3, option.rect.height()), DesktopTheme::accent);
        }
    }
    // The space the style keeps on each side of a cell's text.
    static int textMargin(const QStyle* style, const QWidget* widget) {
        return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    }

    // The style's own eliding cuts Myanmar inside syllables: a text that
    // does not fit comes to it cut already.
    static QStyleOptionViewItem& elided(QStyleOptionViewItem& opt) {
        if (opt.text.isEmpty() || opt.text.contains(QLatin1Char('\n'))) return opt;
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const int margin = textMargin(style, widget);
        // Measured in fractions of a pixel as the style lays it out, a pixel kept spare.
        const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).width() - 2 * margin;
        opt.text = elideAtGrapheme(opt.text, room - 1, QFontMetricsF(opt.font));
        return opt;
    }

    // The text's line and the bar under it, the two centred in the cell
    // together; the bar runs under the text's width.
    static void paintWithBar(QPainter* p, const QStyleOptionViewItem& opt, const QVariantList& bar) {
        constexpr int kBarHeight = 5;
        constexpr int kBarGap = DesktopTheme::spaceXs;
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        QStyleOptionViewItem back = opt;
        back.text.clear();
        back.icon = QIcon();
        back.features &= ~QStyleOptionViewItem::HasDecoration;
        style->drawControl(QStyle::CE_ItemViewItem, &back, p, widget);
        const int lineHeight = QFontMetrics(opt.font).height();
        const int top = opt.rect.top() + (opt.rect.height() - lineHeight - kBarGap - kBarHeight) / 2;
        // The text set at the top of the cell's lower part, which ends where
        // the cell does (its bottom border drawn where it stands).
        QStyleOptionViewItem line = opt;
        line.displayAlignment = (opt.displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
        line.backgroundBrush = Qt::NoBrush;
        line.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver);
        const int padding = style->subElementRect(QStyle::SE_ItemViewItemText, &line, widget).top() - opt.rect.top();
        line.rect.setTop(top - padding);
        style->drawControl(QStyle::CE_ItemViewItem, &elided(line), p, widget);
        const int margin = textMargin(style, widget);
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &line, widget);
        const QRectF track(text.left() + margin, top + lineHeight + kBarGap, text.width() - 2 * margin, kBarHeight);
        if (track.width() <= 0) return;
        const double fraction = std::clamp(bar.value(0).toDouble(), 0.0, 1.0);
        QPainterPath ends;
        ends.addRoundedRect(track, kBarHeight / 2.0, kBarHeight / 2.0);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->fillPath(ends, bar.value(2).value<QColor>());
        p->setClipPath(ends);
        p->fillRect(QRectF(track.left(), track.top(), track.width() * fraction, track.height()),
                    bar.value(1).value<QColor>());
        p->restore();
    }

    bool helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (e->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(e, view, option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        const QString own = index.data(Qt::ToolTipRole).toString();
        QString shown = own != text ? own : QString();
        if (shown.isEmpty()) {
            QStyleOptionViewItem opt = option;
            initStyleOption(&opt, index);
            int room = option.rect.width() - 2 * kCellPadding;
            if (opt.features & QStyleOptionViewItem::HasDecoration) room -= opt.decorationSize.width() + 6;
            if (!text.isEmpty() && opt.fontMetrics.horizontalAdvance(text) > room + 0.5) shown = text;
        }
        if (!shown.isEmpty()) {
            // Router text shows as typed, never as rich text.
            QToolTip::showText(e->globalPos(), Qt::convertFromPlainText(shown), view);
        } else {
            QToolTip::hideText();
        }
        return true;
    }

private:
    // A filled, rounded button as wide as its label, centred in the cell.
    static void paintButton(QPainter* p, const QRect& cell, const QString& label, const QColor& face, QFont font) {
        font.setWeight(QFont::DemiBold);
        const QFontMetrics fm(font);
        const int height =
            std::min(cell.height() - 2 * DesktopTheme::spaceXs, fm.height() + 2 * DesktopTheme::spaceXsPlus);
        const int width =
            std::min(cell.width() - 2 * DesktopTheme::spaceXs, fm.horizontalAdvance(label) + 2 * DesktopTheme::spaceM);
        QRect r(0, 0, width, height);
        r.moveCenter(cell.center());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(face);
        p->drawRoundedRect(r, DesktopTheme::radiusM, DesktopTheme::radiusM);
        p->setPen(DesktopTheme::onAccent);
        p->setFont(font);
        p->drawText(r, Qt::AlignCenter,
                    elideAtGrapheme(label, r.width() - 2 * DesktopTheme::spaceS, QFontMetricsF(font)));
        p->restore();
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant size = index.data(DesktopTableView::kDecorationSizeRole);
        if (size.isValid()) option->decorationSize = QSize(size.toInt(), size.toInt());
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
        paintSortArrow(p, rect, logical);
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
        QPen mark(DesktopTheme::onAccent, 2);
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
    // The sort column's label is followed by an arrow: up ascending, down descending.
    void paintSortArrow(QPainter* p, const QRect& rect, int logical) const {
        const auto& st = table_->state();
        if (!st.sortColumn || *st.sortColumn + table_->columnOffset() != logical) return;
        const QString label = model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
        QFont f = font();
        const QVariant bold = model()->headerData(logical, Qt::Horizontal, Qt::FontRole);
        if (bold.canConvert<QFont>()) f = bold.value<QFont>();
        const auto align = Qt::Alignment(model()->headerData(logical, Qt::Horizontal, Qt::TextAlignmentRole).toInt());
        const int room = rect.width() - 2 * kCellPadding;
        const int textWidth = std::min(room, QFontMetrics(f).horizontalAdvance(label));
        constexpr int kArrow = 14;
        const int x = (align & Qt::AlignRight)
                          ? rect.right() - kCellPadding + 1
                          : std::min(rect.left() + kCellPadding + textWidth + 4, rect.right() - kArrow - 1);
        const QPixmap arrow = AppIcons::pixmap(
            st.ascending ? QStringLiteral("arrow_upward") : QStringLiteral("arrow_downward"), kArrow,
            DesktopTheme::text, devicePixelRatioF(), st.ascending ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown);
        p->save();
        p->setClipRect(rect);
        p->drawPixmap(QPoint(x, rect.center().y() - kArrow / 2), arrow);
        p->restore();
    }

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

QToolButton* pageButton(QWidget* parent, const char* name, const char* icon, QStyle::StandardPixmap fallback) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setIcon(AppIcons::icon(QString::fromLatin1(icon), DesktopTheme::text, fallback));
    return b;
}

// The sort keys of the top rows under the current sort column, or none.
std::vector<QVariant> topSortKeys(const TableSpec& spec, const DesktopTableState& state,
                                  const std::vector<int>& visible) {
    std::vector<QVariant> keys;
    if (!state.sortColumn || *state.sortColumn >= static_cast<int>(visible.size())) return keys;
    const auto& c = spec.columns[static_cast<size_t>(visible[static_cast<size_t>(*state.sortColumn)])];
    if (!c.sortKey) return keys;
    keys.reserve(static_cast<size_t>(std::max(0, spec.rowCount)));
    for (int i = 0; i < spec.rowCount; ++i) keys.push_back(c.sortKey(i));
    return keys;
}

} // namespace
} // namespace desktop_table_detail

using namespace desktop_table_detail;

DesktopTableView::DesktopTableView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desktopTable"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    frame_ = new QFrame(stack_);
    frame_->setObjectName(QStringLiteral("desktopTableFrame"));
    DesktopTheme::apply(frame_, DesktopTheme::Role::card, {.name = QStringLiteral("desktopTableFrame")});
    auto* col = new QVBoxLayout(frame_);
    col->setContentsMargins(1, 1, 1, 1);
    col->setSpacing(0);
    body_ = new TableBody(this, frame_);
    body_->setObjectName(QStringLiteral("desktopTableBody"));
    model_ = new DesktopTableModel(this);
    sorted_ = new DesktopTableSortProxy(this);
    sorted_->setSourceModel(model_);
    paged_ = new DesktopTablePageProxy(this, this);
    paged_->setSourceModel(sorted_);
    body_->setModel(paged_);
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
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    body_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    body_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    body_->setMouseTracking(true);
    body_->setFocusPolicy(Qt::StrongFocus);
    body_->setContextMenuPolicy(Qt::CustomContextMenu);
    body_->setItemDelegate(new TableDelegate(body_));
    DesktopTheme::apply(body_, DesktopTheme::Role::table, {.size = kCellPadding});
    body_->viewport()->installEventFilter(this);
    // A cut cell's whole text shows once the pointer has rested on it half a second.
    setToolTipDelay(body_->viewport(), std::chrono::milliseconds(500));
    col->addWidget(body_, 1);

    pageBarDivider_ = new QFrame(frame_);
    pageBarDivider_->setFixedHeight(1);
    DesktopTheme::apply(pageBarDivider_, DesktopTheme::Role::ruleLine);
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
    first_ = pageButton(rightGroup, "desktopTableFirstPage", "first_page", QStyle::SP_MediaSkipBackward);
    prev_ = pageButton(rightGroup, "desktopTablePrevPage", "chevron_left", QStyle::SP_ArrowBack);
    next_ = pageButton(rightGroup, "desktopTableNextPage", "chevron_right", QStyle::SP_ArrowForward);
    last_ = pageButton(rightGroup, "desktopTableLastPage", "last_page", QStyle::SP_MediaSkipForward);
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

    // The model's shape: its columns change only with the visible set.
    const int columns = static_cast<int>(visible_.size()) + columnOffset();
    if (visible_ != shownColumns_ || columns != model_->columnCount()) {
        shownColumns_ = visible_;
        model_->reshapeColumns(columns);
    }

    // Items with their keys and places; rows then their children.
    const int total = [this] {
        int n = spec_.rowCount;
        if (spec_.childrenOf) {
            for (int i = 0; i < spec_.rowCount; ++i) n += static_cast<int>(spec_.childrenOf(i).size());
        }
        return n;
    }();
    std::vector<QString> keys(static_cast<size_t>(std::max(0, total)));
    std::vector<TableRowPlace> places(keys.size());
    const std::vector<QVariant> sortKeys = topSortKeys(spec_, state_, visible_);
    for (int i = 0; i < spec_.rowCount; ++i) {
        keys[static_cast<size_t>(i)] = keyOf(i);
        places[static_cast<size_t>(i)] = {i, -1, sortKeys.empty() ? QVariant() : sortKeys[static_cast<size_t>(i)]};
        if (!spec_.childrenOf) continue;
        int ordinal = 0;
        for (int child : spec_.childrenOf(i)) {
            if (child < 0 || child >= total) continue;
            keys[static_cast<size_t>(child)] = keyOf(child);
            places[static_cast<size_t>(child)] = {i, ordinal++, places[static_cast<size_t>(i)].sortKey};
        }
    }
    const bool sortChanged = state_.sortColumn != shownSortColumn_ || state_.ascending != shownAscending_;
    sorted_->setDescending(!state_.ascending);
    model_->setRows(std::move(keys), std::move(places));
    if (sorted_->sortColumn() != 0 && columns > 0) sorted_->sort(0, Qt::AscendingOrder);
    if (sortChanged) {
        shownSortColumn_ = state_.sortColumn;
        shownAscending_ = state_.ascending;
        sorted_->resort();
    }

    expanded_.clear();
    expanded_.reserve(static_cast<size_t>(sorted_->rowCount()));
    for (int r = 0; r < sorted_->rowCount(); ++r)
        expanded_.push_back(model_->itemAt(sorted_->mapToSource(sorted_->index(r, 0)).row()));
    // With no columns the proxy holds no mapping: the caller's order stands.
    if (columns == 0) {
        expanded_.clear();
        for (int r = 0; r < model_->rowCount(); ++r) expanded_.push_back(model_->itemAt(r));
    }

    if (expanded_.empty()) {
        pageItems_.clear();
        paged_->setWindow(0, 0);
        if (emptyView_) emptyView_->deleteLater();
        emptyView_ = spec_.empty ? spec_.empty() : nullptr;
        if (!emptyView_) {
            auto* label = new QLabel(QStringLiteral("Nothing here yet."));
            label->setObjectName(QStringLiteral("desktopTableEmpty"));
            DesktopTheme::setTone(label, DesktopTheme::Tone::muted);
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
    body_->verticalHeader()->setDefaultSectionSize(static_cast<int>(spec_.rowHeight));
    refreshPage();
    // Header texts and the header check may have changed with the same rows.
    model_->touchHeader();
    layoutColumns();
    updatePageBar();
    pageBarDivider_->setVisible(spec_.pageSize.has_value());
    pageBar_->setVisible(spec_.pageSize.has_value());
    body_->horizontalHeader()->viewport()->update();
}

void DesktopTableView::refreshPage() {
    const int n = static_cast<int>(expanded_.size());
    const int clamped = TablePaging::clampPage(state_.page, n, spec_.pageSize);
    if (clamped != state_.page) state_.setPage(clamped);
    const auto [first, count] = TablePaging::pageRange(state_.page, n, spec_.pageSize);
    paged_->setWindow(first, count);
    pageItems_.assign(expanded_.begin() + first, expanded_.begin() + first + count);
    if (state_.focusedRow >= count) state_.focusedRow = -1;
    if (state_.hoveredRow >= count) state_.hoveredRow = -1;
    applySpans();
}

void DesktopTableView::applySpans() {
    body_->clearSpans();
    const int offset = columnOffset();
    const int shown = static_cast<int>(visible_.size());
    for (int r = 0; r < static_cast<int>(pageItems_.size()); ++r) {
        const int item = pageItems_[static_cast<size_t>(r)];
        if (spec_.rowBuilder && spec_.rowBuilder(item)) {
            body_->setSpan(r, 0, 1, paged_->columnCount());
            continue;
        }
        for (int v = 0; v < shown; ++v) {
            const auto& c = spec_.columns[static_cast<size_t>(visible_[static_cast<size_t>(v)])];
            const int covers = c.span ? std::min(c.span(item), shown - v) : 1;
            if (covers > 1) {
                body_->setSpan(r, v + offset, 1, covers);
                v += covers - 1;
            }
        }
    }
}

void DesktopTableView::layoutColumns() {
    auto* header = body_->horizontalHeader();
    const int offset = columnOffset();
    if (header->count() != static_cast<int>(visible_.size()) + offset) return;
    int fixed = offset ? kCheckCell : 0;
    int flexSum = 0;
    for (int v : visible_) {
        const auto& c = spec_.columns[static_cast<size_t>(v)];
        if (c.width)
            fixed += static_cast<int>(*c.width);
        else
            flexSum += std::max(0, c.flex);
    }
    // No column narrower than what it shows: a fixed width grows to its widest
    // cell on the page or its header (with the sort arrow); a flexible column
    // keeps at least its header and a short text. Past the view's width the
    // body scrolls sideways instead.
    std::vector<int> least(visible_.size(), 0);
    const QFontMetrics cellMetrics(body_->font());
    QFont bold = body_->font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics headerMetrics(bold);
    fixed = offset ? kCheckCell : 0;
    for (int i = 0; i < static_cast<int>(visible_.size()); ++i) {
        const auto& c = spec_.columns[static_cast<size_t>(visible_[static_cast<size_t>(i)])];
        int need = headerMetrics.horizontalAdvance(c.label) + 18;
        if (c.width) {
            for (int r = 0; r < static_cast<int>(pageItems_.size()); ++r) {
                int w = cellMetrics.horizontalAdvance(dataFor(r, i + offset, Qt::DisplayRole).toString());
                const QVariant deco = dataFor(r, i + offset, kDecorationSizeRole);
                if (deco.isValid()) w += deco.toInt() + 6;
                // A button's label sits inside its own padding.
                if (dataFor(r, i + offset, kButtonFaceRole).isValid()) w += 2 * DesktopTheme::spaceM;
                need = std::max(need, w);
            }
            least[static_cast<size_t>(i)] = std::max(static_cast<int>(*c.width), need + 2 * kCellPadding);
            fixed += least[static_cast<size_t>(i)];
        } else {
            least[static_cast<size_t>(i)] =
                std::max(need, cellMetrics.horizontalAdvance(QStringLiteral("Mmmmmmmm"))) + 2 * kCellPadding;
        }
    }
    const int total = body_->viewport()->width() > 0 ? body_->viewport()->width() : width();
    // The free width shared by flex: a column that needs more than its share
    // keeps what it needs, and the others share what is left, so a long
    // header (Myanmar) narrows its neighbours before the body scrolls.
    int remaining = std::max(0, total - fixed);
    int flexLeft = flexSum;
    std::vector<bool> settled(visible_.size(), false);
    for (bool moved = true; moved && flexLeft > 0;) {
        moved = false;
        for (int i = 0; i < static_cast<int>(visible_.size()); ++i) {
            const auto& c = spec_.columns[static_cast<size_t>(visible_[static_cast<size_t>(i)])];
            if (c.width || settled[static_cast<size_t>(i)] || c.flex <= 0) continue;
            const int need = least[static_cast<size_t>(i)];
            if (need > remaining * c.flex / flexLeft) {
                settled[static_cast<size_t>(i)] = true;
                remaining = std::max(0, remaining - need);
                flexLeft -= c.flex;
                moved = true;
            }
        }
    }
    if (offset) header->resizeSection(0, kCheckCell);
    for (int i = 0; i < static_cast<int>(visible_.size()); ++i) {
        const auto& c = spec_.columns[static_cast<size_t>(visible_[static_cast<size_t>(i)])];
        const int share =
            flexLeft > 0 && !settled[static_cast<size_t>(i)] ? remaining * std::max(0, c.flex) / flexLeft : 0;
        const int w = c.width ? least[static_cast<size_t>(i)] : std::max(least[static_cast<size_t>(i)], share);
        header->resizeSection(i + offset, std::max(24, w));
    }
    // The header draws its own arrow after the sort column's label.
    header->setSortIndicatorShown(false);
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
        if (v < 0 || v >= static_cast<int>(visible_.size())) return {};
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
    if (role == kFocusedRowRole) return pageRow == state_.focusedRow;
    if (role == Qt::BackgroundRole) {
        const bool selected = spec_.selectable && spec_.selection.contains(keyOf(item));
        if (selected || pageRow == state_.focusedRow) return DesktopTheme::accentContainer;
        if (pageRow == state_.hoveredRow) return DesktopTheme::rowHover;
        return {};
    }
    return itemData(item, column, role);
}

QVariant DesktopTableView::itemData(int item, int column, int role) const {
    const int offset = columnOffset();
    if (item < 0) return {};
    if (spec_.rowBuilder && column == 0) {
        if (auto whole = spec_.rowBuilder(item)) {
            switch (role) {
            case Qt::DisplayRole: return whole->text;
            case Qt::DecorationRole:
                if (whole->dot) return dotPixmap(*whole->dot);
                if (!whole->icon.isNull()) return whole->icon;
                return {};
            case Qt::ForegroundRole: return whole->color.value_or(DesktopTheme::text);
            default: return {};
            }
        }
    }
    if (offset && column == 0) {
        if (role == Qt::CheckStateRole) {
            const bool selected = spec_.selectable && spec_.selection.contains(keyOf(item));
            return selected ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    }
    const int v = column - offset;
    if (v < 0 || v >= static_cast<int>(visible_.size())) return {};
    const auto& c = spec_.columns[static_cast<size_t>(visible_[static_cast<size_t>(v)])];
    if (c.cell) {
        const TableCell cell = c.cell(item);
        switch (role) {
        case Qt::DisplayRole: return cell.text;
        case Qt::DecorationRole:
            if (cell.dot) return dotPixmap(*cell.dot);
            if (!cell.icon.isNull()) return cell.icon;
            return {};
        case kDecorationSizeRole:
            if (cell.dot) return 9;
            if (!cell.icon.isNull()) return 16;
            return {};
        case kButtonFaceRole:
            if (cell.button) return *cell.button;
            return {};
        case Qt::ForegroundRole: return cell.color.value_or(DesktopTheme::text);
        case Qt::ToolTipRole:
            if (!cell.tooltip.isEmpty()) return cell.tooltip;
            return {};
        case kBarRole:
            if (cell.bar) return QVariantList{cell.bar->fraction, cell.bar->fill, cell.bar->track};
            return {};
        case Qt::FontRole:
            if (cell.strong) {
                QFont f = body_->font();
                f.setWeight(QFont::DemiBold);
                return f;
            }
            return {};
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment((c.numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
        default: return {};
        }
    }
    switch (role) {
    case Qt::DisplayRole:
        if (!c.text) return {};
        return c.text(item);
    case Qt::ForegroundRole:
        if (c.tint) {
            if (auto t = c.tint(item)) return *t;
        }
        return DesktopTheme::text;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment((c.numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    default: return {};
    }
}

void DesktopTableView::clickHeader(int visibleColumn) {
    if (visibleColumn < 0 || visibleColumn >= static_cast<int>(visible_.size())) return;
    if (!spec_.columns[static_cast<size_t>(visible_[static_cast<size_t>(visibleColumn)])].sortKey) return;
    state_.clickHeader(visibleColumn);
    resort();
    body_->scrollToTop();
}

// Sorts again under the current sort state; the rows themselves stay.
void DesktopTableView::resort() {
    model_->setSortKeys(topSortKeys(spec_, state_, visible_));
    sorted_->setDescending(!state_.ascending);
    shownSortColumn_ = state_.sortColumn;
    shownAscending_ = state_.ascending;
    sorted_->resort();
    expanded_.clear();
    for (int r = 0; r < sorted_->rowCount(); ++r)
        expanded_.push_back(model_->itemAt(sorted_->mapToSource(sorted_->index(r, 0)).row()));
    if (expanded_.empty()) return;
    refreshPage();
    layoutColumns();
    updatePageBar();
    body_->horizontalHeader()->viewport()->update();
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
    if (!expanded_.empty()) {
        refreshPage();
        updatePageBar();
    }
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
    for (const TableActionSpec& a : spec_.actions) {
        const bool enabled = a.enabled && (!a.enabledFor || a.enabledFor(item));
        // Labels are shown as written: a lone "&" would mark a shortcut key.
        const QString text = QString(a.label).replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* act = nullptr;
        if (a.destructive && enabled) {
            // Enabled destructive entries are red.
            auto* wa = new QWidgetAction(menu);
            wa->setText(text);
            wa->setIcon(a.icon);
            auto* row = new QLabel(a.label);
            row->setObjectName(QStringLiteral("desktopTableDestructive"));
            row->setTextFormat(Qt::PlainText);
            row->setMinimumHeight(40);
            row->setContentsMargins(12, 0, 24, 0);
            DesktopTheme::apply(row, DesktopTheme::Role::dangerLink);
            row->setAttribute(Qt::WA_Hover);
            row->installEventFilter(new DestructiveRowClick(wa, menu, row));
            wa->setDefaultWidget(row);
            menu->addAction(wa);
            act = wa;
        } else {
            act = menu->addAction(a.icon, text);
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
        body_->scrollTo(paged_->index(state_.focusedRow, 0), QAbstractItemView::EnsureVisible);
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
