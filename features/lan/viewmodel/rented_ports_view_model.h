#pragma once

// Port rental: the rented ports of the selected router as cards, the ports
// that can be rented with the network each would get, and the actions on one
// port at a time (rent, stop, repair, block, unblock, renew, edit limit), each
// ending with a fresh read. One app-wide instance over the router session and
// LAN Management; the router holds the truth.

#include "core/scripts/rent_network.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/router/bound_router.h"
#include "core/services/sales/extension_sale.h"
#include "features/lan/model/port_limit.h"
#include "features/lan/api/port_roles.h"
#include "features/lan/model/rent_limit_input.h"
#include "features/lan/model/rented_port_card.h"
#include "features/lan/api/port_limit_service.h"
#include "features/lan/api/rented_network_service.h"
#include "features/lan/viewmodel/lan_router_link.h"
#include "features/lan/service/rented_ports_lan.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class FirestoreRentalSaleRecorder;
class PortRentalService;
class RouterSession;
class SelectedRouter;

enum class RentPortUse { free, notUsed, hotspot, pppoe };

// A port that can be rented.
struct RentPortChoice {
    QString name;
    std::optional<QString> comment;
    bool running = false;
    RentPortUse use = RentPortUse::notUsed;
    PortRoleOption role;
};

// What renting a port would make.
struct RentPortSummary {
    int vlanId = 0;
    RentSubnet subnet;
    bool natMissing = false;
};

// The problem of an input, where an end time equal to the kept end is judged
// with the time part off (an end that passed may stay as it was read).
std::optional<PortLimitProblem> rentLimitProblem(const RentLimitInput& input, std::int64_t now,
                                                 std::optional<std::int64_t> keptEnd);

// The selected router (`bind`) is what the cards are read from, where their
// actions and a sale go; its switch resets and reloads the cards.
struct RentedPortsDeps : LanRouterLink {
    // The selected shop's id ("" when none).
    std::function<QString()> shopId;
    std::function<bool(ShopPermission)> can;
    // Writes rental sales; none records every sale as failed.
    std::shared_ptr<const FirestoreRentalSaleRecorder> saleRecorder;
    std::chrono::milliseconds saleTimeout{100'000};

    // Over the app's router session: its selected router.
    static RentedPortsDeps of(RouterSession& session, std::function<bool(ShopPermission)> can,
                              std::function<QString()> shopId,
                              std::shared_ptr<const FirestoreRentalSaleRecorder> saleRecorder);
};

// A question before an action on a port; a renewal also asks the price it is sold for.
struct RentedPortAsk {
    RentedPortAction action = RentedPortAction::stop;
    QString title;
    QStringList lines;
    QString confirmLabel;
    bool danger = false;
    bool askPrice = false;
};

// A yes, with the price given (none when none was).
struct RentedPortAnswer {
    std::optional<std::int64_t> price;
};

// What the screen asks for an action.
struct RentedPortAsks {
    // Whether to go on: none for no, or when no one is left to answer. Without it nothing asked runs.
    std::function<QCoro::Task<std::optional<RentedPortAnswer>>(RentedPortAsk ask)> confirm;
    // The screen's own limit form for the card, saving through editLimit; true when saved.
    std::function<QCoro::Task<bool>(RentedPortCard card)> editLimit;
};

// How an action on a port ended.
struct RentedPortEnd {
    enum class Kind { notRun, clockNotSet, failed, done };
    Kind kind = Kind::notRun;
    // done: the action's text, with the renewal's sale line; failed: the failure; clockNotSet: why nothing ran.
    QString text;
    // done: the renewal's sale was not recorded.
    bool saleFailed = false;
    bool operator==(const RentedPortEnd&) const = default;
};

class RentedPortsViewModel : public QObject {
    Q_OBJECT
public:
    RentedPortsViewModel(RentedPortsDeps deps, RentedPortsLan& lan, QObject* parent = nullptr);
    ~RentedPortsViewModel() override;

