#include "features/admin/view_desktop/admin_users_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/failure_text.h"
#include "core/widgets/text/plain_label.h"
#include "features/admin/view_desktop/admin_ui.h"
#include "core/services/credit/credit_labels.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/toast/app_toast.h"
#include "features/admin/model/staff_password.h"
#include "features/admin/view_desktop/permissions_dialog.h"
#include "features/admin/view_desktop/staff_password_dialogs.h"
#include "features/admin/view_desktop/voucher_credit_dialog.h"
#include "features/admin/viewmodel/admin_users_view_model.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

namespace qm {

namespace admin_users_view_detail {
namespace {

using namespace qm::admin_ui;

QToolButton* toolButton(const char* key, const QString& icon, const QString& tooltip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(key));
    b->setIcon(AppIcons::icon(icon, DesktopTheme::accent));
    b->setToolTip(tooltip);
    b->setAutoRaise(true);
    return b;
}

struct FlowSpec {
    const char* title;
    QString icon;
    const char* question;
    QColor colour;
    bool roleChange;
};

FlowSpec specOf(AdminUsersDesktopView::Flow flow) {
    using F = AdminUsersDesktopView::Flow;
    switch (flow) {
    case F::remove: return {"usersRemoveUser", QStringLiteral("delete"), "usersAskRemove", DesktopTheme::error, false};
    case F::ban: return {"usersBanUser", QStringLiteral("block"), "usersAskBan", DesktopTheme::error, false};
    case F::unban:
        return {"usersUnbanUser", QStringLiteral("lock_open"), "usersAskUnban", DesktopTheme::success, false};
    case F::promote:
        return {"usersPromote", QStringLiteral("admin_panel_settings"), "usersAskPromote", DesktopTheme::accent, true};
    case F::demote:
        return {"usersDemote", QStringLiteral("person_remove"), "usersAskDemote", DesktopTheme::warning, true};
    }
    return {"usersRemoveUser", QStringLiteral("delete"), "usersAskRemove", DesktopTheme::error, false};
}

} // namespace
} // namespace admin_users_view_detail

using namespace admin_users_view_detail;
using namespace admin_ui;

