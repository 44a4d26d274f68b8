#include "core/widgets/a11y/button_role.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QObject>
#include <QWidget>

namespace qm {

namespace button_role_detail {
namespace {

// The press of a widget announced as a button, kept as its child.
class ButtonPress final : public QObject {
public:
    explicit ButtonPress(QWidget* owner) : QObject(owner) { setObjectName(QStringLiteral("qmButtonPress")); }
    std::function<void()> press;
};

ButtonPress* pressOf(QObject* widget) {
    return widget ? widget->findChild<ButtonPress*>(QStringLiteral("qmButtonPress"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

// A button while the widget holds a press, what a plain widget is otherwise.
class ButtonRoleAccessible final : public QAccessibleWidget {
public:
    explicit ButtonRoleAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::Role role() const override {
        const ButtonPress* p = pressOf(widget());
        return p && p->press ? QAccessible::Button : QAccessibleWidget::role();
    }

    QStringList actionNames() const override {
        const ButtonPress* p = pressOf(widget());
        QStringList names = QAccessibleWidget::actionNames();
        if (p && p->press) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override {
        const ButtonPress* p = pressOf(widget());
        if (name == pressAction() && p && p->press && widget()->isEnabled()) {
            const std::function<void()> run = p->press;
            run();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

// A button with its on/off state; pressing or toggling it clicks it.
class ToggleButtonAccessible final : public QAccessibleWidget {
public:
    explicit ToggleButtonAccessible(ToggleToolButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const auto* b = static_cast<const ToggleToolButton*>(widget());
        s.checkable = true;
        s.checked = b->isChecked();
        s.pressed = b->isDown();
        return s;
    }

    QString text(QAccessible::Text t) const override {
        const QString own = QAccessibleWidget::text(t);
        if (t != QAccessible::Name || !own.isEmpty()) return own;
        return static_cast<const ToggleToolButton*>(widget())->text();
    }

    QStringList actionNames() const override { return {pressAction(), toggleAction()}; }

    void doAction(const QString& name) override {
        if ((name == pressAction() || name == toggleAction()) && widget()->isEnabled())
            static_cast<ToggleToolButton*>(widget())->click();
    }
};

// Asked for every object of the program: only our own widget classes are
// looked at (another library's objects are not touched at all).
QAccessibleInterface* buttonRoleFactory(const QString& className, QObject* object) {
    if (!object || !className.startsWith(QLatin1String("qm::"))) return nullptr;
    if (className == QLatin1String("qm::ToggleToolButton"))
        return new ToggleButtonAccessible(static_cast<ToggleToolButton*>(object));
    if (!object->isWidgetType() || !pressOf(object)) return nullptr;
    return new ButtonRoleAccessible(static_cast<QWidget*>(object));
}

void installButtonRoles() {
    // Qt keeps the factory for the run.
    static const bool installed = [] {
        QAccessible::installFactory(&buttonRoleFactory);
        return true;
    }();
    (void)installed;
}

} // namespace
} // namespace button_role_detail

void announceAsButton(QWidget* widget, std::function<void()> press) {
    if (!widget) return;
    button_role_detail::installButtonRoles();
    button_role_detail::ButtonPress* p = button_role_detail::pressOf(widget);
    // Never a button, nothing to change.
    if (!p && !press) return;
    if (!p) {
        // An interface made before the widget held a press would answer for it.
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        p = new button_role_detail::ButtonPress(widget);
    }
    p->press = std::move(press);
}

ToggleToolButton::ToggleToolButton(QWidget* parent) : QToolButton(parent) {
    setCheckable(true);
    button_role_detail::installButtonRoles();
}

} // namespace qm