    bool loading() const { return loading_; }
    bool loaded() const { return loaded_; }
    const std::optional<QString>& readError() const { return readError_; }
    bool limitsUnread() const { return limitsUnread_; }
    const QList<RentedPortCard>& cards() const { return cards_; }
    const std::optional<std::int64_t>& routerNow() const { return routerNow_; }
    const std::optional<QString>& busyPort() const { return busyPort_; }
    const std::optional<QString>& message() const { return message_; }
    const std::optional<ExtensionSale>& lastSale() const { return lastSale_; }
    const std::optional<RentAudit>& rentAudit() const { return rentAudit_; }
    const std::optional<QString>& focusPort() const { return focusPort_; }
    const std::optional<QString>& rentRequest() const { return rentRequest_; }
    const std::optional<QString>& listRouterId() const { return listRouterId_; }
    // The handle the cards were read with; none before a read.
    const std::optional<BoundRouter>& listRouter() const { return listRouter_; }
    // The handle the rent choices were read with; none before a read.
    const std::optional<BoundRouter>& choicesRouter() const { return choicesRouter_; }
    bool choicesLoading() const { return choicesLoading_; }
    const std::optional<QString>& choicesError() const { return choicesError_; }
    const QList<RentPortChoice>& rentChoices() const { return rentChoices_; }
    bool canAdmin() const;

    // Reads the rented ports; a read already running is shared. Never fails.
    QCoro::Task<> load();
    QCoro::Task<> loadRentChoices();
    std::optional<RentPortSummary> summaryFor(const QString& port) const;
    std::optional<RentPortChoice> choiceOf(const QString& port) const;
    // The time limits are judged at.
    std::int64_t limitNow() const;

    // Each gives none when done, else the text to show (kept as message()).
    // `shown` is the handle the screen's flow started with (listRouter() then);
    // none means the handle the cards were read with. Once another router is
    // selected the action is refused with the stop text.
    using Shown = std::optional<BoundRouter>;
    QCoro::Task<std::optional<QString>> rent(QString port, RentLimitInput input, std::optional<std::int64_t> price,
                                             Shown shown = std::nullopt);
    QCoro::Task<std::optional<QString>> stopRenting(QString port, Shown shown = std::nullopt);
    QCoro::Task<std::optional<QString>> repair(QString port, Shown shown = std::nullopt);
    QCoro::Task<std::optional<QString>> unblock(QString port, Shown shown = std::nullopt);
    QCoro::Task<std::optional<QString>> blockNow(QString port, Shown shown = std::nullopt);
    using SaleCallback = std::function<void(const ExtensionSale&)>;
    QCoro::Task<std::optional<QString>> renew(QString port, SaleCallback onSale, std::optional<std::int64_t> price,
                                              Shown shown = std::nullopt);
    QCoro::Task<std::optional<QString>> editLimit(QString port, RentLimitInput input, Shown shown = std::nullopt);
    // One card action: its question where it has one (or the screen's limit form), the run, the end text.
    // The action runs on the router of the cards it started from: `shown`, the
    // handle the screen's card was read with (none: listRouter() now).
    QCoro::Task<RentedPortEnd> runAction(QString port, RentedPortAction action, RentedPortAsks asks,
                                         Shown shown = std::nullopt);

    std::optional<RentedPortCard> cardOf(const QString& port) const;
    RentLimitInput limitInputOf(const QString& port) const;
    void showPort(const QString& port);
    void clearFocus();
    void requestRent(const QString& port);
    std::optional<QString> takeRentRequest();

    std::optional<RentRenewPlan> renewPlanFor(const QString& port) const;
    static std::optional<RentRenewPlan> renewPlan(const PortLimitStamp& stamp, std::optional<std::int64_t> now);

