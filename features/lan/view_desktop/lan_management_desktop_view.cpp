#include "features/lan/view_desktop/lan_management_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/routeros/router_error_text.h"
#include "core/scripts/port_labels.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/kept_place.h"
#include "core/widgets/ports/port_name_dialog.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/toast/app_toast.h"
#include "features/lan/model/port_limit_texts.h"
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/lan/widgets/port_limit_menu.h"
#include "features/lan/widgets/role_change_dialog.h"
#include "features/lan/api/layout_reset.h"
#include "l10n/app_localizations.h"

#include <QComboBox>
#include <QPalette>
#include <QTableView>
#include <QTimer>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

// One table row, made anew on every build.
struct LanPortRow {
    QString name;
    QString type;
    bool up = false;
    std::optional<PortRoleOption> role;
    std::optional<QString> comment;
    bool wireless() const { return type == QLatin1String("wlan") || type == QLatin1String("wifi"); }
};

namespace lan_desktop_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

QLabel* notice(const QString& text, bool failure) {
    auto* label = new WrappingLabel(text);
    label->setObjectName(failure ? QStringLiteral("lanNoticeError") : QStringLiteral("lanNotice"));
    label->setTextFormat(Qt::PlainText);
    DesktopTheme::style(label, DesktopTheme::Type::body,
                        failure ? DesktopTheme::Tone::error : DesktopTheme::Tone::warning);
    DesktopTheme::apply(label, DesktopTheme::Role::noticeLabel,
                        {.colour = failure ? DesktopTheme::error : DesktopTheme::warning});
    label->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    return label;
}

// The role's vlanId is one of the options (else the port is locked here).
bool offered(const LanManagementViewModel& vm, const std::optional<PortRoleOption>& role) {
    if (!role) return true;
    for (const PortRoleOption& o : vm.roleOptions())
        if (o.vlanId == role->vlanId) return true;
    return false;
}

} // namespace
} // namespace lan_desktop_detail

LanManagementDesktopView::LanManagementDesktopView(LanManagementViewModel& viewModel, LanManagementHooks hooks,
                                                   QWidget* parent)
    : QWidget(parent), vm_(viewModel), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("lanDesktop"));
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("lanRefresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::text));
    refresh_->setToolTip(AppLocalizations::current().text("lanRefresh"));
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(vm_.fetchLanData(), QStringLiteral("lan")); });
    auto* body = new QWidget;
    content_ = new QVBoxLayout(body);
    content_->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL,
                                 DesktopTheme::spaceL);
    content_->setSpacing(DesktopTheme::spaceM);
    auto* scaffold = new DesktopScaffold(AppLocalizations::current().text("lanTitle"), body, {refresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);
    busyLayer_ = new QWidget(body);
    busyLayer_->setObjectName(QStringLiteral("lanBusy"));
    DesktopTheme::fill(busyLayer_, DesktopTheme::scrim);
    auto* busyRow = new QVBoxLayout(busyLayer_);
    busyRow->addWidget(Spinner::centred(QStringLiteral("lanBusySpinner")));
    busyLayer_->hide();
    connect(&vm_, &LanManagementViewModel::changed, this, &LanManagementDesktopView::rebuild);
    rebuild();
}

LanManagementDesktopView::~LanManagementDesktopView() = default;

