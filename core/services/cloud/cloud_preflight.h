#pragma once

// Proves, before a flow that writes a series of cloud documents, that the
// cloud answers from its server and that the device's shop still exists there.

#include "core/utils/app_exception.h"

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace qm {

class Clock;
namespace cloud {
class DocumentStore;
}

// "Cannot reach Quillmeade cloud right now. <reason>\n\nConnect this device to
// a network with working internet — ... — then try again."
class CloudUnreachableException : public AppException {
public:
    explicit CloudUnreachableException(QString reason);
    const QString& reason() const noexcept { return reason_; }

private:
    QString reason_;
};

class CloudPreflight {
public:
    static constexpr std::chrono::seconds kServerWait{8};

    // With the device's shop (preference shopDocId), the default cloud and the system clock.
    static QCoro::Task<> ensureReachable();
    // Completes when shops/<shopId> answers from the server within 8 s; never
    // retries and changes nothing. Fails with CloudUnreachableException.
    static QCoro::Task<> ensureReachableWith(cloud::DocumentStore* store, Clock* clock, std::optional<QString> shopId);
};

} // namespace qm
