#include "features/lan/view/rented_ports_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/routeros/router_error_text.h"
#include "core/scripts/port_labels.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/money_format.h"
#include "core/widgets/bars/narrow_title_bar.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/kept_place.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/lan/model/port_limit_texts.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "features/lan/api/layout_reset.h"
#include "features/lan/widgets/port_limit_dialogs.h"
#include "features/lan/widgets/rent_limit_fields.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace rented_narrow_detail {
namespace {

const AppLocalizations& rnL10n() { return AppLocalizations::current(); }

QLabel* rnNote(const QString& text, const QString& key, DesktopTheme::Tone tone) {
    auto* l = plainLabel(text, key, PlainLabelLook{.wrap = true});
    DesktopTheme::style(l, DesktopTheme::Type::body, tone);
    return l;
}

QString rnUseText(RentPortUse use) {
    switch (use) {
    case RentPortUse::free: return rnL10n().text("rpUseFree");
    case RentPortUse::notUsed: return rnL10n().text("rpUseNotUsed");
    case RentPortUse::hotspot: return rnL10n().text("rpUseHotspot");
    case RentPortUse::pppoe: return rnL10n().text("rpUsePppoe");
    }
    return {};
}

// The rent's end: its mark beside what it says.
QWidget* rnEnd(const QString& icon, const QString& key, const QColor& colour, QLabel* text) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(DesktopTheme::noMargins);
    auto* mark = new QLabel;
    mark->setObjectName(key);
    AppIcons::show(mark, icon, 28, colour);
    row->addWidget(mark, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return box;
}

std::optional<QString> rnStops(RentPortUse use) {
    if (use == RentPortUse::hotspot) return rnL10n().text("rpHotspotStops");
    if (use == RentPortUse::pppoe) return rnL10n().text("rpPppoeStops");
    return std::nullopt;
}

} // namespace
} // namespace rented_narrow_detail

using namespace rented_narrow_detail;

// ---- the rent flow ----

RentPortFlowView::RentPortFlowView(RentedPortsViewModel& viewModel, std::optional<QString> port,
                                   std::function<void()> close, QWidget* parent)
    : QWidget(parent), vm_(viewModel), given_(std::move(port)), close_(std::move(close)) {
    setObjectName(QStringLiteral("rpFlowPage"));
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(DesktopTheme::noMargins);
    outer_->setSpacing(DesktopTheme::spaceNone);
    outer_->addWidget(narrowTitleBar(rnL10n().text("rpRentPort")).bar);
    price_ = new RentPriceField([](std::optional<std::int64_t>) {}, QStringLiteral("rpFlowPrice"), 0, this);
    price_->hide();
    // A notification redraws the step in place: the reader's place and the
    // keyboard focus stay (the limit step's fields are never redrawn by one).
    connect(&vm_, &RentedPortsViewModel::changed, this, [this] {
        if (step_ == 1) return;
        const KeptFocus focus(this);
        QScrollArea* before = page_ ? page_->findChild<QScrollArea*>() : nullptr;
        const int down = before ? before->verticalScrollBar()->value() : 0;
        rebuild();
        keepScrollPlace(page_->findChild<QScrollArea*>(), down);
        focus.restore(this);
    });
    rebuild();
    QPointer<RentPortFlowView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) detach(self->start(), QStringLiteral("rentFlow"));
    });
}

QCoro::Task<> RentPortFlowView::start() {
    QPointer<RentPortFlowView> self(this);
    co_await vm_.loadRentChoices();
    if (!self) co_return;
    // The rent goes to the router these choices were read from.
    shown_ = vm_.choicesRouter();
    if (given_ && vm_.choiceOf(*given_)) chosen_ = *given_;
    rebuild();
}

std::optional<RentPortChoice> RentPortFlowView::choice() const {
    return chosen_ ? vm_.choiceOf(*chosen_) : std::nullopt;
}

bool RentPortFlowView::canNext() const {
    switch (step_) {
    case 0: return choice().has_value();
    case 1: return !input_.problem(vm_.limitNow());
    case 2: return chosen_ && vm_.summaryFor(*chosen_);
    default: return false;
    }
}

void RentPortFlowView::back() {
    if (phase_ == Phase::running) return;
    if (phase_ != Phase::asking || step_ == 0) {
        if (close_) close_();
        return;
    }
    --step_;
    rebuild();
}

