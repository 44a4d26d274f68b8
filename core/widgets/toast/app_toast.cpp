#include "core/widgets/toast/app_toast.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/clock.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/ui_clock.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace qm {

namespace app_toast_detail {
namespace {

class ToastEntry : public WrappingLabel {
public:
    explicit ToastEntry(QWidget* root) : WrappingLabel(QString(), root) {}
    std::unique_ptr<Timer> timer;
};

QPointer<ToastEntry>& shownToast() {
    static QPointer<ToastEntry> t;
    return t;
}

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
    const int room = std::min(520, std::max(60, root->width() - 32));
    t->ensurePolished();
    t->setWordWrap(false);
    const int oneLine = t->sizeHint().width();
    t->setWordWrap(true);
    const int w = std::min(oneLine, room);
    t->setMaximumWidth(room);
    t->resize(w, t->heightForWidth(w));
    const int x = (root->width() - t->width()) / 2;
    const int y = root->height() - 48 - t->height();
    t->move(x, std::max(0, y));
}

class SnackBar : public QFrame {
public:
    SnackBar(QWidget* root, QMargins margin, std::optional<int> width) : QFrame(root), margin_(margin), width_(width) {
        root->installEventFilter(this);
    }
    std::unique_ptr<Timer> timer;
    void place() {
        QWidget* root = parentWidget();
        const int room = std::max(80, root->width() - margin_.left() - margin_.right());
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
    if (auto* old = shownToast().data()) removeToast(old);
    shownToast().clear();

    auto* t = new ToastEntry(root);
    t->setObjectName(QStringLiteral("appToast"));
    t->setTextFormat(Qt::PlainText);
    t->setText(message);
    t->setWordWrap(true);
    t->setAlignment(Qt::AlignCenter);
    t->setAttribute(Qt::WA_TransparentForMouseEvents);
    DesktopTheme::setSheet(
        t, QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 10px 16px; }")
               .arg(DesktopTheme::css(DesktopTheme::toastBackground), DesktopTheme::css(DesktopTheme::onAccent)));
    t->setFont(DesktopTheme::font(DesktopTheme::Type::toast));
    placeToast(t);
    t->show();
    t->raise();
    shownToast() = t;

    t->timer = uiClock().createTimer();
    QPointer<ToastEntry> mine(t);
    t->timer->start(std::chrono::seconds(3), [mine] {
        if (mine && shownToast() == mine) {
            removeToast(mine);
            shownToast().clear();
        }
    });
}

void showAppToastDetailed(QWidget* context, const QString& message) { showAppToast(context, message); }

QLabel* currentAppToast() { return shownToast().data(); }

QWidget* currentSnackBar(QWidget* context) {
    QWidget* root = context ? context->window() : nullptr;
    if (!root) return nullptr;
    return root->findChild<QWidget*>(QStringLiteral("floatingSnackBar"), Qt::FindDirectChildrenOnly);
}

void showFloatingSnackBar(QWidget* context, const QString& message, const SnackBarOptions& options) {
    QWidget* root = context ? context->window() : nullptr;
    if (!root) return;
    removeSnack(static_cast<SnackBar*>(currentSnackBar(root)));

    auto* bar = new SnackBar(root, options.margin.value_or(QMargins(16, 16, 16, 16)), options.width);
    bar->setObjectName(QStringLiteral("floatingSnackBar"));
    const QColor c = options.backgroundColor;
    DesktopTheme::setSheet(bar, QStringLiteral("QFrame#floatingSnackBar { background: %1; border-radius: 12px; }"
                                               " QLabel { color: %2; background: transparent; }")
                                    .arg(DesktopTheme::css(c), DesktopTheme::css(DesktopTheme::onAccent)));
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
        DesktopTheme::setSheet(button, QStringLiteral("QPushButton { background: transparent; color: %1; }")
                                           .arg(DesktopTheme::css(DesktopTheme::onDarkAction)));
        auto fn = options.action->onPressed;
        QObject::connect(button, &QPushButton::clicked, bar, [mine, fn] {
            if (fn) fn();
            if (mine) removeSnack(mine);
        });
        row->addWidget(button);
    }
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
