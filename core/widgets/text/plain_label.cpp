/*
 * Builds a label for outside text in one call and applies only the look settings that were given,
 * so an unset one leaves the label as it is.
 */
#include "core/widgets/text/plain_label.h"

#include "core/widgets/text/wrapping_text.h"

#include <QLabel>

namespace qm {

QLabel* plainLabel(const QString& text, const QString& objectName, const PlainLabelLook& look) {
    // A wrapping label breaks Myanmar lines between words, never inside a syllable.
    QLabel* label = look.wrap ? new WrappingLabel(text, look.parent) : new QLabel(text, look.parent);
    // QLabel starts by guessing the format, and text that looks like markup would then be shown as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    if (look.type) DesktopTheme::setType(label, *look.type);
    if (look.tone) DesktopTheme::setTone(label, *look.tone);
    if (look.colour) DesktopTheme::setTextColour(label, *look.colour);
    return label;
}

PlainLabelLook styledLook(DesktopTheme::Type type, DesktopTheme::Tone tone, QWidget* parent, bool wrap) {
    PlainLabelLook look;
    look.type = type;
    if (tone != DesktopTheme::Tone::normal) look.tone = tone;
    look.parent = parent;
    look.wrap = wrap;
    return look;
}

} // namespace qm
