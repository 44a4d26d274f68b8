#pragma once

#include <QString>
#include <QtGlobal>

#ifndef Q_OS_WIN

namespace qm {

// A library of the system opened by its soname, not linked, so the program
// starts without it. Never closed: what it made may live until the process
// ends. Failure texts begin with `unavailable` ("SSH is not available").
class SystemLibrary {
public:
    SystemLibrary(const char* soname, QString unavailable);
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    // Why the library, or the last function asked for, is missing; empty when none is.
    const QString& failure() const { return failure_; }

    // `slot` set to the library's function `name`; false, with the failure, when it has none.
    template <typename Function>
    bool resolve(Function& slot, const char* name) {
        slot = reinterpret_cast<Function>(symbol(name));
        return slot != nullptr;
    }

private:
    void* symbol(const char* name);

    const char* soname_;
    QString unavailable_;
    QString failure_;
    void* handle_ = nullptr;
};

} // namespace qm

#endif
