#include "core/utils/text_guards.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace qm {

namespace text_guards_detail {
namespace {

// Code points: a surrogate pair counts as one, an unpaired surrogate as itself.
template <typename Fn>
void forEachCodePoint(const QString& text, Fn fn) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            fn(QChar::surrogateToUcs4(c, text.at(i + 1).unicode()));
            ++i;
        } else {
            fn(static_cast<char32_t>(c));
        }
    }
}

const QHash<char32_t, QString>& scriptReplacements() {
    static const QHash<char32_t, QString> table = [] {
        QHash<char32_t, QString> t;
        for (char32_t c : {0x2014u, 0x2013u, 0x2012u, 0x2212u}) t.insert(c, QStringLiteral("-"));
        for (char32_t c : {0x2018u, 0x2019u, 0x201Au}) t.insert(c, QStringLiteral("'"));
        for (char32_t c : {0x201Cu, 0x201Du, 0x201Eu, 0x00ABu, 0x00BBu}) t.insert(c, QStringLiteral("\""));
        t.insert(0x2026, QStringLiteral("..."));
        for (char32_t c : {0x00A0u, 0x2007u, 0x202Fu}) t.insert(c, QStringLiteral(" "));
        t.insert(0x00D7, QStringLiteral("x"));
        t.insert(0x00F7, QStringLiteral("/"));
        t.insert(0x2192, QStringLiteral("->"));
        t.insert(0x2190, QStringLiteral("<-"));
        t.insert(0x2264, QStringLiteral("<="));
        t.insert(0x2265, QStringLiteral(">="));
        t.insert(0x2260, QStringLiteral("!="));
        t.insert(0x2022, QStringLiteral("*"));
        t.insert(0x00B7, QStringLiteral("."));
        t.insert(0x00B0, QStringLiteral(" deg"));
        return t;
    }();
    return table;
}

const QHash<char16_t, QString>& consonants() {
    static const QHash<char16_t, QString> t = [] {
        const char* latin[] = {"k",  "kh", "g",  "gh", "ng", "s",  "hs", "z",  "jh", "ny", "ny", "t",
                               "ht", "d",  "dh", "n",  "t",  "ht", "d",  "dh", "n",  "p",  "hp", "b",
                               "bh", "m",  "y",  "y",  "l",  "w",  "th", "h",  "l",  "a"};
        QHash<char16_t, QString> h;
        for (int i = 0; i < 34; ++i) h.insert(static_cast<char16_t>(0x1000 + i), QString::fromLatin1(latin[i]));
        return h;
    }();
    return t;
}

QHash<char16_t, QString> makeTable(std::initializer_list<std::pair<char16_t, const char*>> rows) {
    QHash<char16_t, QString> h;
    for (const auto& [c, s] : rows) h.insert(c, QString::fromLatin1(s));
    return h;
}

const QHash<char16_t, QString>& independentVowels() {
    static const auto t = makeTable(
        {{0x1023, "i"}, {0x1024, "i"}, {0x1025, "u"}, {0x1026, "u"}, {0x1027, "e"}, {0x1029, "o"}, {0x102A, "aw"}});
    return t;
}

const QHash<char16_t, QString>& dependentVowels() {
    static const auto t = makeTable({{0x102B, "a"},
                                     {0x102C, "a"},
                                     {0x102D, "i"},
                                     {0x102E, "i"},
                                     {0x102F, "u"},
                                     {0x1030, "u"},
                                     {0x1031, "e"},
                                     {0x1032, "ai"},
                                     {0x1036, "n"}});
    return t;
}

const QHash<char16_t, QString>& medials() {
    static const auto t = makeTable({{0x103B, "y"}, {0x103C, "y"}, {0x103D, "w"}, {0x103E, "h"}});
    return t;
}

const QHash<char16_t, QString>& punctuation() {
    static const auto t = makeTable({{0x2014, "-"},
                                     {0x2013, "-"},
                                     {0x2018, "'"},
                                     {0x2019, "'"},
                                     {0x201C, "\""},
                                     {0x201D, "\""},
                                     {0x2026, "..."},
                                     {0x00A0, " "}});
    return t;
}

bool isStopMark(char16_t c) { return c >= 0x1037 && c <= 0x103A; }

struct VowelPair {
    char16_t a, b;
    const char* latin;
};
constexpr VowelPair kVowelPairs[] = {
    {0x1031, 0x102B, "au"}, {0x1031, 0x102C, "au"}, {0x102D, 0x102F, "o"}, {0x102D, 0x1030, "o"}};

