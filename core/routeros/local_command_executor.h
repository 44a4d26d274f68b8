#pragma once

#include "core/routeros/command_executor.h"
#include "core/routeros/credential_probe.h"

#include <chrono>
#include <functional>
#include <memory>

namespace qm {

class Clock;
class RouterOsApiClient;

namespace detail {
struct LocalExecState;
}

// Makes a fresh API client for the same router.
using ApiClientFactory = std::function<std::shared_ptr<RouterOsApiClient>()>;
// Finds out why a login failed (the credential probe of that router).
using LoginClassifier = std::function<QCoro::Task<RouterProbeResult>()>;

// The RouterOS API transport of a local channel: one session kept open between
// commands and logged in lazily; closed after 60 s without commands; a write
// after more than 5 s of quiet first checks that the session answers; a
// transport fault starts over on a fresh client and, with retryReads, a read is
// repeated once. All its timers come from the Clock.
class LocalCommandExecutor final : public CommandExecutor {
public:
    static constexpr std::chrono::milliseconds kIdleClose{60'000};
    static constexpr std::chrono::milliseconds kQuietBeforeWrite{5'000};
    static constexpr std::chrono::milliseconds kLoginBound{8'000};
    static constexpr std::chrono::milliseconds kLivenessBound{4'000};

    LocalCommandExecutor(std::shared_ptr<RouterOsApiClient> client, ApiClientFactory factory,
                         LoginClassifier classifier, bool retryReads, Clock& clock);
    ~LocalCommandExecutor() override;

    QCoro::Task<RouterRows> execute(QStringList words, std::chrono::milliseconds deadline) override;
    // Up to RouterOsApiClient::kBatchWindow tagged sentences in flight on the
    // one session; the deadline bounds each wait for the next answer. A trap
    // fails its sentence only; a transport fault fails those not answered,
    // starts over, and (with retryReads) repeats the reads among them once.
    QCoro::Task<std::vector<CommandOutcome>> executeBatch(std::vector<QStringList> sentences,
                                                          std::chrono::milliseconds deadline) override;
    QCoro::Task<> dispose() override;

    void setRetryReads(bool on);
    bool retryReads() const;
    bool loggedIn() const;

    // "/print", "/getall" or "/get" at the end of the trimmed, lower-case first word.
    static bool isReadOnly(const QStringList& words);
    // Time-outs, connection faults and errors naming one; never a "!trap" refusal.
    static bool looksLikeTransportFault(const std::exception_ptr& error);

private:
    std::shared_ptr<detail::LocalExecState> s_;
};

} // namespace qm
