/*
 * A desktop page that lists PPPoE subscribers in a table and runs payments, pauses, suspensions,
 * usage resets, disconnects, edits and deletions on the selected one. The view models hold the
 * data: their changed signals lead to rebuild(), which refills toolbar, table and action bar,
 * while the search box, filter and sort write back to the subscriber view model. The page keeps
 * just the selection's username and router id, and live() looks the record up again when needed.
 * Actions are coroutines started through detach(); after waiting they check a QPointer to the page
 * before touching it, and report() shows the outcome.
 */
#include "features/pppoe/view_desktop/pppoe_subscribers_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/pppoe/view_desktop/pppoe_page_parts.h"
#include "features/pppoe/view_desktop/pppoe_subscriber_dialogs.h"
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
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

namespace pppoe_subscribers_page_detail {
namespace {

using pppoe_page::format;
using pppoe_page::toolButton;
using pppoe_page::txt;

// The switch has no default, so a compiler can warn when a new bucket has no label; a value
// outside these cases gives an empty string.
QString bucketLabel(SubscriberBucket b) {
    switch (b) {
    case SubscriberBucket::overdue: return txt("pppoeBucketOverdue");
    case SubscriberBucket::dueSoon: return txt("pppoeBucketDueSoon");
    case SubscriberBucket::active: return txt("pppoeBucketActive");
    case SubscriberBucket::paused: return txt("pppoeBucketPaused");
    case SubscriberBucket::unused: return txt("pppoeBucketUnused");
    }
    return QString();
}

// Overdue and paused customers count as dead, which greys their name in the Customer column.
bool dead(const PppoeSubscriber& s, const QDate& today) {
    const SubscriberBucket b = s.bucket(today);
    return b == SubscriberBucket::overdue || b == SubscriberBucket::paused;
}

QColor statusColour(const PppoeSubscriber& s, const QDate& today) {
    // A data cap or a manual suspension outranks the bucket, so a subscriber whose date is still
    // good but who is capped shows in the error colour, not in green.
    if (s.isDataCapped(today) || s.isManuallySuspended(today)) return DesktopTheme::error;
    switch (s.bucket(today)) {
    case SubscriberBucket::overdue: return DesktopTheme::error;
    case SubscriberBucket::dueSoon: return DesktopTheme::warning;
    case SubscriberBucket::active: return DesktopTheme::success;
    case SubscriberBucket::paused:
    case SubscriberBucket::unused: break;
    }
    return DesktopTheme::neutral;
}

// The Status cell's sign, by the same first rule that holds as its colour.
QString statusIcon(const PppoeSubscriber& s, const QDate& today) {
    if (s.isDataCapped(today)) return QStringLiteral("data_usage");
    if (s.isManuallySuspended(today)) return QStringLiteral("block");
    switch (s.bucket(today)) {
    case SubscriberBucket::overdue: return QStringLiteral("warning");
    case SubscriberBucket::dueSoon: return QStringLiteral("timer");
    case SubscriberBucket::active: return QStringLiteral("wifi");
    case SubscriberBucket::paused: return QStringLiteral("pause");
    case SubscriberBucket::unused: return QStringLiteral("fiber_new");
    }
    return QString();
}

// Follows the order of dueText(): paused and unused rows are never red, even when capped or
// suspended, since their cell then shows the paused or unused text. Otherwise a cap or suspension
// is red, and so is a date already passed: -1 days is red, 0 (due today) is not, and a missing
// date is not.
bool dueRed(const PppoeSubscriber& s, const QDate& today) {
    const SubscriberBucket b = s.bucket(today);
    if (b == SubscriberBucket::paused || b == SubscriberBucket::unused) return false;
    if (s.isDataCapped(today) || s.isManuallySuspended(today)) return true;
    const auto n = s.daysLeft(today);
    return n && *n < 0;
}

// The button starts without a parent; adding it to the bar's layout gives it one, and with it an
// owner.
QPushButton* barButton(const QString& id) {
    auto* b = new QPushButton;
    b->setObjectName(id);
    return b;
}

// 2^62 for undated rows, so they sort last.
constexpr qint64 kNoDue = qint64(1) << 62;

// A plain text column from the medium width on, sorted by its text ignoring case.
DesktopColumn<PppoeSubscriber> mediumTextColumn(const QString& label, QString (*of)(const PppoeSubscriber&)) {
    // `of` is a plain function pointer, so callers can pass a lambda only if it captures nothing.
    // The same function feeds the shown text and the sort key, which keeps the two in step.
    DesktopColumn<PppoeSubscriber> column;
    column.label = label;
    column.flex = 2;
    column.minBreakpoint = Breakpoint::medium;
    column.sortKey = [of](const PppoeSubscriber& s) { return QVariant(of(s).toLower()); };
    column.text = of;
    return column;
}

} // namespace
} // namespace pppoe_subscribers_page_detail

