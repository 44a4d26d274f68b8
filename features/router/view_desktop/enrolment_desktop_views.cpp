/*
 * Draws the pages and dialogs through which a shop finds a router, adds it to its list, or wipes
 * it and sets it up afresh. registerEnrolmentPages() ties three paths to page widgets: discovery
 * leads to the add form or to basic set-up, and a successful basic set-up moves on to a prefilled
 * add form. The work on the router is done by a shared RouterEnrolment, whose changed signal
 * updates the busy state of the two form pages. The page coroutines hold a QPointer to their page
 * and must test it after a wait before they touch a member.
 */
#include "features/router/view_desktop/enrolment_desktop_views.h"

#include "core/desktop/kit/desktop_cards.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/scripts/quillmeade_subnets.h"
#include "core/services/diagnose/diagnose_internet_line_text.h"
#include "core/services/enrolment/enrolment_log.h"
#include "core/services/enrolment/mndp.h"
#include "core/services/enrolment/network_hazards.h"
#include "core/services/router/login_failure_text.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/tiles/mode_tile.h"
#include "core/widgets/toast/app_toast.h"
#include "features/home/api/shop_session.h"
#include "features/router/service/router_enrolment.h"
#include "features/router/view_desktop/password_widgets.h"
#include "features/router/widgets/login_failure_dialog.h"
#include "features/router/viewmodel/router_view_model.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace qm::enrolment_views_detail {
namespace {

// The text is looked up at each call, so a widget gets the language in force when it is built.
QString enText(const char* key) { return AppLocalizations::current().text(key); }
QString enFormat(const char* key, std::initializer_list<QString> args) {
    return AppLocalizations::current().format(key, args);
}

QLineEdit* field(const QString& name, const QString& placeholder, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setPlaceholderText(placeholder);
    return e;
}

// The wrapper is made without a parent and gets one when the caller adds it to a layout. Adding
// `input` to the inner layout moves it from its first parent to the wrapper.
QWidget* labelled(const QString& label, QWidget* input) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(DesktopTheme::noMargins);
    v->setSpacing(DesktopTheme::spaceXs);
    v->addWidget(plainLabel(label, QString(), PlainLabelLook{.wrap = true}));
    v->addWidget(input);
    return w;
}

// A pre-shell page made of `o` that fills `view`.
DesktopPreShellPage* fillWithPage(QWidget* view, const PreShellPageOptions& o) {
    auto* page = new DesktopPreShellPage(o, view);
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(page);
    return page;
}

// The router address, user name ("admin") and password fields, named `prefix`
// and "Address", "User", "Password", each under its label in `v`.
void addLoginFields(QVBoxLayout* v, QWidget* body, const QString& prefix, QLineEdit** address, QLineEdit** user,
                    QLineEdit** password) {
    *address = field(prefix + QStringLiteral("Address"), QString(), body);
    *user = field(prefix + QStringLiteral("User"), QString(), body);
    (*user)->setText(QStringLiteral("admin"));
    *password = field(prefix + QStringLiteral("Password"), QString(), body);
    routerview::revealToggle(*password);
    v->addWidget(labelled(enText("enrIPAddress"), *address));
    v->addWidget(labelled(enText("enrUserName"), *user));
    v->addWidget(labelled(enText("enrPassword"), *password));
}

// A label showing a Material icon at `size` in `colour`.
QLabel* iconLabel(const QString& name, int size, const QColor& colour, QStyle::StandardPixmap fallback,
                  QWidget* parent = nullptr) {
    auto* l = new QLabel(parent);
    AppIcons::show(l, name, size, colour, fallback);
    return l;
}

QString addressLine(const InterfaceAddress& a) { return a.name + QLatin1Char(' ') + a.address; }

QString hazardLine(const NetworkHazard& h) {
    // Kinds other than hotspotSubnet are worded as a tunnel, so a new kind needs its own branch
    // here.
    if (h.kind == NetworkHazardKind::hotspotSubnet)
        return enFormat("enrHazardHotspot", {h.interfaceName, h.interfaceAddress});
    return enFormat("enrHazardTunnel", {h.interfaceName, h.interfaceAddress});
}

// Shows one message with an OK button. `text` is taken by value, so the coroutine frame owns it
// while it is suspended.
QCoro::Task<> problemDialog(QWidget* context, QString text) {
    auto* d = new QDialog(context);
    d->setObjectName(QStringLiteral("enrolmentProblemDialog"));
    // The dialog deletes itself on closing, so nothing after the wait may touch `d`. The other
    // dialogs here that set this attribute follow the same rule.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setFixedWidth(460);
    auto* v = new QVBoxLayout(d);
    auto* l = plainLabel(text, QString(), PlainLabelLook{.wrap = true});
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(l);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok, d);
    QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
    v->addWidget(box);
    // The fixed width has to be set before this line, because the height of the wrapped text is
    // worked out for the width the dialog has now.
    d->setMinimumHeight(v->totalHeightForWidth(d->width()));
    co_await openDialogAndWait(d);
}

