/*
 * Edits the name of a port in a dialog that stays open when a save fails. Typing runs
 * showProblem(), while Save and Return run submit(), which checks the text, locks the controls
 * through setSaving(), awaits the caller's save and then closes the dialog or unlocks it with an
 * error. PortNameEdit supplies the texts and the checks, and PortNameForm picks between the
 * desktop and phone looks and notices. The show functions wrap this in a coroutine that gives true
 * only after a successful save.
 */
#include "core/widgets/ports/port_name_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

namespace port_name_dialog_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

} // namespace
} // namespace port_name_dialog_detail

PortNameDesktopDialog::PortNameDesktopDialog(PortNameEdit edit, PortNameSave save, QWidget* parent, PortNameForm form)
    : QDialog(parent), edit_(std::move(edit)), save_(std::move(save)), form_(form) {
    using namespace port_name_dialog_detail;
    setObjectName(QStringLiteral("portNameDialog"));
    frameDialog(this);
    const QString title = PortNameEdit::title(l10n());
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(DesktopTheme::spaceS);
    auto* heading = plainLabel(title, QStringLiteral("portNameTitle"), PlainLabelLook{.parent = this});
    DesktopTheme::style(heading, DesktopTheme::Type::dialogTitle);
    layout->addWidget(heading);

    field_ = new QLineEdit(edit_.initialText(), this);
    field_->setObjectName(QStringLiteral("portNameField"));
    field_->setPlaceholderText(edit_.port());
    if (form_ == PortNameForm::desktop) field_->setFixedWidth(380);
    // The phone form spans most of a phone's width, so a long name stays readable.
    if (form_ == PortNameForm::phone) field_->setMinimumWidth(280);
    layout->addWidget(field_);
    counter_ = plainLabel(QString(), QStringLiteral("portNameCounter"), PlainLabelLook{.parent = this});
    DesktopTheme::setTone(counter_, DesktopTheme::Tone::muted);
    layout->addWidget(counter_);
    error_ = plainLabel(QString(), QStringLiteral("portNameError"), PlainLabelLook{.wrap = true, .parent = this});
    error_->setMaximumHeight(error_->fontMetrics().lineSpacing() * 2);
    DesktopTheme::setTone(error_, DesktopTheme::Tone::error);
    error_->hide();
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(PortNameEdit::cancelLabel(l10n()), this);
    cancel_->setObjectName(QStringLiteral("portNameCancel"));
    cancel_->setProperty("kind", QStringLiteral("text"));
    saveButton_ = new QPushButton(PortNameEdit::saveLabel(l10n()), this);
    saveButton_->setObjectName(QStringLiteral("portNameSave"));
    saveButton_->setDefault(true);
    if (form_ == PortNameForm::phone) saveButton_->setProperty("kind", QStringLiteral("text"));
    buttons->addWidget(cancel_);
    buttons->addWidget(saveButton_);
    layout->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton_, &QPushButton::clicked, this, [this] { detach(submit(), QStringLiteral("PORT NAME")); });
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (!saving_) detach(submit(), QStringLiteral("PORT NAME"));
    });
    // Connected only once the labels exist, and followed by a direct call because the initial text
    // was set before the connection.
    connect(field_, &QLineEdit::textChanged, this, &PortNameDesktopDialog::showProblem);
    showProblem();
    field_->setFocus();
}

void PortNameDesktopDialog::showProblem() {
    const QString text = field_->text();
    counter_->setText(PortNameEdit::counter(text));
    const auto problem = PortNameEdit::problem(port_name_dialog_detail::l10n(), text);
    // A text without a problem also clears a refusal left by an earlier save.
    error_->setText(problem.value_or(QString()));
    error_->setVisible(problem.has_value());
}

// The flag blocks submit() and the disabled controls keep the text as it was sent, so the two
// change together.
void PortNameDesktopDialog::setSaving(bool saving) {
    saving_ = saving;
    field_->setEnabled(!saving);
    cancel_->setEnabled(!saving);
    saveButton_->setEnabled(!saving);
}

QCoro::Task<> PortNameDesktopDialog::submit() {
    using namespace port_name_dialog_detail;
    // Save is the default button, so Return in the field can reach this by two routes; the flag
    // keeps one save running at a time.
    if (saving_) co_return;
    const QString text = field_->text();
    // Save stays enabled while the text has a problem, so the text is checked again here before
    // anything is saved.
    if (const auto problem = PortNameEdit::problem(l10n(), text)) {
        error_->setText(*problem);
        error_->show();
        co_return;
    }
    // A no-op closes the dialog as rejected, so the caller gets false and the save is not called.
    if (edit_.isNoOp(text)) {
        reject();
        co_return;
    }
    setSaving(true);
    // showProblem() runs on a text change, so a refusal from the last attempt would otherwise stay
    // visible while the same text is retried.
    error_->clear();
    error_->hide();
    // The dialog or its parent can be destroyed while the save is awaited, so both are watched
    // from before the suspension.
    QPointer<PortNameDesktopDialog> self(this);
    QPointer<QWidget> context(parentWidget());
    // Keeps the exception alive past its handler, so the controls can be unlocked before it is
    // read.
    std::exception_ptr failure;
    try {
        co_await save_(text);
    } catch (...) {
        // The save's failure is judged below: a refusal has its own text.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        // The notice goes on the parent where there is one, since the dialog closes right after.
        if (form_ == PortNameForm::phone)
            showFloatingSnackBar(context ? context.data() : this, PortNameEdit::saved(l10n()));
        else
            showAppToast(context ? context.data() : this, PortNameEdit::saved(l10n()));
        accept();
        co_return;
    }
    setSaving(false);
    // A failure that has a refusal text is shown under the field and raises no notice.
    if (const auto refusal = PortNameEdit::refused(l10n(), failure)) {
        error_->setText(*refusal);
        error_->show();
        co_return;
    }
    if (form_ == PortNameForm::phone) {
        SnackBarOptions red;
        red.backgroundColor = DesktopTheme::error;
        showFloatingSnackBar(context ? context.data() : this, PortNameEdit::failed(l10n(), failure), red);
        co_return;
    }
    showAppToast(this, PortNameEdit::failed(l10n(), failure));
}

QCoro::Task<bool> showPortNameForm(QWidget* context, std::optional<QString> current, QString port, PortNameSave save,
                                   PortNameForm form) {
    auto* dialog =
        new PortNameDesktopDialog(PortNameEdit(std::move(port), std::move(current)), std::move(save), context, form);
    // The dialog deletes itself on closing, so the outcome comes from the awaited result and the
    // pointer is not used afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const int result = co_await openDialogAndWait(dialog);
    co_return result == QDialog::Accepted;
}

QCoro::Task<bool> showPortNameDesktopDialog(QWidget* context, std::optional<QString> current, QString port,
                                            PortNameSave save) {
    co_return co_await showPortNameForm(context, std::move(current), std::move(port), std::move(save),
                                        PortNameForm::desktop);
}

QCoro::Task<bool> showPortNameDialog(QWidget* context, std::optional<QString> current, QString port,
                                     PortNameSave save) {
    co_return co_await showPortNameForm(context, std::move(current), std::move(port), std::move(save),
                                        PortNameForm::phone);
}

} // namespace qm
