#include "features/plans/view_desktop/hotspot_plans_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/utils/async.h"
#include "core/utils/plan_limits.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/plans/api/plan_limit_summaries.h"
#include "features/plans/model/plan_texts.h"
#include "features/plans/view_desktop/plan_dialog.h"
#include "features/plans/widgets/plan_delete_dialog.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "l10n/app_localizations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace plans_page_detail {
namespace {

const QString kDash = QStringLiteral("—");

// What a row shows, from its profile name.
struct PlanRowValues {
    bool managed = false;
    qint64 price = -1;
    PlanLimits limits;
    bool macBinding = false;
    RateLimit speed;
};

PlanRowValues valuesOf(const Profile& p) {
    PlanRowValues v;
    const QString name = p.fullName.value_or(QString());
    v.managed = isManagedPlanName(p.fullName);
    if (v.managed) {
        const QStringList fields = name.mid(name.indexOf(QLatin1Char('_')) + 1).split(QLatin1Char(':'));
        bool ok = false;
        const qint64 price = fields.value(6).trimmed().toLongLong(&ok);
        v.price = ok ? price : 0;
        v.macBinding = fields.size() > 7 && fields.at(7).trimmed() == QLatin1String("1");
        v.limits = parsePlanLimits(name);
    }
    v.speed = RateLimit::parse(p.rateLimit, planSpeedUnitsOf(name));
    return v;
}

TableCell nameCell(const Profile& p) {
    const bool managed = isManagedPlanName(p.fullName);
    TableCell cell;
    cell.text = p.displayName;
    cell.dot = managed ? DesktopTheme::accent : DesktopTheme::hint;
    cell.color = managed ? DesktopTheme::text : DesktopTheme::secondaryText;
    return cell;
}

QString durationText(const AppLocalizations& l10n, const PlanRowValues& v) {
    if (!v.managed) return kDash;
    if (v.limits.windowSeconds < 1) return l10n.text("plansNoTimeLimit");
    return planSpanText(v.limits.windowSeconds);
}

TableCell durationCell(const AppLocalizations& l10n, const Profile& p) {
    const PlanRowValues v = valuesOf(p);
    TableCell cell;
    cell.text = durationText(l10n, v);
    const bool none = v.managed && v.limits.windowSeconds < 1;
    if (none || !v.managed) cell.color = DesktopTheme::secondaryText;
    if (v.managed && !none) {
        cell.icon = AppIcons::icon(v.limits.timePlan ? QStringLiteral("schedule") : QStringLiteral("hourglass_empty"),
                                   DesktopTheme::secondary);
        cell.tooltip = l10n.text(v.limits.timePlan ? "plansTimeLimit" : "plansUptimeLimit");
    }
    return cell;
}

TableCell statusCell(const AppLocalizations& l10n, const Profile& p) {
    const PlanRowValues v = valuesOf(p);
    TableCell cell;
    QString icon;
    QColor colour;
    if (!v.managed) {
        icon = QStringLiteral("lock");
        cell.text = l10n.text("plansLocked");
        cell.tooltip = l10n.text("plansLockedTooltip");
        colour = DesktopTheme::hint;
    } else if (v.macBinding) {
        icon = QStringLiteral("person");
        cell.text = l10n.text("plansLockedFirstDevice");
        colour = DesktopTheme::success;
    } else {
        icon = QStringLiteral("devices");
        cell.text = l10n.text("plansAnyDevice");
        colour = DesktopTheme::secondaryText;
    }
    cell.icon = AppIcons::icon(icon, colour);
    cell.color = v.managed ? DesktopTheme::text : colour;
    return cell;
}

QWidget* emptyView(const AppLocalizations& l10n) {
    auto* label = plainLabel(l10n.text("plansNoProfiles"));
    label->setObjectName(QStringLiteral("plansEmpty"));
    label->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTextColour(label, DesktopTheme::secondaryText);
    return label;
}

QCoro::Task<> openPlanDialog(QPointer<HotspotPlansDesktopView> page, ProfileViewModel* plans,
                             std::optional<Profile> plan) {
    auto* dialog = new PlanDialog(*plans, std::move(plan), page);
    QPointer<PlanDialog> guard(dialog);
    const int answer = co_await openDialogAndWait(dialog);
    if (guard) guard->deleteLater();
    if (answer != QDialog::Accepted || !page) co_return;
    showAppToast(page, AppLocalizations::current().text("plansUpdated"));
    co_await plans->loadProfiles();
}

QCoro::Task<> runDelete(QPointer<HotspotPlansDesktopView> page, ProfileViewModel* plans, Profile plan,
                        std::function<void()> deleted) {
    const std::optional<PlanDeleteResult> result = co_await confirmPlanDelete(page.data(), plans, plan);
    if (!result || !page) co_return;
    if (result->ok) deleted();
    showAppToast(page, planDeleteOutcomeText(*result, plan.displayName));
    if (result->ok) co_await plans->loadProfiles();
}

} // namespace
} // namespace plans_page_detail

