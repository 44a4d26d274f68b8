#include "features/create/view/plan_count_picker.h"

#include "core/widgets/dialogs/dialog_wait.h"
#include "l10n/app_localizations.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace qm {

PlanCountPicker::PlanCountPicker(const std::optional<QString>& preselected, const QStringList& plans,
                                 const QString& title, std::optional<qint64> count, QWidget* parent)
    : PlanLimitDialogShell(title, QStringLiteral("cvPickDone"), AppLocalizations::current().text("cvPickDoneLabel"),
                           parent) {
    setObjectName(QStringLiteral("cvPickDialog"));
    closeOnOutsideClick();
    const auto& l10n = AppLocalizations::current();
    auto* planLabel = new QLabel(l10n.text("cvPlan"));
    planLabel->setTextFormat(Qt::PlainText);
    content()->addWidget(planLabel);
    plan_ = new QComboBox;
    plan_->setObjectName(QStringLiteral("cvPickPlan"));
    plan_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    plan_->setMinimumContentsLength(12);
    for (const QString& p : plans) {
        plan_->addItem(p);
        plan_->setItemData(plan_->count() - 1, p, Qt::ToolTipRole);
    }
    if (preselected && plans.contains(*preselected))
        plan_->setCurrentIndex(int(plans.indexOf(*preselected)));
    else
        plan_->setCurrentIndex(plans.isEmpty() ? -1 : 0);
    content()->addWidget(plan_);
    auto* countLabel = new QLabel(l10n.text("cvCount"));
    countLabel->setTextFormat(Qt::PlainText);
    content()->addWidget(countLabel);
    count_ = new QLineEdit(count && *count >= 1 ? QString::number(*count) : QString());
    count_->setObjectName(QStringLiteral("cvPickCount"));
    count_->setPlaceholderText(QStringLiteral("0"));
    count_->setInputMethodHints(Qt::ImhDigitsOnly);
    count_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), count_));
    content()->addWidget(count_);
    connect(plan_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(count_, &QLineEdit::textChanged, this, [this] { refresh(); });
    QTimer::singleShot(0, count_, [field = count_] { field->setFocus(); });
    fitContent();
    refresh();
}

std::optional<PlanCount> PlanCountPicker::value() const {
    if (plan_->currentIndex() < 0) return std::nullopt;
    bool ok = false;
    const qint64 n = count_->text().trimmed().toLongLong(&ok);
    if (!ok || n < 1) return std::nullopt;
    return PlanCount{plan_->currentText(), n};
}

void PlanCountPicker::refresh() {
    if (!value()) {
        setPrimaryAction({});
        return;
    }
    setPrimaryAction([this] {
        result_ = value();
        if (result_) accept();
    });
}

QCoro::Task<std::optional<PlanCount>> showPlanCountPicker(QWidget* context, std::optional<QString> preselected,
                                                          QStringList plans, QString title,
                                                          std::optional<qint64> count) {
    QPointer<PlanCountPicker> dialog = new PlanCountPicker(preselected, plans, title, count, context);
    return acceptedValue<PlanCount>(dialog, [](const PlanCountPicker& d) { return d.result().value_or(PlanCount{}); });
}

} // namespace qm
