#include "features/plans/view_desktop/plan_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/text/plain_label.h"
#include "features/plans/api/plan_limit_summaries.h"
#include "features/plans/model/plan_texts.h"
#include "features/plans/widgets/plan_form_parts.h"
#include "features/plans/api/plan_limit_pickers.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace plan_dialog_detail {
namespace {

// A field with its label above it.
QWidget* captioned(const QString& caption, QWidget* field, QWidget* extra = nullptr) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceXxs);
    auto* label = plainLabel(caption, QString(), PlainLabelLook{.parent = box});
    DesktopTheme::apply(label, DesktopTheme::Role::caption);
    col->addWidget(label);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(DesktopTheme::noMargins);
    row->addWidget(field, 1);
    if (extra) row->addWidget(extra);
    col->addLayout(row);
    return box;
}

QCoro::Task<> runSave(QPointer<PlanDialog> dialog, ProfileViewModel* plans, std::optional<Profile> plan,
                      PlanRouterData data, QString listedOn, std::function<void(bool)> finished) {
    bool ok = false;
    if (plan)
        ok = co_await plans->updateProfile(plan->id, data, listedOn, plan);
    else
        ok = co_await plans->createProfile(data, listedOn);
    if (dialog) finished(ok);
}

} // namespace
} // namespace plan_dialog_detail