// Asks how to go on with the router and turns the dialog's result code into a choice. The tiles
// use 2 and 3, clear of QDialog's own 0 for rejected and 1 for accepted. Everything but 2 and 3
// means cancel, which covers the cancel button, Escape and closing the window.
QCoro::Task<SetupModeChoice> modeDialog(QWidget* context, QString identity) {
    auto* d = new QDialog(context);
    d->setObjectName(QStringLiteral("setupModeDialog"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(enFormat("enrSetUpRouter", {identity}));
    auto* v = new QVBoxLayout(d);
    auto tile = [&](const QString& key, const QString& icon, const QString& title, const QString& text, int code) {
        // `d` and `code` are captured by value, since the tile is pressed after this helper has
        // returned.
        auto* b = new ModeTile(
            icon, title, text, [d, code] { d->done(code); }, d);
        b->setObjectName(key);
        // The tile's trailing arrow.
        if (auto* row = qobject_cast<QHBoxLayout*>(b->layout())) {
            // Reached when the tile has a horizontal layout; with another kind of layout the tile
            // simply stays without an arrow.
            QLabel* arrow = iconLabel(QStringLiteral("arrow_forward_ios"), 16, DesktopTheme::secondaryText,
                                      QStyle::SP_ArrowRight, b);
            arrow->setObjectName(QStringLiteral("modeTileArrow"));
            // Mouse events over the arrow go to the tile beneath it, so the whole tile acts as one
            // button.
            arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(arrow, 0, Qt::AlignVCenter);
        }
        v->addWidget(b);
    };
    tile(QStringLiteral("modeBasicSetup"), QStringLiteral("auto_fix_high"), enText("enrApplyBasicSetup"),
         enText("enrWipesRouterAndInstalls"), 2);
    tile(QStringLiteral("modeManualLogin"), QStringLiteral("login"), enText("enrManualLogin"),
         enText("enrConnectToTheRouter"), 3);
    auto* cancel = new QPushButton(enText("enrCancel"), d);
    QObject::connect(cancel, &QPushButton::clicked, d, [d] { d->done(0); });
    v->addWidget(cancel);
    const int code = co_await openDialogAndWait(d);
    // Code 2 gives basicSetup and 3 gives manualLogin, matching the last arguments of the two
    // tile() calls above.
    co_return code == 2 ? SetupModeChoice::basicSetup
    : code == 3         ? SetupModeChoice::manualLogin
                        : SetupModeChoice::cancel;
}

// Answers true when accepted, and false for the `no` button, Escape or closing the window. `key`
// names the dialog and, with "Confirm" added, its yes button: "recommendationsDialog" gives
// "recommendationsDialogConfirm".
QCoro::Task<bool> yesNoDialog(QWidget* context, QString key, QString title, QString text, QString no, QString yes) {
    auto* d = new QDialog(context);
    d->setObjectName(key);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(title);
    d->setFixedWidth(460);
    auto* v = new QVBoxLayout(d);
    v->addWidget(plainLabel(text, QString(), PlainLabelLook{.wrap = true}));
    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(no, d);
    cancel->setVisible(!no.isEmpty()); // a message has only its one answer
    auto* ok = new QPushButton(yes, d);
    ok->setObjectName(key + QStringLiteral("Confirm"));
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    row->addStretch();
    row->addWidget(cancel);
    row->addWidget(ok);
    v->addLayout(row);
    // A window does not ask its layout for the height of wrapped text at its width.
    d->setMinimumHeight(v->totalHeightForWidth(d->width()));
    const int code = co_await openDialogAndWait(d);
    co_return code == QDialog::Accepted;
}

} // namespace
} // namespace qm::enrolment_views_detail

