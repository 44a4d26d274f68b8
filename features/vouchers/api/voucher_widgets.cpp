/*
 * Builds the plain-text labels, buttons, progress ring and confirm dialog of the voucher screens.
 * The dialog is put together from the label and button helpers, and askDestructive opens it and
 * turns its result into a yes or no. The ring runs on its own: showing and hiding it start and
 * stop a timer, and painting reads the value and angle that setValue and the timer change.
 */
#include "features/vouchers/api/voucher_widgets.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/status_palette.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace qm {

QLabel* voucherLabel(const QString& text, QWidget* parent, bool wrap) {
    QLabel* label = wrap ? new WrappingLabel(text, parent) : new QLabel(text, parent);
    // QLabel would otherwise guess the format, and a text that looks like HTML would be rendered
    // as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setTextColour(QWidget* w, const QColor& colour) {
    // Labels draw with WindowText, edit fields with Text and buttons with ButtonText, so setting
    // all three works for each kind. The colour also applies while the widget is disabled.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    p.setColor(QPalette::ButtonText, colour);
    w->setPalette(p);
}

void setPixelSize(QWidget* w, int px, bool bold) {
    // Starts from the widget's current font, so the family stays; the weight is set each time, and
    // a call without `bold` makes the text normal again.
    QFont f = w->font();
    f.setPixelSize(px);
    f.setBold(bold);
    w->setFont(f);
}

void setButtonLook(QPushButton* b, ButtonLook look) {
    switch (look) {
    case ButtonLook::filled: DesktopTheme::apply(b, DesktopTheme::Role::plain); break;
    // QPushButton has no "outlined" property of its own, so this adds a dynamic one; "flat" below
    // is a built-in property and acts like setFlat.
    case ButtonLook::outlined: b->setProperty("outlined", true); break;
    case ButtonLook::text: b->setProperty("flat", true); break;
    case ButtonLook::danger:
        DesktopTheme::apply(b, DesktopTheme::Role::outlineDangerButton, {.colour = StatusPalette::red});
        break;
    case ButtonLook::dangerFilled:
        DesktopTheme::apply(b, DesktopTheme::Role::filledDangerButton, {.colour = StatusPalette::red});
        break;
    }
}

QString buttonLabel(const QString& text) { return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

QPushButton* voucherButton(const QString& label, ButtonLook look, QWidget* parent) {
    auto* b = new QPushButton(buttonLabel(label), parent);
    // Buttons in a QDialog are auto-default, so Enter could press one of them without it being
    // chosen; this turns that off, for the red confirm button too.
    b->setAutoDefault(false);
    setButtonLook(b, look);
    return b;
}

ProgressRing::ProgressRing(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void ProgressRing::setValue(std::optional<double> value) {
    value_ = value;
    update();
}

void ProgressRing::showEvent(QShowEvent*) {
    // A timer id of 0 stands for no timer, so a second show event does not start another one.
    if (!timer_) timer_ = startTimer(60);
}

void ProgressRing::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

void ProgressRing::timerEvent(QTimerEvent* e) {
    // The same handler receives every timer of this object; only the ring's own tick may turn it.
    if (e->timerId() != timer_) return;
    if (!value_) {
        // 30 degrees every 60 ms makes a full turn in 12 ticks, about 0.7 seconds. With a value
        // set the ticks change nothing.
        angle_ = (angle_ + 30) % 360;
        update();
    }
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int pen = std::max(2, width() / 8);
    // A stroke is centred on its outline, so the circle is moved inwards to keep the line inside
    // the widget. At size 40 the pen is 5 and the circle 30 wide.
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    p.setPen(QPen(DesktopTheme::faintOutline, pen));
    p.drawEllipse(r);
    p.setPen(QPen(DesktopTheme::accent, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. So 90 * 16
    // starts at the top and a negative span runs clockwise: 0.25 gives -1440, a quarter turn.
    // Without a value a 100 degree arc starts at -angle_, which moves it clockwise.
    if (value_)
        p.drawArc(r, 90 * 16, -int(360 * 16 * std::clamp(*value_, 0.0, 1.0)));
    else
        p.drawArc(r, -angle_ * 16, 100 * 16);
}

QDialog* makeDestructiveConfirm(QWidget* parent, const DestructiveConfirm& spec) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(spec.name + QStringLiteral("Dialog"));
    // The dialog deletes itself once closed, so callers must not use the pointer after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(spec.title);
    auto* col = new QVBoxLayout(dialog);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceM);
    auto* title = voucherLabel(spec.title, dialog);
    title->setObjectName(spec.name + QStringLiteral("Title"));
    setPixelSize(title, 17, true);
    col->addWidget(title);
    auto* body = voucherLabel(spec.body, dialog, true);
    body->setObjectName(spec.name + QStringLiteral("Body"));
    // A width of 0 leaves the size to the layout; otherwise body and note line get the same fixed
    // width and wrap within it.
    if (spec.contentWidth > 0) body->setFixedWidth(spec.contentWidth);
    col->addWidget(body);
    if (!spec.note.isEmpty()) {
        auto* line = new QWidget(dialog);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(DesktopTheme::noMargins);
        h->setSpacing(DesktopTheme::spaceS);
        auto* mark = new QLabel(line);
        mark->setObjectName(spec.name + QStringLiteral("NoteMark"));
        AppIcons::show(mark, QStringLiteral("info"), 16, spec.noteColour, QStyle::SP_MessageBoxInformation);
        h->addWidget(mark, 0, Qt::AlignTop);
        auto* note = voucherLabel(spec.note, line, true);
        note->setObjectName(spec.name + QStringLiteral("Note"));
        setTextColour(note, spec.noteColour);
        h->addWidget(note, 1);
        if (spec.contentWidth > 0) line->setFixedWidth(spec.contentWidth);
        col->addWidget(line);
    }
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = voucherButton(spec.cancel, ButtonLook::text, dialog);
    cancel->setObjectName(spec.name + QStringLiteral("Cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    auto* confirm = voucherButton(spec.confirm, ButtonLook::dangerFilled, dialog);
    confirm->setObjectName(spec.name + QStringLiteral("Confirm"));
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(confirm);
    col->addLayout(row);
    return dialog;
}

QCoro::Task<bool> askDestructive(QWidget* parent, DestructiveConfirm spec) {
    // `spec` is taken by value, so the coroutine owns its copy while it is suspended.
    QDialog* dialog = makeDestructiveConfirm(parent, spec);
    const int result = co_await openDialogAndWait(dialog);
    // Only the result is read here, as the dialog may already be gone. Cancelling or pressing
    // Escape rejects it and gives false.
    co_return result == QDialog::Accepted;
}

} // namespace qm