void LanManagementDesktopView::rebuild() {
    using namespace lan_desktop_detail;
    const KeptFocus focus(this);
    // The table stays for the panel's life and takes the new rows in place: a
    // notification keeps its scroll, sort and the keyboard focus.
    if (table_) {
        content_->removeWidget(table_);
        table_->hide();
    }
    emptyLayout(content_);
    // Without ports to show the table goes with its rows.
    const auto dropTable = [this] {
        if (!table_) return;
        table_->setParent(nullptr);
        table_->deleteLater();
        table_ = nullptr;
    };
    refresh_->setEnabled(!vm_.isLoading() && !vm_.isSaving());
    if (vm_.isLoading()) {
        dropTable();
        content_->addWidget(Spinner::centred(QStringLiteral("lanLoading")));
    } else if (vm_.hasVlanLayout()) {
        if (vm_.errorText()) content_->addWidget(notice(l10n().text("lanReadFailed"), true));
        const bool made = !table_;
        if (made) {
            table_ = new DesktopTable<LanPortRow>;
            table_->setObjectName(QStringLiteral("lanPorts"));
        }
        DesktopTableConfig<LanPortRow> cfg;
        cfg.keyOf = [](const LanPortRow& r) { return r.name; };
        for (const RouterRow& port : vm_.ports()) {
            LanPortRow row;
            row.name = rowText(port, QStringLiteral("name"));
            row.type = rowText(port, QStringLiteral("type")).toLower();
            row.up = rowText(port, QStringLiteral("running")) == QLatin1String("true");
            if (vm_.portRoles().contains(row.name)) row.role = vm_.portRoles().value(row.name);
            row.comment = vm_.commentOf(row.name);
            cfg.rows.push_back(row);
        }
        const bool admin = vm_.canAdminRouter();
        LanManagementViewModel* vm = &vm_;
        DesktopColumn<LanPortRow> port;
        port.label = l10n().text("lanColumnPort");
        port.flex = 3;
        port.sortKey = [](const LanPortRow& r) { return QVariant(r.name); };
        port.cell = [](const LanPortRow& r) {
            TableCell c;
            c.text = portLabelText(r.name, r.comment);
            c.icon = AppIcons::icon(r.wireless() ? QStringLiteral("wifi") : QStringLiteral("settings_ethernet"),
                                    r.up ? DesktopTheme::secondary : DesktopTheme::neutral);
            c.strong = true;
            c.tooltip = c.text;
            return c;
        };
        DesktopColumn<LanPortRow> link;
        link.label = l10n().text("lanColumnLink");
        link.width = 180;
        link.sortKey = [](const LanPortRow& r) { return QVariant(r.up ? 0 : 1); };
        link.cell = [](const LanPortRow& r) {
            TableCell c;
            c.text = l10n().text(r.up ? "lanLinkUp" : "lanNoLink");
            c.dot = r.up ? DesktopTheme::success : DesktopTheme::neutral;
            c.color = r.up ? DesktopTheme::success : DesktopTheme::secondaryText;
            return c;
        };
        DesktopColumn<LanPortRow> type;
        type.label = l10n().text("lanColumnType");
        type.width = 110;
        type.minBreakpoint = Breakpoint::medium;
        type.sortKey = [](const LanPortRow& r) { return QVariant(r.type); };
        type.text = [](const LanPortRow& r) { return r.type; };
        DesktopColumn<LanPortRow> serves;
        serves.label = l10n().text("lanColumnServes");
        serves.flex = 3;
        serves.sortKey = [](const LanPortRow& r) { return QVariant(r.role ? r.role->vlanId : 1073741824); };
        serves.cell = [vm](const LanPortRow& r) {
            TableCell c;
            if (!r.role) {
                c.text = l10n().text("lanChoose");
                c.color = DesktopTheme::hint;
            } else if (!offered(*vm, r.role)) {
                c.text = r.role->label;
                c.color = DesktopTheme::warning;
                c.icon = AppIcons::icon(QStringLiteral("warning"), DesktopTheme::warning);
                c.tooltip = l10n().text("lanLocked");
            } else {
                c.text = portRoleLabel(l10n(), *r.role);
            }
            return c;
        };
        DesktopColumn<LanPortRow> limit;
        limit.label = l10n().text("lanColumnLimit");
        limit.flex = 5;
        limit.cell = [vm](const LanPortRow& r) {
            TableCell c;
            if (!vm->rentedInterfaceOf(r.name) || !vm->limitAudit()) return c;
            const std::optional<PortLimit> limit = vm->limitOf(r.name);
            if (!limit) return c;
            const std::optional<std::int64_t> now = vm->limitAudit()->clockNum;
            const PortLimitState state = limit->stateAt(now);
            c.text = portLimitSummary(l10n(), *limit, now);
            const QColor colour = state == PortLimitState::active   ? DesktopTheme::text
                                  : state == PortLimitState::paused ? DesktopTheme::warning
                                                                    : DesktopTheme::error;
            c.color = colour;
            c.icon = AppIcons::icon(QStringLiteral("data_usage"), colour);
            c.tooltip = c.text;
            return c;
        };
        cfg.columns = {port, link, type, serves, limit};
        cfg.rowHeight = 52;
        cfg.empty = [] {
            auto* l = new QLabel(l10n().text("lanNoPorts"));
            l->setObjectName(QStringLiteral("lanNoPorts"));
            return l;
        };
        QPointer<LanManagementDesktopView> self(this);
        cfg.onActivate = [self, admin](const LanPortRow& r) {
            if (!self) return;
            if (r.role && r.role->kind == PortRoleKind::rented && admin) self->openRented(r.name);
        };
        table_->build(cfg);
        content_->addWidget(table_, 1);
        table_->show();
        // The buttons follow their rows through sorting and column changes.
        QAbstractItemModel* shown = table_->body()->model();
        auto later = [self] {
            if (!self || self->placing_) return;
            self->placing_ = true;
            QTimer::singleShot(0, self, [self] {
                if (!self) return;
                self->placing_ = false;
                self->placeButtons();
            });
        };
        if (made) {
            connect(shown, &QAbstractItemModel::layoutChanged, table_, later);
            connect(shown, &QAbstractItemModel::modelReset, table_, later);
            connect(shown, &QAbstractItemModel::rowsInserted, table_, later);
            connect(shown, &QAbstractItemModel::columnsInserted, table_, later);
            connect(shown, &QAbstractItemModel::columnsRemoved, table_, later);
        }
        placeButtons();
    } else {
        dropTable();
        content_->addWidget(notice(l10n().text("lanNoLayout"), false));
        content_->addStretch(1);
    }
    busyLayer_->setVisible(vm_.isSaving());
    if (vm_.isSaving()) {
        busyLayer_->setGeometry(busyLayer_->parentWidget()->rect());
        busyLayer_->raise();
    }
    focus.restore(this);
}

