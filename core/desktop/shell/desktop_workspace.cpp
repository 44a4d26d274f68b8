#include "core/desktop/shell/desktop_workspace.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/shell/desktop_taskbar.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/focus/focus_trace.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/panel_failed/panel_failed.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace qm {

namespace desktop_workspace_detail {
namespace {

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// An invisible strip over a frame edge or corner that resizes the window.
class ResizeHandle : public QWidget {
public:
    ResizeHandle(DesktopWorkspaceController* c, int id, ResizeEdges edges, Qt::CursorShape cursor, QWidget* parent)
        : QWidget(parent), controller_(c), id_(id), edges_(edges) {
        setCursor(cursor);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    ResizeEdges edges() const { return edges_; }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        last_ = e->globalPosition().toPoint();
        dragging_ = true;
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!dragging_ || !controller_) return;
        const QPoint now = e->globalPosition().toPoint();
        const QPoint delta = now - last_;
        last_ = now;
        auto* ws = qobject_cast<DesktopWorkspace*>(parentWidget()->parentWidget()->parentWidget());
        const QSize area = ws ? ws->windowAreaSize() : parentWidget()->parentWidget()->size();
        controller_->resizeBy(id_, delta, area, edges_);
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

private:
    QPointer<DesktopWorkspaceController> controller_;
    int id_;
    ResizeEdges edges_;
    bool dragging_ = false;
    QPoint last_;
};

QToolButton* titleButton(QWidget* parent, const QString& name) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setFixedSize(30, 26);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// What the user typed into a panel, carried into the same panel built again:
// line and text fields matched by their object names.
void carryTypedText(QWidget* from, QWidget* to) {
    if (!from || !to) return;
    for (auto* edit : from->findChildren<QLineEdit*>()) {
        if (edit->objectName().isEmpty() || edit->text().isEmpty()) continue;
        const auto twins = to->findChildren<QLineEdit*>(edit->objectName());
        if (twins.size() == 1 && twins.first()->text() != edit->text()) twins.first()->setText(edit->text());
    }
    for (auto* edit : from->findChildren<QPlainTextEdit*>()) {
        if (edit->objectName().isEmpty() || edit->toPlainText().isEmpty()) continue;
        const auto twins = to->findChildren<QPlainTextEdit*>(edit->objectName());
        if (twins.size() == 1 && twins.first()->toPlainText() != edit->toPlainText())
            twins.first()->setPlainText(edit->toPlainText());
    }
}

} // namespace
} // namespace desktop_workspace_detail

using namespace desktop_workspace_detail;

// ---- title bar ----

DesktopTitleBar::DesktopTitleBar(DesktopWorkspaceController* controller, int id, const QString& title, QWidget* parent)
    : QWidget(parent), controller_(controller), id_(id) {
    setObjectName(QStringLiteral("mdiTitleBar-") + QString::number(id));
    setFixedHeight(WorkspaceGeometry::kTitleBarHeight);
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 4, 0);
    row->setSpacing(2);
    title_ = new QLabel(this);
    title_->setObjectName(DesktopWorkspaceController::mdiTitleKey(id));
    title_->setTextFormat(Qt::PlainText);
    title_->setText(title);
    title_->setMinimumWidth(20);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title_, 1);
    minimise_ = titleButton(this, QStringLiteral("mdiMinimise-") + QString::number(id));
    maximise_ = titleButton(this, QStringLiteral("mdiMaximise-") + QString::number(id));
    close_ = titleButton(this, QStringLiteral("mdiClose-") + QString::number(id));
    row->addWidget(minimise_);
    row->addWidget(maximise_);
    row->addWidget(close_);
    QPointer<DesktopWorkspaceController> c = controller_;
    connect(minimise_, &QToolButton::clicked, this, [c, id] {
        if (c) c->minimize(id);
    });
    connect(maximise_, &QToolButton::clicked, this, [this, c, id] {
        if (c) c->toggleMaximize(id, area());
    });
    connect(close_, &QToolButton::clicked, this, [c, id] {
        if (c) c->close(id);
    });
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { retranslate(); });
    setActive(false, true);
}

void DesktopTitleBar::retranslate() {
    const auto& l10n = AppLocalizations::current();
    minimise_->setToolTip(l10n.text("desktopMinimise"));
    maximise_->setToolTip(maximised_ ? l10n.text("desktopRestore") : l10n.text("desktopMaximise"));
    close_->setToolTip(l10n.text("desktopCloseEsc"));
}

