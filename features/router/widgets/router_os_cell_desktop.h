#pragma once

// The RouterOS column's cell of a router table: the version on one line, dark
// when known and light grey otherwise.

#include "core/desktop/table/desktop_table_view.h"
#include "features/router/viewmodel/router_os_version_row_state.h"

namespace qm {

TableCell routerOsCellDesktop(const RouterOsVersionRowState& state);

} // namespace qm
