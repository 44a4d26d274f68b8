/*
 * Builds a modal dialog in which a user picks parts of a slip on a live picture and changes the
 * lines and boxes around them. Clicks, taps and drags go to model_, whose onChanged callback runs
 * refresh(), which writes the model's state back into the picture, the buttons and the small box
 * preview. The picture's size is handled apart from that by sizePicture(), which runs on
 * construction, on resize and when a render comes back with a new height. showPosBordersBoard()
 * wraps the dialog in a coroutine that yields the edited spec, or nothing if the user did not
 * accept.
 */
#include "features/slip/view_desktop/pos_borders_board.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/slip/widgets/pos_icons.h"
#include "features/slip/widgets/pos_scale_down.h"
#include "features/slip/widgets/pos_show_as_printed_button.h"
#include "features/slip/viewmodel/pos_designer_rules.h"
#include "features/slip/api/print_utils.h"
#include "l10n/app_localizations.h"
#include "core/utils/text_breaks.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace qm {

namespace pos_borders_board_detail {
namespace {

// Width of the left pane in pixels. widthBudget() derives the picture's width from it, so changing
// it or the padding also rescales the picture.
constexpr double kPane = 360;
constexpr double kPanePadding = 16;
const QColor kLine(0x42, 0x42, 0x42);

// Sizes are in pixels, so captions ignore the point size of the application font. With bold false
// the inherited weight is kept, not reset to normal.
QLabel* caption(const QString& text, QWidget* parent, int px = 13, bool bold = true) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(px);
    if (bold) f.setWeight(QFont::DemiBold);
    l->setFont(f);
    return l;
}

// The key becomes the object name, by which the widget can be found or styled. Tiles start out
// checkable; a caller that wants a plain push action has to switch that off, as the presets do.
QToolButton* tile(const QString& key, const QString& text, const QIcon& icon, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(key);
    b->setText(text);
    b->setIcon(icon);
    b->setCheckable(true);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setMinimumSize(64, 48);
    return b;
}

// Draws at twice the logical size: 88 by 20 pixels at ratio 2 give a 44 by 10 icon, so y = 5 is
// the middle. The tiles set the same 44 by 10 icon size, which avoids rescaling the dashes. For
// the none style the pixmap stays transparent.
QIcon lineSample(PosLineStyle style) {
    QPixmap pm(88, 20);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (style != PosLineStyle::none) posPaintSideLine(p, QPointF(0, 5), QPointF(44, 5), style, 2);
    // Painting has to end before the pixmap is handed to the icon, since the painter is still
    // alive at the return.
    p.end();
    return QIcon(pm);
}

// The framed box preview: the first picked box and its text, turned like the element.
class BoxPreview : public QWidget {
public:
    explicit BoxPreview(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("posBoardPreviewBox"));
        setMinimumHeight(132);
    }
    // Hides QWidget::show(), so a call through a BoxPreview pointer sets the content and does not
    // make the widget visible. The update() call only schedules a repaint.
    void show(const PosBox& box, QString text, int quarters, int freeAngle) {
        box_ = box;
        text_ = std::move(text);
        quarters_ = quarters;
        free_ = freeAngle;
        update();
    }
    const QString& text() const { return text_; }
    // An odd number of quarter turns stands the box upright: 64 pixels wide and centred. Otherwise
    // it fills the width less 8 pixels on either side. The height is the widget's less 16 in both
    // cases.
    QRectF boxRect() const {
        const double w = quarters_ % 2 == 1 ? 64 : width() - 16;
        return QRectF((width() - w) / 2, 8, w, height() - 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r = boxRect();
        const double w = box_.width;
        // Parallel lines are nested rectangles, each pulled in on all four sides by its own inset.
        // Sides are painted one by one because each may have a different style, including none.
        for (int i = 0; i < box_.lines; ++i) {
            const double inset = posBoxLineInset(i, box_.width);
            const QRectF at = r.adjusted(inset, inset, -inset, -inset);
            posPaintSideLine(p, at.topLeft(), at.topRight(), box_.top, w);
            posPaintSideLine(p, at.topRight(), at.bottomRight(), box_.right, w);
            posPaintSideLine(p, at.bottomLeft(), at.bottomRight(), box_.bottom, w);
            posPaintSideLine(p, at.topLeft(), at.bottomLeft(), box_.left, w);
        }
        if (text_.isEmpty()) return;
        p.save();
        // The origin moves to the centre of the box first, so the rotation turns the text about
        // its middle and not about the widget's corner.
        p.translate(r.center());
        // QPainter turns clockwise for positive angles, so quarter turns go clockwise and the free
        // angle counts against them: one quarter with a free angle of 10 gives 80 degrees.
        p.rotate(90.0 * quarters_ - free_);
        QFont f = font();
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(DesktopTheme::text);
        // The text is laid out in the turned coordinate system, so at odd quarters its line length
        // runs along the box's height. A box 64 wide and 116 high gives across = 116 and down =
        // 64, which leaves 104 by 56 for text after the margins. The free angle does not enter
        // into this.
        const double across = quarters_ % 2 == 1 ? r.height() : r.width();
        const double down = quarters_ % 2 == 1 ? r.width() : r.height();
        p.drawText(QRectF(-across / 2 + 6, -down / 2 + 4, across - 12, down - 8), Qt::AlignCenter,
                   elidedTwoLines(p.fontMetrics(), across - 12));
        p.restore();
    }

private:
    // At most two lines, broken where the text's language allows; the rest elided.
    QString elidedTwoLines(const QFontMetrics& m, double width) const {
        const QStringList lines = elideLines(text_, width, 2, m);
        return lines.join(QLatin1Char('\n'));
    }

    PosBox box_;
    QString text_;
    // Clockwise quarter turns; whether the number is odd decides the box shape and the text's line
    // length.
    int quarters_ = 0;
    // Extra turn in degrees, applied to the text but not to the box.
    int free_ = 0;
};

} // namespace
} // namespace pos_borders_board_detail

