/*
 * Builds the panel that checks a router for a VLAN layout, shows the findings and the plan, and
 * starts the migration. The view keeps no migration state of its own: the model's changed signal
 * leads to rebuild(), which empties content_ and lays it out again from the model's getters. The
 * first show and the two check buttons start the preflight. The migrate button runs
 * startMigration(), which asks its questions first and then waits for the model to migrate. Work
 * that waits holds a QPointer to the view, because the view may be destroyed meanwhile.
 */
#include "features/settings/view_desktop/vlan_migration_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/busy/spinner.h"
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
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace vlan_migration_desktop_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

// The label comes back without a parent, so the caller must add it to a layout, which then hands
// it to the layout's widget. A key becomes the object name, and an empty key leaves the label
// unnamed.
QLabel* text(const QString& t, DesktopTheme::Type type = DesktopTheme::Type::body,
             DesktopTheme::Tone tone = DesktopTheme::Tone::normal, const QString& key = QString()) {
    auto* label = new QLabel(t);
    // Findings, port names and error texts are shown exactly as they come. With Qt's automatic
    // detection, a string holding tags would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!key.isEmpty()) label->setObjectName(key);
    DesktopTheme::style(label, type, tone);
    return label;
}

// A titled card.
QWidget* card(const QString& title, const QString& key, QVBoxLayout** body) {
    // The frame is returned without a parent and *body is set to its inner layout, so the caller
    // adds the frame to a layout and then fills it through body.
    auto* frame = new QWidget;
    frame->setObjectName(key);
    // Lets the style draw the sheet's background on this bare widget.
    frame->setAttribute(Qt::WA_StyledBackground);
    // The key serves twice, as object name and as the sheet's selector, for example #vlanPlan.
    // Both must stay the same string or the box loses its look.
    DesktopTheme::setSheet(
        frame, DesktopTheme::boxSheet(QStringLiteral("#") + key, DesktopTheme::surface, DesktopTheme::outline));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    column->setSpacing(DesktopTheme::spaceS);
    if (!title.isEmpty()) column->addWidget(text(title, DesktopTheme::Type::subtitle));
    *body = column;
    return frame;
}

// Two names give "ether2, ether3". A role without ports gets a phrase instead, so its row in the
// plan is not left blank.
QString rolePorts(const VlanMigrationPlan& plan, PortRole role) {
    const QStringList names = plan.namesFor(role);
    return names.isEmpty() ? QStringLiteral("no ports yet") : names.join(QStringLiteral(", "));
}

} // namespace
} // namespace vlan_migration_desktop_detail

