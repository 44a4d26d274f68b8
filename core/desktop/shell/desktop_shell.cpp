#include "core/desktop/shell/desktop_shell.h"

#include "core/desktop/shell/desktop_open_request.h"
#include "core/desktop/shell/desktop_workspace.h"
#include "core/desktop/shell/placeholder_views.h"
#include "core/desktop/shell/rail_visibility.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/panel_failed/panel_failed.h"
#include "core/widgets/scroll/down_scroll.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qm {

bool DesktopShellScope::isInside(const QWidget* w) {
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (qobject_cast<const DesktopShell*>(p)) return true;
    }
    return false;
}

namespace desktop_shell_detail {
namespace {

// A rail or column tile: icon, one-line label and, for groups, a chevron.
class RailTile : public QWidget {
public:
    RailTile(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
        setAttribute(Qt::WA_Hover);
    }
    void tap() {
        if (onTap_) onTap_();
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
            auto fn = onTap_;
            if (fn) fn();
        }
    }

private:
    std::function<void()> onTap_;
};

// A rail label: one line, cut between graphemes with an ellipsis when too
// long. Its tile grows when the script's glyphs stand taller than the tile.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(QString());
        QLabel::setText(text);
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        const QFontMetricsF fm(font());
        const QString line = elideAtGrapheme(full_, width(), fm);
        QLabel::setText(line);
        const qreal high = std::max(fm.lineSpacing(), fm.boundingRect(line).height());
        const int tall = std::max(40, int(std::ceil(high)) + 6);
        if (QWidget* tile = parentWidget(); tile && tile->height() != tall) tile->setFixedHeight(tall);
    }

private:
    QString full_;
};

} // namespace
} // namespace desktop_shell_detail

using namespace desktop_shell_detail;

DesktopShell::DesktopShell(RailVisibility* membership, PanelRegistry panels, QWidget* parent)
    : QWidget(parent), membership_(membership), panels_(std::move(panels)),
      controller_(new DesktopWorkspaceController(this)) {
    setObjectName(QStringLiteral("desktopShell"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    rail_ = new QWidget(this);
    rail_->setObjectName(QStringLiteral("desktopRail"));
    rail_->setFixedWidth(kRailWidth);
    rail_->setAttribute(Qt::WA_StyledBackground);
    DesktopTheme::apply(rail_, DesktopTheme::Role::panel, {.name = QStringLiteral("desktopRail"), .size = 0});
    auto* railColumn = new QVBoxLayout(rail_);
    railColumn->setContentsMargins(0, 0, 0, 0);
    railColumn->setSpacing(0);
    auto* header = new QLabel(QStringLiteral("Quillmeade"), rail_);
    header->setObjectName(QStringLiteral("desktopRailHeader"));
    header->setFixedHeight(56);
    header->setContentsMargins(16, 0, 0, 0);
    DesktopTheme::fill(header, DesktopTheme::accent);
    DesktopTheme::style(header, DesktopTheme::Type::dialogTitle, DesktopTheme::Tone::onAccent);
    railColumn->addWidget(header);
    auto* scroll = downScroll(rail_);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("desktopRailList"));
    railList_ = new QVBoxLayout(list);
    railList_->setContentsMargins(6, 6, 6, 6);
    railList_->setSpacing(1);
    scroll->setWidget(list);
    railColumn->addWidget(scroll, 1);
    row->addWidget(rail_);

    row->addWidget(DesktopTheme::divider(true, this));

    area_ = new QWidget(this);
    area_->setObjectName(QStringLiteral("desktopWorkspaceArea"));
    area_->installEventFilter(this);
    row->addWidget(area_, 1);
    workspace_ = new DesktopWorkspace(controller_, area_);
    closer_ = new QWidget(area_);
    closer_->setObjectName(QStringLiteral("desktopGroupCloser"));
    closer_->installEventFilter(this);
    closer_->hide();
    column_ = new QWidget(area_);
    column_->setObjectName(QStringLiteral("desktopGroupColumn"));
    column_->setAttribute(Qt::WA_StyledBackground);
    DesktopTheme::apply(column_, DesktopTheme::Role::panel, {.name = QStringLiteral("desktopGroupColumn"), .size = 0});
    auto* shadow = new QGraphicsDropShadowEffect(column_);
    shadow->setBlurRadius(24);
    shadow->setOffset(4, 0);
    shadow->setColor(DesktopTheme::shadow);
    column_->setGraphicsEffect(shadow);
    column_->hide();

    if (membership_) connect(membership_, &RailVisibility::changed, this, &DesktopShell::rebuild);
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] {
        rebuild();
        // Open panels and their taskbar buttons follow the language; after the
        // current event, since the switch may come from inside a panel.
        QPointer<DesktopWorkspaceController> controller(controller_);
        QTimer::singleShot(0, this, [controller] {
            if (controller) controller->retranslate();
        });
    });
    connect(&DesktopOpenRequest::instance(), &DesktopOpenRequest::changed, this, &DesktopShell::onOpenRequest);
    rebuild();
}

