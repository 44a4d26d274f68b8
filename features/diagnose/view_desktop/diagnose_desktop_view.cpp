#include "features/diagnose/view_desktop/diagnose_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/shell/desktop_open_request.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/status_palette.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/lifecycle/first_show.h"
#include "core/widgets/scroll/kept_place.h"
#include "core/widgets/toast/app_toast.h"
#include "core/services/router/selected_router.h"
#include "features/diagnose/model/diagnose_area_text.h"
#include "features/diagnose/model/diagnose_run_text.h"
#include "features/diagnose/model/diagnose_undo_text.h"
#include "features/diagnose/view_desktop/diagnose_check_table.h"
#include "features/diagnose/view_desktop/diagnose_switch_bars.h"
#include "features/diagnose/widgets/diagnose_parts.h"
#include "features/lan/api/layout_reset.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace diagnose_desktop_view_detail {
namespace {

QWidget* stageRow(const QString& label, bool done, bool current) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("diagStage"));
    row->setProperty("done", done);
    row->setProperty("current", current);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(DesktopTheme::noMargins);
    line->setSpacing(DesktopTheme::spaceS);
    if (current) {
        auto* spin = new Spinner(14);
        spin->setObjectName(QStringLiteral("diagStageSpinner"));
        line->addWidget(spin);
    } else {
        auto* mark = new QLabel;
        AppIcons::show(mark, done ? QStringLiteral("check") : QStringLiteral("radio_button_unchecked"), 16,
                       done ? StatusPalette::green : DesktopTheme::hint);
        line->addWidget(mark);
    }
    QLabel* text = diagnosePlain(label, QStringLiteral("diagStageLabel"));
    if (current) {
        DesktopTheme::style(text, DesktopTheme::Type::label);
    } else {
        DesktopTheme::style(text, DesktopTheme::Type::bodySmall,
                            done ? DesktopTheme::Tone::muted : DesktopTheme::Tone::hint);
    }
    line->addWidget(text, 1);
    return row;
}

} // namespace
} // namespace diagnose_desktop_view_detail

namespace ddv = diagnose_desktop_view_detail;

const QList<DiagnoseStep>& diagnoseStages() {
    static const QList<DiagnoseStep> stages{
        DiagnoseStep::clock,          DiagnoseStep::scripts,        DiagnoseStep::plans,
        DiagnoseStep::tunnel,         DiagnoseStep::loginMethods,   DiagnoseStep::statusPage,
        DiagnoseStep::firewall,       DiagnoseStep::appConnections, DiagnoseStep::watchCounters,
        DiagnoseStep::usageCounters,  DiagnoseStep::lockout,        DiagnoseStep::portLimit,
        DiagnoseStep::customerQueues, DiagnoseStep::hotspotIdle,    DiagnoseStep::subscriberPage,
        DiagnoseStep::dhcp,
    };
    return stages;
}

QString diagnoseStepLabel(const AppLocalizations& l, std::optional<DiagnoseStep> step) {
    if (!step) return l.text("dgsChecking");
    switch (*step) {
    case DiagnoseStep::clock: return l.text("dgsStageClock");
    case DiagnoseStep::scripts: return l.text("dgsStageScripts");
    case DiagnoseStep::plans: return l.text("dgsStagePlans");
    case DiagnoseStep::tunnel: return l.text("dgsStageTunnel");
    case DiagnoseStep::loginMethods: return l.text("dgsStageLoginMethods");
    case DiagnoseStep::statusPage: return l.text("dgsStageStatusPage");
    case DiagnoseStep::firewall: return l.text("dgsStageFirewall");
    case DiagnoseStep::appConnections: return l.text("dgsStageAppConnections");
    case DiagnoseStep::watchCounters: return l.text("dgsStageWatchCounters");
    case DiagnoseStep::usageCounters: return l.text("dgsStageUsageCounters");
    case DiagnoseStep::lockout: return l.text("dgsStageLockout");
    case DiagnoseStep::portLimit: return l.text("dgsStagePortLimit");
    case DiagnoseStep::customerQueues: return l.text("dgsStageCustomerQueues");
    case DiagnoseStep::hotspotIdle: return l.text("dgsStageHotspotIdle");
    case DiagnoseStep::subscriberPage: return l.text("dgsStageSubscriberPage");
    case DiagnoseStep::dhcp: return l.text("dgsStageDhcp");
    case DiagnoseStep::undoing: return l.text("dgsStageUndoing");
    case DiagnoseStep::fixing: return l.text("dgsFixing");
    }
    return l.text("dgsChecking");
}

