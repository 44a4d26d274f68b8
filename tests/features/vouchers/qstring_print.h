#pragma once

#include <QString>

#include <ostream>

// Readable QString values in test failures (one definition for every test file that includes it).
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