// Over a cell: a see-through strip whose buttons stand at its right end, the
// cell's own text and icon showing through on the left.
QWidget* LanManagementDesktopView::cellStrip(QTableView* body, const QModelIndex& at) {
    auto* strip = new QWidget;
    strip->setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceNone, DesktopTheme::spaceS,
                            DesktopTheme::spaceNone);
    row->setSpacing(DesktopTheme::spaceXs);
    row->addStretch(1);
    body->setIndexWidget(at, strip);
    return strip;
}

void LanManagementDesktopView::placeButtons() {
    using namespace lan_desktop_detail;
    if (!table_) return;
    QTableView* body = table_->body();
    QAbstractItemModel* shown = body->model();
    const std::vector<int>& visible = table_->visibleColumnIndexes();
    const auto columnOf = [&](int column) -> int {
        for (size_t i = 0; i < visible.size(); ++i)
            if (visible[i] == column) return static_cast<int>(i) + table_->columnOffset();
        return -1;
    };
    const int portColumn = columnOf(0);
    const int servesColumn = columnOf(3);
    const int limitColumn = columnOf(4);
    const bool admin = vm_.canAdminRouter();
    const bool idle = !vm_.isSaving();
    QPointer<LanManagementDesktopView> self(this);
    const auto button = [](const QString& key, const QString& icon, const QString& tip) {
        auto* b = new QToolButton;
        b->setObjectName(key);
        b->setIcon(AppIcons::icon(icon, DesktopTheme::secondaryText));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        return b;
    };
    const std::vector<int>& items = table_->pageItems();
    for (int r = 0; r < static_cast<int>(items.size()) && r < shown->rowCount(); ++r) {
        for (int c = 0; c < shown->columnCount(); ++c) body->setIndexWidget(shown->index(r, c), nullptr);
        const LanPortRow& row = table_->item(items.at(static_cast<size_t>(r)));
        const QString name = row.name;
        if (servesColumn >= 0 && offered(vm_, row.role)) {
            QWidget* strip = cellStrip(body, shown->index(r, servesColumn));
            // The drop-down covers the cell's text: an opaque strip of the table's own surface.
            // A see-through strip also skips its background (WA_NoSystemBackground); undo both.
            strip->setAttribute(Qt::WA_TranslucentBackground, false);
            strip->setAttribute(Qt::WA_NoSystemBackground, false);
            QPalette fill = strip->palette();
            fill.setColor(QPalette::Window, DesktopTheme::surface);
            strip->setPalette(fill);
            strip->setAutoFillBackground(true);
            auto* line = static_cast<QHBoxLayout*>(strip->layout());
            line->insertWidget(0, roleBox(name, row.role), 1);
            if (admin && row.role && row.role->isRented()) {
                QToolButton* open = button(QStringLiteral("lanOpenRented-") + name, QStringLiteral("open_in_new"),
                                           l10n().text("lanOpenRented"));
                connect(open, &QToolButton::clicked, this, [self, name] {
                    if (self) self->openRented(name);
                });
                line->addWidget(open);
            }
        }
        if (!admin) continue;
        if (portColumn >= 0) {
            QWidget* strip = cellStrip(body, shown->index(r, portColumn));
            QToolButton* pencil = button(QStringLiteral("lanPortNamePencil-") + name, QStringLiteral("edit"),
                                         PortNameEdit::title(l10n()));
            pencil->setEnabled(idle);
            connect(pencil, &QToolButton::clicked, this, [self, name] {
                if (self) detach(self->editName(name), QStringLiteral("lan"));
            });
            strip->layout()->addWidget(pencil);
        }
        if (limitColumn < 0 || !vm_.rentedInterfaceOf(name) || !vm_.limitAudit()) continue;
        QWidget* strip = cellStrip(body, shown->index(r, limitColumn));
        if (!vm_.limitOf(name)) {
            auto* limit = new QToolButton;
            limit->setObjectName(QStringLiteral("lanPortLimit-") + name);
            limit->setText(l10n().text("lanLimit"));
            limit->setIcon(AppIcons::icon(QStringLiteral("data_usage"), DesktopTheme::accent));
            limit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            limit->setAutoRaise(true);
            limit->setEnabled(idle);
            connect(limit, &QToolButton::clicked, this, [self, name] {
                if (self) self->limitAction(name, 0);
            });
            auto* line = static_cast<QHBoxLayout*>(strip->layout());
            // The button starts the cell.
            line->insertWidget(0, limit);
            continue;
        }
        QToolButton* more =
            button(QStringLiteral("lanPortLimitMenu-") + name, QStringLiteral("more_vert"), l10n().text("lanLimit"));
        more->setEnabled(idle);
        more->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(more);
        menu->setObjectName(QStringLiteral("lanPortLimitItems-") + name);
        addPortLimitItems(menu, [self, name](int action) {
            if (self) self->limitAction(name, action);
        });
        more->setMenu(menu);
        strip->layout()->addWidget(more);
    }
}

