#include "tools/routersim/sim_router.h"

#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_voucher_lists.h"
#include "tools/routersim/sim_hotspot_users.h"
#include "tools/routersim/sim_script_env.h"
#include "tools/routersim/sim_ppp.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

namespace qm::sim {

namespace sim_router_detail {
namespace {

const QString kIdKey = QStringLiteral(".id");

QString idText(quint64 n) { return QLatin1Char('*') + QString::number(n, 16).toUpper(); }

std::optional<quint64> idNumber(const QString& id) {
    if (!id.startsWith(QLatin1Char('*'))) return std::nullopt;
    bool ok = false;
    const quint64 n = id.mid(1).toULongLong(&ok, 16);
    return ok ? std::optional<quint64>(n) : std::nullopt;
}

// Numbers compare as numbers, ids by their hex value, the rest as text.
int compareValues(const QString& a, const QString& b) {
    bool okA = false, okB = false;
    const qint64 na = a.toLongLong(&okA), nb = b.toLongLong(&okB);
    if (okA && okB) return na < nb ? -1 : (na > nb ? 1 : 0);
    const auto ia = idNumber(a), ib = idNumber(b);
    if (ia && ib) return *ia < *ib ? -1 : (*ia > *ib ? 1 : 0);
    return QString::compare(a, b);
}

QJsonObject itemToJson(const SimItem& item) {
    QJsonObject o;
    for (auto it = item.cbegin(); it != item.cend(); ++it) o.insert(it.key(), it.value());
    return o;
}

SimItem itemFromJson(const QJsonObject& o) {
    SimItem item;
    for (auto it = o.begin(); it != o.end(); ++it)
        item.insert(it.key(), it.value().isString() ? it.value().toString() : it.value().toVariant().toString());
    return item;
}

} // namespace
} // namespace sim_router_detail

std::optional<QString> SimRequest::attribute(const QString& name) const {
    for (const auto& [k, v] : attributes)
        if (k == name) return v;
    return std::nullopt;
}

SimRouter::SimRouter() {
    installVoucherListHandlers(*this);
    MenuSpec identity;
    identity.single = true;
    defineMenu(QStringLiteral("/system/identity"), identity);
    menu(QStringLiteral("/system/identity")).values.insert(QStringLiteral("name"), QStringLiteral("MikroTik"));
    setHandler(QStringLiteral("/system/script/run"), &runStoredScript);
    installHotspotHandlers(*this);
    installUserHandlers(*this);
    installPppHandlers(*this);
    installScriptEnvironmentHandlers(*this);
}

void SimRouter::defineMenu(const QString& path, MenuSpec spec) {
    auto& m = menus_[path];
    m.spec = std::move(spec);
    m.keys.reset();
}

bool SimRouter::hasMenu(const QString& path) const { return menus_.count(path) > 0; }

QStringList SimRouter::menus() const {
    QStringList out;
    for (const auto& [k, v] : menus_) out << k;
    return out;
}

MenuSpec SimRouter::menuSpec(const QString& path) const {
    const Menu* m = findMenu(path);
    return m ? m->spec : MenuSpec{};
}

void SimRouter::clearMenu(const QString& path) {
    auto& m = menu(path);
    m.items.clear();
    m.values.clear();
    m.keys.reset();
}

SimRouter::Menu& SimRouter::menu(const QString& path) { return menus_[path]; }

const SimRouter::Menu* SimRouter::findMenu(const QString& path) const {
    const auto it = menus_.find(path);
    return it == menus_.end() ? nullptr : &it->second;
}

QString SimRouter::addItem(const QString& path, SimItem values) {
    auto& m = menu(path);
    for (auto it = m.spec.defaults.cbegin(); it != m.spec.defaults.cend(); ++it)
        if (!values.contains(it.key())) values.insert(it.key(), it.value());
    QString id = values.value(sim_router_detail::kIdKey);
    if (const auto n = sim_router_detail::idNumber(id)) {
        m.nextId = std::max(m.nextId, *n + 1);
    } else {
        id = sim_router_detail::idText(m.nextId++);
    }
    values.insert(sim_router_detail::kIdKey, id);
    countKey(m, values, +1);
    m.items.push_back(std::move(values));
    return id;
}

bool SimRouter::updateItem(const QString& path, const QString& id, const SimItem& values) {
    auto& m = menu(path);
    for (auto& item : m.items) {
        if (item.value(sim_router_detail::kIdKey) != id) continue;
        countKey(m, item, -1);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (it.key() != sim_router_detail::kIdKey) item.insert(it.key(), it.value());
        countKey(m, item, +1);
        return true;
    }
    return false;
}

bool SimRouter::removeItem(const QString& path, const QString& id) {
    auto& m = menu(path);
    const auto it = std::find_if(m.items.begin(), m.items.end(),
                                 [&](const SimItem& i) { return i.value(sim_router_detail::kIdKey) == id; });
    if (it == m.items.end()) return false;
    countKey(m, *it, -1);
    m.items.erase(it);
    return true;
}

bool SimRouter::moveItem(const QString& path, const QString& id, const QString& beforeId) {
    auto& m = menu(path);
    const auto byId = [&](const QString& want) {
        return std::find_if(m.items.begin(), m.items.end(),
                            [&](const SimItem& i) { return i.value(sim_router_detail::kIdKey) == want; });
    };
    auto from = byId(id);
    if (from == m.items.end()) return false;
    if (!beforeId.isEmpty() && byId(beforeId) == m.items.end()) return false;
    if (beforeId == id) return true;
    SimItem moving = std::move(*from);
    m.items.erase(from);
    const auto to = beforeId.isEmpty() ? m.items.end() : byId(beforeId);
    m.items.insert(to, std::move(moving));
    return true;
}

QList<SimItem> SimRouter::items(const QString& path) const {
    const Menu* m = findMenu(path);
    if (!m) return {};
    return QList<SimItem>(m->items.begin(), m->items.end());
}

std::optional<SimItem> SimRouter::item(const QString& path, const QString& id) const {
    return findItem(path, sim_router_detail::kIdKey, id);
}

std::optional<SimItem> SimRouter::findItem(const QString& path, const QString& field, const QString& value) const {
    const Menu* m = findMenu(path);
    if (!m) return std::nullopt;
    for (const auto& i : m->items)
        if (i.contains(field) && i.value(field) == value) return i;
    return std::nullopt;
}

SimItem SimRouter::currentValues(const QString& path, const Menu& m) const {
    const auto live = live_.find(path);
    return live != live_.end() && live->second.read ? live->second.read(m.values) : m.values;
}

SimItem SimRouter::values(const QString& path) const {
    const Menu* m = findMenu(path);
    return m ? currentValues(path, *m) : SimItem{};
}

void SimRouter::setValues(const QString& path, const SimItem& values) {
    auto& m = menu(path);
    m.spec.single = true;
    if (const auto live = live_.find(path); live != live_.end() && live->second.write) {
        live->second.write(m.values, values, false);
        return;
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it) m.values.insert(it.key(), it.value());
}

void SimRouter::setLiveValues(const QString& path, LiveValues live) {
    menu(path).spec.single = true;
    live_[path] = std::move(live);
}

void SimRouter::setHandler(const QString& command, Handler handler) { handlers_[command] = std::move(handler); }
void SimRouter::removeHandler(const QString& command) { handlers_.erase(command); }

int SimRouter::addFilter(Filter filter) {
    const int id = nextFilterId_++;
    filters_.emplace_back(id, std::move(filter));
    return id;
}

void SimRouter::removeFilter(int id) {
    filters_.erase(std::remove_if(filters_.begin(), filters_.end(), [id](const auto& f) { return f.first == id; }),
                   filters_.end());
}

SimReply SimRouter::runFiltered(const SimRequest& req, const std::vector<Filter>& chain, size_t from) {
    if (from >= chain.size()) return run(req);
    return chain[from](*this, req, [this, &req, &chain, from] { return runFiltered(req, chain, from + 1); });
}

SimReply SimRouter::doneReply(const SimItem& attributes) {
    QStringList done{QStringLiteral("!done")};
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        done << QLatin1Char('=') + it.key() + QLatin1Char('=') + it.value();
    return {done};
}

SimReply SimRouter::trapReply(const QString& message, const QString& category) {
    QStringList trap{QStringLiteral("!trap")};
    if (!category.isEmpty()) trap << QStringLiteral("=category=") + category;
    trap << QStringLiteral("=message=") + message;
    return {trap, QStringList{QStringLiteral("!done")}};
}

SimRequest SimRouter::parse(const QStringList& words) {
    SimRequest r;
    r.words = words;
    if (words.isEmpty()) return r;
    r.command = words.first();
    const qsizetype slash = r.command.lastIndexOf(QLatin1Char('/'));
    r.path = slash <= 0 ? QString() : r.command.left(slash);
    r.verb = slash < 0 ? r.command : r.command.mid(slash + 1);
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& w = words.at(i);
        if (w.startsWith(QLatin1Char('?'))) {
            r.queries << w.mid(1);
        } else if (w.startsWith(QLatin1String(".tag="))) {
            r.tag = w.mid(5);
        } else if (w.startsWith(QLatin1Char('='))) {
            const qsizetype eq = w.indexOf(QLatin1Char('='), 1);
            const QString name = eq < 0 ? w.mid(1) : w.mid(1, eq - 1);
            const QString value = eq < 0 ? QString() : w.mid(eq + 1);
            if (name == QLatin1String(".proplist")) {
                r.proplist = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
            } else if (name == QLatin1String("count-only")) {
                r.countOnly = true;
            } else if (name == QLatin1String(".tag")) {
                r.tag = value;
            } else {
                r.attributes.append({name, value});
            }
        }
    }
    return r;
}

