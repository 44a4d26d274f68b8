#include "core/services/router/interface_comment_service.h"

#include "core/routeros/lost_reply.h"
#include "core/scripts/port_labels.h"
#include "core/services/membership/shop_permission.h"

namespace qm {

QString InterfaceCommentService::cleanPortComment(const QString& text) { return qm::cleanPortComment(text); }

std::optional<QString> InterfaceCommentService::portCommentProblem(const QString& text) {
    return qm::portCommentProblem(text);
}

QCoro::Task<> InterfaceCommentService::setComment(CommandExecutorService& channel, QString name, QString comment,
                                                  const ShopPermissionScope& standing) {
    return setComment(routerCommandsOf(channel), std::move(name), std::move(comment),
                      [s = &standing](const QString&) { return s->can(ShopPermission::routerAdmin); });
}

QCoro::Task<> InterfaceCommentService::setComment(RouterCommandFn channel, QString name, QString comment,
                                                  PermissionCheck can) {
    if (!can || !can(QStringLiteral("router.admin"))) throw PortNameDenied();
    if (const auto problem = portCommentProblem(comment)) throw PortCommentInvalid(*problem);

    QStringList read;
    read << QStringLiteral("/interface/print") << QStringLiteral("?name=") + name
         << QStringLiteral("=.proplist=.id,name,type,comment");
    const RouterRows rows = co_await channel(read, kDeadline);
    const RouterRow* found = nullptr;
    for (const RouterRow& row : rows) {
        if (rowText(row, QStringLiteral("name")) == name) {
            found = &row;
            break;
        }
    }
    if (!found || rowText(*found, QStringLiteral(".id")).isEmpty()) throw InterfaceNotFound(name);
    if (rowText(*found, QStringLiteral("type")).toLower() == QLatin1String("bridge")) throw PortIsBridge(name);
    const QString present = rowText(*found, QStringLiteral("comment"));
    if (present.contains(QLatin1Char('[')) || present.toLower().contains(QLatin1String("quillmeade")))
        throw PortCommentStamped(name, present);

    const QString id = rowText(*found, QStringLiteral(".id"));
    const QString cleaned = cleanPortComment(comment);
    QStringList write;
    write << QStringLiteral("/interface/set") << QStringLiteral("=.id=") + id << QStringLiteral("=comment=") + cleaned;
    std::exception_ptr failed;
    try {
        co_await channel(std::move(write), kDeadline);
    } catch (...) {
        failed = std::current_exception();
    }
    if (!failed) co_return;
    // A lost or late reply: the port, read again, says whether the name landed.
    std::function<QCoro::Task<bool>()> landed = [channel, read, id, cleaned]() -> QCoro::Task<bool> {
        return [](RouterCommandFn ch, QStringList words, QString itemId, QString want) -> QCoro::Task<bool> {
            const RouterRows again = co_await ch(std::move(words), kDeadline);
            for (const RouterRow& row : again) {
                if (rowText(row, QStringLiteral(".id")) == itemId)
                    co_return rowText(row, QStringLiteral("comment")) == want;
            }
            co_return false;
        }(channel, read, id, cleaned);
    };
    co_await unlessLanded(failed, std::move(landed));
}

} // namespace qm
