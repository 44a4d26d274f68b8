#pragma once

#include "tools/routersim/script/ros_script_parser.h"
#include "tools/routersim/sim_router.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qm::sim {

struct RosCode;
struct RosEntry;

// One script value. Arrays keep their entries in order; a keyed entry has a
// non-empty key (keyed entries are kept sorted by key, as RouterOS does).
struct RosValue {
    enum class Type { nil, nothing, str, num, boolean, time, ip, id, array, code };
    Type type = Type::nil;
    QString text;                  // str, ip, id
    qint64 number = 0;             // num; time in seconds; boolean as 0 or 1
    std::vector<RosEntry> entries; // array
    std::shared_ptr<const RosCode> code;

    static RosValue nil();
    static RosValue nothing();
    static RosValue str(QString text);
    static RosValue num(qint64 n);
    static RosValue boolean(bool b);
    static RosValue time(qint64 seconds);
    static RosValue ip(QString text);
    static RosValue id(QString text);
    static RosValue array();
    static RosValue array(std::vector<RosEntry> entries);

    // The name :typeof gives ("str", "num", "bool", "time", "ip", "id", "array", "code", "nil", "nothing").
    QString typeName() const;
    // The text :tostr gives.
    QString toText() const;
    bool isArray() const { return type == Type::array; }
};

struct RosEntry {
    QString key; // empty for an indexed entry
    RosValue value;
};

// Global variables of the scripts run on one router; they outlive a run.
struct RosGlobals {
    QMap<QString, RosValue> values;
};

struct RosLogLine {
    QString level; // info, warning, error, debug
    QString message;
};

struct RosRunOptions {
    // The running script's name (what :jobname gives).
    QString scriptName;
    // Variables the caller gives the script, as the DHCP server gives a lease
    // script $leaseBound, $leaseActMAC and $leaseActIP (string values).
    QMap<QString, QString> variables;
    // Statements (and loop rounds) a run may take before it is stopped as endless.
    qint64 maxSteps = 2'000'000;
    // Called after each "get" of one field of a table row, with the menu path
    // and the field: lets a test change the tables between a script's reads.
    std::function<void(const QString& path, const QString& field)> afterGet;
    // Called after each find or print of a table, with the menu path: lets a
    // test change the tables between a script's listing and its writes.
    std::function<void(const QString& path)> afterList;
    // Called before each statement with its number in this run (1, 2, ...):
    // lets a test run something else at every statement of a script. When
    // unset, the router's statement hook (SimRouter::setStatementHook) is called.
    std::function<void(qint64 statement)> beforeStatement;
};

struct RosRunResult {
    // None when the script ran to its end (or to a :return).
    std::optional<ScriptError> error;
    QStringList output; // :put lines and printed rows
    QList<RosLogLine> log;
    bool ok() const { return !error.has_value(); }
};

// Runs RouterOS script text against a SimRouter's tables. The text is first
// checked by checkScript (a malformed script reports its line and column and
// runs nothing); a runtime failure (":error", a refused command, an unknown
// variable or item) stops the script with the line and column of the command.
// Menu commands work on the same tables the API server serves: find/print (with
// "where" expressions, "as-value", "count-only") and get read the tables; add,
// set, remove, enable, disable, run and any other verb go through
// SimRouter::execute, so traps and handlers apply as over the API. Globals are
// the router's (SimRouter::scriptGlobals()). :log lines are collected and also
// added to the "/log" table; :delay does not wait.
class RosScriptInterpreter {
public:
    explicit RosScriptInterpreter(SimRouter& router) : router_(router) {}
    RosRunResult run(const QString& source, const RosRunOptions& options = {});

private:
    SimRouter& router_;
};

// The "/system/script/run" handler every SimRouter has: runs the stored script
// named or numbered by "=number=", "=numbers=" or "=.id=" through the
// interpreter while a "/system/script/job" row for it exists, counts the run in
// "run-count", and traps with the script's error when it fails.
SimReply runStoredScript(SimRouter& router, const SimRequest& request);

// Values as scripts read them from a table row: "true"/"false" as booleans,
// digits as numbers, times, addresses and ids by their form; text fields
// (names, comments, e-mail, passwords, sources) stay text.
RosValue rosValueOfField(const QString& field, const QString& text);

} // namespace qm::sim
