#include "features/network/view_desktop/hotspot_servers_desktop_view.h"

#include "core/desktop/kit/breakpoint.h"
#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/routeros/router_error_text.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/toast/app_toast.h"
#include "features/network/viewmodel/hotspot_servers_view_model.h"
#include "features/network/widgets/hotspot_server_dialogs.h"
#include "l10n/app_localizations.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace hotspot_servers_desktop_view_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

} // namespace
} // namespace hotspot_servers_desktop_view_detail

namespace hsdv = hotspot_servers_desktop_view_detail;

HotspotServerRow HotspotServerRow::fromMap(const QVariantMap& record) {
    auto text = [&](const char* key) { return record.value(QString::fromLatin1(key)).toString(); };
    return {text("name"),
            text("vlan-id"),
            text("address"),
            text("dns-name"),
            text("profile"),
            text("pool-range"),
            record.value(QStringLiteral("built-in")).toBool()};
}

HotspotServersDesktopView::HotspotServersDesktopView(HotspotServersViewModel& vm, QWidget* parent)
    : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("hotspotServersPanel"));
    const auto& l = hsdv::l10n();
    body_ = new QWidget;
    auto* bc = new QVBoxLayout(body_);
    bc->setContentsMargins(DesktopTheme::noMargins);
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("hsRefresh"));
    refresh_->setToolTip(l.text("hsRefresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::accent));
    refresh_->setAutoRaise(true);
    connect(refresh_, &QToolButton::clicked, this,
            [this] { detach(vm_.fetchServers(), QStringLiteral("HOTSPOT SERVERS")); });
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(new DesktopScaffold(l.text("hsTitle"), body_, {refresh_}));
    veil_ = new QWidget(this);
    veil_->setObjectName(QStringLiteral("hsVeil"));
    DesktopTheme::fill(veil_, DesktopTheme::lightScrim);
    auto* vc = new QVBoxLayout(veil_);
    vc->addStretch();
    vc->addWidget(new Spinner(28, veil_), 0, Qt::AlignHCenter);
    auto* veilText = new QLabel(veil_);
    veilText->setObjectName(QStringLiteral("hsVeilText"));
    veilText->setTextFormat(Qt::PlainText);
    vc->addWidget(veilText, 0, Qt::AlignHCenter);
    vc->addStretch();
    veil_->hide();
    connect(&vm_, &HotspotServersViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

HotspotServersDesktopView::~HotspotServersDesktopView() = default;

void HotspotServersDesktopView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    veil_->setGeometry(rect());
}

void HotspotServersDesktopView::toast(const QString& text) { showAppToast(this, text); }

void HotspotServersDesktopView::rebuild() {
    const auto& l = hsdv::l10n();
    refresh_->setEnabled(!vm_.busy());
    const bool veiled = vm_.isCreating() || vm_.isDeleting();
    veil_->findChild<QLabel*>(QStringLiteral("hsVeilText"))
        ->setText(l.text(vm_.isCreating() ? "hsCreating" : "hsRemoving"));
    veil_->setGeometry(rect());
    veil_->setVisible(veiled);
    veil_->raise();
    if (veiled && content_) return; // the veil covers the last list until the change ends
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    table_ = nullptr;
    content_ = hotspotStateContent(vm_);
    if (!content_) {
        content_ = new QWidget;
        auto* c = new QVBoxLayout(content_);
        c->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);
        c->setSpacing(DesktopTheme::spaceM);
        // A failed read shows its own error, also when it came before the layout was known.
        if (vm_.readError()) c->addWidget(hotspotNotice(routerErrorSummary(*vm_.readError()), true, content_));
        auto* bar = new QHBoxLayout;
        auto* add =
            new QPushButton(AppIcons::icon(QStringLiteral("add"), DesktopTheme::onAccent), l.text("hsNew"), content_);
        add->setObjectName(QStringLiteral("hsNewServer"));
        add->setEnabled(!vm_.busy() && vm_.hasVlanLayout());
        connect(add, &QPushButton::clicked, this, [this] { startCreate(); });
        bar->addWidget(add);
        bar->addStretch();
        c->addLayout(bar);
        std::vector<HotspotServerRow> rows;
        for (const QVariantMap& r : vm_.servers()) rows.push_back(HotspotServerRow::fromMap(r));
        if (rows.empty()) {
            auto* empty = new QLabel(l.text("hsEmpty"), content_);
            empty->setObjectName(QStringLiteral("hsEmpty"));
            empty->setTextFormat(Qt::PlainText);
            DesktopTheme::setTone(empty, DesktopTheme::Tone::muted);
            c->addWidget(empty);
            c->addStretch();
        } else {
            table_ = new DesktopTable<HotspotServerRow>(content_);
            table_->setObjectName(QStringLiteral("hsTable"));
            DesktopTableConfig<HotspotServerRow> cfg;
            cfg.rows = rows;
            DesktopColumn<HotspotServerRow> name;
            name.label = l.text("hsColName");
            name.text = [](const HotspotServerRow& r) { return r.name; };
            name.sortKey = [](const HotspotServerRow& r) { return QVariant(r.name); };
            DesktopColumn<HotspotServerRow> portal;
            portal.label = l.text("hsColPortal");
            portal.text = [](const HotspotServerRow& r) { return r.dnsName; };
            portal.sortKey = [](const HotspotServerRow& r) { return QVariant(r.dnsName); };
            DesktopColumn<HotspotServerRow> gateway;
            gateway.label = l.text("hsColGateway");
            gateway.minBreakpoint = Breakpoint::medium;
            gateway.text = [](const HotspotServerRow& r) { return r.gatewayOnly(); };
            gateway.sortKey = [](const HotspotServerRow& r) { return QVariant(r.gatewayOnly()); };
            cfg.columns = {name, portal, gateway};
            cfg.keyOf = [](const HotspotServerRow& r) { return r.name; };
            cfg.onActivate = [this](const HotspotServerRow& r) { startDetails(r); };
            DesktopRowAction<HotspotServerRow> assign;
            assign.label = l.text("hsAssignPorts");
            assign.icon = AppIcons::icon(QStringLiteral("settings_ethernet"), DesktopTheme::text);
            assign.onSelected = [this](const HotspotServerRow& r) { startAssign(r.name); };
            DesktopRowAction<HotspotServerRow> remove;
            remove.label = l.text("hsDelete");
            remove.icon = AppIcons::icon(QStringLiteral("delete"), DesktopTheme::error);
            remove.destructive = true;
            remove.onSelected = [this](const HotspotServerRow& r) { startDelete(r); };
            cfg.actions = {assign, remove};
            table_->build(cfg);
            c->addWidget(table_, 1);
        }
    }
    static_cast<QVBoxLayout*>(body_->layout())->addWidget(content_);
    content_->show();
}

void HotspotServersDesktopView::startCreate() { detach(create(), QStringLiteral("HOTSPOT SERVERS")); }
void HotspotServersDesktopView::startDelete(const HotspotServerRow& row) {
    detach(confirmDelete(row), QStringLiteral("HOTSPOT SERVERS"));
}
void HotspotServersDesktopView::startAssign(const QString& name) {
    detach(assignPorts(name), QStringLiteral("HOTSPOT SERVERS"));
}
void HotspotServersDesktopView::startDetails(const HotspotServerRow& row) {
    detach(showListedHotspot(this, vm_, row.name, false), QStringLiteral("HOTSPOT SERVERS"));
}

QCoro::Task<> HotspotServersDesktopView::runFlow(QCoro::Task<std::optional<HotspotFlowNote>> flow) {
    QPointer<HotspotServersDesktopView> self(this);
    const std::optional<HotspotFlowNote> note = co_await std::move(flow);
    if (self && note) toast(note->text);
}

QCoro::Task<> HotspotServersDesktopView::create() { co_await runFlow(vm_.create(hotspotServerAsks(this, false))); }

QCoro::Task<> HotspotServersDesktopView::assignPorts(QString name) {
    co_await runFlow(vm_.assignPortsTo(std::move(name), hotspotServerAsks(this, false)));
}

QCoro::Task<> HotspotServersDesktopView::confirmDelete(HotspotServerRow row) {
    co_await runFlow(vm_.remove(std::move(row.name), hotspotServerAsks(this, false)));
}

} // namespace qm