void DesktopTitleBar::paintLook(double t) {
    auto mix = [t](const QColor& a, const QColor& b) {
        return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                                a.blueF() + (b.blueF() - a.blueF()) * t);
    };
    const QColor bg = mix(DesktopTheme::titleBarInactive, DesktopTheme::accent);
    const QColor fg = mix(DesktopTheme::text, DesktopTheme::onAccent);
    QColor hover = DesktopTheme::onAccent;
    hover.setAlpha(60);
    DesktopTheme::apply(this, DesktopTheme::Role::windowTitleBar, {.colour = bg, .second = fg, .third = hover});
    iconColour_ = fg;
    paintButtons();
}

void DesktopTitleBar::setActive(bool active, bool maximised) {
    const bool first = !look_;
    if (first) {
        look_ = new QVariantAnimation(this);
        look_->setDuration(150);
        look_->setEasingCurve(QEasingCurve::OutCubic);
        connect(look_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { paintLook(v.toDouble()); });
    }
    if (first) {
        paintLook(active ? 1.0 : 0.0);
    } else if (active != active_) {
        // The colours move between the two looks whenever the window gains or loses focus.
        const double from =
            look_->state() == QAbstractAnimation::Running ? look_->currentValue().toDouble() : (active_ ? 1.0 : 0.0);
        look_->stop();
        look_->setStartValue(from);
        look_->setEndValue(active ? 1.0 : 0.0);
        look_->start();
    }
    active_ = active;
    maximised_ = maximised;
    paintButtons();
    QFont f = title_->font();
    f.setWeight(QFont::DemiBold);
    title_->setFont(f);
    retranslate();
}

void DesktopTitleBar::paintButtons() {
    minimise_->setIcon(AppIcons::icon(QStringLiteral("minimize"), iconColour_, QStyle::SP_TitleBarMinButton));
    maximise_->setIcon(maximised_
                           ? AppIcons::icon(QStringLiteral("filter_none"), iconColour_, QStyle::SP_TitleBarNormalButton)
                           : AppIcons::icon(QStringLiteral("crop_square"), iconColour_, QStyle::SP_TitleBarMaxButton));
    close_->setIcon(AppIcons::icon(QStringLiteral("close"), iconColour_, QStyle::SP_TitleBarCloseButton));
}

QSize DesktopTitleBar::area() const {
    for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
        if (auto* ws = qobject_cast<DesktopWorkspace*>(p)) return ws->windowAreaSize();
    }
    return parentWidget() ? parentWidget()->size() : QSize();
}

void DesktopTitleBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        dragging_ = true;
        last_ = e->globalPosition().toPoint();
    }
    QWidget::mousePressEvent(e);
}

void DesktopTitleBar::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_ || !controller_) return;
    const QPoint now = e->globalPosition().toPoint();
    const QPoint delta = now - last_;
    last_ = now;
    if (!delta.isNull()) controller_->moveBy(id_, delta, area());
}

void DesktopTitleBar::mouseReleaseEvent(QMouseEvent* e) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(e);
}

void DesktopTitleBar::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && controller_) controller_->toggleMaximize(id_, area());
}

// ---- window frame ----

DesktopWindowFrame::DesktopWindowFrame(DesktopWorkspaceController* controller, const DesktopWindow& window,
                                       QWidget* parent, QWidget* kept)
    : QFrame(parent), controller_(controller), id_(window.id), generation_(window.generation) {
    setObjectName(QStringLiteral("mdiWindow-") + QString::number(window.id));
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    titleBar_ = new DesktopTitleBar(controller, window.id, window.title, this);
    column->addWidget(titleBar_);
    column->addWidget(DesktopTheme::divider(false, this));
    QWidget* view = kept;
    if (!view) {
        PanelBuilder build = window.builder;
        view = guardedBuild([build]() -> QWidget* { return build ? build() : new QWidget; }, nullptr);
        if (!view) view = new QWidget;
        if (window.phoneFrame) view = new DesktopPhoneFrame(view);
    }
    view->setParent(this);
    // A view taken from another frame is hidden by the move.
    if (kept) view->show();
    view_ = view;
    column->addWidget(view_, 1);

    struct H {
        ResizeEdges e;
        Qt::CursorShape c;
    };
    const H hs[] = {
        {{false, true, false, false}, Qt::SizeHorCursor},  {{false, false, true, false}, Qt::SizeHorCursor},
        {{false, false, false, true}, Qt::SizeVerCursor},  {{true, false, false, false}, Qt::SizeVerCursor},
        {{false, true, false, true}, Qt::SizeFDiagCursor}, {{false, false, true, true}, Qt::SizeBDiagCursor},
        {{true, true, false, false}, Qt::SizeBDiagCursor}, {{true, false, true, false}, Qt::SizeFDiagCursor},
    };
    for (const H& h : hs) handles_ << new ResizeHandle(controller, window.id, h.e, h.c, this);
}

