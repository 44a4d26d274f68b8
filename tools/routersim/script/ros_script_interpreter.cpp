#include "tools/routersim/script/ros_script_interpreter.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace qm::sim {

// ---------------------------------------------------------------- values

namespace {

RosValue rsiText(RosValue::Type type, QString text) {
    RosValue v;
    v.type = type;
    v.text = std::move(text);
    return v;
}

RosValue rsiNumber(RosValue::Type type, qint64 n) {
    RosValue v;
    v.type = type;
    v.number = n;
    return v;
}

} // namespace

RosValue RosValue::nil() { return RosValue(); }
RosValue RosValue::nothing() {
    RosValue v;
    v.type = Type::nothing;
    return v;
}
RosValue RosValue::str(QString text) { return rsiText(Type::str, std::move(text)); }
RosValue RosValue::num(qint64 n) { return rsiNumber(Type::num, n); }
RosValue RosValue::boolean(bool b) { return rsiNumber(Type::boolean, b ? 1 : 0); }
RosValue RosValue::time(qint64 seconds) { return rsiNumber(Type::time, seconds); }
RosValue RosValue::ip(QString text) { return rsiText(Type::ip, std::move(text)); }
RosValue RosValue::id(QString text) { return rsiText(Type::id, std::move(text)); }
RosValue RosValue::array() { return array(std::vector<RosEntry>{}); }

RosValue RosValue::array(std::vector<RosEntry> entries) {
    RosValue v;
    v.type = Type::array;
    v.entries = std::move(entries);
    return v;
}

namespace {

QString rsiTimeText(qint64 seconds) {
    QString out;
    if (seconds < 0) {
        out += QLatin1Char('-');
        seconds = -seconds;
    }
    const qint64 weeks = seconds / 604800;
    const qint64 days = (seconds % 604800) / 86400;
    const qint64 rest = seconds % 86400;
    if (weeks > 0) out += QString::number(weeks) + QLatin1Char('w');
    if (days > 0) out += QString::number(days) + QLatin1Char('d');
    out += QStringLiteral("%1:%2:%3")
               .arg(rest / 3600, 2, 10, QLatin1Char('0'))
               .arg((rest % 3600) / 60, 2, 10, QLatin1Char('0'))
               .arg(rest % 60, 2, 10, QLatin1Char('0'));
    return out;
}

} // namespace

QString RosValue::typeName() const {
    switch (type) {
    case Type::nil: return QStringLiteral("nil");
    case Type::nothing: return QStringLiteral("nothing");
    case Type::str: return QStringLiteral("str");
    case Type::num: return QStringLiteral("num");
    case Type::boolean: return QStringLiteral("bool");
    case Type::time: return QStringLiteral("time");
    case Type::ip: return QStringLiteral("ip");
    case Type::id: return QStringLiteral("id");
    case Type::array: return QStringLiteral("array");
    case Type::code: return QStringLiteral("code");
    }
    return QStringLiteral("nil");
}

QString RosValue::toText() const {
    switch (type) {
    case Type::nil:
    case Type::nothing:
    case Type::code: return QString();
    case Type::str:
    case Type::ip:
    case Type::id: return text;
    case Type::num: return QString::number(number);
    case Type::boolean: return number ? QStringLiteral("true") : QStringLiteral("false");
    case Type::time: return rsiTimeText(number);
    case Type::array: {
        QStringList parts;
        for (const RosEntry& e : entries)
            parts << (e.key.isEmpty() ? e.value.toText() : e.key + QLatin1Char('=') + e.value.toText());
        return parts.join(QLatin1Char(';'));
    }
    }
    return QString();
}

// ---------------------------------------------------------------- syntax tree

struct RosSource {
    QString text;
    std::vector<qsizetype> lineStarts;

    explicit RosSource(QString t) : text(std::move(t)) {
        lineStarts.push_back(0);
        for (qsizetype i = 0; i < text.size(); ++i)
            if (text.at(i) == QLatin1Char('\n')) lineStarts.push_back(i + 1);
    }
    ScriptError errorAt(qsizetype at, const QString& reason) const {
        const auto it = std::upper_bound(lineStarts.begin(), lineStarts.end(), at);
        const qsizetype line = it - lineStarts.begin();
        const qsizetype start = lineStarts[static_cast<size_t>(line - 1)];
        return ScriptError{static_cast<int>(line), static_cast<int>(at - start + 1), reason};
    }
};

namespace rsi {

struct RsiBlock;
struct RsiExpr;
using RsiExprP = std::shared_ptr<const RsiExpr>;
using RsiBlockP = std::shared_ptr<const RsiBlock>;

struct RsiExpr {
    enum class Kind { word, lit, var, sub, array, concat, unary, binary };
    Kind kind = Kind::word;
    qsizetype at = 0;
    QString text;               // word text, literal text, variable name, operator
    std::vector<RsiExprP> kids; // concat pieces, operands, array elements
    std::vector<QString> keys;  // array keys (empty for an indexed element)
    RsiBlockP block;            // sub
};

struct RsiArg {
    qsizetype at = 0;
    QString name; // empty for a positional value
    RsiExprP value;
    RsiBlockP block;
    QString blockText; // the block's text between its braces
};

struct RsiStmt {
    enum class Kind { block, global, menu, call };
    Kind kind = Kind::global;
    qsizetype at = 0;
    QString name;     // global command
    QStringList path; // menu words
    bool absolute = false;
    QString verb; // empty: the path alone changes the menu
    RsiExprP callee;
    std::vector<RsiArg> args;
    RsiExprP where;
    RsiBlockP block;
};

struct RsiBlock {
    std::vector<RsiStmt> stmts;
};

} // namespace rsi

using rsi::RsiArg;
using rsi::RsiBlock;
using rsi::RsiBlockP;
using rsi::RsiExpr;
using rsi::RsiExprP;
using rsi::RsiStmt;

struct RosCode {
    std::shared_ptr<const RosSource> source;
    RsiBlockP block;
};

namespace {

// Builds the tree of a script checkScript has accepted.
class RsiParser {
public:
    explicit RsiParser(const QString& s) : s_(s) {}

    RsiBlockP parseScript() { return parseStatements(); }

private:
    const QString& s_;
    qsizetype pos_ = 0;

    [[noreturn]] void bad() const { throw std::runtime_error("script tree: unexpected text"); }

    bool atEnd() const { return pos_ >= s_.size(); }
    QChar peek(qsizetype ahead = 0) const { return pos_ + ahead < s_.size() ? s_.at(pos_ + ahead) : QChar(); }

    static bool isWordChar(QChar c) { return rosIsWordChar(c); }
    static bool isNameChar(QChar c) { return rosIsNameChar(c); }
    static bool isPathChar(QChar c) { return rosIsPathChar(c); }
    static bool isAlnum(QChar c) { return isNameChar(c) && c != QLatin1Char('_'); }

