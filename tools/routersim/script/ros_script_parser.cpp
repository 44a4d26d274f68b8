#include "tools/routersim/script/ros_script_parser.h"

#include <QSet>

namespace qm::sim {

namespace {

// Words that may stand in a menu path.
const QSet<QString>& rosMenuWords() {
    static const QSet<QString> kWords = [] {
        QSet<QString> s;
        const char* const words[] = {
            "ip",
            "ipv6",
            "hotspot",
            "user",
            "users",
            "active",
            "cookie",
            "host",
            "profile",
            "ip-binding",
            "walled-garden",
            "service-port",
            "firewall",
            "filter",
            "nat",
            "mangle",
            "raw",
            "address-list",
            "connection",
            "layer7-protocol",
            "interface",
            "list",
            "member",
            "bridge",
            "vlan",
            "port",
            "ethernet",
            "wireless",
            "wifi",
            "wifiwave2",
            "configuration",
            "security",
            "datapath",
            "channel",
            "access-list",
            "wireguard",
            "peers",
            "pppoe-server",
            "pppoe-client",
            "server",
            "client",
            "system",
            "script",
            "environment",
            "scheduler",
            "job",
            "clock",
            "manual",
            "ntp",
            "resource",
            "cpu",
            "identity",
            "routerboard",
            "settings",
            "package",
            "update",
            "device-mode",
            "logging",
            "action",
            "note",
            "license",
            "history",
            "health",
            "backup",
            "reset",
            "file",
            "ppp",
            "secret",
            "aaa",
            "pool",
            "used",
            "address",
            "dhcp-server",
            "dhcp-client",
            "dhcp-relay",
            "network",
            "lease",
            "option",
            "option-set",
            "dns",
            "static",
            "cache",
            "proxy",
            "access",
            "direct",
            "queue",
            "type",
            "simple",
            "tree",
            "interface-queue",
            "log",
            "routing",
            "route",
            "rule",
            "table",
            "service",
            "cloud",
            "neighbor",
            "discovery-settings",
            "arp",
            "socks",
            "upnp",
            "traffic-flow",
            "ssh",
            "smb",
            "snmp",
            "certificate",
            "tool",
            "netwatch",
            "graphing",
            "mac-server",
            "mac-winbox",
            "bandwidth-server",
            "romon",
            "sniffer",
            "torch",
            "e-mail",
            "sms",
            "group",
            "radius",
            "incoming",
            "special-login",
            "container",
            "disk",
            "port-forward",
            "kid-control",
            "device",
            "upgrade",
            "console",
            "leds",
            "watchdog",
            "special",
            "ovpn-server",
            "l2tp-server",
            "sstp-server",
            "pptp-server",
            "ipsec",
            "policy",
            "peer",
            "identity",
            "proposal",
            "mode-config",
            "traffic-generator",
            "monitor",
            "settings",
            "tunnel",
            "vrrp",
            "bonding",
            "eoip",
            "gre",
            "veth",
            "loopback",
            "lte",
            "detect-internet",
            "rip",
            "ospf",
            "bgp",
            "bfd",
            "filter",
            "ipsec",
            "media",
            "hardware",
            "storage",
            "partitions",
            "mq",
            "user-manager",
            "dude",
            "iot",
            "gps",
            "interface-list",
            "x86",
            "console",
            "user-profile",
            "template",
            "pvid",
            "queue-type",
            "api",
            "api-ssl",
            "winbox",
            "www",
            "www-ssl",
            "telnet",
            "ftp",
            "ssh-server",
            "terminal",
            "serial-terminal",
            "pppoe",
            "stats",
            "servers",
            "interfaces",
            "provisioning",
            "community",
            "switch",
            "security-profiles",
            "connect-list",
            "caps-man",
            "steering",
            "alert",
            "target",
            "forwarders",
            "calea",
            "capsman",
            "manager",
        };
        for (const char* w : words) s.insert(QString::fromLatin1(w));
        return s;
    }();
    return kWords;
}

// Verbs of menus.
const QSet<QString>& rosVerbs() {
    static const QSet<QString> kVerbs = [] {
        QSet<QString> s;
        const char* const words[] = {
            "add",
            "set",
            "remove",
            "print",
            "find",
            "get",
            "enable",
            "disable",
            "run",
            "move",
            "export",
            "import",
            "reset-counters",
            "reset-counters-all",
            "unset",
            "comment",
            "edit",
            "monitor",
            "monitor-traffic",
            "reboot",
            "shutdown",
            "make-static",
            "release",
            "renew",
            "save",
            "load",
            "fetch",
            "install",
            "check-for-updates",
            "download",
            "upload",
            "info",
            "warning",
            "error",
            "debug",
            "flush",
            "clear",
            "cancel",
            "ping",
            "reset-configuration",
            "send",
            "login",
            "logout",
            "apply",
            "downgrade",
            "uninstall",
            "reset-mac-address",
            "blink",
            "sign",
            "create-certificate",
            "export-certificate",
            "kill-connections",
            "generate-key",
            "show-client-config",
            "rename",
            "stop",
            "start",
            "resume",
            "pause",
            "copy",
            "quit",
            "redo",
            "undo",
            "traceroute",
            "flash",
            "format-drive",
            "print-csv",
        };
        for (const char* w : words) s.insert(QString::fromLatin1(w));
        return s;
    }();
    return kVerbs;
}

// Commands that start with ":" (the colon may be left out at a statement's start).
const QSet<QString>& rosGlobalCommands() {
    static const QSet<QString> kCommands = [] {
        QSet<QString> s;
        const char* const words[] = {
            "local",   "global",      "set",         "if",     "foreach", "for",       "while",   "do",       "put",
            "log",     "delay",       "return",      "error",  "tostr",   "tonum",     "totime",  "toip",     "toip6",
            "tobool",  "toid",        "toarray",     "tocrlf", "typeof",  "pick",      "len",     "find",     "resolve",
            "execute", "environment", "beep",        "parse",  "time",    "timestamp", "nothing", "terminal", "jobname",
            "convert", "serialize",   "deserialize", "retry",  "onerror", "rndnum",    "rndstr",  "grep",     "led",
            "blink",   "import",      "deduplicate", "tolf",   "range",   "toarray",
        };
        for (const char* w : words) s.insert(QString::fromLatin1(w));
        return s;
    }();
    return kCommands;
}

// Named arguments whose "{...}" value is a script block rather than an array.
bool rosBlockArg(const QString& name) {
    static const QSet<QString> kNames = {
        QStringLiteral("do"),           QStringLiteral("else"),     QStringLiteral("on-error"),
        QStringLiteral("source"),       QStringLiteral("on-event"), QStringLiteral("on-login"),
        QStringLiteral("on-logout"),    QStringLiteral("on-up"),    QStringLiteral("on-down"),
        QStringLiteral("lease-script"), QStringLiteral("script"),
    };
    return kNames.contains(name);
}

struct RosParseFailure {
    ScriptError error;
};

enum class RosClose { none, brace, bracket };

class RosParser {
public:
    explicit RosParser(const QString& source) : s_(source) {}

