#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace qm {

class SelectedRouter;
class StartupPrompts;

// What runs before the first screen: log, error hooks, SQLite, preferences.
class AppStartup {
public:
    // A store or settings file that is damaged or cannot be opened is told
    // through `prompts`, and nothing goes on until the shop has answered;
    // throws StartupStopped when the shop chose to quit there.
    static QCoro::Task<> initialize(std::shared_ptr<StartupPrompts> prompts);
    // The same with the notices as dialogs of their own.
    static QCoro::Task<> initialize();

    // The tags of the two error hooks.
    static const QString kToolkitTag;
    static const QString kAsyncTag;

    // The relaunch-state line from the current preferences.
    static QString relaunchStateLine(const QString& cloudUid);
    // Runs the in-memory SQLite probe and gives its debug line.
    static QString sqliteProbeLine();
    static void installErrorHooks();
    // No cloud store is installed and none is on disk: nobody can have stayed
    // signed in, and the store need not be made before the first frame.
    static bool firstRun();
    // What initialize() leaves to a first run's first use of the cloud: once
    // that use has made the store, the voucher-use listener that writes into
    // it, then `then`, both on the event loop after the use.
    static void whenCloudOpens(std::function<void()> then);
    // Opens the cloud's default store: a damaged one is set aside and replaced
    // (read back into the new one, or empty) as the shop chooses, one that cannot
    // be opened is opened again or the start ends, as the shop chooses.
    static QCoro::Task<> openCloud(std::shared_ptr<StartupPrompts> prompts);
    // Opens the preferences; a damaged file is told, one that cannot be read is
    // read again, gone on without, or the start ends, as the shop chooses.
    static QCoro::Task<> openPreferences(std::shared_ptr<StartupPrompts> prompts);
    // Makes the program's folders (application support, databases, saved
    // sheets) and everything in them the user's alone, as older builds may
    // have left them open; gives the number of entries changed.
    static int tightenOwnFiles();
    // With the embedded cloud, takes the first-use reports of routers whose
    // relay is this computer (the relay's base address on loopback).
    static void listenForVoucherUses();
    // Under the same condition, records the selected router's hourly usage as
    // the relay does, for the rest of the run.
    static void recordHourlyUsage(SelectedRouter& selection);
};

} // namespace qm
