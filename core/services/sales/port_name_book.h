#pragma once

// A one-minute cache of one router's sale-point names (port comments and the
// interfaces of its hotspot servers), used to label per-point sales rows.

#include "core/routeros/command_executor.h"
#include "core/services/sales/sales_figures.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
namespace sales_load {
class LoadDone;
}

class PortNameBook {
public:
    using Reader = std::function<QCoro::Task<PointNames>(QString routerId)>;
    static constexpr std::chrono::seconds kFreshFor{60};
    static constexpr std::chrono::seconds kReadLimit{8};

    PortNameBook(Reader reader, Clock& clock);
    ~PortNameBook();

    // Whether the names changed. Reads at most once a minute per router; a
    // failed or late read (8 s) gives empty names and is read again next time.
    QCoro::Task<bool> load(QString routerId);
    std::optional<QString> nameOf(const QString& routerId, const QString& port) const;
    QString networkOf(const QString& routerId, const QString& server) const;
    const PointNames& names() const { return names_; }

private:
    QCoro::Task<> run(QString routerId, std::shared_ptr<sales_load::LoadDone> done);

    Reader reader_;
    Clock& clock_;
    QString routerId_;
    PointNames names_;
    std::optional<std::chrono::milliseconds> loadedAt_;
    QString inFlightFor_;
    std::shared_ptr<sales_load::LoadDone> inFlight_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The networks map of a hotspot-server read: server name -> its interface.
QHash<QString, QString> hotspotNetworkByServer(const RouterRows& rows);

} // namespace qm