    void parseScript() {
        parseStatements(RosClose::none);
        if (!atEnd()) fail(QStringLiteral("unexpected '%1'").arg(peek()));
    }

private:
    const QString& s_;
    qsizetype pos_ = 0;
    int line_ = 1;
    int col_ = 1;

    struct Mark {
        qsizetype pos;
        int line;
        int col;
    };

    [[noreturn]] void failAt(const Mark& m, const QString& reason) {
        throw RosParseFailure{ScriptError{m.line, m.col, reason}};
    }
    [[noreturn]] void fail(const QString& reason) { failAt(mark(), reason); }

    Mark mark() const { return Mark{pos_, line_, col_}; }
    bool atEnd() const { return pos_ >= s_.size(); }
    QChar peek(qsizetype ahead = 0) const { return pos_ + ahead < s_.size() ? s_.at(pos_ + ahead) : QChar(); }
    void advance() {
        if (atEnd()) return;
        if (s_.at(pos_) == QLatin1Char('\n')) {
            ++line_;
            col_ = 1;
        } else {
            ++col_;
        }
        ++pos_;
    }

    static bool isWordChar(QChar c) { return rosIsWordChar(c); }
    static bool isNameChar(QChar c) { return rosIsNameChar(c); }
    static bool isPathChar(QChar c) { return rosIsPathChar(c); }
    static bool isHexUpper(QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    }

