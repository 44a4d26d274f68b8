#include "features/settings/view/vlan_migration_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/toast/app_toast.h"
#include "features/settings/viewmodel/vlan_migration_view_model.h"
#include "features/settings/widgets/layout_reset.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace vlan_migration_narrow_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

QLabel* text(const QString& t, const QString& key = QString(), DesktopTheme::Type type = DesktopTheme::Type::body,
             DesktopTheme::Tone tone = DesktopTheme::Tone::normal) {
    auto* label = new QLabel(t);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!key.isEmpty()) label->setObjectName(key);
    DesktopTheme::style(label, type, tone);
    return label;
}

QWidget* card(const QString& key, QVBoxLayout** body) {
    auto* frame = new QWidget;
    frame->setObjectName(key);
    frame->setAttribute(Qt::WA_StyledBackground);
    DesktopTheme::setSheet(
        frame, DesktopTheme::boxSheet(QStringLiteral("#") + key, DesktopTheme::surface, DesktopTheme::outline));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM);
    column->setSpacing(DesktopTheme::spaceS);
    *body = column;
    return frame;
}

QProgressBar* busyBar() {
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    return bar;
}

QString portsOf(const VlanMigrationPlan& plan, PortRole role, const QString& none) {
    const QStringList names = plan.namesFor(role);
    return names.isEmpty() ? none : names.join(QStringLiteral(", "));
}

} // namespace
} // namespace vlan_migration_narrow_detail

VlanMigrationView::VlanMigrationView(VlanMigrationViewModel& viewModel, UplinkOverlapConfirm overlap, QWidget* parent)
    : QWidget(parent), vm_(viewModel), overlap_(std::move(overlap)) {
    using namespace vlan_migration_narrow_detail;
    setObjectName(QStringLiteral("vlanMigrationNarrow"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->setSpacing(DesktopTheme::spaceNone);
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("vlanTopBar"));
    DesktopTheme::fill(bar, DesktopTheme::accent);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS);
    auto* title = text(l10n().text("vlanTitle"), QString(), DesktopTheme::Type::title, DesktopTheme::Tone::onAccent);
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("vlanRefresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::onAccent));
    refresh_->setToolTip(l10n().text("lanRefresh"));
    // Only the glyph on the bar, no button face.
    refresh_->setAutoRaise(true);
    connect(refresh_, &QToolButton::clicked, this, [this] { detachPreflight(); });
    barRow->addWidget(title, 1);
    barRow->addWidget(refresh_);
    outer->addWidget(bar);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    list_ = new QVBoxLayout(inner);
    list_->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM);
    list_->setSpacing(DesktopTheme::spaceM);
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);
    connect(&vm_, &VlanMigrationViewModel::changed, this, &VlanMigrationView::rebuild);
    rebuild();
}

VlanMigrationView::~VlanMigrationView() = default;

void VlanMigrationView::detachPreflight() { vm_.startPreflight(); }

void VlanMigrationView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (started_) return;
    started_ = true;
    QPointer<VlanMigrationView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->detachPreflight();
    });
}

