#pragma once

// What a screen that rebuilds on every notification keeps across a rebuild:
// the reader's place in its scroll area and the keyboard focus.

#include <QString>

class QAbstractScrollArea;
class QScrollArea;
class QWidget;

namespace qm {

// Puts `content` into `scroll` in place of what it held, at the same place.
// The old content leaves the window tree at once and is deleted later: the
// rebuild may run inside one of its events.
void replaceScrolledContent(QScrollArea* scroll, QWidget* content);

// Puts `scroll` (a scroll area, a table) back at `down` from the top, once
// more after its content is laid out when it cannot reach that far yet
// (unless it was moved meanwhile).
void keepScrollPlace(QAbstractScrollArea* scroll, int down);

// The keyboard focus inside a screen, taken before a rebuild and given back
// after it to the new widget of the same object name (with a line edit's
// cursor and selection).
class KeptFocus {
public:
    explicit KeptFocus(const QWidget* root);
    void restore(QWidget* root) const;
    const QString& name() const { return name_; }

private:
    QString name_;
    int cursor_ = -1;
    int selectionStart_ = -1;
    int selectionLength_ = 0;
};

} // namespace qm
