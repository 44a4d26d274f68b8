#include "features/lan/widgets/vlan_migration_parts.h"

#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "features/lan/api/layout_reset.h"
#include "features/lan/viewmodel/vlan_migration_view_model.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTableView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace vlan_migration_parts_detail {
namespace {

using Look = VlanMigrationLook;
using Type = DesktopTheme::Type;
using Tone = DesktopTheme::Tone;

// Wrapped plain text; the desktop panel's can be selected.
QLabel* text(Look look, const QString& t, const QString& key = QString(), Type type = Type::body,
             Tone tone = Tone::normal) {
    auto* label = plainLabel(t, key, styledLook(type, tone, nullptr, true));
    if (look == Look::desktop) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A card, with its title on top when given.
QWidget* card(Look look, const QString& title, const QString& key, QVBoxLayout** body) {
    auto* frame = new QWidget;
    frame->setObjectName(key);
    frame->setAttribute(Qt::WA_StyledBackground);
    DesktopTheme::apply(frame, DesktopTheme::Role::card, {.name = key});
    auto* column = new QVBoxLayout(frame);
    const int side = look == Look::desktop ? DesktopTheme::spaceL : DesktopTheme::spaceM;
    column->setContentsMargins(side, DesktopTheme::spaceM, side, DesktopTheme::spaceM);
    column->setSpacing(DesktopTheme::spaceS);
    if (!title.isEmpty()) column->addWidget(text(look, title, QString(), Type::subtitle));
    *body = column;
    return frame;
}

QProgressBar* busyBar() {
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    return bar;
}

QLabel* icon(const QString& name, int size, const QColor& colour) {
    auto* label = new QLabel;
    AppIcons::show(label, name, size, colour);
    return label;
}

QHBoxLayout* row(QWidget* lead, QWidget* rest) {
    auto* line = new QHBoxLayout;
    line->addWidget(lead);
    line->addWidget(rest, 1);
    return line;
}

struct VlanMigrationActions {
    std::function<void()> checkAgain;
    std::function<void()> migrate;
};

QString portsOf(const VlanMigrationPlan& plan, PortRole role, const QString& none) {
    const QStringList names = plan.namesFor(role);
    return names.isEmpty() ? none : names.join(QStringLiteral(", "));
}

void addChecking(QVBoxLayout* into, Look look, const VlanMigrationViewModel& vm, const AppLocalizations& l) {
    into->addWidget(Spinner::centred(QStringLiteral("vlanChecking")));
    into->addWidget(
        text(look, vm.step().value_or(l.text("vlanChecking")), QStringLiteral("vlanStep"), Type::body, Tone::muted), 0,
        Qt::AlignHCenter);
}

void addSecurity(QVBoxLayout* into, Look look, VlanMigrationViewModel& vm, QWidget* context,
                 const AppLocalizations& l) {
    const bool narrow = look == Look::narrow;
    const QString key = QStringLiteral("vlanSecurity");
    QVBoxLayout* sec = nullptr;
    if (vm.securityBusy()) {
        into->addWidget(card(look, narrow ? QString() : l.text("vlanSecurityBusy"), key, &sec));
        if (narrow)
            sec->addLayout(row(new Spinner(18), text(look, l.text("vlanSecurityBusy"))));
        else
            sec->addWidget(busyBar());
    } else if (vm.securityOk()) {
        into->addWidget(card(look, narrow ? QString() : l.text("vlanSecurityOk"), key, &sec));
        if (narrow)
            sec->addLayout(
                row(icon(QStringLiteral("shield"), 20, DesktopTheme::success), text(look, l.text("vlanSecurityOk"))));
        else
            sec->addWidget(text(look, l.text("vlanSecurityOkText")));
    } else if (vm.securityError()) {
        into->addWidget(card(look, narrow ? QString() : l.text("vlanSecurityFailed"), key, &sec));
        sec->addWidget(text(look, *vm.securityError(), QStringLiteral("vlanSecurityError"), Type::body,
                            narrow ? Tone::error : Tone::normal));
        auto* retry = new QPushButton(l.text("vlanSecurityRetry"));
        retry->setObjectName(QStringLiteral("vlanSecurityRetry"));
        QPointer<VlanMigrationViewModel> model(&vm);
        QObject::connect(retry, &QPushButton::clicked, context, [model] {
            detach(
                [](QPointer<VlanMigrationViewModel> vm) -> QCoro::Task<> {
                    if (vm) co_await vm->reapplySecurityRules();
                }(model),
                QStringLiteral("vlan"));
        });
        if (narrow)
            sec->addWidget(retry);
        else
            sec->addWidget(retry, 0, Qt::AlignRight);
    }
}

void addDone(QVBoxLayout* into, Look look, VlanMigrationViewModel& vm, QWidget* context, const AppLocalizations& l) {
    const bool after = vm.migrated();
    QVBoxLayout* body = nullptr;
    into->addWidget(card(look, QString(), QStringLiteral("vlanDone"), &body));
    const QColor tick = after || look == Look::narrow ? DesktopTheme::success : DesktopTheme::accentContainer;
    body->addWidget(icon(QStringLiteral("check_circle"), 48, tick), 0, Qt::AlignHCenter);
    body->addWidget(
        text(look, l.text(after ? "vlanDoneTitle" : "vlanAlreadyTitle"), QStringLiteral("vlanDoneTitle"), Type::title));
    body->addWidget(text(look, l.text(after ? "vlanDoneText" : "vlanAlreadyText")));
    if (after) addSecurity(into, look, vm, context, l);
}

void addIntroAndProgress(QVBoxLayout* into, Look look, const VlanMigrationViewModel& vm, const AppLocalizations& l) {
    QVBoxLayout* intro = nullptr;
    if (look == Look::narrow) {
        into->addWidget(card(look, QString(), QStringLiteral("vlanIntro"), &intro));
        intro->addLayout(row(icon(QStringLiteral("lan"), 24, DesktopTheme::accent),
                             text(look, l.text("vlanIntroTitle"), QString(), Type::subtitle)));
    } else {
        into->addWidget(card(look, l.text("vlanIntroTitle"), QStringLiteral("vlanIntro"), &intro));
    }
    intro->addWidget(text(look, l.text("vlanIntroText")));
    if (!vm.busy()) return;
    if (look == Look::narrow) {
        auto* bar = busyBar();
        bar->setMaximumHeight(6);
        into->addWidget(bar);
        into->addWidget(text(look, vm.step().value_or(QStringLiteral("Working...")), QStringLiteral("vlanStep"),
                             Type::bodySmall, Tone::muted));
        return;
    }
    QVBoxLayout* progress = nullptr;
    into->addWidget(card(look, l.text("vlanChecking"), QStringLiteral("vlanProgress"), &progress));
    progress->addWidget(busyBar());
    progress->addWidget(
        text(look, vm.step().value_or(QString()), QStringLiteral("vlanStep"), Type::bodySmall, Tone::muted));
}

// The narrow list shows the findings in its flow, the desktop panel in a card of their own.
void addFindings(QVBoxLayout* into, Look look, const VlanMigrationViewModel& vm, const AppLocalizations& l) {
    const QList<MigrationIssue> findings = vm.blockers() + vm.warnings();
    if (findings.isEmpty()) return;
    QVBoxLayout* rows = into;
    if (look == Look::desktop)
        into->addWidget(card(look, l.text("vlanFindings"), QStringLiteral("vlanFindings"), &rows));
    int n = 0;
    for (const MigrationIssue& i : findings) {
        const bool blocker = i.level == IssueLevel::blocker;
        const Tone tone = look == Look::narrow ? Tone::normal : blocker ? Tone::error : Tone::warning;
        auto* line = new QHBoxLayout;
        line->addWidget(icon(blocker ? QStringLiteral("block") : QStringLiteral("warning"), 18,
                             blocker ? DesktopTheme::error : DesktopTheme::warning),
                        0, Qt::AlignTop);
        line->addWidget(text(look, i.text, QStringLiteral("vlanFinding%1").arg(n++), Type::body, tone), 1);
        rows->addLayout(line);
    }
}

void addPlan(QVBoxLayout* into, Look look, const VlanMigrationViewModel& vm, const AppLocalizations& l) {
    const bool narrow = look == Look::narrow;
    const VlanMigrationPlan& plan = *vm.plan();
    QVBoxLayout* rows = nullptr;
    into->addWidget(card(look, l.text("vlanPlan"), QStringLiteral("vlanPlan"), &rows));
    const auto line = [&](const QString& label, const QString& value) {
        auto* r = new QHBoxLayout;
        r->addWidget(text(look, label, QString(), Type::label), 1);
        r->addWidget(text(look, value), narrow ? 1 : 2);
        rows->addLayout(r);
    };
    // The narrow plan stays in English; the desktop one follows the language.
    const QString noPorts = narrow ? QStringLiteral("no ports yet") : l.text("vlanNoPortsYet");
    const QString none = narrow ? QStringLiteral("none") : noPorts;
    line(QStringLiteral("Hotspot VLAN ") + QString::number(plan.hotspotVlanId), portsOf(plan, PortRole::hotspot, none));
    line(QStringLiteral("Management VLAN ") + QString::number(plan.managementVlanId),
         portsOf(plan, PortRole::management, none));
    line(QStringLiteral("PPPoE VLAN ") + QString::number(plan.pppoeVlanId),
         narrow ? noPorts : portsOf(plan, PortRole::pppoe, noPorts));
    if (narrow) {
        line(QStringLiteral("Rollback"), QString::number(vm.rollbackMinutes()) + QStringLiteral(" min auto-restore"));
        return;
    }
    if (!plan.trunkNames().isEmpty()) line(QStringLiteral("Trunk"), plan.trunkNames().join(QStringLiteral(", ")));
    line(l.text("vlanAutoRestore"), l.format("vlanMinutes", {QString::number(vm.rollbackMinutes())}));
    QVBoxLayout* assign = nullptr;
    into->addWidget(card(look, l.text("vlanPortAssignment"), QStringLiteral("vlanPorts"), &assign));
    assign->addWidget(text(look, l.text("vlanPortAssignmentText"), QString(), Type::bodySmall, Tone::muted));
    auto* table = new DesktopTable<PortPlan>;
    table->setObjectName(QStringLiteral("vlanPortTable"));
    DesktopTableConfig<PortPlan> cfg;
    cfg.rows.assign(plan.ports.begin(), plan.ports.end());
    DesktopColumn<PortPlan> port;
    port.label = l.text("vlanColumnPort");
    port.text = [](const PortPlan& p) { return p.name; };
    DesktopColumn<PortPlan> now;
    now.label = l.text("vlanColumnBridgeNow");
    now.text = [](const PortPlan& p) { return p.bridge; };
    DesktopColumn<PortPlan> after;
    after.label = l.text("vlanColumnAfter");
    after.text = [](const PortPlan& p) {
        QString text = portRoleShortName(p.role);
        if (p.role != PortRole::trunk)
            text += QStringLiteral(" \u00b7 VLAN ") + QString::number(portRoleVlanId(p.role));
        return text;
    };
    cfg.columns = {port, now, after};
    cfg.rowHeight = 44;
    cfg.empty = [] {
        auto* none = new QLabel(AppLocalizations::current().text("lanNoPorts"));
        none->setObjectName(QStringLiteral("vlanNoPorts"));
        return none;
    };
    table->build(cfg);
    // Up to six rows, then the table scrolls.
    if (!plan.ports.isEmpty()) {
        const int shown = std::min<int>(static_cast<int>(plan.ports.size()), 6);
        table->setFixedHeight(table->body()->horizontalHeader()->height() + shown * 44 +
                              2 * table->body()->frameWidth() + 2);
    }
    assign->addWidget(table);
}

void addButtons(QVBoxLayout* into, Look look, const VlanMigrationViewModel& vm, QWidget* context,
                const VlanMigrationActions& actions, const AppLocalizations& l) {
    const bool narrow = look == Look::narrow;
    auto* buttons = new QHBoxLayout;
    if (!narrow) buttons->addStretch(1);
    auto* again = new QPushButton(l.text("vlanCheckAgain"));
    again->setObjectName(QStringLiteral("vlanCheckAgain"));
    again->setEnabled(!vm.busy());
    QObject::connect(again, &QPushButton::clicked, context, [check = actions.checkAgain] { check(); });
    auto* go = new QPushButton(l.text("vlanMigrate"));
    go->setObjectName(QStringLiteral("vlanMigrate"));
    if (!narrow) go->setIcon(AppIcons::icon(QStringLiteral("swap_horiz"), DesktopTheme::onAccent));
    go->setEnabled(vm.mayMigrate() && !vm.busy());
    QObject::connect(go, &QPushButton::clicked, context, [migrate = actions.migrate] { migrate(); });
    buttons->addWidget(again, narrow ? 1 : 0);
    buttons->addWidget(go, narrow ? 1 : 0);
    into->addLayout(buttons);
}

void fillVlanMigration(QVBoxLayout* into, Look look, VlanMigrationViewModel& vm, QWidget* context,
                       const VlanMigrationActions& actions) {
    const AppLocalizations& l = AppLocalizations::current();
    if (vm.busy() && !vm.plan() && vm.issues().isEmpty()) {
        addChecking(into, look, vm, l);
    } else if (vm.alreadyMigrated() || vm.migrated()) {
        addDone(into, look, vm, context, l);
    } else {
        addIntroAndProgress(into, look, vm, l);
        addFindings(into, look, vm, l);
        if (look == Look::desktop && vm.error()) {
            QVBoxLayout* failed = nullptr;
            into->addWidget(card(look, l.text("vlanFailed"), QStringLiteral("vlanFailed"), &failed));
            failed->addWidget(text(look, *vm.error(), QStringLiteral("vlanError"), Type::body, Tone::error));
        }
        if (vm.mayMigrate()) addPlan(into, look, vm, l);
        addButtons(into, look, vm, context, actions, l);
    }
    into->addStretch(1);
}

QDialog* confirmDialog(Look look, const VlanMigrationViewModel& vm, QWidget* parent) {
    const AppLocalizations& l = AppLocalizations::current();
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("vlanConfirm"));
    dialog->setWindowTitle(l.text("vlanConfirmTitle"));
    if (look == Look::desktop) dialog->setMaximumWidth(460);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(text(look, l.text("vlanConfirmTitle"), QString(), Type::dialogTitle));
    column->addWidget(text(look, l.text("vlanConfirmText")));
    if (look == Look::desktop)
        column->addWidget(text(look, l.format("vlanConfirmCable", {QString::number(vm.rollbackMinutes())}),
                               QStringLiteral("vlanConfirmCable"), Type::body, Tone::warning));
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(l.text("lanCancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("vlanConfirmCancel"));
    buttons->addButton(l.text("vlanMigrate"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("vlanConfirmGo"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    if (look == Look::narrow) frameDialog(dialog);
    return dialog;
}

QCoro::Task<bool> askOverlap(QPointer<QWidget> screen, UplinkOverlapConfirm ask, QList<UplinkOverlap> overlaps,
                             QString suggested) {
    if (!screen) co_return false;
    co_return co_await ask(screen, std::move(overlaps), std::move(suggested));
}

QCoro::Task<bool> askToRun(QPointer<QWidget> screen, QPointer<VlanMigrationViewModel> vm, Look look) {
    if (!screen || !vm) co_return false;
    co_return co_await openDialogAndWait(confirmDialog(look, *vm, screen)) == QDialog::Accepted;
}

VlanMigrationAsks migrationAsks(Look look, VlanMigrationViewModel& vm, QWidget* screen, UplinkOverlapConfirm overlap) {
    VlanMigrationAsks asks;
    QPointer<QWidget> on(screen);
    if (overlap)
        asks.overlap = [on, overlap](QList<UplinkOverlap> overlaps, QString suggested) {
            return askOverlap(on, overlap, std::move(overlaps), std::move(suggested));
        };
    asks.confirm = [on, model = QPointer<VlanMigrationViewModel>(&vm), look] { return askToRun(on, model, look); };
    return asks;
}

} // namespace
} // namespace vlan_migration_parts_detail

VlanMigrationBody::VlanMigrationBody(VlanMigrationViewModel& viewModel, VlanMigrationLook look,
                                     UplinkOverlapConfirm overlap, std::function<void(VlanMigrationEnd)> ended,
                                     QWidget* parent)
    : QWidget(parent), vm_(viewModel), look_(look), overlap_(std::move(overlap)), ended_(std::move(ended)) {
    content_ = new QVBoxLayout(this);
    if (look == VlanMigrationLook::narrow)
        content_->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM,
                                     DesktopTheme::spaceM);
    else
        content_->setContentsMargins(DesktopTheme::noMargins);
    content_->setSpacing(DesktopTheme::spaceM);
    connect(&vm_, &VlanMigrationViewModel::changed, this, &VlanMigrationBody::rebuild);
    rebuild();
}

VlanMigrationBody::~VlanMigrationBody() = default;

void VlanMigrationBody::attachRefresh(QToolButton* refresh) {
    refresh_ = refresh;
    connect(refresh, &QToolButton::clicked, this, [this] { vm_.startPreflight(); });
    refresh->setEnabled(!vm_.busy());
}

void VlanMigrationBody::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (started_) return;
    started_ = true;
    QPointer<VlanMigrationBody> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->vm_.startPreflight();
    });
}

void VlanMigrationBody::rebuild() {
    emptyLayout(content_);
    if (refresh_) refresh_->setEnabled(!vm_.busy());
    QPointer<VlanMigrationBody> self(this);
    vlan_migration_parts_detail::fillVlanMigration(content_, look_, vm_, this,
                                                   {.checkAgain = [this] { vm_.startPreflight(); },
                                                    .migrate =
                                                        [self] {
                                                            if (self)
                                                                detach(self->startMigration(), QStringLiteral("vlan"));
                                                        }});
}

QCoro::Task<> VlanMigrationBody::startMigration() {
    QPointer<VlanMigrationBody> self(this);
    const VlanMigrationEnd end =
        co_await vm_.runMigration(vlan_migration_parts_detail::migrationAsks(look_, vm_, this, overlap_));
    if (self && end != VlanMigrationEnd::notRun && ended_) ended_(end);
}

} // namespace qm
