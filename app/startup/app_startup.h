#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

namespace qm {

class SelectedRouter;

// What runs before the first screen: log, error hooks, SQLite, preferences.
class AppStartup {
public:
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
