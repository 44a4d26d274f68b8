/*
 * Builds the widgets the router password screens share and ties them to a running password change.
 * revealToggle is the base piece: passwordField and secretBlock both pass their line edit through
 * it, so each starts masked with an eye button. followPasswordChange connects a form to the view
 * model's signals for as long as an owner widget lives. When a change has ended, outcomeContent
 * turns its result into texts, with secretBlock for the passwords the user has to keep, and
 * outcomeColour gives the matching outline colour.
 */
#include "features/router/view_desktop/password_widgets.h"

#include "core/widgets/text/plain_label.h"
#include "features/router/viewmodel/router_password_change_view_model.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/fields/inline_button.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm::routerview {

namespace {

// Reads the state from the field's echo mode instead of keeping a flag, so icon, tooltip and
// accessible name agree with what the field shows. It must run again after each change of the echo
// mode. The accessible name is copied from the tooltip because the button has no text of its own.
void applyRevealState(QToolButton* eye, QLineEdit* field) {
    const bool masked = field->echoMode() == QLineEdit::Password;
    const auto& l = AppLocalizations::current();
    eye->setIcon(AppIcons::icon(masked ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                                DesktopTheme::secondaryText, QStyle::SP_FileDialogContentsView));
    eye->setToolTip(masked ? l.text("rtrShowPassword") : l.text("rtrHidePassword"));
    eye->setAccessibleName(eye->toolTip());
}

} // namespace

// Replaces the field's whole set of input hints; hints set earlier are lost. They only advise the
// input method, and the masking itself comes from the echo mode.
void plainPasswordInput(QLineEdit* field) {
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                               Qt::ImhHiddenText);
}

// The echo mode is set before applyRevealState runs, because that function reads it to pick the
// icon; in the other order a new field would show the crossed eye while masked.
QToolButton* revealToggle(QLineEdit* field) {
    field->setEchoMode(QLineEdit::Password);
    usePasswordMask(field);
    plainPasswordInput(field);
    auto* eye = new QToolButton;
    eye->setObjectName(QStringLiteral("revealToggle"));
    eye->setAutoRaise(true);
    eye->setFocusPolicy(Qt::TabFocus);
    applyRevealState(eye, field);
    // The field is the context object, so the connection ends when either the field or the button
    // is destroyed and the lambda cannot run on a dead field. The mode is flipped first and the
    // icon redrawn from the new mode.
    QObject::connect(eye, &QToolButton::clicked, field, [eye, field] {
        field->setEchoMode(field->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
        applyRevealState(eye, field);
    });
    // The button was created without a parent; it is handed over here together with its field.
    placeInside(field, eye);
    return eye;
}

// A `fixedWidth` of zero or less means full width. The row layout has no parent until it joins
// `column`, while the label and the field belong to `parent` from the start.
QLineEdit* passwordField(const QString& name, const QString& caption, QWidget* parent, QVBoxLayout* column,
                         int fixedWidth) {
    auto* label = new QLabel(caption, parent);
    label->setTextFormat(Qt::PlainText);
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    if (fixedWidth > 0) {
        field->setFixedWidth(fixedWidth);
        row->addWidget(field);
        // The stretch takes the rest of the row and keeps the field at the leading edge: a 240 px
        // field in a 400 px column leaves 160 px to it.
        row->addStretch();
    } else {
        row->addWidget(field, 1);
    }
    revealToggle(field);
    column->addLayout(row);
    return field;
}

QLabel* passwordErrorLine(QWidget* parent, QVBoxLayout* column) {
    auto* error = new WrappingLabel(QString(), parent);
    error->setObjectName(QStringLiteral("changePasswordError"));
    error->setTextFormat(Qt::PlainText);
    DesktopTheme::setTone(error, DesktopTheme::Tone::error);
    // One line of text is reserved from the start. A longer message can still wrap and grow beyond
    // it.
    error->setMinimumHeight(error->fontMetrics().lineSpacing());
    column->addWidget(error);
    return error;
}

// Uses a read-only line edit for the password instead of a label, because only a line edit has an
// echo mode for revealToggle to switch.
QWidget* secretBlock(const QString& caption, const QString& password, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("secretBlock"));
    auto* col = new QVBoxLayout(block);
    col->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceXs, DesktopTheme::spaceNone,
                            DesktopTheme::spaceXs);
    col->setSpacing(DesktopTheme::spaceXxs);
    col->addWidget(plainLabel(caption, QString(),
                              styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::muted, block, true)));
    auto* row = new QHBoxLayout;
    auto* value = new QLineEdit(password, block);
    value->setObjectName(QStringLiteral("secretValue"));
    // Read-only still allows selecting, so the revealed password can be copied but not changed by
    // accident.
    value->setReadOnly(true);
    value->setFrame(false);
    QFont mono(QStringLiteral("monospace"));
    // If no font called "monospace" is installed, the hint makes Qt look for another fixed-pitch
    // font, in which similar characters are easier to tell apart.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(22);
    mono.setBold(true);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    value->setFont(mono);
    DesktopTheme::apply(value, DesktopTheme::Role::clearField);
    row->addWidget(value, 1);
    revealToggle(value);
    col->addLayout(row);
    return block;
}