PlanDialog::PlanDialog(ProfileViewModel& plans, std::optional<Profile> plan, QWidget* parent)
    : QDialog(parent), plans_(plans), plan_(std::move(plan)),
      listedOn_(plans.plansRouter() ? plans.plansRouter()->id() : QString()) {
    setObjectName(QStringLiteral("planDialog"));
    setModal(true);
    const auto& l10n = AppLocalizations::current();
    const QString title = l10n.text(plan_ ? "plansEditPlan" : "plansAddPlan");
    setWindowTitle(title);

    if (plan_) form_ = HotspotPlanForm::fromProfile(plan_->fullName, plan_->rateLimit, plan_->sharedUsers);
    for (const Profile& p : plans_.state().profiles)
        if (!plan_ || p.id != plan_->id) form_.takenNames << p.displayName;
    if (plan_) form_.currentName = plan_->displayName;
    speed_ = RateLimit::parse(form_.rateLimit, form_.speedUnits);
    data_ = DataLimit{form_.dataLimitMb().value_or(0)};
    duration_ = PlanDuration::fromForm(
        form_.mode,
        DurationSpan::fromFields(form_.expiryMonths, form_.expiryDays, form_.expiryHours, form_.expiryMinutes),
        DurationSpan::fromFields(form_.months, form_.days, form_.hours, form_.minutes));

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceM);
    auto* heading = plainLabel(title, QString(), PlainLabelLook{.parent = this});
    DesktopTheme::apply(heading, DesktopTheme::Role::heading, {.size = 18});
    col->addWidget(heading);

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("planWrittenBox"));
    DesktopTheme::apply(box, DesktopTheme::Role::card,
                        {.name = QStringLiteral("planWrittenBox"),
                         .scope = DesktopTheme::Scope::frame,
                         .colour = DesktopTheme::windowBackground});
    auto* boxCol = new QVBoxLayout(box);
    auto* caption = plainLabel(l10n.text("plansNameWritten"), QString(), PlainLabelLook{.parent = box});
    DesktopTheme::apply(caption, DesktopTheme::Role::boxCaption);
    boxCol->addWidget(caption);
    written_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true, .parent = box});
    written_->setObjectName(QStringLiteral("planWrittenName"));
    written_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Fixed heights above and below the fields: typing never moves them.
    written_->setFixedHeight(written_->fontMetrics().lineSpacing() * 2 + 4);
    DesktopTheme::apply(written_, DesktopTheme::Role::monoText);
    boxCol->addWidget(written_);
    col->addWidget(box);

    auto* firstRow = new QHBoxLayout;
    name_ = new QLineEdit(form_.name, this);
    name_->setObjectName(QStringLiteral("planNameField"));
    name_->setPlaceholderText(l10n.text("plansColName"));
    if (plan_) name_->setToolTip(l10n.text("plansRenameTooltip"));
    firstRow->addWidget(plan_dialog_detail::captioned(l10n.text("plansColName"), name_), 3);
    price_ = new QLineEdit(form_.price, this);
    price_->setObjectName(QStringLiteral("planPriceField"));
    price_->setPlaceholderText(l10n.text("plansColPrice"));
    price_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), price_));
    price_->setInputMethodHints(Qt::ImhDigitsOnly);
    price_->setToolTip(l10n.text("plansPriceTooltip"));
    firstRow->addWidget(plan_dialog_detail::captioned(l10n.text("plansColPrice"), price_), 2);
    col->addLayout(firstRow);

    auto* secondRow = new QHBoxLayout;
    speedTile_ = tile(QStringLiteral("planSpeedTile"), l10n.text("plansSpeedLimit"));
    secondRow->addWidget(speedTile_, 3);
    shared_ = new QLineEdit(form_.sharedUsers, this);
    shared_->setObjectName(QStringLiteral("planSharedField"));
    shared_->setPlaceholderText(l10n.text("plansColShared"));
    shared_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), shared_));
    shared_->setInputMethodHints(Qt::ImhDigitsOnly);
    shared_->setToolTip(l10n.text("plansSharedUsers"));
    sharedMark_ = plainLabel(QString(), QString(), PlainLabelLook{.parent = this});
    sharedMark_->setObjectName(QStringLiteral("planSharedMark"));
    secondRow->addWidget(plan_dialog_detail::captioned(l10n.text("plansColShared"), shared_, sharedMark_), 2,
                         Qt::AlignBottom);
    col->addLayout(secondRow);

    dataTile_ = tile(QStringLiteral("planDataTile"), l10n.text("plansDataLimit"));
    col->addWidget(dataTile_);
    durationTile_ = tile(QStringLiteral("planDurationTile"), l10n.text("plansColDuration"));
    col->addWidget(durationTile_);

    mac_ = new SwitchBox(l10n.text("plansMacBinding"), this);
    mac_->setObjectName(QStringLiteral("planMacSwitch"));
    mac_->setChecked(form_.macBinding);
    mac_->setToolTip(l10n.text("plansMacTooltip"));
    col->addWidget(mac_);

    error_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true, .parent = this});
    error_->setObjectName(QStringLiteral("planError"));
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DesktopTheme::setTextColour(error_, DesktopTheme::error);
    {
        // Room for two lines (of the taller of the Latin and Myanmar faces),
        // kept while no error shows.
        const QFontMetrics fm(error_->font());
        const int line =
            std::max(fm.lineSpacing(), fm.boundingRect(QStringLiteral("\u1000\u103B\u103D\u1014\u103A")).height());
        error_->setMinimumHeight(2 * line + 2);
        error_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QSizePolicy policy = error_->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        error_->setSizePolicy(policy);
    }
    col->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(l10n.text("plansCancel"), this);
    cancel_->setObjectName(QStringLiteral("planCancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &PlanDialog::reject);
    buttons->addWidget(cancel_);
    save_ = new QPushButton(l10n.text("plansSave"), this);
    save_->setObjectName(QStringLiteral("planSave"));
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, &PlanDialog::save);
    // While saving, a small progress bar stands in the button in place of its label.
    save_->setMinimumWidth(save_->sizeHint().width());
    auto* saveRow = new QHBoxLayout(save_);
    saveRow->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceNone, DesktopTheme::spaceS,
                                DesktopTheme::spaceNone);
    saveBusy_ = new QProgressBar(save_);
    saveBusy_->setObjectName(QStringLiteral("planSaveBusy"));
    saveBusy_->setRange(0, 0);
    saveBusy_->setTextVisible(false);
    saveBusy_->setFixedSize(18, 18);
    saveBusy_->hide();
    saveRow->addWidget(saveBusy_, 0, Qt::AlignCenter);
    buttons->addWidget(save_);
    col->addLayout(buttons);

    for (QLineEdit* e : {name_, price_, shared_}) connect(e, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(mac_, &QCheckBox::toggled, this, [this](bool on) {
        form_.macBinding = on;
        refresh();
    });
    connect(speedTile_, &QPushButton::clicked, this, &PlanDialog::pickSpeed);
    connect(dataTile_, &QPushButton::clicked, this, &PlanDialog::pickData);
    connect(durationTile_, &QPushButton::clicked, this, &PlanDialog::pickDuration);
    setMinimumWidth(520);
    name_->setFocus();
    refresh();
}

