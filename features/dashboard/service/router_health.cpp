#include "features/dashboard/service/router_health.h"

#include "core/routeros/channel_outcome.h"
#include "core/routeros/menus/system_menus.h"

#include <QRegularExpression>

#include <algorithm>

namespace qm {

namespace router_health_detail {
namespace {

std::optional<QString> pick(const RouterRows& rows, const QString& key) {
    for (const RouterRow& row : rows) {
        const QString v = rowText(row, key).trimmed();
        if (!v.isEmpty()) return v;
    }
    return std::nullopt;
}

std::optional<qint64> pickInt(const RouterRows& rows, const QString& key) {
    const auto text = pick(rows, key);
    if (!text) return std::nullopt;
    static const QRegularExpression number(QStringLiteral("-?\\d+"));
    const auto m = number.match(*text);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 n = m.captured(0).toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<qint64> used(const std::optional<qint64>& total, const std::optional<qint64>& free) {
    if (!total || !free || *total <= 0) return std::nullopt;
    return std::clamp<qint64>(*total - *free, 0, *total);
}

std::optional<double> fraction(const std::optional<qint64>& usedBytes, const std::optional<qint64>& total) {
    if (!usedBytes || !total || *total <= 0) return std::nullopt;
    return std::clamp(double(*usedBytes) / double(*total), 0.0, 1.0);
}

} // namespace
} // namespace router_health_detail

RouterHealth RouterHealth::parse(const RouterRows& rows) {
    using namespace router_health_detail;
    RouterHealth h;
    h.cpuLoad = pickInt(rows, QStringLiteral("cpu-load"));
    h.freeMemory = pickInt(rows, QStringLiteral("free-memory"));
    h.totalMemory = pickInt(rows, QStringLiteral("total-memory"));
    h.freeHddSpace = pickInt(rows, QStringLiteral("free-hdd-space"));
    h.totalHddSpace = pickInt(rows, QStringLiteral("total-hdd-space"));
    h.uptime = pick(rows, QStringLiteral("uptime"));
    h.version = pick(rows, QStringLiteral("version"));
    h.boardName = pick(rows, QStringLiteral("board-name"));
    return h;
}

std::optional<qint64> RouterHealth::usedMemoryBytes() const {
    return router_health_detail::used(totalMemory, freeMemory);
}
std::optional<qint64> RouterHealth::usedDiskBytes() const {
    return router_health_detail::used(totalHddSpace, freeHddSpace);
}
std::optional<double> RouterHealth::memoryUsedFraction() const {
    return router_health_detail::fraction(usedMemoryBytes(), totalMemory);
}
std::optional<double> RouterHealth::diskUsedFraction() const {
    return router_health_detail::fraction(usedDiskBytes(), totalHddSpace);
}

bool RouterHealth::hasFigures() const { return cpuLoad || totalMemory || uptime || version || boardName; }

const QStringList kRouterHealthRead = SystemResource::sentences().printWords(
    MenuQuery{}.only({QStringLiteral("cpu-load"), QStringLiteral("free-memory"), QStringLiteral("total-memory"),
                      QStringLiteral("free-hdd-space"), QStringLiteral("total-hdd-space"), QStringLiteral("uptime"),
                      QStringLiteral("version"), QStringLiteral("board-name")}));
QCoro::Task<Outcome<RouterHealth>> readRouterHealth(BoundRouter router, std::chrono::milliseconds deadline) {
    const Outcome<RouterRows> read = co_await tryExecute(router.channel(), kRouterHealthRead, deadline);
    if (!read) co_return Outcome<RouterHealth>(read.failure());
    co_return Outcome<RouterHealth>(RouterHealth::parse(read.value()));
}

} // namespace qm
