#pragma once

#include "core/desktop/theme/desktop_theme.h"

#include <QColor>
#include <QIcon>
#include <QMargins>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;
class QLabel;

namespace qm {

// Shows the message as the app's toast near the bottom of the context's window
// for appToastDuration(message) (timed by uiClock()); a new toast replaces the
// one shown. No window: nothing happens. The message is shown as plain text,
// wrapped. A message taller than the window's room (at least 120 pixels) is cut with "…" and the
// toast takes clicks: a click opens the whole message in a window of its own.
void showAppToast(QWidget* context, const QString& message);
// 3 seconds, whatever the message's length.
std::chrono::milliseconds appToastDuration(const QString& message);
// The window holding the whole message of a cut toast, when one is open in the
// context's window; its text label is named "appToastFullText".
QWidget* currentAppToastMessageWindow(QWidget* context);
// The same toast (kept as a second entry for detailed messages).
void showAppToastDetailed(QWidget* context, const QString& message);
// The toast now shown, or nullptr.
QLabel* currentAppToast();

struct SnackBarAction {
    QString label;
    std::function<void()> onPressed;
};

struct SnackBarOptions {
    std::optional<SnackBarAction> action;
    QColor backgroundColor = DesktopTheme::snackBackground;
    std::chrono::milliseconds duration{2000};
    QIcon icon;
    // Default: 16 on the left, top and right, 16 at the bottom.
    std::optional<QMargins> margin;
    // A bar of this width, centred at the bottom (instead of the window's width less the margins).
    std::optional<int> width;
};

// Shows a floating bar at the bottom of the context's window, replacing the one
// shown there. A bar with an action stays until the action is used or it is replaced.
void showFloatingSnackBar(QWidget* context, const QString& message, const SnackBarOptions& options = {});
// The bar shown in that window, or nullptr.
QWidget* currentSnackBar(QWidget* context);

} // namespace qm