namespace qm {

using namespace enrolment_views_detail;

// Lists the overlaps and asks whether to go on. The continue button gives true; cancel, Escape,
// closing the window and a null context all count as no, so the work does not go on without a
// clear yes.
QCoro::Task<bool> showUplinkOverlapDesktopDialog(QWidget* context, QList<UplinkOverlap> overlaps, QString range) {
    if (!context) co_return false;
    auto* d = new QDialog(context);
    d->setObjectName(QStringLiteral("uplinkOverlapDialog"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setFixedWidth(460);
    d->setWindowTitle(enText("enrCheckTheInternetLine"));
    auto* v = new QVBoxLayout(d);
    auto* icon = new QLabel(d);
    icon->setPixmap(d->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    v->addWidget(icon);
    // The lines are joined with a blank line between them, so each overlap reads as its own
    // paragraph. The text can be selected with the mouse for copying.
    auto* text =
        plainLabel(uplinkOverlapLines(AppLocalizations::current(), overlaps, range).join(QStringLiteral("\n\n")),
                   QString(), PlainLabelLook{.wrap = true});
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(text);
    auto* row = new QHBoxLayout;
    auto* go = new QPushButton(enText("enrContinueAnyway"), d);
    go->setObjectName(QStringLiteral("uplinkOverlapContinue"));
    go->setFlat(true);
    auto* cancel = new QPushButton(enText("enrCancel"), d);
    cancel->setObjectName(QStringLiteral("uplinkOverlapCancel"));
    QObject::connect(go, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    row->addStretch();
    row->addWidget(go);
    row->addWidget(cancel);
    v->addLayout(row);
    const int code = co_await openDialogAndWait(d);
    co_return code == QDialog::Accepted;
}

// Tells the user which of three extra steps landed on a router that has been added. It asks
// nothing, so the button and closing the window both just end the wait.
QCoro::Task<> showEnrolmentReportDialog(QWidget* context, EnrolmentOutcome o) {
    auto* d = new QDialog(context);
    d->setObjectName(QStringLiteral("enrolmentReportDialog"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(enText("enrRouterAddedNotEverything"));
    auto* v = new QVBoxLayout(d);
    // `yes` or `no` follows the label, depending on `landed`; `hint` is shown only for a step that
    // did not land.
    struct Row {
        bool landed;
        QString label, yes, no, hint;
    };
    // The order here is the order on screen. With noWan set, a landed counters row keeps its
    // success icon and only its wording changes.
    const Row rows[] = {
        {o.security, enText("enrSecurityRules"), enText("enrApplied"), enText("enrNotApplied"),
         enText("enrPressTheShieldOn")},
        {o.theme, enText("enrLoginPage"), enText("enrUploaded"), enText("enrNotUploaded"),
         enText("enrOpenTheLoginPage")},
        {o.watchCounters, enText("enrWatchTowerCounters"),
         o.noWan ? enText("enrAppliedDNSOnlyNo") : enText("enrApplied"), enText("enrNotApplied"),
         enText("enrOpenDiagnoseAndPress")},
    };
    // With security landed and theme not, the first row shows a check and the "applied" text, and
    // the second shows an error icon, the "not uploaded" text and its hint below.
    for (const Row& r : rows) {
        auto* line = new QHBoxLayout;
        QLabel* icon =
            r.landed
                ? iconLabel(QStringLiteral("check_circle"), 18, DesktopTheme::success, QStyle::SP_DialogApplyButton, d)
                : iconLabel(QStringLiteral("error"), 18, DesktopTheme::error, QStyle::SP_MessageBoxCritical, d);
        icon->setObjectName(r.landed ? QStringLiteral("enrolmentStepLanded") : QStringLiteral("enrolmentStepMissing"));
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* text = plainLabel(r.label + QStringLiteral(": ") + (r.landed ? r.yes : r.no), QString(),
                                PlainLabelLook{.wrap = true});
        QFont f = text->font();
        f.setWeight(QFont::DemiBold);
        text->setFont(f);
        line->addWidget(text, 1);
        v->addLayout(line);
        if (!r.landed) {
            auto* hint = plainLabel(r.hint, QString(), PlainLabelLook{.wrap = true});
            QPalette p = hint->palette();
            // The hint gets the secondary text colour, so it reads as a note to the row above it.
            p.setColor(QPalette::WindowText, DesktopTheme::secondaryText);
            hint->setPalette(p);
            v->addWidget(hint);
        }
    }
    auto* ok = new QPushButton(enText("enrContinue"), d);
    ok->setObjectName(QStringLiteral("enrolmentReportContinue"));
    DesktopTheme::apply(ok, DesktopTheme::Role::filledButton, {.colour = DesktopTheme::accent});
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    v->addWidget(ok);
    co_await openDialogAndWait(d);
}

// ---- discovery ----

RouterDiscoveryDesktopView::RouterDiscoveryDesktopView(RouterEnrolment& enrolment, RouterNavigation nav,
                                                       QWidget* parent)
    : QWidget(parent), enrolment_(enrolment), nav_(std::move(nav)) {
    setObjectName(QStringLiteral("routerDiscoveryPage"));
    // The mode question is a function member with a default, so it can be replaced without
    // touching chooseFor().
    askMode = [](QWidget* w, QString identity) { return modeDialog(w, std::move(identity)); };
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    // rebuild() switches between the scanning, empty and table pages by widget and not by index,
    // so the order in which they are added below is free.
    stack_ = new QStackedWidget(body);
    scanning_ = new QWidget;
    scanning_->setObjectName(QStringLiteral("discoveryScanning"));
    auto* sv = new QVBoxLayout(scanning_);
    sv->addStretch(1);
    sv->addWidget(new Spinner(28), 0, Qt::AlignHCenter);
    auto* scanningText =
        plainLabel(enText("enrScanningNetwork") + QStringLiteral("\n") + enText("enrLookingForMikroTikDevices"),
                   QString(), PlainLabelLook{.wrap = true});
    scanningText->setObjectName(QStringLiteral("discoveryScanning"));
    scanningText->setAlignment(Qt::AlignCenter);
    sv->addWidget(scanningText);
    sv->addStretch(1);
    empty_ = new QWidget;
    auto* ev = new QVBoxLayout(empty_);
    QLabel* emptyIcon =
        iconLabel(QStringLiteral("wifi_off"), 48, DesktopTheme::secondaryText, QStyle::SP_MessageBoxWarning, empty_);
    emptyIcon->setObjectName(QStringLiteral("discoveryEmptyIcon"));
    ev->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    auto* emptyTitle = plainLabel(enText("enrNoRoutersFound"), QString(), PlainLabelLook{.wrap = true});
    emptyTitle->setObjectName(QStringLiteral("discoveryEmpty"));
    ev->addWidget(emptyTitle);
    ev->addWidget(plainLabel(enText("enrNoMikroTikHasAnswered"), QString(), PlainLabelLook{.wrap = true}));
    auto* again = new QPushButton(enText("enrScanAgain"));
    again->setObjectName(QStringLiteral("discoveryScanAgain"));
    DesktopTheme::apply(again, DesktopTheme::Role::outlineCardButton);
    connect(again, &QPushButton::clicked, this, [this] { scanAgain(); });
    ev->addWidget(again, 0, Qt::AlignHCenter);
    table_ = new DesktopTable<DiscoveredRouter>;
    table_->setObjectName(QStringLiteral("discoveryTable"));
    stack_->addWidget(scanning_);
    stack_->addWidget(empty_);
    stack_->addWidget(table_);
    v->addWidget(stack_);
    addresses_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true});
    addresses_->setObjectName(QStringLiteral("discoveryAddresses"));
    v->addWidget(addresses_);
    auto* hand = new QPushButton(enText("enrEnterTheDetailsBy"));
    hand->setObjectName(QStringLiteral("discoveryByHand"));
    hand->setFlat(true);
    hand->setIcon(AppIcons::icon(QStringLiteral("keyboard"), DesktopTheme::accent, QStyle::SP_FileDialogDetailedView));
    // Goes through leave() so that discovery is stopped before the add form opens.
    connect(hand, &QPushButton::clicked, this, [this] { leave(QStringLiteral("/router-add-form"), {}, false); });
    v->addWidget(hand);
    auto* refresh = new QPushButton;
    refresh->setObjectName(QStringLiteral("discoveryRefresh"));
    refresh->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::accent, QStyle::SP_BrowserReload));
    refresh->setToolTip(enText("enrScanAgain"));
    refresh->setAccessibleName(refresh->toolTip());
    refresh->setFlat(true);
    connect(refresh, &QPushButton::clicked, this, [this] { scanAgain(); });

    PreShellPageOptions o;
    o.title = enText("enrDiscoverRouters");
    o.subtitle = enText("enrMikroTikRoutersAnsweringOn");
    o.body = body;
    o.backLabel = enText("enrBackToRouters");
    o.back = [this] { leave(QStringLiteral("/router-select"), {}, false); };
    o.headerActions = {refresh};
    o.maxWidth = 900;
    page_ = fillWithPage(this, o);
    // Each change in discovery redraws the page, so routers appear in the table while the scan is
    // still going on.
    connect(&enrolment_.discovery(), &RouterDiscovery::changed, this, [this] { rebuild(); });
    // The call is queued, so the first scan starts once the constructor has returned and the event
    // loop runs. Passing `this` as the context drops the call if the page is destroyed before
    // then.
    QMetaObject::invokeMethod(
        this, [this] { scanAgain(); }, Qt::QueuedConnection);
    // Draws a state right away, because the queued scan has not run yet.
    rebuild();
}

RouterDiscoveryDesktopView::~RouterDiscoveryDesktopView() = default;

// Starts the period in which an empty list still counts as looking. When it ends, the timer sets
// the flag and redraws, so a scan that found nothing can give way to the empty page.
void RouterDiscoveryDesktopView::startGrace() {
    graceOver_ = false;
    grace_ = enrolment_.waitClock().createTimer();
    // The timer callback goes through a QPointer, so it does nothing if the page has been
    // destroyed in the meantime.
    QPointer<RouterDiscoveryDesktopView> self(this);
    grace_->start(kGrace, [self] {
        if (!self) return;
        self->graceOver_ = true;
        self->rebuild();
    });
}

// The grace period restarts before the scan, so rebuild() shows the scanning page for an empty
// list even if discovery does not report itself as scanning yet.
void RouterDiscoveryDesktopView::scanAgain() {
    startGrace();
    // Discovery is not awaited; its findings come in through the changed signal connected in the
    // constructor.
    detach(enrolment_.discovery().startDiscovery(), QStringLiteral("discovery"));
    loadAddresses();
    rebuild();
}

void RouterDiscoveryDesktopView::loadAddresses() {
    // A listing that fails leaves the lines of the last one.
    const auto list = enrolment_.localAddresses();
    if (!list) return;
    addressLines_.clear();
    for (const InterfaceAddress& a : *list) addressLines_ << addressLine(a);
}

// Redraws the page from what discovery holds now. It is called from the changed signal, the grace
// timer and scanAgain(), so it keeps no state of its own between calls.
void RouterDiscoveryDesktopView::rebuild() {
    const auto& routers = enrolment_.discovery().discoveredRouters();
    addresses_->setVisible(!addressLines_.isEmpty());
    addresses_->setText(enFormat("enrScanningFrom", {addressLines_.join(QStringLiteral(" · "))}));
    if (routers.isEmpty()) {
        // The empty page needs both conditions to end. With the grace period over but a scan still
        // running, the scanning page stays; once the scan stops too, the next redraw shows that
        // nothing was found.
        const bool looking = !graceOver_ || enrolment_.discovery().isScanning();
        stack_->setCurrentWidget(looking ? static_cast<QWidget*>(scanning_) : empty_);
        return;
    }
    DesktopTableConfig<DiscoveredRouter> cfg;
    cfg.rows = std::vector<DiscoveredRouter>(routers.begin(), routers.end());
    // Makes a column that shows plain text. Columns that need an icon or a button fill in `cell`
    // themselves below.
    const auto col = [](QString label, std::function<QString(const DiscoveredRouter&)> text) {
        DesktopColumn<DiscoveredRouter> c;
        c.label = std::move(label);
        c.text = std::move(text);
        return c;
    };
    // Two routers of one model may differ only by their MAC: its column grows
    // to the widest one and is never cut.
    DesktopColumn<DiscoveredRouter> mac = col(QStringLiteral("MAC"), [](const DiscoveredRouter& r) { return r.mac; });
    mac.width = 150;
    // Short texts: as wide as their header or their widest cell, so the seven columns fit.
    DesktopColumn<DiscoveredRouter> board = col(enText("enrBoard"), [](const DiscoveredRouter& r) { return r.board; });
    board.width = 90;
    DesktopColumn<DiscoveredRouter> uptime =
        col(enText("enrUptime"), [](const DiscoveredRouter& r) { return r.uptime; });
    uptime.width = 70;
    DesktopColumn<DiscoveredRouter> identity;
    identity.label = enText("enrIdentity");
    // Uses `cell` in place of `text`, because the icon and the strong weight cannot be given by a
    // plain string.
    identity.cell = [](const DiscoveredRouter& r) {
        TableCell c;
        c.text = r.identity;
        c.icon = AppIcons::icon(QStringLiteral("router"), DesktopTheme::accent, QStyle::SP_DriveNetIcon);
        c.strong = true;
        return c;
    };
    // The unnamed last column: the row's "Setup" button (a click on it activates the row).
    DesktopColumn<DiscoveredRouter> setup;
    setup.width = 80; // grows to the button's label
    setup.cell = [](const DiscoveredRouter&) {
        TableCell c;
        c.text = enText("enrSetup");
        c.button = DesktopTheme::accent;
        return c;
    };
    // This list sets the order on screen; the order in which the columns were built above has no
    // effect.
    cfg.columns = {identity, col(enText("enrIPAddress"), [](const DiscoveredRouter& r) { return r.ip; }),
                   board,    col(enText("enrVersion"), [](const DiscoveredRouter& r) { return r.version; }),
                   mac,      uptime,
                   setup};
    // The row handler goes through a QPointer as well, so an activation that comes after the page
    // is gone does nothing.
    QPointer<RouterDiscoveryDesktopView> self(this);
    cfg.onActivate = [self](const DiscoveredRouter& r) {
        if (self) self->choose(r);
    };
    cfg.pageSize = 10;
    // The table is filled before it is brought to the front, so the previous rows are not shown
    // first.
    table_->build(cfg);
    stack_->setCurrentWidget(table_);
}

// chooseFor() takes its strings by value. That matters because `router` may refer to a row that a
// rebuild replaces while the mode dialog is open.
void RouterDiscoveryDesktopView::choose(const DiscoveredRouter& router) {
    detach(chooseFor(router.ip, router.identity));
}

// Asks for the set-up mode and then opens the matching page, handing over the router's address
// under the key "ip".
QCoro::Task<> RouterDiscoveryDesktopView::chooseFor(QString ip, QString identity) {
    QPointer<RouterDiscoveryDesktopView> self(this);
    const SetupModeChoice choice = co_await askMode(this, identity);
    // The page may have been destroyed while the dialog was open, so `self` is tested before
    // leave() is called. Cancelling stays on this page with discovery still running.
    if (!self || choice == SetupModeChoice::cancel) co_return;
    const QVariantMap data{{QStringLiteral("ip"), ip}};
    leave(choice == SetupModeChoice::basicSetup ? QStringLiteral("/router-basic-config")
                                                : QStringLiteral("/router-add-form"),
          data, true);
}

// Stops discovery and then navigates. `data` reaches the next page only when `push` is true, since
// goTo() is given just the path.
void RouterDiscoveryDesktopView::leave(const QString& path, const QVariantMap& data, bool push) {
    enrolment_.discovery().stopDiscovery();
    // Navigation may destroy this page and nav_ with it, so the call is made on a local copy. The
    // other navigation calls here do the same.
    const RouterNavigation nav = nav_;
    if (push)
        nav.pushTo(path, data);
    else
        nav.goTo(path);
}

// ---- add form ----

RouterCreateDesktopView::RouterCreateDesktopView(RouterEnrolment& enrolment, ShopSession& home, RouterNavigation nav,
                                                 QString ip, bool fromBasicSetup, QWidget* parent)
    : QWidget(parent), enrolment_(enrolment), home_(home), nav_(std::move(nav)), fromBasicSetup_(fromBasicSetup) {
    setObjectName(QStringLiteral("routerAddFormPage"));
    // The three dialogs that save() can open are function members with these defaults, so they can
    // be replaced without changing save().
    confirmOverlap = [](QWidget* w, QList<UplinkOverlap> o, QString r) {
        return showUplinkOverlapDesktopDialog(w, std::move(o), std::move(r));
    };
    showProblem = [](QWidget* w, QString text) { return problemDialog(w, std::move(text)); };
    showReport = [](QWidget* w, EnrolmentOutcome o) { return showEnrolmentReportDialog(w, o); };
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    networkPanel_ = new QWidget(body);
    networkPanel_->setObjectName(QStringLiteral("addFormNetworkPanel"));
    // The panel needs this to paint the palette colour that loadNetwork() gives it; a plain child
    // widget would show its parent's background.
    networkPanel_->setAutoFillBackground(true);
    auto* nv = new QVBoxLayout(networkPanel_);
    networkHeading_ = plainLabel(enText("enrThisComputerSAddresses"), QString(), PlainLabelLook{.wrap = true});
    networkIcon_ = new QLabel(networkPanel_);
    networkIcon_->setObjectName(QStringLiteral("addFormNetworkIcon"));
    auto* heading = new QHBoxLayout;
    heading->addWidget(networkIcon_, 0, Qt::AlignTop);
    heading->addWidget(networkHeading_, 1);
    networkLines_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true});
    networkLines_->setObjectName(QStringLiteral("addFormNetworkLines"));
    nv->addLayout(heading);
    nv->addWidget(networkLines_);
    v->addWidget(networkPanel_);
    name_ = field(QStringLiteral("addFormName"), QString(), body);
    shop_ = field(QStringLiteral("addFormShop"), QString(), body);
    v->addWidget(labelled(enText("enrRouterName"), name_));
    v->addWidget(labelled(enText("enrShopName"), shop_));
    addLoginFields(v, body, QStringLiteral("addForm"), &address_, &user_, &password_);
    saveButton_ = new QPushButton(enText("enrSaveConnect"), body);
    saveButton_->setObjectName(QStringLiteral("addFormSave"));
    DesktopTheme::apply(saveButton_, DesktopTheme::Role::filledButton, {.colour = DesktopTheme::accent});
    v->addWidget(saveButton_);
    connect(saveButton_, &QPushButton::clicked, this, [this] { detach(save()); });
    // Enter works like the save button. A disabled button takes no clicks, but this path has no
    // such block, so the busy state is tested here.
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (!saving_ && !enrolment_.busy()) detach(save());
    });
    // textEdited fires for typing and not for setText(), so loadShopName() can fill the field
    // without marking it as typed by the user.
    connect(shop_, &QLineEdit::textEdited, this, [this] { shopTyped_ = true; });
    // The given address has to be set before loadNetwork() runs, because that method suggests one
    // only for an empty field.
    if (!ip.trimmed().isEmpty()) address_->setText(ip.trimmed());

    PreShellPageOptions o;
    o.title = enText("enrAddNewRouter");
    o.body = body;
    o.backLabel = enText("enrBackToDiscovery");
    o.back = [this] {
        const RouterNavigation n = nav_;
        n.goTo(QStringLiteral("/router-create"));
    };
    o.maxWidth = 520;
    page_ = fillWithPage(this, o);
    // The enrolment reports its progress through this signal while save() is suspended, and
    // refresh() shows it.
    connect(&enrolment_, &RouterEnrolment::changed, this, [this] { refresh(); });
    loadNetwork();
    // The lookup is not awaited, so the form can be used before the shop name arrives.
    detach(loadShopName());
    refresh();
}

