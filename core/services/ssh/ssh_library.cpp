#include "core/services/ssh/ssh_library.h"

#include "core/services/ssh/ssh_session.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <dlfcn.h>
#endif

namespace qm {

namespace ssh_library_detail {
namespace {

struct Opened {
    SshLibrary functions;
    QString failure;
};

#ifdef Q_OS_WIN
// Linked on Windows.
Opened openLibrary() {
    Opened out;
#define QM_SSH_LINKED(name) out.functions.name = &::name;
    QM_SSH_FUNCTIONS(QM_SSH_LINKED)
#undef QM_SSH_LINKED
    return out;
}
#else
Opened openLibrary() {
    Opened out;
    // Never closed: sessions may live until the process ends.
    void* handle = ::dlopen(QM_LIBSSH_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        out.failure = QStringLiteral("SSH is not available: ") + QString::fromLocal8Bit(::dlerror());
        return out;
    }
#define QM_SSH_RESOLVE(name)                                                                                           \
    out.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                                  \
    if (!out.functions.name) {                                                                                         \
        out.failure = QStringLiteral("SSH is not available: " QM_LIBSSH_SONAME " has no " #name);                      \
        return out;                                                                                                    \
    }
    QM_SSH_FUNCTIONS(QM_SSH_RESOLVE)
#undef QM_SSH_RESOLVE
    return out;
}
#endif

} // namespace
} // namespace ssh_library_detail

const SshLibrary& sshLib() {
    static const ssh_library_detail::Opened opened = ssh_library_detail::openLibrary();
    if (!opened.failure.isEmpty()) throw SshException(opened.failure);
    return opened.functions;
}

} // namespace qm