    // Blanks, tabs, carriage returns and "\" line continuations; newlines too when asked.
    void skipBlanks(bool newlines = false) {
        for (;;) {
            const QChar c = peek();
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
                (newlines && c == QLatin1Char('\n'))) {
                advance();
            } else if (c == QLatin1Char('\\') && (peek(1) == QLatin1Char('\n') ||
                                                  (peek(1) == QLatin1Char('\r') && peek(2) == QLatin1Char('\n')))) {
                advance();
                if (peek() == QLatin1Char('\r')) advance();
                advance();
            } else {
                return;
            }
        }
    }

    bool atStatementEnd() const {
        const QChar c = peek();
        return atEnd() || c == QLatin1Char('\n') || c == QLatin1Char(';') || c == QLatin1Char('}') ||
               c == QLatin1Char(']');
    }

    void parseStatements(RosClose close) {
        for (;;) {
            skipBlanks();
            if (atEnd()) {
                return;
            }
            const QChar c = peek();
            if (c == QLatin1Char('\n') || c == QLatin1Char(';')) {
                advance();
                continue;
            }
            if (c == QLatin1Char('}')) {
                if (close == RosClose::brace) return;
                fail(QStringLiteral("unexpected '}' without a matching '{'"));
            }
            if (c == QLatin1Char(']')) {
                if (close == RosClose::bracket) return;
                fail(QStringLiteral("unexpected ']' without a matching '['"));
            }
            parseStatement();
            skipBlanks();
            if (!atStatementEnd()) fail(QStringLiteral("unexpected '%1' after the command").arg(peek()));
        }
    }

    void parseStatement() {
        const QChar c = peek();
        if (c == QLatin1Char('#')) {
            while (!atEnd() && peek() != QLatin1Char('\n')) advance();
            return;
        }
        if (c == QLatin1Char('{')) {
            parseBlock();
            return;
        }
        if (c == QLatin1Char(':')) {
            advance();
            const Mark m = mark();
            const QString name = readPathWord();
            if (name.isEmpty()) failAt(m, QStringLiteral("a command name must follow ':'"));
            if (!rosGlobalCommands().contains(name)) failAt(m, QStringLiteral("unknown command ':%1'").arg(name));
            parseGlobal(name, m);
            return;
        }
        if (c == QLatin1Char('/')) {
            parseMenuCommand(true);
            return;
        }
        if (c == QLatin1Char('[') || c == QLatin1Char('$') || c == QLatin1Char('(')) {
            parseValue();
            parseArgs();
            return;
        }
        if (isPathChar(c)) {
            const Mark m = mark();
            const QString word = readPathWordPeek();
            if (rosGlobalCommands().contains(word) && !rosVerbs().contains(word)) {
                readPathWord();
                parseGlobal(word, m);
                return;
            }
            if (rosVerbs().contains(word)) {
                readPathWord();
                parseArgs();
                return;
            }
            if (rosMenuWords().contains(word)) {
                parseMenuCommand(false);
                return;
            }
            failAt(m, QStringLiteral("unknown command '%1'").arg(word));
        }
        fail(QStringLiteral("unexpected '%1'").arg(c));
    }

    QString readPathWordPeek() const {
        qsizetype p = pos_;
        while (p < s_.size() && isPathChar(s_.at(p))) ++p;
        return s_.mid(pos_, p - pos_);
    }
    QString readPathWord() {
        QString w;
        while (isPathChar(peek())) {
            w += peek();
            advance();
        }
        return w;
    }