    // Pure helpers.
    using LinkReader = std::function<bool(const QString& port)>;
    using NameReader = std::function<std::optional<QString>(const QString& port)>;
    static QList<RentedPortCard> buildCards(const RentAudit& audit, const std::optional<PortLimitAudit>& limits,
                                            const QMap<QString, std::optional<qint64>>& leases,
                                            const LinkReader& linkUp, const NameReader& names,
                                            std::optional<std::int64_t> now);
    static QSet<QString> internetLines(const RentReading& reading, const std::optional<RentNatTables>& nat);
    static QList<RentPortChoice> choicesOf(const RouterRows& interfaces, const QSet<QString>& lines,
                                           const NameReader& names, const QMap<QString, PortRoleOption>& roles);
    // ether2 before ether10; plain order otherwise.
    static bool portOrder(const QString& a, const QString& b);
    // The shown form, cut to 197 characters and "..." past 200.
    static QString shortText(const QString& text);

signals:
    void changed();
    void loadEnded();

private:
    using Action = std::function<QCoro::Task<>(BoundRouter)>;
    using Builder =
        std::function<Sentences(const PortLimitAudit&, const QString& interface, const std::optional<PortLimit>&)>;

    void notify() { emit changed(); }
    std::optional<BoundRouter> bind() const;
    QString selectedRouterId() const;
    void reset();
    QCoro::Task<> reloadAfterSwitch();
    bool routerChanged() const;
    std::optional<QString> refuse(const QString& text);
    std::optional<QString> denied();
    QCoro::Task<> read();
    // A read the selection moved away from stops where it is: throws once the
    // view model went or the selection switched since `generation`.
    static void stillCurrent(const QPointer<RentedPortsViewModel>& self, quint64 generation);
    QCoro::Task<std::optional<QString>> act(QString port, Action action, Shown shown);
    QCoro::Task<std::optional<QString>> limitAct(QString port, Builder build, Action after, Shown shown,
                                                 std::optional<PortLimitOpenedOn> openedOn = std::nullopt);
    QCoro::Task<> limitBody(BoundRouter router, QString port, Builder build, Action after,
                            std::optional<PortLimitOpenedOn> openedOn);
    // The limit a card's question or form was opened on: what the router must still hold when it is written.
    std::optional<PortLimitOpenedOn> openedOnOf(const QString& port) const;
    // The rented interface of a port; throws when it is not rented.
    QString interfaceOf(const QString& port) const;
    // The rental's use cases on `router`, for as long as this view model lives.
    PortRentalService rental(BoundRouter router);
    void logLine(const QString& text) const;

    RentedPortsDeps deps_;
    RentedPortsLan& lan_;
    Clock& clock_;
    bool loading_ = false;
    bool loaded_ = false;
    std::optional<QString> readError_;
    bool limitsUnread_ = false;
    QList<RentedPortCard> cards_;
    std::optional<std::int64_t> routerNow_;
    std::optional<QString> busyPort_;
    // A change runs, from its start to the read after it.
    bool acting_ = false;
    // A card action runs, from its question to its end text.
    bool pressed_ = false;
    // The cards the open limit forms were opened on, by port.
    QMap<QString, RentedPortCard> formCards_;
    std::optional<QString> message_;
    std::optional<ExtensionSale> lastSale_;
    std::optional<RentAudit> rentAudit_;
    bool pendingLoad_ = false;
    std::optional<QString> focusPort_;
    std::optional<QString> rentRequest_;
    std::optional<QString> listRouterId_;
    std::optional<BoundRouter> listRouter_;
    std::optional<BoundRouter> choicesRouter_;
    // A switch found the new router still opening: it is read once it answers.
    bool awaitingRouter_ = false;
    // How often the selection moved; a read stops once it moves.
    quint64 switches_ = 0;
    bool choicesLoading_ = false;
    std::optional<QString> choicesError_;
    QList<RentPortChoice> rentChoices_;
    std::optional<RentReading> rentReading_;
    std::optional<RentNatTables> natTables_;
};

} // namespace qm
