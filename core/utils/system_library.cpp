#include "core/utils/system_library.h"

#ifndef Q_OS_WIN

#include <dlfcn.h>

namespace qm {

SystemLibrary::SystemLibrary(const char* soname, QString unavailable)
    : soname_(soname), unavailable_(std::move(unavailable)) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) failure_ = unavailable_ + QStringLiteral(": ") + QString::fromLocal8Bit(::dlerror());
}

void* SystemLibrary::symbol(const char* name) {
    if (!handle_) return nullptr;
    void* found = ::dlsym(handle_, name);
    if (!found)
        failure_ = unavailable_ + QStringLiteral(": ") + QString::fromLatin1(soname_) + QStringLiteral(" has no ") +
                   QString::fromLatin1(name);
    return found;
}

} // namespace qm

#endif