void RentPortFlowView::rebuild() {
    price_->setParent(this);
    price_->hide();
    fields_ = nullptr;
    if (page_) {
        // Out of the tree now: a search must not find it before it goes.
        page_->setParent(nullptr);
        page_->deleteLater();
    }
    page_ = new QWidget;
    auto* col = new QVBoxLayout(page_);
    col->setContentsMargins(DesktopTheme::noMargins);
    header(col);
    col->addWidget(DesktopTheme::divider());
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("rpFlowBody-") + QString::number(step_));
    auto* bodyCol = new QVBoxLayout(inner);
    bodyCol->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);
    bodyCol->setSpacing(DesktopTheme::spaceS);
    body(bodyCol);
    bodyCol->addStretch(1);
    scroll->setWidget(inner);
    col->addWidget(scroll, 1);
    bottom(col);
    outer_->addWidget(page_, 1);
}

void RentPortFlowView::header(QVBoxLayout* col) {
    const char* titles[] = {"rpStepPick", "rpStepLimit", "rpStepSummary", "rpStepConfirm"};
    auto* row = new QHBoxLayout;
    row->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceXs);
    row->addStretch(1);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto* line = new QWidget;
            line->setFixedSize(28, 2);
            DesktopTheme::fill(line, i <= step_ ? DesktopTheme::accent : DesktopTheme::outline);
            row->addWidget(line);
        }
        const bool on = i <= step_;
        auto* circle = plainLabel(QString::number(i + 1), QStringLiteral("rpFlowStep") + QString::number(i + 1),
                                  PlainLabelLook{.wrap = true});
        circle->setAlignment(Qt::AlignCenter);
        circle->setFixedSize(26, 26);
        circle->setProperty("on", on);
        DesktopTheme::apply(circle, DesktopTheme::Role::stepCircle, {.size = 13, .on = on});
        row->addWidget(circle);
    }
    row->addStretch(1);
    col->addLayout(row);
    auto* title = plainLabel(rnL10n().text(titles[std::min(step_, 3)]), QStringLiteral("rpFlowStepTitle"),
                             PlainLabelLook{.wrap = true});
    title->setAlignment(Qt::AlignCenter);
    DesktopTheme::style(title, DesktopTheme::Type::label);
    col->addWidget(title);
}

