/*
 * Styles the sign-in form fields, shows messages and carries what the user typed over to a rebuilt
 * form. The error flag lives as a dynamic property on each line edit, and the echo mode says
 * whether the password is revealed. keepFields() reads both from the old fields, and
 * restoreFields() puts them back on the new ones.
 */
#include "features/auth/view_desktop/auth_form_helpers.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/fields/inline_button.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/toast/app_toast.h"
#include "l10n/app_localizations.h"

#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace qm::authview {

void setFieldError(QLineEdit* edit, bool error) {
    edit->setProperty("error", error);
    DesktopTheme::apply(edit, DesktopTheme::Role::maskedField, {.on = error});
    // A style sheet does not re-evaluate property selectors when a dynamic property changes, so
    // the style is removed and applied again.
    edit->style()->unpolish(edit);
    edit->style()->polish(edit);
}

// A field never marked has no such property, and the invalid QVariant reads as false.
bool fieldError(const QLineEdit* edit) { return edit->property("error").toBool(); }

void showMessage(QWidget* context, const QString& text, Tone tone, int milliseconds) {
    SnackBarOptions o;
    o.backgroundColor = tone == Tone::Warning ? DesktopTheme::warning : DesktopTheme::error;
    o.duration = std::chrono::milliseconds(milliseconds);
    showFloatingSnackBar(context, text, o);
}

namespace {
// Icon and tooltip name what a click will do, not the present state: a hidden password shows
// "visibility".
void applyEyeState(QToolButton* eye, QLineEdit* edit) {
    const bool hidden = edit->echoMode() == QLineEdit::Password;
    const auto& l = AppLocalizations::current();
    eye->setIcon(AppIcons::icon(hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                                DesktopTheme::secondaryText, QStyle::SP_FileDialogContentsView));
    eye->setToolTip(hidden ? l.text("authShowPassword") : l.text("authHidePassword"));
}
} // namespace

QToolButton* passwordEye(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    DesktopTheme::apply(edit, DesktopTheme::Role::maskedField);
    usePasswordMask(edit);
    // Created without a parent, so the caller must place it in a layout or give it one.
    auto* eye = new QToolButton;
    eye->setObjectName(QStringLiteral("passwordVisibilityButton"));
    eye->setAutoRaise(true);
    applyEyeState(eye, edit);
    QObject::connect(eye, &QToolButton::clicked, edit, [eye, edit] {
        edit->setEchoMode(edit->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
        applyEyeState(eye, edit);
    });
    return eye;
}

// The password may be null, which counts as not revealed.
KeptFields keepFields(const QList<QLineEdit*>& fields, const QLineEdit* password) {
    KeptFields kept;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        kept.texts << fields[i]->text();
        kept.errors << fieldError(fields[i]);
        if (fields[i]->hasFocus()) kept.focused = i;
    }
    kept.revealed = password && password->echoMode() == QLineEdit::Normal;
    return kept;
}

void restoreFields(const KeptFields& kept, const QList<QLineEdit*>& fields, QWidget* card) {
    // Fields are matched by position, so both lists need the same order; extra entries on either
    // side are ignored.
    for (qsizetype i = 0; i < fields.size() && i < kept.texts.size(); ++i) {
        fields[i]->setText(kept.texts[i]);
        // Set after the text, so a textChanged handler that clears errors cannot wipe it.
        if (kept.errors[i]) setFieldError(fields[i], true);
    }
    // The click toggles, so this expects a new eye whose field is still masked; it also updates
    // the icon and tooltip.
    if (kept.revealed)
        if (auto* eye = card->findChild<QToolButton*>(QStringLiteral("passwordVisibilityButton"))) eye->click();
    if (kept.focused >= 0 && kept.focused < fields.size()) fields[kept.focused]->setFocus();
}

} // namespace qm::authview