// The model is kept as a reference and must outlive the view. Only the scaffold, the refresh
// button and the content_ layout are made once here; what content_ holds belongs to rebuild().
VlanMigrationDesktopView::VlanMigrationDesktopView(VlanMigrationViewModel& viewModel, UplinkOverlapConfirm overlap,
                                                   QWidget* parent)
    : QWidget(parent), vm_(viewModel), overlap_(std::move(overlap)) {
    setObjectName(QStringLiteral("vlanMigrationDesktop"));
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("vlanRefresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::text));
    refresh_->setToolTip(AppLocalizations::current().text("lanRefresh"));
    connect(refresh_, &QToolButton::clicked, this, [this] { detachPreflight(); });
    auto* body = new QWidget;
    content_ = new QVBoxLayout(body);
    content_->setContentsMargins(DesktopTheme::noMargins);
    content_->setSpacing(DesktopTheme::spaceM);
    auto* page = new DesktopPage(body, 900);
    auto* scaffold = new DesktopScaffold(AppLocalizations::current().text("vlanTitle"), page, {refresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);
    connect(&vm_, &VlanMigrationViewModel::changed, this, &VlanMigrationDesktopView::rebuild);
    // The signal reports later changes only, so the model's present state has to be drawn once by
    // hand.
    rebuild();
}

VlanMigrationDesktopView::~VlanMigrationDesktopView() = default;

// Shared by the first show, the refresh button and the button for checking again. Nothing is
// awaited here; the panel follows the preflight through the changed signal.
void VlanMigrationDesktopView::detachPreflight() { vm_.startPreflight(); }

void VlanMigrationDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Qt sends a show event each time the panel appears again. Only the first one starts a
    // preflight, so coming back keeps the findings the model already has.
    if (started_) return;
    started_ = true;
    QPointer<VlanMigrationDesktopView> self(this);
    // The zero timer moves the start to a later pass of the event loop, so a changed signal raised
    // by the preflight cannot rebuild the widgets in the middle of the show event.
    QTimer::singleShot(0, this, [self] {
        if (self) self->detachPreflight();
    });
}

// Chooses one of three pages in a fixed order: the bare waiting page, the finished page, and
// otherwise the full page with findings, plan and buttons. The first two return early, so a case
// added below them is not reached in those states.
void VlanMigrationDesktopView::rebuild() {
    using namespace vlan_migration_desktop_detail;
    // Everything in content_ is made anew on each call, so no pointer to a widget in it may be
    // kept between calls. refresh_ sits in the scaffold, outlives the rebuild and only has its
    // enabled state updated.
    emptyLayout(content_);
    refresh_->setEnabled(!vm_.busy());
    const AppLocalizations& l = l10n();
    // The bare spinner is for a check that has nothing to show yet. Once a plan or an issue
    // exists, a busy model gets the full page with a progress card, so the earlier results stay
    // visible.
    if (vm_.busy() && !vm_.plan() && vm_.issues().isEmpty()) {
        content_->addWidget(Spinner::centred(QStringLiteral("vlanChecking")));
        content_->addWidget(text(vm_.step().value_or(l.text("vlanChecking")), DesktopTheme::Type::body,
                                 DesktopTheme::Tone::muted, QStringLiteral("vlanStep")),
                            0, Qt::AlignHCenter);
        content_->addStretch(1);
        return;
    }
    // Both outcomes share one card. If both getters are true, migrated() decides the wording and
    // the icon's colour.
    if (vm_.alreadyMigrated() || vm_.migrated()) {
        const bool after = vm_.migrated();
        QVBoxLayout* body = nullptr;
        content_->addWidget(card(QString(), QStringLiteral("vlanDone"), &body));
        auto* icon = new QLabel;
        AppIcons::show(icon, QStringLiteral("check_circle"), 48,
                       after ? DesktopTheme::success : DesktopTheme::accentContainer);
        body->addWidget(icon, 0, Qt::AlignHCenter);
        body->addWidget(text(l.text(after ? "vlanDoneTitle" : "vlanAlreadyTitle"), DesktopTheme::Type::title,
                             DesktopTheme::Tone::normal, QStringLiteral("vlanDoneTitle")));
        body->addWidget(text(l.text(after ? "vlanDoneText" : "vlanAlreadyText")));
        // The security card belongs to a migration that was run, not to a router found already
        // migrated. Busy is tested first, so a retry hides the earlier verdict, and with none of
        // the three states there is no card.
        if (after) {
            QVBoxLayout* sec = nullptr;
            if (vm_.securityBusy()) {
                content_->addWidget(card(l.text("vlanSecurityBusy"), QStringLiteral("vlanSecurity"), &sec));
                auto* bar = new QProgressBar;
                // A range from 0 to 0 turns the bar into a moving busy indicator, as there is no
                // known share of work done.
                bar->setRange(0, 0);
                bar->setTextVisible(false);
                sec->addWidget(bar);
            } else if (vm_.securityOk()) {
                content_->addWidget(card(l.text("vlanSecurityOk"), QStringLiteral("vlanSecurity"), &sec));
                sec->addWidget(text(l.text("vlanSecurityOkText")));
            } else if (vm_.securityError()) {
                content_->addWidget(card(l.text("vlanSecurityFailed"), QStringLiteral("vlanSecurity"), &sec));
                sec->addWidget(text(*vm_.securityError(), DesktopTheme::Type::body, DesktopTheme::Tone::normal,
                                    QStringLiteral("vlanSecurityError")));
                auto* retry = new QPushButton(l.text("vlanSecurityRetry"));
                retry->setObjectName(QStringLiteral("vlanSecurityRetry"));
                QPointer<VlanMigrationViewModel> vm(&vm_);
                connect(retry, &QPushButton::clicked, this, [vm] {
                    // The pointer is passed as an argument, not captured, because a coroutine
                    // copies its parameters into its frame. Captures live in the lambda object,
                    // which is gone once this statement ends, while the coroutine may still be
                    // waiting.
                    detach(
                        [](QPointer<VlanMigrationViewModel> vm) -> QCoro::Task<> {
                            if (vm) co_await vm->reapplySecurityRules();
                        }(vm),
                        QStringLiteral("vlan"));
                });
                sec->addWidget(retry, 0, Qt::AlignRight);
            }
        }
        content_->addStretch(1);
        return;
    }
    QVBoxLayout* intro = nullptr;
    content_->addWidget(card(l.text("vlanIntroTitle"), QStringLiteral("vlanIntro"), &intro));
    intro->addWidget(text(l.text("vlanIntroText")));
    // A busy model gets this far only when it already has a plan or issues, since the waiting page
    // above took the other case.
    if (vm_.busy()) {
        QVBoxLayout* progress = nullptr;
        content_->addWidget(card(l.text("vlanChecking"), QStringLiteral("vlanProgress"), &progress));
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        progress->addWidget(bar);
        progress->addWidget(text(vm_.step().value_or(QString()), DesktopTheme::Type::bodySmall,
                                 DesktopTheme::Tone::muted, QStringLiteral("vlanStep")));
    }
    const QList<MigrationIssue> blockers = vm_.blockers();
    const QList<MigrationIssue> warnings = vm_.warnings();
    if (!blockers.isEmpty() || !warnings.isEmpty()) {
        QVBoxLayout* findings = nullptr;
        content_->addWidget(card(l.text("vlanFindings"), QStringLiteral("vlanFindings"), &findings));
        // The number runs on across both lists and blockers come first. Two blockers and one
        // warning are named vlanFinding0, vlanFinding1 and vlanFinding2.
        int n = 0;
        for (const MigrationIssue& i : blockers + warnings) {
            const bool blocker = i.level == IssueLevel::blocker;
            auto* row = new QHBoxLayout;
            auto* icon = new QLabel;
            AppIcons::show(icon, blocker ? QStringLiteral("block") : QStringLiteral("warning"), 18,
                           blocker ? DesktopTheme::error : DesktopTheme::warning);
            row->addWidget(icon, 0, Qt::AlignTop);
            row->addWidget(text(i.text, DesktopTheme::Type::body,
                                blocker ? DesktopTheme::Tone::error : DesktopTheme::Tone::warning,
                                QStringLiteral("vlanFinding%1").arg(n++)),
                           1);
            findings->addLayout(row);
        }
    }
    // An error does not end the page: the findings above and the buttons below stay, so the check
    // can be started again from here.
    if (vm_.error()) {
        QVBoxLayout* failed = nullptr;
        content_->addWidget(card(l.text("vlanFailed"), QStringLiteral("vlanFailed"), &failed));
        failed->addWidget(
            text(*vm_.error(), DesktopTheme::Type::body, DesktopTheme::Tone::error, QStringLiteral("vlanError")));
    }
    if (vm_.mayMigrate()) {
        // The plan is dereferenced without a test of its own, so mayMigrate() may be true only
        // while plan() holds a value.
        const VlanMigrationPlan& plan = *vm_.plan();
        QVBoxLayout* rows = nullptr;
        content_->addWidget(card(l.text("vlanPlan"), QStringLiteral("vlanPlan"), &rows));
        // rows is captured by reference, so line must not be used beyond this block. The stretch
        // factors 1 and 2 give the value about two thirds of the width.
        const auto line = [&rows](const QString& label, const QString& value) {
            auto* row = new QHBoxLayout;
            row->addWidget(text(label, DesktopTheme::Type::label), 1);
            row->addWidget(text(value), 2);
            rows->addLayout(row);
        };
        line(QStringLiteral("Hotspot VLAN ") + QString::number(plan.hotspotVlanId), rolePorts(plan, PortRole::hotspot));
        line(QStringLiteral("Management VLAN ") + QString::number(plan.managementVlanId),
             rolePorts(plan, PortRole::management));
        line(QStringLiteral("PPPoE VLAN ") + QString::number(plan.pppoeVlanId), rolePorts(plan, PortRole::pppoe));
        // The three VLAN rows appear even without ports, but the trunk row is left out when no
        // port is a trunk.
        if (!plan.trunkNames().isEmpty()) line(QStringLiteral("Trunk"), plan.trunkNames().join(QStringLiteral(", ")));
        line(l.text("vlanAutoRestore"), l.format("vlanMinutes", {QString::number(vm_.rollbackMinutes())}));
        QVBoxLayout* assign = nullptr;
        content_->addWidget(card(l.text("vlanPortAssignment"), QStringLiteral("vlanPorts"), &assign));
        assign->addWidget(
            text(l.text("vlanPortAssignmentText"), DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted));
        for (const PortPlan& p : plan.ports) {
            auto* row = new QHBoxLayout;
            row->addWidget(text(p.interface, DesktopTheme::Type::label), 1);
            row->addWidget(text(p.bridge), 1);
            QString after = portRoleShortName(p.role);
            // A trunk is not tied to a single VLAN, so its row shows the role name alone, while
            // the other roles get their VLAN number appended.
            if (p.role != PortRole::trunk)
                after += QStringLiteral(" \u00b7 VLAN ") + QString::number(portRoleVlanId(p.role));
            row->addWidget(text(after), 1);
            assign->addLayout(row);
        }
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* again = new QPushButton(l.text("vlanCheckAgain"));
    again->setObjectName(QStringLiteral("vlanCheckAgain"));
    again->setEnabled(!vm_.busy());
    connect(again, &QPushButton::clicked, this, [this] { detachPreflight(); });
    auto* go = new QPushButton(l.text("vlanMigrate"));
    go->setObjectName(QStringLiteral("vlanMigrate"));
    go->setIcon(AppIcons::icon(QStringLiteral("swap_horiz"), DesktopTheme::onAccent));
    // This is the only gate in the view: startMigration() does not test mayMigrate() or busy()
    // again.
    go->setEnabled(vm_.mayMigrate() && !vm_.busy());
    QPointer<VlanMigrationDesktopView> self(this);
    connect(go, &QPushButton::clicked, this, [self] {
        if (self) detach(self->startMigration(), QStringLiteral("vlan"));
    });
    buttons->addWidget(again);
    buttons->addWidget(go);
    content_->addLayout(buttons);
    content_->addStretch(1);
}

// The view may be destroyed during each wait, so self is tested after every co_await before a
// member is touched.
QCoro::Task<> VlanMigrationDesktopView::startMigration() {
    QPointer<VlanMigrationDesktopView> self(this);
    const AppLocalizations& l = AppLocalizations::current();
    if (!vm_.overlaps().isEmpty()) {
        // With an overlap but no callback to ask, the flow ends here without a message and nothing
        // is migrated.
        if (!overlap_) co_return;
        // The copy lives in the coroutine's frame, so the callable stays valid even if the view
        // and its overlap_ are destroyed while the question is open.
        UplinkOverlapConfirm ask = overlap_;
        const bool go = co_await ask(this, vm_.overlaps(), vm_.suggestedRange());
        if (!self || !go) co_return;
    }
    auto* dialog = new QDialog(this);
    // The dialog deletes itself when closed, so the answer is taken from the awaited value and the
    // dialog pointer is not used after the wait.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("vlanConfirm"));
    dialog->setWindowTitle(l.text("vlanConfirmTitle"));
    dialog->setMaximumWidth(460);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(vlan_migration_desktop_detail::text(l.text("vlanConfirmTitle"), DesktopTheme::Type::dialogTitle));
    column->addWidget(vlan_migration_desktop_detail::text(l.text("vlanConfirmText")));
    column->addWidget(vlan_migration_desktop_detail::text(
        l.format("vlanConfirmCable", {QString::number(vm_.rollbackMinutes())}), DesktopTheme::Type::body,
        DesktopTheme::Tone::warning, QStringLiteral("vlanConfirmCable")));
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(l.text("lanCancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("vlanConfirmCancel"));
    buttons->addButton(l.text("vlanMigrate"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("vlanConfirmGo"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    const int answer = co_await openDialogAndWait(dialog);
    // Anything but Accepted ends the flow before the router is touched, including a dialog closed
    // with Escape.
    if (!self || answer != QDialog::Accepted) co_return;
    const bool ok = co_await vm_.migrate();
    if (!self) co_return;
    // A failed run shows the model's own error, or the general failure text when the model gives
    // none.
    showAppToast(this, ok ? l.text("vlanMigrated") : vm_.error().value_or(l.text("vlanFailed")));
}

} // namespace qm
