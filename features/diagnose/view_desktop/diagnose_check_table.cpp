#include "features/diagnose/view_desktop/diagnose_check_table.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/status_palette.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/scripts/port_limit_script.h"
#include "core/utils/async.h"
#include "features/diagnose/model/diagnose_area_text.h"
#include "features/diagnose/model/diagnose_run_text.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "features/diagnose/widgets/diagnose_parts.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace diagnose_check_table_detail {
namespace {

using St = DiagnoseCheckStatus;

const QString kDot = QStringLiteral(" \u00b7 ");

std::optional<QString> nonEmpty(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

QStringList pairFindings(const AppLocalizations& l, const DiagnoseFindings& f, const ScriptPairHealth& pair) {
    if (f.scriptsReadFailed) return {l.text("diagReadFailed")};
    return diagnosePairLines(l, pair);
}

QColor statusColour(St status) {
    switch (status) {
    case St::issue: return StatusPalette::red;
    case St::warning: return StatusPalette::orange;
    case St::notApplicable:
    case St::info: return StatusPalette::grey;
    case St::ok: return StatusPalette::green;
    }
    return StatusPalette::grey;
}

QString statusIcon(St status) {
    switch (status) {
    case St::issue: return QStringLiteral("error_outline");
    case St::warning: return QStringLiteral("warning");
    case St::notApplicable: return QStringLiteral("remove_circle_outline");
    case St::info: return QStringLiteral("info");
    case St::ok: return QStringLiteral("check");
    }
    return QString();
}

// Plain findings lines in the row's colour.
QColor findingsColour(St status) { return status == St::warning ? StatusPalette::orange : StatusPalette::red; }

QString keyOf(const DiagnoseCheck& c) { return c.title; }

// A widget over a table cell, its content in a row. No room above and below:
// three lines of findings take the row's height.
QWidget* cellFrame(const QString& key) {
    auto* cell = new QWidget;
    cell->setObjectName(key);
    cell->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceNone, DesktopTheme::spaceS,
                            DesktopTheme::spaceNone);
    row->setSpacing(DesktopTheme::spaceS);
    return cell;
}

} // namespace
} // namespace diagnose_check_table_detail

namespace dct = diagnose_check_table_detail;

