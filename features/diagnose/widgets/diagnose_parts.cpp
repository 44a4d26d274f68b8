/*
 * Builds the shared widgets of the diagnose screens and runs the dialog that stands before a
 * router write. The builders return widgets without a parent, so the caller's layout or container
 * takes them over. Outside text goes through diagnosePlain, which the chip, the text banner and
 * the dialog all use. A flow asks through the function from diagnoseAsker, which leads by askOver
 * to confirmDiagnoseWrite, and its closing message comes out through diagnoseToastAfter. As these
 * wait while the user may leave the screen, the owner is held in a QPointer and tested again after
 * the wait.
 */
#include "features/diagnose/widgets/diagnose_parts.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/status_palette.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/toast/app_toast.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "l10n/app_localizations.h"
#include "core/utils/text_breaks.h"

#include <QDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

// Takes a snapshot: the flags and notes are those of this moment, so rows need a new context after
// the model changes.
DiagnoseRowContext DiagnoseRowContext::of(const DiagnoseViewModel& vm) {
    DiagnoseRowContext c{vm.keep()};
    c.pressing = vm.pressing();
    c.undoing = vm.undoing();
    c.notes = vm.pressNotes();
    c.mayAdmin = vm.mayAdmin();
    return c;
}

// Works on its own copy of the label: "Save & close" becomes "Save && close", which Qt draws with
// a single ampersand.
QString diagnoseButtonText(QString label) { return label.replace(QLatin1Char('&'), QStringLiteral("&&")); }

QLabel* diagnosePlain(const QString& text, const QString& key) {
    auto* label = new WrappingLabel(text);
    // Without this Qt would guess the format, and text such as "<b>x</b>" would be drawn as
    // markup.
    label->setTextFormat(Qt::PlainText);
    if (!key.isEmpty()) label->setObjectName(key);
    return label;
}

// `lines` must be at least 1, because cutTo uses it as the upper bound of a clamp that starts at
// 1. The whole text is kept apart from the label's own text, which a resize replaces with the cut
// one.
DiagnoseLinesLabel::DiagnoseLinesLabel(QString text, int lines) : full_(std::move(text)), lines_(lines) {
    setText(full_);
}

QString DiagnoseLinesLabel::cutTo(int width, int height) const {
    // Before the first layout there is no width to break at, so the text stays whole.
    if (width <= 0) return full_;
    const qreal step = hasMyanmar(full_) ? lineHeight() : fontMetrics().lineSpacing();
    // With height 50, a step of 18 and three lines allowed, 50 / 18 gives 2 lines. A height of 10
    // gives 0, raised to 1, so one line is drawn even in a cell that is too low. Without a height
    // the full allowance counts.
    const int most = height > 0 ? std::clamp(static_cast<int>(height / std::max<qreal>(1, step)), 1, lines_) : lines_;
    const QFontMetricsF fm(font());
    // Text that fits goes back unbroken, without line breaks of its own.
    if (breakLines(full_, width, fm).size() <= most) return full_;
    // The lines as broken, so that the label shows them as they are.
    return elideLines(full_, width, most, fm).join(QLatin1Char('\n'));
}

void DiagnoseLinesLabel::resizeEvent(QResizeEvent* e) {
    // The cut keeps to the cell: it does not grow the label as a WrappingLabel does.
    QLabel::resizeEvent(e);
    // The cut starts from the full text and not from the shown one, so words come back when the
    // cell grows wider.
    const QString cut = cutTo(contentsRect().width(), contentsRect().height());
    // Setting a label's text asks for a new layout, so an unchanged cut is not set again;
    // otherwise each resize could bring on the next.
    if (cut != text()) setText(cut);
}

// `content` becomes a child of the box through the layout and is deleted with it.
QWidget* diagnoseBanner(const QString& icon, const QColor& colour, QWidget* content, const QString& key) {
    auto* box = new QWidget;
    // The name has to be set before the theme is applied, since the style is given the box's name.
    box->setObjectName(key.isEmpty() ? QStringLiteral("diagBanner") : key);
    box->setAttribute(Qt::WA_StyledBackground, true);
    // Alpha runs to 255, so the fill is about 11% of the colour and the edge (90) about 35%.
    QColor tint = colour;
    tint.setAlpha(28);
    QColor edge = colour;
    edge.setAlpha(90);
    DesktopTheme::apply(
        box, DesktopTheme::Role::box,
        {.name = box->objectName(), .scope = DesktopTheme::Scope::widget, .colour = tint, .second = edge});
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    row->setSpacing(DesktopTheme::spaceS);
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("diagBannerIcon"));
    AppIcons::show(mark, icon, 20, colour);
    mark->setAlignment(Qt::AlignTop);
    row->addWidget(mark, 0, Qt::AlignTop);
    // The stretch gives the content all the spare width, while the icon keeps its own.
    row->addWidget(content, 1);
    return box;
}

