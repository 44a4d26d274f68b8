/*
 * Keeps the panel windows as plain data, without widgets, and computes where their frames may lie.
 * The order of windows_ is the stacking order, last on top, while focused_ holds the id of the
 * focused window, or nothing. An operation such as moveBy() looks the window up by id, ignores an
 * unknown id, passes the new frame through the WorkspaceGeometry rules and ends in notify(), which
 * emits changed() until dispose() has run. Listeners get no details with the signal and read the
 * state back through the accessors.
 */
#include "core/desktop/shell/desktop_workspace_controller.h"

#include "core/widgets/focus/focus_trace.h"

#include <algorithm>
#include <cmath>

namespace qm {

// A 1200 x 800 workspace gives 864 x 640. The lower limits hold even in a smaller workspace: 500 x
// 300 gives 480 x 360, taller than the workspace itself.
QSize WorkspaceGeometry::defaultWindowSize(QSize workspace) {
    const int w = static_cast<int>(std::lround(std::clamp(0.72 * workspace.width(), 480.0, 1100.0)));
    const int h = static_cast<int>(std::lround(std::clamp(0.8 * workspace.height(), 360.0, 900.0)));
    return {w, h};
}

// With a 1200 x 800 workspace and an 864 x 640 window, k = 4 gives 136; k = 6 would give 192, and
// 640 + 192 exceeds 800, so it wraps to 24. Below k = 6 the modulo changes nothing, so a large
// window can still stick out.
QPoint WorkspaceGeometry::cascadeOffset(QSize workspace, QSize window, int visibleWindows) {
    const int k = visibleWindows;
    int d = 24 + 28 * k;
    if (window.width() + d > workspace.width() || window.height() + d > workspace.height()) d = 24 + 28 * (k % 6);
    return {d, d};
}

// Only the position changes, never the size. A 400 wide window in a 1000 wide area may have its
// left edge from -320 to 920.
QRect WorkspaceGeometry::clamp(QRect frame, QSize area) {
    const int w = frame.width();
    // The lower bound wins when the area is too small for both.
    const int left = std::max(80 - w, std::min(frame.left(), area.width() - 80));
    const int top = std::max(0, std::min(frame.top(), area.height() - kTitleBarHeight));
    return QRect(QPoint(left, top), frame.size());
}

QRect WorkspaceGeometry::resize(QRect frame, QPoint offset, QSize area, ResizeEdges edges) {
    int left = frame.left();
    int top = frame.top();
    // Computed as left + width because QRect::right() is one less than that for historical
    // reasons; the differences below are then true sizes.
    int right = left + frame.width();
    int bottom = top + frame.height();
    if (edges.left) left += offset.x();
    if (edges.right) right += offset.x();
    if (edges.top) top += offset.y();
    if (edges.bottom) bottom += offset.y();
    const QSize min = DesktopWindow::minimumSize();
    // The dragged edge gives way and the opposite one stays put. Dragging the left edge of a
    // window spanning 100 to 500 by +100 would leave 300, so left goes back to 140.
    if (right - left < min.width()) {
        if (!edges.left)
            right = left + min.width();
        else
            left = right - min.width();
    }
    if (bottom - top < min.height()) {
        if (!edges.top)
            bottom = top + min.height();
        else
            top = bottom - min.height();
    }
    return clamp(QRect(QPoint(left, top), QSize(right - left, bottom - top)), area);
}

QRect WorkspaceGeometry::fit(QRect frame, QSize area) {
    const QSize min = DesktopWindow::minimumSize();
    // The size is settled first, since the position limits below depend on it. A 400 wide frame at
    // 900 in a 1000 wide area keeps its width and moves to 600.
    const int w = std::max(min.width(), std::min(frame.width(), area.width()));
    const int h = std::max(min.height(), std::min(frame.height(), area.height()));
    // The top left corner wins when the area is smaller than the minimum.
    const int left = std::max(0, std::min(frame.left(), area.width() - w));
    const int top = std::max(0, std::min(frame.top(), area.height() - h));
    return {left, top, w, h};
}

QSize WorkspaceGeometry::windowArea(QSize workspace, bool anyWindow) {
    if (!anyWindow) return workspace;
    return {workspace.width(), std::max(0, workspace.height() - kTaskbarHeight)};
}

DesktopWorkspaceController::DesktopWorkspaceController(QObject* parent) : QObject(parent) {}

DesktopWorkspaceController::~DesktopWorkspaceController() { dispose(); }

QString DesktopWorkspaceController::mdiTitleKey(int id) { return QStringLiteral("mdiTitle-") + QString::number(id); }

int DesktopWorkspaceController::indexOf(int id) const {
    for (int i = 0; i < static_cast<int>(windows_.size()); ++i) {
        if (windows_[static_cast<size_t>(i)].id == id) return i;
    }
    return -1;
}

// The pointer leads into windows_, so it must not be held across a call that adds, removes or
// restacks windows.
const DesktopWindow* DesktopWorkspaceController::find(int id) const {
    const int i = indexOf(id);
    return i < 0 ? nullptr : &windows_[static_cast<size_t>(i)];
}

std::optional<int> DesktopWorkspaceController::topmostVisible(int excluding) const {
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if (it->id != excluding && !it->minimised) return it->id;
    }
    return std::nullopt;
}

