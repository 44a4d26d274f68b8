// The card actions both Rented ports screens run: the question asked through
// the screen, the run, and the text the screen shows at the end.
#include "features/lan/viewmodel/rented_ports_view_model.h"

#include "features/lan/model/port_limit_texts.h"
#include "l10n/app_localizations.h"

#include <QPointer>

#include <memory>

namespace qm {

namespace {

// The question before cutting a port off: one line and a danger button.
RentedPortAsk rpaCutQuestion(RentedPortAsk ask, const AppLocalizations& l, const QString& port, const char* titleKey,
                             const char* lineKey, const char* confirmKey) {
    ask.title = l.format(titleKey, {port});
    ask.lines << l.text(lineKey);
    ask.confirmLabel = l.text(confirmKey);
    ask.danger = true;
    return ask;
}

// The question before an action; none for the actions that run at once.
std::optional<RentedPortAsk> rpaQuestion(const AppLocalizations& l, const RentedPortCard& card, RentedPortAction action,
                                         const std::optional<RentRenewPlan>& plan) {
    RentedPortAsk ask;
    ask.action = action;
    switch (action) {
    case RentedPortAction::renew:
        ask.title = l.format("rpRenewTitle", {card.port});
        ask.lines = rentedRenewLines(l, card, *plan);
        if (card.limit && card.limit->stamp.held) ask.lines << l.text("rpStaysBlocked");
        ask.confirmLabel = l.text("rpRenew");
        ask.askPrice = true;
        return ask;
    case RentedPortAction::block: return rpaCutQuestion(ask, l, card.port, "rpBlockTitle", "rpBlockLine", "rpBlock");
    case RentedPortAction::stop: return rpaCutQuestion(ask, l, card.port, "rpStopTitle", "rpStopLine", "rpStop");
    case RentedPortAction::repair:
    case RentedPortAction::edit:
    case RentedPortAction::unblock: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<RentedPortEnd> RentedPortsViewModel::runAction(QString port, RentedPortAction action, RentedPortAsks asks,
                                                           Shown pinned) {
    QPointer<RentedPortsViewModel> self(this);
    // The cards' router: what the question shows was read there, so the change goes there only.
    const Shown shown = pinned ? pinned : listRouter();
    if (shown && !shown->isCurrent())
        co_return RentedPortEnd{RentedPortEnd::Kind::failed, refuse(shown->switchedText()).value_or(QString())};
    const std::optional<RentedPortCard> card = cardOf(port);
    if (!card) co_return RentedPortEnd{};
    // A second press while one runs (its question included) is let go.
    if (pressed_) co_return RentedPortEnd{};
    struct Pressed {
        QPointer<RentedPortsViewModel> self;
        ~Pressed() {
            if (self) self->pressed_ = false;
        }
    };
    pressed_ = true;
    const Pressed pressed{self};
    const AppLocalizations& l = AppLocalizations::current();
    if (action == RentedPortAction::edit) {
        if (!asks.editLimit) co_return RentedPortEnd{};
        // What the form opens on is what its save must still find on the router.
        formCards_.insert(port, *card);
        const bool saved = co_await asks.editLimit(*card);
        if (!self) co_return RentedPortEnd{};
        formCards_.remove(port);
        if (!saved) co_return RentedPortEnd{};
        co_return RentedPortEnd{RentedPortEnd::Kind::done, rentedDoneText(l, action, port)};
    }
    std::optional<RentRenewPlan> plan;
    if (action == RentedPortAction::renew) {
        plan = renewPlanFor(port);
        if (!plan) co_return RentedPortEnd{RentedPortEnd::Kind::clockNotSet, l.text("rpClockNotSet")};
    }
    RentedPortAnswer answer;
    if (std::optional<RentedPortAsk> question = rpaQuestion(l, *card, action, plan)) {
        if (!asks.confirm) co_return RentedPortEnd{};
        const std::optional<RentedPortAnswer> yes = co_await asks.confirm(std::move(*question));
        if (!self || !yes) co_return RentedPortEnd{};
        answer = *yes;
    }
    auto sale = std::make_shared<std::optional<ExtensionSale>>();
    std::optional<QString> out;
    switch (action) {
    case RentedPortAction::repair: out = co_await repair(port, shown); break;
    case RentedPortAction::renew: {
        SaleCallback keep = [sale](const ExtensionSale& s) { *sale = s; };
        out = co_await renew(port, keep, answer.price, shown);
        break;
    }
    case RentedPortAction::block: out = co_await blockNow(port, shown); break;
    case RentedPortAction::unblock: out = co_await unblock(port, shown); break;
    case RentedPortAction::stop: out = co_await stopRenting(port, shown); break;
    case RentedPortAction::edit: break;
    }
    if (out) co_return RentedPortEnd{RentedPortEnd::Kind::failed, *out};
    RentedPortEnd end{RentedPortEnd::Kind::done, rentedDoneText(l, action, port)};
    if (action == RentedPortAction::renew) {
        if (const std::optional<QString> line = rentSaleText(l, *sale, answer.price))
            end.text += QLatin1Char('\n') + *line;
        end.saleFailed = *sale && (*sale)->state == ExtensionSaleState::failed;
    }
    co_return end;
}

} // namespace qm
