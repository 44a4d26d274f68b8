#include "features/diagnose/view/diagnose_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/status_palette.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/kept_place.h"
#include "core/widgets/lifecycle/first_show.h"
#include "features/diagnose/model/diagnose_area_text.h"
#include "features/diagnose/model/diagnose_run_text.h"
#include "features/diagnose/model/diagnose_undo_text.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "features/diagnose/widgets/diagnose_parts.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace diagnose_view_detail {
namespace {

const QString kDot = QStringLiteral(" \u00b7 ");

std::optional<QString> joined(const QStringList& parts, const QString& by) {
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty()) kept << p;
    if (kept.isEmpty()) return std::nullopt;
    return kept.join(by);
}

std::optional<QString> lines(const QStringList& list) { return joined(list, QStringLiteral("\n")); }

using AreaFindings = QStringList (*)(const AppLocalizations&, const DiagnoseFindings&, const std::optional<QString>&);

// The row's detail from its area's findings, and as its note the lines the
// last press's problem adds to them.
void setFindings(DiagnoseStatusRow& row, AreaFindings findings, const AppLocalizations& l, const DiagnoseFindings& f,
                 const std::optional<QString>& problem) {
    const QStringList all = findings(l, f, problem);
    row.detail = lines(all);
    if (!problem) return;
    const QStringList plain = findings(l, f, std::nullopt);
    QStringList added;
    for (const QString& line : all)
        if (!plain.contains(line)) added << line;
    row.note = lines(added);
}

std::optional<QString> pairInfo(const ScriptPairHealth& pair) {
    if (!pair.applies) return std::nullopt;
    const QString& app = pair.version();
    QString version;
    if (pair.comment.isEmpty())
        version = QStringLiteral("version: unstamped (app has ") + app + QLatin1Char(')');
    else if (pair.comment == pair.version())
        version = QStringLiteral("version ") + pair.comment;
    else
        version = QStringLiteral("version ") + pair.comment + QStringLiteral(" \u2192 app has ") + app;
    QStringList parts{version};
    if (const auto schedule = diagnosePairSchedule(pair)) parts << *schedule;
    return joined(parts, kDot);
}

std::optional<QString> pairDetail(const AppLocalizations& l, const DiagnoseFindings& f, const ScriptPairHealth& pair) {
    if (f.scriptsReadFailed) return l.text("diagReadFailed");
    const QStringList found = diagnosePairLines(l, pair);
    if (found.isEmpty()) return std::nullopt;
    QString text = found.join(QStringLiteral("; "));
    if (!pair.onlyStopped()) text += QStringLiteral(" \u2014 press ") + diagnoseButtonLabel(l, f);
    return text;
}

QWidget* badge(const DiagnoseStatusRow& row, const AppLocalizations& l) {
    QString icon;
    QColor colour;
    QString text;
    QString key;
    if (row.neutral) {
        icon = QStringLiteral("do_not_disturb_on");
        colour = StatusPalette::grey;
        text = row.neutralLabel.value_or(QStringLiteral("\u2014"));
        key = QStringLiteral("neutral");
    } else if (row.amber()) {
        icon = QStringLiteral("warning");
        colour = StatusPalette::orange;
        text = l.text("dgsChipWarning");
        key = QStringLiteral("amber");
    } else if (row.healthy) {
        icon = QStringLiteral("check_circle");
        colour = StatusPalette::green;
        text = l.text("dgsChipActive");
        key = QStringLiteral("healthy");
    } else {
        icon = QStringLiteral("error");
        colour = StatusPalette::red;
        text = l.text("dgsChipIssue");
        key = QStringLiteral("issue");
    }
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("diagBadge"));
    box->setProperty("kind", key);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(DesktopTheme::noMargins);
    line->setSpacing(DesktopTheme::spaceXs);
    auto* mark = new QLabel;
    AppIcons::show(mark, icon, 16, colour);
    line->addWidget(mark);
    QLabel* label = diagnosePlain(text, QStringLiteral("diagBadgeText"));
    label->setWordWrap(false);
    DesktopTheme::style(label, DesktopTheme::Type::caption);
    DesktopTheme::setTextColour(label, colour);
    line->addWidget(label);
    return box;
}

} // namespace
} // namespace diagnose_view_detail