using namespace pos_borders_board_detail;

// Paints one side from one point to the other, solid or dashed. The painter's state is saved and
// restored, so a caller's pen survives the call. It serves the style icons and the box preview
// alike, which keeps their dashes the same.
void posPaintSideLine(QPainter& p, QPointF from, QPointF to, PosLineStyle style, double width) {
    if (style == PosLineStyle::none) return;
    p.save();
    QPen pen(kLine, width);
    // A flat cap ends exactly at the given point. A square cap would lengthen every dash by half
    // the pen width at both ends, 2 pixels each at width 4, and eat into the gaps.
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    const auto pattern = posDashPattern(style, width);
    // No pattern means a solid line. The pattern is asked for with the width, so it can depend on
    // the thickness.
    if (!pattern) {
        p.drawLine(from, to);
    } else {
        const QLineF line(from, to);
        const double length = line.length();
        // posDashes() gives the start and end of each dash as distances along the line, while
        // pointAt() expects a fraction, hence the division: on a line of 40, a dash from 10 to 20
        // runs from 0.25 to 0.5. This also works for sloping lines.
        for (const auto& [a, b] : posDashes(length, pattern->first, pattern->second)) {
            p.drawLine(line.pointAt(a / length), line.pointAt(b / length));
        }
    }
    p.restore();
}