DiagnoseDesktopView::DiagnoseDesktopView(std::shared_ptr<DiagnoseViewModel> vm, SelectedRouter& routers,
                                         RouterFlagSwitches* flags, std::shared_ptr<DiagnoseSwitches> switches,
                                         QWidget* parent)
    : QWidget(parent), vm_(std::move(vm)), routers_(routers) {
    setObjectName(QStringLiteral("diagnosePanel"));
    const AppLocalizations& l = AppLocalizations::current();
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("diagRefresh"));
    refresh_->setToolTip(l.text("refresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::accent));
    refresh_->setAutoRaise(true);
    connect(refresh_, &QToolButton::clicked, this, [this] {
        if (!vm_->running()) detach(vm_->runDiagnostics(false), QStringLiteral("DIAGNOSE"));
    });

    stack_ = new QStackedWidget;
    full_ = new QWidget;
    full_->setObjectName(QStringLiteral("diagFullProgress"));
    fullCol_ = new QVBoxLayout(full_);
    stack_->addWidget(full_);

    auto* main = new QWidget;
    main->setObjectName(QStringLiteral("diagMain"));
    auto* col = new QVBoxLayout(main);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    col->setSpacing(DesktopTheme::spaceS);
    top_ = new QWidget;
    topCol_ = new QVBoxLayout(top_);
    topCol_->setContentsMargins(DesktopTheme::noMargins);
    topCol_->setSpacing(DesktopTheme::spaceS);
    col->addWidget(top_);
    QPointer<DiagnoseDesktopView> self(this);
    table_ = new DiagnoseCheckTable([self](DiagnoseCheckAction action) {
        if (self) detach(self->act(action), QStringLiteral("DIAGNOSE"));
    });
    col->addWidget(table_, 1);
    col->addWidget(new DiagnoseSwitchBar(DiagnoseSwitchBar::Kind::sharing, routers_, flags, switches));
    if (vm_->mayAdmin()) {
        lockoutBar_ = new DiagnoseSwitchBar(DiagnoseSwitchBar::Kind::lockout, routers_, flags, switches);
        col->addWidget(lockoutBar_);
    }
    bottom_ = new QWidget;
    bottomCol_ = new QVBoxLayout(bottom_);
    bottomCol_->setContentsMargins(DesktopTheme::noMargins);
    bottomCol_->setSpacing(DesktopTheme::spaceS);
    col->addWidget(bottom_);
    stack_->addWidget(main);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(new DesktopScaffold(l.text("dgsTitle"), stack_, {refresh_}));
    connect(vm_.get(), &DiagnoseViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

DiagnoseDesktopView::~DiagnoseDesktopView() = default;

void DiagnoseDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    QPointer<DiagnoseDesktopView> self(this);
    startOnFirstShow(
        this, started_, [self] { return firstRun(self); }, QStringLiteral("DIAGNOSE"));
}

QCoro::Task<> DiagnoseDesktopView::firstRun(QPointer<DiagnoseDesktopView> self) {
    if (!self) co_return;
    std::shared_ptr<DiagnoseViewModel> vm = self->vm_;
    connect(&self->routers_, &SelectedRouter::changed, self.data(), [self] {
        if (self) self->onRouterChanged();
    });
    const std::optional<RouterModel>& router = self->routers_.selectedRouter();
    self->seenRouter_ = router ? std::optional<QString>(router->id) : std::nullopt;
    if (!vm->pressing()) co_await vm->runDiagnostics(false);
}

void DiagnoseDesktopView::onRouterChanged() {
    const std::optional<RouterModel>& router = routers_.selectedRouter();
    const std::optional<QString> id = router ? std::optional<QString>(router->id) : std::nullopt;
    if (id == seenRouter_) return;
    seenRouter_ = id;
    if (id && !vm_->pressing()) detach(vm_->runDiagnostics(false), QStringLiteral("DIAGNOSE"));
}

QWidget* DiagnoseDesktopView::fullProgress() const {
    const AppLocalizations& l = AppLocalizations::current();
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("diagProgressFull"));
    box->setMaximumWidth(420);
    auto* col = new QVBoxLayout(box);
    col->setSpacing(DesktopTheme::spaceS);
    auto* head = new QHBoxLayout;
    head->setSpacing(DesktopTheme::spaceM);
    QLabel* heading = diagnosePlain(l.text("dgsChecking"), QStringLiteral("diagProgressHeading"));
    DesktopTheme::style(heading, DesktopTheme::Type::subtitle);
    head->addWidget(heading, 1);
    head->addWidget(new Spinner(20));
    col->addLayout(head);
    const std::optional<DiagnoseStep> step = vm_->step();
    const QList<DiagnoseStep>& stages = diagnoseStages();
    const qsizetype at = step ? stages.indexOf(*step) : -1;
    if (at >= 0) {
        for (qsizetype i = 0; i < stages.size(); ++i)
            col->addWidget(ddv::stageRow(diagnoseStepLabel(l, stages.at(i)), i < at, i == at));
    } else {
        QLabel* only = diagnosePlain(diagnoseStepLabel(l, step), QStringLiteral("diagProgressLine"));
        DesktopTheme::style(only, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted);
        col->addWidget(only);
    }
    return box;
}

QWidget* DiagnoseDesktopView::bannerProgress() const {
    const AppLocalizations& l = AppLocalizations::current();
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceXs);
    QLabel* label = diagnosePlain(diagnoseStepLabel(l, vm_->step()), QStringLiteral("diagProgressLine"));
    DesktopTheme::setTextColour(label, StatusPalette::blue);
    col->addWidget(label);
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(DesktopTheme::spaceXs);
    col->addWidget(bar);
    return diagnoseBanner(QStringLiteral("sync"), StatusPalette::blue, content, QStringLiteral("diagProgressBanner"));
}