namespace dv = diagnose_view_detail;

std::optional<QString> DiagnoseStatusRow::shownDetail() const {
    if ((amber() || !healthy) && detail && !detail->isEmpty()) return detail;
    if (note && !note->isEmpty()) return note;
    return std::nullopt;
}

std::vector<DiagnoseStatusRow> diagnoseStatusRows(const AppLocalizations& l, const DiagnoseFindings& f,
                                                  const DiagnoseRowContext& context) {
    using R = DiagnoseStatusRow;
    const bool unread = f.scriptsReadFailed;
    const QString press = QStringLiteral(" \u2014 press ") + diagnoseButtonLabel(l, f);
    std::vector<R> rows;
    auto add = [&](const QString& title) -> R& {
        R r;
        r.title = title;
        rows.push_back(std::move(r));
        return rows.back();
    };
    auto title = [&](DiagnoseRow row) { return diagnoseRowTitle(l, row); };
    {
        R& r = add(title(DiagnoseRow::core));
        r.healthy = !unread && f.corePair.healthy();
        r.neutral = unread;
        r.info = dv::pairInfo(f.corePair);
        r.detail = dv::pairDetail(l, f, f.corePair);
    }
    {
        R& r = add(title(DiagnoseRow::autoDelete));
        const bool off = autoDeleteSwitchedOff(f);
        r.healthy = !unread && f.autoCleanupHealthy();
        r.neutral = unread || (r.healthy && off);
        if (off) r.neutralLabel = l.text("dgsOff");
        r.warning = f.autoDeleteUpgradeOnly();
        QStringList parts;
        if (const auto info = dv::pairInfo(f.autoDeletePair)) parts << *info;
        if (off) parts << l.text("dgsAutoDeleteOff");
        parts << diagnoseKeepLine(l, f, context.keep);
        r.info = dv::joined(parts, dv::kDot);
        r.detail = dv::pairDetail(l, f, f.autoDeletePair);
        if (!r.detail)
            if (const auto orphan = diagnoseOrphanFinding(f)) r.detail = *orphan + press;
    }
    {
        R& r = add(title(DiagnoseRow::pppoe));
        r.healthy = !unread && f.pppoePair.healthy();
        r.neutral = unread || !f.pppoePair.applies;
        r.info = f.pppoePair.applies ? dv::pairInfo(f.pppoePair) : std::optional<QString>(l.text("dgsNotEnabled"));
        r.detail = dv::pairDetail(l, f, f.pppoePair);
    }
    {
        R& r = add(title(DiagnoseRow::plans));
        r.healthy = !unread && f.profilesHealthy();
        r.neutral = unread;
        r.detail = unread ? std::optional<QString>(l.text("diagReadFailed")) : diagnosePlanLine(l, f);
        if (!unread && r.detail && !f.plansError) *r.detail += QStringLiteral(" \u2014 press Upgrade & Repair");
    }
    {
        R& r = add(title(DiagnoseRow::clock));
        r.healthy = (f.clockSetByHand || f.clockRightByItself()) && f.vouchersNotMoved == 0;
        r.neutral = f.clockSetByHand || f.clockUnread();
        if (f.clockSetByHand) r.neutralLabel = l.text("dgsSetByHand");
        QStringList parts;
        if (f.clockUnread())
            parts << l.text("diagReadFailed");
        else if (f.clockReading && f.clockReading->zoneName)
            parts << *f.clockReading->zoneName;
        if (const auto byHand = f.clockSetByHandInfo()) parts << *byHand;
        if (context.notes.clockFixNote) parts << *context.notes.clockFixNote;
        r.info = dv::joined(parts, dv::kDot);
        r.detail = f.clockDetail();
        if (!r.detail && f.vouchersNotMoved > 0) r.detail = l.text("dgsVouchersNotMoved");
    }
    {
        R& r = add(title(DiagnoseRow::voucherExpiry));
        r.healthy = !unread && f.voucherExpiryHealthy();
        r.neutral = unread || !f.wipeScheduled;
        if (unread)
            r.detail = l.text("diagReadFailed");
        else {
            r.info = f.wipeScheduled ? f.voucherExpiryInfo() : std::optional<QString>(l.text("dgsNotScheduled"));
            r.detail = f.voucherExpiryDetail();
        }
    }
    {
        R& r = add(title(DiagnoseRow::theme));
        r.healthy = f.themeState != ThemeRowState::stale && f.themeState != ThemeRowState::needsEditor;
        r.neutral = f.themeState == ThemeRowState::unknown || f.themeState == ThemeRowState::notOurs;
        r.info = diagnoseThemeInfo(l, f);
        r.detail = diagnoseThemeFinding(l, f);
    }
    {
        R& r = add(title(DiagnoseRow::firewall));
        const std::optional<QString> error = f.firewall ? f.firewall->error : std::nullopt;
        r.healthy = f.firewallHealthy();
        r.neutral = error.has_value() || f.firewallOff();
        if (!error) {
            if (f.firewallOff())
                r.info = l.text("dgsFirewallOffNarrow");
            else if (f.firewallStale())
                r.info = QStringLiteral("qm-fw-v2");
        }
        r.detail = error ? std::optional<QString>(diagnoseReadFailedLine(l, *error)) : f.firewallDetail();
    }
    {
        R& r = add(title(DiagnoseRow::watchCounters));
        r.healthy = !f.watchCountersAmber();
        r.neutral = !f.watchCounters || f.watchCounters->error;
        r.warning = f.watchCountersAmber();
        r.info = watchCountersInfo(l, f);
        dv::setFindings(r, &watchCountersFindings, l, f, context.notes.watchCountersProblem);
    }
    {
        R& r = add(title(DiagnoseRow::qmWan));
        r.healthy = !f.qmWanAmber();
        r.neutral = f.qmWanNeutral();
        r.warning = f.qmWanAmber();
        r.info = qmWanInfo(l, f);
        r.detail = dv::lines(qmWanFindings(l, f));
    }
    {
        R& r = add(title(DiagnoseRow::internetLine));
        r.healthy = f.uplinkOverlaps.isEmpty();
        r.neutral = !(f.internetLineChecked && !f.internetLineError);
        r.info = internetLineInfo(l, f);
        r.detail = dv::lines(internetLineFindings(l, f));
    }
    {
        R& r = add(title(DiagnoseRow::usageCounters));
        r.healthy = !f.usageCountersAmber();
        r.neutral = !f.usageCounters || f.usageCounters->error;
        r.warning = f.usageCountersAmber();
        r.info = usageCountersInfo(l, f);
        dv::setFindings(r, &usageCountersFindings, l, f, context.notes.usageCountersProblem);
    }
    {
        R& r = add(title(DiagnoseRow::lockout));
        r.healthy = !f.lockoutAmber();
        r.neutral = f.lockoutNeutral();
        r.warning = !f.lockoutNeutral() && f.lockoutStale();
        r.info = lockoutInfo(l, f);
        dv::setFindings(r, &lockoutFindings, l, f, context.notes.lockoutProblem);
    }
    {
        R& r = add(title(DiagnoseRow::portLimit));
        r.healthy = !f.portLimitAmber();
        r.neutral = !f.portLimit || f.portLimit->error || (f.rent && f.rent->error);
        r.warning = f.portLimitAmber();
        r.info = portLimitInfo(l, f);
        dv::setFindings(r, &portLimitFindings, l, f, context.notes.portLimitProblem);
        if (f.portLimitAmber() && !f.portLimitNeutral()) r.link = R::Link::openRentedPorts;
    }
    {
        R& r = add(title(DiagnoseRow::customerQueues));
        r.healthy = !f.customerQueuesAmber();
        r.neutral = f.customerQueuesNeutral();
        r.warning = !r.neutral && f.customerQueuesStale();
        r.info = customerQueuesInfo(l, f);
        dv::setFindings(r, &customerQueuesFindings, l, f, context.notes.customerQueuesProblem);
    }
    {
        R& r = add(title(DiagnoseRow::hotspotIdle));
        r.healthy = !f.hotspotIdleAmber();
        r.neutral = f.hotspotIdleNeutral();
        r.warning = !r.neutral && f.hotspotIdleStale();
        r.info = hotspotIdleInfo(l, f);
        dv::setFindings(r, &hotspotIdleFindings, l, f, context.notes.hotspotIdleProblem);
    }
    if (subscriberPageShown(f)) {
        R& r = add(title(DiagnoseRow::subscriberPage));
        r.healthy = !f.subscriberPageAmber();
        r.neutral = f.subscriberPageNeutral();
        r.warning = f.subscriberPageAmber();
        r.info = subscriberPageInfo(l, f);
        dv::setFindings(r, &subscriberPageFindings, l, f, context.notes.subscriberPageProblem);
    }
    {
        R& r = add(title(DiagnoseRow::leaseScript));
        r.healthy = !f.leaseScriptAmber();
        r.neutral = f.leaseScriptNeutral();
        r.warning = !r.neutral && f.leaseScriptStale();
        r.info = leaseScriptInfo(l, f);
        dv::setFindings(r, &leaseScriptFindings, l, f, context.notes.leaseScriptProblem);
    }
    {
        R& r = add(title(DiagnoseRow::hotspotPools));
        r.healthy = !f.hotspotPoolsRed();
        r.neutral = !f.hotspotPools || f.hotspotPools->error;
        r.info = hotspotPoolsInfo(l, f);
        dv::setFindings(r, &hotspotPoolsFindings, l, f, context.notes.hotspotPoolsProblem);
        if (f.hotspotPoolsRed() && !context.pressing && !context.undoing) r.link = R::Link::fixPools;
    }
    {
        R& r = add(l.text("dgsRowSharing"));
        r.healthy = true;
        r.neutral = true;
        r.info = diagnoseSharingLabel(l, f);
    }
    {
        R& r = add(l.text("dgsRowAppConnections"));
        r.healthy = true;
        r.neutral = !f.apiSessions;
        r.warning = f.appConnectionsWarning();
        QStringList parts{diagnoseSessionsLine(l, f)};
        if (const auto limit = diagnoseSessionsLimit(l, f)) parts << *limit;
        r.info = dv::joined(parts, dv::kDot);
        if (f.appConnectionsWarning()) r.detail = diagnoseOldAppLine(l);
    }
    {
        R& r = add(title(DiagnoseRow::loginMethods));
        r.healthy = f.loginMethodsOk.value_or(false);
        r.neutral = f.loginMethodsError.has_value();
        if (f.loginMethodsError) r.info = l.text("diagReadFailed");
    }
    {
        R& r = add(title(DiagnoseRow::remoteAccess));
        r.healthy = !unread && f.hasWireGuard();
        r.neutral = unread;
        if (unread) {
            r.detail = l.text("diagReadFailed");
            if (context.notes.tunnelProblem) r.note = context.notes.tunnelProblem;
        } else if (context.notes.tunnelProblem) {
            r.detail = context.notes.tunnelProblem;
            r.note = context.notes.tunnelProblem;
        } else if (f.tunnelError) {
            r.detail = diagnoseReadFailedLine(l, *f.tunnelError);
        } else if (!f.tunnelFindings.isEmpty() || f.keepaliveScheduler) {
            QStringList parts;
            if (!f.tunnelFindings.isEmpty()) parts << f.tunnelFindings.join(QStringLiteral(", "));
            if (f.keepaliveScheduler)
                parts << QStringLiteral("a leftover wireguard-keepalive scheduler is failing every 30s");
            r.detail = QStringLiteral("Tunnel: ") + parts.join(QStringLiteral("; ")) + press;
        }
    }
    return rows;
}