// The role drop-down of a port whose role the layout offers.
QComboBox* LanManagementDesktopView::roleBox(const QString& port, const std::optional<PortRoleOption>& role) {
    using namespace lan_desktop_detail;
    auto* combo = new QComboBox;
    combo->setObjectName(QStringLiteral("lanRole-") + port);
    const QList<PortRoleOption> options = vm_.roleOptions();
    for (const PortRoleOption& o : options) {
        combo->addItem(portRoleLabel(l10n(), o), o.vlanId);
        if (role && role->vlanId == o.vlanId) combo->setCurrentIndex(combo->count() - 1);
    }
    if (!role) {
        combo->setPlaceholderText(l10n().text("lanChoose"));
        combo->setCurrentIndex(-1);
    }
    combo->setEnabled(!vm_.isSaving());
    QPointer<LanManagementDesktopView> self(this);
    // A pick goes to the router the row was read from only.
    const std::optional<BoundRouter> shown = vm_.layoutRouter();
    connect(combo, &QComboBox::activated, this, [self, port, role, options, shown](int index) {
        if (!self || index < 0 || index >= options.size()) return;
        const PortRoleOption& option = options.at(index);
        if (role && role->vlanId == option.vlanId) return;
        // Started after the signal: the flow's end replaces this drop-down, which then
        // shows the port's role again.
        QTimer::singleShot(0, self, [self, port, option, shown] {
            if (!self) return;
            const std::optional<BoundRouter>& now = self->vm_.layoutRouter();
            if (shown && (!shown->isCurrent() || !now || now->id() != shown->id())) {
                showAppToast(self, shown->switchedText());
                self->rebuild();
                return;
            }
            detach(
                [](QPointer<LanManagementDesktopView> self, QString port, PortRoleOption option) -> QCoro::Task<> {
                    co_await self->confirmAndApply(port, option);
                    if (self) self->placeButtons();
                }(self, port, option),
                QStringLiteral("lan"));
        });
    });
    return combo;
}

