#pragma once

#include <QDir>
#include <QString>

namespace printshots {

// Saves breaks-*-my.png: long Myanmar texts broken or cut between syllables in
// a label, a table cell, a toast, a slip, a card and a placeholder. Nothing in
// other languages. The exit code: 0, or 1 when a picture was not written.
int shootMyanmarBreaks(const QString& lang, const QDir& out);

} // namespace printshots
