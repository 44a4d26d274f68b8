#pragma once

#include <QString>

#include <string>
#include <thread>
#include <vector>

namespace qm::host {

// The shared libraries a module names for the loader (its DT_NEEDED entries),
// in the file's order. Empty when the file is not a 64-bit ELF object this
// program can read, or when it names its own search path (RPATH/RUNPATH),
// where a library found by name alone might be another file.
std::vector<std::string> neededLibraries(const QString& modulePath);

// Loads the libraries a module names on a thread of their own, while the main
// thread goes on with the window and the fonts; loading the module then finds
// them loaded. The module itself, with its static initialisers, still loads on
// the main thread. A library that does not load is left to the module's own
// load, which reports it.
class ModuleLibraries {
public:
    ModuleLibraries() = default;
    ModuleLibraries(const ModuleLibraries&) = delete;
    ModuleLibraries& operator=(const ModuleLibraries&) = delete;
    ~ModuleLibraries();

    void startLoading(const QString& modulePath);
    // Waits until the thread is done. The libraries stay loaded for the run.
    void wait();
    // How many of the named libraries loaded (after `wait`).
    int loaded() const { return loaded_; }

private:
    std::thread thread_;
    int loaded_ = 0;
};

} // namespace qm::host