// The first rule that holds gives the text: paused comes before capped, capped before suspended,
// and the date's bucket is used only when none of them applies.
QString PppoeSubscribersDesktopView::statusText(const PppoeSubscriber& s, const QDate& today) {
    using namespace pppoe_subscribers_page_detail;
    if (s.isPaused()) return txt("pppoeBucketPaused");
    if (s.isDataCapped(today)) return txt("pppoeStatusCapped");
    if (s.isManuallySuspended(today)) return txt("pppoeStatusSuspended");
    return bucketLabel(s.bucket(today));
}

QString PppoeSubscribersDesktopView::dueText(const PppoeSubscriber& s, const QDate& today) {
    using namespace pppoe_subscribers_page_detail;
    // Paused and unused are settled first because a count of days would say nothing useful there;
    // a cap or suspension then hides the count too.
    const SubscriberBucket b = s.bucket(today);
    if (b == SubscriberBucket::paused) return txt("pppoeDuePaused");
    if (b == SubscriberBucket::unused) return txt("pppoeDueUnused");
    if (s.isDataCapped(today)) return txt("pppoeStatusCapped");
    if (s.isManuallySuspended(today)) return txt("pppoeStatusSuspended");
    const auto n = s.daysLeft(today);
    // A subscriber without a due date gets an empty cell.
    if (!n) return QString();
    // The sign picks the wording and the number is shown without it: -3 gives "3" in the overdue
    // text, 0 gives the today text, and 5 gives "5" in the days-left text.
    if (*n < 0) return format("pppoeDueAgo", {QString::number(-*n)});
    if (*n == 0) return txt("pppoeDueToday");
    return format("pppoeDueLeft", {QString::number(*n)});
}

