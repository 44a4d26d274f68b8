#pragma once

#include "core/routeros/router_credentials.h"
#include "core/utils/app_exception.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

class Clock;

enum class RouterProbeOutcome { accepted, rejected, unreachable, uncertain };

QString routerProbeOutcomeName(RouterProbeOutcome outcome);

struct RouterProbeResult {
    RouterProbeOutcome outcome = RouterProbeOutcome::uncertain;
    // For rejected: the router's "=message=" text.
    std::optional<QString> message;
    // For unreachable and uncertain: why.
    std::optional<QString> detail;
    // For unreachable and uncertain: what failed.
    FailureKind kind = FailureKind::general;

    // RouterProbeResult(outcome, "message", detail)
    QString toString() const;
};

// One raw API login on a connection of its own: does this router take these
// credentials? It has its own small codec, independent of the API client.
class RouterCredentialProbe {
public:
    static constexpr quint16 kPort = 8728;

    // Connects (at most 4 s), sends "/login", waits at most 4 s for the first
    // reply sentence. Never fails: every problem becomes an outcome.
    static QCoro::Task<RouterProbeResult> check(RouterCredentials router, Clock& clock);

    static RouterProbeResult classifyLoginReply(const QStringList& words);

    // Length prefix of 1 to 3 bytes; throws AppException for a negative length or
    // one of 0x200000 and more.
    static QByteArray encodeLength(qint64 length);

    // The first sentence held by `bytes`, or none while it is not complete. A
    // first length byte of 0xE0 and up makes the answer the word "!unparsed".
    static std::optional<QStringList> decodeSentence(const QByteArray& bytes);
};

} // namespace qm
