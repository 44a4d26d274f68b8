/*
 * Puts short messages over a window in two forms: a toast, one at a time for the whole program,
 * and a snack bar, one per window. Both are children of the top-level window, placed by hand and
 * not by a layout, and a UI clock timer removes them, save for a bar with an action. Callbacks
 * hold guarded pointers, as the window may delete its children first. A toast too tall for its
 * window is cut, and a press on it opens the whole message in a dialog.
 */
#include "core/widgets/toast/app_toast.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/clock.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/ui_clock.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QEvent>
#include <QMouseEvent>

#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace qm {

namespace app_toast_detail {
namespace {

const auto kMessageWindow = QStringLiteral("appToastMessage");

void openMessageWindow(QWidget* root, const QString& message) {
    if (auto* old = root->findChild<QDialog*>(kMessageWindow, Qt::FindDirectChildrenOnly)) {
        // The closed dialog is deleted only later, by the event loop. Without its name, a search
        // by kMessageWindow cannot find it in the meantime.
        old->setObjectName(QString());
        old->close();
    }
    const auto& l10n = AppLocalizations::current();
    auto* dialog = new QDialog(root);
    dialog->setObjectName(kMessageWindow);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l10n.text("toastMessageTitle"));
    auto* column = new QVBoxLayout(dialog);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* text = new WrappingLabel(message, scroll);
    text->setObjectName(QStringLiteral("appToastFullText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    scroll->setWidget(text);
    column->addWidget(scroll, 1);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(l10n.text("close"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    dialog->resize(520, 360);
    dialog->show();
}

// `message` holds the whole text, as the label's own text may be only its start with the hint
// below. `cut` tells which of the two is shown.
class ToastEntry : public WrappingLabel {
public:
    explicit ToastEntry(QWidget* root) : WrappingLabel(QString(), root) {}
    std::unique_ptr<Timer> timer;
    QString message;
    bool cut = false;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (cut && parentWidget()) openMessageWindow(parentWidget(), message);
        WrappingLabel::mousePressEvent(e);
    }
};

// The pointer turns null when a window is destroyed with its toast, so the next call does not
// touch a deleted label.
QPointer<ToastEntry>& shownToast() {
    static QPointer<ToastEntry> t;
    return t;
}

// Hidden at once but deleted later, since this also runs inside the toast's own timer callback,
// and the toast owns that timer.
void removeToast(ToastEntry* t) {
    if (!t) return;
    if (t->timer) t->timer->cancel();
    t->hide();
    t->deleteLater();
}

// A word-wrapped label's own size hint folds a short text into a narrow
// column several lines high: the toast takes its text's width on one line, up
// to the room it has, and the height of its lines at that width.
void placeToast(ToastEntry* t) {
    QWidget* root = t->parentWidget();
    // A window 400 wide gives a room of 368 and one 600 wide gives 520, the upper limit. A very
    // narrow window still gives 60.
    const int room = std::min(520, std::max(60, root->width() - 32));
    // Before it is first shown a widget may not have its style applied yet, and the style's font
    // and padding change the widths measured below.
    t->ensurePolished();
    t->setWordWrap(false);
    const int oneLine = t->sizeHint().width();
    t->setWordWrap(true);
    const int w = std::min(oneLine, room);
    t->setMaximumWidth(room);
    // Above the toast stands at least 8 pixels of the window; a window lower
    // than that still gives a few lines.
    const int roomHeight = std::max(120, root->height() - 48 - 8);
    t->setText(t->message);
    // A window 300 high leaves 300 - 48 - 8 = 244 pixels. One 150 high would leave 94, so it gets
    // the least height of 120.
    t->cut = t->heightForWidth(w) > roomHeight;
    if (t->cut) {
        // The longest start of the message that fits with the hint below it.
        const QString tail = QStringLiteral("…\n") + AppLocalizations::current().text("toastReadAll");
        // Cut only between clusters, never inside a Myanmar syllable.
        std::vector<int> cuts = clusterBoundaries(t->message);
        // The start of length 0 stands for the hint alone, used when no part of the message fits.
        // It also keeps the list from being empty, where size() - 1 would wrap round.
        cuts.insert(cuts.begin(), 0);
        auto textOf = [&](std::size_t k) { return t->message.left(cuts[k]).trimmed() + tail; };
        std::size_t lo = 0, hi = cuts.size() - 1;
        // A binary search: starts longer than `hi` are known to be too tall, and `lo` is the
        // longest found to fit, or 0.
        while (lo < hi) {
            // Rounded up so that the search ends: with lo 3 and hi 4 it tries 4, and either lo
            // becomes 4 or hi becomes 3. Rounded down it would try 3 for ever.
            const std::size_t mid = (lo + hi + 1) / 2;
            t->setText(textOf(mid));
            if (t->heightForWidth(w) <= roomHeight)
                lo = mid;
            else
                hi = mid - 1;
        }
        // The last length tried may have been too tall, so the one that was found is set again.
        t->setText(textOf(lo));
        t->setToolTip(AppLocalizations::current().text("toastReadAll"));
        t->setCursor(Qt::PointingHandCursor);
    }
    // A whole toast lets clicks through to the window below it; only a cut one has something to
    // open.
    t->setAttribute(Qt::WA_TransparentForMouseEvents, !t->cut);
    t->resize(w, std::min(roomHeight, t->heightForWidth(w)));
    const int x = (root->width() - t->width()) / 2;
    const int y = root->height() - 48 - t->height();
    // A toast 120 high in a window of 150 would start at 150 - 48 - 120 = -18, so it is held at
    // the top edge.
    t->move(x, std::max(0, y));
}

class SnackBar : public QFrame {
public:
    SnackBar(QWidget* root, QMargins margin, std::optional<int> width) : QFrame(root), margin_(margin), width_(width) {
        // The bar is in no layout of the window, so it watches the window's resizes to stay in its
        // place.
        root->installEventFilter(this);
    }
    std::unique_ptr<Timer> timer;
    void place() {
        QWidget* root = parentWidget();
        const int room = std::max(80, root->width() - margin_.left() - margin_.right());
        // A wanted width of 600 in a window of 500 with side margins of 16 is cut to 468. Without
        // a wanted width the bar fills the room.
        const int w = width_ ? std::min(*width_, room) : room;
        setFixedWidth(w);
        // adjustSize() asks the wrapped text's height at its own narrow hint,
        // not at the bar's width: the bar would stand lines too tall.
        QLayout* l = layout();
        resize(w, l && l->hasHeightForWidth() ? l->totalHeightForWidth(w) : sizeHint().height());
        const int x = width_ ? (root->width() - w) / 2 : margin_.left();
        move(x, root->height() - margin_.bottom() - height());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) place();
        return false;
    }

private:
    QMargins margin_;
    std::optional<int> width_;
};

// The name is cleared because the bar lives on until the event loop deletes it, and
// currentSnackBar must not find it. The deletion waits since this is called from the bar's own
// button and timer.
void removeSnack(SnackBar* bar) {
    if (!bar) return;
    if (bar->timer) bar->timer->cancel();
    bar->setObjectName(QString());
    bar->hide();
    bar->deleteLater();
}

} // namespace
} // namespace app_toast_detail

using namespace app_toast_detail;

void showAppToast(QWidget* context, const QString& message) {
    QWidget* root = context ? context->window() : nullptr;
    if (!root) return;
    // The shown toast is shared by the whole program, so one in another window is removed too.
    if (auto* old = shownToast().data()) removeToast(old);
    shownToast().clear();

    auto* t = new ToastEntry(root);
    t->setObjectName(QStringLiteral("appToast"));
    t->setTextFormat(Qt::PlainText);
    t->message = message;
    t->setText(message);
    t->setWordWrap(true);
    t->setAlignment(Qt::AlignCenter);
    DesktopTheme::apply(t, DesktopTheme::Role::toast);
    t->setFont(DesktopTheme::font(DesktopTheme::Type::toast));
    // Comes after the text, role and font are set, since the size is measured from them.
    placeToast(t);
    t->show();
    t->raise();
    shownToast() = t;

    t->timer = uiClock().createTimer();
    QPointer<ToastEntry> mine(t);
    t->timer->start(appToastDuration(message), [mine] {
        // The second test keeps a replaced toast's timer from clearing the record of the one that
        // took its place.
        if (mine && shownToast() == mine) {
            removeToast(mine);
            shownToast().clear();
        }
    });
}

void showAppToastDetailed(QWidget* context, const QString& message) { showAppToast(context, message); }

QLabel* currentAppToast() { return shownToast().data(); }

std::chrono::milliseconds appToastDuration(const QString& message) {
    Q_UNUSED(message);
    return std::chrono::milliseconds(3000);
}

QWidget* currentAppToastMessageWindow(QWidget* context) {
    QWidget* root = context ? context->window() : nullptr;
    if (!root) return nullptr;
    return root->findChild<QDialog*>(kMessageWindow, Qt::FindDirectChildrenOnly);
}

QWidget* currentSnackBar(QWidget* context) {
    QWidget* root = context ? context->window() : nullptr;
    if (!root) return nullptr;
    return root->findChild<QWidget*>(QStringLiteral("floatingSnackBar"), Qt::FindDirectChildrenOnly);
}

void showFloatingSnackBar(QWidget* context, const QString& message, const SnackBarOptions& options) {
    QWidget* root = context ? context->window() : nullptr;
    if (!root) return;
    // The cast rests on the object name: a direct child of the window called "floatingSnackBar"
    // must be a SnackBar.
    removeSnack(static_cast<SnackBar*>(currentSnackBar(root)));

    auto* bar = new SnackBar(root, options.margin.value_or(QMargins(16, 16, 16, 16)), options.width);
    bar->setObjectName(QStringLiteral("floatingSnackBar"));
    const QColor c = options.backgroundColor;
    DesktopTheme::apply(bar, DesktopTheme::Role::snackBar, {.colour = c});
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM);
    row->setSpacing(DesktopTheme::spaceS);
    if (!options.icon.isNull()) {
        auto* icon = new QLabel(bar);
        icon->setPixmap(options.icon.pixmap(20, 20));
        row->addWidget(icon);
    }
    auto* text = new WrappingLabel(message, bar);
    text->setObjectName(QStringLiteral("floatingSnackBarText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    QPointer<SnackBar> mine(bar);
    if (options.action) {
        auto* button = new QPushButton(options.action->label, bar);
        button->setObjectName(QStringLiteral("floatingSnackBarAction"));
        button->setProperty("flat", true);
        DesktopTheme::apply(button, DesktopTheme::Role::snackAction);
        auto fn = options.action->onPressed;
        QObject::connect(button, &QPushButton::clicked, bar, [mine, fn] {
            // The action may close the window or show another bar, so `mine` is tested only
            // afterwards. It still means this bar, so a new one shown by the action stays.
            if (fn) fn();
            if (mine) removeSnack(mine);
        });
        row->addWidget(button);
    }
    // The height comes from the layout, so the bar is placed once its icon, text and button are
    // in.
    bar->place();
    bar->show();
    bar->raise();
    if (!options.action) {
        bar->timer = uiClock().createTimer();
        bar->timer->start(options.duration, [mine] {
            if (mine) removeSnack(mine);
        });
    }
}

} // namespace qm
