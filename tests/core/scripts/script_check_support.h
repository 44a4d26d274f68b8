#pragma once

#include "tools/routersim/script/ros_script_parser.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace scriptcheck {

// Passes when the RouterOS script parser accepts the script; otherwise names the
// place and shows the line.
inline ::testing::AssertionResult parses(const QString& script) {
    const auto error = qm::sim::checkScript(script);
    if (!error) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error->line << ":" << error->column << ": " << error->reason.toStdString()
                                         << "\n  | "
                                         << script.split(QLatin1Char('\n')).value(error->line - 1).toStdString();
}

// A script cut into its string literals (with their quotes) and the code left
// when literals and comment lines are taken out.
struct ScriptParts {
    QStringList literals;
    QString code;
};

inline ScriptParts splitScript(const QString& s) {
    ScriptParts out;
    bool lineStart = true;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (lineStart && c == QLatin1Char('#')) {
            while (i < s.size() && s.at(i) != QLatin1Char('\n')) ++i;
            out.code += QLatin1Char('\n');
            continue;
        }
        if (c == QLatin1Char('"')) {
            const qsizetype start = i++;
            while (i < s.size() && s.at(i) != QLatin1Char('"')) {
                if (s.at(i) == QLatin1Char('\\')) ++i;
                ++i;
            }
            out.literals << s.mid(start, i - start + 1);
            out.code += QStringLiteral("\"\"");
            lineStart = false;
            continue;
        }
        out.code += c;
        if (c == QLatin1Char('\n'))
            lineStart = true;
        else if (!c.isSpace())
            lineStart = false;
    }
    return out;
}

// The value of a string literal with its escapes undone.
inline QString unescapeLiteral(const QString& literal) {
    QString out;
    for (qsizetype i = 1; i + 1 < literal.size(); ++i) {
        QChar c = literal.at(i);
        if (c == QLatin1Char('\\') && i + 2 < literal.size()) {
            c = literal.at(++i);
            if (c == QLatin1Char('n'))
                c = QLatin1Char('\n');
            else if (c == QLatin1Char('r'))
                c = QLatin1Char('\r');
            else if (c == QLatin1Char('t'))
                c = QLatin1Char('\t');
        }
        out += c;
    }
    return out;
}

// An outside value with every character that could break out of a literal, and a
// marker ("Zq9") that must never show outside a literal.
inline QString hostileValue() { return QString::fromUtf8("Zq9 a\"b\\c$d;e[f]g{h}\ni ဈေးဆိုင် $(x)"); }

// Passes when the value stands in the script as one whole string literal and its
// marker appears nowhere outside literals and comments.
inline ::testing::AssertionResult holdsAsOneLiteral(const QString& script, const QString& value) {
    const ScriptParts parts = splitScript(script);
    if (parts.code.contains(QLatin1String("Zq9")))
        return ::testing::AssertionFailure() << "the value leaks into the code";
    for (const QString& lit : parts.literals)
        if (unescapeLiteral(lit) == value) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no literal holds exactly the value";
}

} // namespace scriptcheck