// `owner` is the context of all three connections, so they end with it. The form is captured by
// value, which copies only the pointers: its widgets must live as long as `owner`, and none of
// them may be null. Both callbacks may be left empty.
void followPasswordChange(RouterPasswordChangeViewModel& change, QWidget* owner, PasswordChangeForm form,
                          std::function<void()> started, std::function<void()> finished) {
    QObject::connect(&change, &RouterPasswordChangeViewModel::busyChanged, owner, [form, started](bool busy) {
        // The casts give the list one common element type; without them the mix of line edits and
        // buttons would not deduce.
        for (QWidget* w : {static_cast<QWidget*>(form.newPassword), static_cast<QWidget*>(form.confirm),
                           static_cast<QWidget*>(form.cancel), static_cast<QWidget*>(form.confirmButton)})
            w->setEnabled(!busy);
        form.busy->setVisible(busy);
        // Runs after the inputs are off and the indicator is on, so the callback finds the form
        // already in its busy state. The end of a change arrives here too, with `busy` false, but
        // only switches the form back.
        if (busy && started) started();
    });
    // The error line keeps its room while empty, so nothing below it moves.
    QObject::connect(&change, &RouterPasswordChangeViewModel::inputErrorChanged, owner,
                     [form](const QString& text) { form.error->setText(text); });
    // The callback gets no outcome, so the caller has to fetch the result itself.
    QObject::connect(&change, &RouterPasswordChangeViewModel::finished, owner, [finished] {
        if (finished) finished();
    });
}

// The switch has no default: an outcome added to the enum without a case here would give an empty
// box, and the compiler can warn about it. With a null `parent` the caller has to place the
// returned box.
QWidget* outcomeContent(const PasswordChangeResult& result, bool oneLine, QWidget* parent) {
    const auto& l = AppLocalizations::current();
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("outcomeContent"));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceS);
    const QString nothingChanged = l.text("nothingChangedOnRouter");

    switch (result.outcome) {
    case PasswordChangeOutcome::success:
        col->addWidget(plainLabel(l.text("rtrPasswordChanged"), QString(),
                                  styledLook(DesktopTheme::Type::body, DesktopTheme::Tone::normal, box, true)));
        break;
    // With `oneLine` the sentences "A." and "B." become "A. B."; without it B starts a new line.
    case PasswordChangeOutcome::currentRejected:
        col->addWidget(plainLabel(
            l.text("rtrRefusedSaved") + (oneLine ? QStringLiteral(" ") : QStringLiteral("\n")) + nothingChanged,
            QString(), styledLook(DesktopTheme::Type::body, DesktopTheme::Tone::normal, box, true)));
        break;
    // The first line is the detail carried by the result, so its wording is not chosen here. The
    // line break is fixed; `oneLine` has no effect on these two outcomes.
    case PasswordChangeOutcome::currentUnreachable:
    case PasswordChangeOutcome::setFailed:
        col->addWidget(plainLabel(result.detail.value_or(QString()) + QStringLiteral("\n") + nothingChanged, QString(),
                                  styledLook(DesktopTheme::Type::body, DesktopTheme::Tone::normal, box, true)));
        break;
    case PasswordChangeOutcome::newLoginFailedOldRestored:
        col->addWidget(plainLabel(l.text("rtrOldRestored"), QString(),
                                  styledLook(DesktopTheme::Type::body, DesktopTheme::Tone::normal, box, true)));
        break;
    // The result carries two passwords here and both are shown, each masked behind its own eye, so
    // the user can note them before closing.
    case PasswordChangeOutcome::newLoginFailedBothUnknown:
        col->addWidget(plainLabel(l.text("rtrBothUnknownHead"), QString(),
                                  styledLook(DesktopTheme::Type::label, DesktopTheme::Tone::normal, box, true)));
        col->addWidget(secretBlock(l.text("rtrOldPassword"), result.oldPassword.value_or(QString()), box));
        col->addWidget(secretBlock(l.text("rtrNewPassword"), result.newPassword.value_or(QString()), box));
        col->addWidget(plainLabel(l.text("rtrLostCannotRecover"), QString(),
                                  styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::muted, box, true)));
        break;
    // Only the new password is shown, between the heading and the explanation.
    case PasswordChangeOutcome::persistFailed:
        col->addWidget(plainLabel(l.text("rtrPersistHead"), QString(),
                                  styledLook(DesktopTheme::Type::label, DesktopTheme::Tone::normal, box, true)));
        col->addWidget(secretBlock(l.text("rtrNewPassword"), result.newPassword.value_or(QString()), box));
        col->addWidget(plainLabel(l.text("rtrPersistBody"), QString(),
                                  styledLook(DesktopTheme::Type::body, DesktopTheme::Tone::normal, box, true)));
        break;
    }
    return box;
}

// Warning marks exactly the two outcomes for which outcomeContent shows passwords. The remaining
// failures fall to the default, as would an outcome added later.
QString outcomeColour(PasswordChangeOutcome outcome) {
    switch (outcome) {
    case PasswordChangeOutcome::success: return DesktopTheme::css(DesktopTheme::success);
    case PasswordChangeOutcome::newLoginFailedBothUnknown:
    case PasswordChangeOutcome::persistFailed: return DesktopTheme::css(DesktopTheme::warning);
    default: return DesktopTheme::css(DesktopTheme::error);
    }
}

} // namespace qm::routerview