QPushButton* PlanDialog::tile(const QString& id, const QString& title) {
    auto* button = new QPushButton(this);
    button->setObjectName(id);
    button->setAutoDefault(false);
    button->setMinimumHeight(52);
    DesktopTheme::apply(button, DesktopTheme::Role::cardButton, {.name = id});
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceXsPlus, DesktopTheme::spaceM,
                            DesktopTheme::spaceXsPlus);
    QLabel* summary = nullptr;
    auto* texts = planTileTexts(id, title, button, &summary);
    DesktopTheme::apply(summary, DesktopTheme::Role::bodyText);
    texts->addWidget(summary);
    row->addLayout(texts, 1);
    auto* check = plainLabel(QString(), QString(), PlainLabelLook{.parent = button});
    markPlanField(check, true);
    row->addWidget(check);
    return button;
}

HotspotPlanForm PlanDialog::currentForm() const {
    HotspotPlanForm f = form_;
    f.name = name_->text();
    f.price = price_->text();
    f.sharedUsers = shared_->text();
    f.rateLimit = speed_.encode();
    f.dataAmount = data_.mb > 0 ? QString::number(data_.mb) : QString();
    f.dataInGb = false;
    f.mode = duration_.formMode();
    const DurationSpan span = f.mode ? duration_.span : DurationSpan{};
    const DurationSpan expiry = f.mode == false ? duration_.expiry : DurationSpan{};
    f.months = DurationSpan::field(span.months);
    f.days = DurationSpan::field(span.days);
    f.hours = DurationSpan::field(span.hours);
    f.minutes = DurationSpan::field(span.minutes);
    f.expiryMonths = DurationSpan::field(expiry.months);
    f.expiryDays = DurationSpan::field(expiry.days);
    f.expiryHours = DurationSpan::field(expiry.hours);
    f.expiryMinutes = DurationSpan::field(expiry.minutes);
    return f;
}

std::optional<QString> PlanDialog::errorText() const {
    if (saveError_) return saveError_;
    const HotspotPlanForm f = currentForm();
    if (const auto e = f.error()) return planFormErrorText(AppLocalizations::current(), *e, f.name);
    return std::nullopt;
}

void PlanDialog::limitsChanged(bool speed) {
    if (speed) form_.speedUnits = speed_.speedUnits();
    refresh();
}

void PlanDialog::refresh() {
    const auto& l10n = AppLocalizations::current();
    const HotspotPlanForm f = currentForm();
    written_->setText(f.fullName());
    showLimitSummaries();
    const QString sharedText = shared_->text();
    markPlanField(sharedMark_, !sharedText.isEmpty() && sharedText != QLatin1String("0"));
    const std::optional<QString> error = errorText();
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
    save_->setEnabled(!f.error() && !saving_);
    save_->setText(saving_ ? QString() : l10n.text("plansSave"));
    saveBusy_->setVisible(saving_);
    cancel_->setEnabled(!saving_);
    for (QPushButton* t : {speedTile_, dataTile_, durationTile_}) t->setEnabled(!saving_);
}

void PlanDialog::pickSpeed() {
    if (!saving_) detach(pickPlanLimit(QPointer<PlanDialog>(this), Tile::speed), QStringLiteral("Plans"));
}

void PlanDialog::pickData() {
    if (!saving_) detach(pickPlanLimit(QPointer<PlanDialog>(this), Tile::data), QStringLiteral("Plans"));
}

void PlanDialog::pickDuration() {
    if (!saving_) detach(pickPlanLimit(QPointer<PlanDialog>(this), Tile::duration), QStringLiteral("Plans"));
}

void PlanDialog::save() {
    const HotspotPlanForm f = currentForm();
    if (f.error() || saving_) return;
    saving_ = true;
    saveError_.reset();
    refresh();
    const PlanRouterData data = f.toRouterData(plans_.relayAddress());
    QPointer<PlanDialog> self(this);
    ProfileViewModel* plans = &plans_;
    detach(plan_dialog_detail::runSave(self, plans, plan_, data, listedOn_,
                                       [self, plans](bool ok) {
                                           if (!self) return;
                                           self->saving_ = false;
                                           if (ok) {
                                               self->accept();
                                               return;
                                           }
                                           self->saveError_ = plans->state().error;
                                           self->refresh();
                                       }),
           QStringLiteral("Plans"));
}

void PlanDialog::reject() {
    if (saving_) return;
    QDialog::reject();
}

} // namespace qm