void DesktopWindowFrame::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    placeHandles();
}

void DesktopWindowFrame::placeHandles() {
    const int w = width();
    const int h = height();
    for (QWidget* hw : handles_) {
        const ResizeEdges e = static_cast<ResizeHandle*>(hw)->edges();
        const int corners = (e.left || e.right) + (e.top || e.bottom);
        QRect r;
        if (corners == 2) {
            r = QRect(e.left ? 0 : w - 12, e.top ? 0 : h - 12, 12, 12);
        } else if (e.left || e.right) {
            r = QRect(e.left ? 0 : w - 6, 6, 6, h - 12);
        } else {
            r = QRect(6, e.top ? 0 : h - 6, w - 12, 6);
        }
        hw->setGeometry(r);
        hw->raise();
    }
}

void DesktopWindowFrame::apply(const DesktopWindow& window, bool focused, QSize area) {
    if (window.maximised)
        setGeometry(QRect(QPoint(0, 0), area));
    else
        setGeometry(window.frame);
    setVisible(!window.minimised);
    for (QWidget* h : handles_) h->setVisible(!window.maximised);
    const QColor outline = focused ? DesktopTheme::accent : DesktopTheme::strongOutline;
    const int radius = window.maximised ? 0 : DesktopTheme::radiusM;
    DesktopTheme::apply(this, DesktopTheme::Role::card, {.name = objectName(), .second = outline, .size = radius});
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
    if (!window.maximised) {
        if (!shadow) {
            shadow = new QGraphicsDropShadowEffect(this);
            setGraphicsEffect(shadow);
        }
        shadow->setBlurRadius(focused ? 28 : 12);
        shadow->setOffset(0, focused ? 6 : 2);
        QColor c = DesktopTheme::shadow;
        c.setAlpha(focused ? 90 : 50);
        shadow->setColor(c);
    } else if (shadow) {
        setGraphicsEffect(nullptr);
    }
    titleBar_->setActive(focused, window.maximised);
    placeHandles();
}

bool DesktopWindowFrame::scopeHasFocus() const {
    QWidget* f = QApplication::focusWidget();
    return f && (f == this || isAncestorOf(f));
}

void DesktopWindowFrame::focusIntoScope() {
    QWidget* target = focusWidget();
    if (!target || !isAncestorOf(target) || !target->isVisible()) {
        target = nullptr;
        for (QWidget* w = view_ ? view_->nextInFocusChain() : nullptr; w && w != view_; w = w->nextInFocusChain()) {
            if (!view_->isAncestorOf(w)) break;
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                target = w;
                break;
            }
        }
    }
    (target ? target : static_cast<QWidget*>(this))->setFocus(Qt::OtherFocusReason);
}

// ---- workspace ----

DesktopWorkspace::DesktopWorkspace(DesktopWorkspaceController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("desktopWorkspace"));
    setFocusPolicy(Qt::StrongFocus);
    area_ = new QWidget(this);
    area_->setObjectName(QStringLiteral("desktopWindowArea"));
    taskbar_ = new DesktopTaskbar(controller, this);
    taskbar_->hide();
    connect(controller_, &DesktopWorkspaceController::changed, this, &DesktopWorkspace::sync);
    qApp->installEventFilter(this);
}

DesktopWorkspace::~DesktopWorkspace() { qApp->removeEventFilter(this); }

DesktopWorkspaceController* DesktopWorkspace::controllerOf(const QWidget* w) {
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (auto* ws = qobject_cast<const DesktopWorkspace*>(p)) return ws->controller();
    }
    return nullptr;
}

void DesktopWorkspace::setMainView(QWidget* view) {
    if (mainView_) mainView_->deleteLater();
    mainView_ = view;
    if (mainView_) {
        mainView_->setParent(area_);
        mainView_->setGeometry(QRect(QPoint(0, 0), area_->size()));
        mainView_->show();
        mainView_->lower();
    }
}

QSize DesktopWorkspace::windowAreaSize() const {
    return WorkspaceGeometry::windowArea(size(), controller_ && !controller_->isEmpty());
}

void DesktopWorkspace::layoutParts() {
    const QSize a = windowAreaSize();
    area_->setGeometry(QRect(QPoint(0, 0), a));
    if (mainView_) mainView_->setGeometry(QRect(QPoint(0, 0), a));
    const bool bar = controller_ && !controller_->isEmpty();
    taskbar_->setVisible(bar);
    if (bar) taskbar_->setGeometry(0, height() - DesktopTaskbar::kHeight, width(), DesktopTaskbar::kHeight);
}

void DesktopWorkspace::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    sync();
}

void DesktopWorkspace::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (shownOnce_) return;
    shownOnce_ = true;
    FocusTrace::start();
    setFocus(Qt::OtherFocusReason);
}