    void skipBlanks(bool newlines = false) {
        for (;;) {
            const QChar c = peek();
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
                (newlines && c == QLatin1Char('\n'))) {
                ++pos_;
            } else if (c == QLatin1Char('\\') && (peek(1) == QLatin1Char('\n') ||
                                                  (peek(1) == QLatin1Char('\r') && peek(2) == QLatin1Char('\n')))) {
                pos_ += peek(1) == QLatin1Char('\r') ? 3 : 2;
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
    QString peekPathWord() const {
        qsizetype p = pos_;
        while (p < s_.size() && isPathChar(s_.at(p))) ++p;
        return s_.mid(pos_, p - pos_);
    }
    QString readPathWord() {
        const QString w = peekPathWord();
        pos_ += w.size();
        return w;
    }

    // Statements up to the end, a "}" or a "]" (left for the caller).
    RsiBlockP parseStatements() {
        auto block = std::make_shared<RsiBlock>();
        for (;;) {
            skipBlanks();
            if (atEnd()) break;
            const QChar c = peek();
            if (c == QLatin1Char('\n') || c == QLatin1Char(';')) {
                ++pos_;
                continue;
            }
            if (c == QLatin1Char('}') || c == QLatin1Char(']')) break;
            if (c == QLatin1Char('#')) {
                while (!atEnd() && peek() != QLatin1Char('\n')) ++pos_;
                continue;
            }
            block->stmts.push_back(parseStatement());
        }
        return block;
    }

    RsiStmt parseStatement() {
        RsiStmt st;
        st.at = pos_;
        const QChar c = peek();
        if (c == QLatin1Char('{')) {
            st.kind = RsiStmt::Kind::block;
            st.block = parseBraces(nullptr);
            return st;
        }
        if (c == QLatin1Char(':')) {
            ++pos_;
            st.kind = RsiStmt::Kind::global;
            st.name = readPathWord();
            st.args = parseArgs(st.name == QLatin1String("do") || st.name == QLatin1String("execute") ||
                                    st.name == QLatin1String("time"),
                                nullptr, st.name == QLatin1String("onerror"));
            return st;
        }
        if (c == QLatin1Char('/')) {
            parseMenu(st, true);
            return st;
        }
        if (c == QLatin1Char('[') || c == QLatin1Char('$') || c == QLatin1Char('(')) {
            st.kind = RsiStmt::Kind::call;
            st.callee = parseValue();
            st.args = parseArgs(false);
            return st;
        }
        const QString word = peekPathWord();
        if (rosIsGlobalCommand(word) && !rosIsVerb(word)) {
            readPathWord();
            st.kind = RsiStmt::Kind::global;
            st.name = word;
            st.args = parseArgs(word == QLatin1String("do") || word == QLatin1String("execute") ||
                                    word == QLatin1String("time"),
                                nullptr, word == QLatin1String("onerror"));
            return st;
        }
        parseMenu(st, false);
        return st;
    }

    void parseMenu(RsiStmt& st, bool absolute) {
        st.kind = RsiStmt::Kind::menu;
        st.absolute = absolute;
        if (absolute) ++pos_;
        bool first = true;
        for (;;) {
            if (!first || absolute) skipBlanks();
            first = false;
            if (atStatementEnd()) return;
            if (peek() == QLatin1Char('/')) {
                ++pos_;
                continue;
            }
            const QString word = readPathWord();
            if (word.isEmpty()) bad();
            if (rosIsVerb(word)) {
                st.verb = word;
                st.args = parseArgs(false, &st.where);
                return;
            }
            st.path << word;
            if (peek() == QLatin1Char('/')) ++pos_;
        }
    }

    // `inBlock`: "in={...}" is a block (":onerror"), not an array value.
    std::vector<RsiArg> parseArgs(bool braceBlocks, RsiExprP* where = nullptr, bool inBlock = false) {
        std::vector<RsiArg> args;
        for (;;) {
            skipBlanks();
            if (atStatementEnd()) return args;
            RsiArg a;
            a.at = pos_;
            const QString word = peekPathWord();
            if (!word.isEmpty() && peek(word.size()) == QLatin1Char('=')) {
                pos_ += word.size() + 1;
                a.name = word;
                if (peek() == QLatin1Char('{') &&
                    (rosIsBlockArgument(word) || (inBlock && word == QLatin1String("in"))))
                    a.block = parseBraces(&a.blockText);
                else
                    a.value = parseValue();
                args.push_back(std::move(a));
                continue;
            }
            if (word == QLatin1String("where") && !isWordChar(peek(word.size()))) {
                pos_ += word.size();
                RsiExprP w = parseExpression(false);
                if (where) *where = w;
                return args;
            }
            if (peek() == QLatin1Char('{') && braceBlocks) {
                a.block = parseBraces(&a.blockText);
                args.push_back(std::move(a));
                continue;
            }
            a.value = parseValue();
            args.push_back(std::move(a));
        }
    }

    RsiBlockP parseBraces(QString* text) {
        ++pos_; // "{"
        const qsizetype from = pos_;
        RsiBlockP b = parseStatements();
        if (peek() != QLatin1Char('}')) bad();
        if (text) *text = s_.mid(from, pos_ - from).trimmed();
        ++pos_;
        return b;
    }

    RsiExprP parseBracket() {
        auto e = std::make_shared<RsiExpr>();
        e->kind = RsiExpr::Kind::sub;
        e->at = pos_;
        ++pos_; // "["
        e->block = parseStatements();
        if (peek() != QLatin1Char(']')) bad();
        ++pos_;
        return e;
    }

    static RsiExprP makeWord(qsizetype at, QString text, RsiExpr::Kind kind = RsiExpr::Kind::word) {
        auto e = std::make_shared<RsiExpr>();
        e->kind = kind;
        e->at = at;
        e->text = std::move(text);
        return e;
    }

    // A statement-level value: adjacent pieces with no blank between them.
    RsiExprP parseValue() {
        const qsizetype at = pos_;
        std::vector<RsiExprP> pieces;
        for (;;) {
            const QChar c = peek();
            if (c == QLatin1Char('"'))
                pieces.push_back(parseString());
            else if (c == QLatin1Char('$'))
                pieces.push_back(parseVariable());
            else if (c == QLatin1Char('['))
                pieces.push_back(parseBracket());
            else if (c == QLatin1Char('('))
                pieces.push_back(parseParens());
            else if (c == QLatin1Char('{'))
                pieces.push_back(parseArrayLiteral());
            else if (isWordChar(c) && c != QLatin1Char('\\')) {
                const qsizetype from = pos_;
                while (isWordChar(peek()) && peek() != QLatin1Char('\\')) ++pos_;
                pieces.push_back(makeWord(from, s_.mid(from, pos_ - from)));
            } else {
                break;
            }
        }
        if (pieces.empty()) bad();
        if (pieces.size() == 1) return pieces.front();
        auto e = std::make_shared<RsiExpr>();
        e->kind = RsiExpr::Kind::concat;
        e->at = at;
        e->kids = std::move(pieces);
        return e;
    }

    RsiExprP parseVariable() {
        const qsizetype at = pos_;
        ++pos_; // "$"
        const QChar c = peek();
        if (c == QLatin1Char('(')) return parseParens();
        if (c == QLatin1Char('[')) return parseBracket();
        auto e = std::make_shared<RsiExpr>();
        e->kind = RsiExpr::Kind::var;
        e->at = at;
        if (c == QLatin1Char('"')) {
            RsiExprP name = parseString();
            for (const RsiExprP& k : name->kids) e->text += k->text;
            return e;
        }
        while (isNameChar(peek())) e->text += s_.at(pos_++);
        return e;
    }

    static int hexValue(QChar c) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return c.unicode() - '0';
        if (c >= QLatin1Char('A') && c <= QLatin1Char('F')) return c.unicode() - 'A' + 10;
        return -1;
    }

    // A string literal: its text pieces and the variables and substitutions in it.
    RsiExprP parseString() {
        auto e = std::make_shared<RsiExpr>();
        e->kind = RsiExpr::Kind::concat;
        e->at = pos_;
        ++pos_; // opening quote
        QString text;
        qsizetype textAt = pos_;
        const auto flush = [&] {
            e->kids.push_back(makeWord(textAt, text, RsiExpr::Kind::lit));
            text.clear();
        };
        for (;;) {
            if (atEnd()) bad();
            const QChar c = peek();
            if (c == QLatin1Char('"')) {
                ++pos_;
                break;
            }
            if (c == QLatin1Char('\\')) {
                const QChar x = peek(1);
                if (x == QLatin1Char('\n')) {
                    pos_ += 2;
                    continue;
                }
                if (x == QLatin1Char('\r') && peek(2) == QLatin1Char('\n')) {
                    pos_ += 3;
                    continue;
                }
                if (hexValue(x) >= 0 && hexValue(peek(2)) >= 0) {
                    text += QChar(hexValue(x) * 16 + hexValue(peek(2)));
                    pos_ += 3;
                    continue;
                }
                switch (x.unicode()) {
                case u'n': text += QLatin1Char('\n'); break;
                case u'r': text += QLatin1Char('\r'); break;
                case u't': text += QLatin1Char('\t'); break;
                case u'_': text += QLatin1Char(' '); break;
                case u'a': text += QChar(7); break;
                case u'b': text += QChar(8); break;
                case u'f': text += QChar(12); break;
                case u'v': text += QChar(11); break;
                default: text += x; break; // \" \\ \$ \?
                }
                pos_ += 2;
                continue;
            }
            if (c == QLatin1Char('$')) {
                flush();
                e->kids.push_back(parseVariable());
                textAt = pos_;
                continue;
            }
            text += c;
            ++pos_;
        }
        flush();
        return e;
    }

    RsiExprP parseParens() {
        ++pos_; // "("
        skipBlanks(true);
        if (peek() == QLatin1Char(')')) {
            ++pos_;
            return makeWord(pos_ - 2, QString(), RsiExpr::Kind::lit);
        }
        RsiExprP e = parseExpression(true);
        skipBlanks(true);
        if (peek() != QLatin1Char(')')) bad();
        ++pos_;
        return e;
    }

    RsiExprP parseArrayLiteral() {
        auto e = std::make_shared<RsiExpr>();
        e->kind = RsiExpr::Kind::array;
        e->at = pos_;
        ++pos_; // "{"
        for (;;) {
            skipBlanks(true);
            if (atEnd()) bad();
            const QChar c = peek();
            if (c == QLatin1Char('}')) {
                ++pos_;
                return e;
            }
            if (c == QLatin1Char(';')) {
                ++pos_;
                continue;
            }
            // "key"=value or key=value
            const qsizetype save = pos_;
            QString key;
            bool keyed = false;
            if (c == QLatin1Char('"')) {
                RsiExprP k = parseString();
                if (peek() == QLatin1Char('=') && peek(1) != QLatin1Char('=')) {
                    for (const RsiExprP& part : k->kids) key += part->text;
                    keyed = true;
                }
            } else {
                const qsizetype from = pos_;
                while (isPathChar(peek()) || peek() == QLatin1Char('.')) ++pos_;
                if (pos_ > from && peek() == QLatin1Char('=') && peek(1) != QLatin1Char('=')) {
                    key = s_.mid(from, pos_ - from);
                    keyed = true;
                }
            }
            if (keyed) {
                ++pos_; // "="
            } else {
                pos_ = save;
            }
            e->keys.push_back(key);
            e->kids.push_back(parseExpression(true, true));
        }
    }

    // ------------------------------------------------ expressions

    struct Op {
        QString text;
        int power = 0;
        qsizetype length = 0;
    };

    std::optional<Op> peekOperator() const {
        static const QList<QPair<QString, int>> kOps = {
            {QStringLiteral("->"), 15}, {QStringLiteral("&&"), 3},  {QStringLiteral("||"), 2},
            {QStringLiteral("!="), 8},  {QStringLiteral("<="), 9},  {QStringLiteral(">="), 9},
            {QStringLiteral("<<"), 10}, {QStringLiteral(">>"), 10}, {QStringLiteral("="), 8},
            {QStringLiteral("<"), 9},   {QStringLiteral(">"), 9},   {QStringLiteral("+"), 12},
            {QStringLiteral("-"), 12},  {QStringLiteral("*"), 13},  {QStringLiteral("/"), 13},
            {QStringLiteral("%"), 13},  {QStringLiteral("."), 11},  {QStringLiteral("~"), 7},
            {QStringLiteral(","), 1},   {QStringLiteral("&"), 6},   {QStringLiteral("|"), 4},
            {QStringLiteral("^"), 5},
        };
        for (const auto& [text, power] : kOps)
            if (s_.mid(pos_, text.size()) == text) return Op{text, power, text.size()};
        for (const auto& [text, power] :
             {QPair<QString, int>{QStringLiteral("and"), 3}, QPair<QString, int>{QStringLiteral("or"), 2},
              QPair<QString, int>{QStringLiteral("in"), 7}}) {
            if (s_.mid(pos_, text.size()) == text && !isPathChar(peek(text.size()))) {
                const QString canon = text == QLatin1String("and")  ? QStringLiteral("&&")
                                      : text == QLatin1String("or") ? QStringLiteral("||")
                                                                    : text;
                return Op{canon, power, text.size()};
            }
        }
        return std::nullopt;
    }

    bool expressionEnds(bool inParens, bool inArray) const {
        if (atEnd()) return true;
        const QChar c = peek();
        if (inArray && (c == QLatin1Char(';') || c == QLatin1Char('}'))) return true;
        if (inParens) return c == QLatin1Char(')') || (inArray && c == QLatin1Char(';'));
        return atStatementEnd();
    }

    RsiExprP parseExpression(bool inParens, bool inArray = false, int minPower = 0) {
        skipBlanks(inParens);
        RsiExprP left = parseUnary(inParens, inArray);
        for (;;) {
            skipBlanks(inParens);
            if (expressionEnds(inParens, inArray)) return left;
            const auto op = peekOperator();
            if (!op) bad();
            if (op->power <= minPower) return left;
            const qsizetype at = pos_;
            pos_ += op->length;
            skipBlanks(inParens);
            RsiExprP right =
                op->text == QLatin1String("->") ? parsePrimary() : parseExpression(inParens, inArray, op->power);
            auto e = std::make_shared<RsiExpr>();
            e->kind = RsiExpr::Kind::binary;
            e->at = at;
            e->text = op->text;
            e->kids = {left, right};
            left = e;
        }
    }

    RsiExprP parseUnary(bool inParens, bool inArray) {
        const QChar c = peek();
        if (c == QLatin1Char('!') || (c == QLatin1Char('-') && !peek(1).isDigit()) || c == QLatin1Char('~')) {
            auto e = std::make_shared<RsiExpr>();
            e->kind = RsiExpr::Kind::unary;
            e->at = pos_;
            e->text = QString(c);
            ++pos_;
            skipBlanks(inParens);
            e->kids = {parseExpression(inParens, inArray, 14)};
            return e;
        }
        return parsePrimary();
    }

    RsiExprP parsePrimary() {
        const QChar c = peek();
        if (c == QLatin1Char('"')) return parseString();
        if (c == QLatin1Char('$')) return parseVariable();
        if (c == QLatin1Char('[')) return parseBracket();
        if (c == QLatin1Char('(')) return parseParens();
        if (c == QLatin1Char('{')) return parseArrayLiteral();
        const qsizetype from = pos_;
        if (c == QLatin1Char('-') && peek(1).isDigit()) ++pos_;
        const QChar first = peek();
        if (first.isDigit()) {
            bool dotted = false;
            for (;;) {
                const QChar x = peek();
                if (isAlnum(x) || x == QLatin1Char(':')) {
                    ++pos_;
                } else if (x == QLatin1Char('.') && peek(1).isDigit()) {
                    dotted = true;
                    ++pos_;
                } else if (x == QLatin1Char('/') && dotted && peek(1).isDigit()) {
                    ++pos_;
                } else {
                    break;
                }
            }
        } else if (first == QLatin1Char('*')) {
            ++pos_;
            while (hexValue(peek().toUpper()) >= 0) ++pos_;
        } else if (isNameChar(first) || first == QLatin1Char('.')) {
            ++pos_;
            for (;;) {
                const QChar x = peek();
                if (isNameChar(x))
                    ++pos_;
                else if ((x == QLatin1Char('-') || x == QLatin1Char('.')) && isAlnum(peek(1)))
                    ++pos_;
                else
                    break;
            }
        }
        if (pos_ == from) bad();
        return makeWord(from, s_.mid(from, pos_ - from));
    }
};

// ---------------------------------------------------------------- running

// A failure a script can catch with on-error.
struct RsiFailure {
    std::shared_ptr<const RosSource> source;
    qsizetype at;
    QString message;
};
// A fault that ends the whole run (as a compile error would on a router).
struct RsiFatal {
    std::shared_ptr<const RosSource> source;
    qsizetype at;
    QString message;
};
struct RsiReturn {
    RosValue value;
};

struct RsiScope {
    RsiScope* parent = nullptr; // none at a script's or function's root
    QMap<QString, RosValue> locals;
    QSet<QString> globals;
    QString menu;
};

const QRegularExpression& rsiTimeClockRe() {
    static const QRegularExpression re(
        QStringLiteral("^(?:(\\d+)w)?(?:(\\d+)d)?(\\d{1,2}):(\\d{2}):(\\d{2})(?:\\.\\d+)?$"));
    return re;
}
const QRegularExpression& rsiTimeUnitsRe() {
    static const QRegularExpression re(
        QStringLiteral("^(?:(\\d+)w)?(?:(\\d+)d)?(?:(\\d+)h)?(?:(\\d+)m(?!s))?(?:(\\d+)s)?(?:(\\d+)ms)?$"));
    return re;
}

std::optional<qint64> rsiParseTime(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    if (const auto m = rsiTimeClockRe().match(text); m.hasMatch()) {
        return m.captured(1).toLongLong() * 604800 + m.captured(2).toLongLong() * 86400 +
               m.captured(3).toLongLong() * 3600 + m.captured(4).toLongLong() * 60 + m.captured(5).toLongLong();
    }
    if (const auto m = rsiTimeUnitsRe().match(text); m.hasMatch() && text.at(0).isDigit()) {
        return m.captured(1).toLongLong() * 604800 + m.captured(2).toLongLong() * 86400 +
               m.captured(3).toLongLong() * 3600 + m.captured(4).toLongLong() * 60 + m.captured(5).toLongLong();
    }
    return std::nullopt;
}

bool rsiIsIpv4(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return false;
    for (int i = 1; i <= 4; ++i)
        if (m.captured(i).toInt() > 255) return false;
    return true;
}

std::optional<qint64> rsiParseNumber(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^-?[0-9]+$"));
    bool ok = false;
    if (re.match(text).hasMatch()) {
        const qint64 n = text.toLongLong(&ok);
        if (ok) return n;
        return std::nullopt;
    }
    if (text.startsWith(QLatin1String("0x"))) {
        const qint64 n = text.mid(2).toLongLong(&ok, 16);
        if (ok) return n;
    }
    return std::nullopt;
}

bool rsiIsIdText(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\*[0-9A-Fa-f]+$"));
    return re.match(text).hasMatch();
}

// A bare word's value: true/false, a number, a time, an address, an id, or text.
RosValue rsiWordValue(const QString& w) {
    if (w == QLatin1String("true")) return RosValue::boolean(true);
    if (w == QLatin1String("false")) return RosValue::boolean(false);
    if (const auto n = rsiParseNumber(w)) return RosValue::num(*n);
    if (!w.isEmpty() && w.at(0).isDigit()) {
        if (const auto t = rsiParseTime(w)) return RosValue::time(*t);
        if (rsiIsIpv4(w)) return RosValue::ip(w);
    }
    if (rsiIsIdText(w)) return RosValue::id(w.toUpper());
    return RosValue::str(w);
}

bool rsiTextField(const QString& field) {
    static const QSet<QString> kText = {
        QStringLiteral("name"),      QStringLiteral("comment"),     QStringLiteral("email"),
        QStringLiteral("password"),  QStringLiteral("user"),        QStringLiteral("source"),
        QStringLiteral("owner"),     QStringLiteral("script"),      QStringLiteral("list"),
        QStringLiteral("interface"), QStringLiteral("profile"),     QStringLiteral("server"),
        QStringLiteral("on-event"),  QStringLiteral("mac-address"), QStringLiteral("message"),
        QStringLiteral("topics"),    QStringLiteral("date"),        QStringLiteral("host-name"),
        QStringLiteral("service"),   QStringLiteral("caller-id"),   QStringLiteral("lease-script"),
        QStringLiteral("policy"),    QStringLiteral("bridge"),      QStringLiteral("version"),
        QStringLiteral("vlan-ids"),  QStringLiteral("dst-port"),    QStringLiteral("src-port"),
        QStringLiteral("port"),      QStringLiteral("to-ports"),    QStringLiteral("servers"),
    };
    return kText.contains(field);
}

// Properties whose "yes"/"no" are stored as "true"/"false".
bool rsiBooleanField(const QString& field) {
    static const QSet<QString> kBool = {
        QStringLiteral("disabled"),
        QStringLiteral("dynamic"),
        QStringLiteral("invalid"),
        QStringLiteral("running"),
        QStringLiteral("default"),
        QStringLiteral("passthrough"),
        QStringLiteral("log"),
        QStringLiteral("allow-remote-requests"),
        QStringLiteral("blocked"),
        QStringLiteral("bypassed"),
        QStringLiteral("authorized"),
        QStringLiteral("active"),
        QStringLiteral("static"),
        QStringLiteral("radius"),
        QStringLiteral("vlan-filtering"),
    };
    return kBool.contains(field);
}

QString rsiBoolWord(const QString& text) {
    if (text == QLatin1String("yes")) return QStringLiteral("true");
    if (text == QLatin1String("no")) return QStringLiteral("false");
    return text;
}

bool rsiIsTruthyText(const QString& text) { return text == QLatin1String("true") || text == QLatin1String("yes"); }

// Equality as scripts see it: the same type and value; text against a plain
// value compares the text forms.
bool rsiEquals(const RosValue& a, const RosValue& b) {
    using T = RosValue::Type;
    const bool aNil = a.type == T::nil || a.type == T::nothing;
    const bool bNil = b.type == T::nil || b.type == T::nothing;
    if (aNil || bNil) return aNil && bNil;
    if (a.type == T::array || b.type == T::array) {
        if (a.type != b.type || a.entries.size() != b.entries.size()) return false;
        for (size_t i = 0; i < a.entries.size(); ++i)
            if (a.entries[i].key != b.entries[i].key || !rsiEquals(a.entries[i].value, b.entries[i].value))
                return false;
        return true;
    }
    if (a.type == b.type) {
        if (a.type == T::num || a.type == T::boolean || a.type == T::time) return a.number == b.number;
        return a.text == b.text;
    }
    return a.toText() == b.toText();
}

class RsiRun {
public:
    RsiRun(SimRouter& router, RosGlobals& globals, const RosRunOptions& options, RosRunResult& result)
        : router_(router), globals_(globals), options_(options), result_(result) {}

