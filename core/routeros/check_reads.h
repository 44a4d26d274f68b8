#pragma once

#include "core/utils/app_exception.h"
#include "core/routeros/command_executor.h"

#include <QHash>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace qm {

class CommandExecutorService;

// Sends one sentence under a deadline: the channel as CheckReads and the
// interface comment service see it.
using RouterCommandFn = std::function<QCoro::Task<RouterRows>(QStringList words, std::chrono::milliseconds deadline)>;

// A channel's execute as a RouterCommandFn; the channel must outlive its use.
RouterCommandFn routerCommandsOf(CommandExecutorService& channel);

// A read asked for after the run was abandoned.
class CheckAbandoned : public AppException {
public:
    CheckAbandoned() : AppException(QStringLiteral("the check was abandoned")) {}
};

namespace detail {
struct SharedReadState;
}

// The reads of one check run: every read gets the run's deadline, shared reads
// go out once per distinct sentence, the relay's empty-table error becomes no
// rows once a count confirms the table is empty, and counters feed progress.
class CheckReads {
public:
    CheckReads(RouterCommandFn channel, std::chrono::milliseconds readDeadline);
    ~CheckReads();
    CheckReads(const CheckReads&) = delete;
    CheckReads& operator=(const CheckReads&) = delete;

    // One read, always sent.
    QCoro::Task<RouterRows> run(QStringList words);
    // One read per distinct word list for the life of this object; later calls get
    // the same result, or the same failure.
    QCoro::Task<RouterRows> shared(QStringList words);
    // Reads not yet started fail with CheckAbandoned; those under way go on.
    void abandon() { abandoned_ = true; }
    bool abandoned() const { return abandoned_; }

    std::chrono::milliseconds readDeadline() const { return readDeadline_; }

    // The relay's report of an empty reply ("Remote command failed: " with
    // "UNKNOWNREPLY" or "!empty"), never a failure after retries.
    static bool isEmptyReply(const std::exception_ptr& error);
    static bool isEmptyReply(const QString& errorText);
    // The count form of a read: "=.proplist=" words dropped, "=count-only=" added.
    static QStringList countForm(const QStringList& words);

    // Reads started and ended (count re-reads included), and reads that gave rows.
    int issued = 0;
    int finished = 0;
    int answered = 0;
    // Called each time a read made with run has ended.
    std::function<void()> onRead;

private:
    QCoro::Task<bool> confirmedEmpty(QStringList words);
    void notifyRead();

    RouterCommandFn channel_;
    std::chrono::milliseconds readDeadline_;
    QHash<QString, std::shared_ptr<detail::SharedReadState>> memo_;
    bool abandoned_ = false;
};

} // namespace qm