void DesktopWorkspace::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        if (controller_) controller_->closeFocused();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

bool DesktopWorkspace::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && controller_) {
        auto* w = static_cast<QWidget*>(watched);
        if (area_->isAncestorOf(w)) {
            for (QWidget* p = w; p && p != area_; p = p->parentWidget()) {
                if (auto* frame = qobject_cast<DesktopWindowFrame*>(p)) {
                    const int id = frame->windowId();
                    if (controller_->focusedId() != id) controller_->focus(id);
                    break;
                }
            }
        }
    }
    return false;
}

void DesktopWorkspace::sync() {
    if (!controller_) return;
    layoutParts();
    {
        // A shrinking area takes the windows with it; the controller's
        // notice runs this again with the frames it kept inside.
        const QSize now = windowAreaSize();
        const QSize before = laidArea_;
        if (!now.isEmpty()) laidArea_ = now;
        if (!before.isEmpty() && !now.isEmpty() && (now.width() < before.width() || now.height() < before.height()) &&
            controller_->keepInside(before, now))
            return;
    }
    const auto windows = controller_->windows();
    // Drop the frames of closed windows.
    for (auto it = frames_.begin(); it != frames_.end();) {
        const int id = it.key();
        const bool alive =
            std::any_of(windows.begin(), windows.end(), [id](const DesktopWindow& w) { return w.id == id; });
        if (!alive) {
            DesktopWindowFrame* f = it.value();
            const bool hadFocus = f->scopeHasFocus();
            f->hide();
            f->setObjectName(QString());
            f->deleteLater();
            it = frames_.erase(it);
            if (hadFocus) setFocus(Qt::OtherFocusReason);
        } else {
            ++it;
        }
    }
    const QSize a = windowAreaSize();
    const auto focused = controller_->focusedId();
    for (const DesktopWindow& w : windows) {
        DesktopWindowFrame* f = frames_.value(w.id);
        DesktopWindowFrame* old = nullptr;
        if (f && f->generation() != w.generation) {
            // Built again in the new language; the old frame goes once its events are done.
            old = f;
            f = nullptr;
        }
        if (!f) {
            // A window that keeps its view moves it into the new frame.
            QWidget* kept = old && w.keepsView ? old->view() : nullptr;
            f = new DesktopWindowFrame(controller_, w, area_, kept);
            frames_.insert(w.id, f);
        }
        if (old) {
            if (!w.keepsView) desktop_workspace_detail::carryTypedText(old->view(), f->view());
            const bool hadFocus = old->scopeHasFocus();
            old->hide();
            old->setObjectName(QString());
            old->deleteLater();
            if (hadFocus) setFocus(Qt::OtherFocusReason);
        }
        // A window that goes to the taskbar hands the keyboard focus back to the workspace.
        if (w.minimised && f->isVisible() && f->scopeHasFocus()) setFocus(Qt::OtherFocusReason);
        f->apply(w, focused && *focused == w.id, a);
        f->raise();
    }
    for (const DesktopWindow& w : windows) syncKeyboardFocus(frames_.value(w.id), w);
    taskbar_->sync();
}

void DesktopWorkspace::syncKeyboardFocus(DesktopWindowFrame* frame, const DesktopWindow& w) {
    if (!frame) return;
    const bool wanted = controller_->focusedId() == w.id && !w.minimised;
    QWidget* child = frame->focusWidget();
    FocusTrace::note(QStringLiteral("sync id=") + QString::number(w.id) + QStringLiteral(" \"") + w.title +
                     QStringLiteral("\" want=") + boolText(wanted) + QStringLiteral(" scopeHas=") +
                     boolText(frame->scopeHasFocus()) + QStringLiteral(" scopeChild=") +
                     (child ? QString::fromLatin1(child->metaObject()->className()) : QStringLiteral("null")));
    if (wanted == frame->scopeHasFocus()) return;
    QPointer<DesktopWindowFrame> f(frame);
    QPointer<DesktopWorkspace> self(this);
    const int id = w.id;
    QTimer::singleShot(0, this, [f, self, id] {
        if (!f || !self || !self->controller_) return;
        const DesktopWindow* now = self->controller_->find(id);
        if (!now) return;
        const bool want = self->controller_->focusedId() == id && !now->minimised;
        const bool has = f->scopeHasFocus();
        FocusTrace::note(QStringLiteral("sync-pfc id=") + QString::number(id) + QStringLiteral(" want=") +
                         boolText(want) + QStringLiteral(" scopeHas=") + boolText(has));
        if (want == has) return;
        if (want)
            f->focusIntoScope();
        else
            self->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace qm
