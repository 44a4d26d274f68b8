#pragma once

// Re-applying the selected router's login-page look, as the diagnostics'
// repair runs it. The theme editor's view model is one.

#include <QCoroTask>
#include <QString>

#include <optional>

namespace qm {

// What re-applying a router's look did.
enum class ThemeReapply { noLook, appliedRouterLook, appliedSnapshot, appliedDefault, failed };

class RouterLookReapply {
public:
    virtual ~RouterLookReapply() = default;
    virtual QCoro::Task<ThemeReapply> reapplyRouterLook() = 0;
    // Why the last step failed, if it did.
    virtual const std::optional<QString>& error() const = 0;
};

} // namespace qm
