#pragma once

// What the narrow plan screen and the desktop plan dialog build alike: plain
// labels, the ✓/✕ marks of the fields and the texts of a limit tile.

#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace qm {

// A field's mark: a green ✓ when `valid`, else a red ✕ (kept in the "valid" property).
void markPlanField(QLabel* mark, bool valid);
// A limit tile's caption `title` over its summary line (named `id` + "Summary", given in `summary`).
QVBoxLayout* planTileTexts(const QString& id, const QString& title, QWidget* tile, QLabel** summary);

} // namespace qm