SimReply SimRouter::execute(const QStringList& words) {
    const SimRequest req = parse(words);
    SimReply reply;
    try {
        // The filters as they stand now: one may remove itself while it runs.
        std::vector<Filter> chain;
        for (const auto& f : filters_) chain.push_back(f.second);
        reply = runFiltered(req, chain, 0);
    } catch (const SimTrap& t) {
        reply = trapReply(t.message(), t.category());
    }
    if (req.tag)
        for (auto& s : reply) s << QStringLiteral(".tag=") + *req.tag;
    return reply;
}

bool SimRouter::keyTaken(Menu& m, const QString& value, const SimItem* except) {
    const QString& key = m.spec.keyField;
    if (!m.keys) {
        m.keys.emplace();
        for (const SimItem& i : m.items)
            if (const auto v = i.constFind(key); v != i.constEnd()) ++(*m.keys)[*v];
    }
    int holders = m.keys->value(value);
    if (except)
        if (const auto v = except->constFind(key); v != except->constEnd() && *v == value) --holders;
    return holders > 0;
}

void SimRouter::countKey(Menu& m, const SimItem& item, int delta) {
    if (!m.keys) return;
    const auto v = item.constFind(m.spec.keyField);
    if (v == item.constEnd()) return;
    auto it = m.keys->find(*v);
    if (it == m.keys->end()) it = m.keys->insert(*v, 0);
    *it += delta;
    if (*it <= 0) m.keys->erase(it);
}