DesktopShell::~DesktopShell() {
    disconnect(&DesktopOpenRequest::instance(), nullptr, this, nullptr);
    controller_->dispose();
}

void DesktopShell::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (shownOnce_) return;
    shownOnce_ = true;
    QPointer<DesktopShell> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->onOpenRequest();
    });
}

bool DesktopShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && event->type() == QEvent::Resize) {
        // The size the area was laid out at; until its first layout the
        // workspace keeps its first size.
        workspaceSize_ = area_->size();
        layoutArea();
    }
    if (watched == closer_ && event->type() == QEvent::MouseButtonPress) {
        openGroup_.reset();
        QTimer::singleShot(0, this, [self = QPointer<DesktopShell>(this)] {
            if (self) self->rebuild();
        });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DesktopShell::layoutArea() {
    workspace_->setGeometry(QRect(QPoint(0, 0), area_->size()));
    closer_->setGeometry(QRect(QPoint(0, 0), area_->size()));
    column_->setGeometry(0, 0, kColumnWidth, area_->height());
}

QWidget* DesktopShell::makeTile(const NavItem& item, bool highlighted, bool inColumn, QWidget* parent) {
    const auto& l10n = AppLocalizations::current();
    const QString id = item.id;
    QPointer<DesktopShell> self(this);
    auto* tile = new RailTile(
        [self, id] {
            if (!self) return;
            // The tap may rebuild the rail that holds this tile.
            QTimer::singleShot(0, self, [self, id] {
                if (self) self->tapRail(id);
            });
        },
        parent);
    tile->setObjectName((inColumn ? QStringLiteral("railChild-") : QStringLiteral("rail-")) + item.id);
    tile->setFixedHeight(40);
    tile->setProperty("highlighted", highlighted);
    DesktopTheme::apply(tile, DesktopTheme::Role::railTile, {.name = tile->objectName(), .on = highlighted});
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(10, 0, 8, 0);
    row->setSpacing(10);
    auto* icon = new QLabel(tile);
    icon->setPixmap(railIcon(item.icon, highlighted ? DesktopTheme::accent : DesktopTheme::text)
                        .pixmap(QSize(18, 18), icon->devicePixelRatioF()));
    icon->setFixedWidth(20);
    row->addWidget(icon);
    auto* label = new ElidedLabel(item.label(l10n), tile);
    label->setObjectName(tile->objectName() + QStringLiteral("-label"));
    label->setProperty("fullText", item.label(l10n));
    row->addWidget(label, 1);
    if (item.kind == NavKind::group) {
        auto* chevron = new QLabel(tile);
        const bool open = openGroup_ && *openGroup_ == item.id;
        AppIcons::show(chevron, open ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right"), 18,
                       highlighted ? DesktopTheme::accent : DesktopTheme::secondaryText,
                       open ? QStyle::SP_ArrowLeft : QStyle::SP_ArrowRight);
        row->addWidget(chevron);
    }
    return tile;
}

void DesktopShell::rebuild() {
    static StaticRailVisibility* nobody = new StaticRailVisibility;
    const RailVisibility& m = membership_ ? *membership_ : *nobody;
    items_ = buildRailItems(m, panels_);
    const NavItem* main = resolveNavItem(items_, mainViewId_);
    if (!main && !items_.empty()) main = &items_.front();
    const NavItem* group = openGroup_ ? resolveNavItem(items_, *openGroup_) : nullptr;
    if (group && group->kind != NavKind::group) group = nullptr;

    // Rail tiles.
    while (QLayoutItem* it = railList_->takeAt(0)) {
        if (QWidget* w = it->widget()) {
            w->setObjectName(QString());
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    QWidget* list = railList_->parentWidget();
    for (const NavItem& item : items_) {
        bool hi = false;
        if (item.kind == NavKind::content)
            hi = main && item.id == main->id;
        else
            hi = group && item.id == group->id;
        railList_->addWidget(makeTile(item, hi, false, list));
    }
    railList_->addStretch();

    // Main view, fresh when the main entry changes.
    if (main && main->id != shownMainId_) {
        shownMainId_ = main->id;
        PanelBuilder b = main->builder;
        QWidget* view = guardedBuild([b]() -> QWidget* { return b ? b() : nullptr; }, nullptr);
        // Until the dashboard's panels exist, it says what it will show.
        if (!view) view = new EmptyDashboard;
        view->setObjectName(view->objectName().isEmpty() ? QStringLiteral("mainView-") + main->id : view->objectName());
        workspace_->setMainView(view);
    }

    // Group column.
    if (QLayout* old = column_->layout()) {
        while (QLayoutItem* it = old->takeAt(0)) {
            if (QWidget* w = it->widget()) {
                w->setObjectName(QString());
                w->hide();
                w->deleteLater();
            }
            delete it;
        }
        delete old;
    }
    if (group) {
        const auto& l10n = AppLocalizations::current();
        auto* col = new QVBoxLayout(column_);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        auto* head = new QWidget(column_);
        auto* headRow = new QHBoxLayout(head);
        headRow->setContentsMargins(14, 8, 6, 8);
        auto* title = new QLabel(group->label(l10n), head);
        title->setObjectName(QStringLiteral("desktopGroupTitle"));
        title->setTextFormat(Qt::PlainText);
        DesktopTheme::setType(title, DesktopTheme::Type::label);
        headRow->addWidget(title, 1);
        auto* collapse = new QToolButton(head);
        collapse->setObjectName(QStringLiteral("desktopGroupCollapse"));
        collapse->setAutoRaise(true);
        collapse->setIcon(AppIcons::icon(QStringLiteral("chevron_left"), DesktopTheme::text, QStyle::SP_ArrowLeft));
        collapse->setToolTip(l10n.text("desktopCollapse"));
        connect(collapse, &QToolButton::clicked, this, [self = QPointer<DesktopShell>(this)] {
            if (!self) return;
            self->openGroup_.reset();
            QTimer::singleShot(0, self, [self] {
                if (self) self->rebuild();
            });
        });
        headRow->addWidget(collapse);
        col->addWidget(head);
        col->addWidget(DesktopTheme::divider(false, column_));
        auto* body = new QWidget(column_);
        auto* bodyCol = new QVBoxLayout(body);
        bodyCol->setContentsMargins(6, 6, 6, 6);
        bodyCol->setSpacing(1);
        for (const NavItem& child : group->children) bodyCol->addWidget(makeTile(child, false, true, body));
        bodyCol->addStretch();
        col->addWidget(body, 1);
        closer_->show();
        closer_->raise();
        column_->show();
        column_->raise();
    } else {
        closer_->hide();
        column_->hide();
    }
    layoutArea();
}

void DesktopShell::tapRail(const QString& id) {
    const NavItem* found = resolveNavItem(items_, id);
    if (!found) return;
    const NavItem item = *found;
    switch (item.kind) {
    case NavKind::group:
        if (openGroup_ && *openGroup_ == item.id)
            openGroup_.reset();
        else
            openGroup_ = item.id;
        rebuild();
        break;
    case NavKind::panel:
        openWindow(item);
        if (openGroup_) {
            openGroup_.reset();
            rebuild();
        }
        break;
    case NavKind::content:
        mainViewId_ = item.id;
        openGroup_.reset();
        rebuild();
        controller_->minimizeAll();
        break;
    }
}

std::optional<DesktopWindow> DesktopShell::openWindow(const NavItem& item) {
    if (item.kind != NavKind::panel) return std::nullopt;
    const QString title = item.label(AppLocalizations::current());
    PanelBuilder build = item.builder;
    // A panel that is not built yet opens its placeholder, never nothing.
    if (!build) {
        const char* key = item.labelKey;
        const QString icon = railIconName(item.icon);
        build = [key, icon]() -> QWidget* { return new PanelPlaceholder(key, icon); };
    }
    DesktopWindow opened = controller_->open(build, item.phoneFrame, item.defaultSize, title, workspaceSize_);
    if (item.keepsView) controller_->setKeepsView(opened.id, true);
    return opened;
}

void DesktopShell::onOpenRequest() {
    if (!isVisible()) return;
    const std::optional<QString> id = DesktopOpenRequest::take();
    if (!id) return;
    static StaticRailVisibility* nobody = new StaticRailVisibility;
    const auto items = buildRailItems(membership_ ? *membership_ : *nobody, panels_);
    const NavItem* item = resolveNavItem(items, *id);
    // A request opens only a panel that has a view to build; others are dropped.
    if (item && item->kind == NavKind::panel && item->builder) openWindow(*item);
}

} // namespace qm