AdminUsersDesktopView::AdminUsersDesktopView(AdminUsersViewModel& vm, AdminScreenHooks hooks, QWidget* parent)
    : QWidget(parent), vm_(vm), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("adminUsersPanel"));
    auto* body = new QWidget;
    auto* box = new QVBoxLayout(body);
    auto* top = new QHBoxLayout;
    filter_ = new QLineEdit(body);
    filter_->setObjectName(QStringLiteral("usersFilter"));
    filter_->setPlaceholderText(l10n().text("usersFilter"));
    filter_->addAction(AppIcons::icon(QStringLiteral("search"), DesktopTheme::secondaryText),
                       QLineEdit::LeadingPosition);
    count_ = plainLabel(QString(), QString(), PlainLabelLook{.parent = body});
    count_->setObjectName(QStringLiteral("usersCount"));
    spinner_ = new Spinner(16, body);
    top->addWidget(filter_, 1);
    top->addWidget(count_);
    top->addWidget(spinner_);
    box->addLayout(top);
    errorBar_ = new QWidget(body);
    errorBar_->setObjectName(QStringLiteral("usersErrorBar"));
    auto* eb = new QHBoxLayout(errorBar_);
    auto* errIcon = new QLabel(errorBar_);
    AppIcons::show(errIcon, QStringLiteral("error"), 18, DesktopTheme::error);
    errorText_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true, .parent = errorBar_});
    errorText_->setObjectName(QStringLiteral("usersErrorText"));
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DesktopTheme::setTone(errorText_, DesktopTheme::Tone::error);
    auto* retry = new QPushButton(l10n().text("usersRetry"), errorBar_);
    retry->setObjectName(QStringLiteral("usersRetry"));
    eb->addWidget(errIcon);
    eb->addWidget(errorText_, 1);
    eb->addWidget(retry);
    box->addWidget(errorBar_);
    table_ = new DesktopTable<UserRow>(body);
    table_->setObjectName(QStringLiteral("usersTable"));
    box->addWidget(table_, 1);

    add_ = toolButton("usersToolbarAdd", QStringLiteral("person_add"), l10n().text("usersAddUser"), this);
    ban_ = toolButton("usersToolbarBan", QStringLiteral("block"), l10n().text("usersBanUser"), this);
    promote_ =
        toolButton("usersToolbarPromote", QStringLiteral("admin_panel_settings"), l10n().text("usersPromote"), this);
    permissions_ = toolButton("usersToolbarPermissions", QStringLiteral("tune"), l10n().text("usersPermissions"), this);
    setPassword_ =
        toolButton("usersToolbarSetPassword", QStringLiteral("password"), l10n().text("usersSetPassword"), this);
    resetEmail_ = toolButton("usersToolbarResetEmail", QStringLiteral("mail"), l10n().text("usersResetEmail"), this);
    remove_ = toolButton("usersToolbarRemove", QStringLiteral("delete"), l10n().text("usersRemoveUser"), this);
    refresh_ = toolButton("usersToolbarRefresh", QStringLiteral("refresh"), l10n().text("usersRefresh"), this);
    auto* gap = new QWidget(this);
    gap->setFixedWidth(DesktopTheme::spaceM);
    auto* scaffold =
        new DesktopScaffold(l10n().text("usersTitle"), body,
                            {add_, ban_, promote_, permissions_, setPassword_, resetEmail_, remove_, gap, refresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);

    auto run = [](QCoro::Task<> t) { detach(std::move(t), QStringLiteral("USER ACCOUNTS")); };
    connect(filter_, &QLineEdit::textChanged, this, &AdminUsersDesktopView::rebuild);
    connect(retry, &QPushButton::clicked, this, [this, run] { run(vm_.fetchUsers(true)); });
    connect(refresh_, &QToolButton::clicked, this, [this, run] { run(vm_.fetchUsers(true)); });
    connect(add_, &QToolButton::clicked, this, [this, run] { run(addFlow()); });
    connect(ban_, &QToolButton::clicked, this, [this, run] {
        if (auto r = selectedRow()) run(confirmAndRun(*r, r->banned ? Flow::unban : Flow::ban));
    });
    connect(promote_, &QToolButton::clicked, this, [this, run] {
        if (auto r = selectedRow()) run(confirmAndRun(*r, r->isAdmin() ? Flow::demote : Flow::promote));
    });
    connect(permissions_, &QToolButton::clicked, this, [this, run] {
        if (auto r = selectedRow()) run(permissionsFlow(*r));
    });
    connect(setPassword_, &QToolButton::clicked, this, [this, run] {
        if (auto r = selectedRow()) run(setPasswordFlow(*r));
    });
    connect(resetEmail_, &QToolButton::clicked, this, [this, run] {
        if (auto r = selectedRow()) run(resetEmailFlow(*r));
    });
    connect(remove_, &QToolButton::clicked, this, [this, run] {
        if (auto r = selectedRow()) run(confirmAndRun(*r, Flow::remove));
    });
    for (auto signal : {&AdminUsersViewModel::rowsChanged, &AdminUsersViewModel::busyChanged,
                        &AdminUsersViewModel::errorChanged, &AdminUsersViewModel::saleTrackingChanged})
        connect(&vm_, signal, this, &AdminUsersDesktopView::rebuild);
    rebuild();
}

void AdminUsersDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (initialized_) return;
    initialized_ = true;
    QPointer<AdminUsersDesktopView> self(this);
    QTimer::singleShot(0, this, [this] { detach(vm_.initialize(), QStringLiteral("USER ACCOUNTS")); });
}

void AdminUsersDesktopView::toast(const QString& text) { showAppToast(this, text); }

bool AdminUsersDesktopView::passwordActionsFor(const UserRow& row) const {
    return row.plainStaff && !vm_.isSignedInUser(row.id);
}

std::optional<UserRow> AdminUsersDesktopView::selectedRow() const {
    if (!selected_) return std::nullopt;
    for (const auto& r : shown_) {
        if (r.id == *selected_) return r;
    }
    return std::nullopt;
}

void AdminUsersDesktopView::selectRow(const QString& id) {
    selected_ = id;
    rebuild();
}

