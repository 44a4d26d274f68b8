#pragma once

// The selected router's PPPoE subscribers (its PPP secrets with the terms in
// their comments) and live sessions. App-wide; the lists are of the router
// they were read from, and a write built from a row goes to that router only,
// through the handle the row was read with. A switch to another router empties
// them and reads the new one. A reload that runs is joined by every call that
// does not force a new one.

#include "core/services/membership/shop_permission.h"
#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/pppoe/model/pppoe_records.h"
#include "features/pppoe/model/subscriber_details.h"

#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QObject>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace qm {

class Clock;
class PppoePlanViewModel;
class SelectedRouter;
class PppoeSaleStore;
class SubscriberDirectoryService;

// The orders of the visible list, in index order.
enum class SubscriberSort { urgency, dueLatest, name, username, plan };

struct PppoeSubscriberDeps {
    // A handle on the selected router at the call (none while no router is selected).
    std::function<std::optional<BoundRouter>()> bind;
    // Its switched() resets the lists and reads the new router.
    SelectedRouter* selection = nullptr;
    // The local date every bucket and day count is judged on (the clock's when unset).
    std::function<QDate()> today;
    Clock* clock = nullptr; // Clock::system() when null
    // Customer details and payments kept on this computer (none: not joined, not pushed).
    SubscriberDirectoryService* directory = nullptr;
    PppoeSaleStore* sales = nullptr;
    // The signed-in member's standing; nothing is written without "pppoe.manage".
    std::function<bool(ShopPermission)> can;
    // The e-mail of the member taking a payment (none when nobody is signed in).
    std::function<std::optional<QString>()> operatorEmail;
    // A new id for each payment's renewal, which the router keeps with it (a random one when unset).
    std::function<QString()> renewalId;
};

class PppoeSubscriberViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kReadDeadline{20'000};
    static inline const QString kNoRouter = QStringLiteral("No router selected.");

    explicit PppoeSubscriberViewModel(PppoeSubscriberDeps deps, QObject* parent = nullptr);
    ~PppoeSubscriberViewModel() override;

