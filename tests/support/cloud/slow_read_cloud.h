#pragma once

// A cloud in front of another whose read of one document answers only after
// a pause on the given clock: for an answer that arrives after the session
// has moved on.

#include "core/utils/async.h"
#include "tests/support/cloud/forwarding_store.h"
#include "tests/support/cloud/in_memory_cloud.h"

#include <chrono>
#include <memory>

namespace qm::cloud {

class SlowReadCloud final : public Cloud {
public:
    SlowReadCloud(std::shared_ptr<InMemoryCloud> inner, Clock& clock, QString slowPath)
        : inner_(std::move(inner)), store_(inner_->documents(), clock, std::move(slowPath)) {}
    Accounts& accounts() override { return inner_->accounts(); }
    DocumentStore& documents() override { return store_; }
    FileStorage& storage() override { return inner_->storage(); }
    CloudFunctions& functions() override { return inner_->functions(); }
    static constexpr std::chrono::seconds kPause{5};

private:
    struct Store final : ForwardingStore {
        Store(DocumentStore& inner, Clock& clock, QString slowPath)
            : ForwardingStore(inner), clock(clock), slowPath(std::move(slowPath)) {}
        QCoro::Task<DocumentSnapshot> get(QString path, Source source) override {
            if (path == slowPath) co_await delay(clock, kPause);
            co_return co_await inner().get(path, source);
        }
        Clock& clock;
        QString slowPath;
    };
    std::shared_ptr<InMemoryCloud> inner_;
    Store store_;
};

} // namespace qm::cloud
