#pragma once

// The selection a report screen follows: a test moves it from one router to
// another, or to none.

#include "core/services/router/selected_router.h"

namespace qm::report_test {

class MovingSelection final : public SelectedRouter {
public:
    const std::optional<RouterModel>& selectedRouter() const override { return router_; }
    std::optional<BoundRouter> bind() const override { return std::nullopt; }
    QString id() const { return router_ ? router_->id : QString(); }
    // An empty id selects none.
    void select(const QString& id) {
        if (id.isEmpty()) {
            router_.reset();
        } else {
            RouterModel r;
            r.id = id;
            router_ = r;
        }
        emit switched();
    }

private:
    std::optional<RouterModel> router_;
};

} // namespace qm::report_test
