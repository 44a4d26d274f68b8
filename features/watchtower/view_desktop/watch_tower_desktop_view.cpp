/*
 * Sets up the findings board for a desktop panel and puts it in a DesktopScaffold under the
 * translated title. The board's look carries the desktop choices, and diagnostics is opened by a
 * DesktopOpenRequest instead of a callback from the owner.
 */
#include "features/watchtower/view_desktop/watch_tower_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/shell/desktop_open_request.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/toast/app_toast.h"
#include "features/watchtower/widgets/watch_tower_board.h"
#include "l10n/app_localizations.h"

#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

WatchTowerDesktopView::WatchTowerDesktopView(WatchTowerViewModel& vm, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("watchTowerDesktopView"));
    WatchBoardLook look;
    look.fold = 8;
    look.keyPrefix = QStringLiteral("wtDesktop");
    look.sheet = false;
    look.openDiagnose = [] { DesktopOpenRequest::open(QStringLiteral("diagnostics")); };
    look.tell = [](QWidget* context, const QString& text, bool) { showAppToast(context, text); };
    // Made before the scaffold, which takes both the board and the refresh button the board owns a
    // pointer to.
    board_ = new WatchTowerBoard(vm, std::move(look));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(new DesktopScaffold(AppLocalizations::current().text("wtTitle"), board_, {board_->refreshButton()}));
}

} // namespace qm
