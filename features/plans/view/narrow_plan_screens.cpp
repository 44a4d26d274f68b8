#include "features/plans/view/narrow_plan_screens.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/routeros/router_error_text.h"
#include "core/utils/failure_text.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/scripts/plans/onlogin_script.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/plans/api/plan_limit_summaries.h"
#include "features/plans/model/plan_texts.h"
#include "features/plans/widgets/plan_delete_dialog.h"
#include "features/plans/widgets/plan_form_parts.h"
#include "features/plans/api/plan_limit_pickers.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace narrow_plans_detail {
namespace {

QWidget* titleBar(const QString& title, QWidget* parent, QToolButton** back, QToolButton** action) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("planTitleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    DesktopTheme::apply(bar, DesktopTheme::Role::accentStrip, {.name = QStringLiteral("planTitleBar")});
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS);
    if (back) {
        *back = new QToolButton(bar);
        (*back)->setObjectName(QStringLiteral("planBack"));
        (*back)->setIcon(bar->style()->standardIcon(QStyle::SP_ArrowBack));
        (*back)->setAutoRaise(true);
        row->addWidget(*back);
    }
    auto* label = plainLabel(title, QString(), PlainLabelLook{.parent = bar});
    label->setObjectName(QStringLiteral("planTitle"));
    DesktopTheme::apply(label, DesktopTheme::Role::titleBarText);
    row->addWidget(label, 1);
    if (action) {
        *action = new QToolButton(bar);
        (*action)->setAutoRaise(true);
        row->addWidget(*action);
    }
    return bar;
}

QString numberText(qint64 n) { return QString::number(std::max<qint64>(0, n)); }

// Digits as the name writes numbers: "0500" is "500", "000" is "0".
QString withoutLeadingZeros(QString digits) {
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) digits.remove(0, 1);
    return digits;
}

QString spanFields(const DurationSpan& s) {
    return QStringList{numberText(s.months), numberText(s.days), numberText(s.hours), numberText(s.minutes)}.join(
        QLatin1Char(':'));
}

QCoro::Task<> saveScreen(QPointer<AddProfileScreen> screen, ProfileViewModel* plans, std::optional<QString> id,
                         PlanRouterData record, QString listedOn, std::optional<Profile> opened) {
    bool ok = false;
    std::optional<QString> failure;
    try {
        if (id)
            ok = co_await plans->updateProfile(*id, record, listedOn, opened);
        else
            ok = co_await plans->createProfile(record, listedOn);
    } catch (const TimeoutException&) {
        // A time-out has its own text.
        failure = AppLocalizations::current().text("plansTimedOut");
    } catch (...) {
        // Any other failure is the router's words, summarised.
        failure = routerErrorSummary(failureText(std::current_exception()));
    }
    if (failure) plans->setError(failure);
    if (!screen) co_return;
    plans->setLoading(false);
    if (ok) {
        SnackBarOptions options;
        options.backgroundColor = DesktopTheme::success;
        options.duration = std::chrono::seconds(2);
        showFloatingSnackBar(screen, AppLocalizations::current().text("plansUpdated"), options);
        emit screen->closed(true);
    }
}

QCoro::Task<> deleteFlow(QPointer<ProfilesView> view, ProfileViewModel* plans, Profile plan) {
    const std::optional<PlanDeleteResult> result = co_await confirmPlanDelete(view.data(), plans, plan);
    if (!result || !view) co_return;
    SnackBarOptions options;
    options.backgroundColor = result->ok ? DesktopTheme::success : DesktopTheme::error;
    showFloatingSnackBar(view, planDeleteOutcomeText(*result, plan.displayName), options);
    if (result->ok) co_await plans->loadProfiles();
}

} // namespace
} // namespace narrow_plans_detail

// ---------------------------------------------------------------- add or edit

