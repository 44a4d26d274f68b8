/*
 * Builds the narrow screen: a top bar with back button, title and refresh button, and the findings
 * board below it. The differences from other uses of the board are set in a WatchBoardLook, which
 * is handed over with the view model; after that the view only lays out widgets.
 */
#include "features/watchtower/view/watch_tower_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/toast/app_toast.h"
#include "features/watchtower/widgets/watch_tower_board.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

WatchTowerView::WatchTowerView(WatchTowerViewModel& vm, std::function<void()> openDiagnose, std::function<void()> back,
                               QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("watchTowerView"));
    WatchBoardLook look;
    look.fold = 5;
    look.keyPrefix = QStringLiteral("wt");
    look.sheet = true;
    look.pickWidth = 40;
    look.firstShare = 0.50;
    look.firstShareAlone = 0.55;
    look.boldFirst = false;
    look.refreshColour = DesktopTheme::accent;
    look.pullToRefresh = true;
    look.refreshAlways = true;
    look.openDiagnose = std::move(openDiagnose);
    // Only a failed message gets the error colour; for any other the options keep their default
    // background.
    look.tell = [](QWidget* context, const QString& text, bool failed) {
        SnackBarOptions options;
        if (failed) options.backgroundColor = DesktopTheme::error;
        showFloatingSnackBar(context, text, options);
    };
    // The board is made before the bar, since the bar takes its refresh button from it.
    board_ = new WatchTowerBoard(vm, std::move(look));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    auto* bar = new QHBoxLayout;
    auto* backButton = new QPushButton(QStringLiteral("←"));
    backButton->setFlat(true);
    // The callback may be empty, in which case a click does nothing.
    connect(backButton, &QPushButton::clicked, this, [back = std::move(back)] {
        if (back) back();
    });
    bar->addWidget(backButton);
    auto* title = new QLabel(AppLocalizations::current().text("wtTitle"));
    DesktopTheme::style(title, DesktopTheme::Type::title);
    title->setAlignment(Qt::AlignCenter);
    // The stretch of 1 gives the title the spare width, which keeps the two buttons at the edges.
    bar->addWidget(title, 1);
    // The refresh button is always in the narrow screen's top bar.
    bar->addWidget(board_->refreshButton());
    col->addLayout(bar);
    col->addWidget(board_, 1);
}

} // namespace qm