// Fills in the password that a basic set-up has just reported, so it need not be typed again.
void RouterCreateDesktopView::presetPassword(const QString& password) { password_->setText(password); }

// Fills the panel with this computer's addresses, warns about hazards and may suggest a router
// address. A failed listing is treated like an empty one: the panel is hidden and the address
// field is left alone.
void RouterCreateDesktopView::loadNetwork() {
    const auto list = enrolment_.localAddresses().value_or(QList<InterfaceAddress>{});
    QStringList lines;
    bool management = false;
    bool tenTen = false;
    for (const InterfaceAddress& a : list) {
        lines << addressLine(a);
        if (a.address.startsWith(QLatin1String("10.10.")) || a.address.startsWith(QLatin1String("192.168.100.")))
            management = true;
        if (a.address.startsWith(QLatin1String("10.10."))) tenTen = true;
    }
    const QList<NetworkHazard> hazards = detectNetworkHazards(list);
    // `lines` stays as the bare address list, because the tests below ask whether there were
    // addresses at all, while `text` collects the warnings too.
    QStringList text = lines;
    if (!hazards.isEmpty()) {
        // The empty string becomes a blank line when the list is joined, which sets the warning
        // apart from the addresses.
        text << QString() << enText("enrThisNetworkMayInterrupt");
        for (const NetworkHazard& h : hazards) text << hazardLine(h);
        text << enText("enrConnectThisDeviceTo");
    }
    // The note that none of the addresses fits is left out when there are no addresses, since the
    // panel is hidden then.
    if (!management && !lines.isEmpty()) text << QString() << enText("enrNoneOfTheseLooks");
    networkLines_->setText(text.join(QLatin1Char('\n')));
    networkPanel_->setVisible(!lines.isEmpty());
    QPalette p = networkPanel_->palette();
    p.setColor(QPalette::Window, management ? DesktopTheme::accentContainer : DesktopTheme::warningContainer);
    networkPanel_->setPalette(p);
    if (management)
        AppIcons::show(networkIcon_, QStringLiteral("lan"), 18, DesktopTheme::accent, QStyle::SP_DriveNetIcon);
    else
        AppIcons::show(networkIcon_, QStringLiteral("info"), 18, DesktopTheme::warning,
                       QStyle::SP_MessageBoxInformation);
    if (address_->text().trimmed().isEmpty() && management)
        address_->setText(tenTen ? QStringLiteral("10.10.10.254") : QStringLiteral("192.168.100.254"));
}

