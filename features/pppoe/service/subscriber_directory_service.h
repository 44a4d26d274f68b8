#pragma once

// The customers' details per router and user name on this computer
// ("pppoe_subscribers.db") and their push to
// routers/<router>/pppoe_subscribers/<user name>. Nothing here fails: a
// database failure is only logged, a failed push waits for the next catch-up.

#include "features/pppoe/model/subscriber_details.h"

#include <QCoroTask>
#include <QHash>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
namespace cloud {
class DocumentStore;
}

class SubscriberDirectoryService {
public:
    static constexpr std::chrono::milliseconds kPushLimit{8'000};
    static constexpr int kCatchUpLimit = 200;
    static inline const QString kFile = QStringLiteral("pppoe_subscribers.db");

    SubscriberDirectoryService(std::function<cloud::DocumentStore&()> documents, Clock& clock,
                               QString path = QString());
    ~SubscriberDirectoryService();

    // Replaces the entry of that router and user name and starts its push.
    // `opened`: the details the edit was made on. The push then writes only
    // the details the edit changed over what the cloud holds, so another
    // device's change of the others stays; without it an entry older than the
    // cloud's never replaces it (the cloud's comes to this computer instead).
    QCoro::Task<> save(QString routerId, SubscriberDetails details,
                       std::optional<SubscriberDetails> opened = std::nullopt);
    // The router's entries by user name; empty on any failure.
    QCoro::Task<QHash<QString, SubscriberDetails>> all(QString routerId);
    // Pushes the router's unsynced entries; how many were written.
    QCoro::Task<int> syncPending(QString routerId);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace qm