AddProfileScreen::AddProfileScreen(ProfileViewModel& plans, std::optional<QString> planId, QWidget* parent)
    : QWidget(parent), plans_(plans), planId_(std::move(planId)),
      listedOn_(plans.plansRouter() ? plans.plansRouter()->id() : QString()) {
    setObjectName(QStringLiteral("addProfileScreen"));
    duration_ = PlanDuration::fromForm(true, {}, {});
    const auto& l10n = AppLocalizations::current();
    const QString title = l10n.text(planId_ ? "plansEditPlan" : "plansAddPlan");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceNone);
    QToolButton* back = nullptr;
    col->addWidget(narrow_plans_detail::titleBar(title, this, &back, nullptr));
    connect(back, &QToolButton::clicked, this, [this] { emit closed(false); });

    stack_ = new QStackedWidget(this);
    auto* loading = new QWidget(stack_);
    loading->setObjectName(QStringLiteral("addProfileLoading"));
    auto* loadCol = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar(loading);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    loadCol->addWidget(spinner, 0, Qt::AlignCenter);
    stack_->addWidget(loading);

    auto* scroll = new QScrollArea(stack_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* fcol = new QVBoxLayout(form);
    fcol->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);
    fcol->setSpacing(DesktopTheme::spaceSPlus);
    const auto fieldRow = [&](QLineEdit** edit, QLabel** status, const QString& id, const QString& hint) {
        auto* caption = plainLabel(hint, QString(), PlainLabelLook{.parent = form});
        DesktopTheme::apply(caption, DesktopTheme::Role::caption);
        fcol->addWidget(caption);
        auto* row = new QHBoxLayout;
        *edit = new QLineEdit(form);
        (*edit)->setObjectName(id);
        (*edit)->setPlaceholderText(hint);
        row->addWidget(*edit, 1);
        *status = plainLabel(QString(), QString(), PlainLabelLook{.parent = form});
        row->addWidget(*status);
        fcol->addLayout(row);
    };
    fieldRow(&name_, &nameMark_, QStringLiteral("addPlanName"), l10n.text("plansColName"));
    nameError_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true, .parent = form});
    nameError_->setObjectName(QStringLiteral("addPlanNameError"));
    DesktopTheme::apply(nameError_, DesktopTheme::Role::errorText);
    fcol->addWidget(nameError_);
    fieldRow(&price_, &priceMark_, QStringLiteral("addPlanPrice"), l10n.text("plansColPrice"));
    price_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), price_));
    price_->setInputMethodHints(Qt::ImhDigitsOnly);
    speedTile_ = tile(QStringLiteral("addPlanSpeed"), l10n.text("plansSpeedLimit"));
    fcol->addWidget(speedTile_);
    fieldRow(&shared_, &sharedMark_, QStringLiteral("addPlanShared"), l10n.text("plansSharedUsers"));
    shared_->setText(QStringLiteral("1"));
    shared_->setInputMethodHints(Qt::ImhDigitsOnly);
    dataTile_ = tile(QStringLiteral("addPlanData"), l10n.text("plansDataLimit"));
    fcol->addWidget(dataTile_);
    durationTile_ = tile(QStringLiteral("addPlanDuration"), l10n.text("plansColDuration"));
    fcol->addWidget(durationTile_);
    mac_ = new SwitchBox(l10n.text("plansMacBinding"), form);
    mac_->setObjectName(QStringLiteral("addPlanMac"));
    mac_->setChecked(true);
    fcol->addWidget(mac_);
    error_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true, .parent = form});
    error_->setObjectName(QStringLiteral("addPlanError"));
    DesktopTheme::setTextColour(error_, DesktopTheme::error);
    fcol->addWidget(error_);
    save_ = new QPushButton(title, form);
    save_->setObjectName(QStringLiteral("addPlanSave"));
    DesktopTheme::apply(save_, DesktopTheme::Role::saveButton);
    fcol->addWidget(save_);
    fcol->addStretch();
    scroll->setWidget(form);
    stack_->addWidget(scroll);
    col->addWidget(stack_, 1);

    connect(name_, &QLineEdit::textEdited, this, [this] { nameTouched_ = true; });
    for (QLineEdit* e : {name_, price_, shared_}) connect(e, &QLineEdit::textChanged, this, [this] { refresh(); });
    const auto picks = [this](QPushButton* tile, Tile which) {
        connect(tile, &QPushButton::clicked, this, [this, which] {
            detach(pickPlanLimit(QPointer<AddProfileScreen>(this), which), QStringLiteral("Plans"));
        });
    };
    picks(speedTile_, Tile::speed);
    picks(dataTile_, Tile::data);
    picks(durationTile_, Tile::duration);
    connect(save_, &QPushButton::clicked, this, &AddProfileScreen::save);
    connect(&plans_, &ProfileViewModel::changed, this, [this] { refresh(); });
    refresh();
}

