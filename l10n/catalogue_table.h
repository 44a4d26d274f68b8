#pragma once

#include <QtGlobal>

// The text catalogue as the build compiles it from the JSON files
// (l10n/compiler): constant tables in the program's read-only data, so a
// language costs no heap and only the pages of the texts read are loaded.
namespace qm::catalogue_table {

// A run of UTF-16 units in a language's `chars`, followed by a 0; size -1: no text.
struct Span {
    quint32 offset;
    qint32 size;
};

// A counted entry's forms.
struct Counted {
    quint32 key; // index into `keys`
    Span zero, one, other;
};

struct Language {
    const char16_t* chars;
    const Span* plain;      // by key index; no text for a counted entry
    const Counted* counted; // by key index, ascending
    quint32 countedSize;
};

// Every key's bytes (ASCII), each followed by a 0; `keys` in byte order.
extern const char keyChars[];
extern const Span keys[];
extern const quint32 keyCount;

extern const Language english;
extern const Language myanmar;

// What the catalogue's checks found when it was compiled, each followed by a 0.
extern const char16_t problemChars[];
extern const quint32 problemCount;

} // namespace qm::catalogue_table
