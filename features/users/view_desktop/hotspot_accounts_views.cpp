#include "features/users/view_desktop/hotspot_accounts_views.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/lifecycle/first_show.h"
#include "core/widgets/toast/app_toast.h"
#include "features/users/widgets/users_view_kit.h"
#include "features/users/viewmodel/advanced_user_view_model.h"
#include "features/users/viewmodel/vvip_view_model.h"
#include "features/vouchers/api/voucher_widgets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace hotspot_accounts_views_detail {
namespace {

const QString kTag = QStringLiteral("HotspotAccounts");

QWidget* spinnerPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* col = new QVBoxLayout(page);
    col->addWidget(new ProgressRing(36, page), 0, Qt::AlignCenter);
    return page;
}

QHBoxLayout* dialogButtons(QDialog* dialog, const QString& prefix, const QString& cancel, const QString& save) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* c = voucherButton(cancel, ButtonLook::text, dialog);
    c->setObjectName(prefix + QStringLiteral("Cancel"));
    QObject::connect(c, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(c);
    auto* s = voucherButton(save, ButtonLook::filled, dialog);
    s->setObjectName(prefix + QStringLiteral("Save"));
    QObject::connect(s, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(s);
    return row;
}

QLabel* infoLine(const QString& text, const QString& name, QWidget* parent) {
    auto* label = voucherLabel(QStringLiteral("\u24D8  ") + text, parent, true);
    label->setObjectName(name);
    setTextColour(label, DesktopTheme::secondaryText);
    return label;
}

// The names of a list panel's pieces: the note's text key and object name, the
// table's object name and the title's text key.
struct ListPanelNames {
    const char* note;
    const char* table;
    const char* title;
};

// The note over a stack of the spinner and the table, in a scaffold with the add
// and refresh buttons; `content` gets the stack.
template <typename Row>
DesktopTable<Row>* buildListPanel(QWidget* panel, const ListPanelNames& names, QToolButton* add, QToolButton* refresh,
                                  QStackedWidget*& content) {
    auto* body = new QWidget(panel);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    col->addWidget(infoLine(usersText(names.note), QString::fromLatin1(names.note), body));
    content = new QStackedWidget(body);
    content->addWidget(spinnerPage(content));
    auto* table = new DesktopTable<Row>(content);
    table->setObjectName(QString::fromLatin1(names.table));
    content->addWidget(table);
    col->addWidget(content, 1);
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(new DesktopScaffold(usersText(names.title), body, {add, refresh}));
    return table;
}

// The table's empty line: the text of `key`, named `key`.
QLabel* emptyListLabel(const char* key) {
    auto* label = voucherLabel(usersText(key));
    label->setObjectName(QString::fromLatin1(key));
    setTextColour(label, DesktopTheme::secondaryText);
    return label;
}

} // namespace
} // namespace hotspot_accounts_views_detail

void AccountListPanel::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    startOnFirstShow(
        this, started_, [this] { return load(); }, hotspot_accounts_views_detail::kTag);
}

void AccountListPanel::showState(bool mayAdd, bool loading, bool empty) {
    add_->setEnabled(mayAdd);
    refresh_->setEnabled(!loading);
    content_->setCurrentIndex(loading && empty ? 0 : 1);
}

// ------------------------------------------------ advanced users

AdvancedUserDialog::AdvancedUserDialog(const std::optional<AdvancedUser>& user, const QStringList& profiles,
                                       QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("advancedUserDialog"));
    setModal(true);
    const QString title = usersText(user ? "advancedEdit" : "advancedAdd");
    setWindowTitle(title);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    auto* heading = voucherLabel(title, this);
    heading->setObjectName(QStringLiteral("advancedUserDialogTitle"));
    setPixelSize(heading, 17, true);
    col->addWidget(heading);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(user ? user->name : QString(), this);
    name_->setObjectName(QStringLiteral("advancedUserName"));
    form->addRow(usersText("advancedName"), name_);
    password_ = new QLineEdit(user ? user->password : QString(), this);
    password_->setObjectName(QStringLiteral("advancedUserPassword"));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(usersText("advancedPassword"), password_);
    profile_ = new QComboBox(this);
    profile_->setObjectName(QStringLiteral("advancedUserProfile"));
    profile_->addItems(profiles);
    profile_->setCurrentIndex(user && profiles.contains(user->profile) ? int(profiles.indexOf(user->profile)) : 0);
    form->addRow(usersText("advancedProfile"), profile_);
    col->addLayout(form);
    col->addLayout(hotspot_accounts_views_detail::dialogButtons(
        this, QStringLiteral("advancedUser"), usersText("advancedCancel"), usersText("advancedSave")));
    name_->setFocus();
}