void DesktopWorkspaceController::notify() {
    if (!disposed_) emit changed();
}

DesktopWindow DesktopWorkspaceController::open(PanelBuilder builder, bool phoneFrame, std::optional<QSize> size,
                                               const QString& title, QSize workspace) {
    const QSize s = size ? *size : WorkspaceGeometry::defaultWindowSize(workspace);
    // Counted before the new window joins the list, so the first one gets k = 0; minimised windows
    // take no cascade step.
    const int visible = static_cast<int>(
        std::count_if(windows_.begin(), windows_.end(), [](const DesktopWindow& w) { return !w.minimised; }));
    const QPoint offset = WorkspaceGeometry::cascadeOffset(workspace, s, visible);
    DesktopWindow w;
    w.id = nextId_++;
    w.title = title;
    w.builder = std::move(builder);
    w.phoneFrame = phoneFrame;
    w.frame = QRect(offset, s);
    // The window starts maximised; the cascaded frame is what it returns to when first restored.
    w.maximised = true;
    w.minimised = false;
    windows_.push_back(w);
    focused_ = w.id;
    FocusTrace::note(QStringLiteral("open id=") + QString::number(w.id) + QStringLiteral(" \"") + title +
                     QStringLiteral("\" frame=") + (phoneFrame ? QStringLiteral("true") : QStringLiteral("false")));
    notify();
    // The caller gets a snapshot, which later moves or state changes do not reach.
    return w;
}

void DesktopWorkspaceController::retranslate() {
    if (disposed_ || windows_.empty()) return;
    // Windows with keepsView set are raised too; the flag is not consulted here.
    for (DesktopWindow& w : windows_) ++w.generation;
    notify();
}

// Does not emit changed(), unlike the operations that alter frames or stacking.
void DesktopWorkspaceController::setKeepsView(int id, bool keeps) {
    const int i = indexOf(id);
    if (i >= 0) windows_[static_cast<size_t>(i)].keepsView = keeps;
}

// Also brings a minimised window back. Nothing is emitted if the window is already focused,
// visible and on top.
void DesktopWorkspaceController::focus(int id) {
    const int i = indexOf(id);
    if (i < 0) return;
    // A copy, because the erase below would leave a reference pointing at the wrong element.
    DesktopWindow w = windows_[static_cast<size_t>(i)];
    if (focused_ == id && !w.minimised && i == static_cast<int>(windows_.size()) - 1) return;
    w.minimised = false;
    windows_.erase(windows_.begin() + i);
    windows_.push_back(w);
    focused_ = id;
    notify();
}

