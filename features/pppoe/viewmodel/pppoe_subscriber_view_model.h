#pragma once

// The selected router's PPPoE subscribers (its PPP secrets with the terms in
// their comments) and live sessions. App-wide; it takes the router's channel
// afresh at every reload. A reload that runs is joined by every call that does
// not force a new one.

#include "features/pppoe/model/pppoe_records.h"

#include <QCoroTask>
#include <QDate>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class CommandExecutorService;

struct PppoeSubscriberDeps {
    // The selected router's channel at the call (none while no router is selected).
    std::function<std::shared_ptr<CommandExecutorService>()> channel;
    // The local date every bucket and day count is judged on (the clock's when unset).
    std::function<QDate()> today;
    Clock* clock = nullptr; // Clock::system() when null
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
    const QDate& today() const { return today_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }

    // Completes when the reload is over; never fails (see error()). Without
    // `force` a reload in flight is joined instead of starting another.
    QCoro::Task<> refresh(bool force = false);
    // How many subscribers are in the bucket on today().
    int countIn(SubscriberBucket bucket) const;
    // "YYYY-MM-DD", as the PPPoE pages and the dashboard show dates.
    static QString fmt(const QDate& date);

signals:
    void changed();

public:
    struct Run;

private:
    QCoro::Task<> reload();

    PppoeSubscriberDeps deps_;
    Clock& clock_;
    QList<PppoeSubscriber> subscribers_;
    QList<PppoeSession> sessions_;
    QDate today_;
    bool busy_ = false;
    std::optional<QString> error_;
    std::shared_ptr<Run> running_;
};

} // namespace qm