void SimRouter::changed() {
    if (onChanged_) onChanged_();
}

std::vector<SimItem*> SimRouter::resolve(Menu& m, const QString& list) {
    std::vector<SimItem*> out;
    for (const QString& ref : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        SimItem* found = nullptr;
        for (auto& i : m.items) {
            if (i.value(sim_router_detail::kIdKey) == ref ||
                (!m.spec.keyField.isEmpty() && i.value(m.spec.keyField) == ref)) {
                found = &i;
                break;
            }
        }
        if (!found) throw SimTrap(QStringLiteral("no such item"));
        out.push_back(found);
    }
    if (out.empty()) throw SimTrap(QStringLiteral("no such item"));
    return out;
}

SimReply SimRouter::run(const SimRequest& req) {
    if (const auto h = handlers_.find(req.command); h != handlers_.end()) {
        SimReply reply = h->second(*this, req);
        return reply;
    }
    return runGeneric(req);
}

SimReply SimRouter::runGeneric(const SimRequest& req) {
    const auto mit = menus_.find(req.path);
    if (mit == menus_.end()) throw SimTrap(QStringLiteral("no such command"), QStringLiteral("0"));
    Menu& m = mit->second;
    const QString& verb = req.verb;

    if (verb == QLatin1String("print") || verb == QLatin1String("getall")) return print(req.path, m, req);

    auto target = [&]() -> QString {
        if (auto id = req.attribute(sim_router_detail::kIdKey)) return *id;
        if (auto n = req.attribute(QStringLiteral("numbers"))) return *n;
        return {};
    };

    if (m.spec.single) {
        if (verb == QLatin1String("set")) {
            if (const auto live = live_.find(req.path); live != live_.end() && live->second.write) {
                SimItem written;
                for (const auto& [k, v] : req.attributes) written.insert(k, v);
                live->second.write(m.values, written, true);
            } else {
                for (const auto& [k, v] : req.attributes) m.values.insert(k, v);
            }
            changed();
            return doneReply();
        }
        if (verb == QLatin1String("get")) {
            const auto name = req.attribute(QStringLiteral("value-name"));
            const SimItem current = currentValues(req.path, m);
            if (!name || !current.contains(*name)) throw SimTrap(QStringLiteral("no such item"));
            return doneReply({{QStringLiteral("ret"), current.value(*name)}});
        }
        throw SimTrap(QStringLiteral("no such command"), QStringLiteral("0"));
    }

    const QString& key = m.spec.keyField;
    auto nameTaken = [&](const QString& value, const SimItem* except) { return keyTaken(m, value, except); };

    if (verb == QLatin1String("add")) {
        SimItem values;
        for (const auto& [k, v] : req.attributes)
            if (k != sim_router_detail::kIdKey) values.insert(k, v);
        // "place-before" puts the new item in front of another instead of at the end.
        const QString placeBefore = values.take(QStringLiteral("place-before"));
        QString before;
        if (!placeBefore.isEmpty()) {
            const auto anchor = resolve(m, placeBefore);
            if (anchor.empty()) throw SimTrap(QStringLiteral("no such item"));
            before = anchor.front()->value(sim_router_detail::kIdKey);
        }
        if (!key.isEmpty() && values.contains(key) && nameTaken(values.value(key), nullptr))
            throw SimTrap(QStringLiteral("failure: item with such name already exists"));
        const QString id = addItem(req.path, values);
        if (!before.isEmpty()) moveItem(req.path, id, before);
        changed();
        return doneReply({{QStringLiteral("ret"), id}});
    }
    if (verb == QLatin1String("set") || verb == QLatin1String("enable") || verb == QLatin1String("disable")) {
        const auto targets = resolve(m, target());
        SimItem values;
        if (verb == QLatin1String("set")) {
            for (const auto& [k, v] : req.attributes)
                if (k != sim_router_detail::kIdKey && k != QLatin1String("numbers")) values.insert(k, v);
        } else {
            values.insert(QStringLiteral("disabled"),
                          verb == QLatin1String("disable") ? QStringLiteral("true") : QStringLiteral("false"));
        }
        if (!key.isEmpty() && values.contains(key))
            for (SimItem* t : targets)
                if (nameTaken(values.value(key), t))
                    throw SimTrap(QStringLiteral("failure: item with such name already exists"));
        for (SimItem* t : targets) {
            countKey(m, *t, -1);
            for (auto it = values.cbegin(); it != values.cend(); ++it) t->insert(it.key(), it.value());
            countKey(m, *t, +1);
        }
        changed();
        return doneReply();
    }
    if (verb == QLatin1String("move")) {
        const auto targets = resolve(m, target());
        QString before;
        if (const auto d = req.attribute(QStringLiteral("destination")); d && !d->isEmpty())
            before = resolve(m, *d).front()->value(sim_router_detail::kIdKey);
        QStringList ids;
        for (SimItem* t : targets) ids << t->value(sim_router_detail::kIdKey);
        for (const QString& id : ids) moveItem(req.path, id, before);
        changed();
        return doneReply();
    }
    if (verb == QLatin1String("reset-counters")) {
        for (SimItem* t : resolve(m, target()))
            for (const QString& counter : {QStringLiteral("bytes"), QStringLiteral("packets")})
                t->insert(counter, QStringLiteral("0"));
        changed();
        return doneReply();
    }
    if (verb == QLatin1String("remove")) {
        const auto targets = resolve(m, target());
        QStringList ids;
        for (SimItem* t : targets) ids << t->value(sim_router_detail::kIdKey);
        for (const QString& id : ids) removeItem(req.path, id);
        changed();
        return doneReply();
    }
    throw SimTrap(QStringLiteral("no such command"), QStringLiteral("0"));
}

