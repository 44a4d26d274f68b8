#pragma once

#include "features/slip/model/pos_slip_line.h"

#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace qm {

// One update of a slip gesture: the size factor and the turn (degrees,
// counterclockwise) since the gesture began, the movement in dots since the
// previous update, and whether the designer snaps the angle.
struct PosSlipTransform {
    double scale = 1;
    double turn = 0;
    QPointF pan;
    bool snap = true;
};

// The link between the preview on show and the gestures over it: the preview
// wires the three questions, the gestures listen for changes. Positions and
// rectangles are global logical pixels.
class PosSlipProbe {
public:
    std::function<std::optional<PosSlipElement>(QPointF)> elementAt;
    std::function<std::optional<QRectF>(PosSlipElement)> rectOf;
    std::function<double()> dotsPerPixel;
    // Set by the gestures while they are shown.
    std::function<void()> onChanged;
    // The last dots per pixel measured in text mode.
    double lastDotsPerPixel = 1;
    // Which preview wired the three questions (none when unwired).
    const void* wiredBy = nullptr;

    // Asks the gestures to measure again.
    void changed() const {
        if (onChanged) onChanged();
    }
    void unwire() {
        elementAt = nullptr;
        rectOf = nullptr;
        dotsPerPixel = nullptr;
        wiredBy = nullptr;
    }
    // Unwires only when the given preview wired it.
    void unwireFrom(const void* preview) {
        if (wiredBy == preview) unwire();
    }
    static QString lineKey(PosSlipElement e) { return QStringLiteral("line ") + nameOf(e); }

    // The key under which a preview marks a drawn thing of this name ("posSlipProbe "
    // and the name), made on first use; later calls give the same key.
    QString keyFor(const QString& name) {
        made_.insert(name);
        return keyLabel(name);
    }
    // Whether keyFor made the key of this name.
    bool madeKey(const QString& name) const { return made_.contains(name); }
    static QString keyLabel(const QString& name) { return QStringLiteral("posSlipProbe ") + name; }

private:
    QSet<QString> made_;
};

} // namespace qm