QCoro::Task<> RouterCreateDesktopView::loadShopName() {
    QPointer<RouterCreateDesktopView> self(this);
    const auto name = co_await enrolment_.session().accountShopName();
    if (!self) co_return;
    // Kept even if the field is not filled, because save() compares the typed shop name with it.
    accountShopName_ = name;
    // The typed flag also covers a user who typed a name and then cleared the field while the
    // lookup was running: the empty field is then respected.
    if (name && !shopTyped_ && shop_->text().isEmpty()) shop_->setText(*name);
}

// saving_ covers the steps that save() runs itself, such as the connection test, and
// enrolment_.busy() covers work started from elsewhere too. Both must be false before the form can
// be edited.
void RouterCreateDesktopView::refresh() {
    const bool busy = saving_ || enrolment_.busy();
    for (QWidget* w :
         {static_cast<QWidget*>(name_), static_cast<QWidget*>(shop_), static_cast<QWidget*>(address_),
          static_cast<QWidget*>(user_), static_cast<QWidget*>(password_), static_cast<QWidget*>(saveButton_)})
        w->setEnabled(!busy);
    // A status from the enrolment takes precedence; statusText_ fills in when it has none.
    page_->setBusy(busy, enrolment_.status().value_or(statusText_));
}

// Tests the login, adds the router, selects it, loads the dashboard data, reports the outcome and
// opens the dashboard, in that order. A failed test or a failed add clears saving_ and leaves the
// user on the form. Once the router has been added, the way leads to the dashboard even if
// selecting it fails.
QCoro::Task<> RouterCreateDesktopView::save() {
    QPointer<RouterCreateDesktopView> self(this);
    if (saving_ || enrolment_.busy()) co_return;
    const QString address = address_->text().trimmed();
    const QString user = user_->text().trimmed();
    if (address.isEmpty() || user.isEmpty()) {
        showAppToast(this, enText("enrIPAddressAndUsername"));
        co_return;
    }
    // Taken exactly as typed, since spaces can be part of a password.
    const QString password = password_->text();
    // refresh() is about to disable the fields, and Qt would move the focus to another widget if
    // one of them still had it.
    if (QWidget* f = focusWidget()) f->clearFocus();
    // Set before the first wait, so a second call returns at the top while this one is suspended.
    saving_ = true;
    statusText_ = enText("enrTestingTheConnection");
    refresh();
    RouterViewModel& session = enrolment_.session();
    // The test uses only the host part of the endpoint, while addRouter() below gets the address
    // as it was typed.
    const bool ok = co_await session.testConnection(enrolment_.endpointOf(address).host, user, password);
    if (!self) co_return;
    if (!ok) {
        // The form is released before a message is shown, so the user can correct the entries as
        // soon as it is read.
        saving_ = false;
        refresh();
        const auto failure = session.connectionFailure();
        // An empty failure equals neither value, so it falls through to the toast below. These two
        // cases get a dialog, which also receives the waiting time in seconds.
        if (failure == ConnectionFailure::tooManySessions || failure == ConnectionFailure::overloaded) {
            qCDebug(lcEnrolment).noquote()
                << "[Router] connection failed — dialog:"
                << (failure == ConnectionFailure::tooManySessions ? QStringLiteral("tooManySessions")
                                                                  : QStringLiteral("overloaded"));
            RouterLoginProblem p;
            p.failure = failure == ConnectionFailure::tooManySessions ? RouterLoginFailure::tooManySessions
                                                                      : RouterLoginFailure::overloaded;
            p.routerIp = address;
            p.seconds = session.connectionWaitSeconds();
            co_await showLoginFailureDialogDesktop(this, p);
            // The page may have been closed while the dialog was open, so the focus is set only if
            // it still exists.
            if (self) address_->setFocus();
            co_return;
        }
        // The text goes from the most to the least specific: a known kind of failure, then the
        // session's own message, then a general line with the address.
        QString text;
        if (failure)
            text =
                connectionFailureText(AppLocalizations::current(), *failure, address, session.connectionWaitSeconds());
        else if (session.errorMessage())
            text = *session.errorMessage();
        else
            text = enFormat("enrCouldNotReachAt", {address});
        qCDebug(lcEnrolment).noquote() << "[Router] connection failed — shown: \"" + text + "\"";
        showAppToast(this, text);
        // The focus goes to the field to correct: the password after a refused login, the address
        // after another failure.
        if (failure == ConnectionFailure::authFailed)
            password_->setFocus();
        else
            address_->setFocus();
        co_return;
    }
    // saving_ stays true from here through the selection and the dashboard load, so the form
    // remains disabled between the steps.
    statusText_ = enText("enrSavingTheRouter");
    refresh();
    RouterEnrolment::AddRequest req;
    req.name = name_->text().trimmed();
    req.address = address;
    req.username = user;
    req.password = password;
    const QString shop = shop_->text().trimmed();
    // The shop name is sent only if it differs from the account's. With "Corner Shop" on the
    // account, " Corner Shop " sends nothing and "Market" sends "Market". As long as the account's
    // name is unknown, a filled field is sent.
    if (!shop.isEmpty() && shop != accountShopName_.value_or(QString()).trimmed()) req.shopName = shop;
    req.fromBasicSetup = fromBasicSetup_;
    // The dialog function is copied into the request's lambda, so the lambda does not have to read
    // it from a page that may be gone.
    auto confirm = confirmOverlap;
    req.confirmUplinkOverlap = [self, confirm](QList<UplinkOverlap> o, QString r) -> QCoro::Task<bool> {
        // A page that no longer exists answers no, so an overlap is not accepted when there is
        // nobody to ask.
        if (!self) co_return false;
        co_return co_await confirm(self.data(), std::move(o), std::move(r));
    };
    const std::optional<RouterModel> added = co_await enrolment_.addRouter(req);
    if (!self) co_return;
    if (!added) {
        saving_ = false;
        refresh();
        // Stopping at the overlap question was the user's own answer, so no problem dialog follows
        // it.
        if (!enrolment_.stoppedAtUplinkOverlap())
            co_await showProblem(this, enrolment_.error().value_or(enText("enrCouldNotAddThe")));
        co_return;
    }
    statusText_ = enText("enrLoadingDashboardData");
    refresh();
    // A failed selection is only remembered here. The router has already been added, so the report
    // on that comes first and the login failure is shown after it.
    const bool selected = co_await session.selectRouter(*added);
    if (!self) co_return;
    // The page may be closed during either of the two loads, so `self` is tested after each one
    // before home_ or another member is used.
    co_await home_.init();
    if (!self) co_return;
    co_await home_.checkVpnBlockedStatus();
    if (!self) co_return;
    saving_ = false;
    refresh();
    const auto outcome = enrolment_.lastOutcome();
    qCDebug(lcEnrolment).noquote() << "[Router] enrolment report:"
                                   << (!outcome               ? QStringLiteral("none recorded")
                                       : outcome->allLanded() ? QStringLiteral("toast")
                                                              : QStringLiteral("dialog"))
                                   << (outcome ? QStringLiteral("(") + outcome->toString() + QLatin1Char(')')
                                               : QString());
    // There are three cases: a toast if everything landed, the report dialog if something did not,
    // and no message if no outcome was recorded.
    if (outcome && outcome->allLanded())
        showAppToast(this, enText("enrRouterAddedSecurityRules"));
    else if (outcome)
        co_await showReport(this, *outcome);
    if (!self) co_return;
    // If the session recorded no problem, a default one is used and given the address of the new
    // record, so the dialog can still say which router it means.
    if (!selected) {
        RouterLoginProblem p = session.loginProblem().value_or(RouterLoginProblem{});
        if (!session.loginProblem()) p.routerIp = RouterViewModel::beforeSlash(added->routerIp);
        co_await showLoginFailureDialogDesktop(this, p);
        if (!self) co_return;
    }
    // Reached after a failed selection as well, once the user has closed the failure dialog.
    const RouterNavigation n = nav_;
    n.goTo(QStringLiteral("/dashboard"));
}

