#include "features/admin/view_desktop/permissions_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/text/plain_label.h"
#include "features/admin/view_desktop/admin_ui.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/toast/app_toast.h"
#include "features/admin/viewmodel/admin_users_view_model.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace permissions_dialog_detail {
namespace {

using namespace qm::admin_ui;

const char* groupKey(ShopPermissionGroup g) {
    switch (g) {
    case ShopPermissionGroup::vouchers: return "permGroupVouchers";
    case ShopPermissionGroup::users: return "permGroupUsers";
    case ShopPermissionGroup::sales: return "permGroupSales";
    case ShopPermissionGroup::routerAndSettings: return "permGroupRouter";
    }
    return "permGroupVouchers";
}

// The dialog's order inside each group.
const std::vector<std::pair<ShopPermissionGroup, std::vector<ShopPermission>>>& dialogGroups() {
    using P = ShopPermission;
    static const std::vector<std::pair<ShopPermissionGroup, std::vector<ShopPermission>>> g = {
        {ShopPermissionGroup::vouchers,
         {P::voucherCreate, P::voucherPrint, P::voucherBrowse, P::voucherCheck, P::voucherRenew, P::voucherExtend,
          P::voucherDelete}},
        {ShopPermissionGroup::users, {P::activeUsersView, P::wifiDoorUse, P::usersManage, P::accountsManage}},
        {ShopPermissionGroup::sales, {P::salesView}},
        {ShopPermissionGroup::routerAndSettings,
         {P::plansManage, P::pppoeManage, P::themeEdit, P::settingsAccess, P::routerAdmin}},
    };
    return g;
}

void greyWhenDisabled(QCheckBox* box) {
    DesktopTheme::setTone(box, box->isEnabled() ? DesktopTheme::Tone::normal : DesktopTheme::Tone::muted);
}

} // namespace
} // namespace permissions_dialog_detail

using namespace permissions_dialog_detail;
using namespace admin_ui;

QString permissionLabel(const AppLocalizations& l, ShopPermission p) {
    switch (p) {
    case ShopPermission::voucherCreate: return l.text("permVoucherCreate");
    case ShopPermission::voucherPrint: return l.text("permVoucherPrint");
    case ShopPermission::voucherBrowse: return l.text("permVoucherBrowse");
    case ShopPermission::voucherDelete: return l.text("permVoucherDelete");
    case ShopPermission::voucherCheck: return l.text("permVoucherCheck");
    case ShopPermission::voucherRenew: return l.text("permVoucherRenew");
    case ShopPermission::voucherExtend: return l.text("permVoucherExtend");
    case ShopPermission::activeUsersView: return l.text("permActiveUsersView");
    case ShopPermission::usersManage: return l.text("permUsersManage");
    case ShopPermission::wifiDoorUse: return l.text("permWifiDoorUse");
    case ShopPermission::salesView: return l.text("permSalesView");
    case ShopPermission::plansManage: return l.text("permPlansManage");
    case ShopPermission::pppoeManage: return l.text("permPppoeManage");
    case ShopPermission::themeEdit: return l.text("permThemeEdit");
    case ShopPermission::settingsAccess: return l.text("permSettingsAccess");
    case ShopPermission::routerAdmin: return l.text("permRouterAdmin");
    case ShopPermission::accountsManage: return l.text("permAccountsManage");
    }
    return {};
}

// --- plan access section ---

PlanAccessSectionDesktop::PlanAccessSectionDesktop(PlanAccessEditor& editor, QWidget* parent)
    : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("paSection"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceS, DesktopTheme::spaceNone,
                            DesktopTheme::spaceNone);
    auto* title = plainLabel(l10n().format("paTitle", {editor.routerName()}), QString(),
                             PlainLabelLook{.wrap = true, .parent = this});
    title->setObjectName(QStringLiteral("paTitle"));
    DesktopTheme::setType(title, DesktopTheme::Type::label);
    box->addWidget(title);
    auto* body = new QWidget(this);
    body_ = new QVBoxLayout(body);
    body_->setContentsMargins(DesktopTheme::noMargins);
    box->addWidget(body);
    connect(&editor_, &PlanAccessEditor::changed, this, &PlanAccessSectionDesktop::rebuild);
    rebuild();
}