QString reorder(const QString& text) {
    QString out = text;
    const auto& cons = consonants();
    for (qsizetype i = 0; i + 1 < out.size(); ++i) {
        if (out.at(i).unicode() == 0x1031 && cons.contains(out.at(i + 1).unicode())) {
            const QChar c = out.at(i + 1);
            out[i + 1] = out.at(i);
            out[i] = c;
            ++i;
        }
    }
    return out;
}

// Where a script scan stands: in a string literal (opened by a straight quote,
// or by a typographic one that the sanitising turned into one), after a
// backslash in it, or in a comment line.
struct ScriptScanner {
    enum class Literal { none, plain, curly };
    Literal literal = Literal::none;
    bool escaped = false;
    bool comment = false;
    bool lineBlank = true;

    void step(QChar c) {
        if (comment) {
            if (c == QLatin1Char('\n')) {
                comment = false;
                lineBlank = true;
            }
            return;
        }
        if (literal != Literal::none) {
            if (escaped) {
                escaped = false;
            } else if (c == QLatin1Char('\\')) {
                escaped = true;
            } else if (c == QLatin1Char('"')) {
                literal = Literal::none;
            }
            return;
        }
        if (c == QLatin1Char('"')) {
            literal = Literal::plain;
            lineBlank = false;
        } else if (c == QLatin1Char('#') && lineBlank) {
            comment = true;
        } else if (c == QLatin1Char('\n')) {
            lineBlank = true;
        } else if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\r')) {
            lineBlank = false;
        }
    }
};

QString escapeInLiteral(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('$')) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

constexpr const char* kSecretNames[] = {
    "password",    "secret",        "passphrase",         "security.passphrase", "security.sae-password",
    "private-key", "preshared-key", "wpa-pre-shared-key", "wpa2-pre-shared-key"};

bool isSecretName(QStringView name) {
    for (const char* n : kSecretNames)
        if (name == QLatin1String(n)) return true;
    return false;
}

// Whether the script text ends with "<secret name>=" (the start of its value).
bool endsWithSecretName(QStringView before) {
    if (!before.endsWith(QLatin1Char('='))) return false;
    qsizetype start = before.size() - 1;
    while (start > 0) {
        const QChar c = before.at(start - 1);
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.'))) break;
        --start;
    }
    return isSecretName(before.sliced(start, before.size() - 1 - start));
}

} // namespace
} // namespace text_guards_detail

bool containsNonAscii(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 127; });
}

std::optional<QString> firstNonAsciiCharacter(const QString& text) {
    std::optional<QString> found;
    text_guards_detail::forEachCodePoint(text, [&](char32_t cp) {
        if (found || cp <= 127) return;
        const QString c = QString::fromUcs4(&cp, 1);
        const bool shown = QChar::isPrint(cp) && !QChar::isSpace(cp);
        found =
            shown ? c
                  : QStringLiteral("U+") + QString::number(static_cast<uint>(cp), 16).toUpper().rightJustified(4, u'0');
    });
    return found;
}

std::optional<QString> firstOutsidePrintableAscii(const QString& text) {
    std::optional<QString> found;
    text_guards_detail::forEachCodePoint(text, [&](char32_t cp) {
        if (found || (cp >= 32 && cp <= 126)) return;
        const QString c = QString::fromUcs4(&cp, 1);
        const bool shown = cp > 127 && QChar::isPrint(cp) && !QChar::isSpace(cp);
        found =
            shown ? c
                  : QStringLiteral("U+") + QString::number(static_cast<uint>(cp), 16).toUpper().rightJustified(4, u'0');
    });
    return found;
}

QString describeNonAscii(const QString& text) {
    std::vector<char32_t> seen;
    text_guards_detail::forEachCodePoint(text, [&](char32_t cp) {
        if (cp > 127 && std::find(seen.begin(), seen.end(), cp) == seen.end()) seen.push_back(cp);
    });
    QStringList parts;
    for (char32_t cp : seen)
        parts << QStringLiteral("U+") + QString::number(static_cast<uint>(cp), 16).toUpper().rightJustified(4, u'0');
    return parts.join(QStringLiteral(", "));
}