// Builds the widgets once and wires them; later changes go through rebuild(), which only refills
// them. Both view models are held by reference, so they must outlive the page.
PppoeSubscribersDesktopView::PppoeSubscribersDesktopView(PppoeSubscriberViewModel& subscribers,
                                                         PppoePlanViewModel& plans, std::function<bool()> mayResetUsage,
                                                         QWidget* parent)
    : QWidget(parent), vm_(subscribers), plans_(plans), mayResetUsage_(std::move(mayResetUsage)) {
    using namespace pppoe_subscribers_page_detail;
    setObjectName(QStringLiteral("pppoeSubscribersPanel"));
    auto* addButton =
        toolButton(this, QStringLiteral("pppoeSubsAdd"), txt("pppoeSubsAdd"), QStyle::SP_FileDialogNewFolder);
    auto* refresh = toolButton(this, QStringLiteral("pppoeSubsRefresh"), txt("pppoeRefresh"), QStyle::SP_BrowserReload);
    connect(addButton, &QToolButton::clicked, this, [this] { detach(add(), QStringLiteral("PppoeSubscribers")); });
    connect(refresh, &QToolButton::clicked, this,
            [this] { detach(vm_.refresh(true), QStringLiteral("PppoeSubscribers")); });

    auto* tools = new QHBoxLayout;
    // The box starts with the view model's current query, set before the signal is connected, so
    // building the page doesn't trigger a new search.
    search_ = new QLineEdit(vm_.query());
    search_->setObjectName(QStringLiteral("pppoeSubsSearch"));
    search_->setPlaceholderText(txt("pppoeSubsSearch"));
    search_->setFixedWidth(300);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { vm_.setQuery(text); });
    tools->addWidget(search_);
    bucket_ = new QComboBox;
    bucket_->setObjectName(QStringLiteral("pppoeSubsBucket"));
    // activated fires only on a user's choice, so rebuildToolbar() can clear and refill this box
    // without changing the filter.
    connect(bucket_, &QComboBox::activated, this, [this](int i) {
        // Entry 0 is "everyone" and clears the filter; the buckets follow from entry 1, so entry 2
        // means kSubscriberBuckets[1]. rebuildToolbar() must add its entries in this same order.
        vm_.setFilter(i <= 0 ? std::nullopt : std::optional<SubscriberBucket>(kSubscriberBuckets[i - 1]));
    });
    tools->addWidget(bucket_);
    sort_ = new QComboBox;
    sort_->setObjectName(QStringLiteral("pppoeSubsSort"));
    // The position in this list is cast straight to SubscriberSort, and rebuildToolbar() casts
    // back, so the order here must match the enumerator values. A new sort has to be added at the
    // same place in both.
    for (const char* key :
         {"pppoeSortUrgency", "pppoeSortDueLatest", "pppoeSortName", "pppoeSortUsername", "pppoeSortPlan"})
        sort_->addItem(txt(key));
    connect(sort_, &QComboBox::activated, this, [this](int i) { vm_.setSort(static_cast<SubscriberSort>(i)); });
    tools->addWidget(sort_);
    table_ = new DesktopTable<PppoeSubscriber>;
    table_->setObjectName(QStringLiteral("pppoeSubsTable"));
    const pppoe_page::ListBody body =
        pppoe_page::listBody(tools, table_, QStringLiteral("pppoeSubsBusy"), QStringLiteral("pppoeSubsBanner"),
                             [this] { detach(vm_.refresh(true), QStringLiteral("PppoeSubscribers")); });
    busy_ = body.busy;
    banner_ = body.strip;

    bar_ = new QFrame;
    bar_->setObjectName(QStringLiteral("pppoeSubsBar"));
    DesktopTheme::apply(bar_, DesktopTheme::Role::quietBox, {.name = QStringLiteral("pppoeSubsBar")});
    auto* row = new QHBoxLayout(bar_);
    barTitle_ = plainLabel(QString(), QStringLiteral("pppoeSubsBarTitle"));
    // The stretch of 1 gives the title the spare width and pushes the buttons to the far end.
    row->addWidget(barTitle_, 1);
    pay_ = barButton(QStringLiteral("pppoeSubsPay"));
    DesktopTheme::apply(pay_, DesktopTheme::Role::filledButton, {.colour = DesktopTheme::success});
    pay_->setIcon(AppIcons::icon(QStringLiteral("payments"), DesktopTheme::onAccent));
    pause_ = barButton(QStringLiteral("pppoeSubsPause"));
    suspend_ = barButton(QStringLiteral("pppoeSubsSuspend"));
    suspend_->setText(txt("pppoeSuspend"));
    suspend_->setIcon(AppIcons::icon(QStringLiteral("block"), DesktopTheme::error));
    reset_ = barButton(QStringLiteral("pppoeSubsReset"));
    reset_->setText(txt("pppoeResetUsage"));
    disconnect_ = barButton(QStringLiteral("pppoeSubsDisconnect"));
    disconnect_->setText(txt("pppoeDisconnect"));
    disconnect_->setIcon(AppIcons::icon(QStringLiteral("link_off"), DesktopTheme::accent));
    disconnect_->setFlat(true);
    // Edit and delete are created with the page as parent, then move to the bar when its layout
    // takes them below.
    edit_ = toolButton(this, QStringLiteral("pppoeSubsEdit"), txt("pppoeEdit"), QStyle::SP_FileDialogDetailedView);
    delete_ = toolButton(this, QStringLiteral("pppoeSubsDelete"), txt("pppoeDelete"), QStyle::SP_TrashIcon);
    delete_->setIcon(AppIcons::icon(QStringLiteral("delete"), DesktopTheme::error, QStyle::SP_TrashIcon));
    // The order of the pairs is also the order of the buttons on the bar.
    const std::pair<QAbstractButton*, SubAction> wired[] = {
        {pay_, SubAction::pay},         {pause_, SubAction::pauseResume},     {suspend_, SubAction::suspend},
        {reset_, SubAction::resetData}, {disconnect_, SubAction::disconnect}, {edit_, SubAction::edit},
        {delete_, SubAction::remove}};
    for (const auto& [button, action] : wired) {
        row->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, [this, action = action] {
            // The record is looked up at the click, so the action works on its latest state rather
            // than on what was there when the row was picked. If the subscriber is gone by then,
            // the click does nothing.
            if (const auto s = live()) runAction(action, *s);
        });
    }
    body.column->addWidget(bar_);

    auto* scaffold = new DesktopScaffold(txt("pppoeSubsTitle"), body.widget, {addButton, refresh});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);
    connect(&vm_, &PppoeSubscriberViewModel::changed, this, [this] { rebuild(); });
    connect(&plans_, &PppoePlanViewModel::changed, this, [this] { rebuild(); });
    // The filter box has no entries, and the table no columns, until this first fill. It shows
    // what the view models already hold; fresh data is asked for in showEvent().
    rebuild();
}

