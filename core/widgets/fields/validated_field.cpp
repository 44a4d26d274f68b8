#include "core/widgets/fields/validated_field.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace qm {

namespace validated_field_detail {
namespace {

QIcon markIcon(bool ok) {
    QPixmap pm(18, 18);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ok ? DesktopTheme::success : DesktopTheme::error, 2.4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    if (ok) {
        p.drawLine(QPointF(3.5, 9.5), QPointF(7.5, 13.5));
        p.drawLine(QPointF(7.5, 13.5), QPointF(14.5, 4.5));
    } else {
        p.drawLine(QPointF(4.5, 4.5), QPointF(13.5, 13.5));
        p.drawLine(QPointF(13.5, 4.5), QPointF(4.5, 13.5));
    }
    return QIcon(pm);
}

} // namespace
} // namespace validated_field_detail

using namespace validated_field_detail;

ValidatedField::ValidatedField(ValidatedFieldOptions options, const QString& text, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("validatedField"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(DesktopTheme::noMargins);
    column->setSpacing(DesktopTheme::spaceXs);
    label_ = new QLabel(options_.label, this);
    label_->setTextFormat(Qt::PlainText);
    DesktopTheme::setTone(label_, DesktopTheme::Tone::muted);
    column->addWidget(label_);
    edit_ = new QLineEdit(text, this);
    edit_->setObjectName(QStringLiteral("validatedFieldInput"));
    edit_->setPlaceholderText(options_.hint);
    edit_->setInputMethodHints(options_.keyboardType |
                               (options_.obscure ? Qt::ImhSensitiveData | Qt::ImhNoPredictiveText : Qt::ImhNone));
    DesktopTheme::apply(edit_, DesktopTheme::Role::roundField);
    if (!options_.icon.isNull()) edit_->addAction(options_.icon, QLineEdit::LeadingPosition);
    if (options_.obscure) {
        edit_->setEchoMode(QLineEdit::Password);
        eye_ = edit_->addAction(AppIcons::icon(QStringLiteral("visibility"), DesktopTheme::secondaryText,
                                               QStyle::SP_FileDialogContentsView),
                                QLineEdit::TrailingPosition);
        eye_->setObjectName(QStringLiteral("validatedFieldEye"));
        connect(eye_, &QAction::triggered, this, &ValidatedField::toggleRevealed);
    }
    status_ = edit_->addAction(markIcon(true), QLineEdit::TrailingPosition);
    status_->setObjectName(QStringLiteral("validatedFieldStatus"));
    column->addWidget(edit_);
    error_ = new WrappingLabel(QString(), this);
    error_->setObjectName(QStringLiteral("validatedFieldError"));
    error_->setTextFormat(Qt::PlainText);
    DesktopTheme::setTone(error_, DesktopTheme::Tone::error);
    column->addWidget(error_);
    note_ = new WrappingLabel(options_.note, this);
    note_->setTextFormat(Qt::PlainText);
    DesktopTheme::setTone(note_, DesktopTheme::Tone::muted);
    note_->setVisible(!options_.note.isEmpty());
    column->addWidget(note_);
    edit_->setEnabled(options_.enabled);
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& t) {
        touched_ = true;
        refresh();
        if (options_.onChanged) options_.onChanged(t);
    });
    connect(edit_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { refresh(); });
    refresh();
}

QString ValidatedField::text() const { return edit_->text(); }

QString ValidatedField::shownError() const { return error_->isHidden() ? QString() : error_->text(); }

bool ValidatedField::statusShown() const { return statusVisible_; }
bool ValidatedField::statusValid() const { return statusOk_; }

void ValidatedField::setEnabledField(bool enabled) {
    options_.enabled = enabled;
    edit_->setEnabled(enabled);
    refresh();
}

void ValidatedField::toggleRevealed() {
    revealed_ = !revealed_;
    refresh();
}

void ValidatedField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) refresh();
}

void ValidatedField::refresh() {
    const QString current = edit_->text();
    const std::optional<QString> err = options_.validator ? options_.validator(current) : std::nullopt;
    const bool showErr = err.has_value() && touched_ && options_.enabled;
    error_->setText(showErr ? *err : QString());
    error_->setVisible(showErr);
    if (edit_->property("error").toBool() != showErr) {
        edit_->setProperty("error", showErr);
        edit_->style()->unpolish(edit_);
        edit_->style()->polish(edit_);
    }
    statusVisible_ =
        options_.showStatus && (options_.statusWhile ? options_.statusWhile(current)
                                                     : options_.showStatusEarly || touched_ || !current.isEmpty());
    statusOk_ = !err.has_value();
    status_->setVisible(statusVisible_);
    status_->setIcon(markIcon(statusOk_));
    if (eye_) {
        edit_->setEchoMode(revealed_ ? QLineEdit::Normal : QLineEdit::Password);
        eye_->setIcon(AppIcons::icon(revealed_ ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                                     DesktopTheme::secondaryText, QStyle::SP_FileDialogContentsView));
        const auto& l10n = AppLocalizations::current();
        eye_->setToolTip(revealed_ ? l10n.text("fieldHide") : l10n.text("fieldShow"));
    }
}

} // namespace qm
