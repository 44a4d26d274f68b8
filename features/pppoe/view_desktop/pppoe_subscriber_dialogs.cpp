#include "features/pppoe/view_desktop/pppoe_subscriber_dialogs.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/toast/app_toast.h"
#include "features/pppoe/view_desktop/pppoe_page_parts.h"
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

namespace pppoe_subscriber_dialogs_detail {
namespace {

using pppoe_page::format;
using pppoe_page::plain;
using pppoe_page::txt;

QLineEdit* field(const QString& id, const QString& text = QString()) {
    auto* f = new QLineEdit(text);
    f->setObjectName(id);
    return f;
}

QLabel* greyNote(const QString& text, const QString& id) {
    auto* n = plain(text, id);
    n->setWordWrap(true);
    DesktopTheme::setTextColour(n, DesktopTheme::secondaryText);
    return n;
}

QPushButton* button(const QString& text, const QString& id) {
    auto* b = new QPushButton(text);
    b->setObjectName(id);
    return b;
}

} // namespace
} // namespace pppoe_subscriber_dialogs_detail

QString pppoePlanEntry(const PppoePlan& plan) {
    const BillingCycle cycle = plan.meta.cycle().value_or(BillingCycle(30, CycleUnit::days));
    return plan.name + QStringLiteral(" — ") + QString::number(plan.meta.price().value_or(0)) + QStringLiteral(" / ") +
           cycle.label();
}

PppoeSubscriberDialog::PppoeSubscriberDialog(PppoeSubscriberViewModel& subscribers, PppoePlanViewModel& plans,
                                             std::optional<PppoeSubscriber> subscriber, QWidget* parent)
    : QDialog(parent), subscribers_(subscribers), subscriber_(std::move(subscriber)) {
    using namespace pppoe_subscriber_dialogs_detail;
    setObjectName(QStringLiteral("pppoeSubscriberDialog"));
    setWindowTitle(subscriber_ ? txt("pppoeSubEditTitle") : txt("pppoeSubAddTitle"));
    setMinimumWidth(480);
    auto* col = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    username_ = field(QStringLiteral("pppoeSubUsername"), subscriber_ ? subscriber_->username : QString());
    password_ = field(QStringLiteral("pppoeSubPassword"), subscriber_ ? subscriber_->password : QString());
    password_->setEchoMode(QLineEdit::Password);
    auto* credentials = new QHBoxLayout;
    credentials->addWidget(username_);
    credentials->addWidget(plain(txt("pppoeSubPassword")));
    credentials->addWidget(password_);
    form->addRow(txt("pppoeSubUsername"), credentials);
    if (subscriber_) {
        username_->setEnabled(false);
        form->addRow(QString(), greyNote(txt("pppoeSubUsernameFixed"), QStringLiteral("pppoeSubUsernameFixed")));
        form->addRow(QString(), greyNote(txt("pppoeSubPasswordKeep"), QStringLiteral("pppoeSubPasswordKeep")));
    } else {
        sellable_ = plans.sellable();
        plan_ = new QComboBox;
        plan_->setObjectName(QStringLiteral("pppoeSubPlan"));
        for (const PppoePlan& p : sellable_) plan_->addItem(pppoePlanEntry(p));
        form->addRow(txt("pppoeSubPlans"), plan_);
        connect(plan_, &QComboBox::currentIndexChanged, this, [this] { rebuild(); });
        username_->setFocus();
    }
    name_ = field(QStringLiteral("pppoeSubName"),
                  subscriber_ ? subscriber_->localFullName.value_or(subscriber_->meta.name().value_or(QString()))
                              : QString());
    form->addRow(txt("pppoeSubCustomer"), name_);
    form->addRow(QString(), greyNote(txt("pppoeSubNameNote"), QStringLiteral("pppoeSubNameNote")));
    phone_ = field(QStringLiteral("pppoeSubPhone"), subscriber_ ? subscriber_->phone().value_or(QString()) : QString());
    address_ =
        field(QStringLiteral("pppoeSubAddress"), subscriber_ ? subscriber_->address().value_or(QString()) : QString());
    auto* contact = new QHBoxLayout;
    contact->addWidget(phone_);
    contact->addWidget(plain(txt("pppoeSubAddress")));
    contact->addWidget(address_);
    form->addRow(txt("pppoeSubPhone"), contact);
    col->addLayout(form);
    error_ = plain(QString(), QStringLiteral("pppoeSubError"));
    error_->setWordWrap(true);
    DesktopTheme::setTextColour(error_, DesktopTheme::error);
    col->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = button(txt("pppoeCancel"), QStringLiteral("pppoeSubCancel"));
    save_ = button(txt("pppoeSave"), QStringLiteral("pppoeSubSave"));
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    col->addLayout(buttons);
    for (QLineEdit* f : {username_, password_}) connect(f, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { detach(save(), QStringLiteral("PppoeSubscriberDialog")); });
    rebuild();
}

