#include "features/plans/widgets/plan_delete_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/plain_label.h"
#include "features/plans/model/plan_texts.h"
#include "features/plans/widgets/plan_form_parts.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

namespace plan_delete_dialog_detail {
namespace {

QCoro::Task<> countInto(QPointer<PlanDeleteDialog> dialog, ProfileViewModel* plans, Profile plan) {
    const std::optional<qint64> count = co_await plans->planVoucherCount(plan);
    if (dialog) dialog->countingEnded(count);
}

} // namespace
} // namespace plan_delete_dialog_detail

PlanDeleteDialog::PlanDeleteDialog(QString displayName, QWidget* parent)
    : QDialog(parent), displayName_(std::move(displayName)) {
    setObjectName(QStringLiteral("planDeleteDialog"));
    // A click outside closes it, as "Cancel".
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    DesktopTheme::apply(this, DesktopTheme::Role::dialogBox, {.name = QStringLiteral("planDeleteDialog")});
    setModal(true);
    const auto& l10n = AppLocalizations::current();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceM);
    auto* title = plainLabel(l10n.text("plansDeleteProfile"), QString(), PlainLabelLook{.parent = this});
    DesktopTheme::apply(title, DesktopTheme::Role::boldTitle);
    col->addWidget(title);
    progress_ = new QWidget(this);
    progress_->setObjectName(QStringLiteral("planDeleteCounting"));
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(DesktopTheme::noMargins);
    auto* spinner = new QProgressBar(progress_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(22, 22);
    progressRow->addWidget(spinner);
    progressRow->addWidget(plainLabel(l10n.text("plansCounting"), QString(), PlainLabelLook{.parent = progress_}), 1);
    col->addWidget(progress_);
    text_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true, .parent = this});
    text_->setObjectName(QStringLiteral("planDeleteText"));
    text_->setMinimumWidth(380);
    text_->hide();
    col->addWidget(text_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(l10n.text("plansCancel"), this);
    cancel->setObjectName(QStringLiteral("planDeleteCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    delete_ = new QPushButton(l10n.text("plansDelete"), this);
    delete_->setObjectName(QStringLiteral("planDeleteConfirm"));
    delete_->setEnabled(false);
    DesktopTheme::apply(delete_, DesktopTheme::Role::deleteButton);
    connect(delete_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(delete_);
    col->addLayout(buttons);
}

void PlanDeleteDialog::countingEnded(std::optional<qint64> count) {
    counting_ = false;
    progress_->hide();
    text_->setText(planDeleteWarning(AppLocalizations::current(), displayName_, count));
    text_->show();
    delete_->setEnabled(true);
    adjustSize();
}

QCoro::Task<std::optional<PlanDeleteResult>> confirmPlanDelete(QPointer<QWidget> over, ProfileViewModel* plans,
                                                               Profile plan) {
    // The router the plan was listed on, before the question: a switch meanwhile refuses the delete.
    const QString listedOn = plans->plansRouter() ? plans->plansRouter()->id() : QString();
    auto* dialog = new PlanDeleteDialog(plan.displayName, over);
    QPointer<PlanDeleteDialog> guard(dialog);
    // The count runs while the confirmation is shown.
    detach(plan_delete_dialog_detail::countInto(guard, plans, plan), QStringLiteral("Plans"));
    const int answer = co_await openDialogAndWait(dialog);
    if (guard) guard->deleteLater();
    if (answer != QDialog::Accepted || !over) co_return std::nullopt;
    const PlanDeleteResult result = co_await plans->deletePlanWithVouchers(plan, listedOn);
    if (!over) co_return std::nullopt;
    co_return result;
}

QString planDeleteOutcomeText(const PlanDeleteResult& result, const QString& displayName) {
    const auto& l10n = AppLocalizations::current();
    if (result.ok) return l10n.format("plansDeleted", {displayName, QString::number(result.removed.value_or(0))});
    return result.error.value_or(l10n.text("plansDeleteError"));
}

} // namespace qm