HotspotPlansDesktopView::HotspotPlansDesktopView(ProfileViewModel& plans, QWidget* parent)
    : QWidget(parent), plans_(plans) {
    setObjectName(QStringLiteral("hotspotPlansPanel"));
    const auto& l10n = AppLocalizations::current();

    toolAdd_ = toolButton(QStringLiteral("plansToolAdd"), l10n.text("plansAddPlan"), QStyle::SP_FileDialogNewFolder);
    toolEdit_ =
        toolButton(QStringLiteral("plansToolEdit"), l10n.text("plansEditPlan"), QStyle::SP_FileDialogDetailedView);
    toolDelete_ = toolButton(QStringLiteral("plansToolDelete"), l10n.text("plansDelete"), QStyle::SP_TrashIcon);
    toolRefresh_ = toolButton(QStringLiteral("plansToolRefresh"), l10n.text("plansRefresh"), QStyle::SP_BrowserReload);
    auto* gap = new QWidget;
    gap->setFixedWidth(12);
    connect(toolAdd_, &QToolButton::clicked, this, &HotspotPlansDesktopView::addPlan);
    connect(toolEdit_, &QToolButton::clicked, this, [this] {
        if (const auto p = selectedPlan()) editPlan(*p);
    });
    connect(toolDelete_, &QToolButton::clicked, this, [this] {
        if (const auto p = selectedPlan()) deletePlan(*p);
    });
    connect(toolRefresh_, &QToolButton::clicked, this,
            [this] { detach(plans_.loadProfiles(), QStringLiteral("Plans")); });

    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    col->setSpacing(DesktopTheme::spaceS);

    auto* top = new QHBoxLayout;
    filter_ = new QLineEdit(body);
    filter_->setObjectName(QStringLiteral("plansFilter"));
    filter_->setPlaceholderText(l10n.text("plansFilter"));
    filter_->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
    filter_->setMaximumWidth(280);
    connect(filter_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    top->addWidget(filter_);
    count_ = plainLabel(QString(), QString(), PlainLabelLook{.parent = body});
    count_->setObjectName(QStringLiteral("plansCount"));
    DesktopTheme::setTextColour(count_, DesktopTheme::secondaryText);
    top->addWidget(count_);
    busy_ = new QProgressBar(body);
    busy_->setObjectName(QStringLiteral("plansBusy"));
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(18, 18);
    top->addWidget(busy_);
    top->addStretch();
    addButton_ =
        new QPushButton(style()->standardIcon(QStyle::SP_FileDialogNewFolder), l10n.text("plansAddPlan"), body);
    addButton_->setObjectName(QStringLiteral("plansAddButton"));
    DesktopTheme::apply(addButton_, DesktopTheme::Role::accentButton, {.colour = DesktopTheme::hint});
    connect(addButton_, &QPushButton::clicked, this, &HotspotPlansDesktopView::addPlan);
    top->addWidget(addButton_);
    col->addLayout(top);

    errorBar_ = new QFrame(body);
    errorBar_->setObjectName(QStringLiteral("plansErrorBar"));
    DesktopTheme::apply(errorBar_, DesktopTheme::Role::outlineBox,
                        {.name = QStringLiteral("plansErrorBar"), .colour = DesktopTheme::error});
    auto* errRow = new QHBoxLayout(errorBar_);
    auto* errIcon = new QLabel(errorBar_);
    errIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(18, 18));
    errRow->addWidget(errIcon);
    errorText_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true, .parent = errorBar_});
    errorText_->setObjectName(QStringLiteral("plansErrorText"));
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DesktopTheme::apply(errorText_, DesktopTheme::Role::errorBarText);
    errRow->addWidget(errorText_, 1);
    auto* retry = new QPushButton(l10n.text("plansRetry"), errorBar_);
    retry->setObjectName(QStringLiteral("plansRetry"));
    connect(retry, &QPushButton::clicked, this, [this] { detach(plans_.loadProfiles(), QStringLiteral("Plans")); });
    errRow->addWidget(retry);
    col->addWidget(errorBar_);

    auto* divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    DesktopTheme::setTextColour(divider, DesktopTheme::outline);
    col->addWidget(divider);

    stack_ = new QStackedWidget(body);
    auto* loading = new QWidget(stack_);
    loading->setObjectName(QStringLiteral("plansLoading"));
    auto* loadCol = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar(loading);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    loadCol->addStretch();
    loadCol->addWidget(spinner, 0, Qt::AlignCenter);
    loadCol->addStretch();
    stack_->addWidget(loading);
    table_ = new DesktopTable<Profile>(stack_);
    table_->setObjectName(QStringLiteral("plansTable"));
    stack_->addWidget(table_);
    col->addWidget(stack_, 1);

    auto* scaffold =
        new DesktopScaffold(l10n.text("plansTitle"), body, {toolAdd_, toolEdit_, toolDelete_, gap, toolRefresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);

    connect(&plans_, &ProfileViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

QToolButton* HotspotPlansDesktopView::toolButton(const QString& id, const QString& tooltip,
                                                 QStyle::StandardPixmap icon) {
    auto* button = new QToolButton;
    button->setObjectName(id);
    button->setToolTip(tooltip);
    button->setIcon(style()->standardIcon(icon));
    button->setAutoRaise(true);
    return button;
}

void HotspotPlansDesktopView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loadedOnce_) return;
    loadedOnce_ = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] { detach(plans_.loadProfiles(), QStringLiteral("Plans")); });
}

