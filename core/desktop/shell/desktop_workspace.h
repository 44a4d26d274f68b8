#pragma once

#include "core/desktop/shell/desktop_workspace_controller.h"

#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QColor>
#include <QWidget>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace qm {

class DesktopTaskbar;
class DesktopWindowFrame;

// The title bar of a panel window: drag to move, double click to maximise.
class DesktopTitleBar : public QWidget {
    Q_OBJECT
public:
    DesktopTitleBar(DesktopWorkspaceController* controller, int id, const QString& title, QWidget* parent);
    void setActive(bool active, bool maximised);
    bool active() const { return active_; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void retranslate();
    void paintLook(double t);
    void paintButtons();
    QSize area() const;
    QPointer<DesktopWorkspaceController> controller_;
    int id_;
    QLabel* title_;
    QToolButton* minimise_;
    QToolButton* maximise_;
    QToolButton* close_;
    QVariantAnimation* look_ = nullptr;
    bool active_ = false;
    bool maximised_ = true;
    QColor iconColour_;
    bool dragging_ = false;
    QPoint last_;
};

// One panel window: title bar, divider and the panel's view, with resize handles.
class DesktopWindowFrame : public QFrame {
    Q_OBJECT
public:
    // `kept`: the view of the window's previous frame, taken over instead of built.
    DesktopWindowFrame(DesktopWorkspaceController* controller, const DesktopWindow& window, QWidget* parent,
                       QWidget* kept = nullptr);

    int windowId() const { return id_; }
    // The window's generation its view was built for.
    int generation() const { return generation_; }
    QWidget* view() const { return view_; }
    DesktopTitleBar* titleBar() const { return titleBar_; }
    // Places and styles the frame for the window's current state.
    void apply(const DesktopWindow& window, bool focused, QSize area);
    // Whether the keyboard focus is inside this window.
    bool scopeHasFocus() const;
    void focusIntoScope();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void placeHandles();
    QPointer<DesktopWorkspaceController> controller_;
    int id_;
    int generation_;
    DesktopTitleBar* titleBar_;
    QWidget* view_ = nullptr;
    QList<QWidget*> handles_;
};

// The right-hand region of the shell: the main view under the panel windows,
// and the taskbar while any window exists. Escape closes the focused window.
class DesktopWorkspace : public QWidget {
    Q_OBJECT
public:
    DesktopWorkspace(DesktopWorkspaceController* controller, QWidget* parent = nullptr);
    ~DesktopWorkspace() override;

    // Replaces the main view (the old one is deleted).
    void setMainView(QWidget* view);
    QWidget* mainView() const { return mainView_; }
    DesktopWorkspaceController* controller() const { return controller_; }
    QWidget* windowArea() const { return area_; }
    QSize windowAreaSize() const;
    DesktopWindowFrame* frameFor(int id) const { return frames_.value(id); }
    DesktopTaskbar* taskbar() const { return taskbar_; }
    // The controller of the workspace that holds `w`, for views inside it; nullptr outside.
    static DesktopWorkspaceController* controllerOf(const QWidget* w);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void layoutParts();
    void syncKeyboardFocus(DesktopWindowFrame* frame, const DesktopWindow& w);

    QPointer<DesktopWorkspaceController> controller_;
    QWidget* area_;
    QWidget* mainView_ = nullptr;
    DesktopTaskbar* taskbar_;
    QMap<int, DesktopWindowFrame*> frames_;
    // The window area of the last layout, to follow it when it shrinks.
    QSize laidArea_;
    bool shownOnce_ = false;
};

} // namespace qm
