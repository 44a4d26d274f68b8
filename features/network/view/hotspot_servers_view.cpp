#include "features/network/view/hotspot_servers_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/routeros/router_error_text.h"
#include "core/utils/text_breaks.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/down_scroll.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/network/viewmodel/hotspot_servers_view_model.h"
#include "features/network/widgets/hotspot_server_dialogs.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace hotspot_servers_view_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

// A tile that opens the details on a click outside its buttons.
class Tile : public QWidget {
public:
    Tile(std::function<void()> open, QWidget* parent = nullptr) : QWidget(parent), open_(std::move(open)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && open_) open_();
    }

private:
    std::function<void()> open_;
};

// One line of a tile: cut with an ellipsis when the tile is too narrow for it.
class OneLine : public QLabel {
public:
    OneLine(QString text, DesktopTheme::Tone tone, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
        setTextFormat(Qt::PlainText);
        DesktopTheme::setTone(this, tone);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(full_);
    }
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        fit();
    }
    void changeEvent(QEvent* e) override {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::FontChange) fit();
    }

private:
    void fit() { setText(elideLines(full_, width(), 1, QFontMetricsF(font())).value(0)); }
    QString full_;
};

} // namespace
} // namespace hotspot_servers_view_detail

namespace hsv = hotspot_servers_view_detail;

HotspotServersView::HotspotServersView(HotspotServersViewModel& vm, std::function<void()> leave, QWidget* parent)
    : QWidget(parent), vm_(vm), leave_(std::move(leave)) {
    setObjectName(QStringLiteral("hotspotServersScreen"));
    DesktopTheme::fill(this, DesktopTheme::surface);
    const auto& l = hsv::l10n();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceNone);
    auto* bar = new QWidget(this);
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("hsBack"));
    back->setIcon(AppIcons::icon(QStringLiteral("arrow_back"), DesktopTheme::text));
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, [this] {
        if (leave_) leave_();
    });
    bl->addWidget(back);
    auto* title = new QLabel(l.text("hsTitle"), bar);
    title->setTextFormat(Qt::PlainText);
    DesktopTheme::style(title, DesktopTheme::Type::title);
    bl->addWidget(title, 1);
    refresh_ = new QToolButton(bar);
    refresh_->setObjectName(QStringLiteral("hsRefresh"));
    refresh_->setToolTip(l.text("hsRefresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::text));
    refresh_->setAutoRaise(true);
    connect(refresh_, &QToolButton::clicked, this,
            [this] { detach(vm_.fetchServers(), QStringLiteral("HOTSPOT SERVERS")); });
    bl->addWidget(refresh_);
    col->addWidget(bar);
    col->addWidget(DesktopTheme::divider(false, this));
    body_ = new QWidget(this);
    auto* bc = new QVBoxLayout(body_);
    bc->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(body_, 1);
    veil_ = new QWidget(body_);
    veil_->setObjectName(QStringLiteral("hsVeil"));
    DesktopTheme::fill(veil_, QColor(0xFF, 0xFF, 0xFF, 204)); // white at 80 %
    auto* vc = new QVBoxLayout(veil_);
    vc->addStretch();
    vc->addWidget(new Spinner(28, veil_), 0, Qt::AlignHCenter);
    auto* veilText =
        plainLabel(QString(), QString(), PlainLabelLook{.tone = DesktopTheme::Tone::normal, .parent = veil_});
    veilText->setObjectName(QStringLiteral("hsVeilText"));
    vc->addWidget(veilText, 0, Qt::AlignHCenter);
    vc->addStretch();
    veil_->hide();
    add_ = new QPushButton(AppIcons::icon(QStringLiteral("add"), DesktopTheme::onAccent), QString(), this);
    add_->setObjectName(QStringLiteral("hsAdd"));
    add_->setFixedSize(52, 52);
    add_->setIconSize(QSize(24, 24));
    DesktopTheme::apply(add_, DesktopTheme::Role::fab);
    connect(add_, &QPushButton::clicked, this, [this] { startCreate(); });
    connect(&vm_, &HotspotServersViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

HotspotServersView::~HotspotServersView() = default;

void HotspotServersView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    veil_->setGeometry(body_->rect());
    const QSize s = add_->size();
    add_->setGeometry(width() - s.width() - DesktopTheme::spaceL, height() - s.height() - DesktopTheme::spaceL,
                      s.width(), s.height());
    add_->raise();
}

void HotspotServersView::snack(const QString& text, bool failed) {
    SnackBarOptions options;
    if (failed) options.backgroundColor = DesktopTheme::error;
    showFloatingSnackBar(this, text, options);
}

QWidget* HotspotServersView::tile(const QVariantMap& record) {
    const auto& l = hsv::l10n();
    const QString name = record.value(QStringLiteral("name")).toString();
    auto* t = new hsv::Tile([this, name] { startDetails(name); });
    t->setObjectName(QStringLiteral("hsTile"));
    t->setProperty("serverName", name);
    auto* row = new QHBoxLayout(t);
    row->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS);
    auto* icon = new QLabel(t);
    AppIcons::show(icon, QStringLiteral("wifi_tethering"), 24, DesktopTheme::accent);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    auto* n = new hsv::OneLine(name, DesktopTheme::Tone::normal, t);
    n->setObjectName(QStringLiteral("hsTileName"));
    texts->addWidget(n);
    const QString dns = record.value(QStringLiteral("dns-name")).toString();
    if (!dns.isEmpty()) {
        auto* d = new hsv::OneLine(dns, DesktopTheme::Tone::muted, t);
        d->setObjectName(QStringLiteral("hsTileDns"));
        texts->addWidget(d);
    }
    const QString gateway = record.value(QStringLiteral("address")).toString().section(QLatin1Char('/'), 0, 0);
    if (!gateway.isEmpty()) {
        auto* g = new hsv::OneLine(gateway, DesktopTheme::Tone::muted, t);
        g->setObjectName(QStringLiteral("hsTileGateway"));
        QFont mono = g->font();
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        g->setFont(mono);
        texts->addWidget(g);
    }
    row->addLayout(texts, 1);
    auto* assign = new QToolButton(t);
    assign->setObjectName(QStringLiteral("hsTileAssign"));
    assign->setToolTip(l.text("hsAssignPorts"));
    assign->setIcon(AppIcons::icon(QStringLiteral("settings_ethernet"), DesktopTheme::text));
    assign->setAutoRaise(true);
    connect(assign, &QToolButton::clicked, this, [this, name] { startAssign(name); });
    row->addWidget(assign);
    if (record.value(QStringLiteral("built-in")).toBool()) {
        QLabel* chip = plainLabel(l.text("hsBuiltIn"), QStringLiteral("hsBuiltInChip"),
                                  styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::muted, t));
        DesktopTheme::apply(chip, DesktopTheme::Role::statusChip,
                            {.colour = DesktopTheme::outline, .second = DesktopTheme::secondaryText, .size = 8});
        row->addWidget(chip, 0, Qt::AlignVCenter);
    } else {
        auto* del = new QToolButton(t);
        del->setObjectName(QStringLiteral("hsTileDelete"));
        del->setIcon(AppIcons::icon(QStringLiteral("delete"), DesktopTheme::error));
        del->setAutoRaise(true);
        connect(del, &QToolButton::clicked, this, [this, name] { startDelete(name); });
        row->addWidget(del);
    }
    return t;
}