    // A menu path (words split by blanks or "/") and its verb with arguments, or the path alone.
    void parseMenuCommand(bool absolute) {
        if (absolute) advance(); // the leading "/"
        for (;;) {
            if (absolute) skipBlanks();
            absolute = true;
            if (atStatementEnd()) return; // a path alone changes the menu
            const Mark m = mark();
            const QString word = readPathWordPeek();
            if (word.isEmpty()) {
                if (peek() == QLatin1Char('/')) {
                    advance();
                    continue;
                }
                failAt(m, QStringLiteral("a verb must follow the menu path"));
            }
            // A word carrying "=" is an argument: there was no verb.
            if (peek(word.size()) == QLatin1Char('=')) failAt(m, QStringLiteral("a verb must follow the menu path"));
            readPathWord();
            if (rosVerbs().contains(word)) {
                const QChar next = peek();
                if (next == QLatin1Char('/')) failAt(m, QStringLiteral("'%1' is a verb, not a menu").arg(word));
                parseArgs();
                return;
            }
            if (!rosMenuWords().contains(word)) failAt(m, QStringLiteral("unknown menu or verb '%1'").arg(word));
            if (peek() == QLatin1Char('/'))
                advance();
            else if (!atStatementEnd() && peek() != QLatin1Char(' ') && peek() != QLatin1Char('\t') &&
                     peek() != QLatin1Char('\\') && peek() != QLatin1Char('\r'))
                fail(QStringLiteral("unexpected '%1' in a menu path").arg(peek()));
        }
    }

    struct Arg {
        Mark at;
        QString name; // empty for a positional value
        bool block = false;
    };

    // Arguments up to the statement's end; "where" takes the rest as an expression.
    // `inBlock`: "in={...}" is a block (":onerror"), not an array value (":foreach").
    QList<Arg> parseArgs(bool braceBlocks = false, bool inBlock = false) {
        QList<Arg> args;
        for (;;) {
            skipBlanks();
            if (atStatementEnd()) return args;
            if (peek() == QLatin1Char(')')) fail(QStringLiteral("unexpected ')' without a matching '('"));
            const Mark m = mark();
            const QString word = readPathWordPeek();
            if (!word.isEmpty() && peek(word.size()) == QLatin1Char('=')) {
                readPathWord();
                advance(); // "="
                Arg a{m, word, false};
                if (peek() == QLatin1Char('{') && (rosBlockArg(word) || (inBlock && word == QLatin1String("in")))) {
                    parseBlock();
                    a.block = true;
                } else {
                    parseValue();
                }
                args.append(a);
                continue;
            }
            if (word == QLatin1String("where") && !isWordChar(peek(word.size()))) {
                readPathWord();
                parseWhere();
                args.append(Arg{m, QStringLiteral("where"), false});
                return args;
            }
            if (peek() == QLatin1Char('{') && braceBlocks) {
                parseBlock();
                args.append(Arg{m, QString(), true});
                continue;
            }
            parseValue();
            args.append(Arg{m, QString(), false});
        }
    }

    void parseBlock() {
        const Mark open = mark();
        advance(); // "{"
        parseStatements(RosClose::brace);
        if (peek() != QLatin1Char('}')) failAt(open, QStringLiteral("'{' is never closed"));
        advance();
    }

    void parseBracket() {
        const Mark open = mark();
        advance(); // "["
        parseStatements(RosClose::bracket);
        if (peek() != QLatin1Char(']')) failAt(open, QStringLiteral("'[' is never closed"));
        advance();
    }