void DiagnoseDesktopView::rebuild() {
    // The keyboard focus stays on the button it was on (the undo row, a fix).
    const KeptFocus focus(this);
    rebuildParts();
    focus.restore(this);
}

void DiagnoseDesktopView::rebuildParts() {
    const bool fullForm = vm_->running() && !vm_->checked();
    refresh_->setVisible(!fullForm);
    refresh_->setEnabled(!vm_->running());
    if (fullForm) {
        emptyLayout(fullCol_);
        fullCol_->addStretch(1);
        fullCol_->addWidget(fullProgress(), 0, Qt::AlignHCenter);
        fullCol_->addStretch(1);
        stack_->setCurrentWidget(full_);
        return;
    }
    stack_->setCurrentIndex(1);
    fillTop();
    table_->setRows(diagnoseCheckRows(AppLocalizations::current(), vm_->findings(), DiagnoseRowContext::of(*vm_)));
    fillBottom();
}

void DiagnoseDesktopView::fillTop() {
    emptyLayout(topCol_);
    if (const std::optional<QString> error = vm_->errorText())
        topCol_->addWidget(diagnoseTextBanner(QStringLiteral("error"), StatusPalette::red,
                                              diagnoseErrorLine(AppLocalizations::current(), vm_->findings(), *error),
                                              QStringLiteral("diagRunError")));
    if (vm_->running()) topCol_->addWidget(bannerProgress());
    if (const std::optional<QString> why = vm_->undoNotKeptWhy())
        topCol_->addWidget(
            diagnoseTextBanner(QStringLiteral("history_toggle_off"), StatusPalette::orange,
                               undoNotKeptLine(AppLocalizations::current(), *why, vm_->undoNotKeptForNoStore()),
                               QStringLiteral("diagUndoNotKept"), DesktopTheme::text));
    top_->setVisible(topCol_->count() > 0);
}