    void runTop(const std::shared_ptr<const RosSource>& source, const RsiBlockP& block) {
        RsiScope root;
        for (auto it = options_.variables.cbegin(); it != options_.variables.cend(); ++it)
            root.locals.insert(it.key(), RosValue::str(it.value()));
        source_ = source;
        try {
            runStatements(*block, root);
        } catch (const RsiReturn&) {}
    }

private:
    SimRouter& router_;
    RosGlobals& globals_;
    const RosRunOptions& options_;
    RosRunResult& result_;
    std::shared_ptr<const RosSource> source_;
    qint64 steps_ = 0;
    qint64 statements_ = 0;
    int depth_ = 0;

    [[noreturn]] void fail(qsizetype at, const QString& message) const { throw RsiFailure{source_, at, message}; }
    [[noreturn]] void fatal(qsizetype at, const QString& message) const { throw RsiFatal{source_, at, message}; }

    void step(qsizetype at) {
        if (++steps_ > options_.maxSteps) fatal(at, QStringLiteral("the script ran too long"));
    }

    // ------------------------------------------------ variables

    RosValue* findVariable(RsiScope& scope, const QString& name) {
        for (RsiScope* s = &scope; s; s = s->parent) {
            if (auto it = s->locals.find(name); it != s->locals.end()) return &it.value();
            if (s->globals.contains(name)) return &globals_.values[name];
        }
        return nullptr;
    }
    RosValue& variable(RsiScope& scope, const QString& name, qsizetype at) {
        RosValue* v = findVariable(scope, name);
        if (!v) fatal(at, QStringLiteral("unknown variable '%1'").arg(name));
        return *v;
    }