// Loads the data on the first show only, so a page that is never opened asks for nothing. Later
// shows rely on the changed signals and the refresh button.
void PppoeSubscribersDesktopView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (opened_) return;
    // Set before the timer is queued, so hiding and showing the page again at once doesn't start a
    // second load.
    opened_ = true;
    // A zero timer puts the load off until control returns to the event loop, after this show
    // event is handled. With the page as context, the call is dropped if the page is destroyed
    // first.
    QTimer::singleShot(0, this, [this] {
        detach(vm_.refresh(), QStringLiteral("PppoeSubscribers"));
        detach(plans_.refresh(), QStringLiteral("PppoeSubscribers"));
    });
}

// Turns the stored username and router id into the current record, returned as a copy. Both must
// match, so a subscriber with the same name on another router isn't taken for the selected one. It
// searches the full list rather than visible(), so a search or filter that hides the row leaves
// the action bar in place.
std::optional<PppoeSubscriber> PppoeSubscribersDesktopView::live() const {
    if (!selected_) return std::nullopt;
    for (const PppoeSubscriber& s : vm_.subscribers())
        if (s.username == selected_->first && s.routerId == selected_->second) return s;
    return std::nullopt;
}

// Refills the filter box because its labels carry counts that change with the data, then puts both
// boxes back on the view model's current choice.
void PppoeSubscribersDesktopView::rebuildToolbar() {
    using namespace pppoe_subscribers_page_detail;
    building_ = true;
    bucket_->clear();
    bucket_->addItem(txt("pppoeSubsEveryone") + QStringLiteral(" (%1)").arg(vm_.subscribers().size()));
    int current = 0;
    int i = 1;
    for (SubscriberBucket b : kSubscriberBuckets) {
        bucket_->addItem(bucketLabel(b) + QStringLiteral(" (%1)").arg(vm_.countIn(b)));
        // With no filter set, the empty optional equals no bucket and the index stays at 0, the
        // "everyone" entry.
        if (vm_.filter() == b) current = i;
        ++i;
    }
    bucket_->setCurrentIndex(current);
    sort_->setCurrentIndex(static_cast<int>(vm_.sort()));
    busy_->setVisible(vm_.busy());
    building_ = false;
}

