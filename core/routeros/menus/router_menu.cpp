#include "core/routeros/menus/router_menu.h"

#include "core/utils/routeros_quote.h"

namespace qm {

namespace router_menu_detail {
namespace {

void appendAttributes(QStringList& words, const MenuAttributes& attributes) {
    for (const auto& [key, value] : attributes) words << QLatin1Char('=') + key + QLatin1Char('=') + value;
}

} // namespace
} // namespace router_menu_detail

QString MenuSentences::command(const QString& verb) const { return path_ + QLatin1Char('/') + verb; }

QStringList MenuSentences::printWords(const MenuQuery& query) const {
    QStringList words{command(QStringLiteral("print"))};
    for (const auto& [key, value] : query.equal) words << QLatin1Char('?') + key + QLatin1Char('=') + value;
    if (!query.properties.isEmpty()) words << QStringLiteral("=.proplist=") + query.properties.join(QLatin1Char(','));
    return words;
}

QStringList MenuSentences::countWords(const MenuQuery& query) const {
    QStringList words = printWords(query);
    words << QStringLiteral("=count-only=");
    return words;
}

QStringList MenuSentences::addWords(const MenuAttributes& attributes) const {
    QStringList words{command(QStringLiteral("add"))};
    router_menu_detail::appendAttributes(words, attributes);
    return words;
}

QStringList MenuSentences::setWords(const QString& id, const MenuAttributes& attributes) const {
    QStringList words{command(QStringLiteral("set")), QStringLiteral("=.id=") + id};
    router_menu_detail::appendAttributes(words, attributes);
    return words;
}

QStringList MenuSentences::removeWords(const QString& id) const {
    return {command(QStringLiteral("remove")), QStringLiteral("=.id=") + id};
}

QCoro::Task<RouterRows> RouterMenu::print(MenuQuery query) const {
    const QStringList words = printWords(query);
    co_return co_await channel_.execute(words);
}

QCoro::Task<qint64> RouterMenu::count(MenuQuery query) const {
    const QStringList words = countWords(query);
    const RouterRows rows = co_await channel_.execute(words);
    co_return CommandExecutorService::countFrom(rows).value_or(0);
}

QCoro::Task<QString> RouterMenu::add(MenuAttributes attributes) const {
    const QStringList words = addWords(attributes);
    const RouterRows rows = co_await channel_.execute(words);
    co_return rows.isEmpty() ? QString() : rowText(rows.first(), QStringLiteral("ret"));
}

QCoro::Task<> RouterMenu::set(QString id, MenuAttributes attributes) const {
    const QStringList words = setWords(id, attributes);
    co_await channel_.execute(words);
}

QCoro::Task<> RouterMenu::remove(QString id) const {
    const QStringList words = removeWords(id);
    co_await channel_.execute(words);
}

QStringList MenuSentences::words(const QString& verb, const MenuAttributes& attributes) const {
    QStringList words{command(verb)};
    router_menu_detail::appendAttributes(words, attributes);
    return words;
}

QString MenuSentences::findWhere(const QString& key, const QString& value) {
    return QStringLiteral("[find where ") + key + QLatin1Char('=') + rosQuote(value) + QLatin1Char(']');
}

} // namespace qm