void RentPortFlowView::body(QVBoxLayout* col) {
    const AppLocalizations& l = rnL10n();
    const std::optional<RentPortChoice> c = choice();
    if (step_ == 0) {
        if (vm_.choicesLoading()) {
            col->addWidget(Spinner::centred(QStringLiteral("rpPickLoading")));
        } else if (vm_.choicesError()) {
            col->addWidget(rnNote(*vm_.choicesError(), QStringLiteral("rpPickError"), DesktopTheme::Tone::error));
        } else if (vm_.rentChoices().isEmpty()) {
            col->addWidget(rnNote(l.text("rpNoPort"), QStringLiteral("rpPickNone"), DesktopTheme::Tone::warning));
        } else {
            for (const RentPortChoice& choice : vm_.rentChoices()) {
                const bool on = chosen_ == choice.name;
                auto* tile = new QPushButton;
                tile->setObjectName(QStringLiteral("rpPick-") + choice.name);
                tile->setCheckable(true);
                tile->setChecked(on);
                tile->setMinimumHeight(56);
                DesktopTheme::apply(tile, DesktopTheme::Role::box,
                                    {.scope = DesktopTheme::Scope::button,
                                     .colour = on ? DesktopTheme::accentContainer : DesktopTheme::surface,
                                     .second = on ? DesktopTheme::accent : DesktopTheme::outline,
                                     .width = on ? 2 : 1});
                auto* row = new QHBoxLayout(tile);
                auto* icon = new QLabel;
                AppIcons::show(icon, QStringLiteral("settings_ethernet"), 22,
                               choice.running ? DesktopTheme::secondary : DesktopTheme::neutral);
                row->addWidget(icon);
                auto* texts = new QVBoxLayout;
                auto* name =
                    plainLabel(portLabelText(choice.name, choice.comment), QString(), PlainLabelLook{.wrap = true});
                DesktopTheme::style(name, DesktopTheme::Type::label);
                texts->addWidget(name);
                const bool inUse = choice.use == RentPortUse::hotspot || choice.use == RentPortUse::pppoe;
                auto* sub = plainLabel(l.text(choice.running ? "lanLinkUp" : "lanNoLink") + QStringLiteral(" · ") +
                                           rnUseText(choice.use),
                                       QString(), PlainLabelLook{.wrap = true});
                DesktopTheme::style(sub, DesktopTheme::Type::caption,
                                    inUse ? DesktopTheme::Tone::warning : DesktopTheme::Tone::muted);
                texts->addWidget(sub);
                row->addLayout(texts, 1);
                auto* radio = new QLabel;
                AppIcons::show(radio,
                               on ? QStringLiteral("radio_button_checked") : QStringLiteral("radio_button_unchecked"),
                               20, on ? DesktopTheme::accent : DesktopTheme::neutral);
                row->addWidget(radio);
                const QString picked = choice.name;
                connect(tile, &QPushButton::clicked, this, [this, picked] {
                    chosen_ = picked;
                    rebuild();
                });
                col->addWidget(tile);
            }
            if (c)
                if (const std::optional<QString> stops = rnStops(c->use))
                    col->addWidget(rnNote(*stops, QStringLiteral("rpPickStops"), DesktopTheme::Tone::warning));
        }
    } else if (step_ == 1) {
        const std::int64_t now = vm_.limitNow();
        const auto endError = [this, now] { return input_.endAt && input_.problem(now) == PortLimitProblem::endAt; };
        fields_ = new RentLimitFields(
            input_, now,
            [this, endError](const RentLimitInput& next) {
                input_ = next;
                if (fields_) fields_->setState(input_, true, endError());
                if (auto* n = page_->findChild<QPushButton*>(QStringLiteral("rpFlowNext"))) n->setEnabled(canNext());
            },
            QStringLiteral("rpFlow"), true, endError());
        col->addWidget(fields_);
        col->addWidget(DesktopTheme::divider());
        price_->setParent(nullptr);
        col->addWidget(price_);
        price_->show();
    } else if (step_ == 2) {
        const std::optional<RentPortSummary> s = chosen_ ? vm_.summaryFor(*chosen_) : std::nullopt;
        if (!c || !s) {
            col->addWidget(rnNote(l.text("rpNoPort"), QStringLiteral("rpSummaryNone"), DesktopTheme::Tone::warning));
            return;
        }
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("rpSummary"));
        auto* grid = new QVBoxLayout(box);
        const auto line = [&](const char* label, const QString& value, const QString& key) {
            auto* row = new QHBoxLayout;
            auto* lab = plainLabel(l.text(label), QString(), PlainLabelLook{.wrap = true});
            lab->setFixedWidth(110);
            DesktopTheme::style(lab, DesktopTheme::Type::body, DesktopTheme::Tone::muted);
            auto* v = plainLabel(value, key, PlainLabelLook{.wrap = true});
            DesktopTheme::style(v, DesktopTheme::Type::label);
            row->addWidget(lab);
            row->addWidget(v, 1);
            grid->addLayout(row);
        };
        line("rpSumPort", portLabelText(c->name, c->comment), QStringLiteral("rpSummaryPort"));
        line("rpSumVlan", QString::number(s->vlanId), QStringLiteral("rpSummaryVlan"));
        line("rpNetwork", s->subnet.cidr(), QStringLiteral("rpSummaryNetwork"));
        line("rpSumLimit", rentLimitLine(l, input_), QStringLiteral("rpSummaryLimit"));
        if (const std::optional<std::int64_t> price = price_->price())
            line("rentPrice", formatMoney(static_cast<qint64>(*price)) + QStringLiteral(" Ks"),
                 QStringLiteral("rpSummaryPrice"));
        col->addWidget(box);
        if (s->natMissing)
            col->addWidget(rnNote(l.text("rpNat"), QStringLiteral("rpSummaryNat"), DesktopTheme::Tone::warning));
    } else if (c) {
        const PortRoleChange change(c->name, c->role, PortRoleOption::rented());
        if (phase_ == Phase::asking) {
            auto* card = new QWidget;
            card->setObjectName(QStringLiteral("rpFlowConfirmCard"));
            auto* cc = new QVBoxLayout(card);
            auto* title = plainLabel(change.title(l), QString(), PlainLabelLook{.wrap = true});
            DesktopTheme::style(title, DesktopTheme::Type::label);
            cc->addWidget(title);
            cc->addWidget(plainLabel(change.transition(l), QString(), PlainLabelLook{.wrap = true}));
            if (const std::optional<QString> warning = change.warning(l))
                cc->addWidget(rnNote(*warning, QStringLiteral("rpFlowWarning"), DesktopTheme::Tone::error));
            if (c->use == RentPortUse::free)
                cc->addWidget(
                    rnNote(l.text("rpAutoRestore"), QStringLiteral("rpFlowAutoRestore"), DesktopTheme::Tone::muted));
            if (const std::optional<QString> stops = rnStops(c->use))
                cc->addWidget(rnNote(*stops, QStringLiteral("rpPickStops"), DesktopTheme::Tone::warning));
            col->addWidget(card);
        } else if (phase_ == Phase::running) {
            auto* running = new QWidget;
            running->setObjectName(QStringLiteral("rpFlowRunning"));
            auto* rc = new QVBoxLayout(running);
            rc->addWidget(Spinner::centred(QStringLiteral("rpFlowRunningSpinner")));
            auto* label = plainLabel(portLabelText(c->name, c->comment), QString(), PlainLabelLook{.wrap = true});
            label->setAlignment(Qt::AlignCenter);
            rc->addWidget(label);
            col->addWidget(running);
        } else if (phase_ == Phase::done) {
            auto* done =
                plainLabel(l.format("rpRented", {c->name}), QStringLiteral("rpFlowDone"), PlainLabelLook{.wrap = true});
            DesktopTheme::style(done, DesktopTheme::Type::subtitle, DesktopTheme::Tone::success);
            col->addWidget(
                rnEnd(QStringLiteral("check_circle"), QStringLiteral("rpFlowDoneIcon"), DesktopTheme::success, done));
            if (const std::optional<QString> sale = rentSaleText(l, vm_.lastSale(), price_->price())) {
                const bool failed = vm_.lastSale() && vm_.lastSale()->state == ExtensionSaleState::failed;
                auto* s = rnNote(*sale, QStringLiteral("rpFlowSale"),
                                 failed ? DesktopTheme::Tone::warning : DesktopTheme::Tone::muted);
                s->setProperty("failed", failed);
                col->addWidget(s);
            }
        } else {
            col->addWidget(
                rnEnd(QStringLiteral("error"), QStringLiteral("rpFlowFailedIcon"), DesktopTheme::error,
                      rnNote(l.format("rentCouldNotSave", {routerErrorSummary(failure_.value_or(QString()))}),
                             QStringLiteral("rpFlowFailed"), DesktopTheme::Tone::error)));
        }
    }
}

