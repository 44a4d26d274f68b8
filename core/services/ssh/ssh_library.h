/*
 * Declares a table of libssh function pointers from one list of names, which expands into whatever
 * the macro passed to it makes of each name. The list yields the fields here, and the same list
 * fills them where the library is opened, so a field and the code that sets it cannot drift apart.
 * Callers go through sshLib() for each call and get a const reference to the one shared table.
 * Since that access can throw SshException, even the first libssh call of a session may fail
 * before libssh is entered.
 */
#pragma once

// libssh, opened by the first SSH session instead of linked: the program starts
// without it and without the Kerberos libraries it brings. The session's source
// calls it through sshLib(), a table of its functions typed from its headers.

#include <libssh/libssh.h>
#include <libssh/server.h>
#include <libssh/sftp.h>

// Every libssh function the SSH session calls.
#define QM_SSH_FUNCTIONS(X)                                                                                            \
    X(sftp_attributes_free)                                                                                            \
    X(sftp_close)                                                                                                      \
    X(sftp_closedir)                                                                                                   \
    X(sftp_free)                                                                                                       \
    X(sftp_get_error)                                                                                                  \
    X(sftp_init)                                                                                                       \
    X(sftp_mkdir)                                                                                                      \
    X(sftp_new)                                                                                                        \
    X(sftp_open)                                                                                                       \
    X(sftp_opendir)                                                                                                    \
    X(sftp_read)                                                                                                       \
    X(sftp_readdir)                                                                                                    \
    X(sftp_stat)                                                                                                       \
    X(sftp_unlink)                                                                                                     \
    X(sftp_write)                                                                                                      \
    X(ssh_channel_change_pty_size)                                                                                     \
    X(ssh_channel_close)                                                                                               \
    X(ssh_channel_free)                                                                                                \
    X(ssh_channel_get_exit_status)                                                                                     \
    X(ssh_channel_is_closed)                                                                                           \
    X(ssh_channel_is_eof)                                                                                              \
    X(ssh_channel_new)                                                                                                 \
    X(ssh_channel_open_forward)                                                                                        \
    X(ssh_channel_open_session)                                                                                        \
    X(ssh_channel_poll)                                                                                                \
    X(ssh_channel_read)                                                                                                \
    X(ssh_channel_read_nonblocking)                                                                                    \
    X(ssh_channel_request_exec)                                                                                        \
    X(ssh_channel_request_pty_size)                                                                                    \
    X(ssh_channel_request_shell)                                                                                       \
    X(ssh_channel_send_eof)                                                                                            \
    X(ssh_channel_window_size)                                                                                         \
    X(ssh_channel_write)                                                                                               \
    X(ssh_clean_pubkey_hash)                                                                                           \
    X(ssh_connect)                                                                                                     \
    X(ssh_disconnect)                                                                                                  \
    X(ssh_execute_message_callbacks)                                                                                   \
    X(ssh_free)                                                                                                        \
    X(ssh_get_error)                                                                                                   \
    X(ssh_get_fd)                                                                                                      \
    X(ssh_get_fingerprint_hash)                                                                                        \
    X(ssh_get_publickey_hash)                                                                                          \
    X(ssh_get_server_publickey)                                                                                        \
    X(ssh_get_status)                                                                                                  \
    X(ssh_is_connected)                                                                                                \
    X(ssh_key_free)                                                                                                    \
    X(ssh_new)                                                                                                         \
    X(ssh_options_set)                                                                                                 \
    X(ssh_pki_import_privkey_base64)                                                                                   \
    X(ssh_string_free_char)                                                                                            \
    X(ssh_userauth_password)                                                                                           \
    X(ssh_userauth_publickey)

namespace qm {

// One pointer for each listed function, under the function's own name, so a call keeps libssh's
// spelling: sshLib().ssh_free(session). To use another libssh function, add its name to
// QM_SSH_FUNCTIONS; that alone creates the field and has it filled. Each name is also a
// requirement: where the library is opened at run time, a libssh that lacks one of them is refused
// as a whole, even for a session that would not call that function. The struct holds no library
// handle and frees nothing, so a copy is just a copy of the pointers.
struct SshLibrary {
// For ssh_connect this gives: decltype(&::ssh_connect) ssh_connect = nullptr. The leading :: is
// needed because the field has the same name as the function, and the type must come from the
// global one. decltype does not evaluate its operand, so naming the function here leaves nothing
// for the linker to find. A listed name must therefore be a real function declared in the headers
// above; a macro of that name would not do.
#define QM_SSH_FIELD(name) decltype(&::name) name = nullptr;
    // The fields start as null, and callers do not test them: sshLib() returns the table only
    // after each one was set.
    QM_SSH_FUNCTIONS(QM_SSH_FIELD)
#undef QM_SSH_FIELD
};

// libssh's functions, opened on the first call (from any thread); throws
// SshException when the library or one of its functions cannot be had.
const SshLibrary& sshLib();

} // namespace qm
