#include "core/desktop/theme/screen_scaling.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace qm {

namespace screen_scaling_detail {
namespace {

// What a widget's screen gave it, and what it shows now.
constexpr const char* kBaseFont = "qmTextBase";
constexpr const char* kShownFont = "qmTextShown";

bool sameSize(const QFont& a, const QFont& b) {
    if (a.pixelSize() > 0 || b.pixelSize() > 0) return a.pixelSize() == b.pixelSize();
    return qFuzzyCompare(a.pointSizeF(), b.pointSizeF());
}

} // namespace
} // namespace screen_scaling_detail

ScreenScaling::ScreenScaling(QObject* parent)
    : QObject(parent), window_(ScreenScale::kDesignWidth, ScreenScale::kDesignHeight) {}

void ScreenScaling::setWindowSize(const QSizeF& size) {
    if (size.isEmpty() || size == window_) return;
    const QSizeF before = display();
    window_ = size;
    tell(before);
}

void ScreenScaling::phoneFrameOpened() {
    const QSizeF before = display();
    ++frames_;
    tell(before);
}

void ScreenScaling::phoneFrameClosed() {
    if (frames_ == 0) return;
    const QSizeF before = display();
    --frames_;
    tell(before);
}

QSizeF ScreenScaling::display() const {
    // The frame gives its views a 420-pixel display as high as the window.
    if (frames_ > 0) return {kPhoneDisplayWidth, window_.height()};
    return window_;
}

void ScreenScaling::tell(const QSizeF& before) {
    if (display() != before) emit changed();
}

ScreenScaling* ScreenScaling::of(const QWidget* w) {
    if (!w) return nullptr;
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (auto* s = p->findChild<ScreenScaling*>(QString(), Qt::FindDirectChildrenOnly)) return s;
    // A window of its own (a frame opened as a top-level window): the application's.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == w->window()) continue;
        if (auto* s = top->findChild<ScreenScaling*>()) return s;
    }
    return nullptr;
}

ScaledTexts::ScaledTexts(QWidget* root) : QObject(root), root_(root) {}

ScaledTexts::~ScaledTexts() = default;

QFont ScaledTexts::scaledFont(const QFont& base, double factor) {
    QFont f = base;
    if (base.pixelSize() > 0)
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(base.pixelSize() * factor))));
    else if (base.pointSizeF() > 0)
        f.setPointSizeF(base.pointSizeF() * factor);
    return f;
}

void ScaledTexts::setFactor(double factor) {
    if (!root_ || !(factor > 0)) return;
    const bool first = !root_->property(screen_scaling_detail::kShownFont).isValid();
    if (!first && qFuzzyCompare(factor, factor_)) return;
    factor_ = factor;
    adopt(root_);
}

void ScaledTexts::adopt(QWidget* w) {
    if (!w) return;
    if (w->property("qmScaledTexts").value<QObject*>() != this) {
        w->setProperty("qmScaledTexts", QVariant::fromValue<QObject*>(this));
        w->installEventFilter(this);
    }
    // Parents first: a child's size may be the one its parent lends it.
    apply(w);
    const QList<QWidget*> children = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) adopt(child);
}

void ScaledTexts::apply(QWidget* w) {
    using namespace screen_scaling_detail;
    // Every widget is given its font: with a style sheet a widget keeps the
    // font it was polished with instead of following its parent's.
    const QFont now = w->font();
    const QVariant shown = w->property(kShownFont);
    const QVariant base = w->property(kBaseFont);
    QFont from = now;
    if (shown.isValid() && base.isValid() && now == shown.value<QFont>()) {
        from = base.value<QFont>();
    } else if (shown.isValid() && base.isValid() && sameSize(now, shown.value<QFont>())) {
        // Only what it inherits changed: its size stays the base's.
        setSizeOf(from, base.value<QFont>());
    } else if (const QWidget* lender = fontLender(w); lender && sameSize(now, lender->font())) {
        // No size of its own (inherited, or a font of a weight only): the
        // size is the one its parent lends, whose base is known.
        setSizeOf(from, lender->property(kBaseFont).value<QFont>());
    }
    // Otherwise its screen gave it a new font: the new base.
    const QFont scaled = scaledFont(from, factor_);
    w->setProperty(kBaseFont, from);
    w->setProperty(kShownFont, scaled);
    if (now == scaled && w->testAttribute(Qt::WA_SetFont)) return;
    const bool was = applying_;
    applying_ = true;
    w->setFont(scaled);
    // What the widget resolved it to is what it shows.
    w->setProperty(kShownFont, w->font());
    applying_ = was;
}

const QWidget* ScaledTexts::fontLender(const QWidget* w) const {
    if (w == root_ || w->isWindow()) return nullptr;
    const QWidget* parent = w->parentWidget();
    return parent && parent->property(screen_scaling_detail::kBaseFont).isValid() ? parent : nullptr;
}

void ScaledTexts::setSizeOf(QFont& font, const QFont& sizeFrom) {
    if (sizeFrom.pixelSize() > 0)
        font.setPixelSize(sizeFrom.pixelSize());
    else if (sizeFrom.pointSizeF() > 0)
        font.setPointSizeF(sizeFrom.pointSizeF());
}

bool ScaledTexts::eventFilter(QObject* watched, QEvent* event) {
    if (!applying_ && root_) {
        if (event->type() == QEvent::ChildPolished) {
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) adopt(child);
        } else if (event->type() == QEvent::FontChange) {
            if (auto* w = qobject_cast<QWidget*>(watched)) apply(w);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qm
