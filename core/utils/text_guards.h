#pragma once

#include <QString>

#include <optional>

namespace qm {

// True when some UTF-16 code unit is above 127.
bool containsNonAscii(const QString& text);

// The distinct code points above 127 in order of first appearance, each as
// "U+" and at least four upper-case hex digits, joined by ", ".
QString describeNonAscii(const QString& text);

// The first code point above 127, which the script guard would rewrite: the
// character itself, or "U+" and its hex digits when it is blank or not
// printable; none when the text is pure ASCII.
std::optional<QString> firstNonAsciiCharacter(const QString& text);

// The first code point outside printable ASCII (32 to 126), shown as
// firstNonAsciiCharacter shows it; none when the text is all printable ASCII.
// A WPA passphrase is 8 to 63 such characters.
std::optional<QString> firstOutsidePrintableAscii(const QString& text);

// The text with every code point above 127 replaced by a plain ASCII stand-in
// (typographic quotes, dashes, arrows ...) or "?"; unchanged when pure ASCII.
// Inside a string literal a stand-in is escaped: no replacement ends a literal
// or escapes what follows it.
QString sanitizeScriptSource(const QString& text);

// Whether a script's secret value (the literal after "password=",
// "passphrase=", "private-key=" ...) holds a code point above 127, which the
// router cannot store unchanged.
bool scriptSecretHoldsNonAscii(const QString& source);

// Whether an API word sets a secret ("=password=...", "=private-key=...").
bool isSecretWord(const QString& word);

// Romanisation of Myanmar script into Latin letters.
class MyanmarLatin {
public:
    static QString romanise(const QString& text);
    // Some code unit lies in U+1000..U+109F.
    static bool hasMyanmar(const QString& text);
    // Drops every code unit above 127 (does not romanise).
    static QString forceAscii(const QString& text);
};

} // namespace qm
