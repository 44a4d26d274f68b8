/*
 * Shows the PPPoE plans in a filterable table and lets the user add, edit and delete them through
 * a dialog. Data comes from PppoePlanViewModel: its changed signal runs the view's rebuild(),
 * which reads the plans, busy state and error again and hands the table a fresh configuration.
 * User actions go the other way, through detached coroutines that wait for a dialog and then for
 * the view model. Either wait can outlast the widget, so each coroutine checks a QPointer before
 * touching members again. Plans whose kind is not MetaKind::plan are listed but can't be changed
 * here.
 */
#include "features/pppoe/view_desktop/pppoe_plans_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/pppoe/view_desktop/pppoe_page_parts.h"
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace pppoe_plans_page_detail {
namespace {

using pppoe_page::toolButton;
using pppoe_page::txt;

const QString kDash = QStringLiteral("—");

// The test that decides what may be changed: unmanaged plans show dashes for price, period and
// data, and edit() and remove() turn them away.
bool managed(const PppoePlan& p) { return p.meta.kind() == MetaKind::plan; }

// A managed plan without a stored cycle is shown as 30 days. This is for the table only; the
// dialog reads the stored cycle itself.
BillingCycle cycleOf(const PppoePlan& p) { return p.meta.cycle().value_or(BillingCycle(30, CycleUnit::days)); }

// A managed plan without a price reads as 0, while the dash is kept for unmanaged plans.
QString priceText(const PppoePlan& p) { return managed(p) ? QString::number(p.meta.price().value_or(0)) : kDash; }

QString dataText(const PppoePlan& p) {
    if (!managed(p)) return kDash;
    // A limit of 0 means no limit, not an empty allowance.
    return p.dataLimitMb() > 0 ? DataUsage::formatMb(p.dataLimitMb()) : txt("pppoeUnlimited");
}

// With `digits` the field takes whole numbers from 0 to 2,000,000,000, a bound that still fits the
// validator's int. The validator lets the field be empty while typing, so the code that reads it
// must still handle text that isn't a number.
QLineEdit* field(const QString& id, const QString& hint = QString(), bool digits = false) {
    auto* f = new QLineEdit;
    f->setObjectName(id);
    f->setPlaceholderText(hint);
    if (digits) f->setValidator(new QIntValidator(0, 2'000'000'000, f));
    return f;
}

} // namespace
} // namespace pppoe_plans_page_detail

// One form for both jobs: with a `plan` it edits that plan, without one it creates a new one.
// `plans` is kept by reference and must outlive the dialog. `today` is fixed when the dialog
// opens, so the due line counts from the same day throughout.
PppoePlanDialog::PppoePlanDialog(PppoePlanViewModel& plans, std::optional<PppoePlan> plan, QDate today, QWidget* parent)
    : QDialog(parent), plans_(plans), plan_(std::move(plan)), today_(today) {
    using namespace pppoe_plans_page_detail;
    setObjectName(QStringLiteral("pppoePlanDialog"));
    setWindowTitle(plan_ ? txt("pppoePlanEdit") : txt("pppoePlanAdd"));
    setMinimumWidth(520);
    auto* col = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = field(QStringLiteral("pppoePlanName"));
    form->addRow(txt("pppoePlanName"), name_);
    if (plan_) {
        name_->setText(plan_->name);
        // The name can't be changed on an existing plan, which is why save() passes no name to
        // update().
        name_->setEnabled(false);
        auto* note = plainLabel(txt("pppoePlanNameFixed"), QStringLiteral("pppoePlanNameFixed"));
        DesktopTheme::setTextColour(note, DesktopTheme::secondaryText);
        form->addRow(QString(), note);
    }
    download_ = field(QStringLiteral("pppoePlanDownload"), txt("pppoePlanSpeedHint"));
    upload_ = field(QStringLiteral("pppoePlanUpload"), txt("pppoePlanSpeedHint"));
    auto* speeds = new QHBoxLayout;
    speeds->addWidget(plainLabel(txt("pppoePlanDownloadLabel")));
    speeds->addWidget(download_);
    speeds->addWidget(plainLabel(txt("pppoePlanUploadLabel")));
    speeds->addWidget(upload_);
    form->addRow(speeds);
    data_ = field(QStringLiteral("pppoePlanData"), txt("pppoePlanDataHint"), true);
    dataUnit_ = new QComboBox;
    dataUnit_->setObjectName(QStringLiteral("pppoePlanDataUnit"));
    // The order matters: dataLimitMb() reads index 0 as MB and anything else as GB. A new plan
    // starts on GB.
    dataUnit_->addItem(QStringLiteral("MB"));
    dataUnit_->addItem(QStringLiteral("GB"));
    dataUnit_->setCurrentIndex(1);
    auto* dataRow = new QHBoxLayout;
    dataRow->addWidget(data_, 1);
    dataRow->addWidget(dataUnit_);
    form->addRow(txt("pppoePlanDataLabel"), dataRow);
    price_ = field(QStringLiteral("pppoePlanPrice"), QString(), true);
    count_ = field(QStringLiteral("pppoePlanEvery"), QString(), true);
    count_->setFixedWidth(96);
    // A new plan starts at 30 days, since the unit box below begins on its first item. Editing
    // replaces both values when the plan has a cycle.
    count_->setText(QStringLiteral("30"));
    unit_ = new QComboBox;
    unit_->setObjectName(QStringLiteral("pppoePlanCycleUnit"));
    // cycle() relies on this order: index 1 is months, anything else is days.
    unit_->addItem(txt("pppoePlanDays"));
    unit_->addItem(txt("pppoePlanMonths"));
    auto* priceRow = new QHBoxLayout;
    priceRow->addWidget(price_, 1);
    priceRow->addWidget(plainLabel(txt("pppoePlanEveryLabel")));
    priceRow->addWidget(count_);
    priceRow->addWidget(unit_);
    form->addRow(txt("pppoePlanPriceLabel"), priceRow);
    col->addLayout(form);
    due_ = plainLabel(QString(), QStringLiteral("pppoePlanDue"));
    DesktopTheme::setTextColour(due_, DesktopTheme::secondaryText);
    col->addWidget(due_);
    const pppoe_page::FormFoot foot = pppoe_page::formFoot(col, QStringLiteral("pppoePlan"));
    error_ = foot.error;
    cancel_ = foot.cancel;
    save_ = foot.save;
    save_->setDefault(true);

    if (plan_) {
        const QString rate = plan_->rateLimit;
        // The rate is stored as upload/download, the reverse of the field order on screen:
        // "5M/10M" fills upload with 5M and download with 10M. A rate without a slash, such as
        // "5M", fills upload only.
        upload_->setText(rate.section(QLatin1Char('/'), 0, 0));
        download_->setText(rate.contains(QLatin1Char('/')) ? rate.section(QLatin1Char('/'), 1, 1) : QString());
        // The stored limit is in MB; it is split into an amount and the unit that suits it, so
        // both the field and the unit box have to be set.
        const auto [amount, unit] = DataUsage::splitLimitMb(plan_->dataLimitMb());
        data_->setText(amount);
        dataUnit_->setCurrentIndex(unit == DataUnit::mb ? 0 : 1);
        price_->setText(QString::number(plan_->meta.price().value_or(0)));
        if (const auto c = plan_->meta.cycle()) {
            count_->setText(QString::number(c->count()));
            unit_->setCurrentIndex(c->unit() == CycleUnit::months ? 1 : 0);
        }
    } else {
        name_->setFocus();
    }
    // Connected after the fields are filled, so loading a plan doesn't run rebuild() once per
    // field; the single call at the end sets the first state.
    for (QLineEdit* f : {name_, download_, upload_, data_, price_, count_})
        connect(f, &QLineEdit::textChanged, this, [this] { rebuild(); });
    for (QComboBox* c : {dataUnit_, unit_}) connect(c, &QComboBox::currentIndexChanged, this, [this] { rebuild(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // save() is a coroutine and a click can't wait for it, so it is detached.
    connect(save_, &QPushButton::clicked, this, [this] { detach(save(), QStringLiteral("PppoePlanDialog")); });
    rebuild();
}

// Gives nullopt when the count isn't a number, as with an empty field. A count of 0 still makes a
// cycle, so callers must check the count themselves or leave it to the validation.
std::optional<BillingCycle> PppoePlanDialog::cycle() const {
    bool ok = false;
    const int n = count_->text().trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return BillingCycle(n, unit_->currentIndex() == 1 ? CycleUnit::months : CycleUnit::days);
}

// Gives -1 for text that isn't a number, which keeps an empty price apart from a real 0.
qint64 PppoePlanDialog::priceValue() const {
    bool ok = false;
    const qint64 v = price_->text().trimmed().toLongLong(&ok);
    return ok ? v : -1;
}

qint64 PppoePlanDialog::dataLimitMb() const {
    return DataUsage::parseLimitMb(data_->text(), dataUnit_->currentIndex() == 0 ? DataUnit::mb : DataUnit::gb);
}

// Checks the fields as they stand, with no cached result, so rebuild() and save() judge by the
// same rules. The arguments go in a different order from create() and update(); download and
// upload are both plain texts, so swapping them would still compile.
std::optional<QString> PppoePlanDialog::formError() const {
    return PppoePlanViewModel::validate(cycle(), dataLimitMb(), download_->text().trimmed(), name_->text(),
                                        priceValue(), upload_->text().trimmed());
}

// Brings the due line and the foot in step with the fields. It runs on each field change and on
// both sides of a save, since saving_ also decides which buttons are on.
void PppoePlanDialog::rebuild() {
    const auto c = cycle();
    // A missing or zero count has no due date, so the hint text is shown instead of a date equal
    // to today.
    if (c && c->count() > 0) {
        const QDate due = c->addTo(today_);
        // The line gives the date and the days until it: with today 1 March and a due date of 31
        // March, the number is 30.
        due_->setText(pppoe_page::format("pppoePlanDueLine",
                                         {PppoeSubscriberViewModel::fmt(due), QString::number(today_.daysTo(due))}));
    } else {
        due_->setText(pppoe_page::txt("pppoePlanDueEmpty"));
    }
    pppoe_page::showFormState(error_, cancel_, save_, formError(), saving_);
}

// Runs the create or the update and closes the dialog on success. Entry is refused while the form
// has a problem or a save is already running, so a second call can't send the plan twice.
QCoro::Task<> PppoePlanDialog::save() {
    if (formError() || saving_) co_return;
    QPointer<PppoePlanDialog> self(this);
    // Set before rebuild(), which then turns off both buttons for the length of the wait.
    saving_ = true;
    rebuild();
    const bool ok = plan_ ? co_await plans_.update(*plan_, download_->text().trimmed(), upload_->text().trimmed(),
                                                   priceValue(), cycle(), dataLimitMb())
                          : co_await plans_.create(name_->text(), download_->text().trimmed(),
                                                   upload_->text().trimmed(), priceValue(), cycle(), dataLimitMb());
    // The dialog may be destroyed during the wait; `this` and its members are off limits until
    // this check has passed.
    if (!self) co_return;
    // Cleared before the result is handled, so after a failure the dialog is still open with Save
    // and Cancel working again.
    saving_ = false;
    rebuild();
    pppoe_page::acceptOrTell(this, ok, plans_.error(), pppoe_page::txt("pppoePlanSaveFailed"));
}

// Builds the toolbar, filter and table once; rebuild() only refreshes what they show. `today`
// supplies the date for the dialog, and may be empty, in which case the current date is used. No
// data is requested here: that waits for the first showEvent().
PppoePlansDesktopView::PppoePlansDesktopView(PppoePlanViewModel& plans, std::function<QDate()> today, QWidget* parent)
    : QWidget(parent), plans_(plans), today_(std::move(today)) {
    using namespace pppoe_plans_page_detail;
    setObjectName(QStringLiteral("pppoePlansPanel"));
    add_ = toolButton(this, QStringLiteral("pppoePlansAdd"), txt("pppoePlanAdd"), QStyle::SP_FileDialogNewFolder);
    edit_ = toolButton(this, QStringLiteral("pppoePlansEdit"), txt("pppoePlanEdit"), QStyle::SP_FileDialogDetailedView);
    delete_ = toolButton(this, QStringLiteral("pppoePlansDelete"), txt("pppoeDelete"), QStyle::SP_TrashIcon);
    refresh_ = toolButton(this, QStringLiteral("pppoePlansRefresh"), txt("pppoeRefresh"), QStyle::SP_BrowserReload);
    // An empty spacer that sets Refresh apart from the three buttons that act on plans.
    auto* gap = new QWidget;
    gap->setFixedWidth(DesktopTheme::spaceM);
    connect(add_, &QToolButton::clicked, this, [this] { add(); });
    // The toolbar buttons act on the stored selection, which may be unset, so it is checked before
    // it is dereferenced.
    connect(edit_, &QToolButton::clicked, this, [this] {
        if (selected_) edit(*selected_);
    });
    connect(delete_, &QToolButton::clicked, this, [this] {
        if (selected_) remove(*selected_);
    });
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(plans_.refresh(true), QStringLiteral("Plans")); });

    auto* tools = new QHBoxLayout;
    filter_ = new QLineEdit;
    filter_->setObjectName(QStringLiteral("pppoePlansFilter"));
    filter_->setPlaceholderText(txt("pppoeFilter"));
    filter_->addAction(
        AppIcons::icon(QStringLiteral("search"), DesktopTheme::secondaryText, QStyle::SP_FileDialogContentsView),
        QLineEdit::LeadingPosition);
    filter_->setFixedWidth(260);
    connect(filter_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    tools->addWidget(filter_);
    table_ = new DesktopTable<PppoePlan>;
    table_->setObjectName(QStringLiteral("pppoePlansTable"));
    const pppoe_page::ListBody body =
        pppoe_page::listBody(tools, table_, QStringLiteral("pppoePlansBusy"), QStringLiteral("pppoePlansError"),
                             [this] { detach(plans_.refresh(true), QStringLiteral("Plans")); });
    busy_ = body.busy;
    errorStrip_ = body.strip;

    auto* scaffold = new DesktopScaffold(txt("pppoePlansTitle"), body.widget, {add_, edit_, delete_, gap, refresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);
    // With `this` as the context the connection ends with the view, even though the view model may
    // live on.
    connect(&plans_, &PppoePlanViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

// Loads the plans the first time the page is shown; later shows keep what is there, and Refresh
// asks again.
void PppoePlansDesktopView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (opened_) return;
    // Set before the timer fires, so hiding and showing the page in between doesn't queue a second
    // load.
    opened_ = true;
    // The zero timer puts the load off until control is back in the event loop, outside the show
    // event. It is tied to `this`, so it does nothing if the view is gone by then.
    QTimer::singleShot(0, this, [this] { detach(plans_.refresh(), QStringLiteral("Plans")); });
}

// Matches the filter anywhere in the name, ignoring case and outer spaces: " gold " finds "MyGold
// 10". A blank filter keeps all visible plans, in the view model's order.
QList<PppoePlan> PppoePlansDesktopView::rows() const {
    const QString needle = filter_->text().trimmed().toLower();
    QList<PppoePlan> out;
    for (const PppoePlan& p : plans_.visiblePlans())
        if (needle.isEmpty() || p.name.toLower().contains(needle)) out << p;
    return out;
}

// Redraws the page from the view model, the filter and the selection. The table gets a whole new
// configuration each time, so any change to these three needs a call here to be seen.
void PppoePlansDesktopView::rebuild() {
    using namespace pppoe_plans_page_detail;
    // Edit and Delete need a selected plan that is also managed; selecting an unmanaged row leaves
    // both off.
    const bool pickedManaged = selected_ && managed(*selected_);
    edit_->setEnabled(pickedManaged);
    delete_->setEnabled(pickedManaged);
    busy_->setVisible(plans_.busy());
    errorStrip_->show(plans_.error());

    const QList<PppoePlan> shown = rows();
    DesktopTableConfig<PppoePlan> cfg;
    cfg.rows = std::vector<PppoePlan>(shown.begin(), shown.end());
    cfg.rowHeight = 44;
    cfg.pageSize = 10;
    cfg.pageSizeOptions = {10, 20, 50};
    const bool busy = plans_.busy();
    // `busy` is captured by value, so the empty text reflects the state at this rebuild.
    cfg.empty = [busy] {
        return pppoe_page::emptyText(busy, txt("pppoePlansEmpty"), QStringLiteral("pppoePlansEmpty"));
    };
    // Keeps a copy of the activated plan rather than a pointer into the rows, which are replaced
    // at the next rebuild. The rebuild that follows switches Edit and Delete to suit it.
    cfg.onActivate = [this](const PppoePlan& p) {
        selected_ = p;
        rebuild();
    };
    DesktopColumn<PppoePlan> name;
    name.label = txt("pppoePlanColName");
    name.flex = 3;
    // Lower case keeps capitals from deciding the order: "alpha" comes before "Zed", which a plain
    // comparison would reverse.
    name.sortKey = [](const PppoePlan& p) { return QVariant(p.name.toLower()); };
    name.cell = [](const PppoePlan& p) {
        TableCell cell;
        cell.text = p.name;
        const QColor tone = managed(p) ? DesktopTheme::accent : DesktopTheme::neutral;
        cell.icon = AppIcons::icon(QStringLiteral("list"), tone, QStyle::SP_FileDialogListView);
        cell.color = managed(p) ? DesktopTheme::text : DesktopTheme::secondaryText;
        return cell;
    };
    DesktopColumn<PppoePlan> price;
    price.label = txt("pppoePlanColPrice");
    price.flex = 2;
    price.numeric = true;
    // Sorts by the number rather than the shown text, so 900 stays below 1000. Unmanaged plans
    // count as -1, which keeps them apart from managed plans priced 0.
    price.sortKey = [](const PppoePlan& p) { return QVariant(managed(p) ? p.meta.price().value_or(0) : qint64(-1)); };
    price.text = [](const PppoePlan& p) { return priceText(p); };
    DesktopColumn<PppoePlan> period;
    period.label = txt("pppoePlanColPeriod");
    period.flex = 2;
    period.minBreakpoint = Breakpoint::medium;
    period.text = [](const PppoePlan& p) { return managed(p) ? cycleOf(p).label() : kDash; };
    DesktopColumn<PppoePlan> data;
    data.label = txt("pppoePlanColData");
    data.flex = 2;
    data.minBreakpoint = Breakpoint::medium;
    data.text = [](const PppoePlan& p) { return dataText(p); };
    DesktopColumn<PppoePlan> rate;
    rate.label = txt("pppoePlanColRate");
    rate.flex = 2;
    rate.minBreakpoint = Breakpoint::expanded;
    rate.text = [](const PppoePlan& p) { return p.speed().summary(kDash, txt("pppoeUnlimited")); };
    DesktopColumn<PppoePlan> status;
    status.label = txt("pppoePlanColStatus");
    status.flex = 3;
    status.minBreakpoint = Breakpoint::medium;
    // Unmanaged plans get a lock icon and a fainter colour, which tells the user why Edit and
    // Delete are off for them.
    status.cell = [](const PppoePlan& p) {
        TableCell cell;
        if (managed(p)) {
            cell.text = txt("pppoePlanManaged");
            cell.color = DesktopTheme::secondaryText;
        } else {
            cell.text = txt("pppoePlanLocked");
            cell.icon = AppIcons::icon(QStringLiteral("lock"), DesktopTheme::hint, QStyle::SP_MessageBoxWarning);
            cell.color = DesktopTheme::hint;
        }
        return cell;
    };
    cfg.columns = {name, price, period, data, rate, status};
    DesktopRowAction<PppoePlan> editAction;
    editAction.label = txt("pppoePlanEdit");
    editAction.icon = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    // Row actions pass their own row's plan and don't touch the selection. They are set for the
    // table as a whole, unmanaged rows included, so the check inside edit() and remove() is what
    // stops those.
    editAction.onSelected = [this](const PppoePlan& p) { edit(p); };
    DesktopRowAction<PppoePlan> deleteAction;
    deleteAction.label = txt("pppoeDelete");
    deleteAction.icon = style()->standardIcon(QStyle::SP_TrashIcon);
    deleteAction.destructive = true;
    deleteAction.onSelected = [this](const PppoePlan& p) { remove(p); };
    cfg.actions = {editAction, deleteAction};
    table_->build(std::move(cfg));
}

void PppoePlansDesktopView::add() { detach(openDialog(std::nullopt), QStringLiteral("Plans")); }

// The managed check is repeated here because the row actions don't go through the toolbar buttons
// that rebuild() turns off.
void PppoePlansDesktopView::edit(const PppoePlan& plan) {
    if (!pppoe_plans_page_detail::managed(plan)) return;
    detach(openDialog(plan), QStringLiteral("Plans"));
}

void PppoePlansDesktopView::remove(const PppoePlan& plan) {
    if (!pppoe_plans_page_detail::managed(plan)) return;
    detach(runDelete(plan), QStringLiteral("Plans"));
}

// Opens the form and reports success; the dialog does the saving itself, so Accepted means the
// plan is already stored. `plan` is taken by value because the caller's reference may be gone once
// the coroutine is suspended.
QCoro::Task<> PppoePlansDesktopView::openDialog(std::optional<PppoePlan> plan) {
    QPointer<PppoePlansDesktopView> self(this);
    const bool adding = !plan;
    // The date is asked for at each opening, so a page left open overnight still counts from the
    // right day. As a child of the view, the dialog is destroyed with it.
    auto* dialog = new PppoePlanDialog(plans_, std::move(plan), today_ ? today_() : QDate::currentDate(), this);
    QPointer<PppoePlanDialog> guard(dialog);
    const int answer = co_await openDialogAndWait(dialog);
    if (guard) guard->deleteLater();
    // No toast after a cancel, and none when the view itself went away during the wait.
    if (!self || answer != QDialog::Accepted) co_return;
    const QString done = adding ? pppoe_page::txt("pppoePlanCreated") : pppoe_page::txt("pppoePlanUpdated");
    showAppToast(this, done);
}

// Asks first, then deletes. `plan` is a copy, so it stays valid through both waits even if the
// selection changes or the table is rebuilt.
QCoro::Task<> PppoePlansDesktopView::runDelete(PppoePlan plan) {
    QPointer<PppoePlansDesktopView> self(this);
    const pppoe_page::ConfirmAsk ask{QStringLiteral("pppoePlanDeleteConfirm"),
                                     pppoe_page::txt("pppoePlanDeleteTitle"),
                                     pppoe_page::format("pppoePlanDeleteText", {plan.name}),
                                     pppoe_page::txt("pppoeCancel"),
                                     pppoe_page::txt("pppoeDelete"),
                                     true};
    const bool yes = co_await pppoe_page::confirm(this, ask);
    // The view is checked after each of the two waits, as it could be destroyed during either one.
    if (!yes || !self) co_return;
    const bool ok = co_await plans_.remove(plan);
    if (!self) co_return;
    if (ok) {
        // The deleted plan must not stay selected; clearing it before rebuild() turns Edit and
        // Delete off.
        selected_.reset();
        rebuild();
        showAppToast(this, pppoe_page::txt("pppoePlanDeleted"));
        co_return;
    }
    // After a failure the selection is kept, so the user can try again without picking the row
    // anew.
    showAppToast(this, plans_.error().value_or(pppoe_page::txt("pppoePlanDeleteFailed")));
}

} // namespace qm
