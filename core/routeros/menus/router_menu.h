#pragma once

#include "core/routeros/command_executor_service.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

// What a print asks for: exact-match query words ("?key=value", in their order)
// and the properties to return (".proplist"; all when empty).
struct MenuQuery {
    QList<QPair<QString, QString>> equal;
    QStringList properties;

    MenuQuery& where(QString key, QString value) {
        equal.append({std::move(key), std::move(value)});
        return *this;
    }
    MenuQuery& only(QStringList keys) {
        properties = std::move(keys);
        return *this;
    }
};

// Attribute words of an add or a set ("=key=value"), in their order.
using MenuAttributes = QList<QPair<QString, QString>>;

// The sentences of one RouterOS menu ("/ip/hotspot/user"), for callers that
// send them themselves (a batch, a view model's own guarded run): `<path>/print`
// with the query words, then ".proplist", then "=count-only=";
// `<path>/add|set|remove` with ".id" first, then the attributes.
class MenuSentences {
public:
    explicit MenuSentences(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    // "<path>/<command>".
    QString command(const QString& verb) const;

    QStringList printWords(const MenuQuery& query = {}) const;
    QStringList countWords(const MenuQuery& query = {}) const;
    QStringList addWords(const MenuAttributes& attributes) const;
    QStringList setWords(const QString& id, const MenuAttributes& attributes) const;
    QStringList removeWords(const QString& id) const;
    // Any other command of the menu: "<path>/<verb>" and the attributes.
    QStringList words(const QString& verb, const MenuAttributes& attributes = {}) const;

    // A CLI `find where` filter for a script: `[find where <key>=<value>]`,
    // the value always through rosQuote.
    static QString findWhere(const QString& key, const QString& value);

private:
    QString path_;
};

// One RouterOS menu over a channel: sends its sentences and reads the replies.
class RouterMenu : public MenuSentences {
public:
    RouterMenu(CommandExecutorService& channel, QString path) : MenuSentences(std::move(path)), channel_(channel) {}

    QCoro::Task<RouterRows> print(MenuQuery query = {}) const;
    // The "=count-only=" answer; 0 when the router gives no count.
    QCoro::Task<qint64> count(MenuQuery query = {}) const;
    // The new item's id ("ret"; "" when the router gives none).
    QCoro::Task<QString> add(MenuAttributes attributes) const;
    QCoro::Task<> set(QString id, MenuAttributes attributes) const;
    QCoro::Task<> remove(QString id) const;

protected:
    CommandExecutorService& channel() const { return channel_; }

private:
    CommandExecutorService& channel_;
};

// A menu whose rows are read into `Row` (a struct with `static Row from(const RouterRow&)`).
template <typename Row>
class TypedMenu : public RouterMenu {
public:
    using RouterMenu::RouterMenu;

    QCoro::Task<QList<Row>> list(MenuQuery query = {}) const {
        const RouterRows rows = co_await print(std::move(query));
        QList<Row> out;
        out.reserve(rows.size());
        for (const RouterRow& r : rows) out.append(Row::from(r));
        co_return out;
    }
};

} // namespace qm