void PlanAccessSectionDesktop::setSectionEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    rebuild();
}

void PlanAccessSectionDesktop::rebuild() {
    while (auto* item = body_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    QWidget* host = body_->parentWidget();
    switch (editor_.state()) {
    case PlanAccessLoad::loading: {
        auto* spin = new Spinner(18, host);
        spin->setObjectName(QStringLiteral("paLoading"));
        body_->addWidget(spin, 0, Qt::AlignLeft);
        return;
    }
    case PlanAccessLoad::unreachable: {
        auto* note = plainLabel(l10n().text("paUnreachable"), QString(), PlainLabelLook{.wrap = true, .parent = host});
        note->setObjectName(QStringLiteral("paUnreachable"));
        DesktopTheme::setTone(note, DesktopTheme::Tone::muted);
        body_->addWidget(note);
        return;
    }
    case PlanAccessLoad::ready: break;
    }
    if (editor_.plans().isEmpty()) {
        auto* none = plainLabel(l10n().text("paNoPlans"), QString(), PlainLabelLook{.wrap = true, .parent = host});
        none->setObjectName(QStringLiteral("paNoPlans"));
        DesktopTheme::setTone(none, DesktopTheme::Tone::muted);
        body_->addWidget(none);
        return;
    }
    auto* all = new QCheckBox(l10n().text("paSelectAll"), host);
    all->setObjectName(QStringLiteral("paSelectAll"));
    all->setTristate(true);
    QFont bold = all->font();
    bold.setBold(true);
    all->setFont(bold);
    const auto state = editor_.allTicked();
    all->setCheckState(!state ? Qt::PartiallyChecked : (*state ? Qt::Checked : Qt::Unchecked));
    all->setEnabled(enabled_);
    greyWhenDisabled(all);
    // A click ticks all when none is ticked and clears all otherwise.
    connect(all, &QCheckBox::clicked, this, [this] { editor_.setAll(editor_.ticked().isEmpty()); });
    body_->addWidget(all);
    for (const QString& plan : editor_.plans()) {
        auto* box = new QCheckBox(plan, host);
        box->setObjectName(QStringLiteral("paPlan:") + plan);
        box->setChecked(editor_.ticked().contains(plan));
        box->setEnabled(enabled_);
        greyWhenDisabled(box);
        connect(box, &QCheckBox::clicked, this, [this, plan](bool on) { editor_.toggle(plan, on); });
        body_->addWidget(box);
    }
}

// --- the dialog ---

PermissionsDialog::PermissionsDialog(ShopPermissionSet permissions, bool isAdmin, QString uid, const QString& name,
                                     AdminUsersViewModel& vm, AdminScreenHooks hooks, QWidget* parent)
    : QDialog(parent), isAdmin_(isAdmin), uid_(std::move(uid)), vm_(vm), chosenIn_(vm.shopId()),
      hooks_(std::move(hooks)), initiallyHidden_(vm.isScreenHiddenFor(uid_)), visible_(!initiallyHidden_),
      opened_(vm.memberData(uid_)) {
    setObjectName(QStringLiteral("permissionsDialog"));
    for (ShopPermission p : allShopPermissions()) {
        if (permissions.count(p)) selection_.push_back(p);
    }
    auto* box = new QVBoxLayout(this);
    auto* title =
        plainLabel(l10n().format("permTitle", {name}), QString(), PlainLabelLook{.wrap = true, .parent = this});
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    box->addWidget(title);
    auto* intro = plainLabel(l10n().text(isAdmin ? "permIntroAdmin" : "permIntro"), QString(),
                             PlainLabelLook{.wrap = true, .parent = this});
    DesktopTheme::setTone(intro, DesktopTheme::Tone::muted);
    box->addWidget(intro);
    auto* groups = new QGridLayout;
    int column = 0;
    for (const auto& [group, members] : dialogGroups()) {
        auto* col = new QVBoxLayout;
        auto* heading =
            plainLabel(l10n().text(groupKey(group)), QString(), PlainLabelLook{.wrap = true, .parent = this});
        DesktopTheme::setType(heading, DesktopTheme::Type::label);
        col->addWidget(heading);
        for (ShopPermission p : members) {
            auto* sw = new QCheckBox(permissionLabel(l10n(), p), this);
            sw->setObjectName(QStringLiteral("perm:") + wire(p));
            col->addWidget(sw);
            if (p == ShopPermission::voucherRenew || p == ShopPermission::voucherExtend) {
                auto* note = plainLabel(
                    l10n().text(p == ShopPermission::voucherRenew ? "permVoucherRenewNote" : "permVoucherExtendNote"),
                    QString(), PlainLabelLook{.parent = this});
                DesktopTheme::style(note, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
                col->addWidget(note);
            }
            connect(sw, &QCheckBox::clicked, this, [this, p](bool on) {
                auto it = std::find(selection_.begin(), selection_.end(), p);
                if (on && it == selection_.end()) selection_.push_back(p);
                if (!on && it != selection_.end()) selection_.erase(it);
                refresh();
            });
            switches_.emplace_back(p, sw);
        }
        if (group == ShopPermissionGroup::vouchers) {
            virtual_ = new QCheckBox(l10n().text("permVirtualVouchers"), this);
            virtual_->setObjectName(QStringLiteral("perm:vouchers.virtual"));
            connect(virtual_, &QCheckBox::clicked, this, [this](bool on) {
                visible_ = on;
                refresh();
            });
            col->addWidget(virtual_);
        }
        col->addStretch(1);
        groups->addLayout(col, column / 2, column % 2);
        ++column;
    }
    box->addLayout(groups);
    if (!isAdmin && vm.isPlainStaffMember(uid_) && hooks_.openPlanAccess) {
        AdminUsersViewModel* model = &vm_;
        const QString member = uid_;
        editor_ = hooks_.openPlanAccess(
            [model, member](QString routerId) { return model->blockedPlansFor(member, routerId); });
        if (editor_) {
            initiallyBlocked_ = editor_->initiallyBlocked();
            section_ = new PlanAccessSectionDesktop(*editor_, this);
            box->addWidget(section_);
        }
    }
    auto* row = new QHBoxLayout;
    auto addButton = [this, row](const char* key, const char* name) {
        auto* b = new QPushButton(l10n().text(key), this);
        b->setObjectName(QString::fromLatin1(name));
        row->addWidget(b);
        buttons_.push_back(b);
        return b;
    };
    if (isAdmin) {
        row->addStretch(1);
        connect(addButton("permClose", "permClose"), &QPushButton::clicked, this, &QDialog::reject);
    } else {
        connect(addButton("permResetDefault", "permReset"), &QPushButton::clicked, this,
                [this] { detach(save(true), QStringLiteral("PERMISSIONS")); });
        row->addStretch(1);
        connect(addButton("permCancel", "permCancel"), &QPushButton::clicked, this, &QDialog::reject);
        connect(addButton("permSave", "permSave"), &QPushButton::clicked, this,
                [this] { detach(save(false), QStringLiteral("PERMISSIONS")); });
    }
    box->addLayout(row);
    setMinimumWidth(560);
    refresh();
}

PermissionsDialog::~PermissionsDialog() {
    if (editor_) editor_->dispose();
}

void PermissionsDialog::refresh() {
    const bool checkOn =
        std::find(selection_.begin(), selection_.end(), ShopPermission::voucherCheck) != selection_.end();
    for (auto& [p, sw] : switches_) {
        const bool on = isAdmin_ || std::find(selection_.begin(), selection_.end(), p) != selection_.end();
        sw->setChecked(on);
        bool enabled = !isAdmin_ && !saving_;
        if (p == ShopPermission::voucherRenew || p == ShopPermission::voucherExtend) enabled = enabled && checkOn;
        sw->setEnabled(enabled);
        greyWhenDisabled(sw);
    }
    virtual_->setChecked(isAdmin_ || visible_);
    virtual_->setEnabled(!isAdmin_ && !saving_);
    greyWhenDisabled(virtual_);
    if (section_) section_->setSectionEnabled(!saving_ && hooks_.canManageAccounts && hooks_.canManageAccounts());
    for (auto* b : buttons_) b->setEnabled(!saving_);
}

QCoro::Task<bool> confirmNoPlansDesktop(QWidget* context) {
    auto* d = new QDialog(context ? context->window() : nullptr);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setObjectName(QStringLiteral("paNoneConfirmDialog"));
    frameDialog(d, false);
    auto* box = new QVBoxLayout(d);
    auto* text = plainLabel(l10n().text("paNoneConfirm"), QString(), PlainLabelLook{.wrap = true, .parent = d});
    text->setObjectName(QStringLiteral("paNoneConfirm"));
    box->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* no = new QPushButton(l10n().text("usersCancel"), d);
    no->setObjectName(QStringLiteral("paNoneConfirmCancel"));
    auto* yes = new QPushButton(l10n().text("usersConfirm"), d);
    yes->setObjectName(QStringLiteral("paNoneConfirmOk"));
    row->addWidget(no);
    row->addWidget(yes);
    box->addLayout(row);
    QObject::connect(no, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, d, &QDialog::accept);
    co_return co_await openDialogAndWait(d) == QDialog::Accepted;
}

QCoro::Task<> PermissionsDialog::save(bool reset) {
    if (saving_) co_return;
    QPointer<PermissionsDialog> self(this);
    AdminUsersViewModel* vm = &vm_;
    const QString uid = uid_;
    std::optional<QStringList> plans;
    if (editor_) {
        if (!reset)
            plans = editor_->toWrite();
        else if (!initiallyBlocked_.isEmpty())
            plans = QStringList{};
    }
    const QString routerId = editor_ ? editor_->routerId() : QString();
    if (!reset && plans && editor_->noneTicked()) {
        const bool go = co_await confirmNoPlansDesktop(this);
        if (!go || !self) co_return;
    }
    std::optional<QStringList> wires;
    if (!reset) {
        QStringList list;
        for (ShopPermission p : selection_) list << wire(p);
        wires = list;
    }
    const bool newHidden = reset ? false : !visible_;
    const bool hiddenBefore = initiallyHidden_;
    if (!vm->stillIn(chosenIn_)) {
        showAppToast(this, l10n().format("permError", {*vm->error()}));
        co_return;
    }
    saving_ = true;
    refresh();
    // Every part lands in the shop the dialog was opened for, whatever is selected meanwhile.
    const std::optional<QString> shop = chosenIn_;
    // Each part is held to what the dialog was opened on; what landed is what a second Save compares to.
    const std::optional<QVariantMap> opened = opened_;
    co_await vm->setPermissions(uid, wires, shop, opened);
    const bool permissionsSaved = !vm->error();
    if (!vm->error() && newHidden != hiddenBefore) co_await vm->setScreenHidden(uid, newHidden, shop);
    if (!vm->error() && plans) co_await vm->setBlockedPlans(uid, routerId, *plans, shop, opened);
    const bool plansSaved = plans && !vm->error();
    if (!self) co_return;
    if (opened_ && permissionsSaved) {
        if (wires)
            opened_->insert(QStringLiteral("permissions"), QVariant(*wires).toList());
        else
            opened_->remove(QStringLiteral("permissions"));
    }
    if (opened_ && plansSaved) {
        QVariantMap blocked = opened_->value(QStringLiteral("blocked_plans")).toMap();
        if (plans->isEmpty())
            blocked.remove(routerId);
        else
            blocked.insert(routerId, QVariant(*plans).toList());
        opened_->insert(QStringLiteral("blocked_plans"), blocked);
    }
    saving_ = false;
    refresh();
    if (!vm->error()) {
        saved_ = true;
        accept();
    } else {
        showAppToast(this, l10n().format("permError", {*vm->error()}));
    }
}

QCoro::Task<bool> showPermissionsDialogDesktop(QWidget* context, ShopPermissionSet permissions, bool isAdmin,
                                               QString uid, QString name, AdminUsersViewModel* vm,
                                               AdminScreenHooks hooks) {
    auto* d = new PermissionsDialog(std::move(permissions), isAdmin, uid, name, *vm, std::move(hooks),
                                    context ? context->window() : nullptr);
    d->setAttribute(Qt::WA_DeleteOnClose);
    frameDialog(d, false);
    bool saved = false;
    QObject::connect(d, &QDialog::finished, d, [d, &saved] { saved = d->saved(); });
    co_await openDialogAndWait(d);
    co_return saved;
}

} // namespace qm
