#include "features/lan/view/lan_management_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/routeros/router_error_text.h"
#include "core/scripts/port_labels.h"
#include "core/utils/async.h"
#include "core/widgets/bars/narrow_title_bar.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/kept_place.h"
#include "core/widgets/ports/port_name_dialog.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/lan/model/port_limit_texts.h"
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/lan/widgets/port_limit_menu.h"
#include "features/lan/widgets/role_change_dialog.h"
#include "features/lan/api/layout_reset.h"
#include "l10n/app_localizations.h"

#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QMenu>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace lan_narrow_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

} // namespace
} // namespace lan_narrow_detail

LanManagementView::LanManagementView(LanManagementViewModel& viewModel, LanManagementHooks hooks, QWidget* parent)
    : QWidget(parent), vm_(viewModel), hooks_(std::move(hooks)) {
    using namespace lan_narrow_detail;
    setObjectName(QStringLiteral("lanNarrow"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->setSpacing(DesktopTheme::spaceNone);
    const NarrowTitleBar top =
        narrowTitleBar(l10n().text("lanTitle"), {.centred = true, .refreshTip = l10n().text("lanRefresh")});
    top.bar->setObjectName(QStringLiteral("lanTopBar"));
    refresh_ = top.refresh;
    refresh_->setObjectName(QStringLiteral("lanRefresh"));
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(vm_.fetchLanData(), QStringLiteral("lan")); });
    outer->addWidget(top.bar);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    list_ = new QVBoxLayout(inner);
    list_->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM);
    list_->setSpacing(DesktopTheme::spaceS);
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);
    busyLayer_ = new QWidget(this);
    busyLayer_->setObjectName(QStringLiteral("lanBusy"));
    DesktopTheme::fill(busyLayer_, DesktopTheme::scrim);
    (new QVBoxLayout(busyLayer_))->addWidget(Spinner::centred(QStringLiteral("lanBusySpinner")));
    busyLayer_->hide();
    connect(&vm_, &LanManagementViewModel::changed, this, &LanManagementView::rebuild);
    rebuild();
}

LanManagementView::~LanManagementView() = default;

void LanManagementView::redSnack(const QString& text, const QString& key) {
    SnackBarOptions red;
    red.backgroundColor = DesktopTheme::error;
    showFloatingSnackBar(this, text, red);
    if (QWidget* bar = currentSnackBar(this); bar && !key.isEmpty()) bar->setProperty("key", key);
}