void RentPortFlowView::bottom(QVBoxLayout* col) {
    const AppLocalizations& l = rnL10n();
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceS, DesktopTheme::spaceL, DesktopTheme::spaceM);
    col->addWidget(bar);
    if (phase_ == Phase::running) return;
    if (phase_ == Phase::done) {
        auto* done = new QPushButton(l.text("rpDone"));
        done->setObjectName(QStringLiteral("rpFlowDoneButton"));
        connect(done, &QPushButton::clicked, this, [this] {
            if (close_) close_();
        });
        row->addWidget(done, 1);
        return;
    }
    if (phase_ == Phase::failed) {
        auto* back = new QPushButton(l.text("rpBack"));
        back->setObjectName(QStringLiteral("rpFlowBack"));
        connect(back, &QPushButton::clicked, this, [this] {
            phase_ = Phase::asking;
            rebuild();
        });
        row->addWidget(back, 1);
        return;
    }
    auto* outlined = new QPushButton(l.text(step_ == 0 ? "rpCancel" : "rpBack"));
    outlined->setObjectName(QStringLiteral("rpFlowBack"));
    connect(outlined, &QPushButton::clicked, this, [this] { back(); });
    row->addWidget(outlined, 1);
    if (step_ < 3) {
        auto* next = new QPushButton(l.text("rpNext"));
        next->setObjectName(QStringLiteral("rpFlowNext"));
        next->setEnabled(canNext());
        connect(next, &QPushButton::clicked, this, [this] {
            if (!canNext()) return;
            ++step_;
            rebuild();
        });
        row->addWidget(next, 1);
        return;
    }
    const std::optional<RentPortChoice> c = choice();
    const QString label =
        c ? PortRoleChange(c->name, c->role, PortRoleOption::rented()).confirmLabel(l) : l.text("rpRent");
    auto* confirm = new QPushButton(label);
    confirm->setObjectName(QStringLiteral("rpFlowConfirm"));
    const bool red = c && c->role.kind == PortRoleKind::free;
    confirm->setProperty("destructive", red);
    DesktopTheme::apply(confirm, DesktopTheme::Role::actionButton,
                        {.colour = red ? DesktopTheme::error : DesktopTheme::secondary});
    confirm->setEnabled(c.has_value() && !vm_.busyPort());
    connect(confirm, &QPushButton::clicked, this, [this] { detach(rent(), QStringLiteral("rentFlow")); });
    row->addWidget(confirm, 1);
}