SimReply SimRouter::print(const QString& path, const Menu& m, const SimRequest& req) const {
    SimReply reply;
    printTo(path, m, req, [&reply](const QStringList& sentence) { reply << sentence; });
    return reply;
}

void SimRouter::printTo(const QString& path, const Menu& m, const SimRequest& req, const SentenceSink& out) const {
    std::vector<const SimItem*> rows;
    const SimItem single = m.spec.single ? currentValues(path, m) : SimItem{};
    const SimQuery query(req.queries);
    if (m.spec.single) {
        if (query.matches(single)) rows.push_back(&single);
    } else {
        for (const auto& i : m.items)
            if (query.matches(i)) rows.push_back(&i);
    }
    if (req.countOnly) {
        for (const QStringList& s : doneReply({{QStringLiteral("ret"), QString::number(rows.size())}})) out(s);
        return;
    }
    QStringList s;
    for (const SimItem* row : rows) {
        s.clear();
        s << QStringLiteral("!re");
        if (req.proplist.isEmpty()) {
            if (row->contains(sim_router_detail::kIdKey))
                s << QStringLiteral("=.id=") + row->value(sim_router_detail::kIdKey);
            for (auto it = row->cbegin(); it != row->cend(); ++it)
                if (it.key() != sim_router_detail::kIdKey)
                    s << QLatin1Char('=') + it.key() + QLatin1Char('=') + it.value();
        } else {
            for (const QString& p : req.proplist)
                if (row->contains(p)) s << QLatin1Char('=') + p + QLatin1Char('=') + row->value(p);
        }
        out(s);
    }
    out(QStringList{QStringLiteral("!done")});
}