void AdminUsersDesktopView::rebuild() {
    const QString unknown = l10n().text("usersUnknown");
    const QString needle = filter_->text().trimmed().toLower();
    shown_.clear();
    for (const auto& d : vm_.members()) {
        UserRow r = UserRow::fromDoc(d.id, d.data, unknown);
        if (!needle.isEmpty() && !r.name.toLower().contains(needle) && !r.email.toLower().contains(needle)) continue;
        shown_.push_back(r);
    }
    if (!selectedRow()) selected_.reset();
    const bool manager = hooks_.canManageAccounts && hooks_.canManageAccounts();
    const bool busy = vm_.isBusy();
    count_->setText(l10n().format("usersCount", {QString::number(shown_.size())}));
    spinner_->setVisible(vm_.isLoading() || busy);
    errorBar_->setVisible(vm_.error().has_value());
    errorText_->setText(l10n().format("usersError", {vm_.error().value_or(QString())}));

    const auto sel = selectedRow();
    for (auto* b : {add_, ban_, promote_, permissions_, setPassword_, resetEmail_, remove_}) b->setVisible(manager);
    add_->setEnabled(!busy);
    const bool picked = sel.has_value() && !busy;
    ban_->setEnabled(picked);
    ban_->setToolTip(l10n().text(sel && sel->banned ? "usersUnbanUser" : "usersBanUser"));
    promote_->setEnabled(picked);
    promote_->setToolTip(l10n().text(sel && sel->isAdmin() ? "usersDemote" : "usersPromote"));
    permissions_->setEnabled(picked);
    setPassword_->setEnabled(picked && passwordActionsFor(*sel));
    resetEmail_->setEnabled(picked && passwordActionsFor(*sel));
    remove_->setEnabled(picked);
    refresh_->setEnabled(!busy);

    const bool tracking = vm_.saleTracking();
    DesktopTableConfig<UserRow> cfg;
    cfg.rows = shown_;
    cfg.keyOf = [](const UserRow& r) { return r.id; };
    cfg.onActivate = [this](const UserRow& r) {
        selected_ = r.id;
        QTimer::singleShot(0, this, &AdminUsersDesktopView::rebuild);
    };
    DesktopColumn<UserRow> name;
    name.label = l10n().text("usersColName");
    name.flex = 3;
    name.sortKey = [](const UserRow& r) { return QVariant(r.name.toLower()); };
    name.cell = [](const UserRow& r) {
        TableCell c;
        c.text = r.name;
        if (r.banned)
            c.icon = AppIcons::icon(QStringLiteral("block"), DesktopTheme::error);
        else if (r.isAdmin())
            c.icon = AppIcons::icon(QStringLiteral("admin_panel_settings"), DesktopTheme::accent);
        else
            c.icon = AppIcons::icon(QStringLiteral("person"), DesktopTheme::secondaryText);
        return c;
    };
    DesktopColumn<UserRow> email;
    email.label = l10n().text("usersColEmail");
    email.flex = 4;
    email.sortKey = [](const UserRow& r) { return QVariant(r.email.toLower()); };
    email.text = [](const UserRow& r) { return r.email.isEmpty() ? l10n().text("usersNoEmail") : r.email; };
    DesktopColumn<UserRow> role;
    role.label = l10n().text("usersColRole");
    role.width = 120;
    role.minBreakpoint = Breakpoint::medium;
    role.sortKey = [](const UserRow& r) { return QVariant(r.role); };
    role.text = [](const UserRow& r) { return l10n().text(r.isAdmin() ? "usersRoleAdmin" : "usersRoleStandard"); };
    DesktopColumn<UserRow> credit;
    credit.label = l10n().text("usersColCredit");
    credit.width = 130;
    credit.minBreakpoint = Breakpoint::medium;
    credit.sortKey = [](const UserRow& r) {
        return QVariant(r.credit ? static_cast<double>(*r.credit) : std::numeric_limits<double>::infinity());
    };
    credit.text = [](const UserRow& r) {
        if (r.isAdmin() || r.pending()) return QStringLiteral("—");
        return creditBalanceLabel(l10n(), r.credit);
    };
    if (!tracking) credit.tint = [](const UserRow&) { return std::optional<QColor>(DesktopTheme::secondaryText); };
    DesktopColumn<UserRow> status;
    status.label = l10n().text("usersColStatus");
    status.width = 260;
    status.minBreakpoint = Breakpoint::medium;
    status.cell = [](const UserRow& r) {
        TableCell c;
        if (r.banned) {
            c.text = l10n().text("usersStatusBanned");
            c.color = DesktopTheme::error;
            c.icon = AppIcons::icon(QStringLiteral("block"), DesktopTheme::error);
        } else if (r.pending()) {
            c.text = l10n().text("usersStatusPending");
            c.color = DesktopTheme::warning;
            c.icon = AppIcons::icon(QStringLiteral("hourglass_empty"), DesktopTheme::warning);
        } else {
            c.text = l10n().text("usersStatusActive");
            c.color = DesktopTheme::success;
            c.icon = AppIcons::icon(QStringLiteral("check_circle"), DesktopTheme::success);
        }
        return c;
    };
    cfg.columns = {name, email, role, credit, status};
    if (manager && !busy) {
        auto run = [](QCoro::Task<> t) { detach(std::move(t), QStringLiteral("USER ACCOUNTS")); };
        auto action = [&](const char* label, const char* icon, bool destructive, std::function<void(const UserRow&)> f,
                          std::function<bool(const UserRow&)> enabledFor = {}) {
            DesktopRowAction<UserRow> a;
            a.label = l10n().text(label);
            a.icon =
                AppIcons::icon(QString::fromLatin1(icon), destructive ? DesktopTheme::error : DesktopTheme::accent);
            a.destructive = destructive;
            a.enabledFor = std::move(enabledFor);
            a.onSelected = std::move(f);
            cfg.actions.push_back(a);
        };
        action("usersBanUser", "block", true, [this, run](const UserRow& r) {
            if (!r.banned) run(confirmAndRun(r, Flow::ban));
        });
        action("usersUnbanUser", "lock_open", false, [this, run](const UserRow& r) {
            if (r.banned) run(confirmAndRun(r, Flow::unban));
        });
        action("usersPromote", "admin_panel_settings", false, [this, run](const UserRow& r) {
            if (!r.isAdmin()) run(confirmAndRun(r, Flow::promote));
        });
        action("usersDemote", "person_remove", false, [this, run](const UserRow& r) {
            if (r.isAdmin()) run(confirmAndRun(r, Flow::demote));
        });
        action("usersRemoveUser", "delete", true,
               [this, run](const UserRow& r) { run(confirmAndRun(r, Flow::remove)); });
        action("usersPermissions", "tune", false, [this, run](const UserRow& r) { run(permissionsFlow(r)); });
        action(
            "usersVoucherCredit", "account_balance_wallet", false,
            [this, run](const UserRow& r) { run(creditFlow(r)); }, [tracking](const UserRow&) { return tracking; });
        action(
            "usersSetPassword", "password", false, [this, run](const UserRow& r) { run(setPasswordFlow(r)); },
            [this](const UserRow& r) { return passwordActionsFor(r); });
        action(
            "usersResetEmail", "mail", false, [this, run](const UserRow& r) { run(resetEmailFlow(r)); },
            [this](const UserRow& r) { return passwordActionsFor(r); });
    }
    const bool loading = vm_.isLoading();
    cfg.empty = [loading]() -> QWidget* {
        auto* l = plainLabel(loading ? QString() : l10n().text("usersEmpty"));
        l->setObjectName(QStringLiteral("usersEmpty"));
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    table_->build(std::move(cfg));
}

QCoro::Task<> AdminUsersDesktopView::confirmAndRun(UserRow row, Flow flow) {
    QPointer<AdminUsersDesktopView> self(this);
    AdminUsersViewModel* vm = &vm_;
    const FlowSpec spec = specOf(flow);
    const bool own = vm->isSignedInUser(row.id);
    const std::optional<QString> chosenIn = vm->shopId(); // the shop whose list the row is of
    auto* d = new QDialog(window());
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setObjectName(QStringLiteral("usersConfirmDialog"));
    frameDialog(d, true);
    auto* box = new QVBoxLayout(d);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(d);
    AppIcons::show(icon, spec.icon, 22, spec.colour);
    auto* title = plainLabel(l10n().text(spec.title), QString(), PlainLabelLook{.parent = d});
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    head->addWidget(icon);
    head->addWidget(title, 1);
    box->addLayout(head);
    auto* question =
        plainLabel(l10n().format(spec.question, {row.name}), QString(), PlainLabelLook{.wrap = true, .parent = d});
    question->setObjectName(QStringLiteral("usersConfirmQuestion"));
    box->addWidget(question);
    if (spec.roleChange && own) {
        auto* notice =
            plainLabel(l10n().text("usersOwnRoleNotice"), QString(), PlainLabelLook{.wrap = true, .parent = d});
        notice->setObjectName(QStringLiteral("usersOwnRoleNotice"));
        DesktopTheme::setTone(notice, DesktopTheme::Tone::warning);
        box->addWidget(notice);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(l10n().text("usersCancel"), d);
    cancel->setObjectName(QStringLiteral("usersConfirmCancel"));
    auto* ok = new QPushButton(l10n().text("usersConfirm"), d);
    ok->setObjectName(QStringLiteral("usersConfirmOk"));
    DesktopTheme::apply(ok, DesktopTheme::Role::staffActionButton, {.colour = spec.colour});
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    box->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    const int answer = co_await openDialogAndWait(d);
    if (answer != QDialog::Accepted || !self) co_return;
    if (!vm->stillIn(chosenIn)) {
        toast(*vm->error());
        co_return;
    }
    try {
        switch (flow) {
        case Flow::remove: co_await vm->removeUser(row.id); break;
        case Flow::ban: co_await vm->banUser(row.id); break;
        case Flow::unban: co_await vm->unbanUser(row.id); break;
        case Flow::promote: co_await vm->promoteToAdmin(row.id); break;
        case Flow::demote: co_await vm->demoteToUser(row.id); break;
        }
    } catch (const std::exception&) {
        // A flow's failure is the toast's text.
        if (self) toast(l10n().format("usersError", {failureText(std::current_exception())}));
        co_return;
    }
    if (spec.roleChange && own && !vm->error()) {
        AdminScreenHooks hooks = hooks_;
        if (hooks.logout) {
            const Outcome<void> signedOut = co_await hooks.logout();
            if (!signedOut) co_return;
        }
        if (self && hooks.goTo) hooks.goTo(QStringLiteral("/login"));
        co_return;
    }
    if (!self) co_return;
    toast(vm->error() ? *vm->error() : l10n().format("usersUpdated", {row.name}));
}

QCoro::Task<> AdminUsersDesktopView::addFlow() {
    QPointer<AdminUsersDesktopView> self(this);
    AdminUsersViewModel* vm = &vm_;
    auto* d = new AddUserDialog(*vm, window());
    d->setAttribute(Qt::WA_DeleteOnClose);
    frameDialog(d, false);
    QString mode;
    connect(d, &QDialog::finished, d, [d, &mode] { mode = d->ranMode(); });
    co_await openDialogAndWait(d);
    if (mode.isEmpty() || !self) co_return;
    if (vm->error())
        toast(*vm->error());
    else
        toast(l10n().text(mode == QLatin1String("invite") ? "usersInvited" : "usersCreated"));
}

QCoro::Task<> AdminUsersDesktopView::permissionsFlow(UserRow row) {
    QPointer<AdminUsersDesktopView> self(this);
    const bool saved =
        co_await showPermissionsDialogDesktop(this, row.permissions, row.isAdmin(), row.id, row.name, &vm_, hooks_);
    if (saved && self) toast(l10n().format("usersPermissionsUpdated", {row.name}));
}

QCoro::Task<> AdminUsersDesktopView::creditFlow(UserRow row) {
    QPointer<AdminUsersDesktopView> self(this);
    const bool changed =
        co_await showVoucherCreditDialogDesktop(this, row.credit, row.isAdmin(), row.id, row.name, &vm_);
    if (changed && self) toast(l10n().format("usersCreditUpdated", {row.name}));
}

QCoro::Task<> AdminUsersDesktopView::setPasswordFlow(UserRow row) {
    if (!passwordActionsFor(row)) co_return;
    QPointer<AdminUsersDesktopView> self(this);
    const auto result = co_await showSetStaffPasswordDialogDesktop(this, row.id, row.name, &vm_);
    if (!self || !result) co_return;
    if (result->generated)
        co_await showGeneratedStaffPasswordDialogDesktop(this, result->password);
    else
        toast(l10n().text("usersPasswordSet"));
}

QCoro::Task<> AdminUsersDesktopView::resetEmailFlow(UserRow row) {
    if (!passwordActionsFor(row)) co_return;
    QPointer<AdminUsersDesktopView> self(this);
    AdminUsersViewModel* vm = &vm_;
    const bool sent = co_await confirmAndSendResetEmailDesktop(this, row.email, row.id, vm);
    if (!self) co_return;
    if (sent) {
        toast(l10n().format("usersResetSent", {row.email}));
    } else if (vm->error()) {
        toast(staffPasswordRefusalText(l10n(), vm->accountActionCode(), vm->error()));
        vm->dismissAccountActionError();
    }
}

// --- the add dialog ---

AddUserDialog::AddUserDialog(AdminUsersViewModel& vm, QWidget* parent)
    : QDialog(parent), vm_(vm), chosenIn_(vm.shopId()) {
    setObjectName(QStringLiteral("addUserDialog"));
    auto* box = new QVBoxLayout(this);
    title_ = plainLabel(QString(), QString(), PlainLabelLook{.parent = this});
    DesktopTheme::style(title_, DesktopTheme::Type::dialogTitle);
    blurb_ = plainLabel(QString(), QString(), PlainLabelLook{.parent = this});
    DesktopTheme::setTone(blurb_, DesktopTheme::Tone::muted);
    box->addWidget(title_);
    box->addWidget(blurb_);
    auto* modes = new QHBoxLayout;
    createMode_ = new QPushButton(l10n().text("addModeCreate"), this);
    createMode_->setObjectName(QStringLiteral("addModeCreate"));
    inviteMode_ = new QPushButton(l10n().text("addModeInvite"), this);
    inviteMode_->setObjectName(QStringLiteral("addModeInvite"));
    for (auto* b : {createMode_, inviteMode_}) {
        b->setCheckable(true);
        b->setProperty("kind", QStringLiteral("toggle"));
        modes->addWidget(b);
    }
    box->addLayout(modes);
    nameLabel_ = plainLabel(l10n().text("addFullName"), QString(), PlainLabelLook{.parent = this});
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("addName"));
    emailLabel_ = plainLabel(QString(), QString(), PlainLabelLook{.parent = this});
    email_ = new QLineEdit(this);
    email_->setObjectName(QStringLiteral("addEmail"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    passwordLabel_ = plainLabel(l10n().text("addPassword"), QString(), PlainLabelLook{.parent = this});
    passwordRow_ = new QWidget(this);
    auto* pr = new QHBoxLayout(passwordRow_);
    pr->setContentsMargins(DesktopTheme::noMargins);
    password_ = new QLineEdit(passwordRow_);
    password_->setObjectName(QStringLiteral("addPassword"));
    password_->setEchoMode(QLineEdit::Password);
    eye_ = new QToolButton(passwordRow_);
    eye_->setIcon(AppIcons::icon(QStringLiteral("visibility"), DesktopTheme::secondaryText));
    eye_->setToolTip(l10n().text("addShowPassword"));
    pr->addWidget(password_, 1);
    pr->addWidget(eye_);
    for (QWidget* w :
         std::initializer_list<QWidget*>{nameLabel_, name_, emailLabel_, email_, passwordLabel_, passwordRow_})
        box->addWidget(w);
    box->addWidget(plainLabel(l10n().text("addAssignRole"), QString(), PlainLabelLook{.parent = this}));
    auto* roles = new QHBoxLayout;
    standard_ = new QPushButton(AppIcons::icon(QStringLiteral("person"), DesktopTheme::accent),
                                l10n().text("usersRoleStandard"), this);
    standard_->setObjectName(QStringLiteral("addRoleUser"));
    admin_ = new QPushButton(AppIcons::icon(QStringLiteral("admin_panel_settings"), DesktopTheme::accent),
                             l10n().text("usersRoleAdmin"), this);
    admin_->setObjectName(QStringLiteral("addRoleAdmin"));
    for (auto* b : {standard_, admin_}) {
        b->setCheckable(true);
        b->setProperty("kind", QStringLiteral("toggle"));
        roles->addWidget(b);
    }
    box->addLayout(roles);
    message_ = plainLabel(QString(), QString(), PlainLabelLook{.parent = this});
    message_->setObjectName(QStringLiteral("addMessage"));
    DesktopTheme::style(message_, DesktopTheme::Type::caption, DesktopTheme::Tone::error);
    box->addWidget(message_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    cancel_ = new QPushButton(l10n().text("usersCancel"), this);
    cancel_->setObjectName(QStringLiteral("addCancel"));
    submit_ = new QPushButton(this);
    submit_->setObjectName(QStringLiteral("addSubmit"));
    row->addWidget(cancel_);
    row->addWidget(submit_);
    box->addLayout(row);
    setMinimumWidth(440);
    connect(createMode_, &QPushButton::clicked, this, [this] { setMode(true); });
    connect(inviteMode_, &QPushButton::clicked, this, [this] { setMode(false); });
    connect(standard_, &QPushButton::clicked, this, [this] {
        role_ = QStringLiteral("user");
        refresh();
    });
    connect(admin_, &QPushButton::clicked, this, [this] {
        role_ = QStringLiteral("admin");
        refresh();
    });
    connect(eye_, &QToolButton::clicked, this, [this] {
        password_->setEchoMode(password_->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
    });
    connect(email_, &QLineEdit::textChanged, this, &AddUserDialog::refresh);
    connect(password_, &QLineEdit::textChanged, this, &AddUserDialog::refresh);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(submit_, &QPushButton::clicked, this, [this] { detach(submit(), QStringLiteral("ADD USER")); });
    refresh();
    email_->setFocus();
}

void AddUserDialog::setMode(bool create) {
    create_ = create;
    refresh();
}

std::optional<QString> AddUserDialog::validation() const {
    if (email_->text().trimmed().isEmpty()) return l10n().text("addEmailRequired");
    if (create_ && password_->text().size() < 6) return l10n().text("addPasswordShort");
    return std::nullopt;
}

void AddUserDialog::refresh() {
    title_->setText(l10n().text(create_ ? "addCreateTitle" : "addInviteTitle"));
    blurb_->setText(l10n().text(create_ ? "addCreateBlurb" : "addInviteBlurb"));
    createMode_->setChecked(create_);
    inviteMode_->setChecked(!create_);
    emailLabel_->setText(l10n().text(create_ ? "addEmail" : "addSearchEmail"));
    for (QWidget* w : std::initializer_list<QWidget*>{nameLabel_, name_, passwordLabel_, passwordRow_})
        w->setVisible(create_);
    standard_->setChecked(role_ == QLatin1String("user"));
    admin_->setChecked(role_ == QLatin1String("admin"));
    const auto problem = validation();
    message_->setText(problem.value_or(QString()));
    message_->setVisible(problem.has_value());
    for (QWidget* w : std::initializer_list<QWidget*>{createMode_, inviteMode_, name_, email_, password_, eye_,
                                                      standard_, admin_, cancel_})
        w->setEnabled(!submitting_);
    submit_->setEnabled(!submitting_ && !problem);
    submit_->setText(submitting_ ? QStringLiteral("…") : l10n().text(create_ ? "addCreateAccount" : "addInviteUser"));
}

QCoro::Task<> AddUserDialog::submit() {
    if (submitting_ || validation()) co_return;
    QPointer<AddUserDialog> self(this);
    AdminUsersViewModel* vm = &vm_;
    const bool create = create_;
    const QString email = email_->text();
    const QString password = password_->text();
    const QString name = name_->text();
    const QString role = role_;
    submitting_ = true;
    refresh();
    // Another shop selected meanwhile: the refusal is the outcome the panel tells.
    const bool stillIn = vm->stillIn(chosenIn_);
    if (stillIn && create)
        co_await vm->createNewUserAndAddToShop(email, password, name, role);
    else if (stillIn)
        co_await vm->inviteUserToShop(email, role);
    if (!self) co_return;
    submitting_ = false;
    ran_ = create ? QStringLiteral("create") : QStringLiteral("invite");
    accept();
}

} // namespace qm
