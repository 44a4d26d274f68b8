#pragma once

// What the screenshot tools share: waiting on the event loop, saving a grab,
// their --lang and --out options, and commands run on a simulated router in
// this process.

#include "core/routeros/command_executor.h"

#include <QDir>
#include <QString>

#include <functional>

class QCommandLineParser;
class QCoreApplication;
class QDialog;
class QWidget;

namespace qm::sim {
class SimRouter;
}

namespace qm::shots {

// Runs the event loop for `ms`.
void settle(int ms);
// Runs the event loop until `done` holds; false when `ms` passed first. The
// default leaves room for a sanitizer build on a busy machine.
bool waitFor(const std::function<bool()>& done, int ms = 60000);

enum class Blank { allowed, refused };

// Settles for `settleMs`, then saves a grab of `w` to `file` and says so on
// stderr after `tool`. With Blank::refused a picture of fewer than 8 colours
// is not saved and counts as a failure.
bool saveGrab(QWidget& w, const QString& file, const char* tool, int settleMs, Blank blank = Blank::allowed);

// The shown top-level dialog named `name`, if any.
QDialog* visibleDialog(const QString& name);

struct ShotOptions {
    QString lang;
    QDir out;
};

// Adds --lang (default "en") and --out (default ".") to `parser`, which may
// hold a tool's own options, processes the command line and makes the out folder.
ShotOptions parseShotOptions(QCoreApplication& app, QCommandLineParser& parser);

// A tool's whole run: the application with the program's look as it applies
// it at start, the options, then `run` in the chosen language; its exit code.
int runShotTool(int argc, char** argv, const std::function<int(const QString& lang, const QDir& out)>& run);

// Sentences run on a simulated router in this process; a trap fails the command.
class SimRouterExecutor final : public CommandExecutor {
public:
    explicit SimRouterExecutor(sim::SimRouter& router) : router_(router) {}
    QCoro::Task<RouterRows> execute(QStringList words, std::chrono::milliseconds) override;
    QCoro::Task<> dispose() override { co_return; }

private:
    sim::SimRouter& router_;
};

} // namespace qm::shots