    // ------------------------------------------------ statements

    RosValue runStatements(const RsiBlock& block, RsiScope& scope) {
        RosValue last = RosValue::nothing();
        for (const RsiStmt& st : block.stmts) last = runStatement(st, scope);
        return last;
    }

    RosValue runChild(const RsiBlockP& block, RsiScope& scope) {
        RsiScope child;
        child.parent = &scope;
        child.menu = scope.menu;
        return runStatements(*block, child);
    }

    RosValue runStatement(const RsiStmt& st, RsiScope& scope) {
        step(st.at);
        ++statements_;
        if (options_.beforeStatement)
            options_.beforeStatement(statements_);
        else if (const auto& hook = router_.statementHook())
            hook(options_.scriptName, statements_);
        switch (st.kind) {
        case RsiStmt::Kind::block: return runChild(st.block, scope);
        case RsiStmt::Kind::global: return runGlobal(st, scope);
        case RsiStmt::Kind::menu: return runMenu(st, scope);
        case RsiStmt::Kind::call: return runCall(st, scope);
        }
        return RosValue::nothing();
    }

    RosValue runCall(const RsiStmt& st, RsiScope& scope) {
        RosValue callee = eval(st.callee, scope);
        if (callee.type != RosValue::Type::code) {
            if (!st.args.empty()) fatal(st.at, QStringLiteral("expected command name"));
            return callee;
        }
        return invoke(callee, st.args, scope, st.at);
    }

    RosValue invoke(const RosValue& code, const std::vector<RsiArg>& args, RsiScope& caller, qsizetype at) {
        if (++depth_ > 64) fatal(at, QStringLiteral("calls nested too deep"));
        RsiScope frame;
        int n = 1;
        for (const RsiArg& a : args) {
            if (a.name.isEmpty())
                frame.locals.insert(QString::number(n++), eval(a.value, caller));
            else
                frame.locals.insert(a.name, a.block ? codeOf(a.block) : eval(a.value, caller));
        }
        const auto saved = source_;
        source_ = code.code->source;
        RosValue out = RosValue::nothing();
        try {
            out = runStatements(*code.code->block, frame);
        } catch (const RsiReturn& r) {
            out = r.value;
        } catch (...) {
            source_ = saved;
            --depth_;
            throw;
        }
        source_ = saved;
        --depth_;
        return out;
    }

    RosValue codeOf(const RsiBlockP& block) const {
        RosValue v;
        v.type = RosValue::Type::code;
        auto code = std::make_shared<RosCode>();
        code->source = source_;
        code->block = block;
        v.code = code;
        return v;
    }

    // ------------------------------------------------ ":" commands