DiagnoseView::DiagnoseView(std::shared_ptr<DiagnoseViewModel> vm, std::function<void()> back,
                           std::function<void()> openRentedPorts, QWidget* parent)
    : QWidget(parent), vm_(std::move(vm)), back_(std::move(back)), openRentedPorts_(std::move(openRentedPorts)) {
    setObjectName(QStringLiteral("diagnoseScreen"));
    const AppLocalizations& l = AppLocalizations::current();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->setSpacing(DesktopTheme::spaceNone);
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("diagBar"));
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    auto* backButton = new QToolButton;
    backButton->setObjectName(QStringLiteral("diagBack"));
    backButton->setIcon(AppIcons::icon(QStringLiteral("arrow_back"), DesktopTheme::text));
    backButton->setAutoRaise(true);
    connect(backButton, &QToolButton::clicked, this, [this] {
        if (back_) back_();
    });
    bl->addWidget(backButton);
    QLabel* title = diagnosePlain(l.text("dgsTitle"), QStringLiteral("diagScreenTitle"));
    DesktopTheme::style(title, DesktopTheme::Type::title);
    bl->addWidget(title, 1);
    outer->addWidget(bar);
    outer->addWidget(DesktopTheme::divider());
    auto* holder = new QWidget;
    body_ = new QVBoxLayout(holder);
    body_->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(holder, 1);
    connect(vm_.get(), &DiagnoseViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

void DiagnoseView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    std::shared_ptr<DiagnoseViewModel> vm = vm_;
    startOnFirstShow(
        this, started_, [vm] { return firstRun(vm); }, QStringLiteral("DIAGNOSE"));
}