QPushButton* AddProfileScreen::tile(const QString& id, const QString& title) {
    auto* button = new QPushButton(this);
    button->setObjectName(id);
    button->setMinimumHeight(48);
    DesktopTheme::apply(button, DesktopTheme::Role::outlineCardButton, {.name = id});
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceXs, DesktopTheme::spaceM, DesktopTheme::spaceXs);
    QLabel* summary = nullptr;
    auto* texts = planTileTexts(id, title, button, &summary);
    texts->addWidget(summary);
    row->addLayout(texts, 1);
    return button;
}

void AddProfileScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (filled_ || !planId_) return;
    filled_ = true;
    QTimer::singleShot(0, this, [this] { fillFromSelected(); });
}

void AddProfileScreen::fillFromSelected() {
    const std::optional<Profile> plan = plans_.state().selected;
    if (!plan) return;
    opened_ = plan;
    plans_.setLoading(true);
    try {
        const QString full = plan->fullName.value_or(QString());
        const QStringList pieces = full.split(QLatin1Char('_'));
        QString price;
        bool mac = true;
        DataLimit data;
        PlanDuration duration = PlanDuration::fromForm(true, {}, {});
        if (pieces.size() >= 2) {
            const QStringList f = pieces.at(1).split(QLatin1Char(':'));
            if (f.size() >= 6) {
                const auto whole = [&](int i) {
                    bool ok = false;
                    const qint64 n = f.value(i).trimmed().toLongLong(&ok);
                    return ok && n > 0 ? n : 0;
                };
                data = DataLimit{whole(0)};
                const bool timePlan = f.at(1) == QLatin1String("1");
                const DurationSpan span{whole(2), whole(3), whole(4), whole(5)};
                const DurationSpan expiry = !timePlan && f.size() >= 12
                                                ? DurationSpan{whole(8), whole(9), whole(10), whole(11)}
                                                : DurationSpan{};
                duration = span.isZero() ? PlanDuration::noLimit() : PlanDuration::fromForm(timePlan, expiry, span);
                mac = f.size() >= 8 && f.at(7) == QLatin1String("1");
                if (f.size() >= 7 && f.at(6) != QLatin1String("0")) price = f.at(6);
            }
        }
        name_->setText(pieces.value(0));
        price_->setText(price);
        shared_->setText(plan->sharedUsers.value_or(QStringLiteral("1")));
        mac_->setChecked(mac);
        data_ = data;
        duration_ = duration;
        speed_ = RateLimit::parse(plan->rateLimit, planSpeedUnitsOf(full));
    } catch (...) {
        // The plan's failure is the list's error.
        plans_.setError(AppLocalizations::current().format(
            "plansLoadFailed", {routerErrorSummary(failureText(std::current_exception()))}));
    }
    plans_.setLoading(false);
    refresh();
}

std::optional<PlanFormError> AddProfileScreen::nameError() const {
    QStringList taken;
    std::optional<QString> current;
    for (const Profile& p : plans_.state().profiles) {
        if (planId_ && p.id == *planId_) continue;
        taken << p.displayName;
    }
    if (planId_ && plans_.state().selected) current = plans_.state().selected->displayName;
    return planNameError(name_->text(), current, taken);
}

