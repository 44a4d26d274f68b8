#include "features/admin/view_desktop/staff_password_dialogs.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/text/plain_label.h"
#include "features/admin/view_desktop/admin_ui.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "features/admin/model/staff_password.h"
#include "features/admin/viewmodel/admin_users_view_model.h"
#include "l10n/app_localizations.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace staff_password_dialogs_detail {
namespace {

using namespace qm::admin_ui;

QDialog* framed(QWidget* context, bool dismissOutside) {
    auto* d = new QDialog(context ? context->window() : nullptr);
    d->setAttribute(Qt::WA_DeleteOnClose);
    frameDialog(d, dismissOutside);
    return d;
}

} // namespace
} // namespace staff_password_dialogs_detail

using namespace staff_password_dialogs_detail;
using namespace admin_ui;

SetStaffPasswordDialogDesktop::SetStaffPasswordDialogDesktop(AdminUsersViewModel& vm, QString uid, const QString& name,
                                                             QWidget* parent)
    : QDialog(parent), vm_(vm), chosenIn_(vm.shopId()), uid_(std::move(uid)) {
    setObjectName(QStringLiteral("staffPasswordDialog"));
    auto* box = new QVBoxLayout(this);
    auto* title = plainLabel(l10n().format("spTitle", {name}), QString(), PlainLabelLook{.wrap = true, .parent = this});
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    box->addWidget(title);
    auto field = [this, box](const char* key, const char* label, QToolButton** reveal) {
        box->addWidget(plainLabel(l10n().text(label), QString(), PlainLabelLook{.wrap = true, .parent = this}));
        auto* row = new QHBoxLayout;
        auto* f = new QLineEdit(this);
        f->setObjectName(QString::fromLatin1(key));
        f->setEchoMode(QLineEdit::Password);
        f->setMaxLength(kStaffPasswordMaxLength);
        f->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
        auto* eye = new QToolButton(this);
        eye->setIcon(AppIcons::icon(QStringLiteral("visibility"), DesktopTheme::secondaryText));
        row->addWidget(f, 1);
        row->addWidget(eye);
        box->addLayout(row);
        connect(eye, &QToolButton::clicked, this, [this, f] {
            f->setEchoMode(f->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
            refresh();
        });
        connect(f, &QLineEdit::textEdited, this, [this] {
            refusal_.reset();
            refresh();
        });
        *reveal = eye;
        return f;
    };
    newField_ = field("staffPasswordNew", "spNew", &revealNew_);
    confirmField_ = field("staffPasswordConfirm", "spConfirm", &revealConfirm_);
    generate_ = new QPushButton(AppIcons::icon(QStringLiteral("casino"), DesktopTheme::accent),
                                l10n().text("spGenerate"), this);
    generate_->setObjectName(QStringLiteral("staffPasswordGenerate"));
    box->addWidget(generate_, 0, Qt::AlignLeft);
    message_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true, .parent = this});
    message_->setObjectName(QStringLiteral("staffPasswordMessage"));
    DesktopTheme::style(message_, DesktopTheme::Type::caption, DesktopTheme::Tone::error);
    box->addWidget(message_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(l10n().text("spCancel"), this);
    submit_ = new QPushButton(l10n().text("spSubmit"), this);
    submit_->setObjectName(QStringLiteral("staffPasswordSubmit"));
    submit_->setDefault(true);
    spinner_ = new Spinner(16, this);
    spinner_->hide();
    buttons->addWidget(cancel_);
    buttons->addWidget(spinner_);
    buttons->addWidget(submit_);
    box->addLayout(buttons);
    setMinimumWidth(420);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(submit_, &QPushButton::clicked, this, [this] { detach(submit(), QStringLiteral("STAFF PASSWORD")); });
    connect(confirmField_, &QLineEdit::returnPressed, this,
            [this] { detach(submit(), QStringLiteral("STAFF PASSWORD")); });
    connect(generate_, &QPushButton::clicked, this, &SetStaffPasswordDialogDesktop::generate);
    newField_->setFocus();
    refresh();
}