QCoro::Task<> DiagnoseView::firstRun(std::shared_ptr<DiagnoseViewModel> vm) {
    if (!vm->pressing()) co_await vm->runDiagnostics(false);
}

void DiagnoseView::rebuild() {
    const KeptFocus focus(this);
    // The page scrolls in the one area the screen keeps: a notification (a
    // run's progress, a press) leaves the reader where they were.
    if (scroll_) {
        body_->removeWidget(scroll_);
        scroll_->hide();
    }
    while (QLayoutItem* item = body_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const AppLocalizations& l = AppLocalizations::current();
    if (vm_->running() && !vm_->checked()) {
        QWidget* spinner = Spinner::centred(QStringLiteral("diagLoading"));
        body_->addWidget(spinner, 1);
        spinner->show();
        if (QWidget* old = scroll_ ? scroll_->takeWidget() : nullptr) {
            old->hide();
            old->deleteLater();
        }
        focus.restore(this);
        return;
    }
    if (!scroll_) {
        scroll_ = new QScrollArea;
        scroll_->setObjectName(QStringLiteral("diagScroll"));
        scroll_->setWidgetResizable(true);
        scroll_->setFrameShape(QFrame::NoFrame);
    }
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM);
    col->setSpacing(DesktopTheme::spaceM);
    if (const std::optional<QString> error = vm_->errorText())
        col->addWidget(diagnoseTextBanner(QStringLiteral("error"), StatusPalette::red,
                                          diagnoseErrorLine(l, vm_->findings(), *error),
                                          QStringLiteral("diagRunError")));
    col->addWidget(statusCard());
    if (const std::optional<QString> why = vm_->undoNotKeptWhy())
        col->addWidget(diagnoseTextBanner(QStringLiteral("history_toggle_off"), StatusPalette::orange,
                                          undoNotKeptLine(l, *why, vm_->undoNotKeptForNoStore()),
                                          QStringLiteral("diagUndoNotKept"), DesktopTheme::text));
    if (vm_->showHeldLine())
        col->addWidget(diagnoseTextBanner(QStringLiteral("pause"), StatusPalette::orange, l.text("dgsHeld"),
                                          QStringLiteral("diagHeld"), DesktopTheme::text));
    if (const std::optional<UndoResult> result = vm_->undoResultShown()) {
        const bool failed = undoResultFailed(*result);
        col->addWidget(diagnoseTextBanner(failed ? QStringLiteral("warning") : QStringLiteral("history"),
                                          failed ? StatusPalette::orange : StatusPalette::green,
                                          undoResultLines(l, *result).join(QLatin1Char('\n')),
                                          QStringLiteral("undo-result"), DesktopTheme::text));
    }
    // The run's own note above says it already.
    if (vm_->undoNotSaved() && !vm_->undoNotKeptWhy()) {
        QLabel* line = diagnosePlain(l.text("dgsNotSaved"), QStringLiteral("diagUndoNotSaved"));
        DesktopTheme::style(line, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
        col->addWidget(line);
    }
    if (vm_->checked() || vm_->scriptsReadFailed())
        if (QWidget* foot = footer()) col->addWidget(foot);
    if (vm_->undoOffered() && vm_->mayAdmin() && vm_->undoRecord()) {
        auto* undo = new QPushButton(diagnoseButtonText(undoRowText(l, *vm_->undoRecord(), vm_->undoLeavesLockout())));
        undo->setObjectName(QStringLiteral("undo-row"));
        if (vm_->undoing()) {
            auto* inside = new QHBoxLayout(undo);
            inside->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::noMargins.top(), DesktopTheme::spaceS,
                                       DesktopTheme::noMargins.bottom());
            auto* spin = new Spinner(14);
            spin->setObjectName(QStringLiteral("undoSpinner"));
            inside->addWidget(spin);
            inside->addStretch(1);
        } else {
            undo->setIcon(AppIcons::icon(QStringLiteral("history"), DesktopTheme::accent));
        }
        undo->setEnabled(!vm_->running());
        QPointer<DiagnoseView> self(this);
        connect(undo, &QPushButton::clicked, this, [self] {
            if (self) detach(self->undo(), QStringLiteral("DIAGNOSE"));
        });
        col->addWidget(undo);
    }
    col->addStretch(1);
    body_->addWidget(scroll_, 1);
    // Shown here: a page added while a press or an undo runs is otherwise left hidden.
    scroll_->show();
    replaceScrolledContent(scroll_, page);
    focus.restore(this);
}

