/*
 * Builds the small widgets and dialog steps that the PPPoE pages are put together from. Most
 * builders return widgets without a parent, which get their owner once the caller places them in a
 * layout. A form dialog calls formFoot() once, showFormState() when its fields or saving state
 * change, and acceptOrTell() when the save ends. A list page calls listBody(), which puts a hidden
 * ErrorStrip above the table for the page to drive with show(). confirm() is a coroutine that
 * builds its own dialog and resumes with the answer.
 */
#include "features/pppoe/view_desktop/pppoe_page_parts.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm::pppoe_page {

QString txt(const char* key) { return AppLocalizations::current().text(key); }

QString format(const char* key, std::initializer_list<QString> args) {
    return AppLocalizations::current().format(key, args);
}

QWidget* busyRing(const QString& objectName) {
    auto* ring = new Spinner(18);
    if (!objectName.isEmpty()) ring->setObjectName(objectName);
    return ring;
}

// `owner` only lends its style for the icon; it does not become the parent, so the button must be
// placed in a layout or be given a parent.
QToolButton* toolButton(QWidget* owner, const QString& id, const QString& tip, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton;
    b->setObjectName(id);
    b->setToolTip(tip);
    b->setIcon(owner->style()->standardIcon(icon));
    b->setAutoRaise(true);
    return b;
}

// While busy the label is still made, with its object name but an empty text, so a table that is
// loading doesn't claim to have no rows.
QLabel* emptyText(bool busy, const QString& text, const QString& objectName) {
    auto* label = plainLabel(busy ? QString() : text, objectName);
    label->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTextColour(label, DesktopTheme::secondaryText);
    return label;
}

FormFoot formFoot(QVBoxLayout* column, const QString& prefix) {
    FormFoot foot;
    foot.error = plainLabel(QString(), prefix + QStringLiteral("Error"), PlainLabelLook{.wrap = true});
    DesktopTheme::setTextColour(foot.error, DesktopTheme::error);
    column->addWidget(foot.error);
    auto* buttons = new QHBoxLayout;
    // The stretch comes before the buttons and takes the spare width, which pushes them to the
    // right.
    buttons->addStretch();
    foot.cancel = new QPushButton(txt("pppoeCancel"));
    foot.cancel->setObjectName(prefix + QStringLiteral("Cancel"));
    foot.save = new QPushButton(txt("pppoeSave"));
    foot.save->setObjectName(prefix + QStringLiteral("Save"));
    buttons->addWidget(foot.cancel);
    buttons->addWidget(foot.save);
    column->addLayout(buttons);
    return foot;
}

// With a problem and no save running, Cancel is on and Save is off; during a save both are off,
// whatever the problem.
void showFormState(QLabel* error, QPushButton* cancel, QPushButton* save, const std::optional<QString>& problem,
                   bool saving) {
    error->setText(problem.value_or(QString()));
    error->setVisible(problem.has_value());
    cancel->setEnabled(!saving);
    // A problem alone is enough to block Save, so the caller has to run this again after each edit
    // for the button to come back.
    save->setEnabled(!problem && !saving);
}

void acceptOrTell(QDialog* dialog, bool ok, const std::optional<QString>& error, const QString& fallback) {
    if (ok) {
        dialog->accept();
        return;
    }
    // On failure the dialog stays open with its fields as they were, so the user can correct them
    // and save again.
    showAppToast(dialog, error.value_or(fallback));
}

ErrorStrip::ErrorStrip(const QString& objectName, std::function<void()> retry, QWidget* parent) : QFrame(parent) {
    setObjectName(objectName);
    DesktopTheme::apply(this, DesktopTheme::Role::errorBox, {.name = objectName});
    auto* row = new QHBoxLayout(this);
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(18, 18));
    row->addWidget(icon);
    text_ = plainLabel(QString(), objectName + QStringLiteral("Text"), PlainLabelLook{.wrap = true});
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DesktopTheme::setTextColour(text_, DesktopTheme::error);
    row->addWidget(text_, 1);
    retry_ = new QPushButton(txt("pppoeRetry"));
    retry_->setObjectName(objectName + QStringLiteral("Retry"));
    retry_->setFlat(true);
    // An empty std::function throws when called, so a strip made without a retry action ignores
    // the click.
    connect(retry_, &QPushButton::clicked, this, [retry] {
        if (retry) retry();
    });
    row->addWidget(retry_);
    // Hidden until show() is given a text.
    setVisible(false);
}

