/*
 * Shows a picker of routers and, for the chosen one, a card with the address, user and password to
 * paste into WinBox and a button that opens or closes the forward. Loading the routers redraws the
 * whole body, while a new choice, a change in the service or a password shown or hidden redraws
 * the card alone. Widgets are thrown away and built again each time, so what must last, such as
 * the chosen id and whether the password is revealed, is kept in the panel's fields.
 */
#include "features/winbox/view_desktop/winbox_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/terminal_palette.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/toast/app_toast.h"

#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm::winbox_desktop_view_detail {
namespace {

// The box's name also limits its style to this widget, and its text label takes the same name with
// "-text" added. The text is plain because it may carry an error message, whose angle brackets
// must not be read as markup.
QWidget* note(const QString& name, const QString& icon, const QString& text, const QColor& tint, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    DesktopTheme::apply(box, DesktopTheme::Role::quietBox, {.name = name, .scope = DesktopTheme::Scope::widget});
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    row->setSpacing(DesktopTheme::spaceS);
    auto* mark = new QLabel(box);
    AppIcons::show(mark, icon, 18, tint);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* label = new WrappingLabel(text, box);
    label->setObjectName(name + QStringLiteral("-text"));
    label->setTextFormat(Qt::PlainText);
    DesktopTheme::style(label, DesktopTheme::Type::bodySmall);
    row->addWidget(label, 1);
    return box;
}

// Plain text keeps a name or password such as "<b>x" exactly as it is, where a label left to
// itself could take it for rich text. It can be selected with the mouse, so a value can also be
// copied by hand.
QLabel* valueLabel(const QString& name, const QString& text, bool mono, QWidget* parent) {
    auto* v = new QLabel(text, parent);
    v->setObjectName(name);
    v->setTextFormat(Qt::PlainText);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (mono) {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        v->setFont(f);
    }
    return v;
}

QToolButton* iconButton(const QString& name, const QString& icon, const QString& tip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(AppIcons::icon(icon, DesktopTheme::secondaryText));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

// The word is turned into a QString as Latin-1, so it must stay within that character set.
struct StatusLook {
    const char* word;
    QColor colour;
};

// The switch has no default, which lets a compiler warn when a status is added without a look. The
// return after it serves a value outside the enum.
StatusLook lookOf(ForwardStatus s) {
    switch (s) {
    case ForwardStatus::idle: return {"not connected", DesktopTheme::strongOutline};
    case ForwardStatus::connecting: return {"connecting", TerminalPalette::connecting};
    case ForwardStatus::connected: return {"connected", DesktopTheme::success};
    case ForwardStatus::failed: return {"failed", DesktopTheme::error};
    }
    return {"not connected", DesktopTheme::strongOutline};
}

} // namespace
} // namespace qm::winbox_desktop_view_detail

namespace qm {

namespace d = winbox_desktop_view_detail;

WinboxDesktopView::WinboxDesktopView(WinboxPanelDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), service_(std::make_unique<WinboxForwardService>(deps_.forward)) {
    setObjectName(QStringLiteral("winbox-panel"));
    auto* reload = d::iconButton(QStringLiteral("winbox-reload"), QStringLiteral("refresh"),
                                 QStringLiteral("Reload routers"), this);
    content_ = new QWidget(this);
    body_ = new QVBoxLayout(content_);
    body_->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl,
                              DesktopTheme::spaceXl);
    body_->setSpacing(DesktopTheme::spaceM);
    body_->setAlignment(Qt::AlignTop);
    content_->setMaximumWidth(620);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content_);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(new DesktopScaffold(QStringLiteral("Remote WinBox"), scroll, {reload}));
    // Made before the first load starts, because drawing a card for a new router goes through
    // hidePassword(), which cancels this timer.
    hideTimer_ = (deps_.clock ? *deps_.clock : Clock::system()).createTimer();
    // The signal does not say which router changed, so the card reads the state of its own router
    // again each time.
    connect(service_.get(), &WinboxForwardService::changed, this, &WinboxDesktopView::rebuildCard);
    // Returns before any router is loaded. With no list there is no selected router, so
    // rebuildCard() has nothing to draw and the note stays alone.
    if (!deps_.allowed) {
        reload->setEnabled(false);
        body_->addWidget(d::note(QStringLiteral("winbox-refused"), QStringLiteral("lock"),
                                 QStringLiteral("Only members who administer routers can use Remote WinBox."),
                                 DesktopTheme::error, content_));
        return;
    }
    connect(reload, &QToolButton::clicked, this, [this] { detach(loadRouters(), QStringLiteral("WINBOX")); });
    // The coroutine runs at once up to its first wait and already draws the spinner, so the
    // layout, the timer and the connections above have to exist by now.
    detach(loadRouters(), QStringLiteral("WINBOX"));
}