QString AdvancedUserDialog::name() const { return name_->text().trimmed(); }
QString AdvancedUserDialog::password() const { return password_->text(); }
QString AdvancedUserDialog::profile() const { return profile_->currentText(); }

AdvancedUsersDesktopView::AdvancedUsersDesktopView(AdvancedUserViewmodel& model, QWidget* parent)
    : AccountListPanel(parent), model_(model) {
    using namespace hotspot_accounts_views_detail;
    setObjectName(QStringLiteral("advancedUsersPanel"));
    add_ = usersToolButton(QStringLiteral("advancedAdd"), QStringLiteral("person_add"), usersText("advancedAdd"), this);
    refresh_ = usersToolButton(QStringLiteral("advancedRefresh"), QStringLiteral("refresh"),
                               usersText("advancedRefresh"), this);
    connect(add_, &QToolButton::clicked, this, [this] { detach(editFlow(std::nullopt), kTag); });
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(model_.refreshUsers(), kTag); });
    table_ = buildListPanel<AdvancedUser>(this, {"advancedNote", "advancedTable", "advancedTitle"}, add_, refresh_,
                                          content_);
    connect(&model_, &AdvancedUserViewmodel::changed, this, &AdvancedUsersDesktopView::rebuild);
    rebuild();
}

QCoro::Task<> AdvancedUsersDesktopView::load() { return model_.refreshUsers(); }

void AdvancedUsersDesktopView::rebuild() {
    using namespace hotspot_accounts_views_detail;
    showState(!model_.isLoading(), model_.isLoading(), model_.users().isEmpty());
    DesktopTableConfig<AdvancedUser> cfg;
    cfg.rows = std::vector<AdvancedUser>(model_.users().cbegin(), model_.users().cend());
    DesktopColumn<AdvancedUser> name;
    name.label = usersText("advancedName");
    name.flex = 3;
    name.text = [](const AdvancedUser& u) { return u.name; };
    name.sortKey = [](const AdvancedUser& u) { return QVariant(u.name.toLower()); };
    DesktopColumn<AdvancedUser> password;
    password.label = usersText("advancedPassword");
    password.flex = 2;
    password.text = [](const AdvancedUser& u) { return QString(u.password.size(), QChar(0x2022)); };
    DesktopColumn<AdvancedUser> profile;
    profile.label = usersText("advancedProfile");
    profile.flex = 2;
    profile.text = [](const AdvancedUser& u) { return u.profile; };
    profile.sortKey = [](const AdvancedUser& u) { return QVariant(u.profile.toLower()); };
    cfg.columns = {name, password, profile};
    QPointer<AdvancedUsersDesktopView> self(this);
    cfg.onActivate = [self](const AdvancedUser& u) {
        if (self) detach(self->editFlow(u), kTag);
    };
    DesktopRowAction<AdvancedUser> edit;
    edit.label = usersText("advancedEdit");
    edit.onSelected = cfg.onActivate;
    DesktopRowAction<AdvancedUser> del;
    del.label = usersText("advancedDelete");
    del.destructive = true;
    del.onSelected = [self](const AdvancedUser& u) {
        if (self) detach(self->deleteFlow(u), kTag);
    };
    cfg.actions = {edit, del};
    cfg.empty = [] { return emptyListLabel("advancedEmpty"); };
    table_->build(std::move(cfg));
}