bool SimRouter::executeStreamed(const QStringList& words, const SentenceSink& sentence) {
    // Filters and handlers may change a reply as a whole: those go the long way.
    if (!filters_.empty() || words.isEmpty() || handlers_.count(words.first())) return false;
    const SimRequest req = parse(words);
    if (req.verb != QLatin1String("print") && req.verb != QLatin1String("getall")) return false;
    const auto mit = menus_.find(req.path);
    if (mit == menus_.end()) return false;
    const QString tag = req.tag ? QStringLiteral(".tag=") + *req.tag : QString();
    const SentenceSink out = [&](const QStringList& s) {
        if (!req.tag) return sentence(s);
        QStringList tagged = s;
        tagged << tag;
        sentence(tagged);
    };
    try {
        // A query is refused before any row goes out.
        printTo(req.path, mit->second, req, out);
    } catch (const SimTrap& t) {
        for (const QStringList& s : trapReply(t.message(), t.category())) out(s);
    }
    return true;
}

bool simValuesEqual(const QString& stored, const QString& queried) {
    if (stored == queried) return true;
    // Booleans read "true"/"false" and are queried as either form or "yes"/"no".
    const auto truth = [](const QString& v) -> int {
        const QString l = v.toLower();
        if (l == QLatin1String("true") || l == QLatin1String("yes")) return 1;
        if (l == QLatin1String("false") || l == QLatin1String("no")) return 0;
        return -1;
    };
    const int a = truth(stored), b = truth(queried);
    return a >= 0 && a == b;
}

bool simQueryMatches(const SimItem& item, const QStringList& queries) { return SimQuery(queries).matches(item); }

struct SimQuery::Step {
    enum class Kind { orOf, andOf, copyOf, or2, and2, negate, duplicate, absent, present, less, more, equal };
    Kind kind;
    // The count of orOf/andOf, the depth of copyOf; the key's place in keys_ for the tests of a property.
    int n = 0;
    QString value;
    // The query value as a boolean (1 true, 0 false), -1 when it is none.
    int truth = -1;
};