    // Adjacent pieces with no blank between them make one value.
    void parseValue() {
        bool any = false;
        for (;;) {
            const QChar c = peek();
            if (c == QLatin1Char('"')) {
                parseString();
            } else if (c == QLatin1Char('$')) {
                parseVariable();
            } else if (c == QLatin1Char('[')) {
                parseBracket();
            } else if (c == QLatin1Char('(')) {
                parseParens();
            } else if (c == QLatin1Char('{')) {
                parseArrayLiteral();
            } else if (c == QLatin1Char('\\') && !(peek(1) == QLatin1Char('\n') || peek(1) == QLatin1Char('\r'))) {
                fail(QStringLiteral("a '\\' outside a string"));
            } else if (isWordChar(c) && c != QLatin1Char('\\')) {
                while (isWordChar(peek()) && peek() != QLatin1Char('\\')) advance();
            } else {
                break;
            }
            any = true;
        }
        if (!any) fail(QStringLiteral("a value is missing"));
    }

    void parseVariable() {
        const Mark m = mark();
        advance(); // "$"
        const QChar c = peek();
        if (c == QLatin1Char('"')) {
            parseString();
        } else if (c == QLatin1Char('(')) {
            parseParens();
        } else if (c == QLatin1Char('[')) {
            parseBracket();
        } else if (isNameChar(c)) {
            while (isNameChar(peek())) advance();
        } else {
            failAt(m, QStringLiteral("'$' must be followed by a variable name"));
        }
    }

    void parseString() {
        const Mark open = mark();
        advance(); // opening quote
        for (;;) {
            if (atEnd()) failAt(open, QStringLiteral("the string is never closed"));
            const QChar c = peek();
            if (c == QLatin1Char('"')) {
                advance();
                return;
            }
            if (c == QLatin1Char('\n')) failAt(open, QStringLiteral("the string is never closed on its line"));
            if (c == QLatin1Char('\\')) {
                const Mark esc = mark();
                advance();
                const QChar e = peek();
                if (e == QLatin1Char('\n')) {
                    advance();
                    continue;
                }
                if (e == QLatin1Char('\r') && peek(1) == QLatin1Char('\n')) {
                    advance();
                    advance();
                    continue;
                }
                if (isHexUpper(e) && isHexUpper(peek(1))) {
                    advance();
                    advance();
                    continue;
                }
                static const QString kSingle = QStringLiteral("\"\\$nrt_abfv?");
                if (!e.isNull() && kSingle.contains(e)) {
                    advance();
                    continue;
                }
                failAt(esc, e.isNull() ? QStringLiteral("a bad escape at the end of the script")
                                       : QStringLiteral("a bad escape '\\%1'").arg(e));
            }
            if (c == QLatin1Char('$')) {
                parseVariable();
                continue;
            }
            advance();
        }
    }

    // "(...)": an expression; blanks and line breaks are free inside.
    void parseParens() {
        const Mark open = mark();
        advance(); // "("
        for (;;) {
            skipBlanks(true);
            if (atEnd()) failAt(open, QStringLiteral("'(' is never closed"));
            const QChar c = peek();
            if (c == QLatin1Char(')')) {
                advance();
                return;
            }
            if (c == QLatin1Char('}') || c == QLatin1Char(']') || c == QLatin1Char(';'))
                failAt(open, QStringLiteral("'(' is never closed"));
            expressionItem();
        }
    }

    // "{...}" as a value: an array of values separated by ";".
    void parseArrayLiteral() {
        const Mark open = mark();
        advance(); // "{"
        for (;;) {
            skipBlanks(true);
            if (atEnd()) failAt(open, QStringLiteral("'{' is never closed"));
            const QChar c = peek();
            if (c == QLatin1Char('}')) {
                advance();
                return;
            }
            if (c == QLatin1Char(';')) {
                advance();
                continue;
            }
            if (c == QLatin1Char(')') || c == QLatin1Char(']')) failAt(open, QStringLiteral("'{' is never closed"));
            expressionItem();
        }
    }