QWidget* DiagnoseView::statusCard() {
    const AppLocalizations& l = AppLocalizations::current();
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("diagStatusCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    DesktopTheme::apply(card, DesktopTheme::Role::card,
                        {.name = QStringLiteral("diagStatusCard"),
                         .scope = DesktopTheme::Scope::widget,
                         .size = DesktopTheme::radiusL});
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    col->setSpacing(DesktopTheme::spaceS);
    const std::vector<DiagnoseStatusRow> rows = diagnoseStatusRows(l, vm_->findings(), DiagnoseRowContext::of(*vm_));
    QPointer<DiagnoseView> self(this);
    for (size_t i = 0; i < rows.size(); ++i) {
        const DiagnoseStatusRow& r = rows.at(i);
        if (i > 0) col->addWidget(DesktopTheme::divider());
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("diagRow-") + r.title);
        auto* rc = new QVBoxLayout(row);
        rc->setContentsMargins(DesktopTheme::noMargins);
        rc->setSpacing(DesktopTheme::spaceXxs);
        auto* head = new QHBoxLayout;
        QLabel* title = diagnosePlain(r.title, QStringLiteral("diagRowTitle"));
        DesktopTheme::style(title, DesktopTheme::Type::label);
        head->addWidget(title, 1);
        head->addWidget(dv::badge(r, l), 0, Qt::AlignTop);
        rc->addLayout(head);
        if (r.info && !r.info->isEmpty()) {
            QLabel* info = diagnosePlain(*r.info, QStringLiteral("diagRowInfo"));
            DesktopTheme::style(info, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
            rc->addWidget(info);
        }
        if (const std::optional<QString> shown = r.shownDetail()) {
            QLabel* detail = diagnosePlain(*shown, QStringLiteral("diagRowDetail"));
            DesktopTheme::style(detail, DesktopTheme::Type::caption);
            DesktopTheme::setTextColour(detail, r.amber() ? StatusPalette::orange : StatusPalette::red);
            rc->addWidget(detail);
        }
        if (r.link != DiagnoseStatusRow::Link::none) {
            const bool pools = r.link == DiagnoseStatusRow::Link::fixPools;
            auto* link = new QPushButton(l.text(pools ? "dgsFixPools" : "dgsOpenRentedPorts"));
            link->setObjectName(pools ? QStringLiteral("diagFixPools") : QStringLiteral("diagOpenRentedPorts"));
            link->setFlat(true);
            DesktopTheme::style(link, DesktopTheme::Type::caption, DesktopTheme::Tone::accent);
            connect(link, &QPushButton::clicked, this, [self, pools] {
                if (!self) return;
                if (pools)
                    detach(self->fixPools(), QStringLiteral("DIAGNOSE"));
                else if (self->openRentedPorts_)
                    self->openRentedPorts_();
            });
            auto* lr = new QHBoxLayout;
            lr->addWidget(link);
            lr->addStretch(1);
            rc->addLayout(lr);
        }
        col->addWidget(row);
    }
    return card;
}