QCoro::Task<> RentPortFlowView::rent() {
    QPointer<RentPortFlowView> self(this);
    if (!chosen_) co_return;
    phase_ = Phase::running;
    failure_.reset();
    rebuild();
    const std::optional<QString> out = co_await vm_.rent(*chosen_, input_, price_->price(), shown_);
    if (!self) co_return;
    phase_ = out ? Phase::failed : Phase::done;
    failure_ = out;
    rebuild();
}

// ---- the screen ----

RentedPortsView::RentedPortsView(RentedPortsViewModel& viewModel, QWidget* parent) : QWidget(parent), vm_(viewModel) {
    setObjectName(QStringLiteral("rpNarrow"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    stack_ = new QStackedWidget;
    outer->addWidget(stack_);
    list_ = new QWidget;
    auto* col = new QVBoxLayout(list_);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceNone);
    const NarrowTitleBar top = narrowTitleBar(rnL10n().text("rpTitle"), {.refreshTip = rnL10n().text("rpRefresh")});
    refresh_ = top.refresh;
    refresh_->setObjectName(QStringLiteral("rpRefresh"));
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(vm_.load(), QStringLiteral("rentedPorts")); });
    col->addWidget(top.bar);
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    content_ = new QVBoxLayout(inner);
    content_->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM,
                                 DesktopTheme::spaceM);
    content_->setSpacing(DesktopTheme::spaceS);
    scroll_->setWidget(inner);
    col->addWidget(scroll_, 1);
    // Pulling the list down reads it again, also while a change runs.
    QPointer<RentedPortsView> self(this);
    onRentedListPull(scroll_, [self] {
        if (!self) return;
        const bool spinner = !self->vm_.loaded() || (self->vm_.loading() && self->vm_.cards().isEmpty());
        if (!spinner) detach(self->vm_.load(), QStringLiteral("rentedPorts"));
    });
    rentButton_ =
        new QPushButton(AppIcons::icon(QStringLiteral("add"), DesktopTheme::onAccent), rnL10n().text("rpRentPort"));
    rentButton_->setObjectName(QStringLiteral("rpRentPort"));
    DesktopTheme::apply(rentButton_, DesktopTheme::Role::rentButton);
    connect(rentButton_, &QPushButton::clicked, this, [this] { openFlow(std::nullopt); });
    auto* fabRow = new QHBoxLayout;
    fabRow->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceS, DesktopTheme::spaceL, DesktopTheme::spaceL);
    fabRow->addStretch(1);
    fabRow->addWidget(rentButton_);
    col->addLayout(fabRow);
    stack_->addWidget(list_);
    followRentedPorts(
        this, vm_, [this] { rebuild(); }, [this] { return start(); });
}

QCoro::Task<> RentedPortsView::start() {
    QPointer<RentedPortsView> self(this);
    if (const std::optional<QString> request = vm_.takeRentRequest())
        openFlow(request->isEmpty() ? std::nullopt : request);
    co_await vm_.load();
    if (!self) co_return;
    firstReadDone_ = true;
    rebuild();
}

void RentedPortsView::openFlow(std::optional<QString> port) {
    if (flow_) return;
    QPointer<RentedPortsView> self(this);
    flow_ = new RentPortFlowView(vm_, std::move(port), [self] {
        if (!self || !self->flow_) return;
        QWidget* page = self->flow_;
        self->stack_->removeWidget(page);
        page->setParent(nullptr);
        page->deleteLater();
        self->flow_ = nullptr;
        self->stack_->setCurrentWidget(self->list_);
    });
    stack_->addWidget(flow_);
    stack_->setCurrentWidget(flow_);
}

void RentedPortsView::rebuild() {
    const KeptFocus focus(this);
    emptyLayout(content_);
    cards_.clear();
    const bool idle = !vm_.busyPort();
    refresh_->setEnabled(!vm_.loading() && idle);
    const bool spinner = !vm_.loaded() || (vm_.loading() && vm_.cards().isEmpty());
    rentButton_->setVisible(vm_.canAdmin() && !spinner);
    rentButton_->setEnabled(idle);
    if (spinner) {
        content_->addWidget(Spinner::centred(QStringLiteral("rpLoading")), 1);
        focus.restore(this);
        return;
    }
    if (vm_.loading()) {
        auto* line = new QProgressBar;
        line->setObjectName(QStringLiteral("rpReading"));
        line->setRange(0, 0);
        line->setTextVisible(false);
        line->setFixedHeight(2);
        content_->addWidget(line);
    }
    if (vm_.readError()) content_->addWidget(rentedNotice(*vm_.readError(), true, QStringLiteral("rpReadError")));
    if (vm_.limitsUnread() && !vm_.cards().isEmpty())
        content_->addWidget(rentedNotice(rnL10n().text("rpLimitsUnread"), false, QStringLiteral("rpLimitsUnread")));
    if (vm_.loaded() && !vm_.loading() && vm_.cards().isEmpty() && !vm_.readError()) {
        content_->addWidget(rentedEmptyState(QStringLiteral("rpEmptyState")), 0, Qt::AlignHCenter);
    } else {
        for (const RentedPortCard& c : vm_.cards()) {
            QWidget* w = card(c);
            cards_.insert(c.port, w);
            content_->addWidget(w);
        }
    }
    content_->addStretch(1);
    followFocus();
    focus.restore(this);
}

