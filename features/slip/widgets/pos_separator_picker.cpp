/*
 * Shows a dialog with one button per separator style, each holding a swatch of the style's row and
 * its label. The swatch paints its text centred and shrinks it to fit a fixed box. A click stores
 * the style and accepts the dialog, which resumes the waiting coroutine with the choice.
 */
#include "features/slip/widgets/pos_separator_picker.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "features/slip/widgets/pos_icons.h"
#include "features/slip/viewmodel/pos_designer_rules.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace qm {

namespace pos_separator_picker_detail {
namespace {

// Used for both measuring and painting, so the scale computed from the text width matches what is
// drawn.
QFont swatchFont() {
    QFont f;
    f.setFamilies({QStringLiteral("monospace"), QStringLiteral("Courier New"), QStringLiteral("Courier")});
    f.setStyleHint(QFont::Monospace);
    f.setPointSizeF(11);
    return f;
}

// The dialog lists the styles in this order, and a style left out here cannot be chosen.
constexpr PosSeparatorStyle kStyles[] = {
    PosSeparatorStyle::dashes,     PosSeparatorStyle::equals, PosSeparatorStyle::dots,
    PosSeparatorStyle::spacedDots, PosSeparatorStyle::stars,  PosSeparatorStyle::wave,
    PosSeparatorStyle::scissors,   PosSeparatorStyle::blank,  PosSeparatorStyle::none};

} // namespace
} // namespace pos_separator_picker_detail

using namespace pos_separator_picker_detail;

PosSeparatorSwatch::PosSeparatorSwatch(PosSeparatorStyle style, int width, QWidget* parent)
    : QWidget(parent), text_(PosSeparatorStyles::rowFor(style, width)) {
    setObjectName(QStringLiteral("posSeparatorSwatch_") + nameOf(style));
    setFixedSize(150, 22);
    // Lets a click on the swatch reach the option button beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

double PosSeparatorSwatch::drawScale() const {
    if (text_.isEmpty()) return 1;
    const double w = QFontMetricsF(swatchFont()).horizontalAdvance(text_);
    // A row 200 wide is drawn at 150 / 200 = 0.75; a narrower one is not enlarged.
    return w > 150 ? 150 / w : 1.0;
}

void PosSeparatorSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), DesktopTheme::paper);
    if (text_.isEmpty()) return;
    const QFont f = swatchFont();
    const QFontMetricsF m(f);
    const double w = m.horizontalAdvance(text_);
    const double s = drawScale();
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // With the origin in the middle of the box, scaling keeps the text centred.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(s, s);
    p.setFont(f);
    p.setPen(DesktopTheme::text);
    // drawText takes the baseline, not the top: with an ascent of 12 and a descent of 4 the
    // baseline is at 4, so the text spans -8 to 8 around the middle.
    p.drawText(QPointF(-w / 2, (m.ascent() - m.descent()) / 2), text_);
}

QCoro::Task<std::optional<PosSeparatorStyle>> showPosSeparatorPicker(QWidget* parent, int width,
                                                                     PosSeparatorStyle current) {
    const AppLocalizations& l10n = AppLocalizations::current();
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("posSeparatorPicker"));
    // The dialog deletes itself once closed, so nothing after the wait may touch it or its
    // widgets.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l10n.text("posChooseSeparator"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);
    column->setSpacing(DesktopTheme::spaceXs);
    auto* title = new QLabel(l10n.text("posChooseSeparator"), dialog);
    QFont tf = title->font();
    tf.setPixelSize(18);
    title->setFont(tf);
    column->addWidget(title);
    // Shared by the click handlers and the coroutine, so the result can still be read after the
    // dialog and its handlers are gone.
    auto chosen = std::make_shared<std::optional<PosSeparatorStyle>>();
    for (PosSeparatorStyle style : kStyles) {
        const bool isCurrent = style == current;
        auto* option = new QPushButton(dialog);
        option->setObjectName(QStringLiteral("posSeparator_") + nameOf(style));
        option->setFlat(true);
        option->setCursor(Qt::PointingHandCursor);
        option->setMinimumHeight(38);
        auto* row = new QHBoxLayout(option);
        row->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceXs, DesktopTheme::spaceS,
                                DesktopTheme::spaceXs);
        row->setSpacing(DesktopTheme::spaceM);
        auto* frame = new QWidget(option);
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The filled background shows only in the 3 pixel margins around the swatch, which makes
        // them the border: a 150 x 22 swatch gives a 156 x 28 frame.
        frame->setAutoFillBackground(true);
        QPalette pal = frame->palette();
        pal.setColor(QPalette::Window, DesktopTheme::outline);
        frame->setPalette(pal);
        auto* frameLayout = new QHBoxLayout(frame);
        constexpr int frameWidth = 3;
        frameLayout->setContentsMargins(frameWidth, frameWidth, frameWidth, frameWidth);
        frameLayout->addWidget(new PosSeparatorSwatch(style, width, frame));
        row->addWidget(frame);
        auto* label = new QLabel(posSeparatorLabel(l10n, style), option);
        label->setObjectName(QStringLiteral("posSeparatorLabel_") + nameOf(style));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (isCurrent) {
            QFont lf = label->font();
            lf.setWeight(QFont::DemiBold);
            label->setFont(lf);
            QPalette lp = label->palette();
            lp.setColor(QPalette::WindowText, DesktopTheme::accent);
            label->setPalette(lp);
        }
        // The stretch gives the label the spare width, which pushes the check mark to the right
        // edge.
        row->addWidget(label, 1);
        if (isCurrent) {
            auto* mark = new QLabel(option);
            mark->setObjectName(QStringLiteral("posSeparatorCheck_") + nameOf(style));
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            mark->setPixmap(posIcon(pos_icon::check, DesktopTheme::accent, 20).pixmap(20, 20));
            row->addWidget(mark);
        }
        // A button's own size hint knows only its text: it takes the width of
        // the row it holds, so a long label is not cut.
        option->setMinimumWidth(row->sizeHint().width());
        // The style is stored before accept(), because accepting is what ends the wait.
        QObject::connect(option, &QPushButton::clicked, dialog, [dialog, chosen, style] {
            *chosen = style;
            dialog->accept();
        });
        column->addWidget(option);
    }
    const int result = co_await openDialogAndWait(dialog);
    // Only the option handlers here accept the dialog, so an accepted result comes with a stored
    // style.
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return *chosen;
}

} // namespace qm
