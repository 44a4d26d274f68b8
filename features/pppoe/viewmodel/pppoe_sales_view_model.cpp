/*
 * Loads one period of payments and their grouped sums from a store, keeps both as last read, and
 * answers the screen's questions from those copies. A change of router or period announces itself
 * with changed() and starts refresh() detached; a change of filter only announces itself, because
 * filters are applied when a getter runs. Loads can overlap across their awaits, so a load takes a
 * number from generation_ and may store its result only while that number is still the newest.
 * After showing what it read, it pushes the payments still pending and counts them again.
 */
#include "features/pppoe/viewmodel/pppoe_sales_view_model.h"

#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/pppoe/pppoe_log.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace qm {

namespace pppoe_sales_detail {
namespace {

// The month name comes from the English locale, whatever the system's is, and is cut to three
// letters: 2026-09-07 gives "7 Sep 2026".
QString dayLabel(const QDate& d) {
    return QStringLiteral("%1 %2 %3")
        .arg(d.day())
        .arg(QLocale(QLocale::English).monthName(d.month()).left(3))
        .arg(d.year());
}

} // namespace
} // namespace pppoe_sales_detail

// clock_ is a reference, so a clock handed in must outlive this object. anchor_ starts at the
// clock's present time, which with the default range makes the first period the current month.
// Nothing is read yet.
PppoeSalesViewModel::PppoeSalesViewModel(PppoeSalesDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()),
      anchor_(clock_.now()) {
    if (deps_.selection)
        connect(deps_.selection, &SelectedRouter::switched, this, &PppoeSalesViewModel::routerSwitched);
}

void PppoeSalesViewModel::routerSwitched() {
    // A load still running is of the old router: its answer is dropped.
    ++generation_;
    // Only what was read is dropped; the chosen period and filters stay and apply to the new
    // router.
    sales_.clear();
    totals_.clear();
    pending_ = 0;
    error_.reset();
    loading_ = false;
    emit changed();
    detach(refresh(), QStringLiteral("PppoeSalesViewModel"));
}

PppoeSalesViewModel::~PppoeSalesViewModel() = default;

// An unset filter lets everything through; when both are set, both must match.
bool PppoeSalesViewModel::passes(const QString& plan, SaleAction action) const {
    return (!planFilter_ || plan == *planFilter_) && (!actionFilter_ || action == *actionFilter_);
}

QList<PppoeSale> PppoeSalesViewModel::visible() const {
    QList<PppoeSale> out;
    for (const PppoeSale& s : sales_)
        if (passes(s.planName, s.action)) out << s;
    return out;
}

// Summed from the groups rather than counted from sales_, because the list is capped: groups of
// 600 and 20 give 620 while the list holds 500.
int PppoeSalesViewModel::count() const {
    qint64 n = 0;
    for (const PppoeSaleGroup& g : totals_)
        if (passes(g.planName, g.action)) n += g.count;
    return int(n);
}

qint64 PppoeSalesViewModel::total() const {
    qint64 sum = 0;
    for (const PppoeSaleGroup& g : totals_)
        if (passes(g.planName, g.action)) sum += g.amount;
    return sum;
}

// The kind filter still applies, so a filter on another kind than created makes this 0.
int PppoeSalesViewModel::newSubscribers() const {
    qint64 n = 0;
    for (const PppoeSaleGroup& g : totals_)
        if (g.action == SaleAction::created && passes(g.planName, g.action)) n += g.count;
    return int(n);
}

// Ignores the filters, so choosing one plan does not take the others out of the answer.
QStringList PppoeSalesViewModel::availablePlans() const {
    QStringList plans;
    for (const PppoeSaleGroup& g : totals_)
        if (!plans.contains(g.planName)) plans << g.planName;
    for (const PppoeSale& s : sales_)
        if (!plans.contains(s.planName)) plans << s.planName;
    std::sort(plans.begin(), plans.end());
    return plans;
}

QString PppoeSalesViewModel::routerName() const {
    const QString name = deps_.routerName ? deps_.routerName() : QString();
    return name.isEmpty() ? QStringLiteral("This router") : name;
}