void LanManagementDesktopView::limitAction(const QString& port, int action) {
    if (!hooks_.limitAction) {
        showAppToast(this, lan_desktop_detail::l10n().text("lanNotAvailable"));
        return;
    }
    detach(hooks_.limitAction(this, port, action), QStringLiteral("lan"));
}

void LanManagementDesktopView::openRented(const QString& port) {
    if (!hooks_.openRented) {
        showAppToast(this, AppLocalizations::current().text("lanNotAvailable"));
        return;
    }
    hooks_.openRented(port);
}

QCoro::Task<> LanManagementDesktopView::editName(QString port) {
    LanManagementViewModel* vm = &vm_;
    // The name goes to the router the panel shows now.
    const std::optional<BoundRouter> shown = vm_.layoutRouter();
    PortNameSave save = [vm, port, shown](QString text) -> QCoro::Task<> {
        co_await vm->setPortName(port, text, shown);
    };
    co_await showPortNameDesktopDialog(this, vm_.commentOf(port), port, save);
}

QCoro::Task<> LanManagementDesktopView::confirmAndApply(QString port, PortRoleOption target) {
    const AppLocalizations& l = AppLocalizations::current();
    QPointer<LanManagementDesktopView> self(this);
    const std::optional<PortRoleOption> from =
        vm_.portRoles().contains(port) ? std::optional<PortRoleOption>(vm_.portRoles().value(port)) : std::nullopt;
    if (target.isRented() && (!from || !from->isRented())) {
        if (!vm_.canAdminRouter()) {
            showAppToast(this, l.format("lanRoleFailed", {shopPermissionDenied(ShopPermission::routerAdmin)}));
            co_return;
        }
        if (!hooks_.rentFlow) {
            showAppToast(this, l.text("lanNotAvailable"));
            co_return;
        }
        co_await hooks_.rentFlow(this, port);
        co_return;
    }
    const PortRoleChange change(port, from, target);
    if (change.isNoOp()) co_return;
    // The role is written on the router the question was asked about.
    const std::optional<BoundRouter> shown = vm_.layoutRouter();
    RoleChangeQuestion question{change, vm_.rentLeaving(port, target)};
    QDialog* dialog = makeRoleChangeDialog(this, question, RoleChangeShell::desktop);
    const int answer = co_await openDialogAndWait(dialog);
    if (!self || answer != QDialog::Accepted) co_return;
    const bool ok = co_await vm_.setRole(port, target, shown);
    if (!self) co_return;
    if (ok)
        showAppToast(this, l.format("lanRoleDone", {port, portRoleLabel(l, target)}));
    else if (vm_.errorText() && !vm_.errorText()->isEmpty())
        showAppToast(this, l.format("lanRoleFailed", {routerErrorSummary(*vm_.errorText())}));
    else
        showAppToast(this, l.text("lanRoleFailedPlain"));
}

} // namespace qm