    void expressionItem() {
        const QChar c = peek();
        if (c == QLatin1Char('"'))
            parseString();
        else if (c == QLatin1Char('$'))
            parseVariable();
        else if (c == QLatin1Char('['))
            parseBracket();
        else if (c == QLatin1Char('('))
            parseParens();
        else if (c == QLatin1Char('{'))
            parseArrayLiteral();
        else if (c == QLatin1Char('\\'))
            fail(QStringLiteral("a '\\' outside a string"));
        else if (c == QLatin1Char('#'))
            fail(QStringLiteral("unexpected '#'"));
        else if (isWordChar(c)) {
            while (isWordChar(peek()) && peek() != QLatin1Char('\\')) advance();
        } else {
            fail(QStringLiteral("unexpected '%1'").arg(c));
        }
    }

    // "where" conditions: to the end of the statement.
    void parseWhere() {
        bool any = false;
        for (;;) {
            skipBlanks();
            if (atStatementEnd()) break;
            if (peek() == QLatin1Char(')')) fail(QStringLiteral("unexpected ')' without a matching '('"));
            expressionItem();
            any = true;
        }
        if (!any) fail(QStringLiteral("'where' needs a condition"));
    }

    bool isPlainName(const Mark& at, bool allowPair) const {
        qsizetype p = at.pos;
        qsizetype start = p;
        while (p < s_.size() && isNameChar(s_.at(p))) ++p;
        if (p == start) return false;
        if (allowPair && p < s_.size() && s_.at(p) == QLatin1Char(',')) {
            ++p;
            const qsizetype second = p;
            while (p < s_.size() && isNameChar(s_.at(p))) ++p;
            if (p == second) return false;
        }
        return p >= s_.size() || !isWordChar(s_.at(p)) || s_.at(p) == QLatin1Char('\\');
    }