QCoro::Task<> AdvancedUsersDesktopView::editFlow(std::optional<AdvancedUser> user) {
    QPointer<AdvancedUsersDesktopView> self(this);
    // The router the row and the plans were listed on, before any question: a switch meanwhile refuses the write.
    const QString listedOn = model_.listRouter() ? model_.listRouter()->id() : QString();
    if (model_.profiles().isEmpty()) {
        showAppToast(this, usersText("advancedNoProfiles"));
        co_return;
    }
    auto* dialog = new AdvancedUserDialog(user, model_.profiles(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QString name, password, profile;
    connect(dialog, &QDialog::accepted, this, [&, dialog] {
        name = dialog->name();
        password = dialog->password();
        profile = dialog->profile();
    });
    const int result = co_await openDialogAndWait(dialog);
    if (!self || result != QDialog::Accepted) co_return;
    try {
        if (user)
            co_await model_.editUser(user->id, name, password, profile, listedOn, user);
        else
            co_await model_.addUser(name, password, profile, listedOn);
    } catch (...) {
        // The view model keeps the failure as its error, shown as the toast below.
    }
    if (self && model_.errorMessage()) showAppToast(this, *model_.errorMessage());
}

QCoro::Task<> AdvancedUsersDesktopView::deleteFlow(AdvancedUser user) {
    QPointer<AdvancedUsersDesktopView> self(this);
    // The router the row was listed on, before any question: a switch meanwhile refuses the write.
    const QString listedOn = model_.listRouter() ? model_.listRouter()->id() : QString();
    const DestructiveConfirm ask1{QStringLiteral("advancedDelete"),
                                  usersText("advancedDeleteTitle"),
                                  user.name + QStringLiteral(" \u2014 ") + user.profile,
                                  usersText("advancedCancel"),
                                  usersText("advancedDelete"),
                                  360};
    const bool yes = co_await askDestructive(this, ask1);
    if (!yes || !self) co_return;
    co_await model_.deleteUser(user.id, listedOn);
    if (self && model_.errorMessage()) showAppToast(this, *model_.errorMessage());
}

// ------------------------------------------------ VVIP

QString bindingTypeLabel(BindingType type) {
    switch (type) {
    case BindingType::bypassed: return usersText("vvipBypassed");
    case BindingType::blocked: return usersText("vvipBlocked");
    case BindingType::regular: break;
    }
    return usersText("vvipNormal");
}

VvipEditDialog::VvipEditDialog(const std::optional<VvipUser>& user, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("vvipDialog"));
    setModal(true);
    const QString title = usersText(user ? "vvipEdit" : "vvipAdd");
    setWindowTitle(title);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    auto* heading = voucherLabel(title, this);
    heading->setObjectName(QStringLiteral("vvipDialogTitle"));
    setPixelSize(heading, 17, true);
    col->addWidget(heading);
    col->addWidget(voucherLabel(usersText("vvipSubtitle"), this));
    auto* form = new QFormLayout;
    name_ = new QLineEdit(user ? user->name : QString(), this);
    name_->setObjectName(QStringLiteral("vvipName"));
    form->addRow(usersText("vvipName"), name_);
    mac_ = new QLineEdit(user ? user->macAddress : QString(), this);
    mac_->setObjectName(QStringLiteral("vvipMac"));
    mac_->setPlaceholderText(QStringLiteral("AA:BB:CC:DD:EE:FF"));
    form->addRow(usersText("vvipMac"), mac_);
    type_ = new QComboBox(this);
    type_->setObjectName(QStringLiteral("vvipType"));
    for (BindingType t : {BindingType::regular, BindingType::bypassed, BindingType::blocked})
        type_->addItem(bindingTypeLabel(t), int(t));
    type_->setCurrentIndex(int(user ? user->type : BindingType::bypassed));
    form->addRow(usersText("vvipAccess"), type_);
    comment_ = new QLineEdit(user ? user->note : QString(), this);
    comment_->setObjectName(QStringLiteral("vvipComment"));
    form->addRow(usersText("vvipComment"), comment_);
    col->addLayout(form);
    col->addLayout(hotspot_accounts_views_detail::dialogButtons(this, QStringLiteral("vvip"), usersText("vvipCancel"),
                                                                usersText("vvipSave")));
    name_->setFocus();
}

VvipDraft VvipEditDialog::draft() const {
    return {name_->text(), mac_->text(), comment_->text(), BindingType(type_->currentData().toInt())};
}

VvipDesktopView::VvipDesktopView(VvipViewModel& model, QWidget* parent) : AccountListPanel(parent), model_(model) {
    using namespace hotspot_accounts_views_detail;
    setObjectName(QStringLiteral("vvipPanel"));
    add_ = usersToolButton(QStringLiteral("vvipAdd"), QStringLiteral("add"), usersText("vvipAdd"), this);
    refresh_ =
        usersToolButton(QStringLiteral("vvipRefresh"), QStringLiteral("refresh"), usersText("vvipRefresh"), this);
    connect(add_, &QToolButton::clicked, this, [this] { detach(editFlow(std::nullopt), kTag); });
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(model_.fetchUsers(), kTag); });
    table_ = buildListPanel<VvipUser>(this, {"vvipInfo", "vvipTable", "vvipTitle"}, add_, refresh_, content_);
    connect(&model_, &VvipViewModel::changed, this, &VvipDesktopView::rebuild);
    rebuild();
}