QList<Profile> HotspotPlansDesktopView::visibleProfiles() const {
    const QString needle = filter_->text().trimmed().toLower();
    QList<Profile> out;
    for (const Profile& p : plans_.state().profiles)
        if (needle.isEmpty() || p.displayName.toLower().contains(needle)) out << p;
    return out;
}

std::optional<Profile> HotspotPlansDesktopView::selectedPlan() const {
    if (!selectedId_) return std::nullopt;
    for (const Profile& p : plans_.state().profiles)
        if (p.id == *selectedId_) return p;
    return std::nullopt;
}

void HotspotPlansDesktopView::rebuild() {
    const auto& l10n = AppLocalizations::current();
    const ProfileState& s = plans_.state();
    const QString listedOn = plans_.plansRouter() ? plans_.plansRouter()->id() : QString();
    // Another router's plans are listed: a plan of the same id there is not the one picked.
    if (selectedId_ && listedOn != selectedOn_) selectedId_.reset();
    const std::optional<Profile> selected = selectedPlan();
    const bool selectedManaged = selected && isManagedPlanName(selected->fullName);
    toolAdd_->setEnabled(!s.isLoading);
    toolRefresh_->setEnabled(!s.isLoading);
    toolEdit_->setEnabled(selectedManaged);
    toolDelete_->setEnabled(selectedManaged);
    addButton_->setEnabled(!s.isLoading);
    busy_->setVisible(s.isLoading);
    errorBar_->setVisible(s.error.has_value());
    errorText_->setText(s.error.value_or(QString()));

    const QList<Profile> rows = visibleProfiles();
    count_->setText(l10n.format("plansCount", {QString::number(rows.size())}));
    stack_->setCurrentIndex(s.isLoading && s.profiles.isEmpty() ? 0 : 1);

    DesktopTableConfig<Profile> cfg;
    cfg.rows = std::vector<Profile>(rows.begin(), rows.end());
    cfg.rowHeight = 44;
    cfg.pageSize = 10;
    cfg.pageSizeOptions = {10, 20, 50};
    cfg.empty = [] { return plans_page_detail::emptyView(AppLocalizations::current()); };
    cfg.onActivate = [this, listedOn](const Profile& p) {
        selectedId_ = p.id;
        selectedOn_ = listedOn;
        rebuild();
    };
    DesktopColumn<Profile> name;
    name.label = l10n.text("plansColName");
    name.flex = 3;
    name.sortKey = [](const Profile& p) { return QVariant(p.displayName.toLower()); };
    name.text = [](const Profile& p) { return p.displayName; };
    name.cell = [](const Profile& p) { return plans_page_detail::nameCell(p); };
    DesktopColumn<Profile> price;
    price.label = l10n.text("plansColPrice");
    price.flex = 2;
    price.numeric = true;
    price.sortKey = [](const Profile& p) { return QVariant(plans_page_detail::valuesOf(p).price); };
    price.text = [](const Profile& p) {
        const plans_page_detail::PlanRowValues v = plans_page_detail::valuesOf(p);
        return v.managed ? QString::number(v.price) + QStringLiteral(" Ks") : plans_page_detail::kDash;
    };
    DesktopColumn<Profile> data;
    data.label = l10n.text("plansColData");
    data.width = 130;
    data.minBreakpoint = Breakpoint::medium;
    data.numeric = true;
    data.sortKey = [](const Profile& p) { return QVariant(plans_page_detail::valuesOf(p).limits.dataMb); };
    data.text = [](const Profile& p) {
        const plans_page_detail::PlanRowValues v = plans_page_detail::valuesOf(p);
        if (!v.managed) return plans_page_detail::kDash;
        if (v.limits.dataMb < 1) return AppLocalizations::current().text("plansUnlimited");
        return DataLimit{v.limits.dataMb}.label();
    };
    DesktopColumn<Profile> duration;
    duration.label = l10n.text("plansColDuration");
    duration.flex = 3;
    duration.minBreakpoint = Breakpoint::medium;
    duration.text = [](const Profile& p) {
        return plans_page_detail::durationText(AppLocalizations::current(), plans_page_detail::valuesOf(p));
    };
    duration.cell = [](const Profile& p) { return plans_page_detail::durationCell(AppLocalizations::current(), p); };
    DesktopColumn<Profile> speed;
    speed.label = l10n.text("plansColSpeed");
    speed.flex = 2;
    speed.minBreakpoint = Breakpoint::expanded;
    speed.text = [](const Profile& p) {
        const RateLimit r = plans_page_detail::valuesOf(p).speed;
        if (!r.download && !r.upload) return plans_page_detail::kDash;
        return rateLimitSummary(AppLocalizations::current(), r);
    };
    DesktopColumn<Profile> shared;
    shared.label = l10n.text("plansColShared");
    shared.width = 100;
    shared.minBreakpoint = Breakpoint::expanded;
    shared.numeric = true;
    shared.text = [](const Profile& p) { return p.sharedUsers.value_or(plans_page_detail::kDash); };
    DesktopColumn<Profile> status;
    status.label = l10n.text("plansColStatus");
    status.width = 230;
    status.minBreakpoint = Breakpoint::medium;
    status.cell = [](const Profile& p) { return plans_page_detail::statusCell(AppLocalizations::current(), p); };
    // Greyed rows for profiles made outside the program.
    for (DesktopColumn<Profile>* c : {&price, &data, &speed, &shared})
        c->tint = [](const Profile& p) -> std::optional<QColor> {
            if (isManagedPlanName(p.fullName)) return std::nullopt;
            return DesktopTheme::secondaryText;
        };
    cfg.columns = {name, price, data, duration, speed, shared, status};

    DesktopRowAction<Profile> edit;
    edit.label = l10n.text("plansEditPlan");
    edit.icon = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    edit.enabledFor = [](const Profile& p) { return isManagedPlanName(p.fullName); };
    edit.onSelected = [this](const Profile& p) { editPlan(p); };
    DesktopRowAction<Profile> remove;
    remove.label = l10n.text("plansDelete");
    remove.icon = style()->standardIcon(QStyle::SP_TrashIcon);
    remove.destructive = true;
    remove.enabledFor = [](const Profile& p) { return isManagedPlanName(p.fullName); };
    remove.onSelected = [this](const Profile& p) { deletePlan(p); };
    cfg.actions = {edit, remove};
    table_->build(std::move(cfg));
}

void HotspotPlansDesktopView::addPlan() {
    if (plans_.state().isLoading) return;
    detach(plans_page_detail::openPlanDialog(QPointer<HotspotPlansDesktopView>(this), &plans_, std::nullopt),
           QStringLiteral("Plans"));
}

void HotspotPlansDesktopView::editPlan(const Profile& plan) {
    if (!isManagedPlanName(plan.fullName)) return;
    detach(plans_page_detail::openPlanDialog(QPointer<HotspotPlansDesktopView>(this), &plans_, plan),
           QStringLiteral("Plans"));
}

void HotspotPlansDesktopView::deletePlan(const Profile& plan) {
    if (!isManagedPlanName(plan.fullName)) return;
    QPointer<HotspotPlansDesktopView> self(this);
    detach(plans_page_detail::runDelete(self, &plans_, plan,
                                        [self] {
                                            if (self) self->selectedId_.reset();
                                        }),
           QStringLiteral("Plans"));
}

} // namespace qm