    struct Args {
        std::vector<const RsiArg*> positional;
        QMap<QString, const RsiArg*> named;
    };
    static Args split(const std::vector<RsiArg>& args) {
        Args out;
        for (const RsiArg& a : args) {
            if (a.name.isEmpty())
                out.positional.push_back(&a);
            else
                out.named.insert(a.name, &a);
        }
        return out;
    }
    RosValue positional(const Args& a, size_t i, RsiScope& scope) {
        if (i >= a.positional.size()) return RosValue::nothing();
        const RsiArg* arg = a.positional[i];
        return arg->block ? codeOf(arg->block) : eval(arg->value, scope);
    }
    RosValue named(const Args& a, const QString& name, RsiScope& scope, RosValue fallback = RosValue::nothing()) {
        const RsiArg* arg = a.named.value(name);
        if (!arg) return fallback;
        return arg->block ? codeOf(arg->block) : eval(arg->value, scope);
    }
    static QString rawWord(const RsiArg* arg) {
        return arg && arg->value && arg->value->kind == RsiExpr::Kind::word ? arg->value->text : QString();
    }

    bool condition(const RosValue& v, qsizetype at) const {
        if (v.type != RosValue::Type::boolean) fatal(at, QStringLiteral("conditional not boolean"));
        return v.number != 0;
    }

    qint64 toNumber(const RosValue& v, qsizetype at) const {
        switch (v.type) {
        case RosValue::Type::num:
        case RosValue::Type::time:
        case RosValue::Type::boolean: return v.number;
        case RosValue::Type::str:
            if (const auto n = rsiParseNumber(v.text.trimmed())) return *n;
            break;
        default: break;
        }
        fail(at, QStringLiteral("not a number: '%1'").arg(v.toText()));
    }

    RosValue runGlobal(const RsiStmt& st, RsiScope& scope) {
        const QString& cmd = st.name;
        const Args a = split(st.args);
        const qsizetype at = st.at;
        if (cmd == QLatin1String("local") || cmd == QLatin1String("global")) {
            const QString name = rawWord(a.positional.empty() ? nullptr : a.positional.front());
            RosValue value = a.named.contains(QStringLiteral("do")) ? named(a, QStringLiteral("do"), scope)
                                                                    : positional(a, 1, scope);
            const bool given = a.positional.size() > 1 || a.named.contains(QStringLiteral("do"));
            if (cmd == QLatin1String("local")) {
                scope.locals.insert(name, value);
            } else {
                scope.locals.remove(name);
                scope.globals.insert(name);
                if (given)
                    globals_.values.insert(name, value);
                else if (!globals_.values.contains(name))
                    globals_.values.insert(name, RosValue::nothing());
            }
            return RosValue::nothing();
        }
        if (cmd == QLatin1String("set")) {
            const RsiArg* target = a.positional.empty() ? nullptr : a.positional.front();
            RosValue value = a.named.contains(QStringLiteral("do")) ? named(a, QStringLiteral("do"), scope)
                                                                    : positional(a, 1, scope);
            if (target && target->value && target->value->kind == RsiExpr::Kind::word) {
                variable(scope, target->value->text, target->at) = value;
            } else if (target && target->value) {
                assignElement(target->value, scope, value);
            }
            return RosValue::nothing();
        }
        if (cmd == QLatin1String("if")) {
            if (condition(positional(a, 0, scope), at)) {
                return runChild(a.named.value(QStringLiteral("do"))->block, scope);
            }
            if (const RsiArg* e = a.named.value(QStringLiteral("else"))) return runChild(e->block, scope);
            return RosValue::nothing();
        }
        if (cmd == QLatin1String("while")) {
            while (condition(positional(a, 0, scope), at)) {
                step(at);
                runChild(a.named.value(QStringLiteral("do"))->block, scope);
            }
            return RosValue::nothing();
        }
        if (cmd == QLatin1String("do")) {
            const RsiBlockP body = a.positional.front()->block;
            const RsiArg* onError = a.named.value(QStringLiteral("on-error"));
            const RsiArg* whileArg = a.named.value(QStringLiteral("while"));
            try {
                if (whileArg) {
                    do {
                        step(at);
                        runChild(body, scope);
                    } while (condition(eval(whileArg->value, scope), at));
                    return RosValue::nothing();
                }
                return runChild(body, scope);
            } catch (const RsiFailure&) {
                if (!onError) throw;
                runChild(onError->block, scope);
                return RosValue::nothing();
            }
        }
        if (cmd == QLatin1String("onerror")) {
            const QString name = rawWord(a.positional.front());
            try {
                runChild(a.named.value(QStringLiteral("in"))->block, scope);
                return RosValue::boolean(false);
            } catch (const RsiFailure& f) {
                RsiScope child;
                child.parent = &scope;
                child.menu = scope.menu;
                child.locals.insert(name, RosValue::str(f.message));
                runStatements(*a.named.value(QStringLiteral("do"))->block, child);
                return RosValue::boolean(true);
            }
        }
        if (cmd == QLatin1String("foreach")) {
            const QStringList names = rawWord(a.positional.front()).split(QLatin1Char(','));
            const RosValue in = named(a, QStringLiteral("in"), scope);
            const RsiBlockP body = a.named.value(QStringLiteral("do"))->block;
            std::vector<RosEntry> entries;
            if (in.isArray())
                entries = in.entries;
            else if (in.type != RosValue::Type::nil && in.type != RosValue::Type::nothing)
                entries.push_back({QString(), in});
            qint64 index = 0;
            for (const RosEntry& e : entries) {
                step(at);
                RsiScope child;
                child.parent = &scope;
                child.menu = scope.menu;
                if (names.size() == 2) {
                    child.locals.insert(names.at(0), e.key.isEmpty() ? RosValue::num(index) : RosValue::str(e.key));
                    child.locals.insert(names.at(1), e.value);
                } else {
                    child.locals.insert(names.at(0), e.value);
                }
                ++index;
                runStatements(*body, child);
            }
            return RosValue::nothing();
        }
        if (cmd == QLatin1String("for")) {
            const QString name = rawWord(a.positional.front());
            const qint64 from = toNumber(named(a, QStringLiteral("from"), scope), at);
            const qint64 to = toNumber(named(a, QStringLiteral("to"), scope), at);
            qint64 stepBy = from <= to ? 1 : -1;
            if (a.named.contains(QStringLiteral("step")))
                stepBy = toNumber(named(a, QStringLiteral("step"), scope), at);
            if (stepBy == 0) fail(at, QStringLiteral(":for step is 0"));
            const RsiBlockP body = a.named.value(QStringLiteral("do"))->block;
            for (qint64 i = from; stepBy > 0 ? i <= to : i >= to; i += stepBy) {
                step(at);
                RsiScope child;
                child.parent = &scope;
                child.menu = scope.menu;
                child.locals.insert(name, RosValue::num(i));
                runStatements(*body, child);
            }
            return RosValue::nothing();
        }
        if (cmd == QLatin1String("put")) {
            result_.output << positional(a, 0, scope).toText();
            return RosValue::nothing();
        }
        if (cmd == QLatin1String("log")) {
            const QString level = rawWord(a.positional.front());
            const QString message = positional(a, 1, scope).toText();
            result_.log.append(RosLogLine{level, message});
            SimItem row;
            row.insert(QStringLiteral("topics"), QStringLiteral("script,") + level);
            row.insert(QStringLiteral("message"), message);
            router_.addItem(QStringLiteral("/log"), row);
            return RosValue::nothing();
        }
        if (cmd == QLatin1String("delay")) return RosValue::nothing();
        if (cmd == QLatin1String("return")) throw RsiReturn{positional(a, 0, scope)};
        if (cmd == QLatin1String("error")) fail(at, positional(a, 0, scope).toText());
        if (cmd == QLatin1String("nothing")) return RosValue::nothing();
        if (cmd == QLatin1String("jobname")) return RosValue::str(options_.scriptName);
        if (cmd == QLatin1String("len")) {
            const RosValue v = positional(a, 0, scope);
            if (v.isArray()) return RosValue::num(static_cast<qint64>(v.entries.size()));
            if (v.type == RosValue::Type::nil || v.type == RosValue::Type::nothing) return RosValue::num(0);
            return RosValue::num(v.toText().toUtf8().size());
        }
        if (cmd == QLatin1String("pick")) return pick(a, scope, at);
        if (cmd == QLatin1String("find")) return find(a, scope, at);
        if (cmd == QLatin1String("typeof")) return RosValue::str(positional(a, 0, scope).typeName());
        if (cmd == QLatin1String("tostr")) return RosValue::str(positional(a, 0, scope).toText());
        if (cmd == QLatin1String("tonum")) {
            const RosValue v = positional(a, 0, scope);
            if (v.type == RosValue::Type::num) return v;
            if (v.type == RosValue::Type::time || v.type == RosValue::Type::boolean) return RosValue::num(v.number);
            if (const auto n = rsiParseNumber(v.toText().trimmed())) return RosValue::num(*n);
            return RosValue::nil();
        }
        if (cmd == QLatin1String("totime")) {
            const RosValue v = positional(a, 0, scope);
            if (v.type == RosValue::Type::time) return v;
            if (v.type == RosValue::Type::num) return RosValue::time(v.number);
            const QString t = v.toText().trimmed();
            if (const auto n = rsiParseNumber(t)) return RosValue::time(*n);
            if (const auto s = rsiParseTime(t)) return RosValue::time(*s);
            return RosValue::nil();
        }
        if (cmd == QLatin1String("toip")) {
            const QString t = positional(a, 0, scope).toText().trimmed();
            return rsiIsIpv4(t) ? RosValue::ip(t) : RosValue::nil();
        }
        if (cmd == QLatin1String("tobool")) {
            const RosValue v = positional(a, 0, scope);
            if (v.type == RosValue::Type::boolean) return v;
            if (v.type == RosValue::Type::num) return RosValue::boolean(v.number != 0);
            const QString t = v.toText();
            if (t == QLatin1String("true") || t == QLatin1String("yes")) return RosValue::boolean(true);
            if (t == QLatin1String("false") || t == QLatin1String("no")) return RosValue::boolean(false);
            return RosValue::nil();
        }
        if (cmd == QLatin1String("toid")) {
            const QString t = positional(a, 0, scope).toText();
            return rsiIsIdText(t) ? RosValue::id(t.toUpper()) : RosValue::nil();
        }
        if (cmd == QLatin1String("toarray")) {
            const RosValue v = positional(a, 0, scope);
            if (v.isArray()) return v;
            if (v.type == RosValue::Type::nil || v.type == RosValue::Type::nothing) return RosValue::array();
            if (v.type == RosValue::Type::str) {
                std::vector<RosEntry> out;
                if (!v.text.isEmpty())
                    for (const QString& part : v.text.split(QLatin1Char(',')))
                        out.push_back({QString(), rsiWordValue(part)});
                return RosValue::array(std::move(out));
            }
            return RosValue::array({RosEntry{QString(), v}});
        }
        if (cmd == QLatin1String("parse")) {
            const QString text = positional(a, 0, scope).toText();
            if (const auto error = checkScript(text))
                fail(at,
                     QStringLiteral("%1 (line %2 column %3)").arg(error->reason).arg(error->line).arg(error->column));
            auto source = std::make_shared<const RosSource>(text);
            RsiParser parser(source->text);
            RosValue v;
            v.type = RosValue::Type::code;
            auto code = std::make_shared<RosCode>();
            code->source = source;
            code->block = parser.parseScript();
            v.code = code;
            return v;
        }
        fatal(at, QStringLiteral("unsupported command ':%1'").arg(cmd));
    }