void PppoeSubscribersDesktopView::rebuild() {
    using namespace pppoe_subscribers_page_detail;
    rebuildToolbar();
    banner_->show(vm_.error());
    // The day is read once and copied into the column functions, so the status, customer and due
    // cells of one build agree even if they are drawn after midnight.
    const QDate today = vm_.today();
    const QSet<QString> online = vm_.onlineNames();
    const QList<PppoeSubscriber> shown = vm_.visible();
    DesktopTableConfig<PppoeSubscriber> cfg;
    // The rows are those left after search and filter, copied into the table's configuration.
    cfg.rows = std::vector<PppoeSubscriber>(shown.begin(), shown.end());
    cfg.rowHeight = 44;
    const bool busy = vm_.busy();
    cfg.empty = [busy] { return pppoe_page::emptyText(busy, txt("pppoeSubsEmpty"), QStringLiteral("pppoeSubsEmpty")); };
    cfg.onActivate = [this](const PppoeSubscriber& s) {
        // Only the key is stored, not the record, so the next data change can't leave the bar
        // showing an old copy.
        selected_ = std::pair(s.username, s.routerId);
        rebuildActionBar();
    };
    DesktopColumn<PppoeSubscriber> status;
    status.label = txt("pppoeColStatus");
    status.width = 150;
    // Sorts by the bucket's numeric value, so the order of the enumerators decides the order of
    // the rows. A cap or suspension changes the cell's text but not its place.
    status.sortKey = [today](const PppoeSubscriber& s) { return QVariant(static_cast<int>(s.bucket(today))); };
    status.cell = [today](const PppoeSubscriber& s) {
        TableCell cell;
        cell.text = statusText(s, today);
        cell.color = statusColour(s, today);
        cell.icon = AppIcons::icon(statusIcon(s, today), statusColour(s, today));
        return cell;
    };
    DesktopColumn<PppoeSubscriber> customer;
    customer.label = txt("pppoeColCustomer");
    customer.flex = 3;
    customer.sortKey = [](const PppoeSubscriber& s) { return QVariant(s.displayName().toLower()); };
    customer.cell = [today, online](const PppoeSubscriber& s) {
        TableCell cell;
        cell.text = s.displayName();
        // The dot marks a subscriber whose username is among the names online at this build; the
        // set is captured by value.
        if (online.contains(s.username)) cell.dot = DesktopTheme::success;
        cell.color = dead(s, today) ? DesktopTheme::hint : DesktopTheme::text;
        return cell;
    };
    const DesktopColumn<PppoeSubscriber> username =
        mediumTextColumn(txt("pppoeColUsername"), [](const PppoeSubscriber& s) -> QString { return s.username; });
    const DesktopColumn<PppoeSubscriber> plan =
        mediumTextColumn(txt("pppoeColPlans"), [](const PppoeSubscriber& s) -> QString { return s.effectivePlan(); });
    DesktopColumn<PppoeSubscriber> due;
    due.label = txt("pppoeColDue");
    due.width = 130;
    due.sortKey = [](const PppoeSubscriber& s) {
        const auto e = s.expiry();
        // The date becomes milliseconds at the start of its day, about 1.9 * 10^12 for early 2030,
        // far below kNoDue.
        return QVariant(e ? e->startOfDay().toMSecsSinceEpoch() : kNoDue);
    };
    due.cell = [today](const PppoeSubscriber& s) {
        TableCell cell;
        cell.text = dueText(s, today);
        cell.color = dueRed(s, today) ? DesktopTheme::error : DesktopTheme::secondaryText;
        return cell;
    };
    DesktopColumn<PppoeSubscriber> data;
    data.label = txt("pppoeColData");
    data.width = 160;
    data.minBreakpoint = Breakpoint::medium;
    // Sorts by the share of the limit used, not by the amount: 5 of 10 GB ranks above 20 of 100
    // GB.
    data.sortKey = [this](const PppoeSubscriber& s) { return QVariant(vm_.usageFor(s).fraction()); };
    data.cell = [this](const PppoeSubscriber& s) {
        const DataUsage usage = vm_.usageFor(s);
        TableCell cell;
        // A limit below 1 MB means no limit: the cell shows the unlimited text and returns before
        // a bar is set.
        if (usage.limitMb < 1) {
            cell.text = txt("pppoeUnlimited");
            cell.color = DesktopTheme::secondaryText;
            return cell;
        }
        cell.text = usage.meter();
        // The meter's text and, under it, the bar of the same share in the level's colour.
        const double f = usage.fraction();
        TableCell::Bar bar;
        switch (usage.level()) {
        case DataUsageLevel::normal: bar = {f, DesktopTheme::accent, DesktopTheme::accentContainer}; break;
        case DataUsageLevel::warning: bar = {f, DesktopTheme::warning, DesktopTheme::warningTrack}; break;
        case DataUsageLevel::critical: bar = {f, DesktopTheme::error, DesktopTheme::errorTrack}; break;
        }
        // The text takes the bar's fill colour, so both change together when usage reaches the
        // next level.
        cell.color = bar.fill;
        cell.bar = bar;
        return cell;
    };
    DesktopColumn<PppoeSubscriber> phone;
    phone.label = txt("pppoeColPhone");
    phone.flex = 2;
    phone.minBreakpoint = Breakpoint::expanded;
    phone.text = [](const PppoeSubscriber& s) { return s.phone().value_or(QStringLiteral("—")); };
    // The order here is the order of the columns on screen.
    cfg.columns = {status, customer, username, plan, due, data, phone};
    DesktopRowAction<PppoeSubscriber> open;
    open.label = txt("pppoeSubsOpen");
    open.onSelected = [this](const PppoeSubscriber& s) { detach(openDetail(s), QStringLiteral("PppoeSubscribers")); };
    cfg.actions = {open};
    table_->build(std::move(cfg));
    // The selected subscriber may have changed or vanished with the new data, so the bar is
    // refreshed along with the table.
    rebuildActionBar();
}