// ---- basic set-up ----

RouterBasicConfigDesktopView::RouterBasicConfigDesktopView(RouterEnrolment& enrolment, RouterNavigation nav, QString ip,
                                                           QString reprovision, QWidget* parent)
    : QWidget(parent), enrolment_(enrolment), nav_(std::move(nav)), reprovision_(std::move(reprovision)) {
    setObjectName(QStringLiteral("routerBasicConfigPage"));
    // As on the add form, the dialogs are function members with defaults that can be replaced.
    confirmRecommendations = [](QWidget* w) {
        return yesNoDialog(w, QStringLiteral("recommendationsDialog"), enText("enrRecommendations"),
                           enText("enrConnectYourInternetUplink"), enText("enrCancel"), enText("enrConfirm"));
    };
    confirmOverlap = [](QWidget* w, QList<UplinkOverlap> o, QString r) {
        return showUplinkOverlapDesktopDialog(w, std::move(o), std::move(r));
    };
    // Wraps yesNoDialog() to drop its answer: the empty `no` text leaves a single button, so there
    // is nothing to decide.
    showMessage = [](QWidget* w, QString title, QString text) -> QCoro::Task<> {
        co_await yesNoDialog(w, QStringLiteral("basicSetupMessage"), std::move(title), std::move(text), QString(),
                             enText("enrProceed"));
    };
    showRestored = [](QWidget* w, QString text) -> QCoro::Task<> {
        co_await yesNoDialog(w, QStringLiteral("routerRestoredDialog"), QStringLiteral("Router restored"),
                             std::move(text), QString(), QStringLiteral("Done"));
    };
    showProblem = [](QWidget* w, QString text) { return problemDialog(w, std::move(text)); };
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    addLoginFields(v, body, QStringLiteral("basicSetup"), &address_, &user_, &password_);
    if (!ip.trimmed().isEmpty()) address_->setText(ip.trimmed());
    applyButton_ = new QPushButton(enText("enrApplyBasicSetup"), body);
    applyButton_->setObjectName(QStringLiteral("basicSetupApply"));
    v->addWidget(applyButton_);
    connect(applyButton_, &QPushButton::clicked, this, [this] { detach(apply()); });
    // Enter starts apply() as the button does. The wipe still waits for the confirmation that
    // apply() asks for.
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (!enrolment_.busy()) detach(apply());
    });
    PreShellPageOptions o;
    o.title = enText("enrApplyBasicSetup");
    o.subtitle = enText("enrWipesRouterAndInstalls");
    o.body = body;
    o.backLabel = enText("enrBackToDiscovery");
    o.back = [this] { back(); };
    o.maxWidth = 520;
    page_ = fillWithPage(this, o);
    connect(&enrolment_, &RouterEnrolment::changed, this, [this] { refresh(); });
    refresh();
}