    RosValue pick(const Args& a, RsiScope& scope, qsizetype at) {
        const RosValue v = positional(a, 0, scope);
        const qint64 start = std::max<qint64>(0, toNumber(positional(a, 1, scope), at));
        const bool hasEnd = a.positional.size() > 2;
        if (v.isArray()) {
            const qint64 size = static_cast<qint64>(v.entries.size());
            if (!hasEnd) return start < size ? v.entries[static_cast<size_t>(start)].value : RosValue::nil();
            const qint64 end = std::min(size, toNumber(positional(a, 2, scope), at));
            std::vector<RosEntry> out;
            for (qint64 i = start; i < end; ++i) out.push_back(v.entries[static_cast<size_t>(i)]);
            return RosValue::array(std::move(out));
        }
        // Text positions count UTF-8 bytes, as on a router.
        const QByteArray t = v.toText().toUtf8();
        const qint64 size = t.size();
        if (!hasEnd) return start < size ? RosValue::str(QString::fromUtf8(t.mid(start, 1))) : RosValue::nil();
        const qint64 end = std::min(size, toNumber(positional(a, 2, scope), at));
        if (end <= start) return RosValue::str(QString());
        return RosValue::str(QString::fromUtf8(t.mid(start, end - start)));
    }

    RosValue find(const Args& a, RsiScope& scope, qsizetype at) {
        const RosValue hay = positional(a, 0, scope);
        const RosValue needle = positional(a, 1, scope);
        const qint64 from = a.positional.size() > 2 ? toNumber(positional(a, 2, scope), at) + 1 : 0;
        if (hay.isArray()) {
            for (qint64 i = std::max<qint64>(0, from); i < static_cast<qint64>(hay.entries.size()); ++i)
                if (rsiEquals(hay.entries[static_cast<size_t>(i)].value, needle)) return RosValue::num(i);
            return RosValue::nil();
        }
        const QByteArray t = hay.toText().toUtf8();
        if (from > t.size()) return RosValue::nil();
        const qsizetype p = t.indexOf(needle.toText().toUtf8(), std::max<qint64>(0, from));
        return p < 0 ? RosValue::nil() : RosValue::num(p);
    }

    // ":set ($a->k) value", also nested ($a->k->j).
    void assignElement(const RsiExprP& target, RsiScope& scope, const RosValue& value) {
        std::vector<RosValue> keys;
        const RsiExpr* e = target.get();
        while (e->kind == RsiExpr::Kind::binary && e->text == QLatin1String("->")) {
            keys.insert(keys.begin(), eval(e->kids[1], scope));
            e = e->kids[0].get();
        }
        if (e->kind != RsiExpr::Kind::var || keys.empty()) fatal(target->at, QStringLiteral("cannot assign to this"));
        RosValue* slot = &variable(scope, e->text, e->at);
        for (const RosValue& key : keys) {
            if (!slot->isArray()) *slot = RosValue::array();
            slot = &elementSlot(*slot, key, target->at);
        }
        *slot = value;
    }

    RosValue& elementSlot(RosValue& array, const RosValue& key, qsizetype at) const {
        auto& entries = array.entries;
        if (key.type == RosValue::Type::num) {
            if (key.number < 0) fail(at, QStringLiteral("negative array index"));
            while (static_cast<qint64>(entries.size()) <= key.number)
                entries.push_back({QString(), RosValue::nothing()});
            return entries[static_cast<size_t>(key.number)].value;
        }
        const QString k = key.toText();
        auto it = std::find_if(entries.begin(), entries.end(), [&](const RosEntry& x) { return x.key == k; });
        if (it != entries.end()) return it->value;
        auto pos = std::find_if(entries.begin(), entries.end(),
                                [&](const RosEntry& x) { return !x.key.isEmpty() && x.key > k; });
        return entries.insert(pos, RosEntry{k, RosValue::nothing()})->value;
    }

    // An element the array lacks is "nothing", as RouterOS gives it (scripts test
    // membership with [:typeof ($a->key)] != "nothing").
    static RosValue element(const RosValue& array, const RosValue& key) {
        if (!array.isArray()) return RosValue::nil();
        if (key.type == RosValue::Type::num) {
            if (key.number < 0 || key.number >= static_cast<qint64>(array.entries.size())) return RosValue::nothing();
            return array.entries[static_cast<size_t>(key.number)].value;
        }
        const QString k = key.toText();
        for (const RosEntry& e : array.entries)
            if (e.key == k) return e.value;
        return RosValue::nothing();
    }

    // ------------------------------------------------ expressions

    RosValue eval(const RsiExprP& e, RsiScope& scope) {
        switch (e->kind) {
        case RsiExpr::Kind::word: return rsiWordValue(e->text);
        case RsiExpr::Kind::lit: return RosValue::str(e->text);
        case RsiExpr::Kind::var: return variable(scope, e->text, e->at);
        case RsiExpr::Kind::sub: return runStatements(*e->block, scope);
        case RsiExpr::Kind::array: {
            std::vector<RosEntry> plain;
            std::vector<RosEntry> keyed;
            for (size_t i = 0; i < e->kids.size(); ++i) {
                RosValue v = eval(e->kids[i], scope);
                if (e->keys[i].isEmpty())
                    plain.push_back({QString(), std::move(v)});
                else
                    keyed.push_back({e->keys[i], std::move(v)});
            }
            RosValue out = RosValue::array(std::move(plain));
            for (RosEntry& k : keyed) elementSlot(out, RosValue::str(k.key), e->at) = std::move(k.value);
            return out;
        }
        case RsiExpr::Kind::concat: {
            QString s;
            for (const RsiExprP& k : e->kids) s += eval(k, scope).toText();
            return RosValue::str(s);
        }
        case RsiExpr::Kind::unary: return unary(e, eval(e->kids[0], scope));
        case RsiExpr::Kind::binary: return binary(e, scope);
        }
        return RosValue::nil();
    }