std::vector<DiagnoseCheck> diagnoseCheckRows(const AppLocalizations& l, const DiagnoseFindings& f,
                                             const DiagnoseRowContext& context) {
    using St = DiagnoseCheckStatus;
    const bool mayAdmin = context.mayAdmin;
    std::vector<DiagnoseCheck> rows;
    auto add = [&](DiagnoseRow row) -> DiagnoseCheck& {
        DiagnoseCheck c;
        c.row = row;
        c.title = diagnoseRowTitle(l, row);
        rows.push_back(std::move(c));
        return rows.back();
    };
    const bool unread = f.scriptsReadFailed;
    {
        DiagnoseCheck& c = add(DiagnoseRow::core);
        c.status = unread ? St::notApplicable : f.corePair.healthy() ? St::ok : St::issue;
        c.version = diagnosePairVersion(f.corePair);
        c.schedule = diagnosePairSchedule(f.corePair);
        c.findings = dct::pairFindings(l, f, f.corePair);
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::autoDelete);
        const bool off = autoDeleteSwitchedOff(f);
        if (unread)
            c.status = St::notApplicable;
        else if (f.autoCleanupHealthy() && off) {
            c.status = St::info;
            c.chipLabel = l.text("dgsOff");
        } else if (f.autoCleanupHealthy())
            c.status = St::ok;
        else
            c.status = f.autoDeleteUpgradeOnly() ? St::warning : St::issue;
        c.version = diagnosePairVersion(f.autoDeletePair);
        QStringList parts;
        if (const auto s = diagnosePairSchedule(f.autoDeletePair)) parts << *s;
        if (off) parts << l.text("dgsAutoDeleteOff");
        parts << diagnoseKeepLine(l, f, context.keep);
        c.schedule = parts.join(dct::kDot);
        c.findings = dct::pairFindings(l, f, f.autoDeletePair);
        if (const auto orphan = diagnoseOrphanFinding(f)) c.findings << *orphan;
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::pppoe);
        const bool applies = f.pppoePair.applies;
        c.status = unread || !applies ? St::notApplicable : f.pppoePair.healthy() ? St::ok : St::issue;
        c.version = diagnosePairVersion(f.pppoePair);
        c.schedule = applies ? diagnosePairSchedule(f.pppoePair) : std::optional<QString>(l.text("dgsNotEnabled"));
        c.findings = dct::pairFindings(l, f, f.pppoePair);
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::plans);
        if (unread) {
            c.status = St::notApplicable;
            c.findings << l.text("diagReadFailed");
        } else {
            c.status = f.profilesHealthy() ? St::ok : St::issue;
            if (const auto line = diagnosePlanLine(l, f)) c.findings << *line;
        }
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::clock);
        if (f.clockSetByHand) {
            c.status = St::info;
            c.chipLabel = l.text("dgsSetByHand");
        } else if (f.clockUnread())
            c.status = St::notApplicable;
        else
            c.status = f.clockRightByItself() && f.vouchersNotMoved == 0 ? St::ok : St::issue;
        if (f.clockReading) c.version = dct::nonEmpty(f.clockReading->zoneName);
        c.schedule = f.clockUnread() ? std::optional<QString>(l.text("diagReadFailed")) : f.clockSetByHandInfo();
        if (const auto d = f.clockDetail()) c.findings << *d;
        if (context.notes.clockFixNote) c.findings << *context.notes.clockFixNote;
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::voucherExpiry);
        if (unread) {
            c.status = St::notApplicable;
            c.findings << l.text("diagReadFailed");
        } else if (f.wipeScheduled) {
            c.status = f.voucherExpiryHealthy() ? St::ok : St::issue;
            if (f.wipeScript)
                c.version = f.wipeScriptComment.value_or(QString()).isEmpty() ? QStringLiteral("unstamped")
                                                                              : *f.wipeScriptComment;
            c.schedule = f.voucherExpiryInfo();
        } else {
            c.status = St::notApplicable;
            c.schedule = l.text("dgsNotScheduled");
        }
        if (const auto d = unread ? std::nullopt : f.voucherExpiryDetail()) c.findings << *d;
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::theme);
        switch (f.themeState) {
        case ThemeRowState::current: c.status = St::ok; break;
        case ThemeRowState::stale:
        case ThemeRowState::needsEditor: c.status = St::issue; break;
        case ThemeRowState::unknown:
        case ThemeRowState::notOurs: c.status = St::notApplicable; break;
        }
        c.version = diagnoseThemeInfo(l, f);
        if (const auto d = diagnoseThemeFinding(l, f)) c.findings << *d;
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::firewall);
        const std::optional<QString> error = f.firewall ? f.firewall->error : std::nullopt;
        c.status = error || f.firewallOff() ? St::notApplicable : f.firewallHealthy() ? St::ok : St::issue;
        if (!error && f.firewallStale()) c.version = QStringLiteral("qm-fw-v2");
        if (f.firewallOff()) {
            c.schedule = l.text("dgsFirewallOffPanel");
            c.action = DiagnoseCheckAction::applyFirewall;
            c.actionLabel = l.text("dgsApplyNow");
        }
        if (error)
            c.findings << diagnoseReadFailedLine(l, *error);
        else if (const auto d = f.firewallDetail())
            c.findings << *d;
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::watchCounters);
        c.status = !f.watchCounters || f.watchCounters->error ? St::notApplicable
                   : f.watchCountersAmber()                   ? St::warning
                                                              : St::ok;
        if (f.watchCountersStale()) c.version = QStringLiteral("qm-wt-v2");
        c.schedule = watchCountersInfo(l, f);
        c.findings = watchCountersFindings(l, f, context.notes.watchCountersProblem);
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::qmWan);
        c.status = f.qmWanNeutral() ? St::notApplicable : f.qmWanAmber() ? St::warning : St::ok;
        c.schedule = qmWanInfo(l, f);
        c.findings = qmWanFindings(l, f);
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::internetLine);
        if (f.internetLineChecked && !f.internetLineError)
            c.status = f.uplinkOverlaps.isEmpty() ? St::ok : St::issue;
        else
            c.status = St::notApplicable;
        c.schedule = internetLineInfo(l, f);
        c.findings = internetLineFindings(l, f);
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::usageCounters);
        c.status = !f.usageCounters || f.usageCounters->error ? St::notApplicable
                   : f.usageCountersAmber()                   ? St::warning
                                                              : St::ok;
        if (f.usageCountersStale()) c.version = QStringLiteral("qm-us-v2");
        c.schedule = usageCountersInfo(l, f);
        c.findings = usageCountersFindings(l, f, context.notes.usageCountersProblem);
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::lockout);
        c.status = f.lockoutNeutral() ? St::notApplicable : f.lockoutAmber() ? St::warning : St::ok;
        if (f.lockoutStale()) c.version = QStringLiteral("qm-lk-v1");
        c.schedule = lockoutInfo(l, f);
        c.findings = lockoutFindings(l, f, context.notes.lockoutProblem);
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::portLimit);
        c.status = f.portLimitNeutral() ? St::notApplicable : f.portLimitAmber() ? St::warning : St::ok;
        if (f.portLimitStale()) c.version = QString::fromLatin1(kPortLimitScriptVersion);
        c.schedule = portLimitInfo(l, f);
        c.findings = portLimitFindings(l, f, context.notes.portLimitProblem);
        if (f.portLimitAmber() && mayAdmin) {
            c.action = DiagnoseCheckAction::openRentedPorts;
            c.actionLabel = l.text("dgsOpenRentedPorts");
        }
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::customerQueues);
        c.status = f.customerQueuesNeutral() ? St::notApplicable : f.customerQueuesAmber() ? St::warning : St::ok;
        c.schedule = customerQueuesInfo(l, f);
        c.findings = customerQueuesFindings(l, f, context.notes.customerQueuesProblem);
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::hotspotIdle);
        c.status = f.hotspotIdleNeutral() ? St::notApplicable : f.hotspotIdleAmber() ? St::warning : St::ok;
        c.schedule = hotspotIdleInfo(l, f);
        c.findings = hotspotIdleFindings(l, f, context.notes.hotspotIdleProblem);
    }
    if (subscriberPageShown(f)) {
        DiagnoseCheck& c = add(DiagnoseRow::subscriberPage);
        c.status = !f.subscriberPage || !f.subscriberPage->error.isEmpty() ? St::notApplicable
                   : f.subscriberPageAmber()                               ? St::warning
                                                                           : St::ok;
        c.schedule = subscriberPageInfo(l, f);
        c.findings = subscriberPageFindings(l, f, context.notes.subscriberPageProblem);
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::leaseScript);
        c.status = f.leaseScriptNeutral() ? St::notApplicable : f.leaseScriptAmber() ? St::warning : St::ok;
        c.schedule = leaseScriptInfo(l, f);
        c.findings = leaseScriptFindings(l, f, context.notes.leaseScriptProblem);
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::hotspotPools);
        c.status = !f.hotspotPools || f.hotspotPools->error ? St::notApplicable
                   : f.hotspotPoolsRed()                    ? St::issue
                                                            : St::ok;
        c.schedule = hotspotPoolsInfo(l, f);
        c.findings = hotspotPoolsFindings(l, f, context.notes.hotspotPoolsProblem);
        if (f.hotspotPoolsRed() && !context.pressing && !context.undoing) {
            c.action = DiagnoseCheckAction::fixPools;
            c.actionLabel = l.text("dgsFixPools");
        }
    }
    {
        DiagnoseCheck c;
        c.title = l.text("dgsRowSharing");
        c.status = St::info;
        c.chipLabel = diagnoseSharingLabel(l, f);
        rows.push_back(std::move(c));
    }
    {
        DiagnoseCheck c;
        c.title = l.text("dgsRowAppConnections");
        c.status = !f.apiSessions ? St::notApplicable : f.appConnectionsWarning() ? St::warning : St::ok;
        if (f.apiSessions) {
            c.version = diagnoseSessionsLine(l, f);
            c.schedule = diagnoseSessionsLimit(l, f);
        } else {
            c.schedule = diagnoseSessionsLine(l, f);
        }
        if (f.appConnectionsWarning()) c.findings << diagnoseOldAppLine(l);
        rows.push_back(std::move(c));
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::loginMethods);
        if (f.loginMethodsError) {
            c.status = St::notApplicable;
            c.schedule = l.text("diagReadFailed");
        } else {
            c.status = f.loginMethodsOk.value_or(false) ? St::ok : St::issue;
        }
    }
    {
        DiagnoseCheck& c = add(DiagnoseRow::remoteAccess);
        if (unread) {
            c.status = St::notApplicable;
            c.findings << l.text("diagReadFailed");
            if (context.notes.tunnelProblem) c.findings << *context.notes.tunnelProblem;
        } else {
            c.status = f.hasWireGuard() ? St::ok : St::issue;
            c.findings = diagnoseTunnelLines(l, f, context.notes.tunnelProblem);
        }
    }
    for (DiagnoseCheck& c : rows) {
        c.version = dct::nonEmpty(c.version);
        c.schedule = dct::nonEmpty(c.schedule);
    }
    return rows;
}

