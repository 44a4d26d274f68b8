/*
 * Listens to the sentences a simulated router server receives and, at a chosen write, queues a
 * restart fault for that same command. The wait at the end runs the event loop until the server is
 * up again.
 */
#include "tools/shotkit/restart_at_write.h"

#include "tools/routersim/sim_server.h"
#include "tools/shotkit/shot_kit.h"

namespace qm::shots {

namespace {

// Matches the end of the word, so "/ip/address/add" counts as a write and "/ip/address/print" does
// not.
bool isWrite(const QString& command) {
    for (const char* verb : {"/add", "/set", "/remove", "/enable", "/disable"})
        if (command.endsWith(QLatin1String(verb))) return true;
    return false;
}

} // namespace

RestartAtWrite::RestartAtWrite(sim::RouterSimServer& server, std::chrono::milliseconds down, int skip)
    : skip_(skip) {
    // The server tells of a sentence before it handles it: a fault added now applies to it.
    watch_ = QObject::connect(&server, &sim::RouterSimServer::sentenceReceived, &server, [&server, down, this] {
        if (fired_ || server.received().isEmpty()) return;
        const QString command = server.received().last().words.value(0);
        if (!isWrite(command)) return;
        // With a skip of 2, the first two writes find 2 and 1 and return; the third finds 0 and
        // restarts the router.
        if (skip_-- > 0) return;
        fired_ = true;
        sim::SimFault restart;
        restart.kind = sim::SimFault::Kind::Restart;
        restart.command = command;
        restart.delay = down;
        server.addFault(restart);
    });
}

// The connection belongs to the server and its lambda uses `this`, so it must not outlive this
// object.
RestartAtWrite::~RestartAtWrite() { QObject::disconnect(watch_); }

void awaitRouterBack(sim::RouterSimServer& server) {
    waitFor([&] { return !server.isDown(); }, 180000);
    settle(3000);
}

} // namespace qm::shots
