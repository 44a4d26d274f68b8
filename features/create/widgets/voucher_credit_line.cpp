#include "features/create/widgets/voucher_credit_line.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/a11y/button_role.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>

namespace qm {

VoucherCreditLine::VoucherCreditLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("voucherCreditLine"));
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    icon_ = new QLabel(this);
    label_ = new WrappingLabel(QString(), this);
    label_->setTextFormat(Qt::PlainText);
    chevron_ = new QLabel(this);
    row->addWidget(icon_);
    row->addWidget(label_, 1);
    row->addWidget(chevron_);
    setValues(0, 0);
}

QString VoucherCreditLine::fmt(qint64 value) {
    QLocale locale(AppLocalizations::current().localeName());
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(value);
}

QString VoucherCreditLine::text() const { return label_->text(); }

void VoucherCreditLine::setValues(qint64 balance, qint64 cost, std::function<void()> onTap) {
    balance_ = balance;
    cost_ = cost;
    onTap_ = std::move(onTap);
    const auto& l10n = AppLocalizations::current();
    const bool shortNow = isShort();
    const QColor ink = shortNow ? DesktopTheme::error : DesktopTheme::accentDark;
    const QColor back = shortNow ? DesktopTheme::errorContainer : DesktopTheme::accentContainer;
    QColor border = ink;
    border.setAlphaF(0.35);
    DesktopTheme::apply(this, DesktopTheme::Role::creditLine,
                        {.colour = back, .second = border, .third = ink, .on = shortNow});
    // From the icon font: no emoji font may be installed.
    AppIcons::show(icon_, shortNow ? QStringLiteral("error") : QStringLiteral("account_balance_wallet"), 18, ink,
                   shortNow ? QStyle::SP_MessageBoxCritical : QStyle::SP_CustomBase);
    AppIcons::show(chevron_, QStringLiteral("chevron_right"), 18, ink, QStyle::SP_ArrowRight);
    label_->setText(shortNow ? l10n.format("cvShortfall", {fmt(cost), fmt(balance)})
                             : l10n.format("cvCreditRemaining", {fmt(balance)}));
    chevron_->setVisible(bool(onTap_));
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(label_->text());
    // With a tap action the whole line is a button to assistive tools too.
    std::function<void()> press;
    if (onTap_) {
        QPointer<VoucherCreditLine> self(this);
        press = [self] {
            if (self && self->onTap_) self->onTap_();
        };
    }
    announceAsButton(this, std::move(press));
}

void VoucherCreditLine::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onTap_) onTap_();
    QWidget::mouseReleaseEvent(event);
}

} // namespace qm
