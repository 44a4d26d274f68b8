#pragma once

#include <QString>

#include <optional>

namespace qm::sim {

struct ScriptError {
    int line = 0;
    int column = 0;
    QString reason;
};

// Parses a RouterOS script; none when it is well formed.
std::optional<ScriptError> checkScript(const QString& source);

// The word lists the parser knows: menu path words, verbs, ":" commands, and
// named arguments whose "{...}" value is a script block.
bool rosIsMenuWord(const QString& word);
bool rosIsVerb(const QString& word);
bool rosIsGlobalCommand(const QString& word);
bool rosIsBlockArgument(const QString& name);

// Character classes of the script text: a character of a bare word, of a
// variable name, of a menu path word.
bool rosIsWordChar(QChar c);
bool rosIsNameChar(QChar c);
bool rosIsPathChar(QChar c);

} // namespace qm::sim
