#pragma once

class QDialog;
class QWidget;

namespace qm {

// Gives a dialog the app's frame: a white card with a grey outline, rounded
// corners and a soft shadow, drawn inside a frameless, see-through window
// whose margins hold the shadow. With `dismissOutside` a click beside the
// dialog closes it (a popup). Call it before or after the content is laid out.
void frameDialog(QDialog* dialog, bool dismissOutside = false);

// The shadow margin of a framed dialog, in logical pixels.
int dialogShadowMargin();

// Places a dialog in the middle of a window.
void centreDialogOn(QDialog* dialog, QWidget* window);

} // namespace qm
