/*
 * Builds the widgets shown around a router update: two floating cards for the running phases and a
 * strip for the note afterwards. Both cards start from the same frame with a spinner, fill a text
 * column beside it, and repaint one line whenever the progress holder reports a change. The
 * strip's text is fixed when it is made. Names, steps and the note use a label that cuts itself to
 * a line limit, while the remaining texts wrap freely. Each function returns a widget under the
 * given parent and leaves placing, showing and removing it to the caller.
 */
#include "features/dashboard/view_desktop/router_update_covers.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/services/upgrade/up_to_date_texts.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"

#include <QFontMetricsF>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {
namespace router_update_covers_detail {
namespace {

constexpr int kCardWidth = 440;

// A text on at most `maxLines` lines, the last cut with an ellipsis.
class LimitedText : public QLabel {
public:
    // Plain text keeps markup characters in a router name literal. The ignored horizontal policy
    // stops a long text from widening the card: the layout sets the width and the text is cut to
    // it.
    LimitedText(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(maxLines) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // Keeps the uncut text, because every resize has to cut from the original and not from lines
    // already shortened. The property exposes that text even when an ellipsis is shown.
    void setFull(const QString& text) {
        full_ = text;
        setProperty("fullText", text);
        relayout();
    }
    QString full() const { return full_; }
    QStringList shownLines() const { return lines_; }

    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        // Height follows the lines shown, with one line as the minimum so that an empty text still
        // holds its row: at a line spacing of 16, two lines give 32 and none give 16.
        return {QLabel::sizeHint().width(), fm.lineSpacing() * std::max<int>(1, static_cast<int>(lines_.size()))};
    }
    // Zero width lets the layout squeeze the label as far as it likes, but the height is kept so
    // lines are not clipped.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        relayout();
    }
    // Draws the stored lines itself instead of using QLabel's painting, so the breaks are exactly
    // those relayout chose. drawText takes a baseline, hence the start at the ascent: with an
    // ascent of 12 and a spacing of 16 the baselines are 12 and 28.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics fm(font());
        int y = fm.ascent();
        for (const QString& line : lines_) {
            p.drawText(0, y, line);
            y += fm.lineSpacing();
        }
    }

private:
    // Cuts the full text again for the current width and line limit. It runs on a new text and on
    // each resize.
    void relayout() {
        const QFontMetricsF fm(font());
        // The floor of 40 keeps a squeezed label from asking for lines of almost no width.
        const qreal width = std::max(40, this->width());
        QStringList lines = full_.isEmpty() ? QStringList{} : elideLines(full_, width, maxLines_, fm);
        // The last line can still be too wide, so it is cut once more, at a grapheme boundary to
        // keep combined characters whole.
        if (!lines.isEmpty() && fm.horizontalAdvance(lines.last()) > width)
            lines.last() = elideAtGrapheme(lines.last(), width, fm);
        // True for any change in the number of lines, fewer as well as more, since either one
        // changes the height hint.
        const bool grew = lines.size() != lines_.size();
        lines_ = lines;
        setText(lines_.join(QLatin1Char('\n')));
        if (grew) updateGeometry();
        update();
    }

    int maxLines_;
    QString full_;
    QStringList lines_;
};

// Makes the shared card, between 320 and 440 wide, and hands its row back through `row` so the
// caller can add its text column beside the ring.
QFrame* card(QWidget* parent, const QString& key, QHBoxLayout** row) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(key);
    frame->setMaximumWidth(kCardWidth);
    frame->setMinimumWidth(std::min(kCardWidth, 320));
    DesktopTheme::apply(frame, DesktopTheme::Role::panel, {.name = key, .scope = DesktopTheme::Scope::frame});
    auto* shadow = new QGraphicsDropShadowEffect(frame);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 4);
    shadow->setColor(DesktopTheme::shadow);
    frame->setGraphicsEffect(shadow);
    auto* r = new QHBoxLayout(frame);
    r->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceL, DesktopTheme::spaceXl, DesktopTheme::spaceL);
    r->setSpacing(DesktopTheme::spaceL);
    auto* ring = new Spinner(22, frame);
    ring->setObjectName(QStringLiteral("routerUpdateRing"));
    ring->setColor(DesktopTheme::accent);
    r->addWidget(ring, 0, Qt::AlignTop);
    *row = r;
    return frame;
}

QLabel* small(QWidget* parent, const QString& text, const QString& key) {
    auto* l = new WrappingLabel(text, parent);
    l->setObjectName(key);
    l->setTextFormat(Qt::PlainText);
    DesktopTheme::style(l, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted);
    return l;
}

} // namespace
} // namespace router_update_covers_detail

namespace ruc = router_update_covers_detail;