// Disposing the service here ends its forwards while the panel is still whole. It sends no
// changed() from then on, so no card is rebuilt during destruction.
WinboxDesktopView::~WinboxDesktopView() {
    if (hideTimer_) hideTimer_->cancel();
    service_->dispose();
}

QString WinboxDesktopView::tunnelIpOf(const RouterModel& router) {
    return router.remoteIp.value_or(QString()).section(QLatin1Char('/'), 0, 0).trimmed();
}

QString WinboxDesktopView::labelOf(const RouterModel& router) {
    return router.name + QStringLiteral(" — ") + router.hardwareModel;
}

// Looks the id up on each call because a reload replaces the list. The pointer leads into routers_
// and holds only until then. It is null while loading, before a choice, and when the chosen router
// is no longer listed.
const RouterModel* WinboxDesktopView::selected() const {
    if (!routers_ || !selectedId_) return nullptr;
    for (const RouterModel& r : *routers_)
        if (r.id == *selectedId_) return &r;
    return nullptr;
}

// Clearing the list and the error first makes rebuild() show the spinner. The chosen id and the
// service's forwards are left alone, so a reload does not disconnect anything.
QCoro::Task<> WinboxDesktopView::loadRouters() {
    if (!deps_.loadRouters) co_return;
    QPointer<WinboxDesktopView> self(this);
    routers_.reset();
    loadError_.reset();
    rebuild();
    std::optional<QList<RouterModel>> loaded;
    QString error;
    try {
        loaded = co_await deps_.loadRouters();
    } catch (...) {
        error = failureText(std::current_exception());
    }
    // The panel may have been closed during the wait; its fields must not be touched then.
    if (!self) co_return;
    if (loaded) {
        routers_ = *loaded;
        // The first router is taken only when nothing was chosen before. A reload keeps the
        // earlier choice, even if that router has left the list.
        if (!selectedId_ && !routers_->isEmpty()) selectedId_ = routers_->first().id;
    } else {
        loadError_ = error;
    }
    rebuild();
}