std::optional<QString> PppoeSubscriberDialog::formError() const {
    if (subscriber_) {
        if (password_->text().isEmpty()) return std::nullopt;
        return PppoeSubscriberViewModel::passwordError(password_->text());
    }
    if (auto e = PppoeSubscriberViewModel::validateCredentials(username_->text(), password_->text())) return e;
    if (subscribers_.usernameTaken(username_->text()))
        return pppoe_page::format("pppoeSubTaken", {username_->text().trimmed()});
    if (!plan_ || plan_->currentIndex() < 0) return pppoe_page::txt("pppoeSubNoPlan");
    return std::nullopt;
}

void PppoeSubscriberDialog::rebuild() {
    const auto problem = formError();
    error_->setText(problem.value_or(QString()));
    error_->setVisible(problem.has_value());
    cancel_->setEnabled(!saving_);
    save_->setEnabled(!problem && !saving_);
}

QCoro::Task<> PppoeSubscriberDialog::save() {
    if (formError() || saving_) co_return;
    QPointer<PppoeSubscriberDialog> self(this);
    saving_ = true;
    rebuild();
    bool ok = false;
    if (subscriber_) {
        const std::optional<QString> password =
            password_->text().isEmpty() ? std::nullopt : std::optional<QString>(password_->text());
        ok = co_await subscribers_.updateDetails(*subscriber_, address_->text(), name_->text(), password,
                                                 phone_->text());
    } else {
        const PppoePlan plan = sellable_.at(plan_->currentIndex());
        ok = co_await subscribers_.create(username_->text(), password_->text(), plan, name_->text(), phone_->text(),
                                          address_->text());
    }
    if (!self) co_return;
    saving_ = false;
    rebuild();
    if (ok) {
        accept();
        co_return;
    }
    showAppToast(this, subscribers_.error().value_or(pppoe_page::txt("pppoeSomethingWrong")));
}

PppoeRenewDialog::PppoeRenewDialog(PppoeSubscriberViewModel& subscribers, PppoePlanViewModel& plans,
                                   PppoeSubscriber subscriber, PppoePlan current, QWidget* parent)
    : QDialog(parent), subscribers_(subscribers), subscriber_(std::move(subscriber)), current_(std::move(current)),
      chosen_(current_) {
    using namespace pppoe_subscriber_dialogs_detail;
    setObjectName(QStringLiteral("pppoeRenewDialog"));
    setWindowTitle(subscribers_.previewAction(subscriber_) == SaleAction::extended ? txt("pppoeExtend")
                                                                                   : txt("pppoeRenew"));
    setMinimumWidth(460);
    choices_ = PppoeSubscriberViewModel::plansFor(plans, current_);
    auto* col = new QVBoxLayout(this);
    auto* heading = plain(windowTitle(), QStringLiteral("pppoeRenewTitle"));
    col->addWidget(heading);
    auto* form = new QFormLayout;
    plan_ = new QComboBox;
    plan_->setObjectName(QStringLiteral("pppoeRenewPlan"));
    for (const PppoePlan& p : choices_) plan_->addItem(pppoePlanEntry(p));
    form->addRow(txt("pppoeSubPlans"), plan_);
    col->addLayout(form);
    preview_ = plain(QString(), QStringLiteral("pppoeRenewPreview"));
    preview_->setWordWrap(true);
    col->addWidget(preview_);
    moving_ = greyNote(QString(), QStringLiteral("pppoeRenewMoving"));
    col->addWidget(moving_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = button(txt("pppoeCancel"), QStringLiteral("pppoeRenewCancel"));
    auto* confirm = button(txt("pppoeConfirm"), QStringLiteral("pppoeRenewConfirm"));
    DesktopTheme::setSheet(
        confirm, QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; "
                                "padding: 6px 14px; }")
                     .arg(DesktopTheme::css(DesktopTheme::success), DesktopTheme::css(DesktopTheme::onAccent)));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    col->addLayout(buttons);
    connect(plan_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i < choices_.size()) chosen_ = choices_.at(i);
        rebuild();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    rebuild();
}

QString PppoeRenewDialog::preview() const { return preview_->text(); }

void PppoeRenewDialog::rebuild() {
    using pppoe_page::format;
    using pppoe_page::txt;
    QStringList lines;
    if (subscriber_.isPaused()) {
        const qint64 banked = subscribers_.bankedDays(subscriber_);
        lines << (banked < 1 ? txt("pppoeRenewResuming") : format("pppoeRenewBanked", {QString::number(banked)}))
              << QString();
    }
    const BillingCycle cycle = chosen_.meta.cycle().value_or(BillingCycle(30, CycleUnit::days));
    lines << (subscribers_.previewAction(subscriber_) == SaleAction::extended
                  ? format("pppoeRenewStillActive", {cycle.label()})
                  : txt("pppoeRenewLapsed"))
          << QString();
    const auto due = subscribers_.previewExpiry(subscriber_, chosen_);
    lines << txt("pppoeRenewNewDue") + (due ? PppoeSubscriberViewModel::fmt(*due) : QString());
    lines << txt("pppoeRenewCharge") + QString::number(chosen_.meta.price().value_or(0));
    preview_->setText(lines.join(QLatin1Char('\n')));
    const bool moving = chosen_.name != current_.name;
    moving_->setText(moving ? format("pppoeRenewMovingText", {current_.name, chosen_.name}) : QString());
    moving_->setVisible(moving);
}

} // namespace qm