void LanManagementView::rebuild() {
    using namespace lan_narrow_detail;
    // The list's scroll area stays; the keyboard focus goes back to the card's
    // control it was on.
    const KeptFocus focus(this);
    emptyLayout(list_);
    refresh_->setEnabled(!vm_.isSaving());
    const bool admin = vm_.canAdminRouter();
    if (vm_.isLoading()) {
        list_->addWidget(Spinner::centred(QStringLiteral("lanLoading")));
    } else if (vm_.hasVlanLayout()) {
        if (vm_.errorText()) {
            auto* n = plainLabel(l10n().text("lanReadFailed"), QStringLiteral("lanNoticeError"),
                                 PlainLabelLook{.wrap = true});
            DesktopTheme::setTone(n, DesktopTheme::Tone::error);
            list_->addWidget(n);
        }
        for (const RouterRow& row : vm_.ports()) {
            const QString name = rowText(row, QStringLiteral("name"));
            const QString type = rowText(row, QStringLiteral("type")).toLower();
            const bool up = rowText(row, QStringLiteral("running")) == QLatin1String("true");
            const std::optional<PortRoleOption> role = vm_.portRoles().contains(name)
                                                           ? std::optional<PortRoleOption>(vm_.portRoles().value(name))
                                                           : std::nullopt;
            // A rented port's card opens Rented ports for an admin.
            const bool opens = admin && role && role->isRented();
            QWidget* card = nullptr;
            if (opens) {
                auto* button = new QPushButton;
                button->setObjectName(QStringLiteral("lanRentedOpen-") + name);
                button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
                button->setEnabled(!vm_.isSaving());
                QPointer<LanManagementView> self(this);
                connect(button, &QPushButton::clicked, this, [self, name] {
                    if (self) self->openRented(name);
                });
                card = button;
            } else {
                card = new QWidget;
                card->setObjectName(QStringLiteral("lanCard-") + name);
            }
            card->setAttribute(Qt::WA_StyledBackground);
            DesktopTheme::apply(card, DesktopTheme::Role::card,
                                {.name = card->objectName(),
                                 .scope = opens ? DesktopTheme::Scope::button : DesktopTheme::Scope::widget});
            auto* column = new QVBoxLayout(card);
            auto* line = new QHBoxLayout;
            auto* icon = new QLabel;
            const bool wireless = type == QLatin1String("wlan") || type == QLatin1String("wifi");
            AppIcons::show(icon, wireless ? QStringLiteral("wifi") : QStringLiteral("settings_ethernet"), 24,
                           up ? DesktopTheme::secondary : DesktopTheme::neutral);
            line->addWidget(icon);
            auto* middle = new QVBoxLayout;
            auto* labelRow = new QHBoxLayout;
            auto* label = plainLabel(portLabelText(name, vm_.commentOf(name)), QStringLiteral("lanPortLabel-") + name,
                                     PlainLabelLook{.wrap = true});
            DesktopTheme::style(label, DesktopTheme::Type::label);
            labelRow->addWidget(label, 1);
            if (admin) {
                auto* pencil = new QToolButton;
                pencil->setObjectName(QStringLiteral("lanPortNamePencil-") + name);
                pencil->setIcon(AppIcons::icon(QStringLiteral("edit"), DesktopTheme::secondaryText));
                pencil->setToolTip(PortNameEdit::title(l10n()));
                pencil->setEnabled(!vm_.isSaving());
                LanManagementViewModel* vm = &vm_;
                QPointer<LanManagementView> self(this);
                connect(pencil, &QToolButton::clicked, this, [self, vm, name] {
                    if (!self) return;
                    // The name goes to the router the screen shows now.
                    const std::optional<BoundRouter> shown = vm->layoutRouter();
                    PortNameSave save = [vm, name, shown](QString text) -> QCoro::Task<> {
                        co_await vm->setPortName(name, text, shown);
                    };
                    detach(
                        [](QPointer<LanManagementView> self, std::optional<QString> current, QString name,
                           PortNameSave save) -> QCoro::Task<> {
                            if (self) co_await showPortNameDialog(self, current, name, save);
                        }(self, vm->commentOf(name), name, save),
                        QStringLiteral("lan"));
                });
                labelRow->addWidget(pencil);
            }
            middle->addLayout(labelRow);
            auto* link =
                plainLabel(l10n().text(up ? "lanLinkUp" : "lanNoLink"), QString(), PlainLabelLook{.wrap = true});
            DesktopTheme::setTone(link, up ? DesktopTheme::Tone::success : DesktopTheme::Tone::muted);
            middle->addWidget(link);
            line->addLayout(middle, 1);
            auto* combo = new QComboBox;
            combo->setObjectName(QStringLiteral("lanRole-") + name);
            bool shown = false;
            for (const PortRoleOption& o : vm_.roleOptions()) {
                combo->addItem(portRoleLabel(l10n(), o), o.vlanId);
                if (role && role->vlanId == o.vlanId) {
                    combo->setCurrentIndex(combo->count() - 1);
                    shown = true;
                }
            }
            if (!shown) {
                combo->setPlaceholderText(role ? role->label : l10n().text("lanChoose"));
                combo->setCurrentIndex(-1);
                // A VLAN outside the layout shows its label in orange.
                if (role) {
                    QPalette palette = combo->palette();
                    palette.setColor(QPalette::PlaceholderText, DesktopTheme::warning);
                    combo->setPalette(palette);
                }
            }
            combo->setEnabled(!vm_.isSaving());
            QPointer<LanManagementView> self(this);
            const QList<PortRoleOption> options = vm_.roleOptions();
            connect(combo, &QComboBox::activated, this, [self, name, options](int index) {
                if (self && index >= 0 && index < options.size()) self->choose(name, options.at(index));
            });
            line->addWidget(combo);
            column->addLayout(line);
            if (vm_.rentedInterfaceOf(name) && vm_.limitAudit()) {
                const std::optional<PortLimit> limit = vm_.limitOf(name);
                if (limit) {
                    const auto now = vm_.limitAudit()->clockNum;
                    const PortLimitState state = limit->stateAt(now);
                    const QColor colour = state == PortLimitState::active   ? DesktopTheme::success
                                          : state == PortLimitState::paused ? DesktopTheme::warning
                                                                            : DesktopTheme::error;
                    if (limit->stamp.limBytes > 0) {
                        auto* bar = new QProgressBar;
                        bar->setObjectName(QStringLiteral("lanPortLimitBar-") + name);
                        bar->setRange(0, 1000);
                        const double used =
                            static_cast<double>(limit->dataUsed()) / static_cast<double>(limit->stamp.limBytes);
                        bar->setValue(static_cast<int>(std::clamp(used, 0.0, 1.0) * 1000));
                        bar->setTextVisible(false);
                        bar->setFixedHeight(4);
                        bar->setProperty("colour", colour);
                        DesktopTheme::apply(bar, DesktopTheme::Role::usageBar, {.colour = colour});
                        column->addWidget(bar);
                    }
                    auto* limitRow = new QHBoxLayout;
                    auto* text = plainLabel(portLimitCardLine(l10n(), *limit, now),
                                            QStringLiteral("lanPortLimitLine-") + name, PlainLabelLook{.wrap = true});
                    DesktopTheme::setTextColour(text, colour);
                    limitRow->addWidget(text, 1);
                    if (admin) {
                        auto* more = new QToolButton;
                        more->setObjectName(QStringLiteral("lanPortLimitMenu-") + name);
                        more->setIcon(AppIcons::icon(QStringLiteral("more_vert"), DesktopTheme::secondaryText));
                        more->setToolTip(l10n().text("rpOpenRented"));
                        more->setEnabled(!vm_.isSaving());
                        connect(more, &QToolButton::clicked, this, [self, name] {
                            if (self) self->limitMenu(name);
                        });
                        limitRow->addWidget(more);
                    }
                    column->addLayout(limitRow);
                } else if (admin) {
                    auto* button = new QPushButton(AppIcons::icon(QStringLiteral("data_usage"), DesktopTheme::accent),
                                                   l10n().text("lanLimit"));
                    button->setObjectName(QStringLiteral("lanPortLimit-") + name);
                    button->setEnabled(!vm_.isSaving());
                    connect(button, &QPushButton::clicked, this, [self, name] {
                        if (self) self->limitAction(name, 0);
                    });
                    column->addWidget(button, 0, Qt::AlignLeft);
                }
            }
            list_->addWidget(card);
        }
    } else {
        auto* n = plainLabel(l10n().text("lanNoLayout"), QStringLiteral("lanNotice"), PlainLabelLook{.wrap = true});
        DesktopTheme::setTone(n, DesktopTheme::Tone::warning);
        list_->addWidget(n);
    }
    list_->addStretch(1);
    busyLayer_->setVisible(vm_.isSaving());
    if (vm_.isSaving()) {
        busyLayer_->setGeometry(rect());
        busyLayer_->raise();
    }
    focus.restore(this);
}

