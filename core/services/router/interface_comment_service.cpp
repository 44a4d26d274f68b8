#include "core/services/router/interface_comment_service.h"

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
    const RouterRows rows = co_await channel(std::move(read), kDeadline);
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

    QStringList write;
    write << QStringLiteral("/interface/set") << QStringLiteral("=.id=") + rowText(*found, QStringLiteral(".id"))
          << QStringLiteral("=comment=") + cleanPortComment(comment);
    co_await channel(std::move(write), kDeadline);
}

} // namespace qm
