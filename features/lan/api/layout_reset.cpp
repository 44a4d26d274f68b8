#include "features/lan/api/layout_reset.h"

#include <QLayout>
#include <QWidget>

namespace qm {

namespace layout_reset_detail {
namespace {

void emptyInto(QLayout* layout, QWidget* owner) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the screen's children at once (a find no longer meets it), gone
            // at the next turn of the event loop, and never after the screen itself:
            // its cells call back into the screen until then.
            w->hide();
            w->setParent(nullptr);
            if (owner) QObject::connect(owner, &QObject::destroyed, w, [w] { delete w; });
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            emptyInto(inner, owner);
        }
        delete item;
    }
}

} // namespace
} // namespace layout_reset_detail

void emptyLayout(QLayout* layout) { layout_reset_detail::emptyInto(layout, layout->parentWidget()); }

} // namespace qm
