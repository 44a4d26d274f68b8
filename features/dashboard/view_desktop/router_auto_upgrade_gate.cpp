#include "features/dashboard/view_desktop/router_auto_upgrade_gate.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/services/diagnose/diagnose_checker.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/upgrade/upgrade_log.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/dashboard/view_desktop/router_update_covers.h"
#include "features/home/api/shop_session.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace qm {
namespace router_auto_upgrade_gate_detail {
namespace {

// Per home view model, the last dashboard start a gate handled; it outlives
// the gates so a rebuilt dashboard does not check the same start again.
QHash<const ShopSession*, int>& handledStarts() {
    static QHash<const ShopSession*, int> handled;
    return handled;
}

// The modal barrier over the whole window; it takes every click and key.
class Cover : public QWidget {
public:
    Cover(QWidget* window, QColor barrier) : QWidget(window), barrier_(barrier) {
        setObjectName(QStringLiteral("routerAutoUpgradeCover"));
        setAttribute(Qt::WA_NoMousePropagation);
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QVBoxLayout(this);
        layout->setAlignment(Qt::AlignCenter);
        fade_ = new QVariantAnimation(this);
        fade_->setStartValue(0.0);
        fade_->setEndValue(1.0);
        fade_->setDuration(300);
        QObject::connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            level_ = v.toDouble();
            update();
        });
        fade_->start();
    }
    QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor c = barrier_;
        c.setAlphaF(c.alphaF() * level_);
        p.fillRect(rect(), c);
    }
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void keyPressEvent(QKeyEvent*) override {}
    bool focusNextPrevChild(bool) override { return false; }

private:
    QColor barrier_;
    QVariantAnimation* fade_;
    qreal level_ = 0.0;
};

bool memberMayChange(const RouterAutoUpgrade::MayChange& given) {
    try {
        return given ? given() : signedOutStanding().can(ShopPermission::routerAdmin);
    } catch (...) {
        // A standing that cannot be read allows no change.
        return false;
    }
}

void logLine(const QString& text) { qCDebug(lcUpgrade).noquote() << QStringLiteral("[AutoUpgrade] ") + text; }

QCoro::Task<> runEntry(QPointer<RouterAutoUpgradeGate> gate, RouterAutoUpgrade run, bool covered,
                       std::function<void(AutoUpgradeOutcome, bool, const QList<UplinkOverlap>&)> ended) {
    AutoUpgradeOutcome outcome = AutoUpgradeOutcome::failed;
    try {
        outcome = co_await run.onDashboardEntry(gate.data(), gate.data());
    } catch (...) {
        // An entry check that failed counts as failed; the log says why.
        logLine(QStringLiteral("entry check failed: ") + failureText(std::current_exception()));
    }
    if (gate) ended(outcome, covered, run.uplinkOverlaps());
}

} // namespace
} // namespace router_auto_upgrade_gate_detail

namespace raug = router_auto_upgrade_gate_detail;

RouterAutoUpgradeGateParts RouterAutoUpgradeGateParts::desktop() {
    RouterAutoUpgradeGateParts parts;
    parts.updateDialog = &desktopRouterUpdateDialog;
    parts.note = &desktopRouterUpdateNote;
    parts.checkingCover = &desktopRouterCheckingCover;
    parts.barrier = DesktopTheme::scrim;
    return parts;
}

RouterAutoUpgradeGate::RouterAutoUpgradeGate(ShopSession* home, AutoUpgradeRouter routers, QWidget* child,
                                             RouterAutoUpgradeGateParts parts, QWidget* parent)
    : QWidget(parent), home_(home), routers_(routers), routersAlive_(routers.complete() ? routers.selection : nullptr),
      child_(child), parts_(std::move(parts)) {
    setObjectName(QStringLiteral("routerAutoUpgradeGate"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(DesktopTheme::noMargins);
    column_->setSpacing(DesktopTheme::spaceNone);
    if (child_) column_->addWidget(child_, 1);
    // After the first frame: listen to the shop session and look once.
    QPointer<RouterAutoUpgradeGate> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self || !self->home_ || self->started_) return;
            self->started_ = true;
            connect(self->home_.data(), &ShopSession::changed, self.data(), [g = self.data()] { g->maybeRun(); });
            self->maybeRun();
        },
        Qt::QueuedConnection);
}

RouterAutoUpgradeGate::~RouterAutoUpgradeGate() {
    if (cover_) delete cover_.data();
}

void RouterAutoUpgradeGate::resetHandledStarts() { raug::handledStarts().clear(); }

