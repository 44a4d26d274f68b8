/*
 * Fills the table of libssh functions, by taking their addresses on Windows and by looking each
 * name up in the shared library elsewhere. The outcome is kept, so a failure lasts for the life of
 * the process and is thrown again on each call.
 */
#include "core/services/ssh/ssh_library.h"

#include "core/services/ssh/ssh_session.h"

#include <QtGlobal>

#include "core/utils/system_library.h"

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
    SystemLibrary library(QM_LIBSSH_SONAME, QStringLiteral("SSH is not available"));
// Stops at the first name that is not found; the failure text then keeps sshLib() from handing out
// a half-filled table.
#define QM_SSH_RESOLVE(name)                                                                                           \
    if (!library.resolve(out.functions.name, #name)) {                                                                 \
        out.failure = library.failure();                                                                               \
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
    // A static local is initialised once even when several threads arrive together; the others
    // wait for it.
    static const ssh_library_detail::Opened opened = ssh_library_detail::openLibrary();
    if (!opened.failure.isEmpty()) throw SshException(opened.failure);
    return opened.functions;
}

} // namespace qm