    void parseGlobal(const QString& cmd, const Mark& at) {
        if (cmd == QLatin1String("log")) {
            skipBlanks();
            const Mark lm = mark();
            const QString level = readPathWord();
            static const QSet<QString> kLevels = {QStringLiteral("info"), QStringLiteral("warning"),
                                                  QStringLiteral("error"), QStringLiteral("debug")};
            if (!kLevels.contains(level))
                failAt(lm, QStringLiteral(":log needs a level: info, warning, error or debug"));
            const QList<Arg> args = parseArgs();
            if (args.size() != 1 || !args.first().name.isEmpty())
                failAt(lm, QStringLiteral(":log %1 takes one message").arg(level));
            return;
        }
        const bool blocks =
            cmd == QLatin1String("do") || cmd == QLatin1String("execute") || cmd == QLatin1String("time");
        const QList<Arg> args = parseArgs(blocks, cmd == QLatin1String("onerror"));
        const auto named = [&](const QString& n) {
            for (const Arg& a : args)
                if (a.name == n) return true;
            return false;
        };
        const auto onlyNamed = [&](const QStringList& allowed, int positional) {
            int seen = 0;
            for (const Arg& a : args) {
                if (a.name.isEmpty()) {
                    if (++seen > positional) failAt(a.at, QStringLiteral("too many values for :%1").arg(cmd));
                } else if (!allowed.contains(a.name)) {
                    failAt(a.at, QStringLiteral(":%1 has no argument '%2'").arg(cmd, a.name));
                }
            }
        };
        const auto needBlock = [&](const QString& n) {
            for (const Arg& a : args)
                if (a.name == n) {
                    if (!a.block) failAt(a.at, QStringLiteral("'%1=' of :%2 needs a {} block").arg(n, cmd));
                    return;
                }
            failAt(at, QStringLiteral(":%1 needs '%2='").arg(cmd, n));
        };
        if (cmd == QLatin1String("local") || cmd == QLatin1String("global") || cmd == QLatin1String("set")) {
            if (args.isEmpty()) failAt(at, QStringLiteral(":%1 needs a variable name").arg(cmd));
            const Arg& first = args.first();
            const bool parens = s_.at(first.at.pos) == QLatin1Char('(');
            if (!first.name.isEmpty() || first.block || (!parens && !isPlainName(first.at, false)) ||
                (parens && cmd != QLatin1String("set")))
                failAt(first.at, QStringLiteral(":%1 needs a variable name").arg(cmd));
            // "do={...}" defines a function.
            onlyNamed({QStringLiteral("do")}, named(QStringLiteral("do")) ? 1 : 2);
            if (named(QStringLiteral("do"))) needBlock(QStringLiteral("do"));
        } else if (cmd == QLatin1String("if") || cmd == QLatin1String("while")) {
            if (args.isEmpty() || !args.first().name.isEmpty())
                failAt(at, QStringLiteral(":%1 needs a condition").arg(cmd));
            needBlock(QStringLiteral("do"));
            if (cmd == QLatin1String("if")) {
                onlyNamed({QStringLiteral("do"), QStringLiteral("else")}, 1);
                if (named(QStringLiteral("else"))) needBlock(QStringLiteral("else"));
            } else {
                onlyNamed({QStringLiteral("do")}, 1);
            }
        } else if (cmd == QLatin1String("foreach")) {
            if (args.isEmpty() || !args.first().name.isEmpty() || !isPlainName(args.first().at, true))
                failAt(at, QStringLiteral(":foreach needs a variable name"));
            if (!named(QStringLiteral("in"))) failAt(at, QStringLiteral(":foreach needs 'in='"));
            needBlock(QStringLiteral("do"));
            onlyNamed({QStringLiteral("in"), QStringLiteral("do")}, 1);
        } else if (cmd == QLatin1String("for")) {
            if (args.isEmpty() || !args.first().name.isEmpty() || !isPlainName(args.first().at, false))
                failAt(at, QStringLiteral(":for needs a variable name"));
            if (!named(QStringLiteral("from")) || !named(QStringLiteral("to")))
                failAt(at, QStringLiteral(":for needs 'from=' and 'to='"));
            needBlock(QStringLiteral("do"));
            onlyNamed({QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("step"), QStringLiteral("do")}, 1);
        } else if (cmd == QLatin1String("do")) {
            if (args.isEmpty() || !args.first().name.isEmpty() || !args.first().block)
                failAt(at, QStringLiteral(":do needs a {} block"));
            onlyNamed({QStringLiteral("on-error"), QStringLiteral("while")}, 1);
            if (named(QStringLiteral("on-error"))) needBlock(QStringLiteral("on-error"));
        } else if (cmd == QLatin1String("onerror")) {
            if (args.isEmpty() || !args.first().name.isEmpty() || !isPlainName(args.first().at, false))
                failAt(at, QStringLiteral(":onerror needs a variable name"));
            needBlock(QStringLiteral("in"));
            needBlock(QStringLiteral("do"));
            onlyNamed({QStringLiteral("in"), QStringLiteral("do")}, 1);
        }
    }
};

} // namespace

std::optional<ScriptError> checkScript(const QString& source) {
    if (source.isNull()) return ScriptError{1, 1, QStringLiteral("no script")};
    try {
        RosParser parser(source);
        parser.parseScript();
    } catch (const RosParseFailure& f) {
        return f.error;
    }
    return std::nullopt;
}

bool rosIsMenuWord(const QString& word) { return rosMenuWords().contains(word); }
bool rosIsVerb(const QString& word) { return rosVerbs().contains(word); }
bool rosIsGlobalCommand(const QString& word) { return rosGlobalCommands().contains(word); }
bool rosIsBlockArgument(const QString& name) { return rosBlockArg(name); }

bool rosIsWordChar(QChar c) {
    if (c.isNull() || c.isSpace()) return false;
    switch (c.unicode()) {
    case u';':
    case u'{':
    case u'}':
    case u'[':
    case u']':
    case u'(':
    case u')':
    case u'"':
    case u'$':
    case u'#': return false;
    default: return c.unicode() >= 0x20 && c.unicode() != 0x7F;
    }
}

bool rosIsNameChar(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

bool rosIsPathChar(QChar c) { return rosIsNameChar(c) || c == QLatin1Char('-'); }

} // namespace qm::sim