SimQuery::SimQuery(const QStringList& queries) {
    using Kind = Step::Kind;
    const auto keyIndex = [this](const QString& key) {
        qsizetype at = keys_.indexOf(key);
        if (at < 0) {
            keys_ << key;
            at = keys_.size() - 1;
        }
        return static_cast<int>(at);
    };
    const auto push = [this](Kind kind, int n = 0, QString value = {}) {
        steps_.push_back(Step{kind, n, std::move(value), -1});
    };
    for (QString q : queries) {
        if (q.startsWith(QLatin1Char('#'))) {
            const QString ops = q.mid(1);
            for (qsizetype i = 0; i < ops.size(); ++i) {
                const QChar c = ops.at(i);
                if (c.isDigit()) {
                    qsizetype j = i;
                    while (j < ops.size() && ops.at(j).isDigit()) ++j;
                    const int n = ops.mid(i, j - i).toInt();
                    const QChar op = j < ops.size() ? ops.at(j) : QChar();
                    if (op == u'|' || op == u'&') {
                        // The operator over the top n values.
                        push(op == u'&' ? Kind::andOf : Kind::orOf, n);
                        i = j;
                    } else {
                        // A copy of the value n places below the top.
                        push(Kind::copyOf, n);
                        i = (op == u'.') ? j : j - 1;
                    }
                    continue;
                }
                if (c == u'|')
                    push(Kind::or2);
                else if (c == u'&')
                    push(Kind::and2);
                else if (c == u'!')
                    push(Kind::negate);
                else if (c == u'.')
                    push(Kind::duplicate);
            }
            continue;
        }
        if (q.startsWith(QLatin1Char('='))) q = q.mid(1);
        if (q.startsWith(QLatin1Char('-'))) {
            push(Kind::absent, keyIndex(q.mid(1)));
            continue;
        }
        const bool less = q.startsWith(QLatin1Char('<'));
        const bool more = q.startsWith(QLatin1Char('>'));
        if (less || more) q = q.mid(1);
        const qsizetype eq = q.indexOf(QLatin1Char('='));
        if (eq < 0) {
            push(Kind::present, keyIndex(q));
            continue;
        }
        push(less ? Kind::less : (more ? Kind::more : Kind::equal), keyIndex(q.left(eq)), q.mid(eq + 1));
        const QString l = steps_.back().value.toLower();
        if (l == QLatin1String("true") || l == QLatin1String("yes")) steps_.back().truth = 1;
        if (l == QLatin1String("false") || l == QLatin1String("no")) steps_.back().truth = 0;
    }
    // One property equal to any of plain values: equal, then (equal, or2) pairs.
    const auto plainEqual = [](const Step& step) { return step.kind == Kind::equal && step.n == 0 && step.truth < 0; };
    if (keys_.size() == 1 && !steps_.empty() && steps_.size() % 2 == 1 && plainEqual(steps_.front())) {
        QSet<QString> values{steps_.front().value};
        bool plain = true;
        for (size_t i = 1; plain && i + 1 < steps_.size(); i += 2) {
            plain = plainEqual(steps_[i]) && steps_[i + 1].kind == Kind::or2;
            values.insert(steps_[i].value);
        }
        if (plain) anyOf_ = std::move(values);
    }
}

SimQuery::~SimQuery() = default;

bool SimQuery::matches(const SimItem& item) const {
    using Kind = Step::Kind;
    // Each named property looked up once: null when the item has none.
    if (anyOf_) {
        const auto it = item.constFind(keys_.front());
        return it != item.cend() && anyOf_->contains(it.value());
    }
    std::vector<const QString*> held(static_cast<size_t>(keys_.size()), nullptr);
    for (qsizetype k = 0; k < keys_.size(); ++k)
        if (const auto it = item.constFind(keys_.at(k)); it != item.cend()) held[static_cast<size_t>(k)] = &it.value();
    std::vector<bool> stack;
    stack.reserve(steps_.size());
    auto pop = [&]() {
        if (stack.empty()) return true; // an endless supply of true below
        const bool v = stack.back();
        stack.pop_back();
        return v;
    };
    for (const Step& step : steps_) {
        const QString* stored = step.kind >= Kind::absent ? held[static_cast<size_t>(step.n)] : nullptr;
        switch (step.kind) {
        case Kind::orOf:
        case Kind::andOf: {
            const bool all = step.kind == Kind::andOf;
            bool acc = all;
            for (int k = 0; k < step.n; ++k) acc = all ? (pop() && acc) : (pop() || acc);
            stack.push_back(acc);
            break;
        }
        case Kind::copyOf: {
            const qsizetype idx = static_cast<qsizetype>(stack.size()) - 1 - step.n;
            stack.push_back(idx >= 0 ? stack[static_cast<size_t>(idx)] : true);
            break;
        }
        case Kind::or2: {
            const bool a = pop(), b = pop();
            stack.push_back(a || b);
            break;
        }
        case Kind::and2: {
            const bool a = pop(), b = pop();
            stack.push_back(a && b);
            break;
        }
        case Kind::negate: stack.push_back(!pop()); break;
        case Kind::duplicate: stack.push_back(stack.empty() ? true : bool(stack.back())); break;
        case Kind::absent: stack.push_back(!stored); break;
        // A property held empty (a voucher's password) is no property.
        case Kind::present: stack.push_back(stored && !stored->isEmpty()); break;
        case Kind::less:
        case Kind::more: {
            if (!stored) {
                stack.push_back(false);
                break;
            }
            const int cmp = sim_router_detail::compareValues(*stored, step.value);
            stack.push_back(step.kind == Kind::less ? cmp < 0 : cmp > 0);
            break;
        }
        case Kind::equal:
            // As simValuesEqual, with the query's boolean form read once.
            stack.push_back(stored &&
                            (*stored == step.value || (step.truth >= 0 && simValuesEqual(*stored, step.value))));
            break;
        }
    }
    return std::all_of(stack.begin(), stack.end(), [](bool v) { return v; });
}