// Draws one of four states: error, loading, no routers, or the picker with its card.
void WinboxDesktopView::rebuild() {
    while (QLayoutItem* item = body_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the panel at once; gone once its own signals are over.
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it does not delete its widget, which
        // is why the two are released separately.
        delete item;
    }
    // The old card left with the other widgets. Were the pointer kept, rebuildCard() would try to
    // remove it a second time.
    card_ = nullptr;
    // Tested before the missing list, because a failed load leaves routers_ unset too and would
    // otherwise show the spinner without end.
    if (loadError_) {
        body_->addWidget(d::note(QStringLiteral("winbox-load-error"), QStringLiteral("error"),
                                 QStringLiteral("Could not load routers: ") + *loadError_, DesktopTheme::error,
                                 content_));
        return;
    }
    if (!routers_) {
        auto* spinner = new Spinner(22, content_);
        spinner->setObjectName(QStringLiteral("winbox-progress"));
        body_->addWidget(spinner, 0, Qt::AlignHCenter);
        return;
    }
    if (routers_->isEmpty()) {
        body_->addWidget(d::note(QStringLiteral("winbox-no-routers"), QStringLiteral("router"),
                                 QStringLiteral("No routers in this shop yet."), DesktopTheme::secondaryText,
                                 content_));
        return;
    }
    auto* routerLabel = new QLabel(QStringLiteral("Router"), content_);
    DesktopTheme::style(routerLabel, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    body_->addWidget(routerLabel);
    auto* pick = new QComboBox(content_);
    pick->setObjectName(QStringLiteral("winbox-router"));
    for (const RouterModel& r : *routers_) pick->addItem(labelOf(r), r.id);
    // An id that is not in the list gives -1, so the picker shows no choice and no card follows.
    const int at = selectedId_ ? pick->findData(*selectedId_) : -1;
    pick->setCurrentIndex(at);
    // This signal comes only from the user's choice, not from setCurrentIndex() above. Just the
    // card is rebuilt, so the picker stays in place while its own signal runs.
    connect(pick, &QComboBox::activated, this, [this, pick](int index) {
        selectedId_ = pick->itemData(index).toString();
        rebuildCard();
    });
    body_->addWidget(pick);
    rebuildCard();
}

// Replaces the card with one drawn from the present state. The old one is deleted later because
// the call may come from a click on one of its own buttons.
void WinboxDesktopView::rebuildCard() {
    if (card_) {
        body_->removeWidget(card_);
        card_->setParent(nullptr);
        card_->deleteLater();
        card_ = nullptr;
    }
    const RouterModel* router = selected();
    // This also covers a forward that changes during a reload: the spinner stays alone, and the
    // card returns with the list.
    if (!router) return;
    if (router->id != cardRouterId_) {
        // Another router: its password starts hidden.
        cardRouterId_ = router->id;
        // card_ is null at this point, so hidePassword() only clears the flag and does not call
        // back into this method.
        hidePassword();
    }
    card_ = new QWidget(content_);
    card_->setObjectName(QStringLiteral("winbox-card"));
    auto* col = new QVBoxLayout(card_);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceS);
    body_->addWidget(card_);
    const QString tunnel = tunnelIpOf(*router);
    // The card ends here without login details or a Connect button, as a forward would have no
    // address to go to.
    if (tunnel.isEmpty()) {
        col->addWidget(d::note(QStringLiteral("winbox-no-tunnel"), QStringLiteral("link_off"),
                               QStringLiteral("This router has no tunnel address (remote_ip), so there is nothing to "
                                              "forward to. It is either local-only or not enrolled for remote access."),
                               DesktopTheme::secondaryText, card_));
        return;
    }
    // Points into the service's entry, so it is read only during this call. The button handlers
    // below capture copies of the values they need, as they run later. A router without an entry
    // counts as idle.
    const WinboxForward* forward = service_->forwardFor(router->id);
    const ForwardStatus status = forward ? forward->status : ForwardStatus::idle;
    // The fixed label width lines the values up in one column across separate row layouts.
    const auto row = [this, col](const QString& label, QWidget* value, QList<QWidget*> controls = {}) {
        auto* line = new QHBoxLayout;
        line->setSpacing(DesktopTheme::spaceS);
        auto* l = new QLabel(label, card_);
        l->setFixedWidth(96);
        DesktopTheme::style(l, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
        line->addWidget(l);
        line->addWidget(value, 1);
        for (QWidget* c : controls) line->addWidget(c);
        col->addLayout(line);
    };
    row(QStringLiteral("Router"), d::valueLabel(QStringLiteral("winbox-router-label"), labelOf(*router), false, card_));
    auto* tunnelBox = new QWidget(card_);
    auto* tunnelRow = new QHBoxLayout(tunnelBox);
    tunnelRow->setContentsMargins(DesktopTheme::noMargins);
    tunnelRow->setSpacing(DesktopTheme::spaceS);
    tunnelRow->addWidget(d::valueLabel(QStringLiteral("winbox-tunnel"), tunnel, false, tunnelBox));
    const d::StatusLook look = d::lookOf(status);
    auto* dot = new QLabel(QStringLiteral("● ") + QString::fromLatin1(look.word), tunnelBox);
    dot->setObjectName(QStringLiteral("winbox-status"));
    DesktopTheme::setTextColour(dot, look.colour);
    tunnelRow->addWidget(dot);
    tunnelRow->addStretch();
    row(QStringLiteral("Tunnel"), tunnelBox);
    col->addWidget(DesktopTheme::divider(false, card_));

    const bool hasHost = status == ForwardStatus::connected && forward && forward->localPort;
    const QString host = hasHost ? QStringLiteral("127.0.0.1:%1").arg(*forward->localPort) : QStringLiteral("—");
    auto* copyHost = d::iconButton(QStringLiteral("winbox-copy-host"), QStringLiteral("content_copy"),
                                   QStringLiteral("Copy"), card_);
    copyHost->setEnabled(hasHost);
    connect(copyHost, &QToolButton::clicked, this, [this, host] { copyValue(QStringLiteral("Host"), host); });
    row(QStringLiteral("Host"), d::valueLabel(QStringLiteral("winbox-host"), host, true, card_), {copyHost});

    const QString user = router->username;
    auto* copyUser = d::iconButton(QStringLiteral("winbox-copy-user"), QStringLiteral("content_copy"),
                                   QStringLiteral("Copy"), card_);
    copyUser->setEnabled(!user.isEmpty());
    connect(copyUser, &QToolButton::clicked, this, [this, user] { copyValue(QStringLiteral("User"), user); });
    row(QStringLiteral("User"), d::valueLabel(QStringLiteral("winbox-user"), user, true, card_), {copyUser});

    // Hidden, the password is drawn as eight dots whatever its length, so the row does not give
    // the length away. An empty password shows the same dots, with both buttons disabled. Copying
    // works without revealing it.
    const QString password = router->password;
    auto* reveal = d::iconButton(QStringLiteral("winbox-reveal"),
                                 revealed_ ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                                 revealed_ ? QStringLiteral("Hide") : QStringLiteral("Reveal for 10 seconds"), card_);
    reveal->setEnabled(!password.isEmpty());
    // One button does both, and either way the card is rebuilt, so the next click meets a new
    // button with the other icon and tip.
    connect(reveal, &QToolButton::clicked, this, [this] {
        if (revealed_)
            hidePassword();
        else
            revealPassword();
    });
    auto* copyPassword = d::iconButton(QStringLiteral("winbox-copy-password"), QStringLiteral("content_copy"),
                                       QStringLiteral("Copy password"), card_);
    copyPassword->setEnabled(!password.isEmpty());
    connect(copyPassword, &QToolButton::clicked, this,
            [this, password] { copyValue(QStringLiteral("Password"), password); });
    row(QStringLiteral("Password"),
        d::valueLabel(QStringLiteral("winbox-password"), revealed_ ? password : QString(8, QChar(0x2022)), true, card_),
        {reveal, copyPassword});

    // Only the failed leg decides the advice; the detailed error text goes to the log. The note
    // goes away on the next attempt, since open() starts a fresh entry without a failure.
    if (forward && forward->failure) {
        col->addWidget(d::note(
            QStringLiteral("winbox-failure"), QStringLiteral("error"),
            forward->failure->leg == ForwardLeg::cloud
                ? QStringLiteral("The VPS did not accept the connection. Check this machine has internet, then try "
                                 "again.")
                : QStringLiteral("The VPS is reachable but the router did not answer on 8291 through the tunnel. "
                                 "Check Remote Access and that WinBox service is enabled."),
            DesktopTheme::error, card_));
    }
    col->addWidget(d::note(QStringLiteral("winbox-launch-note"), QStringLiteral("info"),
                           QStringLiteral("Launching WinBox directly is not wired up: its command-line argument order "
                                          "could not be verified against an installed copy. Open WinBox yourself and "
                                          "paste the values above."),
                           DesktopTheme::secondaryText, card_));
    auto* button = new QPushButton(card_);
    button->setObjectName(QStringLiteral("winbox-connect"));
    const QString id = router->id;
    // A failed forward offers Connect again, and open() replaces its entry. While connecting the
    // button is disabled. After Disconnect the entry is gone, so the card falls back to idle.
    switch (status) {
    case ForwardStatus::idle:
    case ForwardStatus::failed:
        button->setText(QStringLiteral("Connect"));
        button->setIcon(AppIcons::icon(QStringLiteral("link"), DesktopTheme::accent));
        connect(button, &QPushButton::clicked, this,
                [this, id, tunnel] { detach(service_->open(id, tunnel), QStringLiteral("WINBOX")); });
        break;
    case ForwardStatus::connecting:
        button->setText(QStringLiteral("Connecting…"));
        button->setEnabled(false);
        break;
    case ForwardStatus::connected:
        button->setText(QStringLiteral("Disconnect"));
        button->setIcon(AppIcons::icon(QStringLiteral("link_off"), DesktopTheme::accent));
        connect(button, &QPushButton::clicked, this,
                [this, id] { detach(service_->close(id), QStringLiteral("WINBOX")); });
        break;
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(button);
    col->addLayout(buttons);
}

// The message names the label and not the value, so a copied password does not appear in it.
void WinboxDesktopView::copyValue(const QString& label, const QString& value) {
    QGuiApplication::clipboard()->setText(value);
    showFloatingSnackBar(this, label + QStringLiteral(" copied"));
}

// The flag is set before the card is rebuilt, as the card reads it. A later redraw, for example
// when the forward connects, keeps the password visible without extending the time.
void WinboxDesktopView::revealPassword() {
    hideTimer_->cancel();
    revealed_ = true;
    QPointer<WinboxDesktopView> self(this);
    // The guarded pointer covers a timer that fires when the panel no longer exists.
    hideTimer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(kRevealFor), [self] {
        if (self) self->hidePassword();
    });
    rebuildCard();
}

void WinboxDesktopView::hidePassword() {
    // A countdown left running would cut the next reveal short. With the ten seconds the tip
    // names, a password revealed at 0 s, hidden by hand at 4 s and revealed at 6 s stays until 16
    // s, not 10 s.
    hideTimer_->cancel();
    if (!revealed_) return;
    revealed_ = false;
    // During a reload there is no card. The cleared flag is enough then, and the card drawn
    // afterwards shows the dots.
    if (card_) rebuildCard();
}

} // namespace qm