QString AddProfileScreen::profileName() const {
    const std::optional<bool> mode = duration_.formMode();
    const DurationSpan span = mode ? duration_.span : DurationSpan{};
    const DurationSpan expiry = mode == false ? duration_.expiry : DurationSpan{};
    const QString price = narrow_plans_detail::withoutLeadingZeros(price_->text().trimmed());
    return name_->text().trimmed() + QLatin1Char('_') + narrow_plans_detail::numberText(data_.mb) + QLatin1Char(':') +
           (mode == true ? QStringLiteral("1") : QStringLiteral("0")) + QLatin1Char(':') +
           narrow_plans_detail::spanFields(span) + QLatin1Char(':') + (price.isEmpty() ? QStringLiteral("0") : price) +
           QLatin1Char(':') + (mac_->isChecked() ? QStringLiteral("1") : QStringLiteral("0")) + QLatin1Char(':') +
           narrow_plans_detail::spanFields(expiry) + planSpeedUnitsSuffix(speed_.speedUnits());
}

void AddProfileScreen::limitsChanged(bool) { refresh(); }

void AddProfileScreen::refresh() {
    const auto& l10n = AppLocalizations::current();
    const ProfileState& s = plans_.state();
    stack_->setCurrentIndex(s.isLoading ? 0 : 1);
    const std::optional<PlanFormError> e = nameError();
    markPlanField(nameMark_, !e);
    nameError_->setText(e && nameTouched_ ? planFormErrorText(l10n, *e, name_->text()) : QString());
    nameError_->setVisible(e && nameTouched_);
    markPlanField(priceMark_, !price_->text().isEmpty());
    markPlanField(sharedMark_, !shared_->text().isEmpty() && shared_->text() != QLatin1String("0"));
    showLimitSummaries();
    error_->setText(s.error.value_or(QString()));
    error_->setVisible(s.error.has_value());
}

void AddProfileScreen::save() {
    if (nameError()) {
        nameTouched_ = true;
        refresh();
        return;
    }
    plans_.setError(std::nullopt);
    plans_.setLoading(true);
    const std::optional<bool> mode = duration_.formMode();
    OnLoginScriptParams params;
    if (mode == true) {
        params.months = narrow_plans_detail::numberText(duration_.span.months);
        params.days = narrow_plans_detail::numberText(duration_.span.days);
        params.hours = narrow_plans_detail::numberText(duration_.span.hours);
        params.minutes = narrow_plans_detail::numberText(duration_.span.minutes);
    } else if (mode == false) {
        params.months = narrow_plans_detail::numberText(duration_.expiry.months);
        params.days = narrow_plans_detail::numberText(duration_.expiry.days);
        params.hours = narrow_plans_detail::numberText(duration_.expiry.hours);
        params.minutes = narrow_plans_detail::numberText(duration_.expiry.minutes);
        params.uptimeLimit = QString::number(duration_.uptimeSeconds());
        params.uptimeMode = QStringLiteral("1");
    }
    params.dataLimit = narrow_plans_detail::numberText(data_.mb);
    params.macBinding = mac_->isChecked();
    params.relayAddress = plans_.relayAddress();
    params.salePush = true;
    const QString script = buildOnLoginScript(params);
    if (script.isEmpty()) {
        plans_.setError(AppLocalizations::current().text("plansScriptEmpty"));
        plans_.setLoading(false);
        return;
    }
    PlanRouterData record;
    record.set(QStringLiteral("name"), profileName());
    record.set(QStringLiteral("rate-limit"), speed_.encode());
    record.set(QStringLiteral("shared-users"), shared_->text().trimmed());
    record.set(QStringLiteral("on-login"), script);
    detach(
        narrow_plans_detail::saveScreen(QPointer<AddProfileScreen>(this), &plans_, planId_, record, listedOn_, opened_),
        QStringLiteral("Plans"));
}