// This overload hides QWidget::show(), so a call through an ErrorStrip needs an argument; nullopt
// clears the text and hides the strip.
void ErrorStrip::show(const std::optional<QString>& text) {
    text_->setText(text.value_or(QString()));
    setVisible(text.has_value());
}

// `tools` must come without a parent layout and already hold the page's own widgets: the stretch
// and the ring are appended after them, which leaves those widgets at the left and the ring at the
// right. The caller places body.widget, and everything here goes with it.
ListBody listBody(QHBoxLayout* tools, QWidget* table, const QString& busyName, const QString& stripName,
                  std::function<void()> retry) {
    ListBody body;
    body.widget = new QWidget;
    body.column = new QVBoxLayout(body.widget);
    body.column->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL,
                                    DesktopTheme::spaceM);
    body.column->setSpacing(DesktopTheme::spaceS);
    tools->addStretch();
    body.busy = busyRing(busyName);
    tools->addWidget(body.busy);
    body.column->addLayout(tools);
    body.strip = new ErrorStrip(stripName, std::move(retry));
    body.column->addWidget(body.strip);
    body.column->addWidget(table, 1);
    return body;
}

// Only the confirming button leads to true; Cancel, or closing the dialog in another way, gives
// false. The dialog is a child of `context`, so it can be destroyed while the coroutine waits.
QCoro::Task<bool> confirm(QWidget* context, ConfirmAsk ask) {
    const QString objectName = ask.objectName;
    const QString title = ask.title;
    const QString text = ask.text;
    const QString cancel = ask.cancel;
    const QString yes = ask.yes;
    const bool destructive = ask.destructive;
    const QString warning = ask.warning;
    auto* dialog = new QDialog(context);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    auto* col = new QVBoxLayout(dialog);
    auto* heading = plainLabel(title, objectName + QStringLiteral("Title"));
    DesktopTheme::setTextColour(heading, DesktopTheme::text);
    col->addWidget(heading);
    auto* body = plainLabel(text, objectName + QStringLiteral("Text"), PlainLabelLook{.wrap = true});
    col->addWidget(body);
    if (!warning.isEmpty()) {
        auto* box = new QWidget;
        box->setObjectName(objectName + QStringLiteral("Warning"));
        DesktopTheme::fill(box, DesktopTheme::warningContainer);
        auto* line = new QHBoxLayout(box);
        auto* sign = new QLabel;
        sign->setObjectName(objectName + QStringLiteral("WarningIcon"));
        AppIcons::show(sign, QStringLiteral("cable"), 18, DesktopTheme::warning);
        line->addWidget(sign);
        // The stretch factor of 1 gives the wrapped text the width that the icon leaves over.
        line->addWidget(plainLabel(warning, objectName + QStringLiteral("WarningText"), PlainLabelLook{.wrap = true}),
                        1);
        col->addWidget(box);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* no = new QPushButton(cancel);
    no->setObjectName(objectName + QStringLiteral("Cancel"));
    auto* ok = new QPushButton(yes);
    ok->setObjectName(objectName + QStringLiteral("Confirm"));
    // The colour is the only thing `destructive` changes: the error colour in place of the accent.
    DesktopTheme::apply(ok, DesktopTheme::Role::filledButton,
                        {.colour = destructive ? DesktopTheme::error : DesktopTheme::accent});
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(no);
    buttons->addWidget(ok);
    col->addLayout(buttons);
    // If `context` is destroyed during the wait it takes the dialog with it; the guard is then
    // null and deleteLater() is skipped.
    QPointer<QDialog> guard(dialog);
    const int answer = co_await openDialogAndWait(dialog);
    if (guard) guard->deleteLater();
    co_return answer == QDialog::Accepted;
}

} // namespace qm::pppoe_page