void DesktopWorkspaceController::close(int id) {
    const int i = indexOf(id);
    if (i < 0) return;
    windows_.erase(windows_.begin() + i);
    // Focus passes to the highest window still visible, or to none. The list is not restacked for
    // it, so minimised windows may lie above the focused one.
    if (focused_ == id) focused_ = topmostVisible(id);
    notify();
}

void DesktopWorkspaceController::closeFocused() {
    if (focused_) close(*focused_);
}

void DesktopWorkspaceController::minimize(int id) {
    const int i = indexOf(id);
    if (i < 0) return;
    windows_[static_cast<size_t>(i)].minimised = true;
    if (focused_ == id) focused_ = topmostVisible(id);
    notify();
}

void DesktopWorkspaceController::minimizeAll() {
    if (windows_.empty()) return;
    bool changedAny = false;
    for (auto& w : windows_) {
        if (!w.minimised) {
            w.minimised = true;
            changedAny = true;
        }
    }
    focused_.reset();
    // Silent when all windows were minimised already.
    if (changedAny) notify();
}

void DesktopWorkspaceController::toggleMaximize(int id, std::optional<QSize> area) {
    const int i = indexOf(id);
    if (i < 0) return;
    auto& w = windows_[static_cast<size_t>(i)];
    w.maximised = !w.maximised;
    // The stored frame may date from a larger area, so it is fitted on restore; without a usable
    // area it is kept as it was.
    if (!w.maximised && area && !area->isEmpty()) w.frame = WorkspaceGeometry::fit(w.frame, *area);
    if (w.minimised) w.minimised = false;
    // This may move the element within windows_, so w must not be used afterwards.
    focus(id);
    // Needed because focus() emits nothing for a window already on top, though its maximised state
    // has changed.
    notify();
}

void DesktopWorkspaceController::moveBy(int id, QPoint offset, QSize area) {
    const int i = indexOf(id);
    if (i < 0) return;
    auto& w = windows_[static_cast<size_t>(i)];
    if (w.maximised) return;
    // The offset is a step from the current, already clamped frame, not from where a drag began.
    w.frame = WorkspaceGeometry::clamp(w.frame.translated(offset), area);
    notify();
}

void DesktopWorkspaceController::resizeBy(int id, QPoint offset, QSize area, ResizeEdges edges) {
    const int i = indexOf(id);
    if (i < 0) return;
    auto& w = windows_[static_cast<size_t>(i)];
    if (w.maximised) return;
    w.frame = WorkspaceGeometry::resize(w.frame, offset, area, edges);
    notify();
}

bool DesktopWorkspaceController::keepInside(QSize before, QSize now) {
    if (now.isEmpty()) return false;
    const QRect was(QPoint(0, 0), before);
    bool moved = false;
    for (DesktopWindow& w : windows_) {
        // Tested against the old area: when the width shrinks from 1000 to 800, a 400 wide frame
        // at 500 was whole inside and moves to 400, while one at 700 already stuck out and may
        // stay there. Maximised windows have their stored frames adjusted as well.
        const QRect kept =
            was.contains(w.frame) ? WorkspaceGeometry::fit(w.frame, now) : WorkspaceGeometry::clamp(w.frame, now);
        if (kept == w.frame) continue;
        w.frame = kept;
        moved = true;
    }
    if (moved) notify();
    return moved;
}

std::vector<DesktopWindow> DesktopWorkspaceController::windowsInOpenOrder() const {
    auto copy = windows_;
    // Ids are handed out in rising order, so sorting by id gives the opening order; the copy
    // leaves the stacking untouched.
    std::sort(copy.begin(), copy.end(), [](const DesktopWindow& a, const DesktopWindow& b) { return a.id < b.id; });
    return copy;
}

bool DesktopWorkspaceController::mainViewCovered() const {
    return std::any_of(windows_.begin(), windows_.end(),
                       [](const DesktopWindow& w) { return w.maximised && !w.minimised; });
}

// Emptying the list emits nothing. The destructor calls this too, and a second call returns at
// once.
void DesktopWorkspaceController::dispose() {
    if (disposed_) return;
    windows_.clear();
    focused_.reset();
    disposed_ = true;
}

} // namespace qm