// `progress` must not be null, as it is read at once. The name is left out when empty, and only
// the checking line stands beside the ring.
QWidget* desktopRouterCheckingCover(QWidget* parent, const QString& routerName,
                                    std::shared_ptr<UpToDateProgressHolder> progress) {
    QHBoxLayout* row = nullptr;
    QFrame* frame = ruc::card(parent, QStringLiteral("desktopRouterCheckingCover"), &row);
    auto* col = new QVBoxLayout;
    col->setSpacing(DesktopTheme::spaceXs);
    if (!routerName.isEmpty()) {
        auto* name = new ruc::LimitedText(2, frame);
        name->setObjectName(QStringLiteral("desktopRouterCheckingName"));
        DesktopTheme::style(name, DesktopTheme::Type::label);
        name->setFull(routerName);
        col->addWidget(name);
    }
    QLabel* line = ruc::small(frame, QString(), QStringLiteral("desktopRouterCheckingLine"));
    col->addWidget(line);
    row->addLayout(col, 1);
    const auto render = [line, progress] {
        line->setText(upToDateCheckingLine(AppLocalizations::current(), progress->value()));
    };
    render();
    // The label is the connection's context, so updates end when it is destroyed. The lambda holds
    // a share of the progress, which keeps the holder alive until then.
    QObject::connect(progress.get(), &UpToDateProgressHolder::changed, line, render);
    return frame;
}

// Only the step line follows the progress, which must not be null. The waiting text and the
// notices are set once, so different notices need a new dialog.
QWidget* desktopRouterUpdateDialog(QWidget* parent, std::shared_ptr<UpToDateProgressHolder> progress,
                                   const AutoUpgradeNotices& notices) {
    const auto& l = AppLocalizations::current();
    QHBoxLayout* row = nullptr;
    QFrame* frame = ruc::card(parent, QStringLiteral("desktopRouterUpdateDialog"), &row);
    auto* col = new QVBoxLayout;
    col->setSpacing(DesktopTheme::spaceXs);
    auto* step = new ruc::LimitedText(2, frame);
    step->setObjectName(QStringLiteral("desktopRouterUpdateStep"));
    DesktopTheme::style(step, DesktopTheme::Type::label);
    col->addWidget(step);
    col->addWidget(ruc::small(frame, l.text("autoUpgradePleaseWait"), QStringLiteral("desktopRouterUpdateWait")));
    const QStringList lines = upToDateNoticeLines(l, notices);
    for (int i = 0; i < lines.size(); ++i) {
        col->addSpacing(DesktopTheme::spaceL);
        // The notice labels share one object name, so a lookup by name has to expect several.
        col->addWidget(ruc::small(frame, lines[i], QStringLiteral("desktopRouterUpdateNotice")));
    }
    row->addLayout(col, 1);
    const auto render = [step, progress] {
        step->setFull(upToDateLine(AppLocalizations::current(), progress->value()));
    };
    // The first call fills the line straight away; the signal covers only later changes.
    render();
    QObject::connect(progress.get(), &UpToDateProgressHolder::changed, step, render);
    return frame;
}

// The strip does not remove itself: the close button just calls `close`, which has to take the
// strip away. An empty function is allowed and makes the click do nothing.
QWidget* desktopRouterUpdateNote(QWidget* parent, const QString& text, std::function<void()> close) {
    auto* strip = new QFrame(parent);
    strip->setObjectName(QStringLiteral("desktopRouterUpdateNote"));
    DesktopTheme::fill(strip, DesktopTheme::warningContainer);
    auto* r = new QHBoxLayout(strip);
    r->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS);
    r->setSpacing(DesktopTheme::spaceM);
    auto* icon = new QLabel(strip);
    icon->setObjectName(QStringLiteral("desktopRouterUpdateNoteIcon"));
    icon->setPixmap(AppIcons::pixmap(QStringLiteral("info"), 20, DesktopTheme::warning));
    icon->setFixedSize(20, 20);
    r->addWidget(icon);
    auto* body = new ruc::LimitedText(1, strip);
    body->setObjectName(QStringLiteral("desktopRouterUpdateNoteText"));
    DesktopTheme::style(body, DesktopTheme::Type::bodySmall);
    body->setFull(text);
    // The stretch gives the text all spare width and so holds the close button at the far edge.
    r->addWidget(body, 1);
    auto* closer = new QToolButton(strip);
    closer->setObjectName(QStringLiteral("desktopRouterUpdateNoteClose"));
    closer->setAutoRaise(true);
    closer->setIcon(AppIcons::icon(QStringLiteral("close"), DesktopTheme::secondaryText, QStyle::SP_DialogCloseButton));
    closer->setToolTip(AppLocalizations::current().text("autoUpgradeClose"));
    QObject::connect(closer, &QToolButton::clicked, strip, [close = std::move(close)] {
        if (close) close();
    });
    r->addWidget(closer);
    return strip;
}

} // namespace qm