QString sanitizeScriptSource(const QString& text) {
    if (!containsNonAscii(text)) return text;
    const auto& table = text_guards_detail::scriptReplacements();
    QString out;
    out.reserve(text.size());
    text_guards_detail::ScriptScanner scan;
    text_guards_detail::forEachCodePoint(text, [&](char32_t cp) {
        if (cp <= 127) {
            const QChar c(static_cast<char16_t>(cp));
            out += c;
            scan.step(c);
            return;
        }
        const auto it = table.constFind(cp);
        const QString stand = it != table.constEnd() ? *it : QStringLiteral("?");
        if (scan.literal == text_guards_detail::ScriptScanner::Literal::plain) {
            // Inside a literal a stand-in is escaped, so it cannot end it or escape
            // what follows; after a backslash its first character is the escaped one.
            if (scan.escaped) {
                scan.escaped = false;
                out += stand.left(1);
                out += text_guards_detail::escapeInLiteral(stand.mid(1));
            } else {
                out += text_guards_detail::escapeInLiteral(stand);
            }
            return;
        }
        if (scan.literal == text_guards_detail::ScriptScanner::Literal::curly && stand == QLatin1String("\"")) {
            // The closing mark of a literal that a typographic quote opened.
            out += stand;
            scan.literal = text_guards_detail::ScriptScanner::Literal::none;
            return;
        }
        if (scan.literal == text_guards_detail::ScriptScanner::Literal::curly) {
            out += text_guards_detail::escapeInLiteral(stand);
            return;
        }
        out += stand;
        if (scan.comment) return;
        if (stand == QLatin1String("\"")) {
            scan.literal = text_guards_detail::ScriptScanner::Literal::curly;
            scan.lineBlank = false;
            return;
        }
        for (const QChar c : stand) scan.step(c);
    });
    return out;
}

bool scriptSecretHoldsNonAscii(const QString& source) {
    if (!containsNonAscii(source)) return false;
    text_guards_detail::ScriptScanner scan;
    bool secret = false;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source.at(i);
        if (c.unicode() > 127) {
            if (secret && scan.literal != text_guards_detail::ScriptScanner::Literal::none) return true;
            continue;
        }
        const bool opens =
            scan.literal == text_guards_detail::ScriptScanner::Literal::none && !scan.comment && c == QLatin1Char('"');
        if (opens) secret = text_guards_detail::endsWithSecretName(QStringView(source).left(i));
        scan.step(c);
        if (scan.literal == text_guards_detail::ScriptScanner::Literal::none) secret = false;
    }
    return false;
}

bool isSecretWord(const QString& word) {
    if (!word.startsWith(QLatin1Char('='))) return false;
    const qsizetype eq = word.indexOf(QLatin1Char('='), 1);
    if (eq < 0) return false;
    return text_guards_detail::isSecretName(QStringView(word).sliced(1, eq - 1));
}

QString MyanmarLatin::romanise(const QString& text) {
    if (text.isEmpty()) return {};
    const QString s = text_guards_detail::reorder(text);
    const auto& cons = text_guards_detail::consonants();
    const auto& indep = text_guards_detail::independentVowels();
    const auto& dep = text_guards_detail::dependentVowels();
    const auto& med = text_guards_detail::medials();
    const auto& punct = text_guards_detail::punctuation();
    QString out;
    out.reserve(s.size() * 2);
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = s.at(i).unicode();
        bool paired = false;
        if (i + 1 < n) {
            for (const auto& p : text_guards_detail::kVowelPairs) {
                if (c == p.a && s.at(i + 1).unicode() == p.b) {
                    out += QLatin1String(p.latin);
                    i += 2;
                    paired = true;
                    break;
                }
            }
        }
        if (paired) continue;
        const bool hasNext = i + 1 < n;
        const char16_t next = hasNext ? s.at(i + 1).unicode() : 0;
        if (c <= 127) {
            out += QChar(c);
        } else if (const auto it = cons.constFind(c); it != cons.constEnd()) {
            const bool silent = c == 0x1021 && (!hasNext || dep.contains(next));
            if (!silent) out += *it;
            if (hasNext && !dep.contains(next) && !med.contains(next) && !text_guards_detail::isStopMark(next) &&
                !silent)
                out += QLatin1Char('a');
        } else if (const auto iv = indep.constFind(c); iv != indep.constEnd()) {
            out += *iv;
        } else if (const auto dv = dep.constFind(c); dv != dep.constEnd()) {
            out += *dv;
        } else if (const auto md = med.constFind(c); md != med.constEnd()) {
            out += *md;
        } else if (c >= 0x1040 && c <= 0x1049) {
            out += QChar(u'0' + (c - 0x1040));
        } else if (const auto pu = punct.constFind(c); pu != punct.constEnd()) {
            out += *pu;
        }
        ++i;
    }
    out.replace(QLatin1Char('|'), QLatin1Char('/'));
    out.replace(QLatin1Char('='), QLatin1Char('-'));
    // Split at white space runs (the ASCII set plus no-break space written as a blank).
    QStringList parts;
    QString cur;
    for (QChar ch : std::as_const(out)) {
        if (ch.isSpace()) {
            if (!cur.isEmpty()) parts << cur;
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.isEmpty()) parts << cur;
    return parts.join(QLatin1Char(' '));
}

bool MyanmarLatin::hasMyanmar(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x1000 && c.unicode() <= 0x109F; });
}

QString MyanmarLatin::forceAscii(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c.unicode() <= 127) out += c;
    return out;
}

} // namespace qm
