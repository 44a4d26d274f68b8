/*
 * Turns a router's version state into a table cell; text and colour come from the same state, so
 * they always agree.
 */
#include "features/router/widgets/router_os_cell_desktop.h"

#include "core/desktop/theme/desktop_theme.h"
#include "l10n/app_localizations.h"

namespace qm {

TableCell routerOsCellDesktop(const RouterOsVersionRowState& state) {
    TableCell cell;
    cell.text = state.routerOsValue(AppLocalizations::current());
    cell.color = state.routerOsKnown() ? DesktopTheme::text : DesktopTheme::hint;
    return cell;
}

} // namespace qm
