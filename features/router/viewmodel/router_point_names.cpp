/*
 * Reads the sale-point names through a handle bound to the selected router, and turns a failed
 * Outcome into an AppException with the same text and kind.
 */
#include "features/router/viewmodel/router_point_names.h"

#include "core/utils/app_exception.h"
#include "features/router/service/point_names_reader.h"
#include "features/router/viewmodel/router_view_model.h"

namespace qm {

QCoro::Task<PointNames> readPointNames(RouterViewModel& router, QString routerId) {
    const std::optional<BoundRouter> bound = router.bind();
    // Checked before reading, so another router's names never come back for this id.
    if (routerId.isEmpty() || !bound || !bound->holds(routerId)) co_return PointNames{};
    const Outcome<PointNames> names = co_await readPointNamesOf(*bound);
    if (!names) throw AppException(names.failure().text, names.failure().kind);
    co_return names.value();
}

} // namespace qm