// Fits the bar to the selected subscriber, or hides it when nothing is selected or the record is
// gone. It runs after a row is picked, after a deletion and at the end of each rebuild.
void PppoeSubscribersDesktopView::rebuildActionBar() {
    using namespace pppoe_subscribers_page_detail;
    const auto s = live();
    bar_->setVisible(s.has_value());
    if (!s) return;
    barTitle_->setText(s->displayName() + QStringLiteral("  ·  ") + s->username);
    pay_->setEnabled(s->isManaged());
    // The label tells what a payment will do. Paused is tested first, so a paused subscriber gets
    // "take payment" even if also cut off; a cut-off one, or one whose preview says renewed, gets
    // "renew"; the rest get "extend".
    if (s->isPaused())
        pay_->setText(txt("pppoeTakePayment"));
    else if (s->isCutOff() || vm_.previewAction(*s) == SaleAction::renewed)
        pay_->setText(txt("pppoeRenew"));
    else
        pay_->setText(txt("pppoeExtend"));
    pause_->setText(s->isPaused() ? txt("pppoeResume") : txt("pppoePause"));
    pause_->setIcon(style()->standardIcon(s->isPaused() ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
    suspend_->setEnabled(s->meta.status() != MetaStatus::expired);
    // Shown only with a data limit of at least 1 MB and when the callback allows it. The callback
    // is tested before the call because calling an empty std::function throws.
    reset_->setVisible(s->dataLimitMb() >= 1 && mayResetUsage_ && mayResetUsage_());
    disconnect_->setVisible(vm_.onlineNames().contains(s->username));
}

// Shows the view model's own notice or error, or a general text when it has none. Call it right
// after the action, before another one can replace that message.
void PppoeSubscribersDesktopView::report(bool ok) {
    using pppoe_page::txt;
    if (ok)
        showAppToast(this, vm_.notice().value_or(txt("pppoeDone")));
    else
        showAppToast(this, vm_.error().value_or(txt("pppoeSomethingWrong")));
}

// Starts the coroutine for an action and returns at once. The coroutines take the subscriber by
// value, which matters because the caller's record is gone before they finish.
void PppoeSubscribersDesktopView::runAction(SubAction action, const PppoeSubscriber& subscriber) {
    const QString where = QStringLiteral("PppoeSubscribers");
    switch (action) {
    case SubAction::pay: detach(renew(subscriber), where); break;
    case SubAction::pauseResume:
    case SubAction::suspend: detach(simple(action, subscriber), where); break;
    case SubAction::disconnect: detach(disconnect(subscriber), where); break;
    case SubAction::edit: detach(edit(subscriber), where); break;
    case SubAction::remove: detach(remove(subscriber), where); break;
    case SubAction::resetData: detach(resetData(subscriber), where); break;
    }
}

// Handles the actions that need no dialog. For pauseResume the direction comes from the record
// passed in: a paused subscriber is resumed, any other is paused.
QCoro::Task<> PppoeSubscribersDesktopView::simple(SubAction action, PppoeSubscriber s) {
    QPointer<PppoeSubscribersDesktopView> self(this);
    bool ok = false;
    if (action == SubAction::suspend)
        ok = co_await vm_.suspend(s);
    else if (s.isPaused())
        ok = co_await vm_.resume(s);
    else
        ok = co_await vm_.pause(s);
    // The page may have been destroyed during the wait; the QPointer is then null and nothing is
    // reported.
    if (self) report(ok);
}

QCoro::Task<> PppoeSubscribersDesktopView::add() {
    QPointer<PppoeSubscribersDesktopView> self(this);
    // A subscriber needs a plan to be put on, so with none for sale the user gets a message
    // instead of a form.
    if (plans_.sellable().isEmpty()) {
        showAppToast(this, pppoe_page::txt("pppoeSubNoPlan"));
        co_return;
    }
    auto* dialog = new PppoeSubscriberDialog(vm_, plans_, std::nullopt, this);
    QPointer<PppoeSubscriberDialog> guard(dialog);
    const int answer = co_await openDialogAndWait(dialog);
    // The dialog is a child of the page and may have gone with it, hence its own guard apart from
    // the page's.
    if (guard) guard->deleteLater();
    // The dialog is accepted only once its save has succeeded, so success can be reported without
    // another call; cancelling shows nothing.
    if (self && answer == QDialog::Accepted) report(true);
}

QCoro::Task<> PppoeSubscribersDesktopView::openDetail(PppoeSubscriber s) {
    QPointer<PppoeSubscribersDesktopView> self(this);
    // The plans the detail's edit and payment choose from, read first when none are.
    if (plans_.plans().isEmpty() && !plans_.busy()) {
        co_await plans_.refresh();
        if (!self) co_return;
    }
    // The edit handler is left empty here because it needs a pointer to the dialog, which exists
    // only after this line.
    auto* dialog = new PppoeDetailDialog(vm_, s, {}, copyText_, this);
    QPointer<PppoeDetailDialog> guard(dialog);
    std::optional<PppoeSubscriber> toEdit;
    // The handler only notes the subscriber and closes the dialog; the edit form opens further
    // down, once the wait has ended, so the two dialogs don't stack.
    dialog->setEditHandler([&toEdit, guard](const PppoeSubscriber& picked) {
        toEdit = picked;
        if (guard) guard->reject();
    });
    co_await openDialogAndWait(dialog);
    if (guard) {
        // The handler refers to toEdit, a local of this coroutine, while deleteLater() keeps the
        // dialog alive until the event loop runs again. Clearing it makes sure it can't write to a
        // variable that has ended.
        guard->setEditHandler({});
        guard->deleteLater();
    }
    if (self && toEdit) runAction(SubAction::edit, *toEdit);
}

// Works like add(), but passes the subscriber so that the form edits it, and doesn't ask for a
// sellable plan first.
QCoro::Task<> PppoeSubscribersDesktopView::edit(PppoeSubscriber s) {
    QPointer<PppoeSubscribersDesktopView> self(this);
    auto* dialog = new PppoeSubscriberDialog(vm_, plans_, s, this);
    QPointer<PppoeSubscriberDialog> guard(dialog);
    const int answer = co_await openDialogAndWait(dialog);
    if (guard) guard->deleteLater();
    if (self && answer == QDialog::Accepted) report(true);
}

QCoro::Task<> PppoeSubscribersDesktopView::remove(PppoeSubscriber s) {
    using pppoe_page::format;
    using pppoe_page::txt;
    QPointer<PppoeSubscribersDesktopView> self(this);
    const pppoe_page::ConfirmAsk ask{QStringLiteral("pppoeSubDeleteConfirm"),
                                     format("pppoeSubsDeleteTitle", {s.username}),
                                     txt("pppoeSubsDeleteText"),
                                     txt("pppoeCancel"),
                                     txt("pppoeDelete"),
                                     true};
    const bool yes = co_await pppoe_page::confirm(this, ask);
    // Either a refusal or the loss of the page during the question ends here, before anything is
    // deleted.
    if (!yes || !self) co_return;
    const bool ok = co_await vm_.remove(s);
    if (!self) co_return;
    if (ok) {
        // The selection is dropped only after a successful deletion, which hides the bar; on
        // failure it stays, so the user can try again.
        selected_.reset();
        rebuildActionBar();
    }
    report(ok);
}

// Asks first, then clears the usage through the view model; a refusal ends without a message.
QCoro::Task<> PppoeSubscribersDesktopView::resetData(PppoeSubscriber s) {
    using pppoe_page::format;
    using pppoe_page::txt;
    QPointer<PppoeSubscribersDesktopView> self(this);
    const pppoe_page::ConfirmAsk ask{QStringLiteral("pppoeSubResetConfirm"),
                                     txt("pppoeSubsResetTitle"),
                                     format("pppoeSubsResetText", {s.displayName()}),
                                     txt("pppoeCancel"),
                                     txt("pppoeResetUsage"),
                                     false};
    const bool yes = co_await pppoe_page::confirm(this, ask);
    if (!yes || !self) co_return;
    const bool ok = co_await vm_.resetUsage(s);
    if (self) report(ok);
}

QCoro::Task<> PppoeSubscribersDesktopView::disconnect(PppoeSubscriber s) {
    QPointer<PppoeSubscribersDesktopView> self(this);
    // Finds the session by username in the current list. If several carry that name, the last one
    // is taken.
    std::optional<PppoeSession> session;
    for (const PppoeSession& row : vm_.sessions())
        if (row.name == s.username) session = row;
    // The session may have ended since the button was shown; the user is told so and no request is
    // made.
    if (!session) {
        showAppToast(this, pppoe_page::txt("pppoeSubsSessionEnded"));
        co_return;
    }
    const bool ok = co_await vm_.kick(*session);
    if (self) report(ok);
}

// Takes a payment in two steps: the dialog picks the plan and previews the result, then the view
// model carries it out. Nothing is charged or changed if the dialog is cancelled.
QCoro::Task<> PppoeSubscribersDesktopView::renew(PppoeSubscriber s) {
    QPointer<PppoeSubscribersDesktopView> self(this);
    std::optional<PppoePlan> current;
    // A plan name alone isn't enough, since another router may have a plan of the same name; the
    // router id must match too.
    for (const PppoePlan& p : plans_.visiblePlans())
        if (p.name == s.effectivePlan() && p.routerId == s.routerId) current = p;
    // The dialog needs the current plan as its starting point, so without it the payment stops
    // with a message naming the plan.
    if (!current) {
        showAppToast(this, pppoe_page::format("pppoeSubsPlanMissing", {s.effectivePlan()}));
        co_return;
    }
    auto* dialog = new PppoeRenewDialog(vm_, plans_, s, *current, this);
    QPointer<PppoeRenewDialog> guard(dialog);
    const int answer = co_await openDialogAndWait(dialog);
    if (!self || !guard || answer != QDialog::Accepted) {
        if (guard) guard->deleteLater();
        co_return;
    }
    // Copied before the dialog is released: chosen() returns a reference into the dialog, which
    // can be deleted while the renewal below is awaited.
    const PppoePlan chosen = guard->chosen();
    guard->deleteLater();
    const bool ok = co_await vm_.renew(s, chosen);
    if (self) report(ok);
}

} // namespace qm