void VlanMigrationView::rebuild() {
    using namespace vlan_migration_narrow_detail;
    emptyLayout(list_);
    refresh_->setEnabled(!vm_.busy());
    const AppLocalizations& l = l10n();
    if (vm_.busy() && !vm_.plan() && vm_.issues().isEmpty()) {
        list_->addWidget(Spinner::centred(QStringLiteral("vlanChecking")));
        list_->addWidget(text(vm_.step().value_or(l.text("vlanChecking")), QStringLiteral("vlanStep"),
                              DesktopTheme::Type::body, DesktopTheme::Tone::muted),
                         0, Qt::AlignHCenter);
        list_->addStretch(1);
        return;
    }
    if (vm_.alreadyMigrated() || vm_.migrated()) {
        const bool after = vm_.migrated();
        QVBoxLayout* body = nullptr;
        list_->addWidget(card(QStringLiteral("vlanDone"), &body));
        auto* icon = new QLabel;
        AppIcons::show(icon, QStringLiteral("check_circle"), 48, DesktopTheme::success);
        body->addWidget(icon, 0, Qt::AlignHCenter);
        body->addWidget(text(l.text(after ? "vlanDoneTitle" : "vlanAlreadyTitle"), QStringLiteral("vlanDoneTitle"),
                             DesktopTheme::Type::title));
        body->addWidget(text(l.text(after ? "vlanDoneText" : "vlanAlreadyText")));
        if (after) {
            QVBoxLayout* sec = nullptr;
            if (vm_.securityBusy()) {
                list_->addWidget(card(QStringLiteral("vlanSecurity"), &sec));
                auto* row = new QHBoxLayout;
                row->addWidget(new Spinner(18));
                row->addWidget(text(l.text("vlanSecurityBusy")), 1);
                sec->addLayout(row);
            } else if (vm_.securityOk()) {
                list_->addWidget(card(QStringLiteral("vlanSecurity"), &sec));
                auto* row = new QHBoxLayout;
                auto* shield = new QLabel;
                AppIcons::show(shield, QStringLiteral("shield"), 20, DesktopTheme::success);
                row->addWidget(shield);
                row->addWidget(text(l.text("vlanSecurityOk")), 1);
                sec->addLayout(row);
            } else if (vm_.securityError()) {
                list_->addWidget(card(QStringLiteral("vlanSecurity"), &sec));
                sec->addWidget(text(*vm_.securityError(), QStringLiteral("vlanSecurityError"),
                                    DesktopTheme::Type::body, DesktopTheme::Tone::error));
                auto* retry = new QPushButton(l.text("vlanSecurityRetry"));
                retry->setObjectName(QStringLiteral("vlanSecurityRetry"));
                QPointer<VlanMigrationViewModel> vm(&vm_);
                connect(retry, &QPushButton::clicked, this, [vm] {
                    detach(
                        [](QPointer<VlanMigrationViewModel> vm) -> QCoro::Task<> {
                            if (vm) co_await vm->reapplySecurityRules();
                        }(vm),
                        QStringLiteral("vlan"));
                });
                sec->addWidget(retry);
            }
        }
        list_->addStretch(1);
        return;
    }
    QVBoxLayout* intro = nullptr;
    list_->addWidget(card(QStringLiteral("vlanIntro"), &intro));
    auto* head = new QHBoxLayout;
    auto* network = new QLabel;
    AppIcons::show(network, QStringLiteral("lan"), 24, DesktopTheme::accent);
    head->addWidget(network);
    head->addWidget(text(l.text("vlanIntroTitle"), QString(), DesktopTheme::Type::subtitle), 1);
    intro->addLayout(head);
    intro->addWidget(text(l.text("vlanIntroText")));
    if (vm_.busy()) {
        list_->addWidget(busyBar());
        list_->addWidget(text(vm_.step().value_or(QStringLiteral("Working...")), QStringLiteral("vlanStep"),
                              DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted));
    }
    int n = 0;
    for (const MigrationIssue& i : vm_.blockers() + vm_.warnings()) {
        const bool blocker = i.level == IssueLevel::blocker;
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel;
        AppIcons::show(icon, blocker ? QStringLiteral("block") : QStringLiteral("warning"), 18,
                       blocker ? DesktopTheme::error : DesktopTheme::warning);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(text(i.text, QStringLiteral("vlanFinding%1").arg(n++)), 1);
        list_->addLayout(row);
    }
    if (vm_.mayMigrate()) {
        const VlanMigrationPlan& plan = *vm_.plan();
        QVBoxLayout* rows = nullptr;
        list_->addWidget(card(QStringLiteral("vlanPlan"), &rows));
        rows->addWidget(text(l.text("vlanPlan"), QString(), DesktopTheme::Type::subtitle));
        const auto line = [&rows](const QString& label, const QString& value) {
            auto* row = new QHBoxLayout;
            row->addWidget(text(label, QString(), DesktopTheme::Type::label), 1);
            row->addWidget(text(value), 1);
            rows->addLayout(row);
        };
        const QString none = QStringLiteral("none");
        line(QStringLiteral("Hotspot VLAN ") + QString::number(plan.hotspotVlanId),
             portsOf(plan, PortRole::hotspot, none));
        line(QStringLiteral("Management VLAN ") + QString::number(plan.managementVlanId),
             portsOf(plan, PortRole::management, none));
        line(QStringLiteral("PPPoE VLAN ") + QString::number(plan.pppoeVlanId), QStringLiteral("no ports yet"));
        line(QStringLiteral("Rollback"), QString::number(vm_.rollbackMinutes()) + QStringLiteral(" min auto-restore"));
    }
    auto* buttons = new QHBoxLayout;
    auto* again = new QPushButton(l.text("vlanCheckAgain"));
    again->setObjectName(QStringLiteral("vlanCheckAgain"));
    again->setEnabled(!vm_.busy());
    connect(again, &QPushButton::clicked, this, [this] { detachPreflight(); });
    auto* go = new QPushButton(l.text("vlanMigrate"));
    go->setObjectName(QStringLiteral("vlanMigrate"));
    go->setEnabled(vm_.mayMigrate() && !vm_.busy());
    QPointer<VlanMigrationView> self(this);
    connect(go, &QPushButton::clicked, this, [self] {
        if (self) detach(self->startMigration(), QStringLiteral("vlan"));
    });
    buttons->addWidget(again, 1);
    buttons->addWidget(go, 1);
    list_->addLayout(buttons);
    list_->addStretch(1);
}

QCoro::Task<> VlanMigrationView::startMigration() {
    using namespace vlan_migration_narrow_detail;
    QPointer<VlanMigrationView> self(this);
    const AppLocalizations& l = AppLocalizations::current();
    if (!vm_.overlaps().isEmpty()) {
        if (!overlap_) co_return;
        UplinkOverlapConfirm ask = overlap_;
        const bool go = co_await ask(this, vm_.overlaps(), vm_.suggestedRange());
        if (!self || !go) co_return;
    }
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("vlanConfirm"));
    dialog->setWindowTitle(l.text("vlanConfirmTitle"));
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(text(l.text("vlanConfirmTitle"), QString(), DesktopTheme::Type::dialogTitle));
    column->addWidget(text(l.text("vlanConfirmText")));
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(l.text("lanCancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("vlanConfirmCancel"));
    buttons->addButton(l.text("vlanMigrate"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("vlanConfirmGo"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    frameDialog(dialog);
    const int answer = co_await openDialogAndWait(dialog);
    if (!self || answer != QDialog::Accepted) co_return;
    const bool ok = co_await vm_.migrate();
    if (!self) co_return;
    SnackBarOptions options;
    options.duration = ok ? std::chrono::seconds(4) : std::chrono::seconds(12);
    if (!ok) options.backgroundColor = DesktopTheme::error;
    showFloatingSnackBar(this,
                         ok ? QStringLiteral("Migration verified. This router is now on the VLAN layout.")
                            : vm_.error().value_or(QStringLiteral("Migration failed.")),
                         options);
}

} // namespace qm