    // Every secret of the last reload, most urgent first.
    const QList<PppoeSubscriber>& subscribers() const { return subscribers_; }
    const QList<PppoeSession>& sessions() const { return sessions_; }
    // The router's pending data counts from the last reload (none: not read or unreadable).
    const std::optional<PppoeLiveUsage>& liveUsage() const { return liveUsage_; }
    // The comment's figures with what the router counted since.
    DataUsage usageFor(const PppoeSubscriber& subscriber) const;
    // The router's customer details as last read or saved, by user name.
    const QHash<QString, SubscriberDetails>& details() const { return details_; }
    const QDate& today() const { return today_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    // The success text of the last write.
    const std::optional<QString>& notice() const { return notice_; }
    // The router the lists were read from ("" before the first reload).
    const QString& loadedRouter() const { return loadedRouter_; }

    // Completes when the reload is over; never fails (see error()). Without
    // `force` a reload in flight is joined instead of starting another.
    QCoro::Task<> refresh(bool force = false);
    // The selected router's channel is in place: lists emptied by a switch are read now.
    void routerReady();
    // How many subscribers are in the bucket on today().
    int countIn(SubscriberBucket bucket) const;

    // The subscribers shown now: the bucket filter and the search text, in the chosen order.
    QList<PppoeSubscriber> visible() const;
    const QString& query() const { return query_; }
    const std::optional<SubscriberBucket>& filter() const { return filter_; }
    SubscriberSort sort() const { return sort_; }
    void setQuery(const QString& query);
    void setFilter(std::optional<SubscriberBucket> filter);
    void setSort(SubscriberSort sort);
    // The user names with a live session.
    QSet<QString> onlineNames() const;
    // The current plan first, then the other plans the plan list shows.
    static QList<PppoePlan> plansFor(const PppoePlanViewModel& plans, const PppoePlan& current);
    // "YYYY-MM-DD", as the PPPoE pages and the dashboard show dates.
    static QString fmt(const QDate& date);

    // What a payment with the plan would write and record.
    std::optional<QDate> previewExpiry(const PppoeSubscriber& subscriber, const PppoePlan& plan) const;
    SaleAction previewAction(const PppoeSubscriber& subscriber) const;
    // The days a paused subscriber has banked so far.
    qint64 bankedDays(const PppoeSubscriber& subscriber) const;

    static std::optional<QString> usernameError(const QString& text);
    static std::optional<QString> passwordError(const QString& text);
    static std::optional<QString> validateCredentials(const QString& username, const QString& password);
    bool usernameTaken(const QString& text) const;

    // The writes: each answers whether it was done; a refusal or failure is
    // error(), a success notice(). Each needs "pppoe.manage", and a row (and a
    // plan) of the router the lists were read from while it is still selected.
    QCoro::Task<bool> create(QString username, QString password, PppoePlan plan, QString name, QString phone,
                             QString address);
    QCoro::Task<bool> updateDetails(PppoeSubscriber subscriber, QString address, QString name,
                                    std::optional<QString> newPassword, QString phone);
    QCoro::Task<bool> renew(PppoeSubscriber subscriber, PppoePlan plan);
    QCoro::Task<bool> suspend(PppoeSubscriber subscriber);
    QCoro::Task<bool> pause(PppoeSubscriber subscriber);
    QCoro::Task<bool> resume(PppoeSubscriber subscriber);
    QCoro::Task<bool> remove(PppoeSubscriber subscriber);
    QCoro::Task<bool> kick(PppoeSession session);
    QCoro::Task<bool> resetUsage(PppoeSubscriber subscriber);

signals:
    void changed();
    // A write on one subscriber ended: one waiting for it may start.
    void subscriberWriteEnded();

public:
    struct Run;

private:
    QCoro::Task<> reload();
    // The selection moved: the lists of the old router go, the new one is read.
    void routerSwitched();
    std::optional<QDate> creditedExpiry(const PppoeSubscriber& subscriber) const;
    bool refuse(const QString& text);
    // The permission, then the handle the rows of `routerId` were read with
    // while that router is still selected; else the refusal's text.
    std::variant<BoundRouter, QString> writerFor(const QString& routerId);
    void beginFrame();
    void failFrame(const QString& text);
    QCoro::Task<bool> endFrame(QString notice);
    // The write's frame: busy, the service's write, then `after` (what this
    // computer keeps), a forced reload and the notice; a failure is error().
    QCoro::Task<bool> framed(std::function<QCoro::Task<Outcome<void>>()> write, QString notice,
                             std::function<QCoro::Task<>()> after = {},
                             std::optional<std::pair<BoundRouter, QString>> subscriber = std::nullopt);
    // The writes on one subscriber run one after another, so each reads what
    // the one before left. Held until the token goes; none when another router
    // was selected while it waited.
    QCoro::Task<std::shared_ptr<void>> turnFor(BoundRouter router, QString username);
    // `opened`: the details the edit dialog showed (none for a new subscriber).
    QCoro::Task<> saveDetails(QString routerId, QString username, QString name, QString phone, QString address,
                              std::optional<SubscriberDetails> opened = std::nullopt);
    QCoro::Task<> recordPayment(QString routerId, QString username, PppoePlan plan, SaleAction action);
    // What the list and the counts judge each subscriber by, worked out once
    // for the loaded subscribers and today().
    struct Judged {
        SubscriberBucket bucket = SubscriberBucket::active;
        std::optional<QDate> expiry;
        QStringList lowered; // user name, display name, name and address, lower-cased
        QString phone;
    };
    const QList<Judged>& judged() const;

    PppoeSubscriberDeps deps_;
    Clock& clock_;
    QList<PppoeSubscriber> subscribers_;
    QList<PppoeSession> sessions_;
    QHash<QString, SubscriberDetails> details_;
    std::optional<PppoeLiveUsage> liveUsage_;
    QDate today_;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<QString> notice_;
    QString loadedRouter_;
    // The handle the lists were read with, and the names of the routers read.
    std::optional<BoundRouter> loaded_;
    QHash<QString, QString> routerNames_;
    // The router last read, kept over a switch.
    QString lastRouter_;
    quint64 generation_ = 0;
    // Emptied by a switch and not read since.
    bool awaitingRouter_ = false;
    QString query_;
    std::optional<SubscriberBucket> filter_;
    SubscriberSort sort_ = SubscriberSort::urgency;
    // Bumped whenever subscribers_ or today_ change.
    quint64 listVersion_ = 0;
    mutable quint64 judgedVersion_ = ~quint64(0);
    mutable QList<Judged> judged_;
    std::shared_ptr<Run> running_;
    // "<router id>/<user name>" of the subscribers a write is running on.
    QSet<QString> writing_;
    // "<router id>/<user name>" of the payments whose write may have landed unseen: the plan and
    // the renewal's id, which the next payment of that plan for them is sent under.
    QHash<QString, QPair<QString, QString>> unsureRenewals_;
};

} // namespace qm
