#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qm::sim {

struct RosGlobals;

// The in-memory router behind the simulator, without any network.
//
// Menus are data: a menu is a path such as "/ip/hotspot/user" holding a table
// of items, or a settings menu (single = true) holding one set of values, such
// as "/system/identity". Items are maps of text values with an ".id" like "*1A"
// (a star and upper-case hexadecimal), given out in rising order per menu.
//
// Generic verbs on every menu: print and getall (with "=.proplist=",
// "=count-only=", "=.tag=" and "?" queries with the "?#" operators), add (reply
// "ret" = new .id), set, remove, enable, disable (by "=.id=" or "=numbers=", a
// comma list of ids or key values), move (before "=destination=", or to the
// end), reset-counters ("bytes" and "packets" to 0), and get ("=value-name=")
// on settings menus.
// Failures are "!trap" replies with "=message=": "no such item",
// "failure: item with such name already exists", "no such command".
//
// Later behaviour plugs in through setHandler(command, handler): a handler for a
// whole command word ("/system/script/run") runs instead of the generic verb and
// may throw SimTrap to refuse. "/system/script/run" runs the stored script
// through the script interpreter (tools/routersim/script). Tests seed and read
// tables with addItem, items, findItem, setValues and values; the state
// round-trips through toJson/loadJson.

using SimItem = QMap<QString, QString>;
// Reply sentences, each a word list such as {"!re", "=name=x"}.
using SimReply = QList<QStringList>;

// One parsed API sentence.
struct SimRequest {
    QStringList words;
    QString command;                           // first word, "/ip/hotspot/user/print"
    QString path;                              // "/ip/hotspot/user"
    QString verb;                              // "print"
    QList<QPair<QString, QString>> attributes; // "=name=value" words in order (API words excluded)
    QStringList queries;                       // words starting with "?", without the "?"
    QStringList proplist;                      // from "=.proplist="
    bool countOnly = false;                    // "=count-only="
    std::optional<QString> tag;                // from ".tag=" or "=.tag="

    std::optional<QString> attribute(const QString& name) const;
};

// A handler's refusal: becomes "!trap" (with "=category=" when given) and "!done".
class SimTrap : public std::exception {
public:
    explicit SimTrap(QString message, QString category = {})
        : message_(std::move(message)), category_(std::move(category)) {}
    const QString& message() const { return message_; }
    const QString& category() const { return category_; }
    const char* what() const noexcept override { return "SimTrap"; }

private:
    QString message_;
    QString category_;
};

struct MenuSpec {
    // A settings menu: one set of values, no items.
    bool single = false;
    // Field that must be unique among items; empty for none.
    QString keyField = QStringLiteral("name");
    // Values a new item gets when add does not give them.
    SimItem defaults;
};

class SimRouter {
public:
    using Handler = std::function<SimReply(SimRouter&, const SimRequest&)>;

    // Starts with "/system/identity" (name "MikroTik").
    SimRouter();

    // Menus.
    void defineMenu(const QString& path, MenuSpec spec = {});
    bool hasMenu(const QString& path) const;
    QStringList menus() const;
    MenuSpec menuSpec(const QString& path) const;
    void clearMenu(const QString& path);

    // Items of a table menu (the menu is defined on first use). addItem gives the
    // new ".id"; a given ".id" in `values` is kept (and moves the counter past it).
    QString addItem(const QString& path, SimItem values);
    bool updateItem(const QString& path, const QString& id, const SimItem& values);
    bool removeItem(const QString& path, const QString& id);
    // Moves an item before `beforeId` (to the end when empty); false when either is missing.
    bool moveItem(const QString& path, const QString& id, const QString& beforeId = {});
    QList<SimItem> items(const QString& path) const;
    std::optional<SimItem> item(const QString& path, const QString& id) const;
    std::optional<SimItem> findItem(const QString& path, const QString& field, const QString& value) const;

    // Values of a settings menu.
    SimItem values(const QString& path) const;
    void setValues(const QString& path, const SimItem& values);

    // A settings menu whose values are worked out when read and taken apart
    // when written (a running clock): `read` gives the values from the stored
    // ones; `write` takes written values into the store (`byCommand`: from a
    // "set" sentence or script, not from setValues) and may throw SimTrap.
    struct LiveValues {
        std::function<SimItem(const SimItem& stored)> read;
        std::function<void(SimItem& stored, const SimItem& written, bool byCommand)> write;
    };
    void setLiveValues(const QString& path, LiveValues live);

    // State of behaviour plugged in from other files, by name (kept by the router).
    void setExtension(const QString& name, std::shared_ptr<void> state) { extensions_[name] = std::move(state); }
    std::shared_ptr<void> extension(const QString& name) const {
        const auto it = extensions_.find(name);
        return it == extensions_.end() ? nullptr : it->second;
    }

