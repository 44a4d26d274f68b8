/*
 * Builds the embedded panel for changing the password of the selected router, as a stack that
 * shows either a notice or the form. The confirm button goes through submit(), which starts a
 * coroutine on the change view model. Progress comes back through the two callbacks given to
 * followPasswordChange: the first clears the last result, the second copies the new one, and both
 * redraw through showOutcome(). The router to act on is a copy that rebuild() refreshes when the
 * router view model signals a change.
 */
#include "features/router/view_desktop/change_router_password_desktop_view.h"

#include "core/utils/async.h"
#include "features/router/view_desktop/password_widgets.h"
#include "features/router/viewmodel/router_password_change_view_model.h"
#include "features/router/viewmodel/router_view_model.h"
#include "core/desktop/theme/desktop_theme.h"
#include "l10n/app_localizations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

// The change view model is a child of this widget, so Qt deletes it together with the panel. The
// notice must be added to the stack before the form, because rebuild() picks the pages by index.
ChangeRouterPasswordDesktopView::ChangeRouterPasswordDesktopView(RouterViewModel& vm, std::function<bool()> leave,
                                                                 QWidget* parent)
    : QWidget(parent), vm_(&vm), change_(new RouterPasswordChangeViewModel(vm, this)), leave_(std::move(leave)) {
    setObjectName(QStringLiteral("changeRouterPasswordPanel"));
    const auto& l = AppLocalizations::current();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    noRouter_ = new QWidget(stack_);
    auto* nrCol = new QVBoxLayout(noRouter_);
    auto* nr = new QLabel(l.text("noRouterSelected"), noRouter_);
    nr->setObjectName(QStringLiteral("noRouterSelected"));
    nr->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTone(nr, DesktopTheme::Tone::muted);
    nrCol->addWidget(nr);
    stack_->addWidget(noRouter_);

    auto* scroll = new QScrollArea(stack_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    form_ = new QWidget;
    auto* col = new QVBoxLayout(form_);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl);
    col->setSpacing(DesktopTheme::spaceSPlus);
    auto* heading = new QLabel(l.text("rtrChangePasswordTitle"), form_);
    heading->setObjectName(QStringLiteral("changePasswordHeading"));
    DesktopTheme::setType(heading, DesktopTheme::Type::title);
    col->addWidget(heading);
    newPassword_ = routerview::passwordField(QStringLiteral("newPassword"), l.text("rtrNewPassword"), form_, col, 320);
    confirm_ = routerview::passwordField(QStringLiteral("confirmNewPassword"), l.text("rtrConfirmNewPassword"), form_,
                                         col, 320);
    error_ = routerview::passwordErrorLine(form_, col);
    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton(l.text("cancel"), form_);
    cancel_->setObjectName(QStringLiteral("changePasswordCancel"));
    cancel_->setProperty("kind", QStringLiteral("secondary"));
    connect(cancel_, &QPushButton::clicked, this, [this] {
        // The callback is copied before the call, so the function object stays alive even if
        // leaving the page destroys this panel and its leave_ member. With an empty callback the
        // button does nothing.
        if (auto f = leave_) f();
    });
    buttons->addWidget(cancel_);
    confirmButton_ = new QPushButton(l.text("rtrConfirm"), form_);
    confirmButton_->setObjectName(QStringLiteral("changePasswordConfirm"));
    connect(confirmButton_, &QPushButton::clicked, this, [this] { submit(); });
    buttons->addWidget(confirmButton_);
    buttons->addStretch();
    col->addLayout(buttons);

    busyBox_ = new QWidget(form_);
    busyBox_->setObjectName(QStringLiteral("changePasswordSteps"));
    auto* busyCol = new QVBoxLayout(busyBox_);
    busyCol->setContentsMargins(DesktopTheme::noMargins);
    auto* bar = new QProgressBar(busyBox_);
    // Equal bounds of 0 make Qt draw a moving bar, as there is no percentage to report.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(320);
    busyCol->addWidget(bar);
    // The step labels are fixed text inside busyBox_, so they appear and vanish together with the
    // bar.
    for (const char* key : {"rtrStepChecking", "rtrStepSetting", "rtrStepNewLogin", "rtrStepSaving"}) {
        auto* step = new QLabel(QStringLiteral("· ") + l.text(key), busyBox_);
        DesktopTheme::setTone(step, DesktopTheme::Tone::muted);
        busyCol->addWidget(step);
    }
    busyBox_->hide();
    col->addWidget(busyBox_);
    // This empty layout holds the place between the busy box and the trailing stretch, so
    // showOutcome() can replace its box without working out an index.
    outcomeHolder_ = new QVBoxLayout;
    col->addLayout(outcomeHolder_);
    col->addStretch();
    scroll->setWidget(form_);
    stack_->addWidget(scroll);

    connect(vm_, &RouterViewModel::changed, this, [this] { rebuild(); });
    // Both callbacks set result_ before they call showOutcome(), since that method decides from
    // result_ what to draw.
    routerview::followPasswordChange(
        *change_, this, {newPassword_, confirm_, error_, cancel_, confirmButton_, busyBox_},
        [this] {
            // A new change: the last outcome goes.
            result_.reset();
            showOutcome();
        },
        [this] {
            result_ = change_->result();
            showOutcome();
        });
    // Called once by hand so that router_ and the visible page are right before the first changed
    // signal arrives.
    rebuild();
}

// Takes a fresh copy of the selection and shows page 1, the form, when there is one, or page 0,
// the notice, when there is none.
void ChangeRouterPasswordDesktopView::rebuild() {
    router_ = vm_->selectedRouter();
    stack_->setCurrentIndex(router_ ? 1 : 0);
}

bool ChangeRouterPasswordDesktopView::busy() const { return change_->busy(); }

void ChangeRouterPasswordDesktopView::submit() {
    // The method is public, so it can be reached without the button and has to check for itself.
    // The router test must come before router_ is dereferenced below.
    if (change_->busy() || !router_) return;
    // The task is not awaited here; its outcome arrives through the second callback set in the
    // constructor.
    detach(change_->submit(*router_, newPassword_->text(), confirm_->text()), QStringLiteral("ROUTER PASSWORD"));
}

// Removes the old box first and builds a new one only if result_ holds a value, so a call after a
// reset just clears the area.
void ChangeRouterPasswordDesktopView::showOutcome() {
    if (outcome_) {
        // deleteLater() waits for the event loop, so without hide() the old box could stay visible
        // next to the new one until then.
        outcome_->hide();
        outcome_->deleteLater();
        outcome_ = nullptr;
    }
    if (!result_) return;
    auto* box = new QFrame(form_);
    box->setObjectName(QStringLiteral("outcomeBox"));
    box->setFixedWidth(620);
    DesktopTheme::apply(
        box, DesktopTheme::Role::outlineBox,
        {.name = QStringLiteral("outcomeBox"), .colour = QColor(routerview::outcomeColour(result_->outcome))});
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    col->addWidget(routerview::outcomeContent(*result_, true, box));
    outcomeHolder_->addWidget(box);
    outcome_ = box;
}

} // namespace qm