QWidget* RentedPortsView::card(const RentedPortCard& c) {
    const AppLocalizations& l = rnL10n();
    const QString& p = c.port;
    auto* box = rentedCardBox(p, highlighted_ == p, DesktopTheme::radiusM);
    auto* col = new QVBoxLayout(box);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel;
    AppIcons::show(icon, QStringLiteral("settings_ethernet"), 22,
                   c.linkUp ? DesktopTheme::secondary : DesktopTheme::neutral);
    head->addWidget(icon, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    auto* name = plainLabel(portLabelText(p, c.comment), QString(), PlainLabelLook{.wrap = true});
    DesktopTheme::style(name, DesktopTheme::Type::label);
    names->addWidget(name);
    auto* link = plainLabel(QStringLiteral("● ") + l.text(c.linkUp ? "lanLinkUp" : "lanNoLink"), QString(),
                            PlainLabelLook{.wrap = true});
    DesktopTheme::style(link, DesktopTheme::Type::caption,
                        c.linkUp ? DesktopTheme::Tone::success : DesktopTheme::Tone::muted);
    names->addWidget(link);
    head->addLayout(names, 1);
    const QString status = rentedStatusLabel(l, c.status);
    auto* chip = plainLabel(status, QStringLiteral("rpStatus-") + p);
    const QColor tone = rentedStatusColor(c.status) ? QColor(*rentedStatusColor(c.status)) : DesktopTheme::neutral;
    QColor light = tone;
    light.setAlpha(30);
    DesktopTheme::apply(chip, DesktopTheme::Role::statusChip, {.colour = light, .second = tone, .size = 8});
    head->addWidget(chip, 0, Qt::AlignTop);
    const bool admin = vm_.canAdmin();
    QPointer<RentedPortsView> self(this);
    if (admin) {
        auto* menu = new QToolButton;
        menu->setObjectName(QStringLiteral("rpCardMenu-") + p);
        menu->setIcon(AppIcons::icon(QStringLiteral("more_vert"), DesktopTheme::secondaryText));
        menu->setEnabled(!vm_.busyPort());
        connect(menu, &QToolButton::clicked, this, [self, p] {
            if (self) detach(self->showActions(p), QStringLiteral("rentedPorts"));
        });
        head->addWidget(menu, 0, Qt::AlignTop);
    }
    col->addLayout(head);
    // A tap on the card opens its actions, as its menu button does.
    const bool tappable = admin && !vm_.busyPort();
    box->setProperty("tappable", tappable);
    if (tappable) {
        box->setCursor(Qt::PointingHandCursor);
        onRentedCardTap(box, [self, p] {
            if (self) detach(self->showActions(p), QStringLiteral("rentedPorts"));
        });
    }
    if (vm_.busyPort() == p) {
        auto* busy = new QProgressBar;
        busy->setObjectName(QStringLiteral("rpBusy-") + p);
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedHeight(3);
        col->addWidget(busy);
    }
    if (c.status == RentedPortStatus::needsRepair && !c.problems.isEmpty())
        col->addWidget(rnNote(c.problems.join(QStringLiteral(", ")), QStringLiteral("rpProblems-") + p,
                              DesktopTheme::Tone::warning));
    const auto line = [&](const QString& label, const QString& value, const QString& key) {
        auto* row = new QHBoxLayout;
        auto* lab = plainLabel(label, QString(), PlainLabelLook{.wrap = true});
        lab->setFixedWidth(96);
        DesktopTheme::style(lab, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
        auto* v = plainLabel(value, key, PlainLabelLook{.wrap = true});
        DesktopTheme::style(v, DesktopTheme::Type::bodySmall);
        row->addWidget(lab, 0, Qt::AlignTop);
        row->addWidget(v, 1);
        col->addLayout(row);
    };
    if (vm_.limitsUnread()) {
        line(l.text("rpSumLimit"), l.text("rpLimitsUnread"), QStringLiteral("rpLimit-") + p);
    } else {
        line(l.text("rpDataUsed"), rentedDataLine(l, c), QStringLiteral("rpData-") + p);
        if (const std::optional<double> f = c.usedFraction()) {
            auto* usage = new QProgressBar;
            usage->setObjectName(QStringLiteral("rpDataBar-") + p);
            usage->setRange(0, 1000);
            usage->setValue(static_cast<int>(*f * 1000));
            usage->setTextVisible(false);
            usage->setFixedHeight(4);
            const bool usedUp = c.status == RentedPortStatus::usedUp;
            usage->setProperty("tone", QLatin1String(usedUp ? "error" : "accent"));
            DesktopTheme::apply(usage, DesktopTheme::Role::usageBar,
                                {.colour = usedUp ? DesktopTheme::error : DesktopTheme::accent});
            col->addWidget(usage);
        }
        if (c.usedBytes()) {
            auto* note =
                plainLabel(l.text("rpUpdated"), QStringLiteral("rpUpdated-") + p, PlainLabelLook{.wrap = true});
            DesktopTheme::style(note, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
            col->addWidget(note);
        }
        line(l.text("rpTimeLeft"), rentedTimeLine(l, c), QStringLiteral("rpTime-") + p);
        line(l.text("rpSpeed"), rentedSpeedLine(l, c), QStringLiteral("rpSpeed-") + p);
    }
    QStringList network;
    if (c.subnet) network << c.subnet->cidr();
    network << l.format("rpVlan", {QString::number(c.vlanId)});
    line(l.text("rpNetwork"), network.join(QStringLiteral(" · ")), QStringLiteral("rpNetwork-") + p);
    line(l.text("rpDevices"), c.leases ? l.plural("deviceCount", *c.leases) : QStringLiteral("—"),
         QStringLiteral("rpDevices-") + p);
    return box;
}

void RentedPortsView::followFocus() {
    const std::optional<QString> focus = vm_.focusPort();
    if (!focus || scrolling_ || vm_.loading() || !firstReadDone_) return;
    const QString port = *focus;
    QPointer<RentedPortsView> self(this);
    if (!cards_.contains(port)) {
        QTimer::singleShot(0, this, [self] {
            if (self) self->vm_.clearFocus();
        });
        return;
    }
    scrolling_ = true;
    QTimer::singleShot(0, this, [self, port] {
        if (!self) return;
        self->highlighted_ = port;
        self->vm_.clearFocus();
        if (QPointer<QWidget> w = self->cards_.value(port)) scrollToRentedCard(self->scroll_, w);
        self->scrolling_ = false;
        self->rebuild();
    });
}

void RentedPortsView::snack(const QString& text, const QColor& colour, const QString& tone) {
    SnackBarOptions o;
    o.backgroundColor = colour;
    showFloatingSnackBar(this, text, o);
    if (QWidget* bar = currentSnackBar(this)) bar->setProperty("tone", tone);
}

QCoro::Task<bool> RentedPortsView::sheet(QString title, QStringList lines, QString confirm, bool danger, QWidget* extra,
                                         QString key) {
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(key);
    dialog->setModal(true);
    auto* col = new QVBoxLayout(dialog);
    auto* t = plainLabel(title, QString(), PlainLabelLook{.wrap = true});
    DesktopTheme::style(t, DesktopTheme::Type::subtitle);
    col->addWidget(t);
    for (int i = 0; i < lines.size(); ++i) {
        auto* line =
            plainLabel(lines.at(i), key + QStringLiteral("Line") + QString::number(i), PlainLabelLook{.wrap = true});
        // A held port stays blocked after a renewal: said in orange.
        if (lines.at(i) == rnL10n().text("rpStaysBlocked")) DesktopTheme::setTone(line, DesktopTheme::Tone::warning);
        col->addWidget(line);
    }
    if (extra) col->addWidget(extra);
    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(rnL10n().text("rpCancel"));
    cancel->setObjectName(QStringLiteral("rpSheetCancel"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* go = new QPushButton(confirm);
    go->setObjectName(QStringLiteral("rpSheetGo"));
    go->setProperty("destructive", danger);
    DesktopTheme::apply(go, DesktopTheme::Role::actionButton,
                        {.colour = danger ? DesktopTheme::error : DesktopTheme::secondary});
    connect(go, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(cancel, 1);
    row->addWidget(go, 1);
    col->addLayout(row);
    const int answer = co_await openDialogAndWait(dialog);
    if (dialog) dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

QCoro::Task<> RentedPortsView::showActions(QString port) {
    QPointer<RentedPortsView> self(this);
    const std::optional<RentedPortCard> card = vm_.cardOf(port);
    if (!card || vm_.busyPort() || !vm_.canAdmin()) co_return;
    // The action picked goes to the router this card was read from.
    const std::optional<BoundRouter> shown = vm_.listRouter();
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("rpActionSheet"));
    dialog->setModal(true);
    auto* col = new QVBoxLayout(dialog);
    auto* title = plainLabel(portLabelText(port, card->comment), QString(), PlainLabelLook{.wrap = true});
    DesktopTheme::style(title, DesktopTheme::Type::subtitle);
    col->addWidget(title);
    auto chosen = std::make_shared<std::optional<RentedPortAction>>();
    for (const RentedPortAction a : rentedPortActionsOf(*card)) {
        const QColor tone = a == RentedPortAction::stop ? DesktopTheme::error : DesktopTheme::text;
        auto* b = new QPushButton(AppIcons::icon(rentedPortActionIcon(a), tone), rentedPortActionLabel(rnL10n(), a));
        b->setObjectName(QStringLiteral("rpAction-") + rentedPortActionKey(a));
        b->setFlat(true);
        DesktopTheme::setTextColour(b, tone);
        QDialog* d = dialog;
        connect(b, &QPushButton::clicked, dialog, [d, chosen, a] {
            *chosen = a;
            d->accept();
        });
        col->addWidget(b);
    }
    co_await openDialogAndWait(dialog);
    if (dialog) dialog->deleteLater();
    if (!self || !*chosen) co_return;
    co_await runAction(port, **chosen, shown);
}

QCoro::Task<> RentedPortsView::runAction(QString port, RentedPortAction action, std::optional<BoundRouter> shown) {
    QPointer<RentedPortsView> self(this);
    RentedPortsViewModel* vm = &vm_;
    RentedPortAsks asks;
    asks.confirm = rentedConfirm(this, 0, [self, vm, port](RentedPortAsk ask, QWidget* price) -> QCoro::Task<bool> {
        const QString key = rentedPortActionKey(ask.action) + QStringLiteral("Sheet");
        // The narrow renewal shows its figures: the data used, then the time left.
        const std::optional<RentedPortCard> card = vm->cardOf(port);
        const std::optional<RentRenewPlan> plan = vm->renewPlanFor(port);
        if (ask.action == RentedPortAction::renew && card && plan) {
            ask.lines = rentedRenewFigures(rnL10n(), *card, *plan);
            if (card->limit && card->limit->stamp.held) ask.lines << rnL10n().text("rpStaysBlocked");
        }
        co_return co_await self->sheet(ask.title, ask.lines, ask.confirmLabel, ask.danger, price, key);
    });
    asks.editLimit = [self, vm](RentedPortCard card) -> QCoro::Task<bool> {
        if (!self) co_return false;
        const QString port = card.port;
        const std::optional<PortLimit> limit = card.limit;
        // The limit goes to the router the card was read from.
        const std::optional<BoundRouter> shown = vm->listRouter();
        PortLimitSave save = [vm, port, limit, shown](PortLimitForm form) -> QCoro::Task<> {
            const std::optional<QString> out = co_await vm->editLimit(port, rentInputOfForm(form, limit), shown);
            if (out) throw AppException(*out);
        };
        PortLimitWork remove = [vm, port, shown]() -> QCoro::Task<> {
            const std::optional<QString> out = co_await vm->editLimit(port, RentLimitInput::empty(), shown);
            if (out) throw AppException(*out);
        };
        const QStringList ports{port};
        co_return co_await showPortLimitDialog(self, limit, vm->limitNow(), ports, remove, save, true);
    };
    const RentedPortEnd end = co_await vm->runAction(port, action, std::move(asks), std::move(shown));
    if (!self) co_return;
    switch (end.kind) {
    case RentedPortEnd::Kind::notRun: break;
    case RentedPortEnd::Kind::clockNotSet: snack(end.text, DesktopTheme::error, QStringLiteral("error")); break;
    case RentedPortEnd::Kind::failed:
        snack(rnL10n().format("rentCouldNotSave", {routerErrorSummary(end.text)}), DesktopTheme::error,
              QStringLiteral("error"));
        break;
    case RentedPortEnd::Kind::done:
        if (end.saleFailed)
            snack(end.text, DesktopTheme::warning, QStringLiteral("warning"));
        else
            snack(end.text, DesktopTheme::success, QStringLiteral("success"));
        break;
    }
}

} // namespace qm