// ---------------------------------------------------------------- list

ProfilesView::ProfilesView(ProfileViewModel& plans, QWidget* parent) : QWidget(parent), plans_(plans) {
    setObjectName(QStringLiteral("profilesView"));
    const auto& l10n = AppLocalizations::current();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);

    auto* list = new QWidget(pages_);
    auto* col = new QVBoxLayout(list);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceNone);
    QToolButton* refresh = nullptr;
    col->addWidget(narrow_plans_detail::titleBar(l10n.text("plansTitle"), list, nullptr, &refresh));
    refresh->setObjectName(QStringLiteral("profilesRefresh"));
    refresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refresh->setToolTip(l10n.text("plansRefresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { detach(plans_.loadProfiles(), QStringLiteral("Plans")); });

    body_ = new QStackedWidget(list);
    auto* loading = new QWidget(body_);
    loading->setObjectName(QStringLiteral("profilesLoading"));
    auto* lc = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar(loading);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    lc->addWidget(spinner, 0, Qt::AlignCenter);
    body_->addWidget(loading);
    auto* errorPage = new QWidget(body_);
    auto* ec = new QVBoxLayout(errorPage);
    ec->addStretch();
    error_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true, .parent = errorPage});
    error_->setObjectName(QStringLiteral("profilesError"));
    error_->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTextColour(error_, DesktopTheme::error);
    ec->addWidget(error_);
    auto* retry = new QPushButton(l10n.text("plansRetry"), errorPage);
    retry->setObjectName(QStringLiteral("profilesRetry"));
    connect(retry, &QPushButton::clicked, this, [this] { detach(plans_.loadProfiles(), QStringLiteral("Plans")); });
    ec->addWidget(retry, 0, Qt::AlignCenter);
    ec->addStretch();
    body_->addWidget(errorPage);
    auto* empty = plainLabel(l10n.text("plansNoProfiles"), QString(), PlainLabelLook{.parent = body_});
    empty->setObjectName(QStringLiteral("profilesEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    body_->addWidget(empty);
    auto* scroll = new QScrollArea(body_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    cardsHost_ = new QWidget(scroll);
    cards_ = new QVBoxLayout(cardsHost_);
    // Room under the last card for the add button that floats over the list.
    constexpr int fabClearance = 72;
    cards_->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM, fabClearance);
    cards_->setSpacing(DesktopTheme::spaceS);
    scroll->setWidget(cardsHost_);
    body_->addWidget(scroll);
    col->addWidget(body_, 1);

    auto* fab = new QPushButton(QStringLiteral("+"), list);
    fab->setObjectName(QStringLiteral("profilesAdd"));
    fab->setToolTip(l10n.text("plansAddPlan"));
    fab->setFixedSize(52, 52);
    DesktopTheme::apply(fab, DesktopTheme::Role::fab);
    connect(fab, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    auto* fabRow = new QHBoxLayout;
    fabRow->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceNone, DesktopTheme::spaceL,
                               DesktopTheme::spaceL);
    fabRow->addStretch();
    fabRow->addWidget(fab);
    col->addLayout(fabRow);
    pages_->addWidget(list);

    connect(&plans_, &ProfileViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

void ProfilesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loadedOnce_) return;
    loadedOnce_ = true;
    QTimer::singleShot(0, this, [this] { detach(plans_.loadProfiles(), QStringLiteral("Plans")); });
}

AddProfileScreen* ProfilesView::editor() const {
    return pages_->count() > 1 ? qobject_cast<AddProfileScreen*>(pages_->widget(1)) : nullptr;
}

void ProfilesView::openEditor(std::optional<Profile> plan) {
    if (AddProfileScreen* old = editor()) {
        pages_->removeWidget(old);
        old->deleteLater();
    }
    plans_.select(plan);
    auto* screen = new AddProfileScreen(plans_, plan ? std::optional<QString>(plan->id) : std::nullopt, pages_);
    connect(screen, &AddProfileScreen::closed, this, [this, screen](bool saved) {
        pages_->setCurrentIndex(0);
        pages_->removeWidget(screen);
        screen->deleteLater();
        if (saved) detach(plans_.loadProfiles(), QStringLiteral("Plans"));
    });
    pages_->addWidget(screen);
    pages_->setCurrentWidget(screen);
}

void ProfilesView::deletePlan(const Profile& plan) {
    detach(narrow_plans_detail::deleteFlow(QPointer<ProfilesView>(this), &plans_, plan), QStringLiteral("Plans"));
}

void ProfilesView::rebuild() {
    const ProfileState& s = plans_.state();
    if (s.isLoading) {
        body_->setCurrentIndex(0);
        return;
    }
    if (s.error) {
        error_->setText(*s.error);
        body_->setCurrentIndex(1);
        return;
    }
    if (s.profiles.isEmpty()) {
        body_->setCurrentIndex(2);
        return;
    }
    body_->setCurrentIndex(3);
    while (QLayoutItem* item = cards_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // A card may be the sender of what rebuilds the list: it goes later, out of the list now.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const auto& l10n = AppLocalizations::current();
    for (const Profile& p : s.profiles) {
        auto* card = new QPushButton(cardsHost_);
        card->setObjectName(QStringLiteral("profileCard"));
        card->setProperty("planId", p.id);
        card->setMinimumHeight(60);
        DesktopTheme::apply(card, DesktopTheme::Role::cardButton, {.name = QStringLiteral("profileCard")});
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceXsPlus, DesktopTheme::spaceS,
                                DesktopTheme::spaceXsPlus);
        auto* icon = new QLabel(card);
        icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogListView).pixmap(20, 20));
        row->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(DesktopTheme::spaceNone);
        auto* title = plainLabel(p.displayName, QString(), PlainLabelLook{.parent = card});
        title->setObjectName(QStringLiteral("profileCardTitle"));
        DesktopTheme::apply(title, DesktopTheme::Role::boldTitle, {.size = 15});
        texts->addWidget(title);
        auto* subtitle = plainLabel(l10n.format("plansId", {p.id}), QString(), PlainLabelLook{.parent = card});
        DesktopTheme::setTextColour(subtitle, DesktopTheme::secondaryText);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        if (!isRouterDefaultPlan(p.displayName)) {
            auto* del = new QToolButton(card);
            del->setObjectName(QStringLiteral("profileCardDelete"));
            del->setIcon(AppIcons::icon(QStringLiteral("delete"), DesktopTheme::error, QStyle::SP_TrashIcon));
            del->setToolTip(l10n.text("plansDelete"));
            del->setAutoRaise(true);
            connect(del, &QToolButton::clicked, this, [this, p] { deletePlan(p); });
            row->addWidget(del);
        }
        connect(card, &QPushButton::clicked, this, [this, p] { openEditor(p); });
        cards_->addWidget(card);
    }
    cards_->addStretch();
}

void registerPlanPages(const std::function<void(QString, std::function<QWidget*(const QVariantMap&)>)>& registerPage,
                       std::function<ProfileViewModel*()> plans, std::function<void()> back) {
    registerPage(QStringLiteral("/profiles"),
                 [plans](const QVariantMap&) -> QWidget* { return new DesktopPhoneFrame(new ProfilesView(*plans())); });
    registerPage(QStringLiteral("/add-profile"), [plans, back](const QVariantMap&) -> QWidget* {
        auto* screen = new AddProfileScreen(*plans(), std::nullopt);
        QObject::connect(screen, &AddProfileScreen::closed, screen, [back](bool) {
            if (back) back();
        });
        return new DesktopPhoneFrame(screen);
    });
}

} // namespace qm
