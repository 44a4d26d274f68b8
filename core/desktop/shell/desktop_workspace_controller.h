#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace qm {

// Builds a panel's view; the window takes ownership of the result.
using PanelBuilder = std::function<QWidget*()>;

// One panel window of the workspace.
struct DesktopWindow {
    int id = 0;
    // Fixed when the window opens.
    QString title;
    PanelBuilder builder;
    bool phoneFrame = false;
    // Position and size when not maximised (kept while maximised).
    QRect frame;
    bool maximised = true;
    bool minimised = false;
    // Raised when the view must be built again (a change of language).
    int generation = 0;
    // The view is built once and kept through a change of language (a
    // terminal stays on the router it was opened for).
    bool keepsView = false;

    static QSize minimumSize() { return {360, 240}; }
};

// Which edges a resize drag moves.
struct ResizeEdges {
    bool bottom = false;
    bool left = false;
    bool right = false;
    bool top = false;
};

// The geometry rules of panel windows, without widgets.
struct WorkspaceGeometry {
    static constexpr int kTaskbarHeight = 38;
    static constexpr int kTitleBarHeight = 36;

    // 72 % x 80 % of the workspace, within 480-1100 x 360-900.
    static QSize defaultWindowSize(QSize workspace);
    // (d, d) with d = 24 + 28 k, wrapping k modulo 6 when the window would stick out.
    static QPoint cascadeOffset(QSize workspace, QSize window, int visibleWindows);
    // Keeps 80 px of the window inside horizontally and the title bar inside vertically.
    static QRect clamp(QRect frame, QSize area);
    // Moves the dragged edges, keeps the 360 x 240 minimum, then clamps.
    static QRect resize(QRect frame, QPoint offset, QSize area, ResizeEdges edges);
    // Keeps the whole window inside the area: no larger than the area (nor
    // smaller than the minimum), moved in by the edges that stick out.
    static QRect fit(QRect frame, QSize area);
    // The area the windows use: the workspace less the taskbar when it is shown.
    static QSize windowArea(QSize workspace, bool anyWindow);
};

// The window list of the desktop shell: stacking order, focus, frames and states.
// Notifies through changed() after every change.
class DesktopWorkspaceController : public QObject {
    Q_OBJECT
public:
    explicit DesktopWorkspaceController(QObject* parent = nullptr);
    ~DesktopWorkspaceController() override;

    static QSize defaultWorkspace() { return {1200, 800}; }

    DesktopWindow open(PanelBuilder builder, bool phoneFrame, std::optional<QSize> size, const QString& title,
                       QSize workspace = defaultWorkspace());
    void focus(int id);
    void close(int id);
    void closeFocused();
    void minimize(int id);
    void minimizeAll();
    // Restoring with the window area given fits the frame into it.
    void toggleMaximize(int id, std::optional<QSize> area = std::nullopt);
    void moveBy(int id, QPoint offset, QSize area);
    void resizeBy(int id, QPoint offset, QSize area, ResizeEdges edges);
    // After the window area shrank from `before` to `now`: a frame that lay
    // whole inside stays whole inside, the others are clamped. True (and
    // notified) when a frame moved.
    bool keepInside(QSize before, QSize now);
    // Has every window's view built again in the language in use, keeping
    // titles, frames, states and stacking order.
    void retranslate();
    void setKeepsView(int id, bool keeps);

    // Copies, in stacking order (last on top) and in opening order.
    std::vector<DesktopWindow> windows() const { return windows_; }
    std::vector<DesktopWindow> windowsInOpenOrder() const;
    std::optional<int> focusedId() const { return focused_; }
    const DesktopWindow* find(int id) const;
    bool isEmpty() const { return windows_.empty(); }
    // True while a window that is maximised and not minimised covers the main view.
    bool mainViewCovered() const;

    // Empties the list and ends notifications.
    void dispose();

    // "mdiTitle-<id>", the key of a window's title text.
    static QString mdiTitleKey(int id);

signals:
    void changed();

private:
    int indexOf(int id) const;
    std::optional<int> topmostVisible(int excluding) const;
    void notify();

    std::vector<DesktopWindow> windows_;
    int nextId_ = 1;
    std::optional<int> focused_;
    bool disposed_ = false;
};

} // namespace qm