    // Commands: a handler for an exact command word replaces the generic verb.
    void setHandler(const QString& command, Handler handler);
    void removeHandler(const QString& command);
    // Filters see every sentence first, scripts' writes included, in the order
    // added; `next` runs the later filters, then the handler or verb. A filter
    // may change the reply, answer itself or throw SimTrap.
    using Filter = std::function<SimReply(SimRouter&, const SimRequest&, const std::function<SimReply()>& next)>;
    int addFilter(Filter filter);
    void removeFilter(int id);
    // Runs one sentence (login is the server's business) and gives the reply.
    SimReply execute(const QStringList& words);
    // Runs a plain print, handing each reply sentence to `sentence` as soon as
    // it is made. False, with nothing done, for any other sentence, and while
    // a filter or a handler of the command could change the reply.
    using SentenceSink = std::function<void(const QStringList&)>;
    bool executeStreamed(const QStringList& words, const SentenceSink& sentence);
    static SimRequest parse(const QStringList& words);
    // The generic verb of a sentence, without its handler (for handlers that add to it).
    SimReply runGeneric(const SimRequest& req);

    // Reply helpers for handlers.
    static SimReply doneReply(const SimItem& attributes = {});
    static SimReply trapReply(const QString& message, const QString& category = {});

    // Whole state: {"menus": {path: {"single", "keyField", "defaults", "nextId", "items" | "values"}}}.
    QJsonObject toJson() const;
    void loadJson(const QJsonObject& state);
    bool saveFile(const QString& file, QString* error = nullptr) const;
    bool loadFile(const QString& file, QString* error = nullptr);

    // Global variables of scripts run on this router (kept between runs).
    RosGlobals& scriptGlobals();

    // Called before each statement of every script run on this router (a stored
    // script's run, a scheduler's, a login's), with the script's name (empty for
    // source run directly) and the statement's number in that run. A test runs
    // other commands from it to land them at every statement of a script.
    using StatementHook = std::function<void(const QString& script, qint64 statement)>;
    void setStatementHook(StatementHook hook) { statementHook_ = std::move(hook); }
    const StatementHook& statementHook() const { return statementHook_; }

    // Called after every change made by a command.
    void setChangeListener(std::function<void()> listener) { onChanged_ = std::move(listener); }
    // For handlers that change tables themselves.
    void notifyChanged() { changed(); }

private:
    struct Menu {
        MenuSpec spec;
        std::vector<SimItem> items;
        SimItem values;
        quint64 nextId = 1;
        // How many items hold each value of the key field; built on first use.
        std::optional<QHash<QString, int>> keys;
    };

    Menu& menu(const QString& path);
    const Menu* findMenu(const QString& path) const;
    SimReply run(const SimRequest& req);
    SimReply runFiltered(const SimRequest& req, const std::vector<Filter>& chain, size_t from);
    SimReply print(const QString& path, const Menu& m, const SimRequest& req) const;
    void printTo(const QString& path, const Menu& m, const SimRequest& req, const SentenceSink& out) const;
    std::vector<SimItem*> resolve(Menu& m, const QString& list);
    // Whether an item other than `except` holds `value` in the key field.
    static bool keyTaken(Menu& m, const QString& value, const SimItem* except);
    // Keeps the key index in step with one item entering (+1) or leaving (-1).
    static void countKey(Menu& m, const SimItem& item, int delta);
    void changed();

    SimItem currentValues(const QString& path, const Menu& m) const;

    std::map<QString, Menu> menus_;
    std::map<QString, LiveValues> live_;
    std::map<QString, std::shared_ptr<void>> extensions_;
    std::map<QString, Handler> handlers_;
    std::vector<std::pair<int, Filter>> filters_;
    int nextFilterId_ = 1;
    std::function<void()> onChanged_;
    std::shared_ptr<RosGlobals> scriptGlobals_;
    StatementHook statementHook_;
};

// Whether a stored value answers a query value (booleans in any of their forms).
bool simValuesEqual(const QString& stored, const QString& queried);
// Whether `item` passes the "?" query words (RouterOS stack semantics).
bool simQueryMatches(const SimItem& item, const QStringList& queries);

// The "?" query words read once, then matched against many items (a print
// over a large table).
class SimQuery {
public:
    explicit SimQuery(const QStringList& queries);
    ~SimQuery();
    SimQuery(const SimQuery&) = delete;
    SimQuery& operator=(const SimQuery&) = delete;
    bool matches(const SimItem& item) const;

private:
    struct Step;
    std::vector<Step> steps_;
    // The properties the words name, each looked up once per item.
    QStringList keys_;
    // Words that ask for any of a list of values of one property
    // ("?name=a ?name=b ?#| ?name=c ?#|"), matched as a set.
    std::optional<QSet<QString>> anyOf_;
};

} // namespace qm::sim
