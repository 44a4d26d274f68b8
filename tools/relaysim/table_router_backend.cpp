#include "tools/relaysim/table_router_backend.h"

namespace qm::relaysim {

namespace {

// "=name=value" → (name, value); "?name=value" likewise with the "?" dropped.
std::pair<QString, QString> splitSimWord(const QString& word) {
    const QString body = word.mid(1);
    const qsizetype eq = body.indexOf(QLatin1Char('='));
    if (eq < 0) return {body, QString()};
    return {body.left(eq), body.mid(eq + 1)};
}

} // namespace

TableRouterBackend::Router& TableRouterBackend::addRouter(const QString& ip, const QString& username,
                                                          const QString& password) {
    Router& r = routers_[ip];
    r.username = username;
    r.password = password;
    return r;
}

TableRouterBackend::Router* TableRouterBackend::router(const QString& ip) {
    auto it = routers_.find(ip);
    return it == routers_.end() ? nullptr : &*it;
}

QString TableRouterBackend::addRow(const QString& ip, const QString& menu, QJsonObject row) {
    Router* r = router(ip);
    if (!r) return {};
    if (!row.contains(QStringLiteral(".id")))
        row.insert(QStringLiteral(".id"), QStringLiteral("*%1").arg(r->nextId++, 0, 16).toUpper());
    r->tables[menu].append(row);
    return row.value(QStringLiteral(".id")).toString();
}

QList<QJsonObject> TableRouterBackend::rows(const QString& ip, const QString& menu) const {
    auto it = routers_.constFind(ip);
    if (it == routers_.constEnd()) return {};
    return it->tables.value(menu);
}

bool TableRouterBackend::tunnelOnline(const QString& ip) const {
    auto it = routers_.constFind(ip);
    return it != routers_.constEnd() && it->online;
}

QCoro::Task<BackendReply> TableRouterBackend::execute(BridgeCall call) {
    BackendReply reply = run(call);
    co_return reply;
}

BackendReply TableRouterBackend::run(const BridgeCall& call) {
    Router* r = router(call.ip);
    if (!r || !r->online)
        return BackendReply::failure(QStringLiteral("RosException: connect failed: -113 No route to host"));
    if (call.username != r->username || call.password != r->password)
        return BackendReply::failure(QStringLiteral("RosException: invalid user name or password (6)"));

    const qsizetype slash = call.command.lastIndexOf(QLatin1Char('/'));
    const QString menu = slash > 0 ? call.command.left(slash) : QString();
    const QString verb = call.command.mid(slash + 1);
    QList<QJsonObject>& table = r->tables[menu];

    if (verb == QLatin1String("print")) {
        QStringList proplist;
        bool countOnly = false;
        QList<std::pair<QString, QString>> queries;
        for (const QString& p : call.params) {
            if (p.startsWith(QLatin1String("=.proplist="))) {
                proplist = p.mid(11).split(QLatin1Char(','), Qt::SkipEmptyParts);
            } else if (p == QLatin1String("=count-only=")) {
                countOnly = true;
            } else if (p.startsWith(QLatin1Char('?'))) {
                queries.append(splitSimWord(p));
            }
        }
        QJsonArray out;
        for (const QJsonObject& row : table) {
            bool match = true;
            for (const auto& [k, v] : queries) {
                if (row.value(k).toString() != v) match = false;
            }
            if (!match) continue;
            if (proplist.isEmpty()) {
                out.append(row);
            } else {
                QJsonObject picked;
                for (const QString& k : proplist) {
                    if (row.contains(k)) picked.insert(k, row.value(k));
                }
                out.append(picked);
            }
        }
        if (countOnly)
            return BackendReply::rowsOf(QJsonArray{QJsonObject{{QStringLiteral("ret"), QString::number(out.size())}}});
        if (out.isEmpty() && r->emptyAsUnknownReply)
            return BackendReply::failure(QStringLiteral("RosException: UNKNOWNREPLY: !empty"));
        return BackendReply::rowsOf(out);
    }

    QJsonObject fields;
    for (const QString& p : call.params) {
        if (p.startsWith(QLatin1Char('='))) {
            const auto [k, v] = splitSimWord(p);
            fields.insert(k, v);
        }
    }
    if (verb == QLatin1String("add")) {
        const QString name = fields.value(QStringLiteral("name")).toString();
        for (const QJsonObject& row : table) {
            if (!name.isEmpty() && row.value(QStringLiteral("name")).toString() == name)
                return BackendReply::failure(QStringLiteral("RosException: failure: already have such entry"));
        }
        const QString id = addRow(call.ip, menu, fields);
        return BackendReply::rowsOf(QJsonArray{QJsonObject{{QStringLiteral("ret"), id}}});
    }
    if (verb == QLatin1String("set") || verb == QLatin1String("remove")) {
        const QString id = fields.value(QStringLiteral(".id")).toString();
        for (qsizetype i = 0; i < table.size(); ++i) {
            if (table[i].value(QStringLiteral(".id")).toString() != id) continue;
            if (verb == QLatin1String("remove")) {
                table.removeAt(i);
            } else {
                for (auto it = fields.begin(); it != fields.end(); ++it) table[i].insert(it.key(), it.value());
            }
            return BackendReply::rowsOf({});
        }
        return BackendReply::failure(QStringLiteral("RosException: no such item"));
    }
    return BackendReply::rowsOf({});
}

} // namespace qm::relaysim
