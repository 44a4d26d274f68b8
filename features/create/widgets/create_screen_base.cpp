#include "features/create/widgets/create_screen_base.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/lifecycle/first_show.h"
#include "features/create/widgets/voucher_credit_line.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qm {

CreateScreenBase::CreateScreenBase(QString tag, QWidget* parent) : QWidget(parent), tag_(std::move(tag)) {}

CreateScreenBase::~CreateScreenBase() = default;

void CreateScreenBase::follow() {
    followCreateModels(this, *deps_, [this] { refresh(); });
    refresh();
}

void CreateScreenBase::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startOnFirstShow(
        this, opened_, [this] { return open(); }, tag_);
}

void CreateScreenBase::addCreditLines(QVBoxLayout* col) {
    hint_ = createTintedLabel(QString(), DesktopTheme::secondaryText);
    hint_->setObjectName(QStringLiteral("cvResellerHint"));
    col->addWidget(hint_);
    credit_ = new VoucherCreditLine;
    col->addWidget(credit_);
}

QStringList CreateScreenBase::creatable() const { return deps_->vm->creatablePlans(*deps_->plans, deps_->routerId); }

std::optional<QString> CreateScreenBase::fullNameOf(const QString& plan) const {
    return planFullNameOf(*deps_->plans, plan);
}

} // namespace qm
