#pragma once

#include <QString>

namespace qm {

struct QuillmeadeScripts {
    // The main enforcement script "Quillmeade": its comment header, the run guard
    // and the body that cuts vouchers whose stamps say they ran out. Built once.
    static const QString& mainScript();
};

// True when an installed main script's comment is the current version.
bool mainScriptIsCurrent(const QString& scriptComment);

} // namespace qm