// Covers a page that is closed by some way other than back(), so the enrolment does not keep
// waiting for a power cycle on its behalf.
RouterBasicConfigDesktopView::~RouterBasicConfigDesktopView() { enrolment_.cancelPowerCycleWait(); }

// Ends a pending power cycle wait before leaving. A restore goes back to /router-select; a fresh
// set-up goes back to the discovery page at /router-create.
void RouterBasicConfigDesktopView::back() {
    enrolment_.cancelPowerCycleWait();
    const RouterNavigation n = nav_;
    n.goTo(restoreMode() ? QStringLiteral("/router-select") : QStringLiteral("/router-create"));
}

// This page has no saving flag of its own, so it is busy exactly while the enrolment is.
void RouterBasicConfigDesktopView::refresh() {
    const bool busy = enrolment_.busy();
    for (QWidget* w : {static_cast<QWidget*>(address_), static_cast<QWidget*>(user_), static_cast<QWidget*>(password_),
                       static_cast<QWidget*>(applyButton_)})
        w->setEnabled(!busy);
    page_->setBusy(busy, enrolment_.status().value_or(QString()));
}

// Checks the fields, asks for confirmation and then either restores an existing record or runs a
// fresh set-up. After success the user is shown the new password and taken to the add form; after
// a failure the page stays open with a message.
QCoro::Task<> RouterBasicConfigDesktopView::apply() {
    QPointer<RouterBasicConfigDesktopView> self(this);
    if (enrolment_.busy()) co_return;
    const QString address = address_->text().trimmed();
    const QString user = user_->text().trimmed();
    const QString password = password_->text().trimmed();
    if (address.isEmpty() || user.isEmpty()) {
        showAppToast(this, enText("enrIPAddressAndUsername"));
        co_return;
    }
    if (QWidget* f = focusWidget()) f->clearFocus();
    // Nothing is sent to the router before this answer, and closing the dialog counts as a no.
    const bool go = co_await confirmRecommendations(this);
    if (!self || !go) co_return;
    // A restore shares the checks and the confirmation above. restore() shows its own messages and
    // navigates itself, so nothing follows it here.
    if (restoreMode()) {
        co_await restore(address, user, password);
        co_return;
    }
    RouterEnrolment::BasicSetupRequest req;
    req.address = address;
    req.username = user;
    req.password = password;
    auto confirm = confirmOverlap;
    // Works as in save(): the lambda has its own copy of the dialog function and answers no if the
    // page is gone.
    req.confirmUplinkOverlap = [self, confirm](QList<UplinkOverlap> o, QString r) -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await confirm(self.data(), std::move(o), std::move(r));
    };
    const bool ok = co_await enrolment_.applyBasicConfiguration(req);
    // `self` has to be tested first, because enrolment_ is a member of the page. A stop at the
    // overlap question ends without a message, as the user chose it.
    if (!self || enrolment_.stoppedAtUplinkOverlap()) co_return;
    if (ok) {
        // The same password is shown to the user and handed to the add form below.
        const QString pw = enrolment_.setupAdminPassword().value_or(QString());
        // Title and text in named variables: temporaries inside a co_await are not safe here.
        const QString title = enText("enrSetupApplied");
        const QString text = enFormat("enrSetupSent", {pw});
        // The function is copied to a local, so it stays alive while its coroutine is suspended
        // even if the page and its member are destroyed. The other dialog calls at the end of
        // apply() and restore() do the same.
        auto show = showMessage;
        co_await show(this, title, text);
        if (!self) co_return;
        const RouterNavigation n = nav_;
        n.replaceWith(QStringLiteral("/router-add-form"), {{QStringLiteral("ip"), QStringLiteral("10.10.10.254")},
                                                           {QStringLiteral("fromBasicSetup"), true},
                                                           {QStringLiteral("password"), pw}});
        co_return;
    }
    QString text;
    // A known kind of connection failure gives a text with the address and the waiting time;
    // otherwise the enrolment's own error is used, or a general line if it has none.
    if (const auto failure = enrolment_.connectionFailure())
        text =
            connectionFailureText(AppLocalizations::current(), *failure, address, enrolment_.connectionWaitSeconds());
    else
        text = enrolment_.error().value_or(enText("enrCouldNotApplyThe"));
    // The script was started, so the router may hold its new password already:
    // shown here, never in the error text, or the shop would be locked out.
    if (const auto written = enrolment_.setupAdminPassword())
        text += QStringLiteral("\n\n") + enFormat("enrSetupMayHavePassword", {*written});
    auto show = showProblem;
    co_await show(this, text);
}

