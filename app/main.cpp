// The application module's exported entry point.
#include "app/app_main.h"
#include "core/utils/async.h"
#include "host/engine_abi.h"

#include <QStringList>

extern "C" __attribute__((visibility("default"))) int qm_engine_main(const QmEngineStart* start) {
    if (!start || start->abiVersion != QM_ENGINE_ABI_VERSION || !start->view) return 1;
    QStringList arguments;
    for (int i = 0; i < start->argc; ++i) arguments << QString::fromUtf8(start->argv[i]);
    void* host = start->host;
    auto firstFrame = start->firstFrame;
    qm::detach(qm::appMain(arguments, start->view,
                           [host, firstFrame] {
                               if (firstFrame) firstFrame(host);
                           }),
               QStringLiteral("ASYNC"));
    return 0;
}