QCoro::Task<> VvipDesktopView::load() { return model_.fetchUsers(); }

void VvipDesktopView::rebuild() {
    using namespace hotspot_accounts_views_detail;
    showState(!model_.isBusy(), model_.isLoading(), model_.users().isEmpty());
    DesktopTableConfig<VvipUser> cfg;
    cfg.rows = std::vector<VvipUser>(model_.users().cbegin(), model_.users().cend());
    DesktopColumn<VvipUser> name;
    name.label = usersText("vvipName");
    name.text = [](const VvipUser& u) { return u.name; };
    name.sortKey = [](const VvipUser& u) { return QVariant(u.name.toLower()); };
    DesktopColumn<VvipUser> mac;
    mac.label = usersText("vvipMac");
    mac.text = [](const VvipUser& u) { return u.macAddress; };
    DesktopColumn<VvipUser> access;
    access.label = usersText("vvipAccess");
    access.text = [](const VvipUser& u) { return bindingTypeLabel(u.type); };
    access.tint = [](const VvipUser& u) -> std::optional<QColor> {
        if (u.type == BindingType::bypassed) return DesktopTheme::success;
        if (u.type == BindingType::blocked) return DesktopTheme::error;
        return DesktopTheme::secondaryText;
    };
    access.sortKey = [](const VvipUser& u) { return QVariant(int(u.type)); };
    DesktopColumn<VvipUser> note;
    note.label = usersText("vvipComment");
    note.text = [](const VvipUser& u) { return u.note; };
    cfg.columns = {name, mac, access, note};
    QPointer<VvipDesktopView> self(this);
    cfg.onActivate = [self](const VvipUser& u) {
        if (self) detach(self->editFlow(u), kTag);
    };
    DesktopRowAction<VvipUser> edit;
    edit.label = usersText("vvipEdit");
    edit.onSelected = cfg.onActivate;
    DesktopRowAction<VvipUser> remove;
    remove.label = usersText("vvipRemove");
    remove.destructive = true;
    remove.onSelected = [self](const VvipUser& u) {
        if (self) detach(self->removeFlow(u), kTag);
    };
    cfg.actions = {edit, remove};
    cfg.empty = [] { return emptyListLabel("vvipEmpty"); };
    table_->build(std::move(cfg));
}

QCoro::Task<> VvipDesktopView::editFlow(std::optional<VvipUser> user) {
    QPointer<VvipDesktopView> self(this);
    // The router the row was listed on, before any question: a switch meanwhile refuses the write.
    const QString listedOn = model_.listRouter() ? model_.listRouter()->id() : QString();
    auto* dialog = new VvipEditDialog(user, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    VvipDraft draft;
    connect(dialog, &QDialog::accepted, this, [&draft, dialog] { draft = dialog->draft(); });
    const int result = co_await openDialogAndWait(dialog);
    if (!self || result != QDialog::Accepted) co_return;
    std::optional<QString> message;
    if (user)
        message = co_await model_.updateUser(user->bindingId, draft.name, draft.mac, draft.comment, draft.type,
                                             listedOn, user);
    else
        message = co_await model_.addUser(draft.name, draft.mac, draft.comment, draft.type);
    if (self && message) showAppToast(this, *message);
}

QCoro::Task<> VvipDesktopView::removeFlow(VvipUser user) {
    QPointer<VvipDesktopView> self(this);
    // The router the row was listed on, before any question: a switch meanwhile refuses the write.
    const QString listedOn = model_.listRouter() ? model_.listRouter()->id() : QString();
    const DestructiveConfirm ask2{QStringLiteral("vvipRemove"),
                                  usersText("vvipRemoveTitle"),
                                  usersText("vvipRemoveBody", {user.name}) + QStringLiteral("\n") + user.macAddress,
                                  usersText("vvipCancel"),
                                  usersText("vvipRemove"),
                                  380};
    const bool yes = co_await askDestructive(this, ask2);
    if (!yes || !self) co_return;
    const std::optional<QString> message = co_await model_.deleteUser(user.bindingId, listedOn);
    if (self && message) showAppToast(this, *message);
}

} // namespace qm