void DiagnoseDesktopView::fillBottom() {
    const AppLocalizations& l = AppLocalizations::current();
    emptyLayout(bottomCol_);
    const DiagnoseFindings& f = vm_->findings();
    if (vm_->showHeldLine())
        bottomCol_->addWidget(diagnoseTextBanner(QStringLiteral("pause"), StatusPalette::orange, l.text("dgsHeld"),
                                                 QStringLiteral("diagHeld"), DesktopTheme::text));
    // The undo block.
    if (const std::optional<UndoResult> result = vm_->undoResultShown()) {
        const bool failed = undoResultFailed(*result);
        QLabel* lines =
            diagnosePlain(undoResultLines(l, *result).join(QLatin1Char('\n')), QStringLiteral("undo-result-text"));
        lines->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(lines);
        scroll->setMaximumHeight(160);
        scroll->setMinimumHeight(qMin(160, lines->sizeHint().height() + DesktopTheme::spaceXs));
        bottomCol_->addWidget(diagnoseBanner(failed ? QStringLiteral("warning") : QStringLiteral("history"),
                                             failed ? StatusPalette::orange : StatusPalette::green, scroll,
                                             QStringLiteral("undo-result")));
    }
    // The run's own note above says it already.
    if (vm_->undoNotSaved() && !vm_->undoNotKeptWhy()) {
        QLabel* line = diagnosePlain(l.text("dgsNotSaved"), QStringLiteral("diagUndoNotSaved"));
        DesktopTheme::style(line, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
        bottomCol_->addWidget(line);
    }
    if (vm_->undoOffered() && vm_->mayAdmin() && vm_->undoRecord()) {
        auto* undo = new QPushButton(AppIcons::icon(QStringLiteral("history"), DesktopTheme::accent),
                                     diagnoseButtonText(undoRowText(l, *vm_->undoRecord(), vm_->undoLeavesLockout())));
        undo->setObjectName(QStringLiteral("undo-row"));
        undo->setEnabled(!vm_->running());
        QPointer<DiagnoseDesktopView> self(this);
        connect(undo, &QPushButton::clicked, this, [self] {
            if (self) detach(self->undo(), QStringLiteral("DIAGNOSE"));
        });
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(undo);
        auto* holder = new QWidget;
        holder->setLayout(row);
        row->setContentsMargins(DesktopTheme::noMargins);
        bottomCol_->addWidget(holder);
    }
    // The footer.
    if (f.checked || f.scriptsReadFailed) {
        const std::optional<QString> notice = diagnoseNotice(l, vm_->running(), f, vm_->upgradeResult());
        const bool button = !vm_->due().isEmpty() || vm_->pressing();
        if (notice)
            bottomCol_->addWidget(diagnoseTextBanner(QStringLiteral("info"), StatusPalette::orange, *notice,
                                                     QStringLiteral("diagNotice"), DesktopTheme::text));
        if (button) {
            const bool pressing = vm_->pressing();
            const bool repairOnly = f.dueIsRepairOnly();
            auto* fix = new QPushButton;
            fix->setObjectName(QStringLiteral("diagFixButton"));
            fix->setProperty("amber", repairOnly);
            auto* inside = new QHBoxLayout(fix);
            inside->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceXs, DesktopTheme::spaceL,
                                       DesktopTheme::spaceXs);
            inside->setSpacing(DesktopTheme::spaceS);
            if (pressing) {
                auto* spin = new Spinner(14);
                spin->setObjectName(QStringLiteral("diagFixSpinner"));
                spin->setColor(StatusPalette::white);
                inside->addWidget(spin);
            } else {
                auto* icon = new QLabel;
                icon->setObjectName(repairOnly ? QStringLiteral("diagFixIconBuild")
                                               : QStringLiteral("diagFixIconUpgrade"));
                AppIcons::show(icon, repairOnly ? QStringLiteral("build") : QStringLiteral("upgrade"), 18,
                               StatusPalette::white);
                inside->addWidget(icon);
            }
            const QString label = pressing ? l.text("dgsFixing") : diagnoseButtonLabel(l, f);
            fix->setText(diagnoseButtonText(label));
            QLabel* text = diagnosePlain(label, QStringLiteral("diagFixLabel"));
            text->setWordWrap(false);
            DesktopTheme::style(text, DesktopTheme::Type::label);
            DesktopTheme::setTextColour(text, StatusPalette::white);
            inside->addWidget(text);
            fix->setMinimumSize(inside->sizeHint());
            DesktopTheme::apply(fix, DesktopTheme::Role::silentActionButton,
                                {.colour = repairOnly ? StatusPalette::orange : StatusPalette::darkBlue});
            fix->setEnabled(!vm_->running() && !pressing);
            QPointer<DiagnoseDesktopView> self(this);
            connect(fix, &QPushButton::clicked, this, [self] {
                if (self) detach(self->press(), QStringLiteral("DIAGNOSE"));
            });
            auto* row = new QHBoxLayout;
            row->setContentsMargins(DesktopTheme::noMargins);
            row->addStretch(1);
            row->addWidget(fix);
            auto* holder = new QWidget;
            holder->setLayout(row);
            bottomCol_->addWidget(holder);
        }
        if (!notice && !button && !vm_->running() && vm_->allGood() && !f.appConnectionsWarning() && !f.rentNatNote())
            bottomCol_->addWidget(diagnoseTextBanner(QStringLiteral("check_circle"), StatusPalette::green,
                                                     l.text("dgsAllGood"), QStringLiteral("diagAllGood")));
    }
    bottom_->setVisible(bottomCol_->count() > 0);
}

QCoro::Task<> DiagnoseDesktopView::press() {
    return diagnoseToastAfter(this, vm_->pressAsked(diagnoseAsker(this), true));
}

QCoro::Task<> DiagnoseDesktopView::undo() { return vm_->undoAsked(diagnoseAsker(this)); }

QCoro::Task<> DiagnoseDesktopView::act(DiagnoseCheckAction action) {
    switch (action) {
    case DiagnoseCheckAction::none: break;
    case DiagnoseCheckAction::openRentedPorts: DesktopOpenRequest::open(QStringLiteral("rentedPorts")); break;
    case DiagnoseCheckAction::fixPools: co_await fixPools(); break;
    case DiagnoseCheckAction::applyFirewall: co_await applyFirewall(); break;
    }
}

QCoro::Task<> DiagnoseDesktopView::fixPools() {
    return diagnoseToastAfter(this, vm_->fixPoolsAsked(diagnoseAsker(this)));
}

QCoro::Task<> DiagnoseDesktopView::applyFirewall() {
    QPointer<DiagnoseDesktopView> self(this);
    return vm_->firewallAsked(diagnoseAsker(this), [self](std::optional<QString> message) {
        if (!self) return false;
        if (message) showAppToast(self, *message);
        return true;
    });
}

} // namespace qm