void RouterAutoUpgradeGate::maybeRun() {
    if (!home_ || !routersAlive_ || home_->disposed()) return;
    if (home_->model().isLoading || home_->startError() || home_->startCount() == 0) return;
    auto& handled = raug::handledStarts();
    const ShopSession* key = home_.data();
    const auto seen = handled.constFind(key);
    if (seen != handled.cend() && *seen == home_->startCount()) return;
    if (seen == handled.cend())
        connect(home_.data(), &QObject::destroyed, [key] { raug::handledStarts().remove(key); });
    handled.insert(key, home_->startCount());

    setNote(std::nullopt);
    const RouterAutoUpgrade::MayChange given = parts_.mayChange;
    RouterAutoUpgrade run([given] { return raug::memberMayChange(given); }, routers_, parts_.factory);
    const bool covered = run.wouldCheck();
    if (covered) {
        const auto& selected = routers_.selection->selectedRouter();
        showCover(selected ? selected->name : QString(), run.progress());
    }
    QPointer<RouterAutoUpgradeGate> self(this);
    auto ended = [self, given](AutoUpgradeOutcome outcome, bool wasCovered, const QList<UplinkOverlap>& overlaps) {
        if (!self) return;
        self->lastOutcome_ = outcome;
        if (wasCovered) self->hideCover();
        if (!overlaps.isEmpty()) {
            const QString line = uplinkOverlapNote(AppLocalizations::current(), overlaps, raug::memberMayChange(given));
            self->setNote(self->note_ ? *self->note_ + QLatin1Char(' ') + line : line);
        }
        emit self->runEnded();
    };
    detach(raug::runEntry(self, run, covered, ended), QStringLiteral("AutoUpgrade"));
}

void RouterAutoUpgradeGate::showCover(const QString& routerName, std::shared_ptr<UpToDateProgressHolder> progress) {
    coverName_ = routerName;
    coverProgress_ = std::move(progress);
    stepsProgress_.reset();
    stepsNotices_.reset();
    coverRetryPending_ = true;
    placeCover(false);
}

// Shown once the window is on screen; a later try needs the run still going,
// so a run that ended before never leaves a cover.
void RouterAutoUpgradeGate::placeCover(bool retry) {
    if (!coverRetryPending_ || cover_) return;
    if (retry && !RouterAutoUpgrade::entryCheckRunning()) return;
    QWidget* win = window();
    if (!win || !win->isVisible()) return;
    coverRetryPending_ = false;
    auto* cover = new raug::Cover(win, parts_.barrier);
    cover_ = cover;
    cover->setGeometry(win->rect());
    win->installEventFilter(this);
    setProperty("backBlocked", true);
    fillCover();
    cover->show();
    cover->raise();
    cover->setFocus(Qt::OtherFocusReason);
}

void RouterAutoUpgradeGate::fillCover() {
    if (!cover_) return;
    auto* cover = static_cast<raug::Cover*>(cover_.data());
    if (coverContent_) {
        coverContent_->hide();
        coverContent_->deleteLater();
        coverContent_ = nullptr;
    }
    if (stepsProgress_ && stepsNotices_) {
        if (parts_.updateDialog) coverContent_ = parts_.updateDialog(cover, stepsProgress_, *stepsNotices_);
    } else if (parts_.checkingCover && coverProgress_) {
        coverContent_ = parts_.checkingCover(cover, coverName_, coverProgress_);
    }
    if (coverContent_) cover->column()->addWidget(coverContent_, 0, Qt::AlignCenter);
}

void RouterAutoUpgradeGate::hideCover() {
    coverRetryPending_ = false;
    stepsProgress_.reset();
    stepsNotices_.reset();
    coverContent_ = nullptr;
    if (QWidget* win = window()) win->removeEventFilter(this);
    setProperty("backBlocked", false);
    if (cover_) delete cover_.data();
}

bool RouterAutoUpgradeGate::eventFilter(QObject* watched, QEvent* event) {
    if (cover_ && watched == window() && event->type() == QEvent::Resize) cover_->setGeometry(window()->rect());
    return QWidget::eventFilter(watched, event);
}

void RouterAutoUpgradeGate::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeCover(true);
}

void RouterAutoUpgradeGate::showProgress(std::shared_ptr<UpToDateProgressHolder> progress, AutoUpgradeNotices notices) {
    stepsProgress_ = std::move(progress);
    stepsNotices_ = std::move(notices);
    fillCover();
}

void RouterAutoUpgradeGate::hideProgress() {
    stepsProgress_.reset();
    stepsNotices_.reset();
    fillCover();
}

void RouterAutoUpgradeGate::showCheckTimedOut() { setNoteKey("autoUpgradeCheckTimedOut"); }
void RouterAutoUpgradeGate::showFailed() { setNoteKey("autoUpgradeFailed"); }
void RouterAutoUpgradeGate::showUnverified() { setNoteKey("autoUpgradeUnverified"); }
void RouterAutoUpgradeGate::showStaffNote() { setNoteKey("autoUpgradeStaffNote"); }
void RouterAutoUpgradeGate::showHeld() { setNoteKey("autoUpgradeHeld"); }

void RouterAutoUpgradeGate::setNoteKey(const char* key) { setNote(AppLocalizations::current().text(key)); }

void RouterAutoUpgradeGate::setNote(std::optional<QString> text) {
    note_ = std::move(text);
    if (noteWidget_) {
        // The close button may be the sender: let it finish first.
        noteWidget_->hide();
        noteWidget_->deleteLater();
        noteWidget_ = nullptr;
    }
    if (!note_ || !parts_.note) return;
    QPointer<RouterAutoUpgradeGate> self(this);
    noteWidget_ = parts_.note(this, *note_, [self] {
        if (self) self->setNote(std::nullopt);
    });
    if (noteWidget_) column_->insertWidget(0, noteWidget_);
}

} // namespace qm