void HotspotServersView::rebuild() {
    const auto& l = hsv::l10n();
    refresh_->setEnabled(!vm_.busy());
    add_->setVisible(vm_.hasVlanLayout() && !vm_.isLoading());
    add_->setEnabled(!vm_.busy());
    const bool veiled = vm_.isCreating() || vm_.isDeleting();
    veil_->findChild<QLabel*>(QStringLiteral("hsVeilText"))
        ->setText(l.text(vm_.isCreating() ? "hsCreating" : "hsRemoving"));
    veil_->setGeometry(body_->rect());
    veil_->setVisible(veiled);
    if (veiled && content_) {
        veil_->raise();
        return;
    }
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = hotspotStateContent(vm_);
    if (!content_) {
        auto* scroll = downScroll();
        auto* list = new QWidget;
        auto* c = new QVBoxLayout(list);
        c->setContentsMargins(DesktopTheme::noMargins);
        c->setSpacing(DesktopTheme::spaceNone);
        if (vm_.readError()) c->addWidget(hotspotNotice(routerErrorSummary(*vm_.readError()), true, list));
        if (vm_.servers().isEmpty()) {
            auto* empty = plainLabel(l.text("hsEmpty"), QString(),
                                     PlainLabelLook{.tone = DesktopTheme::Tone::muted, .parent = list});
            empty->setObjectName(QStringLiteral("hsEmpty"));
            c->addWidget(empty);
        }
        for (const QVariantMap& r : vm_.servers()) {
            c->addWidget(tile(r));
            c->addWidget(DesktopTheme::divider(false, list));
        }
        // Room at the end for the floating button.
        c->addSpacing(DesktopTheme::spaceXxl * 2);
        c->addStretch();
        scroll->setWidget(list);
        content_ = scroll;
    }
    static_cast<QVBoxLayout*>(body_->layout())->addWidget(content_);
    content_->show();
    veil_->raise();
    add_->raise();
}

void HotspotServersView::startCreate() { detach(create(), QStringLiteral("HOTSPOT SERVERS")); }
void HotspotServersView::startDelete(const QString& name) { detach(remove(name), QStringLiteral("HOTSPOT SERVERS")); }
void HotspotServersView::startDetails(const QString& name) {
    detach(showListedHotspot(this, vm_, name, true), QStringLiteral("HOTSPOT SERVERS"));
}
void HotspotServersView::startAssign(const QString& name) {
    detach(assignPorts(name), QStringLiteral("HOTSPOT SERVERS"));
}

QCoro::Task<> HotspotServersView::runFlow(QCoro::Task<std::optional<HotspotFlowNote>> flow) {
    QPointer<HotspotServersView> self(this);
    const std::optional<HotspotFlowNote> note = co_await std::move(flow);
    if (self && note) snack(note->text, note->failed);
}

QCoro::Task<> HotspotServersView::create() { co_await runFlow(vm_.create(hotspotServerAsks(this, true))); }

QCoro::Task<> HotspotServersView::assignPorts(QString name) {
    co_await runFlow(vm_.assignPortsTo(std::move(name), hotspotServerAsks(this, true)));
}

QCoro::Task<> HotspotServersView::remove(QString name) {
    co_await runFlow(vm_.remove(std::move(name), hotspotServerAsks(this, true)));
}

} // namespace qm
