#pragma once

class QScrollArea;
class QWidget;

namespace qm {

// A frameless scroll area whose widget takes its width: it scrolls down only,
// never sideways.
QScrollArea* downScroll(QWidget* parent = nullptr);

} // namespace qm