void LanManagementView::limitAction(const QString& port, int action) {
    if (!hooks_.limitAction) {
        redSnack(lan_narrow_detail::l10n().text("lanNotAvailable"));
        return;
    }
    detach(hooks_.limitAction(this, port, action), QStringLiteral("lan"));
}

void LanManagementView::openRented(const QString& port) {
    if (hooks_.openRented)
        hooks_.openRented(port);
    else
        redSnack(lan_narrow_detail::l10n().text("lanNotAvailable"));
}

void LanManagementView::limitMenu(const QString& port) {
    const AppLocalizations& l = lan_narrow_detail::l10n();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("lanPortLimitMenu"));
    QAction* open = menu.addAction(l.text("rpOpenRented"));
    open->setObjectName(QStringLiteral("lanPortLimitManage-") + port);
    QFont bold = open->font();
    bold.setBold(true);
    open->setFont(bold);
    QPointer<LanManagementView> self(this);
    connect(open, &QAction::triggered, this, [self, port] {
        if (self) self->openRented(port);
    });
    // The menu stays open across a router switch: a pick goes to the router the row was read from only.
    const std::optional<BoundRouter> shown = vm_.layoutRouter();
    addPortLimitItems(&menu, [self, port, shown](int action) {
        if (!self) return;
        if (shown && !shown->isCurrent()) {
            self->redSnack(shown->switchedText());
            return;
        }
        self->limitAction(port, action);
    });
    menu.exec(QCursor::pos());
}

void LanManagementView::choose(const QString& port, const PortRoleOption& choice) {
    const std::optional<PortRoleOption> role =
        vm_.portRoles().contains(port) ? std::optional<PortRoleOption>(vm_.portRoles().value(port)) : std::nullopt;
    if (choice.isRented() && (!role || !role->isRented())) {
        if (!vm_.canAdminRouter()) {
            redSnack(
                lan_narrow_detail::l10n().format("lanRoleFailed", {shopPermissionDenied(ShopPermission::routerAdmin)}),
                QStringLiteral("lanRentDenied"));
        } else if (hooks_.rentFlow) {
            detach(hooks_.rentFlow(this, port), QStringLiteral("lan"));
        } else {
            redSnack(lan_narrow_detail::l10n().text("lanNotAvailable"));
        }
        rebuild();
        return;
    }
    detach(confirm(port, choice), QStringLiteral("lan"));
}

QCoro::Task<> LanManagementView::confirm(QString port, PortRoleOption target) {
    const AppLocalizations& l = AppLocalizations::current();
    QPointer<LanManagementView> self(this);
    const std::optional<PortRoleOption> from =
        vm_.portRoles().contains(port) ? std::optional<PortRoleOption>(vm_.portRoles().value(port)) : std::nullopt;
    const PortRoleChange change(port, from, target);
    if (change.isNoOp()) co_return;
    // The role is written on the router the question was asked about.
    const std::optional<BoundRouter> shown = vm_.layoutRouter();
    RoleChangeQuestion question{change, vm_.rentLeaving(port, target)};
    if (target.isRented() && (!from || !from->isRented())) {
        const bool uncovered = co_await vm_.rentNatUncovered(port);
        if (!self) co_return;
        question.natUncovered = uncovered;
    }
    QDialog* dialog = makeRoleChangeDialog(this, question, RoleChangeShell::narrow);
    const int answer = co_await openDialogAndWait(dialog);
    if (!self) co_return;
    if (answer != QDialog::Accepted) {
        rebuild();
        co_return;
    }
    const bool ok = co_await vm_.setRole(port, target, shown);
    if (!self || ok) co_return;
    if (vm_.errorText() && !vm_.errorText()->isEmpty())
        redSnack(l.format("lanRoleFailed", {routerErrorSummary(*vm_.errorText())}));
    else
        redSnack(l.text("lanRoleFailedPlain"));
}

} // namespace qm
