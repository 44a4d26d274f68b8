#pragma once

#include "core/routeros/router_row.h"
#include "core/routeros/trap_reason.h"
#include "core/utils/app_exception.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <exception>
#include <optional>
#include <vector>

namespace qm {

// A row's value read as text ("" when absent).
QString rowText(const RouterRow& row, const QString& key);
// Whether the row carries the property at all (an empty value counts).
bool rowHas(const RouterRow& row, const QString& key);
// The value of a sentence's "=<key>=" word; empty when it has none.
QString sentenceWord(const QStringList& sentence, const QString& key);

// The router refused the credentials.
class RouterAuthException : public AppException {
public:
    explicit RouterAuthException(QString message) : AppException(std::move(message), FailureKind::credentialsRefused) {}
    // "The router refused the saved password." or "...password: <error>".
    static RouterAuthException withError(std::optional<QString> error);
    // The router's own text, or none.
    const std::optional<QString>& error() const noexcept { return error_; }

private:
    std::optional<QString> error_;
};

// The router could not be reached.
class RouterUnreachableException : public AppException {
public:
    explicit RouterUnreachableException(QString message) : AppException(std::move(message), FailureKind::unreachable) {}
    // "The router did not answer." or "The router did not answer: <detail>".
    static RouterUnreachableException withError(std::optional<QString> error);
    // The detail, or none.
    const std::optional<QString>& error() const noexcept { return error_; }

private:
    std::optional<QString> error_;
};

// A command that failed for another reason: its text is the channel's
// ("Local command execution failed: ...", "Remote command failed..."), its kind
// that of the cause; a bridge's error status comes with a serverError. A
// router's refusal carries the reason of its trap.
class RouterCommandFailure : public AppException {
public:
    RouterCommandFailure(QString message, FailureKind kind, int httpStatus = 0,
                         std::optional<TrapReason> trapReason = std::nullopt)
        : AppException(std::move(message), kind), httpStatus_(httpStatus), trapReason_(trapReason) {}
    int httpStatus() const noexcept { return httpStatus_; }
    // Set when the router refused the command.
    const std::optional<TrapReason>& trapReason() const noexcept { return trapReason_; }

private:
    int httpStatus_;
    std::optional<TrapReason> trapReason_;
};

// What one command of a batch gave: its rows, or its failure.
struct CommandOutcome {
    RouterRows rows;
    std::exception_ptr error;
};

// The transport under a command channel: the RouterOS API session or the relay bridge.
class CommandExecutor {
public:
    virtual ~CommandExecutor() = default;
    // Sends one API sentence (command path, then attribute, query and API words).
    virtual QCoro::Task<RouterRows> execute(QStringList words, std::chrono::milliseconds deadline) = 0;
    // Independent sentences, sent in their order; one outcome each, in the
    // same order. A failure of one does not stop the others. This one sends
    // them one after the other; a transport may keep several in flight.
    virtual QCoro::Task<std::vector<CommandOutcome>> executeBatch(std::vector<QStringList> sentences,
                                                                  std::chrono::milliseconds deadline);
    // Releases the transport (may do nothing).
    virtual QCoro::Task<> dispose() = 0;
};

} // namespace qm
