#pragma once

class QLineEdit;
class QToolButton;

namespace qm {

// Puts a small button (a password's reveal toggle) inside the right end of a
// text field: the button becomes the field's child, the text keeps clear of
// it, and it follows the field's size.
void placeInside(QLineEdit* edit, QToolButton* button);

// The one mask character of password fields, with smart quotes and dashes off.
void usePasswordMask(QLineEdit* edit);

} // namespace qm
