#include "tools/routersim/script/ros_script_parser.h"

namespace qm::sim {

std::optional<ScriptError> checkScript(const QString& source) {
    if (source.isNull()) return ScriptError{1, 1, QStringLiteral("no script")};
    return ScriptError{1, 1, QStringLiteral("the script parser is not built yet")};
}

} // namespace qm::sim