QWidget* diagnoseChip(const QString& icon, const QColor& tone, const QString& text, const QString& key) {
    auto* chip = new QWidget;
    chip->setObjectName(key.isEmpty() ? QStringLiteral("diagChip") : key);
    chip->setAttribute(Qt::WA_StyledBackground, true);
    QColor tint = tone;
    tint.setAlpha(30);
    DesktopTheme::apply(chip, DesktopTheme::Role::box,
                        {.name = chip->objectName(),
                         .scope = DesktopTheme::Scope::widget,
                         .colour = tint,
                         .size = DesktopTheme::radiusL,
                         .width = 0});
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceXxs, DesktopTheme::spaceS, DesktopTheme::spaceXxs);
    row->setSpacing(DesktopTheme::spaceXs);
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("diagChipIcon"));
    // The label shows only the drawn icon, so its name is kept as a property that can be read
    // back.
    mark->setProperty("iconName", icon);
    AppIcons::show(mark, icon, 14, tone);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    QLabel* label = diagnosePlain(text, QStringLiteral("diagChipText"));
    // diagnosePlain returns a wrapping label, but a chip stays on one line.
    label->setWordWrap(false);
    DesktopTheme::style(label, DesktopTheme::Type::caption);
    // Bold is added to a copy of the font the label has after the caption style, so this comes
    // after the style call.
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    DesktopTheme::setTextColour(label, tone);
    row->addWidget(label, 0, Qt::AlignVCenter);
    // Maximum makes the size hint the upper limit, so a layout with room to spare does not stretch
    // the pill.
    chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    return chip;
}

QWidget* diagnoseTextBanner(const QString& icon, const QColor& colour, const QString& text, const QString& key,
                            const QColor& textColour) {
    QLabel* label = diagnosePlain(text);
    label->setObjectName(QStringLiteral("diagBannerText"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A default QColor is not valid, which is how a caller leaves the text in the banner's colour.
    DesktopTheme::setTextColour(label, textColour.isValid() ? textColour : colour);
    return diagnoseBanner(icon, colour, label, key);
}

// The strings are taken by value because the coroutine's frame must own them across the wait.
// `owner` is used only before that wait, as the dialog's parent.
QCoro::Task<bool> confirmDiagnoseWrite(QWidget* owner, QString confirmLabel, QString body, QString title,
                                       bool tunnelWarning, QString confirmKey) {
    const AppLocalizations& l = AppLocalizations::current();
    // The dialog is a child of `owner` and is deleted with it, possibly while the answer is
    // awaited; the QPointer then turns null.
    QPointer<QDialog> dialog = new QDialog(owner);
    dialog->setObjectName(QStringLiteral("diagConfirmDialog"));
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    auto* col = new QVBoxLayout(dialog);
    col->setSpacing(DesktopTheme::spaceM);
    QLabel* heading = diagnosePlain(title, QStringLiteral("diagConfirmTitle"));
    DesktopTheme::style(heading, DesktopTheme::Type::dialogTitle);
    col->addWidget(heading);
    auto* content = new QWidget;
    auto* contentCol = new QVBoxLayout(content);
    contentCol->setContentsMargins(DesktopTheme::noMargins);
    contentCol->setSpacing(DesktopTheme::spaceM);
    QLabel* text = diagnosePlain(body, QStringLiteral("diagConfirmBody"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    contentCol->addWidget(text);
    if (tunnelWarning)
        contentCol->addWidget(diagnoseTextBanner(QStringLiteral("key_off"), StatusPalette::orange,
                                                 l.text("dgsTunnelWarning"), QStringLiteral("diagTunnelWarning"),
                                                 DesktopTheme::text));
    // Keeps the text at the top when the scroll area is taller than its content.
    contentCol->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("diagConfirmScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->setFixedWidth(480);
    // The area grows with its content up to 420: a hint of 600 makes the minimum equal the
    // maximum, so the height is fixed and the body scrolls.
    scroll->setMinimumHeight(qMin(420, content->sizeHint().height() + DesktopTheme::spaceL));
    scroll->setMaximumHeight(420);
    col->addWidget(scroll);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(l.text("cancel"));
    cancel->setObjectName(QStringLiteral("diagConfirmCancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* go = new QPushButton(diagnoseButtonText(confirmLabel));
    go->setObjectName(confirmKey.isEmpty() ? QStringLiteral("diagConfirmGo") : confirmKey);
    // Enter presses this button.
    go->setDefault(true);
    go->setProperty("amber", tunnelWarning);
    DesktopTheme::apply(go, DesktopTheme::Role::actionButton,
                        {.colour = tunnelWarning ? StatusPalette::orange : StatusPalette::darkBlue});
    QObject::connect(go, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(go);
    col->addLayout(buttons);
    const int answer = co_await openDialogAndWait(dialog);
    if (dialog) dialog->deleteLater();
    // Cancel and closing the dialog both end as rejected, so they count as no.
    co_return answer == QDialog::Accepted;
}

namespace diagnose_parts_detail {
namespace {

// The guard and the question are parameters of a named coroutine, so they live in its frame until
// the answer comes.
QCoro::Task<bool> askOver(QPointer<QWidget> owner, DiagnoseAsk ask) {
    if (!owner) co_return false;
    const bool yes =
        co_await confirmDiagnoseWrite(owner, ask.confirmLabel, ask.body, ask.title, ask.tunnelWarning, ask.confirmKey);
    // A yes counts only while the owner still exists, as the screen may have gone during the
    // question.
    co_return yes&& owner;
}

} // namespace
} // namespace diagnose_parts_detail

// The flow runs to its end even when the owner goes; only the toast is dropped. A flow that
// returns no message shows none.
QCoro::Task<> diagnoseToastAfter(QWidget* owner, QCoro::Task<std::optional<QString>> flow) {
    QPointer<QWidget> self(owner);
    const std::optional<QString> message = co_await std::move(flow);
    if (self && message) showAppToast(self, *message);
}

std::function<QCoro::Task<bool>(DiagnoseAsk)> diagnoseAsker(QWidget* owner) {
    QPointer<QWidget> self(owner);
    // The lambda is no coroutine itself: it hands copies to askOver, so the returned task does not
    // depend on the lambda staying alive.
    return [self](DiagnoseAsk ask) { return diagnose_parts_detail::askOver(self, std::move(ask)); };
}

} // namespace qm
