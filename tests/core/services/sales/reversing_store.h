#pragma once

#include "tests/support/cloud/forwarding_store.h"

#include <algorithm>

namespace qm::reversing_store {

using namespace qm::cloud;

// A store in front of another that hands a query's documents over in the
// reverse of their path order.
class ReversingStore final : public ForwardingStore {
public:
    using ForwardingStore::ForwardingStore;

    QCoro::Task<QuerySnapshot> query(Query q, Source source = Source::Default) override {
        QuerySnapshot snap = co_await inner().query(q, source);
        std::reverse(snap.docs.begin(), snap.docs.end());
        co_return snap;
    }
};

} // namespace qm::reversing_store

namespace qm::test {
using reversing_store::ReversingStore;
} // namespace qm::test
