#include "features/create/service/voucher_batch_router.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/utils/outcome_task.h"

namespace qm {

namespace voucher_batch_router_detail {
namespace {

QString userPrint() { return HotspotUsers::sentences().command(QStringLiteral("print")); }

QCoro::Task<RouterRows> rowsOf(BoundRouter router, QStringList words) { co_return co_await router.execute(words); }

QCoro::Task<> send(BoundRouter router, QStringList words) { co_await router.execute(words); }

QSet<QString> namesIn(const RouterRows& rows) {
    QSet<QString> names;
    names.reserve(rows.size());
    for (const auto& row : rows) {
        const QString name = rowText(row, QStringLiteral("name"));
        if (!name.isEmpty()) names.insert(name);
    }
    return names;
}

QCoro::Task<Outcome<QSet<QString>>> names(BoundRouter router, QStringList words) {
    const Outcome<RouterRows> rows = co_await outcomeOf(rowsOf(router, std::move(words)));
    if (!rows) co_return rows.failure();
    co_return namesIn(rows.value());
}

} // namespace
} // namespace voucher_batch_router_detail

QCoro::Task<Outcome<QSet<QString>>> VoucherBatchRouter::userNames() const {
    QStringList words{voucher_batch_router_detail::userPrint(), QStringLiteral("=.proplist=name")};
    co_return co_await voucher_batch_router_detail::names(router_, std::move(words));
}

QCoro::Task<Outcome<std::optional<qint64>>> VoucherBatchRouter::countByMarker(QString email) const {
    QStringList words{voucher_batch_router_detail::userPrint(), QStringLiteral("=count-only="),
                      QStringLiteral("?email=") + email};
    const Outcome<RouterRows> rows = co_await outcomeOf(voucher_batch_router_detail::rowsOf(router_, std::move(words)));
    if (!rows) co_return rows.failure();
    co_return CommandExecutorService::countFrom(rows.value());
}

QCoro::Task<Outcome<QSet<QString>>> VoucherBatchRouter::namesByMarker(QString email) const {
    QStringList words{voucher_batch_router_detail::userPrint(), QStringLiteral("?email=") + email,
                      QStringLiteral("=.proplist=name")};
    co_return co_await voucher_batch_router_detail::names(router_, std::move(words));
}

QCoro::Task<Outcome<QHash<QString, QString>>> VoucherBatchRouter::idsByMarker(QString email) const {
    QStringList words{voucher_batch_router_detail::userPrint(), QStringLiteral("?email=") + email,
                      QStringLiteral("=.proplist=.id,name")};
    const Outcome<RouterRows> rows = co_await outcomeOf(voucher_batch_router_detail::rowsOf(router_, std::move(words)));
    if (!rows) co_return rows.failure();
    QHash<QString, QString> ids;
    ids.reserve(rows.value().size());
    for (const auto& row : rows.value()) {
        const QString name = rowText(row, QStringLiteral("name"));
        const QString id = rowText(row, QStringLiteral(".id"));
        if (!name.isEmpty() && !id.isEmpty()) ids.insert(name, id);
    }
    co_return ids;
}

QCoro::Task<Outcome<void>> VoucherBatchRouter::addScript(QString name, QString source) const {
    QStringList words{Scripts::sentences().command(QStringLiteral("add")), QStringLiteral("=name=") + name,
                      QStringLiteral("=source=") + source};
    co_return co_await outcomeOf(voucher_batch_router_detail::send(router_, std::move(words)));
}

QCoro::Task<Outcome<void>> VoucherBatchRouter::runScript(QString name) const {
    QStringList words{Scripts::sentences().command(QStringLiteral("run")), QStringLiteral("=number=") + name};
    co_return co_await outcomeOf(voucher_batch_router_detail::send(router_, std::move(words)));
}

QCoro::Task<Outcome<void>> VoucherBatchRouter::removeScript(QString number) const {
    QStringList words{Scripts::sentences().command(QStringLiteral("remove")), QStringLiteral("=numbers=") + number};
    co_return co_await outcomeOf(voucher_batch_router_detail::send(router_, std::move(words)));
}

QCoro::Task<Outcome<QList<RouterScriptEntry>>> VoucherBatchRouter::scripts() const {
    QStringList words{Scripts::sentences().command(QStringLiteral("print")), QStringLiteral("=.proplist=.id,name")};
    const Outcome<RouterRows> rows = co_await outcomeOf(voucher_batch_router_detail::rowsOf(router_, std::move(words)));
    if (!rows) co_return rows.failure();
    QList<RouterScriptEntry> out;
    for (const auto& row : rows.value())
        out.append({rowText(row, QStringLiteral(".id")), rowText(row, QStringLiteral("name"))});
    co_return out;
}

} // namespace qm