QWidget* DiagnoseView::footer() {
    const AppLocalizations& l = AppLocalizations::current();
    const DiagnoseFindings& f = vm_->findings();
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("diagFooter"));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceS);
    const std::optional<QString> notice = diagnoseNotice(l, vm_->running(), f, vm_->upgradeResult());
    if (notice)
        col->addWidget(diagnoseTextBanner(QStringLiteral("info"), StatusPalette::orange, *notice,
                                          QStringLiteral("diagNotice"), DesktopTheme::text));
    const bool pressing = vm_->pressing();
    if (vm_->due().isEmpty() && !pressing) {
        if (!vm_->running() && !notice && vm_->allGood() && !f.appConnectionsWarning() && !f.rentNatNote())
            col->addWidget(diagnoseTextBanner(QStringLiteral("check_circle"), StatusPalette::green,
                                              l.text("dgsAllGood"), QStringLiteral("diagAllGood")));
    } else {
        const bool repairOnly = f.dueIsRepairOnly();
        auto* fix = new QPushButton(diagnoseButtonText(pressing ? l.text("dgsFixing") : diagnoseButtonLabel(l, f)));
        fix->setObjectName(QStringLiteral("diagFixButton"));
        fix->setProperty("amber", repairOnly);
        if (pressing) {
            auto* inside = new QHBoxLayout(fix);
            inside->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::noMargins.top(), DesktopTheme::spaceM,
                                       DesktopTheme::noMargins.bottom());
            auto* spin = new Spinner(14);
            spin->setObjectName(QStringLiteral("diagFixSpinner"));
            spin->setColor(StatusPalette::white);
            inside->addWidget(spin);
            inside->addStretch(1);
        } else {
            fix->setIcon(
                AppIcons::icon(repairOnly ? QStringLiteral("build") : QStringLiteral("upgrade"), StatusPalette::white));
            fix->setProperty("iconName", repairOnly ? QStringLiteral("build") : QStringLiteral("upgrade"));
        }
        fix->setMinimumHeight(DesktopTheme::spaceXxl + DesktopTheme::spaceS);
        DesktopTheme::apply(
            fix, DesktopTheme::Role::actionButton,
            {.colour = repairOnly ? StatusPalette::orange : StatusPalette::blue, .size = DesktopTheme::radiusM});
        fix->setEnabled(!vm_->running() && !pressing);
        QPointer<DiagnoseView> self(this);
        connect(fix, &QPushButton::clicked, this, [self] {
            if (self) detach(self->press(), QStringLiteral("DIAGNOSE"));
        });
        col->addWidget(fix);
        for (const QString& line : diagnosePressNotices(l, f, vm_->autoDeleteChanges(), vm_->keep())) {
            QLabel* note = diagnosePlain(line, QStringLiteral("diagPressNotice"));
            DesktopTheme::style(note, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
            col->addWidget(note);
        }
    }
    if (col->count() == 0) {
        delete box;
        return nullptr;
    }
    return box;
}

QCoro::Task<> DiagnoseView::press() { return diagnoseToastAfter(this, vm_->pressAsked(diagnoseAsker(this), false)); }

QCoro::Task<> DiagnoseView::fixPools() { return diagnoseToastAfter(this, vm_->fixPoolsAsked(diagnoseAsker(this))); }

QCoro::Task<> DiagnoseView::undo() { return vm_->undoAsked(diagnoseAsker(this)); }

} // namespace qm