// Builds the header, the picture pane, the scrolling controls and the footer, then connects the
// model last. refresh() reaches into nearly all of these widgets, so it must not run before they
// exist.
PosBordersBoard::PosBordersBoard(const PosBordersArgs& args, QWidget* parent, PosPictureRenderer renderer)
    : QDialog(parent), model_(args.spec), sampleCode_(args.sampleCode), planName_(args.planName),
      planProfile_(args.planProfile), shopName_(args.shopName) {
    const AppLocalizations& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("posBordersBoard"));
    setModal(true);
    setWindowTitle(l10n.text("posBorders"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, DesktopTheme::paper);
    setPalette(pal);
    setAutoFillBackground(true);
    // Uses the screen the parent is on, falling back to the primary one. The dialog leaves 48
    // pixels of the available area free and is capped at 960 by 700: an available area of 1366 by
    // 728 gives 960 by 680.
    if (const QScreen* s = (parent && parent->screen()) ? parent->screen() : QGuiApplication::primaryScreen()) {
        const QSize a = s->availableSize();
        resize(std::min(a.width() - 48, 960), std::min(a.height() - 48, 700));
    } else {
        resize(960, 700);
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->setSpacing(DesktopTheme::spaceNone);
    auto* header = new QWidget(this);
    auto* hh = new QHBoxLayout(header);
    hh->setContentsMargins(DesktopTheme::spaceLPlus, DesktopTheme::spaceM, DesktopTheme::spaceLPlus,
                           DesktopTheme::spaceM);
    hh->addWidget(caption(l10n.text("posBorders"), header, 18));
    hh->addStretch(1);
    undo_ = new QToolButton(header);
    undo_->setObjectName(QStringLiteral("posBoardUndo"));
    undo_->setIcon(posIcon(pos_icon::undo, DesktopTheme::accent, 20));
    undo_->setToolTip(l10n.text("posUndo"));
    undo_->setAutoRaise(true);
    connect(undo_, &QToolButton::clicked, this, [this] { model_.undo(); });
    hh->addWidget(undo_);
    outer->addWidget(header);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    outer->addWidget(rule);

    auto* body = new QHBoxLayout();
    body->setSpacing(DesktopTheme::spaceNone);
    pane_ = new QWidget(this);
    pane_->setFixedWidth(int(kPane));
    pane_->setAutoFillBackground(true);
    QPalette pp = pane_->palette();
    pp.setColor(QPalette::Window, DesktopTheme::windowBackground);
    pane_->setPalette(pp);
    auto* column = new QVBoxLayout(pane_);
    column->setContentsMargins(int(kPanePadding), int(kPanePadding), int(kPanePadding), int(kPanePadding));
    column->setSpacing(DesktopTheme::spaceS);
    wholeSlip_ = new QToolButton(pane_);
    wholeSlip_->setObjectName(QStringLiteral("posBoardWholeSlip"));
    wholeSlip_->setText(l10n.text("posWholeSlip"));
    wholeSlip_->setCheckable(true);
    // A checkable button flips itself when clicked, but the model decides what is picked;
    // refresh() sets the check mark again from isPicked().
    connect(wholeSlip_, &QToolButton::clicked, this, [this] { model_.pick(PosBoardTarget::wholeSlip(), additive()); });
    column->addWidget(wholeSlip_, 0, Qt::AlignHCenter);

    PosDesignPictureInputs in;
    // The picture gets the spec adapted to the plan profile, while the model keeps the one it is
    // editing. The dialog's result comes from the model, so the adaptation does not end up in it.
    in.spec = model_.spec().forPlanProfile(planProfile_);
    in.shopName = shopName_;
    in.planName = planName_;
    in.sampleCode = sampleCode_;
    in.width = widthBudget();
    picture_ = new PosDesignPicture(in, nullptr, std::move(renderer));
    picture_->setObjectName(QStringLiteral("posBoardPicture"));
    // The tap position is first turned into a target using the layout the picture passes along,
    // then picked. With Ctrl or Meta held, the pick is additive.
    picture_->onTap = [this](int x, int y, const PosDesignLayout& layout) {
        model_.pick(PosBordersBoardModel::hit(x, y, layout), additive());
    };
    picture_->onDragStart = [this](int x, int y, const PosDesignLayout& layout) {
        model_.dragStart(x, y, layout, additive());
    };
    // Unlike the start of a drag, which carries a position and a layout, these steps carry
    // offsets, so the model has to remember where the drag began.
    picture_->onDrag = [this](double dx, double dy) { model_.drag(dx, dy); };
    picture_->onDragEnd = [this] { model_.dragEnd(); };
    picture_->paintTrays = [this](QPainter& p, const PosDesignLayout& layout, double k) { paintTrays(p, layout, k); };
    picture_->onRendered = [this](const PosSlipSpec&, const PosRenderedPiece& piece) {
        // The strip's height is known only after a render, and the fit depends on it. Comparing
        // first matters because sizePicture() sets new inputs on the picture; without the check,
        // one render could keep leading to the next.
        if (piece.bitmap.height != renderedHeight_) {
            renderedHeight_ = piece.bitmap.height;
            sizePicture();
        }
    };
    picture_->updatePressWiring();
    scaleDown_ = new PosScaleDownToHeight(picture_, pane_);
    column->addWidget(scaleDown_, 0, Qt::AlignHCenter);
    zoomCaption_ = caption(QString(), pane_, 12, false);
    zoomCaption_->setObjectName(QStringLiteral("posBoardPreviewZoomed"));
    zoomCaption_->setAlignment(Qt::AlignCenter);
    column->addWidget(zoomCaption_);
    eye_ = new PosShowAsPrintedButton(pane_);
    eye_->setObjectName(QStringLiteral("posBoardEyeButton"));
    eye_->onToggled = [this](bool on) {
        // This switch is a matter of display and is not kept in the model, so no onChanged follows
        // and refresh() is called directly.
        asPrinted_ = on;
        eye_->setAsPrinted(on);
        refresh();
    };
    column->addWidget(eye_, 0, Qt::AlignHCenter);
    auto* hint = caption(l10n.text(args.desktop ? "posBoardHintDesktop" : "posBoardHintPhone"), pane_, 12, false);
    hint->setObjectName(QStringLiteral("posBoardHint"));
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    column->addStretch(1);
    body->addWidget(pane_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    body->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(buildControls());
    body->addWidget(scroll, 1);
    outer->addLayout(body, 1);

    auto* footerRule = new QFrame(this);
    footerRule->setFrameShape(QFrame::HLine);
    outer->addWidget(footerRule);
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(DesktopTheme::spaceLPlus, DesktopTheme::spaceM, DesktopTheme::spaceLPlus,
                               DesktopTheme::spaceM);
    footer->addStretch(1);
    auto* cancel = new QPushButton(l10n.text("posCancel"), this);
    cancel->setObjectName(QStringLiteral("posBoardCancel"));
    cancel->setProperty("flat", true);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one
    // of them. Both footer buttons turn this off so that Enter does not close the board by
    // accident.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* done = new QPushButton(l10n.text("posDone"), this);
    done->setObjectName(QStringLiteral("posBoardDone"));
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(cancel);
    footer->addWidget(done);
    outer->addLayout(footer);

    // Set after all widgets are built, because the callback updates them. The two calls below then
    // bring the picture's size and the controls in line with the starting spec.
    model_.onChanged = [this] { refresh(); };
    sizePicture();
    refresh();
}

// Drops the callback, which captures this, so that nothing in the model can call refresh() while
// the dialog is being taken apart.
PosBordersBoard::~PosBordersBoard() { model_.onChanged = nullptr; }

// Reads the modifiers at the moment of the call, so it belongs inside an input handler. Accepting
// both keys covers macOS too, where Qt reports Command as Control and the Control key as Meta.
bool PosBordersBoard::additive() const {
    const Qt::KeyboardModifiers m = QGuiApplication::keyboardModifiers();
    return m.testFlag(Qt::ControlModifier) || m.testFlag(Qt::MetaModifier);
}

// With the present constants this is 360 - 32 - 26 = 302 pixels. The clamp keeps the result
// between 0 and 320 if they are changed.
double PosBordersBoard::widthBudget() const { return std::clamp(kPane - 2 * kPanePadding - 26, 0.0, 320.0); }

// Builds a caption with a minus button, a value and a plus button, and hands the three widgets
// back through the pointers, which must not be null. The key goes into the object names: "Width"
// gives posBoardWidthMinus. The value label stays empty until refresh() fills it.
QWidget* PosBordersBoard::stepper(const QString& key, const QString& label, std::function<void(int)> step,
                                  QLabel** value, QToolButton** minus, QToolButton** plus) {
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(DesktopTheme::noMargins);
    v->addWidget(caption(label, box));
    auto* h = new QHBoxLayout();
    *minus = new QToolButton(box);
    (*minus)->setObjectName(QStringLiteral("posBoard") + key + QStringLiteral("Minus"));
    (*minus)->setIcon(posIcon(pos_icon::remove, DesktopTheme::text, 18));
    *value = new QLabel(box);
    (*value)->setObjectName(QStringLiteral("posBoard") + key + QStringLiteral("Value"));
    (*value)->setAlignment(Qt::AlignCenter);
    (*value)->setMinimumWidth(48);
    *plus = new QToolButton(box);
    (*plus)->setObjectName(QStringLiteral("posBoard") + key + QStringLiteral("Plus"));
    (*plus)->setIcon(posIcon(pos_icon::add, DesktopTheme::text, 18));
    // The callback is captured by value because the parameter is gone by the time of a click.
    // Steps are passed on unchecked; refresh() disables the button at either end of the range.
    connect(*minus, &QToolButton::clicked, this, [step] { step(-1); });
    connect(*plus, &QToolButton::clicked, this, [step] { step(1); });
    h->addWidget(*minus);
    h->addWidget(*value);
    h->addWidget(*plus);
    h->addStretch(1);
    v->addLayout(h);
    return box;
}

// Creates the content of the scroll area and fills the maps and pointers that refresh() reads, so
// it has to run before the first refresh(). Line style and box settings sit side by side, with the
// side toggles and preview below them.
QWidget* PosBordersBoard::buildControls() {
    const AppLocalizations& l10n = AppLocalizations::current();
    auto* outer = new QWidget(this);
    auto* ov = new QVBoxLayout(outer);
    ov->setContentsMargins(DesktopTheme::spaceLPlus, DesktopTheme::spaceL, DesktopTheme::spaceLPlus,
                           DesktopTheme::spaceL);
    chooseHint_ = new QLabel(outer);
    chooseHint_->setObjectName(QStringLiteral("posBoardChooseTarget"));
    {
        auto* h = new QHBoxLayout(chooseHint_);
        h->setContentsMargins(DesktopTheme::noMargins);
        auto* icon = new QLabel(chooseHint_);
        icon->setPixmap(posIcon(pos_icon::touch, DesktopTheme::accent, 18).pixmap(18, 18));
        h->addWidget(icon);
        auto* text = new WrappingLabel(l10n.text("posChooseTarget"), chooseHint_);
        h->addWidget(text, 1);
        chooseHint_->setMinimumHeight(28);
    }
    ov->addWidget(chooseHint_);

    controls_ = new QWidget(outer);
    controls_->setObjectName(QStringLiteral("posBoardControls"));
    auto* grid = new QGridLayout(controls_);
    grid->setContentsMargins(DesktopTheme::noMargins);
    grid->setHorizontalSpacing(DesktopTheme::spaceXl);
    grid->setVerticalSpacing(DesktopTheme::spaceMPlus);

    auto* left = new QVBoxLayout();
    left->addWidget(caption(l10n.text("posLineStyle"), controls_));
    auto* styles = new QGridLayout();
    const std::pair<PosLineStyle, const char*> styleList[] = {{PosLineStyle::none, "posNone"},
                                                              {PosLineStyle::thin, "posSolid"},
                                                              {PosLineStyle::dotted, "posDotted"},
                                                              {PosLineStyle::dashed, "posDashed"}};
    int i = 0;
    for (const auto& [style, text] : styleList) {
        auto* t = tile(QStringLiteral("posBoardStyle_") + nameOf(style), l10n.text(text), lineSample(style), controls_);
        t->setIconSize(QSize(44, 10));
        // Copied into a plain variable because C++17 does not let a lambda capture a structured
        // binding. The fit buttons and presets below do the same.
        const PosLineStyle s = style;
        connect(t, &QToolButton::clicked, this, [this, s] { model_.pickStyle(s); });
        styleTiles_[style] = t;
        // Fills a grid two tiles wide: the third tile, i = 2, lands in row 1, column 0.
        styles->addWidget(t, i / 2, i % 2);
        ++i;
    }
    left->addLayout(styles);
    left->addWidget(stepper(
        QStringLiteral("Width"), l10n.text("posWidth"), [this](int d) { model_.stepWidth(d); }, &widthValue_,
        &widthMinus_, &widthPlus_));
    left->addWidget(stepper(
        QStringLiteral("Lines"), l10n.text("posParallelLines"), [this](int d) { model_.stepLines(d); }, &linesValue_,
        &linesMinus_, &linesPlus_));
    left->addStretch(1);
    grid->addLayout(left, 0, 0);

    auto* right = new QVBoxLayout();
    right->addWidget(caption(l10n.text("posBox"), controls_));
    auto* fit = new QHBoxLayout();
    fit->setSpacing(DesktopTheme::spaceNone);
    for (const auto& [f, text] : {std::pair<PosBoxFit, const char*>{PosBoxFit::content, "posAroundContent"},
                                  std::pair<PosBoxFit, const char*>{PosBoxFit::slip, "posFitToSlip"}}) {
        auto* b = new QToolButton(controls_);
        b->setObjectName(QStringLiteral("posBoardFit_") + nameOf(f));
        b->setText(l10n.text(text));
        b->setCheckable(true);
        const PosBoxFit value = f;
        connect(b, &QToolButton::clicked, this, [this, value] { model_.setFit(value); });
        fits_[f] = b;
        fit->addWidget(b);
    }
    fit->addStretch(1);
    right->addLayout(fit);
    right->addWidget(stepper(
        QStringLiteral("Space"), l10n.text("posSpace"), [this](int d) { model_.stepSpace(d); }, &spaceValue_,
        &spaceMinus_, &spacePlus_));
    right->addWidget(caption(l10n.text("posPresets"), controls_));
    auto* presets = new QHBoxLayout();
    const std::tuple<const char*, const char*, char16_t> presetList[] = {
        {"None", "posNone", pos_icon::clear},
        {"Outline", "posOutline", pos_icon::borderOuter},
        {"Inside", "posInside", pos_icon::borderInner}};
    for (const auto& [key, text, glyph] : presetList) {
        auto* t = tile(QStringLiteral("posBoardPreset") + QString::fromLatin1(key), l10n.text(text),
                       posIcon(glyph, DesktopTheme::text, 22), controls_);
        // A preset is an action applied once, not a state to be shown, so it takes no check mark
        // and refresh() sets none.
        t->setCheckable(false);
        const QString k = QString::fromLatin1(key);
        // The key selects the action, so a new entry in presetList does nothing until it has a
        // branch here.
        connect(t, &QToolButton::clicked, this, [this, k] {
            if (k == QLatin1String("None")) model_.presetNone();
            if (k == QLatin1String("Outline")) model_.presetOutline();
            if (k == QLatin1String("Inside")) model_.presetInside();
        });
        presets_[k] = t;
        presets->addWidget(t);
    }
    presets->addStretch(1);
    right->addLayout(presets);
    right->addStretch(1);
    grid->addLayout(right, 0, 1);

    auto* border = new QVBoxLayout();
    border->addWidget(caption(l10n.text("posBorder"), controls_));
    auto* bh = new QHBoxLayout();
    // Makes one side toggle and files it in sides_ under its key. refresh() looks the buttons up
    // by the same strings, so a key must be changed in both places. The action is copied into the
    // connection, as the helper itself ends with this method.
    const auto side = [&](const QString& key, const QString& label, char16_t glyph, std::function<void()> act) {
        auto* b = new QToolButton(controls_);
        b->setObjectName(QStringLiteral("posBoardSide_") + key);
        b->setIcon(posIcon(glyph, DesktopTheme::text, 22));
        b->setIconSize(QSize(22, 22));
        b->setToolTip(label);
        b->setCheckable(true);
        b->setFixedSize(40, 40);
        connect(b, &QToolButton::clicked, this, [act] { act(); });
        sides_[key] = b;
        return b;
    };
    auto* toggles = new QVBoxLayout();
    toggles->addWidget(side(QStringLiteral("top"), l10n.text("posTop"), pos_icon::borderTop,
                            [this] { model_.toggleSide(PosCellSide::top); }));
    toggles->addWidget(side(QStringLiteral("innerH"), l10n.text("posLinesBetweenRows"), pos_icon::borderHorizontal,
                            [this] { model_.toggleInnerRows(); }));
    toggles->addWidget(side(QStringLiteral("bottom"), l10n.text("posBottom"), pos_icon::borderBottom,
                            [this] { model_.toggleSide(PosCellSide::bottom); }));
    toggles->addStretch(1);
    bh->addLayout(toggles);
    auto* previewColumn = new QVBoxLayout();
    auto* frame = new QFrame(controls_);
    frame->setObjectName(QStringLiteral("posBoardPreview"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFixedHeight(132);
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(DesktopTheme::noMargins);
    auto* preview = new BoxPreview(frame);
    previewBox_ = preview;
    fl->addWidget(preview);
    previewColumn->addWidget(frame);
    auto* lower = new QHBoxLayout();
    lower->addStretch(1);
    lower->addWidget(side(QStringLiteral("left"), l10n.text("posLeft"), pos_icon::borderLeft,
                          [this] { model_.toggleSide(PosCellSide::left); }));
    lower->addWidget(side(QStringLiteral("innerV"), l10n.text("posLinesBetweenColumns"), pos_icon::borderVertical,
                          [this] { model_.toggleInnerColumns(); }));
    lower->addWidget(side(QStringLiteral("right"), l10n.text("posRight"), pos_icon::borderRight,
                          [this] { model_.toggleSide(PosCellSide::right); }));
    lower->addStretch(1);
    previewColumn->addLayout(lower);
    bh->addLayout(previewColumn, 1);
    border->addLayout(bh);
    // Row 1, starting at column 0, one row high and spanning both columns.
    grid->addLayout(border, 1, 0, 1, 2);
    ov->addWidget(controls_);
    ov->addStretch(1);
    // Disabling the controls does not fade them as a whole, so this effect does it; refresh() sets
    // its opacity. The widget takes ownership of the effect.
    auto* fade = new QGraphicsOpacityEffect(controls_);
    controls_->setGraphicsEffect(fade);
    return outer;
}

// Called by the picture while it paints, with its layout and scale. The trays are drawn in the
// order given, so a later one covers an earlier one, and each kind sets the pen and brush it
// needs.
void PosBordersBoard::paintTrays(QPainter& p, const PosDesignLayout& layout, double k) const {
    for (const PosBoardTray& t : posBoardTrays(model_.spec(), model_.picked(), layout, k, asPrinted_)) {
        switch (t.kind) {
        case PosBoardTray::Kind::slip: {
            const double stroke = t.picked ? 2 : 1;
            QPen pen(t.picked ? DesktopTheme::secondary : DesktopTheme::hint, stroke);
            pen.setCapStyle(Qt::FlatCap);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // A pen is centred on its path, so half of it would fall outside the rectangle. Moving
            // in by half the stroke, 1 pixel when picked, keeps the whole outline within the tray.
            const QRectF r = t.rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
            // The first corner is repeated at the end so that four steps through the list close
            // the outline.
            const QPointF corners[] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft(), r.topLeft()};
            for (int i = 0; i < 4; ++i) {
                const QLineF line(corners[i], corners[i + 1]);
                const double length = line.length();
                // A side without length would make the divisions below divide by zero.
                if (length <= 0) continue;
                for (const auto& [a, b] : posDashes(length, 6, 4))
                    p.drawLine(line.pointAt(a / length), line.pointAt(b / length));
            }
            break;
        }
        case PosBoardTray::Kind::element: {
            QColor fill = t.picked ? DesktopTheme::secondary : DesktopTheme::ink;
            fill.setAlphaF(t.picked ? 0.16 : 0.07);
            p.setBrush(fill);
            p.setPen(t.picked ? QPen(DesktopTheme::secondary, 2) : Qt::NoPen);
            p.drawRoundedRect(t.rect, 3, 3);
            break;
        }
        case PosBoardTray::Kind::veil: {
            // A half-opaque layer of the paper colour lets 45 percent of what lies beneath show
            // through, so the area looks faded but stays legible.
            QColor veil = DesktopTheme::paper;
            veil.setAlphaF(0.55);
            p.fillRect(t.rect, veil);
            break;
        }
        }
    }
}

// Fits the strip into the budgeted width and the height left over in the pane. The fixed numbers
// keep 136 pixels free for the other widgets in the column, on top of the padding: a pane 600 high
// leaves 432 for the picture.
void PosBordersBoard::sizePicture() {
    const double budget = widthBudget();
    const double columnHeight = std::max(0.0, pane_->height() - 2 * kPanePadding - 36 - 40 - 20 - 40);
    const int dots = PrintUtils::pictureDots(model_.spec());
    double width = posFitStrip(renderedHeight_, dots, budget, columnHeight);
    zoom_.reset();
    double limit = columnHeight;
    // A strip noticeably narrower than the budget gets a zoom caption. The caption takes 20 pixels
    // itself, so the fit is repeated with less height and the percentage comes from that second
    // width: 151 of 302 gives 50. The half percent of slack keeps rounding from bringing up the
    // caption.
    if (budget > 0 && width < 0.995 * budget) {
        width = posFitStrip(renderedHeight_, dots, budget, std::max(0.0, columnHeight - 20));
        zoom_ = int(std::lround(width / budget * 100));
        limit = std::max(0.0, columnHeight - 20);
    }
    pictureWidth_ = width;
    zoomCaption_->setVisible(zoom_.has_value());
    if (zoom_) zoomCaption_->setText(posZoomNote(AppLocalizations::current(), *zoom_));
    // Starts from the current inputs and changes the width alone. refresh() likewise touches only
    // the spec and the as-printed flag, so neither undoes the other's work.
    PosDesignPictureInputs in = picture_->inputs();
    in.width = width;
    picture_->setInputs(in);
    scaleDown_->setMaxHeight(limit);
}

void PosBordersBoard::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    // The pane's height follows the dialog's, so the fit has to be worked out again.
    sizePicture();
}

// Copies state one way, from the model to the widgets. The button handlers listen to clicked,
// which setChecked() does not emit, so updating here cannot set off another edit; connecting them
// to toggled would break that.
void PosBordersBoard::refresh() {
    const AppLocalizations& l10n = AppLocalizations::current();
    PosDesignPictureInputs in = picture_->inputs();
    in.spec = model_.spec().forPlanProfile(planProfile_);
    in.asPrinted = asPrinted_;
    picture_->setInputs(in);
    picture_->update();

    // While the model is not live, the hint to choose a target appears and the controls are
    // disabled and faded to 0.4. They still show the draft's values.
    const bool live = model_.live();
    wholeSlip_->setChecked(model_.isPicked(PosBoardTarget::wholeSlip()));
    undo_->setEnabled(model_.canUndo());
    chooseHint_->setVisible(!live);
    controls_->setEnabled(live);
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(controls_->graphicsEffect()))
        fade->setOpacity(live ? 1 : 0.4);
    const PosBoardDraft& d = model_.draft();
    for (auto& [style, t] : styleTiles_) t->setChecked(style == d.style);
    for (auto& [f, b] : fits_) b->setChecked(f == d.fit);
    widthValue_->setText(QString::number(d.width));
    linesValue_->setText(QString::number(d.lines));
    spaceValue_->setText(l10n.format("posSpaceMm", {QString::number(d.space)}));
    // These limits hold the steppers to a width of 1 to 4, 1 to 3 lines and 0 to 5 mm of space. At
    // width 4, for instance, plus is off and minus stays on.
    widthMinus_->setEnabled(d.width > 1);
    widthPlus_->setEnabled(d.width < 4);
    linesMinus_->setEnabled(d.lines > 1);
    linesPlus_->setEnabled(d.lines < 3);
    spaceMinus_->setEnabled(d.space > 0);
    spacePlus_->setEnabled(d.space < 5);
    sides_[QStringLiteral("top")]->setChecked(model_.sideOn(PosCellSide::top));
    sides_[QStringLiteral("bottom")]->setChecked(model_.sideOn(PosCellSide::bottom));
    sides_[QStringLiteral("left")]->setChecked(model_.sideOn(PosCellSide::left));
    sides_[QStringLiteral("right")]->setChecked(model_.sideOn(PosCellSide::right));
    // Lines between rows or columns can be switched only if the picked targets have such inner
    // edges. The Inside preset needs at least one of the two kinds.
    const bool rows = !model_.insideAbove().isEmpty();
    const bool columns = !model_.insideLeft().isEmpty();
    sides_[QStringLiteral("innerH")]->setEnabled(rows);
    sides_[QStringLiteral("innerH")]->setChecked(model_.innerRowsOn());
    sides_[QStringLiteral("innerV")]->setEnabled(columns);
    sides_[QStringLiteral("innerV")]->setChecked(model_.innerColumnsOn());
    presets_[QStringLiteral("Inside")]->setEnabled(rows || columns);
    // The member has a more general type because BoxPreview is local to this source file. The cast
    // holds as long as buildControls() stores nothing else there.
    static_cast<BoxPreview*>(previewBox_)
        ->show(model_.previewBox(), model_.previewText(l10n, sampleCode_, planName_, shopName_),
               model_.previewQuarterTurns(), model_.previewFreeAngle());
}

// Shows the board and waits for it to close. The arguments are taken by value, so they live in the
// coroutine's frame across the wait.
QCoro::Task<std::optional<PosSlipSpec>> showPosBordersBoard(QWidget* parent, PosBordersArgs args) {
    auto* board = new PosBordersBoard(args, parent);
    board->setAttribute(Qt::WA_DeleteOnClose);
    auto result = std::make_shared<std::optional<PosSlipSpec>>();
    // The dialog deletes itself on closing, so the spec is copied out on acceptance and board is
    // not touched after the wait. The shared pointer keeps that copy alive for both the handler
    // and the coroutine.
    QObject::connect(board, &QDialog::accepted, board, [board, result] { *result = board->model().spec(); });
    const int code = co_await openDialogAndWait(board);
    if (code != QDialog::Accepted) co_return std::nullopt;
    co_return *result;
}

} // namespace qm