// Sets a router up again under a record already in the list, found by the id in reprovision_. It
// reports through its own dialogs and opens /router-select on success.
QCoro::Task<> RouterBasicConfigDesktopView::restore(QString address, QString user, QString password) {
    QPointer<RouterBasicConfigDesktopView> self(this);
    std::optional<RouterModel> record;
    // The record is copied, so it stays valid if the session's list changes while this coroutine
    // waits.
    for (const RouterModel& r : enrolment_.session().routers())
        if (r.id == reprovision_) record = r;
    // The list may have changed since the page was opened. The router has not been touched at this
    // point, so a short message is enough.
    if (!record) {
        showAppToast(this, QStringLiteral("That router is no longer in your list. Go back and refresh."));
        co_return;
    }
    RouterEnrolment::ReprovisionRequest req;
    req.address = address;
    req.username = user;
    req.password = password;
    req.record = *record;
    auto confirm = confirmOverlap;
    req.confirmUplinkOverlap = [self, confirm](QList<UplinkOverlap> o, QString r) -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await confirm(self.data(), std::move(o), std::move(r));
    };
    // The sense is the reverse of apply(): an empty answer means success, and a value is the error
    // text.
    const std::optional<QString> answer = co_await enrolment_.reprovisionRouter(req);
    if (!self || enrolment_.stoppedAtUplinkOverlap()) co_return;
    if (!answer) {
        QString text = QStringLiteral("\"") + record->name +
                       QStringLiteral("\" is back on its existing record — same tunnel address, same history. It "
                                      "answers on 10.10.10.254 now.\n\nPlans, unsold vouchers and PPPoE accounts "
                                      "lived on the router and were erased by the reset; recreate them.");
        const auto& outcome = enrolment_.lastOutcome();
        // The extra paragraph appears if the security rules or the login page did not land; the
        // watch counters have no part in this test.
        if (outcome && (!outcome->security || !outcome->theme))
            text += QStringLiteral("\n\nSome hardening did not land: open Diagnose next. Apply Now on the firewall "
                                   "row puts the rules on.");
        auto done = showRestored;
        co_await done(this, text);
        if (!self) co_return;
        const RouterNavigation n = nav_;
        // Goes to /router-select and not to the add form, since the router is already in the list.
        n.goTo(QStringLiteral("/router-select"));
        co_return;
    }
    QString text = *answer;
    // A known kind of connection failure replaces the answer with a text that names the address
    // and the waiting time.
    if (const auto failure = enrolment_.connectionFailure())
        text =
            connectionFailureText(AppLocalizations::current(), *failure, address, enrolment_.connectionWaitSeconds());
    auto show = showProblem;
    co_await show(this, text);
}

void registerEnrolmentPages(std::function<void(QString path, RouterPageFactory)> registerPage,
                            RouterEnrolment& enrolment, ShopSession& home, RouterNavigation nav) {
    // The factories keep these pointers and a copy of `nav`, so the enrolment and the shop session
    // must outlive the registration and the pages made from it.
    RouterEnrolment* e = &enrolment;
    ShopSession* h = &home;
    registerPage(QStringLiteral("/router-create"),
                 [e, nav](const QVariantMap&) -> QWidget* { return new RouterDiscoveryDesktopView(*e, nav); });
    // A key that is not in the map reads as an empty string or false, so the form also opens
    // without data, as it does from the "by hand" button.
    registerPage(QStringLiteral("/router-add-form"), [e, h, nav](const QVariantMap& m) -> QWidget* {
        auto* v = new RouterCreateDesktopView(*e, *h, nav, m.value(QStringLiteral("ip")).toString(),
                                              m.value(QStringLiteral("fromBasicSetup")).toBool());
        // The password is read only together with fromBasicSetup. The discovery page hands over
        // just an address, so the field stays empty on that route.
        if (m.value(QStringLiteral("fromBasicSetup")).toBool())
            v->presetPassword(m.value(QStringLiteral("password")).toString());
        return v;
    });
    registerPage(QStringLiteral("/router-basic-config"), [e, nav](const QVariantMap& m) -> QWidget* {
        // "reprovision" carries the id of the record that restore() looks for. The discovery page
        // does not send it, so coming from there leads to a fresh set-up.
        return new RouterBasicConfigDesktopView(*e, nav, m.value(QStringLiteral("ip")).toString(),
                                                m.value(QStringLiteral("reprovision")).toString());
    });
}

} // namespace qm