    RosValue unary(const RsiExprP& e, const RosValue& v) const {
        if (e->text == QLatin1String("!")) {
            if (v.type != RosValue::Type::boolean) fail(e->at, QStringLiteral("'!' needs a boolean"));
            return RosValue::boolean(v.number == 0);
        }
        if (e->text == QLatin1String("-")) {
            if (v.type == RosValue::Type::time) return RosValue::time(-v.number);
            return RosValue::num(-toNumber(v, e->at));
        }
        return RosValue::num(~toNumber(v, e->at));
    }

    static bool isCompare(const QString& op) {
        return op == QLatin1String("=") || op == QLatin1String("!=") || op == QLatin1String("<") ||
               op == QLatin1String(">") || op == QLatin1String("<=") || op == QLatin1String(">=") ||
               op == QLatin1String("~");
    }

    bool regexMatch(const QString& text, const QString& pattern, qsizetype at) const {
        const QRegularExpression re(pattern);
        if (!re.isValid()) fail(at, QStringLiteral("bad regular expression '%1'").arg(pattern));
        return re.match(text).hasMatch();
    }

    int order(const RosValue& a, const RosValue& b, qsizetype at) const {
        using T = RosValue::Type;
        const bool numeric = [&] {
            const auto isNum = [](const RosValue& v) {
                return v.type == T::num || v.type == T::time ||
                       (v.type == T::str && rsiParseNumber(v.text).has_value());
            };
            return isNum(a) && isNum(b);
        }();
        if (numeric) {
            const qint64 x = toNumber(a, at), y = toNumber(b, at);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        if ((a.type == T::nil || a.type == T::nothing) || (b.type == T::nil || b.type == T::nothing))
            fail(at, QStringLiteral("cannot compare '%1' with '%2'").arg(a.typeName(), b.typeName()));
        return QString::compare(a.toText(), b.toText());
    }

    RosValue compare(const QString& op, const RosValue& l, const RosValue& r, qsizetype at) const {
        if (op == QLatin1String("=")) return RosValue::boolean(rsiEquals(l, r));
        if (op == QLatin1String("!=")) return RosValue::boolean(!rsiEquals(l, r));
        if (op == QLatin1String("~")) return RosValue::boolean(regexMatch(l.toText(), r.toText(), at));
        const int c = order(l, r, at);
        if (op == QLatin1String("<")) return RosValue::boolean(c < 0);
        if (op == QLatin1String(">")) return RosValue::boolean(c > 0);
        if (op == QLatin1String("<=")) return RosValue::boolean(c <= 0);
        return RosValue::boolean(c >= 0);
    }

    RosValue binary(const RsiExprP& e, RsiScope& scope) {
        const QString& op = e->text;
        if (op == QLatin1String("&&") || op == QLatin1String("||")) {
            const bool l = condition(eval(e->kids[0], scope), e->at);
            if (op == QLatin1String("&&") && !l) return RosValue::boolean(false);
            if (op == QLatin1String("||") && l) return RosValue::boolean(true);
            return RosValue::boolean(condition(eval(e->kids[1], scope), e->at));
        }
        const RosValue l = eval(e->kids[0], scope);
        const RosValue r = eval(e->kids[1], scope);
        if (op == QLatin1String("->")) return element(l, r);
        if (isCompare(op)) return compare(op, l, r, e->at);
        if (op == QLatin1String(".")) return RosValue::str(l.toText() + r.toText());
        if (op == QLatin1String(",")) {
            std::vector<RosEntry> out = l.isArray() ? l.entries : std::vector<RosEntry>{RosEntry{QString(), l}};
            if (r.isArray())
                out.insert(out.end(), r.entries.begin(), r.entries.end());
            else
                out.push_back({QString(), r});
            return RosValue::array(std::move(out));
        }
        using T = RosValue::Type;
        if ((op == QLatin1String("+") || op == QLatin1String("-")) && (l.type == T::time || r.type == T::time)) {
            const qint64 x = toNumber(l, e->at), y = toNumber(r, e->at);
            return RosValue::time(op == QLatin1String("+") ? x + y : x - y);
        }
        const qint64 x = toNumber(l, e->at), y = toNumber(r, e->at);
        if (op == QLatin1String("+")) return RosValue::num(x + y);
        if (op == QLatin1String("-")) return RosValue::num(x - y);
        if (op == QLatin1String("*")) return RosValue::num(x * y);
        if (op == QLatin1String("/") || op == QLatin1String("%")) {
            if (y == 0) fail(e->at, QStringLiteral("division by zero"));
            return RosValue::num(op == QLatin1String("/") ? x / y : x % y);
        }
        if (op == QLatin1String("&")) return RosValue::num(x & y);
        if (op == QLatin1String("|")) return RosValue::num(x | y);
        if (op == QLatin1String("^")) return RosValue::num(x ^ y);
        if (op == QLatin1String("<<")) return RosValue::num(x << (y & 63));
        if (op == QLatin1String(">>")) return RosValue::num(x >> (y & 63));
        fatal(e->at, QStringLiteral("unsupported operator '%1'").arg(op));
    }

    // A "where" condition over one row: a bare word left of a comparison, or
    // standing alone, is the row's property.
    bool whereMatches(const RsiExprP& e, const SimItem& row, RsiScope& scope) {
        if (e->kind == RsiExpr::Kind::binary && (e->text == QLatin1String("&&") || e->text == QLatin1String("||"))) {
            const bool l = whereMatches(e->kids[0], row, scope);
            if (e->text == QLatin1String("&&")) return l && whereMatches(e->kids[1], row, scope);
            return l || whereMatches(e->kids[1], row, scope);
        }
        if (e->kind == RsiExpr::Kind::unary && e->text == QLatin1String("!"))
            return !whereMatches(e->kids[0], row, scope);
        if (e->kind == RsiExpr::Kind::word) return rsiIsTruthyText(row.value(e->text));
        if (e->kind == RsiExpr::Kind::binary && isCompare(e->text) && e->kids[0]->kind == RsiExpr::Kind::word) {
            const QString& field = e->kids[0]->text;
            const RosValue r = eval(e->kids[1], scope);
            // Flags a row does not carry read as false.
            const QString have =
                row.contains(field) || !rsiBooleanField(field) ? row.value(field) : QStringLiteral("false");
            if (e->text == QLatin1String("~")) return regexMatch(have, r.toText(), e->at);
            if (e->text == QLatin1String("=") || e->text == QLatin1String("!=")) {
                const bool same = rsiBoolWord(have) == rsiBoolWord(r.toText());
                return e->text == QLatin1String("=") ? same : !same;
            }
            if (!row.contains(field)) return false;
            const RosValue l = rosValueOfField(field, have);
            return compare(e->text, l, r, e->at).number != 0;
        }
        return condition(eval(e, scope), e->at);
    }

    // ------------------------------------------------ menu commands

    static QString joinPath(const QString& base, const QStringList& words) {
        QString p = base;
        for (const QString& w : words) p += QLatin1Char('/') + w;
        return p;
    }

    QString apiText(const QString& field, const RosValue& v) const {
        QString t;
        if (v.isArray()) {
            QStringList parts;
            for (const RosEntry& e : v.entries) parts << e.value.toText();
            t = parts.join(QLatin1Char(','));
        } else {
            t = v.toText();
        }
        return rsiBooleanField(field) ? rsiBoolWord(t) : t;
    }

    [[noreturn]] void failReply(qsizetype at, const SimReply& reply) const {
        QString message = QStringLiteral("failure");
        for (const QString& w : reply.value(0))
            if (w.startsWith(QLatin1String("=message="))) message = w.mid(9);
        fail(at, message);
    }

    std::optional<SimItem> rowOf(const QString& path, const RosValue& ref) const {
        const QString t = ref.toText();
        if (auto byId = router_.item(path, t)) return byId;
        const QString key = router_.menuSpec(path).keyField;
        if (!key.isEmpty()) return router_.findItem(path, key, t);
        return std::nullopt;
    }

    RosValue rowValue(const SimItem& row) const {
        std::vector<RosEntry> entries;
        for (auto it = row.cbegin(); it != row.cend(); ++it)
            entries.push_back({it.key(), rosValueOfField(it.key(), it.value())});
        RosValue out = RosValue::array();
        for (RosEntry& e : entries) elementSlot(out, RosValue::str(e.key), 0) = std::move(e.value);
        return out;
    }

    // "print file=<name>": the router writes what it printed into "<name>.txt".
    void printToFile(const QString& name, qsizetype printedFrom) {
        const QString file = name + QStringLiteral(".txt");
        const QString path = QStringLiteral("/file");
        const QStringList lines = result_.output.mid(printedFrom);
        result_.output.resize(printedFrom);
        const SimItem values{{QStringLiteral("name"), file},
                             {QStringLiteral("type"), QStringLiteral(".txt file")},
                             {QStringLiteral("contents"), lines.join(QLatin1Char('\n'))}};
        if (const auto existing = router_.findItem(path, QStringLiteral("name"), file))
            router_.updateItem(path, existing->value(QStringLiteral(".id")), values);
        else
            router_.addItem(path, values);
    }

    RosValue runMenu(const RsiStmt& st, RsiScope& scope) {
        const QString path = st.absolute ? joinPath(QString(), st.path) : joinPath(scope.menu, st.path);
        if (st.verb.isEmpty()) {
            scope.menu = path;
            return RosValue::nothing();
        }
        RsiScope inner;
        inner.parent = &scope;
        inner.menu = path;
        const Args a = split(st.args);
        const QString& verb = st.verb;
        const bool single = router_.menuSpec(path).single;

        if (verb == QLatin1String("find") || verb == QLatin1String("print")) {
            bool asValue = false, countOnly = false;
            std::vector<QPair<QString, RosValue>> filters;
            for (const RsiArg* p : a.positional) {
                const QString w = rawWord(p);
                if (w == QLatin1String("as-value"))
                    asValue = true;
                else if (w == QLatin1String("count-only"))
                    countOnly = true;
            }
            for (auto it = a.named.cbegin(); it != a.named.cend(); ++it)
                if (verb == QLatin1String("find")) filters.push_back({it.key(), named(a, it.key(), inner)});
            QList<SimItem> rows;
            if (single)
                rows << router_.values(path);
            else
                rows = router_.items(path);
            std::vector<RosEntry> found;
            qint64 count = 0;
            const qsizetype printedFrom = result_.output.size();
            for (const SimItem& row : rows) {
                step(st.at);
                bool match = true;
                for (const auto& [k, v] : filters)
                    if (rsiBoolWord(row.value(k)) != rsiBoolWord(apiText(k, v))) match = false;
                if (match && st.where) match = whereMatches(st.where, row, inner);
                if (!match) continue;
                ++count;
                if (verb == QLatin1String("find")) {
                    found.push_back({QString(), RosValue::id(row.value(QStringLiteral(".id")))});
                } else if (asValue) {
                    found.push_back({QString(), rowValue(row)});
                } else if (!countOnly) {
                    QStringList parts;
                    for (auto it = row.cbegin(); it != row.cend(); ++it)
                        parts << it.key() + QLatin1Char('=') + it.value();
                    result_.output << parts.join(QLatin1Char(' '));
                }
            }
            if (options_.afterList && !single) options_.afterList(path);
            if (countOnly) return RosValue::num(count);
            if (verb == QLatin1String("print") && a.named.contains(QStringLiteral("file")))
                printToFile(named(a, QStringLiteral("file"), inner).toText(), printedFrom);
            if (verb == QLatin1String("find") || asValue) {
                if (asValue && single) return found.empty() ? RosValue::array() : found.front().value;
                return RosValue::array(std::move(found));
            }
            return RosValue::nothing();
        }
        if (verb == QLatin1String("get")) {
            if (single) {
                const QString field = positional(a, 0, inner).toText();
                const SimItem values = router_.values(path);
                if (a.positional.empty()) return rowValue(values);
                if (!values.contains(field)) return RosValue::nil();
                return rosValueOfField(field, values.value(field));
            }
            if (a.positional.empty()) fail(st.at, QStringLiteral("no such item"));
            const auto row = rowOf(path, positional(a, 0, inner));
            if (!row) fail(st.at, QStringLiteral("no such item"));
            if (a.positional.size() < 2) return rowValue(*row);
            const QString field = positional(a, 1, inner).toText();
            const RosValue value = row->contains(field) ? rosValueOfField(field, row->value(field)) : RosValue::nil();
            if (options_.afterGet) options_.afterGet(path, field);
            return value;
        }

        // Everything else goes to the router as an API sentence.
        QStringList words{path + QLatin1Char('/') + verb};
        if (!a.positional.empty() && !single) {
            const RosValue target = positional(a, 0, inner);
            if (target.isArray() && target.entries.empty()) return RosValue::nothing();
            words << QStringLiteral("=numbers=") + apiText(QString(), target);
        }
        for (const RsiArg& arg : st.args) {
            if (arg.name.isEmpty()) continue;
            // A plain word goes as written ("1d" stays "1d").
            const QString text = arg.block ? arg.blockText
                                 : arg.value->kind == RsiExpr::Kind::word
                                     ? (rsiBooleanField(arg.name) ? rsiBoolWord(arg.value->text) : arg.value->text)
                                     : apiText(arg.name, eval(arg.value, inner));
            words << QLatin1Char('=') + arg.name + QLatin1Char('=') + text;
        }
        const SimReply reply = router_.execute(words);
        if (!reply.isEmpty() && reply.first().value(0) == QLatin1String("!trap")) failReply(st.at, reply);
        for (const QStringList& sentence : reply)
            for (const QString& w : sentence)
                if (w.startsWith(QLatin1String("=ret="))) {
                    const QString ret = w.mid(5);
                    return rsiIsIdText(ret) ? RosValue::id(ret) : rsiWordValue(ret);
                }
        return RosValue::nothing();
    }
};

} // namespace

RosValue rosValueOfField(const QString& field, const QString& text) {
    if (field == QLatin1String(".id")) return RosValue::id(text);
    if (rsiTextField(field)) return RosValue::str(text);
    return rsiWordValue(text);
}

RosRunResult RosScriptInterpreter::run(const QString& source, const RosRunOptions& options) {
    RosRunResult result;
    if (const auto error = checkScript(source)) {
        result.error = error;
        return result;
    }
    auto src = std::make_shared<const RosSource>(source);
    RsiBlockP block;
    try {
        RsiParser parser(src->text);
        block = parser.parseScript();
    } catch (const std::exception&) {
        result.error = ScriptError{1, 1, QStringLiteral("the script could not be read")};
        return result;
    }
    RsiRun runner(router_, router_.scriptGlobals(), options, result);
    try {
        runner.runTop(src, block);
    } catch (const RsiFailure& f) {
        result.error = f.source->errorAt(f.at, f.message);
    } catch (const RsiFatal& f) {
        result.error = f.source->errorAt(f.at, f.message);
    }
    return result;
}

SimReply runStoredScript(SimRouter& router, const SimRequest& request) {
    const QString path = QStringLiteral("/system/script");
    QString ref = request.attribute(QStringLiteral("number")).value_or(QString());
    if (ref.isEmpty()) ref = request.attribute(QStringLiteral("numbers")).value_or(QString());
    if (ref.isEmpty()) {
        ref = request.attribute(QStringLiteral(".id")).value_or(QString());
        // ".id" takes an internal number, never a name.
        if (!ref.isEmpty() && !ref.startsWith(QLatin1Char('*')))
            throw SimTrap(QStringLiteral("invalid internal item number"));
    }
    std::optional<SimItem> script = router.item(path, ref);
    if (!script) script = router.findItem(path, QStringLiteral("name"), ref);
    if (!script) throw SimTrap(QStringLiteral("no such item"));
    const QString id = script->value(QStringLiteral(".id"));
    const QString name = script->value(QStringLiteral("name"));
    router.updateItem(
        path, id,
        {{QStringLiteral("run-count"), QString::number(script->value(QStringLiteral("run-count")).toLongLong() + 1)}});
    const QString job =
        router.addItem(QStringLiteral("/system/script/job"),
                       {{QStringLiteral("script"), name}, {QStringLiteral("type"), QStringLiteral("api-login")}});
    RosScriptInterpreter interpreter(router);
    RosRunOptions options;
    options.scriptName = name;
    const RosRunResult result = interpreter.run(script->value(QStringLiteral("source")), options);
    router.removeItem(QStringLiteral("/system/script/job"), job);
    if (result.error)
        throw SimTrap(QStringLiteral("%1 (line %2 column %3)")
                          .arg(result.error->reason)
                          .arg(result.error->line)
                          .arg(result.error->column));
    return SimRouter::doneReply();
}

RosGlobals& SimRouter::scriptGlobals() {
    if (!scriptGlobals_) scriptGlobals_ = std::make_shared<RosGlobals>();
    return *scriptGlobals_;
}

} // namespace qm::sim