void SetStaffPasswordDialogDesktop::keyPressEvent(QKeyEvent* e) {
    // Enter submits only from the confirmation field; Escape only when not sending.
    if ((e->key() == Qt::Key_Escape && submitting_) || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void SetStaffPasswordDialogDesktop::generate() {
    const QString p = generateStaffPassword();
    lastGenerated_ = p;
    newField_->setText(p);
    confirmField_->setText(p);
    refusal_.reset();
    refresh();
}

void SetStaffPasswordDialogDesktop::refresh() {
    const QString a = newField_->text();
    const QString b = confirmField_->text();
    const auto problem = staffPasswordProblem(a, b);
    QString text;
    if (refusal_) {
        text = *refusal_;
    } else if (problem && !a.isEmpty() && (*problem != StaffPasswordProblem::mismatch || !b.isEmpty())) {
        text = staffPasswordProblemText(l10n(), *problem);
    }
    message_->setText(text);
    message_->setVisible(!text.isEmpty());
    for (auto [field, eye] : {std::pair{newField_, revealNew_}, std::pair{confirmField_, revealConfirm_}}) {
        field->setEnabled(!submitting_);
        const bool hidden = field->echoMode() == QLineEdit::Password;
        eye->setToolTip(l10n().text(hidden ? "spShow" : "spHide"));
        eye->setEnabled(!submitting_);
    }
    generate_->setEnabled(!submitting_);
    cancel_->setEnabled(!submitting_);
    submit_->setEnabled(!submitting_ && !problem);
    submit_->setText(submitting_ ? QString() : l10n().text("spSubmit"));
    spinner_->setVisible(submitting_);
}

QCoro::Task<> SetStaffPasswordDialogDesktop::submit() {
    const QString password = newField_->text();
    if (submitting_ || staffPasswordProblem(password, confirmField_->text())) co_return;
    QPointer<SetStaffPasswordDialogDesktop> self(this);
    AdminUsersViewModel* vm = &vm_;
    submitting_ = true;
    refusal_.reset();
    refresh();
    bool ok = false;
    if (vm->stillIn(chosenIn_)) ok = co_await vm->setStaffPassword(uid_, password);
    if (!self) co_return;
    if (ok) {
        result_ = StaffPasswordResult{lastGenerated_ && *lastGenerated_ == password, password};
        accept();
        co_return;
    }
    submitting_ = false;
    refusal_ = staffPasswordRefusalText(l10n(), vm->accountActionCode(), vm->error());
    refresh();
}

QCoro::Task<std::optional<StaffPasswordResult>>
showSetStaffPasswordDialogDesktop(QWidget* context, QString uid, QString name, AdminUsersViewModel* vm) {
    QPointer<AdminUsersViewModel> guard(vm);
    auto* dialog = new SetStaffPasswordDialogDesktop(*vm, uid, name, context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    frameDialog(dialog, false);
    std::optional<StaffPasswordResult> result;
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, &result] { result = dialog->result(); });
    co_await openDialogAndWait(dialog);
    if (guard) guard->dismissAccountActionError();
    co_return result;
}

QCoro::Task<> showGeneratedStaffPasswordDialogDesktop(QWidget* context, QString password) {
    QDialog* d = framed(context, false);
    d->setObjectName(QStringLiteral("staffPasswordShownDialog"));
    auto* box = new QVBoxLayout(d);
    auto* title = plainLabel(l10n().text("spShownTitle"), QString(), PlainLabelLook{.wrap = true, .parent = d});
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    box->addWidget(title);
    auto* shown = plainLabel(password, QString(), PlainLabelLook{.wrap = true, .parent = d});
    shown->setObjectName(QStringLiteral("staffPasswordShown"));
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(24);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    shown->setFont(mono);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setAlignment(Qt::AlignCenter);
    DesktopTheme::apply(shown, DesktopTheme::Role::accentLabel);
    shown->setMargin(DesktopTheme::spaceM);
    box->addWidget(shown);
    box->addWidget(plainLabel(l10n().text("spShownNote"), QString(), PlainLabelLook{.wrap = true, .parent = d}));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* copy =
        new QPushButton(AppIcons::icon(QStringLiteral("content_copy"), DesktopTheme::accent), l10n().text("spCopy"), d);
    copy->setObjectName(QStringLiteral("staffPasswordCopy"));
    auto* close = new QPushButton(l10n().text("spClose"), d);
    row->addWidget(copy);
    row->addWidget(close);
    box->addLayout(row);
    QObject::connect(copy, &QPushButton::clicked, d, [copy, password] {
        QGuiApplication::clipboard()->setText(password);
        copy->setText(l10n().text("spCopied"));
        copy->setIcon(AppIcons::icon(QStringLiteral("check"), DesktopTheme::success));
    });
    QObject::connect(close, &QPushButton::clicked, d, &QDialog::accept);
    co_await openDialogAndWait(d);
}

QCoro::Task<bool> confirmAndSendResetEmailDesktop(QWidget* context, QString email, QString uid,
                                                  AdminUsersViewModel* vm) {
    QPointer<AdminUsersViewModel> guard(vm);
    const std::optional<QString> chosenIn = vm->shopId(); // the shop whose list the member is of
    QDialog* d = framed(context, true);
    d->setObjectName(QStringLiteral("staffResetEmailDialog"));
    auto* box = new QVBoxLayout(d);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(d);
    AppIcons::show(icon, QStringLiteral("inbox"), 22, DesktopTheme::accent);
    auto* title = plainLabel(l10n().text("spResetTitle"), QString(), PlainLabelLook{.wrap = true, .parent = d});
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    head->addWidget(icon);
    head->addWidget(title, 1);
    box->addLayout(head);
    box->addWidget(
        plainLabel(l10n().format("spResetAsk", {email}), QString(), PlainLabelLook{.wrap = true, .parent = d}));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(l10n().text("usersCancel"), d);
    cancel->setObjectName(QStringLiteral("staffResetCancel"));
    auto* ok = new QPushButton(l10n().text("usersConfirm"), d);
    ok->setObjectName(QStringLiteral("staffResetConfirm"));
    row->addWidget(cancel);
    row->addWidget(ok);
    box->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    const int answer = co_await openDialogAndWait(d);
    if (answer != QDialog::Accepted || !guard || !guard->stillIn(chosenIn)) co_return false;
    co_return co_await guard->sendResetEmail(uid);
}

} // namespace qm
