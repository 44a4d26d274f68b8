#include "core/widgets/scroll/down_scroll.h"

#include <QScrollArea>

namespace qm {

QScrollArea* downScroll(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

} // namespace qm