QString diagnoseChipText(const AppLocalizations& l, const DiagnoseCheck& check) {
    switch (check.status) {
    case DiagnoseCheckStatus::issue: return l.text("dgsChipIssue");
    case DiagnoseCheckStatus::warning: return l.text("dgsChipWarning");
    case DiagnoseCheckStatus::notApplicable: return QStringLiteral("\u2014");
    case DiagnoseCheckStatus::info: return check.chipLabel.value_or(QStringLiteral("\u2014"));
    case DiagnoseCheckStatus::ok: return l.text("dgsChipActive");
    }
    return QString();
}

DiagnoseCheckTable::DiagnoseCheckTable(std::function<void(DiagnoseCheckAction)> act, QWidget* parent)
    : QWidget(parent), act_(std::move(act)), table_(new DesktopTable<DiagnoseCheck>) {
    setObjectName(QStringLiteral("diagCheckTable"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(table_);
    // The links follow their rows through sorting and column changes.
    QAbstractItemModel* shown = table_->body()->model();
    auto later = [this] {
        if (placing_) return;
        placing_ = true;
        QTimer::singleShot(0, this, [this] {
            placing_ = false;
            placeLinks();
        });
    };
    connect(shown, &QAbstractItemModel::layoutChanged, this, later);
    connect(shown, &QAbstractItemModel::modelReset, this, later);
    connect(shown, &QAbstractItemModel::rowsInserted, this, later);
    connect(shown, &QAbstractItemModel::rowsRemoved, this, later);
    connect(shown, &QAbstractItemModel::columnsInserted, this, later);
    connect(shown, &QAbstractItemModel::columnsRemoved, this, later);
    connect(shown, &QAbstractItemModel::dataChanged, this, later);
}

void DiagnoseCheckTable::setRows(std::vector<DiagnoseCheck> rows) {
    const AppLocalizations& l = AppLocalizations::current();
    rows_ = std::move(rows);
    DesktopTableConfig<DiagnoseCheck> cfg;
    cfg.rows = rows_;
    cfg.rowHeight = 66;
    cfg.keyOf = dct::keyOf;
    QPointer<DiagnoseCheckTable> self(this);
    cfg.onActivate = [self](const DiagnoseCheck& c) {
        if (self) self->showDetail(c);
    };
    // Its two lines stand over the cell (placeLinks): the cell keeps its text, unseen.
    auto mono = [](const std::optional<QString>& text) {
        TableCell cell;
        cell.text = text.value_or(QStringLiteral("\u2014"));
        cell.color = QColor(Qt::transparent);
        return cell;
    };
    DesktopColumn<DiagnoseCheck> check;
    check.label = l.text("dgsColCheck");
    check.flex = 3;
    check.sortKey = [](const DiagnoseCheck& c) { return QVariant(c.title); };
    check.cell = [](const DiagnoseCheck& c) {
        TableCell cell;
        cell.text = c.title;
        cell.strong = true;
        return cell;
    };
    DesktopColumn<DiagnoseCheck> status;
    status.label = l.text("dgsColStatus");
    status.width = 200;
    status.sortKey = [](const DiagnoseCheck& c) { return QVariant(static_cast<int>(c.status)); };
    // The row's chip stands over the cell (placeLinks): the cell keeps its text, unseen.
    status.cell = [](const DiagnoseCheck& c) {
        TableCell cell;
        cell.text = diagnoseChipText(AppLocalizations::current(), c);
        cell.color = QColor(Qt::transparent);
        return cell;
    };
    DesktopColumn<DiagnoseCheck> version;
    version.label = l.text("dgsColVersion");
    version.flex = 2;
    version.minBreakpoint = Breakpoint::medium;
    version.sortKey = [](const DiagnoseCheck& c) { return QVariant(c.version.value_or(QString())); };
    version.cell = [mono](const DiagnoseCheck& c) { return mono(c.version); };
    DesktopColumn<DiagnoseCheck> schedule;
    schedule.label = l.text("dgsColSchedule");
    schedule.flex = 3;
    schedule.minBreakpoint = Breakpoint::expanded;
    schedule.sortKey = [](const DiagnoseCheck& c) { return QVariant(c.schedule.value_or(QString())); };
    schedule.cell = [mono](const DiagnoseCheck& c) { return mono(c.schedule); };
    DesktopColumn<DiagnoseCheck> findings;
    findings.label = l.text("dgsColFindings");
    findings.flex = 5;
    findings.cell = [](const DiagnoseCheck& c) {
        TableCell cell;
        cell.text = c.findings.join(QStringLiteral("; "));
        cell.color = dct::findingsColour(c.status);
        return cell;
    };
    cfg.columns = {check, status, version, schedule, findings};
    table_->build(std::move(cfg));
    placeLinks();
}

void DiagnoseCheckTable::placeLinks() {
    QTableView* body = table_->body();
    QAbstractItemModel* shown = body->model();
    const int last = shown->columnCount() - 1;
    if (last < 0) return;
    const std::vector<int>& items = table_->pageItems();
    for (int r = 0; r < static_cast<int>(items.size()) && r < shown->rowCount(); ++r) {
        const QModelIndex at = shown->index(r, last);
        const DiagnoseCheck& c = table_->item(items.at(static_cast<size_t>(r)));
        // The Status column, always the second: the row's chip over its plain cell.
        if (last > 1) {
            auto* status = dct::cellFrame(QStringLiteral("diagStatus-") + c.title);
            auto* line = static_cast<QHBoxLayout*>(status->layout());
            line->addWidget(diagnoseChip(dct::statusIcon(c.status), dct::statusColour(c.status),
                                         diagnoseChipText(AppLocalizations::current(), c)),
                            0, Qt::AlignVCenter);
            line->addStretch(1);
            body->setIndexWidget(shown->index(r, 1), status);
        }
        // The Version and Schedule columns, where shown: at most two lines, grey, "—" in light grey for none.
        const std::vector<int>& columns = table_->visibleColumnIndexes();
        for (int k = 2; k < last && k < static_cast<int>(columns.size()); ++k) {
            const int column = columns.at(static_cast<size_t>(k));
            if (column != 2 && column != 3) continue;
            const std::optional<QString>& text = column == 2 ? c.version : c.schedule;
            auto* mono = dct::cellFrame(
                (column == 2 ? QStringLiteral("diagVersion-") : QStringLiteral("diagSchedule-")) + c.title);
            auto* lines = new DiagnoseLinesLabel(text.value_or(QStringLiteral("\u2014")), 2);
            lines->setObjectName(QStringLiteral("diagMonoText"));
            DesktopTheme::style(lines, DesktopTheme::Type::bodySmall);
            DesktopTheme::setTextColour(lines, text ? DesktopTheme::secondaryText : DesktopTheme::hint);
            lines->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            mono->layout()->addWidget(lines);
            body->setIndexWidget(shown->index(r, k), mono);
        }
        if (c.findings.isEmpty() && c.action == DiagnoseCheckAction::none) {
            body->setIndexWidget(at, nullptr);
            continue;
        }
        auto* cell = dct::cellFrame(QStringLiteral("diagFindings-") + c.title);
        auto* row = static_cast<QHBoxLayout*>(cell->layout());
        if (!c.findings.isEmpty()) {
            auto* text = new DiagnoseLinesLabel(c.findings.join(QStringLiteral("; ")), 3);
            text->setObjectName(QStringLiteral("diagFindingsText"));
            DesktopTheme::style(text, DesktopTheme::Type::caption);
            DesktopTheme::setTextColour(text, dct::findingsColour(c.status));
            text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            // The router's own text, shown as it stands over the whole cell (the
            // table's own tip would read it as markup).
            cell->setToolTip(Qt::convertFromPlainText(c.findings.join(QLatin1Char('\n'))));
            row->addWidget(text, 1);
        } else {
            row->addStretch(1);
        }
        if (c.action != DiagnoseCheckAction::none) {
            auto* link = new QToolButton;
            link->setObjectName(QStringLiteral("diagLink-") + c.title);
            link->setText(diagnoseButtonText(c.actionLabel));
            link->setAutoRaise(true);
            DesktopTheme::style(link, DesktopTheme::Type::caption, DesktopTheme::Tone::accent);
            const DiagnoseCheckAction action = c.action;
            QPointer<DiagnoseCheckTable> self(this);
            connect(link, &QToolButton::clicked, this, [self, action] {
                if (self && self->act_) self->act_(action);
            });
            row->addWidget(link, 0, Qt::AlignVCenter);
        }
        body->setIndexWidget(at, cell);
    }
}

void DiagnoseCheckTable::showDetail(const DiagnoseCheck& c) {
    const AppLocalizations& l = AppLocalizations::current();
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("diagDetail"));
    dialog->setModal(true);
    dialog->setWindowTitle(c.title);
    auto* col = new QVBoxLayout(dialog);
    col->setSpacing(DesktopTheme::spaceM);
    auto* head = new QHBoxLayout;
    QLabel* title = diagnosePlain(c.title, QStringLiteral("diagDetailTitle"));
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    head->addWidget(title, 1);
    head->addWidget(diagnoseChip(dct::statusIcon(c.status), dct::statusColour(c.status), diagnoseChipText(l, c),
                                 QStringLiteral("diagDetailChip")),
                    0, Qt::AlignVCenter);
    col->addLayout(head);
    auto* content = new QWidget;
    content->setFixedWidth(520);
    auto* lines = new QVBoxLayout(content);
    lines->setContentsMargins(DesktopTheme::noMargins);
    lines->setSpacing(DesktopTheme::spaceS);
    auto detailLine = [&](const char* labelKey, const QString& value, const QString& key) {
        auto* line = new QHBoxLayout;
        QLabel* label = diagnosePlain(l.text(labelKey));
        label->setFixedWidth(96);
        DesktopTheme::style(label, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        QLabel* text = diagnosePlain(value, key);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(label, 0, Qt::AlignTop);
        line->addWidget(text, 1);
        lines->addLayout(line);
    };
    if (c.version) detailLine("dgsColVersion", *c.version, QStringLiteral("diagDetailVersion"));
    if (c.schedule) detailLine("dgsColSchedule", *c.schedule, QStringLiteral("diagDetailSchedule"));
    if (c.findings.isEmpty()) {
        QLabel* none = diagnosePlain(l.text("dgsNothingWrong"), QStringLiteral("diagDetailNothing"));
        DesktopTheme::style(none, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted);
        lines->addWidget(none);
    } else {
        QLabel* heading = diagnosePlain(l.text("dgsColFindings"));
        DesktopTheme::style(heading, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
        lines->addWidget(heading);
        for (int i = 0; i < c.findings.size(); ++i) {
            auto* line = new QHBoxLayout;
            QLabel* bullet = diagnosePlain(QStringLiteral("\u2022  "));
            bullet->setWordWrap(false);
            DesktopTheme::setTextColour(bullet, dct::findingsColour(c.status));
            QLabel* text = diagnosePlain(c.findings.at(i), QStringLiteral("diagDetailFinding") + QString::number(i));
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            line->addWidget(bullet, 0, Qt::AlignTop);
            line->addWidget(text, 1);
            lines->addLayout(line);
        }
    }
    col->addWidget(content);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (c.action != DiagnoseCheckAction::none) {
        auto* action = new QPushButton(diagnoseButtonText(c.actionLabel));
        action->setObjectName(QStringLiteral("diagDetailAction"));
        action->setFlat(true);
        const DiagnoseCheckAction which = c.action;
        QPointer<DiagnoseCheckTable> self(this);
        connect(action, &QPushButton::clicked, dialog, [dialog, self, which] {
            dialog->accept();
            if (self && self->act_) self->act_(which);
        });
        buttons->addWidget(action);
    }
    auto* close = new QPushButton(l.text("close"));
    close->setObjectName(QStringLiteral("diagDetailClose"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(close);
    col->addLayout(buttons);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace qm
