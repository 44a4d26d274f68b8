// The desktop rent flow: pick a port, set its limit and price, read the
// network it gets, confirm the move, watch the result.
#include "features/lan/view_desktop/rented_ports_desktop_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/scripts/auto_delete_script.h"
#include "core/utils/async.h"
#include "core/utils/money_format.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/kept_place.h"
#include "core/widgets/text/plain_label.h"
#include "features/lan/model/port_limit_texts.h"
#include "features/lan/view_desktop/lan_management_desktop_view.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "features/lan/widgets/rent_limit_fields.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace qm {

namespace rent_flow_detail {
namespace {

const AppLocalizations& rfdL10n() { return AppLocalizations::current(); }

QString rfdUseText(const RentPortChoice& c) {
    switch (c.use) {
    case RentPortUse::hotspot: return rfdL10n().text("rpUseHotspot");
    case RentPortUse::pppoe: return rfdL10n().text("rpUsePppoe");
    case RentPortUse::free:
    case RentPortUse::notUsed: return portRoleLabel(rfdL10n(), c.role);
    }
    return {};
}

std::optional<QString> rfdStopsText(const std::optional<RentPortChoice>& c) {
    if (!c) return std::nullopt;
    if (c->use == RentPortUse::hotspot) return rfdL10n().text("rpHotspotStops");
    if (c->use == RentPortUse::pppoe) return rfdL10n().text("rpPppoeStops");
    return std::nullopt;
}

enum class Step { pick, limit, summary, confirm, run };

class RentFlowDialog : public QDialog {
public:
    RentFlowDialog(RentedPortsViewModel* vm, std::optional<QString> port, QWidget* parent)
        : QDialog(parent), vm_(vm), given_(std::move(port)) {
        setObjectName(QStringLiteral("rpFlow"));
        setModal(true);
        setWindowTitle(rfdL10n().text("rpRentPort"));
        setFixedWidth(580);
        now_ = vm->limitNow();
        auto* col = new QVBoxLayout(this);
        auto* title = plainLabel(rfdL10n().text("rpRentPort"), QString(), PlainLabelLook{.wrap = true});
        DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
        col->addWidget(title);
        stepper_ = new QWidget;
        col->addWidget(stepper_);
        scroll_ = new QScrollArea;
        scroll_->setWidgetResizable(true);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setMinimumHeight(320);
        col->addWidget(scroll_, 1);
        buttons_ = new QWidget;
        col->addWidget(buttons_);
        price_ = new RentPriceField([this](std::optional<std::int64_t>) { rebuildButtons(); },
                                    QStringLiteral("rpPrice"), 220);
        price_->hide();
        // A notification redraws the step in place: the reader's place and the
        // keyboard focus stay (the limit step's fields are never redrawn by one).
        connect(vm_, &RentedPortsViewModel::changed, this, [this] {
            const KeptFocus focus(this);
            const int down = scroll_->verticalScrollBar()->value();
            if (step_ != Step::limit) {
                rebuild();
                keepScrollPlace(scroll_, down);
            } else {
                rebuildButtons();
            }
            focus.restore(this);
        });
        rebuild();
        QPointer<RentFlowDialog> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) detach(self->loadChoices(), QStringLiteral("rentFlow"));
        });
    }

    QCoro::Task<> loadChoices() {
        QPointer<RentFlowDialog> self(this);
        co_await vm_->loadRentChoices();
        // The rent goes to the router these choices were read from.
        if (self) shown_ = vm_->choicesRouter();
        if (!self) co_return;
        if (given_ && vm_->choiceOf(*given_)) {
            picked_ = *given_;
            step_ = Step::limit;
        }
        rebuild();
    }

protected:
    // Esc and the window's close button end the flow as "Close" does: true
    // once the port was rented.
    void reject() override {
        if (running_) return;
        if (rented_ == true)
            done(Accepted);
        else
            QDialog::reject();
    }

