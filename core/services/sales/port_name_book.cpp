#include "core/services/sales/port_name_book.h"

#include "core/services/sales/load_done.h"
#include "core/services/sales/sales_log.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/redact.h"

#include <QCoroSignal>

namespace qm {

PortNameBook::PortNameBook(Reader reader, Clock& clock) : reader_(std::move(reader)), clock_(clock) {}

PortNameBook::~PortNameBook() {
    *alive_ = false;
    if (inFlight_) inFlight_->finish(false);
}

QCoro::Task<bool> PortNameBook::load(QString routerId) {
    if (routerId.isEmpty()) co_return false;
    if (routerId == routerId_ && loadedAt_ && clock_.monotonic() - *loadedAt_ < kFreshFor) co_return false;
    std::shared_ptr<sales_load::LoadDone> done;
    if (inFlight_ && inFlightFor_ == routerId) {
        done = inFlight_;
    } else {
        done = std::make_shared<sales_load::LoadDone>();
        inFlight_ = done;
        inFlightFor_ = routerId;
        detach(run(routerId, done), QStringLiteral("PortNameBook"));
    }
    if (!done->done()) co_await qCoro(done.get(), &sales_load::LoadDone::finished);
    co_return done->result();
}

QCoro::Task<> PortNameBook::run(QString routerId, std::shared_ptr<sales_load::LoadDone> done) {
    const std::shared_ptr<bool> alive = alive_;
    PointNames fresh;
    bool ok = false;
    try {
        fresh = co_await withDeadline(clock_, kReadLimit, reader_(routerId), QStringLiteral("point names"));
        ok = true;
    } catch (...) {
        qCDebug(lcSales).noquote() << QStringLiteral("Sales: point names unavailable: ") +
                                          redactSecrets(exceptionText(std::current_exception()));
    }
    if (!*alive) co_return;
    bool changed = false;
    if (inFlight_ == done) {
        changed = routerId == routerId_ ? !fresh.sameAs(names_) : !(fresh.isEmpty() && names_.isEmpty());
        routerId_ = routerId;
        names_ = fresh;
        loadedAt_ = ok ? std::optional(clock_.monotonic()) : std::nullopt;
        inFlight_.reset();
        inFlightFor_.clear();
    }
    done->finish(changed);
}

std::optional<QString> PortNameBook::nameOf(const QString& routerId, const QString& port) const {
    if (routerId != routerId_) return std::nullopt;
    const auto it = names_.ports.constFind(port);
    if (it == names_.ports.constEnd()) return std::nullopt;
    return *it;
}

QString PortNameBook::networkOf(const QString& routerId, const QString& server) const {
    if (routerId != routerId_) return server;
    return names_.networks.value(server, server);
}

QHash<QString, QString> hotspotNetworkByServer(const RouterRows& rows) {
    QHash<QString, QString> out;
    for (const auto& row : rows) {
        const QString name = rowText(row, QStringLiteral("name")).trimmed();
        const QString iface = rowText(row, QStringLiteral("interface")).trimmed();
        if (name.isEmpty() || iface.isEmpty()) continue;
        out.insert(name, iface);
    }
    return out;
}

} // namespace qm
