#pragma once

#include "core/routeros/menus/router_menu.h"

namespace qm {

// A row of /system/script/environment: one global of the script interpreter.
struct ScriptGlobal {
    QString id;
    QString name;
    QString value;
    static ScriptGlobal from(const RouterRow& row) {
        return ScriptGlobal{rowText(row, QStringLiteral(".id")), rowText(row, QStringLiteral("name")),
                            rowText(row, QStringLiteral("value"))};
    }
};

// /system/script/environment
class ScriptEnvironment : public TypedMenu<ScriptGlobal> {
public:
    static constexpr const char* kPath = "/system/script/environment";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit ScriptEnvironment(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm
