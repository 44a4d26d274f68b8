#pragma once

class QLayout;

namespace qm {

// Empties a layout that a screen fills again: every widget in it, nested
// layouts' included, leaves the window tree at once (no search or paint finds
// it) and is deleted later, at the latest with the screen that held it; the
// layouts themselves are deleted.
void emptyLayout(QLayout* layout);

} // namespace qm
