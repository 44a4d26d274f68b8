#pragma once

#include "features/winbox_terminal/model/terminal_buffer.h"

#include <QWidget>

#include <functional>

class QScrollBar;

namespace qm {

class VtermTerminal;

// Draws the terminal's lines (scroll-back and screen), keeps its size in
// columns and rows following the widget, selects with the mouse and types
// keys into it. A key handler given by the owner sees every key first.
class TerminalView : public QWidget {
    Q_OBJECT
public:
    TerminalView(VtermTerminal& terminal, TerminalSelectionController& controller, QWidget* parent = nullptr);

    // Returns true when it took the key.
    std::function<bool(QKeyEvent*)> keyHandler;
    // A right click at a position of the view.
    std::function<void(QPoint)> secondaryTap;
    // Every pointer event over the view, before the view handles it.
    enum class Pointer { down, move, up, cancel };
    std::function<void(Pointer, QPoint)> pointer;

    QSize cellSize() const { return cell_; }
    // The buffer line shown at the top of the view.
    int firstShownLine() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* e) override;

private:
    TerminalPoint pointAt(QPoint p) const;
    // Whether the program gets this press (it asked for mouse reports; Shift
    // keeps the mouse for selecting).
    bool reportsMouse(Qt::KeyboardModifiers modifiers) const;
    void moveMouseTo(QPoint p, Qt::KeyboardModifiers modifiers);
    void fitTerminal();
    void contentChanged();

    VtermTerminal& terminal_;
    TerminalSelectionController& controller_;
    QScrollBar* scroll_;
    QSize cell_;
    int ascent_ = 0;
    bool selecting_ = false;
    TerminalPoint anchor_;
    bool follow_ = true;
    // The buttons down that the program was told of.
    Qt::MouseButtons reported_;
};

} // namespace qm
