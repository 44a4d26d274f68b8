#pragma once

#include <QString>

#include <exception>
#include <string>

namespace qm {

// What failed. Code decides on the kind; the message is for people and logs.
// `general` is a failure told by its text alone: text from outside (a router's
// refusal, a relay body, a page) or a failure nobody needs to tell apart.
enum class FailureKind {
    general,
    // A wait passed its deadline.
    timeout,
    // Newer work took the place of this one.
    superseded,
    // Nothing listens at the address.
    connectionRefused,
    // The peer closed or reset the connection, or closed it without replying.
    connectionClosed,
    // Any other connection failure; the text is the system's.
    connectionFailed,
    // Bytes that are not the protocol, or past its limits.
    protocol,
    // An answer without the rows it must have.
    emptyReply,
    // An answer that cannot be read.
    badReply,
    // A server answered with an error status (see the status of the failure).
    serverError,
    // The router refused the credentials.
    credentialsRefused,
    // The router could not be reached.
    unreachable,
    // The login failed although the credentials are good.
    loginDropped,
    // A router older than 6.43 asks for the challenge login.
    challengeLogin,
    // The router refused a command; the text holds the router's words.
    routerTrap,
    // The deadline left no room for a single attempt.
    notAttempted,
    // The caller gave something that cannot be used.
    invalidInput,
    // What was asked for does not exist.
    notFound,
    // A service or state the operation needs is not there.
    unavailable,
    // A value could not be stored.
    storage,
    // Another router was selected: nothing more goes to the router a use case started on.
    routerSwitched,
    // What is to be made is there already (a router another record holds).
    alreadyExists,
};

// "timeout", "connectionRefused", ...
const char* failureKindName(FailureKind kind);

// A failure that carries its kind and the English text users or logs see.
class AppException : public std::exception {
public:
    explicit AppException(QString message, FailureKind kind = FailureKind::general)
        : message_(std::move(message)), utf8_(message_.toStdString()), kind_(kind) {}
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }
    FailureKind kind() const noexcept { return kind_; }

private:
    QString message_;
    std::string utf8_;
    FailureKind kind_;
};

// A wait that passed its deadline. The text starts with "TimeoutException",
// which the error classifiers of outside texts look for.
class TimeoutException : public AppException {
public:
    explicit TimeoutException(QString message, FailureKind kind = FailureKind::timeout)
        : AppException(std::move(message), kind) {}
};

// The text of any caught exception.
QString exceptionText(const std::exception_ptr& error);

// The kind of any caught exception (`general` for one that is not ours).
FailureKind failureKindOf(const std::exception_ptr& error);

} // namespace qm