private:
    std::optional<RentPortChoice> choice() const { return picked_ ? vm_->choiceOf(*picked_) : std::nullopt; }
    std::optional<PortRoleChange> change() const {
        const std::optional<RentPortChoice> c = choice();
        if (!c) return std::nullopt;
        return PortRoleChange(c->name, c->role, PortRoleOption::rented());
    }
    bool canNext() const {
        switch (step_) {
        case Step::pick: return choice().has_value();
        case Step::limit: return !input_.problem(now_);
        case Step::summary: return picked_ && vm_->summaryFor(*picked_);
        default: return false;
        }
    }

    void rebuild() {
        rebuildStepper();
        // The price field lives for the dialog; it is lent to the limit step.
        price_->setParent(this);
        price_->hide();
        QWidget* old = scroll_->takeWidget();
        if (old) old->deleteLater();
        fields_ = nullptr;
        auto* body = new QWidget;
        const char* names[] = {"pick", "limit", "summary", "confirm", "run"};
        body->setObjectName(QStringLiteral("rpFlowStep-") + QLatin1String(names[static_cast<int>(step_)]));
        auto* col = new QVBoxLayout(body);
        col->setSpacing(DesktopTheme::spaceS);
        switch (step_) {
        case Step::pick: pick(col); break;
        case Step::limit: limit(col); break;
        case Step::summary: summary(col); break;
        case Step::confirm: confirm(col); break;
        case Step::run: result(col); break;
        }
        col->addStretch(1);
        scroll_->setWidget(body);
        rebuildButtons();
    }

    void rebuildStepper() {
        delete stepper_->layout();
        for (QWidget* w : stepper_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            w->setParent(nullptr);
            w->deleteLater();
        }
        auto* row = new QHBoxLayout(stepper_);
        const int current = std::min(static_cast<int>(step_), 3);
        const char* titles[] = {"rpStepPick", "rpStepLimit", "rpStepSummary", "rpStepConfirm"};
        for (int i = 0; i < 4; ++i) {
            if (i > 0) {
                auto* line = new QWidget;
                line->setFixedSize(24, 2);
                DesktopTheme::fill(line, i <= current ? DesktopTheme::accent : DesktopTheme::outline);
                row->addWidget(line);
            }
            auto* circle = plainLabel(QString::number(i + 1), QStringLiteral("rpFlowStep") + QString::number(i + 1),
                                      PlainLabelLook{.wrap = true});
            circle->setAlignment(Qt::AlignCenter);
            circle->setFixedSize(24, 24);
            const bool on = i <= current;
            circle->setProperty("on", on);
            DesktopTheme::apply(circle, DesktopTheme::Role::stepCircle, {.size = 12, .on = on});
            row->addWidget(circle);
            // Wraps where the row is too narrow for every title on one line.
            auto* label = plainLabel(rfdL10n().text(titles[i]), QString(), PlainLabelLook{.wrap = true});
            DesktopTheme::style(label, i == current ? DesktopTheme::Type::label : DesktopTheme::Type::bodySmall,
                                i == current ? DesktopTheme::Tone::normal : DesktopTheme::Tone::muted);
            if (i == current) label->setObjectName(QStringLiteral("rpFlowStepTitle"));
            row->addWidget(label);
        }
        row->addStretch(1);
    }

    void pick(QVBoxLayout* col) {
        if (vm_->choicesLoading()) {
            col->addWidget(Spinner::centred(QStringLiteral("rpChoicesLoading")));
            return;
        }
        if (vm_->choicesError()) {
            auto* e = plainLabel(*vm_->choicesError(), QStringLiteral("rpChoicesError"), PlainLabelLook{.wrap = true});
            DesktopTheme::style(e, DesktopTheme::Type::body, DesktopTheme::Tone::error);
            col->addWidget(e);
            auto* again = new QPushButton(rfdL10n().text("rpRefresh"));
            again->setObjectName(QStringLiteral("rpChoicesRefresh"));
            connect(again, &QPushButton::clicked, this, [this] { detach(loadChoices(), QStringLiteral("rentFlow")); });
            col->addWidget(again, 0, Qt::AlignLeft);
            return;
        }
        if (vm_->rentChoices().isEmpty()) {
            col->addWidget(
                plainLabel(rfdL10n().text("rpNoPort"), QStringLiteral("rpNoPort"), PlainLabelLook{.wrap = true}));
            return;
        }
        for (const RentPortChoice& c : vm_->rentChoices()) {
            const bool on = picked_ == c.name;
            auto* row = new QPushButton;
            row->setObjectName(QStringLiteral("rpPick-") + c.name);
            row->setCheckable(true);
            row->setChecked(on);
            row->setMinimumHeight(48);
            DesktopTheme::apply(row, DesktopTheme::Role::box,
                                {.scope = DesktopTheme::Scope::button,
                                 .colour = on ? DesktopTheme::accentContainer : DesktopTheme::surface,
                                 .second = on ? DesktopTheme::secondary : DesktopTheme::outline});
            auto* line = new QHBoxLayout(row);
            auto* radio = new QLabel;
            AppIcons::show(radio,
                           on ? QStringLiteral("radio_button_checked") : QStringLiteral("radio_button_unchecked"), 20,
                           on ? DesktopTheme::secondary : DesktopTheme::neutral);
            line->addWidget(radio);
            QString name = c.name;
            if (c.comment && !c.comment->trimmed().isEmpty()) name += QStringLiteral(" · ") + c.comment->trimmed();
            auto* label = plainLabel(name);
            DesktopTheme::style(label, DesktopTheme::Type::label);
            line->addWidget(label, 1);
            auto* link = plainLabel(QStringLiteral("● ") + rfdL10n().text(c.running ? "lanLinkUp" : "lanNoLink"));
            DesktopTheme::style(link, DesktopTheme::Type::caption,
                                c.running ? DesktopTheme::Tone::success : DesktopTheme::Tone::muted);
            line->addWidget(link);
            auto* use = plainLabel(rfdUseText(c));
            const bool busyUse = c.use == RentPortUse::hotspot || c.use == RentPortUse::pppoe;
            DesktopTheme::style(use, DesktopTheme::Type::caption,
                                busyUse ? DesktopTheme::Tone::warning : DesktopTheme::Tone::muted);
            line->addWidget(use);
            const QString name2 = c.name;
            connect(row, &QPushButton::clicked, this, [this, name2] {
                picked_ = name2;
                rebuild();
            });
            col->addWidget(row);
        }
        if (const std::optional<QString> stops = rfdStopsText(choice())) {
            auto* s = plainLabel(*stops, QStringLiteral("rpStops"), PlainLabelLook{.wrap = true});
            DesktopTheme::style(s, DesktopTheme::Type::body, DesktopTheme::Tone::warning);
            col->addWidget(s);
        }
    }

    void limit(QVBoxLayout* col) {
        fields_ = new RentLimitFields(
            input_, now_,
            [this](const RentLimitInput& next) {
                input_ = next;
                refreshLimit();
            },
            QStringLiteral("rp"), true, endError());
        col->addWidget(fields_);
        col->addWidget(DesktopTheme::divider());
        price_->setParent(nullptr);
        col->addWidget(price_);
        price_->show();
    }

    bool endError() const { return input_.endAt && input_.problem(now_) == PortLimitProblem::endAt; }

    void refreshLimit() {
        if (fields_) fields_->setState(input_, true, endError());
        rebuildButtons();
    }

    void summary(QVBoxLayout* col) {
        const std::optional<RentPortChoice> c = choice();
        const std::optional<RentPortSummary> s = picked_ ? vm_->summaryFor(*picked_) : std::nullopt;
        if (!c || !s) {
            auto* none =
                plainLabel(rfdL10n().text("rpNoPort"), QStringLiteral("rpNoPort"), PlainLabelLook{.wrap = true});
            DesktopTheme::style(none, DesktopTheme::Type::body, DesktopTheme::Tone::error);
            col->addWidget(none);
            return;
        }
        const auto line = [&](const char* label, const QString& value, const QString& key) {
            auto* row = new QHBoxLayout;
            auto* l = plainLabel(rfdL10n().text(label), QString(), PlainLabelLook{.wrap = true});
            l->setFixedWidth(150);
            DesktopTheme::style(l, DesktopTheme::Type::body, DesktopTheme::Tone::muted);
            auto* v = plainLabel(value, key, PlainLabelLook{.wrap = true});
            DesktopTheme::style(v, DesktopTheme::Type::label);
            row->addWidget(l);
            row->addWidget(v, 1);
            col->addLayout(row);
        };
        QString port = c->name;
        if (c->comment && !c->comment->trimmed().isEmpty()) port += QStringLiteral(" · ") + c->comment->trimmed();
        line("rpSumPort", port, QStringLiteral("rpSumPort"));
        line("rpSumVlan", QString::number(s->vlanId), QStringLiteral("rpSumVlan"));
        line("rpNetwork", s->subnet.cidr(), QStringLiteral("rpSumNetwork"));
        line("rpSumLimit", rentLimitLine(rfdL10n(), input_), QStringLiteral("rpSumLimit"));
        if (const std::optional<std::int64_t> price = price_->price())
            line("rentPrice", formatMoney(static_cast<qint64>(*price)) + QStringLiteral(" Ks"),
                 QStringLiteral("rpSumPrice"));
        if (s->natMissing) col->addWidget(rentedNotice(rfdL10n().text("rpNat"), false, QStringLiteral("rpSumNat")));
    }

    void confirm(QVBoxLayout* col) {
        const std::optional<RentPortChoice> c = choice();
        const std::optional<PortRoleChange> ch = change();
        if (!c || !ch) return;
        auto* title = plainLabel(ch->title(rfdL10n()), QString(), PlainLabelLook{.wrap = true});
        DesktopTheme::style(title, DesktopTheme::Type::label);
        col->addWidget(title);
        col->addWidget(
            plainLabel(ch->transition(rfdL10n()), QStringLiteral("rpTransition"), PlainLabelLook{.wrap = true}));
        if (const std::optional<QString> warning = ch->warning(rfdL10n()))
            col->addWidget(plainLabel(*warning, QStringLiteral("rpWarning"), PlainLabelLook{.wrap = true}));
        if (const std::optional<QString> stops = rfdStopsText(c)) {
            auto* s = plainLabel(*stops, QStringLiteral("rpStops"), PlainLabelLook{.wrap = true});
            DesktopTheme::style(s, DesktopTheme::Type::body, DesktopTheme::Tone::warning);
            col->addWidget(s);
        }
        if (c->use == RentPortUse::free) {
            auto* restore = plainLabel(rfdL10n().text("rpAutoRestore"), QStringLiteral("rpAutoRestore"),
                                       PlainLabelLook{.wrap = true});
            DesktopTheme::style(restore, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted);
            col->addWidget(restore);
        }
        col->addWidget(new DesktopCableWarning(c->name));
    }

    void result(QVBoxLayout* col) {
        const QString port = picked_.value_or(QString());
        if (running_) {
            col->addWidget(Spinner::centred(QStringLiteral("rpRunningSpinner")));
            auto* l = plainLabel(port + QStringLiteral(" → ") + rfdL10n().text("lanRoleRented"),
                                 QStringLiteral("rpRunning"), PlainLabelLook{.wrap = true});
            l->setAlignment(Qt::AlignCenter);
            col->addWidget(l);
            return;
        }
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel;
        if (rented_ == true) {
            AppIcons::show(icon, QStringLiteral("check_circle"), 28, DesktopTheme::success);
            row->addWidget(icon);
            auto* ok = plainLabel(rfdL10n().format("rpRented", {port}), QStringLiteral("rpRentOk"),
                                  PlainLabelLook{.wrap = true});
            DesktopTheme::style(ok, DesktopTheme::Type::subtitle);
            row->addWidget(ok, 1);
            col->addLayout(row);
            if (const std::optional<QString> sale = rentSaleText(rfdL10n(), vm_->lastSale(), price_->price())) {
                auto* s = plainLabel(*sale, QStringLiteral("rpRentSale"), PlainLabelLook{.wrap = true});
                const bool failed = vm_->lastSale() && vm_->lastSale()->state == ExtensionSaleState::failed;
                s->setProperty("failed", failed);
                DesktopTheme::style(s, DesktopTheme::Type::body,
                                    failed ? DesktopTheme::Tone::warning : DesktopTheme::Tone::muted);
                col->addWidget(s);
            }
        } else {
            AppIcons::show(icon, QStringLiteral("error"), 28, DesktopTheme::error);
            row->addWidget(icon);
            auto* bad =
                plainLabel(failure_.value_or(QString()), QStringLiteral("rpRentFailed"), PlainLabelLook{.wrap = true});
            DesktopTheme::style(bad, DesktopTheme::Type::body, DesktopTheme::Tone::error);
            row->addWidget(bad, 1);
            col->addLayout(row);
        }
    }

    void rebuildButtons() {
        delete buttons_->layout();
        for (QWidget* w : buttons_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            w->setParent(nullptr);
            w->deleteLater();
        }
        auto* row = new QHBoxLayout(buttons_);
        row->addStretch(1);
        if (step_ == Step::run) {
            auto* close = new QPushButton(rfdL10n().text("rpClose"));
            close->setObjectName(QStringLiteral("rpFlowClose"));
            close->setEnabled(!running_);
            connect(close, &QPushButton::clicked, this, [this] { done(rented_ == true ? Accepted : Rejected); });
            row->addWidget(close);
            return;
        }
        auto* cancel = new QPushButton(rfdL10n().text("rpCancel"));
        cancel->setObjectName(QStringLiteral("rpFlowCancel"));
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        row->addWidget(cancel);
        if (step_ != Step::pick) {
            auto* back = new QPushButton(rfdL10n().text("rpBack"));
            back->setObjectName(QStringLiteral("rpBack"));
            connect(back, &QPushButton::clicked, this, [this] {
                step_ = static_cast<Step>(static_cast<int>(step_) - 1);
                rebuild();
            });
            row->addWidget(back);
        }
        if (step_ == Step::confirm) {
            const std::optional<PortRoleChange> ch = change();
            const std::optional<RentPortChoice> c = choice();
            auto* goButton = new QPushButton(ch ? ch->confirmLabel(rfdL10n()) : rfdL10n().text("rpRent"));
            goButton->setObjectName(QStringLiteral("rpFlowConfirm"));
            const bool red = c && c->use == RentPortUse::free;
            goButton->setProperty("destructive", red);
            DesktopTheme::apply(goButton, DesktopTheme::Role::actionButton,
                                {.colour = red ? DesktopTheme::error : DesktopTheme::accent});
            goButton->setEnabled(c.has_value() && !vm_->busyPort());
            connect(goButton, &QPushButton::clicked, this, [this] { detach(go(), QStringLiteral("rentFlow")); });
            row->addWidget(goButton);
        } else {
            auto* next = new QPushButton(rfdL10n().text("rpNext"));
            next->setObjectName(QStringLiteral("rpNext"));
            next->setDefault(true);
            next->setEnabled(canNext());
            connect(next, &QPushButton::clicked, this, [this] {
                if (!canNext()) return;
                step_ = static_cast<Step>(static_cast<int>(step_) + 1);
                rebuild();
            });
            row->addWidget(next);
        }
    }

    QCoro::Task<> go() {
        QPointer<RentFlowDialog> self(this);
        if (!picked_) co_return;
        step_ = Step::run;
        running_ = true;
        rebuild();
        const std::optional<QString> out = co_await vm_->rent(*picked_, input_, price_->price(), shown_);
        if (!self) co_return;
        running_ = false;
        rented_ = !out.has_value();
        failure_ = out;
        rebuild();
    }

    RentedPortsViewModel* vm_;
    std::optional<QString> given_;
    // The router the choices were read from: the rent goes there only.
    std::optional<BoundRouter> shown_;
    Step step_ = Step::pick;
    std::optional<QString> picked_;
    RentLimitInput input_;
    std::int64_t now_ = 0;
    bool running_ = false;
    std::optional<bool> rented_;
    std::optional<QString> failure_;
    QWidget* stepper_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* buttons_ = nullptr;
    RentPriceField* price_ = nullptr;
    RentLimitFields* fields_ = nullptr;
};

} // namespace
} // namespace rent_flow_detail

QCoro::Task<bool> showRentPortDesktopFlow(QWidget* context, RentedPortsViewModel* viewModel,
                                          std::optional<QString> port) {
    QPointer<QDialog> dialog = new rent_flow_detail::RentFlowDialog(viewModel, std::move(port), context);
    const int answer = co_await openDialogAndWait(dialog);
    if (dialog) dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

} // namespace qm