// With the anchor on 2026-03-15, day starts on the 15th, month on 1 March and year on 1 January.
std::optional<QDate> PppoeSalesViewModel::periodFrom() const {
    const QDate a = anchor_.date();
    switch (range_) {
    case SalesRange::day: return a;
    case SalesRange::month: return QDate(a.year(), a.month(), 1);
    case SalesRange::year: return QDate(a.year(), 1, 1);
    case SalesRange::custom: return customFrom_;
    case SalesRange::all: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QDate> PppoeSalesViewModel::periodTo() const {
    const QDate a = anchor_.date();
    switch (range_) {
    case SalesRange::day: return a;
    // The month's length follows leap years: February 2026 ends on the 28th, February 2028 on the
    // 29th.
    case SalesRange::month: return QDate(a.year(), a.month(), a.daysInMonth());
    case SalesRange::year: return QDate(a.year(), 12, 31);
    case SalesRange::custom: return customTo_;
    case SalesRange::all: return std::nullopt;
    }
    return std::nullopt;
}

QString PppoeSalesViewModel::rangeLabel() const {
    const QDate a = anchor_.date();
    switch (range_) {
    case SalesRange::day: return pppoe_sales_detail::dayLabel(a);
    case SalesRange::month:
        return QLocale(QLocale::English).monthName(a.month()) + QLatin1Char(' ') + QString::number(a.year());
    case SalesRange::year: return QString::number(a.year());
    case SalesRange::custom:
        if (!customFrom_ || !customTo_) return QStringLiteral("custom");
        return pppoe_sales_detail::dayLabel(*customFrom_) + QStringLiteral(" - ") +
               pppoe_sales_detail::dayLabel(*customTo_);
    case SalesRange::all: return QStringLiteral("all time");
    }
    return {};
}

QCoro::Task<> PppoeSalesViewModel::refresh() {
    // The object may be destroyed while an await is pending. self is null then, so it is tested
    // after every await before a member is touched.
    QPointer<PppoeSalesViewModel> self(this);
    // Taken once, so the list, the sums, the pending count and the push concern the same router
    // even if the selection moves meanwhile.
    const QString routerId = deps_.routerId ? deps_.routerId() : QString();
    if (routerId.isEmpty()) {
        sales_.clear();
        totals_.clear();
        error_ = kNoRouter;
        emit changed();
        co_return;
    }
    // The reload started last is the one shown.
    const quint64 mine = ++generation_;
    loading_ = true;
    error_.reset();
    emit changed();
    PppoeSaleStore* store = deps_.store;
    try {
        QList<PppoeSale> listed;
        QList<PppoeSaleGroup> totals;
        int pending = 0;
        if (store) {
            // Both ends are fixed before the first await, so the list and the sums cover the same
            // period even if apply() changes range_ in between.
            const std::optional<QDate> from = periodFrom();
            const std::optional<QDate> to = periodTo();
            listed = co_await store->list(routerId, from, to);
            if (!self) co_return;
            totals = co_await store->totals(routerId, from, to);
            if (!self) co_return;
            pending = co_await store->pendingCount(routerId);
            if (!self) co_return;
        }
        // While load 4 waits, setDay() may start load 5; the answer of 4 then finds generation_ at
        // 5 and is dropped.
        if (mine == generation_) {
            sales_ = std::move(listed);
            totals_ = std::move(totals);
            pending_ = pending;
            loading_ = false;
            emit changed();
        }
        // The payments are already on show while the push runs. The push does not depend on
        // generation_: a superseded load still sends its own router's payments.
        if (store && pending > 0) {
            const int pushed = co_await store->syncPending(routerId);
            if (!self) co_return;
            if (pushed > 0) {
                // With 3 pending and 2 pushed this reads 1. When nothing was pushed, the count
                // shown still holds and no read is made.
                const int left = co_await store->pendingCount(routerId);
                if (!self) co_return;
                if (mine == generation_) {
                    pending_ = left;
                    emit changed();
                }
            }
        }
    } catch (...) {
        // The load's end: its failure becomes the screen's error.
        if (!self) co_return;
        const QString text = dropExceptionPrefix(failureText(std::current_exception()));
        qCWarning(lcPppoe).noquote() << "PppoeSalesViewModel: load failed:" << text;
        if (mine == generation_) {
            error_ = QStringLiteral("Could not load sales: ") + text;
            sales_.clear();
            totals_.clear();
        }
    }
    // Matters after a failure, as a successful load has cleared the flag already. A superseded
    // load leaves it to the newer one.
    if (mine == generation_) loading_ = false;
    emit changed();
}

void PppoeSalesViewModel::apply(SalesRange range, const QDate& date) {
    range_ = range;
    // setAll() passes an invalid date, so the anchor survives a look at all time.
    if (range != SalesRange::all && date.isValid()) anchor_ = QDateTime(date, QTime(0, 0));
    customFrom_.reset();
    customTo_.reset();
    emit changed();
    detach(refresh(), QStringLiteral("PppoeSalesViewModel"));
}

void PppoeSalesViewModel::setDay(const QDate& date) { apply(SalesRange::day, date); }
void PppoeSalesViewModel::setMonth(const QDate& date) { apply(SalesRange::month, date); }
void PppoeSalesViewModel::setYear(const QDate& date) { apply(SalesRange::year, date); }
void PppoeSalesViewModel::setAll() { apply(SalesRange::all, QDate()); }

// The two days may come in either order: 9 March and 5 March give 5 to 9 March. anchor_ does not
// move.
void PppoeSalesViewModel::setCustomRange(const QDate& a, const QDate& b) {
    range_ = SalesRange::custom;
    customFrom_ = std::min(a, b);
    customTo_ = std::max(a, b);
    emit changed();
    detach(refresh(), QStringLiteral("PppoeSalesViewModel"));
}

// No reload is needed: the getters apply the filter to the payments and groups already held.
void PppoeSalesViewModel::setPlanFilter(const std::optional<QString>& plan) {
    planFilter_ = plan;
    emit changed();
}

void PppoeSalesViewModel::setActionFilter(const std::optional<SaleAction>& action) {
    actionFilter_ = action;
    emit changed();
}

} // namespace qm
