#include "tools/routersim/sim_script_env.h"

#include "tools/routersim/script/ros_script_interpreter.h"

#include <algorithm>

namespace qm::sim {

namespace sim_script_env_detail {
namespace {

const QString kPath = QStringLiteral("/system/script/environment");
const QString kName = QStringLiteral("name");
const QString kValue = QStringLiteral("value");

// The table holds a row per global, with its value as :tostr prints it.
void syncGlobals(SimRouter& router) {
    if (!router.hasMenu(kPath)) router.defineMenu(kPath);
    const RosGlobals& globals = router.scriptGlobals();
    for (auto it = globals.values.constBegin(); it != globals.values.constEnd(); ++it) {
        const QString value = it.value().toText();
        if (const auto row = router.findItem(kPath, kName, it.key())) {
            if (row->value(kValue) != value)
                router.updateItem(kPath, row->value(QStringLiteral(".id")), {{kValue, value}});
        } else {
            router.addItem(kPath, {{kName, it.key()}, {kValue, value}});
        }
    }
}

} // namespace
} // namespace sim_script_env_detail

void installScriptEnvironmentHandlers(SimRouter& router) {
    using namespace sim_script_env_detail;
    router.setHandler(kPath + QStringLiteral("/print"), [](SimRouter& r, const SimRequest& req) {
        syncGlobals(r);
        return r.runGeneric(req);
    });
    router.setHandler(kPath + QStringLiteral("/remove"), [](SimRouter& r, const SimRequest& req) {
        syncGlobals(r);
        const QList<SimItem> before = r.items(kPath);
        SimReply reply = r.runGeneric(req);
        const QList<SimItem> after = r.items(kPath);
        for (const SimItem& row : before) {
            const bool kept = std::any_of(after.begin(), after.end(), [&row](const SimItem& a) {
                return a.value(QStringLiteral(".id")) == row.value(QStringLiteral(".id"));
            });
            if (!kept) r.scriptGlobals().values.remove(row.value(kName));
        }
        return reply;
    });
}

int leaveCommentOutOfFullPrint(SimRouter& router, QStringList paths) {
    return router.addFilter([paths](SimRouter&, const SimRequest& req, const std::function<SimReply()>& next) {
        SimReply reply = next();
        if (req.verb != QLatin1String("print") || !req.proplist.isEmpty() || req.countOnly) return reply;
        if (!paths.isEmpty() && !paths.contains(req.path)) return reply;
        for (QStringList& sentence : reply)
            sentence.erase(std::remove_if(sentence.begin(), sentence.end(),
                                          [](const QString& w) { return w.startsWith(QStringLiteral("=comment=")); }),
                           sentence.end());
        return reply;
    });
}

} // namespace qm::sim
