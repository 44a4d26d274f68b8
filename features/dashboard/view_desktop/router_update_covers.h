#pragma once

// What the entry gate draws on the desktop: the checking cover, the update
// dialog and the note strip above the dashboard.

#include "features/dashboard/service/router_auto_upgrade.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace qm {

// A white card with a spinning ring and the live checking line under the
// router's name. Key "desktopRouterCheckingCover".
QWidget* desktopRouterCheckingCover(QWidget* parent, const QString& routerName,
                                    std::shared_ptr<UpToDateProgressHolder> progress);

// The same card with the step being written, "Please wait" and the notices.
// Key "desktopRouterUpdateDialog".
QWidget* desktopRouterUpdateDialog(QWidget* parent, std::shared_ptr<UpToDateProgressHolder> progress,
                                   const AutoUpgradeNotices& notices);

// A full-width light orange strip with the note on one line and a close
// button. Key "desktopRouterUpdateNote".
QWidget* desktopRouterUpdateNote(QWidget* parent, const QString& text, std::function<void()> close);

} // namespace qm
