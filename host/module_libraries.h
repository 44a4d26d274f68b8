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

// Loads a module and the libraries it names on a thread of their own, while
// the main thread goes on with the window and the fonts; loading the module
// there then finds it loaded and only enters it. The module's static
// initialisers run on that thread: they make values (texts, colours, the
// resources' registration), never objects tied to a thread. What does not load
// is left to the main thread's load, which reports it.
class ModuleLibraries {
public:
    ModuleLibraries() = default;
    ModuleLibraries(const ModuleLibraries&) = delete;
    ModuleLibraries& operator=(const ModuleLibraries&) = delete;
    ~ModuleLibraries();

    void startLoading(const QString& modulePath);
    // Waits until the thread is done. The libraries stay loaded for the run.
    void wait();
    // How many of the named libraries loaded, and whether the module did (after `wait`).
    int loaded() const { return loaded_; }
    bool moduleLoaded() const { return moduleLoaded_; }

private:
    std::thread thread_;
    int loaded_ = 0;
    bool moduleLoaded_ = false;
};

} // namespace qm::host