QJsonObject SimRouter::toJson() const {
    QJsonObject menus;
    for (const auto& [path, m] : menus_) {
        QJsonObject o;
        o.insert(QStringLiteral("single"), m.spec.single);
        o.insert(QStringLiteral("keyField"), m.spec.keyField);
        if (!m.spec.defaults.isEmpty())
            o.insert(QStringLiteral("defaults"), sim_router_detail::itemToJson(m.spec.defaults));
        if (m.spec.single) {
            o.insert(QStringLiteral("values"), sim_router_detail::itemToJson(m.values));
        } else {
            o.insert(QStringLiteral("nextId"), static_cast<qint64>(m.nextId));
            QJsonArray items;
            for (const auto& i : m.items) items.append(sim_router_detail::itemToJson(i));
            o.insert(QStringLiteral("items"), items);
        }
        menus.insert(path, o);
    }
    return QJsonObject{{QStringLiteral("menus"), menus}};
}

void SimRouter::loadJson(const QJsonObject& state) {
    menus_.clear();
    const QJsonObject menus = state.value(QStringLiteral("menus")).toObject();
    for (auto it = menus.begin(); it != menus.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        Menu m;
        m.spec.single = o.value(QStringLiteral("single")).toBool();
        m.spec.keyField = o.value(QStringLiteral("keyField")).toString(QStringLiteral("name"));
        m.spec.defaults = sim_router_detail::itemFromJson(o.value(QStringLiteral("defaults")).toObject());
        m.values = sim_router_detail::itemFromJson(o.value(QStringLiteral("values")).toObject());
        for (const auto& v : o.value(QStringLiteral("items")).toArray()) {
            SimItem item = sim_router_detail::itemFromJson(v.toObject());
            if (const auto n = sim_router_detail::idNumber(item.value(sim_router_detail::kIdKey)))
                m.nextId = std::max(m.nextId, *n + 1);
            m.items.push_back(std::move(item));
        }
        m.nextId = std::max<quint64>(m.nextId, static_cast<quint64>(o.value(QStringLiteral("nextId")).toInteger(1)));
        menus_[it.key()] = std::move(m);
    }
    if (!hasMenu(QStringLiteral("/system/identity"))) {
        MenuSpec identity;
        identity.single = true;
        defineMenu(QStringLiteral("/system/identity"), identity);
        menu(QStringLiteral("/system/identity")).values.insert(QStringLiteral("name"), QStringLiteral("MikroTik"));
    }
}

bool SimRouter::saveFile(const QString& file, QString* error) const {
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    f.write(QJsonDocument(toJson()).toJson(QJsonDocument::Indented));
    if (!f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

bool SimRouter::loadFile(const QString& file, QString* error) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    QJsonParseError pe;
    const auto doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error) *error = pe.errorString();
        return false;
    }
    loadJson(doc.object());
    return true;
}

} // namespace qm::sim
