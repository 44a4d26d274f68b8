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

} // namespace qm::sim
