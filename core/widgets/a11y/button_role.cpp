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

// Asked for every object of the program: only our own widget classes are
// looked at (another library's objects are not touched at all).
QAccessibleInterface* buttonRoleFactory(const QString& className, QObject* object) {
    if (!object || !className.startsWith(QLatin1String("qm::"))) return nullptr;
    if (!object->isWidgetType() || !pressOf(object)) return nullptr;
    return new ButtonRoleAccessible(static_cast<QWidget*>(object));
}

} // namespace
} // namespace button_role_detail

void announceAsButton(QWidget* widget, std::function<void()> press) {
    if (!widget) return;
    // Qt keeps the factory for the run; it answers only for widgets that hold a press.
    static const bool installed = [] {
        QAccessible::installFactory(&button_role_detail::buttonRoleFactory);
        return true;
    }();
    (void)installed;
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

} // namespace qm
