/*
 * Shows the router's clock and lets the user change it, with one body shared by a desktop panel
 * and a narrow screen. The body stacks three pages and redraws them from the view model whenever
 * that emits changed. Each change is a coroutine that asks its questions in dialogs one after
 * another, calls the view model and then reports the result. The body may be destroyed during any
 * of those waits, so a flow holds a QPointer to it and its own share of the view model, and tests
 * the pointer before going on.
 */
#include "features/settings/view_desktop/router_clock_views.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/clock/clock_model.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/dialogs/titled_dialog.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/down_scroll.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/toast/app_toast.h"
#include "features/settings/model/clock_texts.h"
#include "features/settings/viewmodel/router_clock_view_model.h"
#include "l10n/app_localizations.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace router_clock_views_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

// First day the calendar offers, and the lower limit in pickerStart. It is a UTC value like the
// time built in changeDateTimeFlow, so the time zone of this computer plays no part in either.
const QDateTime& pickerFirst() {
    static const QDateTime t(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    return t;
}
// Midnight at the start of the last day. The calendar takes only the date and so offers the whole
// of 31 December 2037, while pickerStart compares the full date and time.
const QDateTime& pickerLast() {
    static const QDateTime t(QDate(2037, 12, 31), QTime(0, 0), Qt::UTC);
    return t;
}

QLabel* iconLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(parent);
    AppIcons::show(l, name, size, colour);
    l->setFixedSize(size, size);
    return l;
}

// Gives back two things: the frame to place in the page and, through inner, the column to fill.
// inner is written without a check, so it must point to a real variable.
QWidget* card(QWidget* parent, QBoxLayout** inner, bool bordered) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("clockCard"));
    DesktopTheme::apply(box, DesktopTheme::Role::card,
                        {.name = QStringLiteral("clockCard"),
                         .scope = DesktopTheme::Scope::frame,
                         .size = DesktopTheme::radiusL,
                         .noBorder = !bordered});
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceS);
    *inner = col;
    return box;
}

struct ModeLook {
    QString icon;
    QColor colour;
};

// Guessed and notAutomatic share the warning look. The switch has no default, so a compiler can
// warn when a mode is added without a look; unknown breaks out to the neutral look at the end.
ModeLook modeLook(ClockMode mode) {
    switch (mode) {
    case ClockMode::automatic: return {QStringLiteral("check_circle"), DesktopTheme::success};
    case ClockMode::byHand: return {QStringLiteral("pan_tool"), DesktopTheme::secondary};
    case ClockMode::guessed:
    case ClockMode::notAutomatic: return {QStringLiteral("warning"), DesktopTheme::warning};
    case ClockMode::unknown: break;
    }
    return {QStringLiteral("help"), DesktopTheme::neutral};
}

// The lines of a confirmation or report, one under another, scrolling when long.
QWidget* linesBox(const QStringList& lines, int spacing, int width, QWidget* parent) {
    auto* scroll = downScroll(parent);
    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it.
    auto* inner = new QWidget;
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(spacing);
    for (const QString& line : lines) {
        auto* l = new WrappingLabel(line, inner);
        l->setObjectName(QStringLiteral("clockLine"));
        // With the automatic format, a line that looks like HTML would be drawn as markup instead
        // of being shown as written.
        l->setTextFormat(Qt::PlainText);
        col->addWidget(l);
    }
    col->addStretch();
    scroll->setWidget(inner);
    scroll->setFixedWidth(width);
    // Asks for the content's height plus 4 pixels, up to 360: a content height of 200 gives 204,
    // so short text shows whole, while 500 gives 360 and the rest can be scrolled to.
    scroll->setMinimumHeight(std::min(inner->sizeHint().height() + 4, 360));
    return scroll;
}

// The shell of each dialog here. Callers add their parts to its layout, which they take to be a
// QVBoxLayout. The questions pass true for dismissOutside; only the report of a finished change
// passes false.
QDialog* frame(QWidget* owner, const QString& name, const QString& title, bool dismissOutside) {
    return titledDialog(owner, {.name = name,
                                .title = title,
                                .titleName = QStringLiteral("clockDialogTitle"),
                                .wrapTitle = true,
                                .dismissOutside = dismissOutside});
}

// Appends the row below whatever the dialog holds so far, so the content has to be added first.
// The leading stretch pushes the buttons added later to the end of the row.
QHBoxLayout* buttonRow(QDialog* d) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    // The cast is not checked: it holds only as long as titledDialog gives its dialogs a
    // QVBoxLayout.
    static_cast<QVBoxLayout*>(d->layout())->addLayout(row);
    return row;
}

QPushButton* button(const QString& text, const QString& name, const QString& kind, QWidget* parent) {
    // "&" is a mnemonic marker for a button: shown as it is written.
    auto* b = new QPushButton(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    b->setObjectName(name);
    // An empty kind leaves the property unset. The main button of a pair is made that way, except
    // in the narrow form, where confirmations and reports use "text".
    if (!kind.isEmpty()) b->setProperty("kind", kind);
    return b;
}

// A picker's Cancel and OK, closing it.
void pickerButtons(QDialog* d) {
    const auto& l = l10n();
    QHBoxLayout* row = buttonRow(d);
    auto* cancel = button(l.text("clockCancel"), QStringLiteral("clockPickerCancel"), QStringLiteral("secondary"), d);
    auto* ok = button(l.text("clockOk"), QStringLiteral("clockPickerOk"), QString(), d);
    // Both slots end the wait in openDialogAndWait. The pickers take any answer but Accepted as no
    // choice, so Escape, which rejects a QDialog, counts as Cancel.
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(ok);
}

// One turn of the event loop: a dialog that just ended has closed before the
// next one opens (a closing popup would take a new one with it).
QCoro::Task<> nextTurn() { co_await NextTurn{}; }

} // namespace
} // namespace router_clock_views_detail

namespace rcv = router_clock_views_detail;

// Builds all the pages up front and leaves the choice between them to update, so the order in
// which they are added must match the indices used there: 0, 1 and 2. The view model must not be
// null, since it is connected to and read before the constructor ends.
RouterClockBody::RouterClockBody(std::shared_ptr<RouterClockViewModel> vm, ClockScreenForm form, QWidget* parent)
    : QWidget(parent), vm_(std::move(vm)), form_(form) {
    setObjectName(QStringLiteral("routerClockBody"));
    const auto& l = rcv::l10n();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    // 0: reading for the first time.
    auto* loading = new QWidget(stack_);
    loading->setObjectName(QStringLiteral("clockLoading"));
    auto* lc = new QVBoxLayout(loading);
    lc->addStretch();
    auto* spin = new Spinner(28, loading);
    lc->addWidget(spin, 0, Qt::AlignHCenter);
    lc->addWidget(plainLabel(l.text("clockReading"), QString(),
                             styledLook(DesktopTheme::Type::body, DesktopTheme::Tone::muted, loading)),
                  0, Qt::AlignHCenter);
    lc->addStretch();
    stack_->addWidget(loading);

    // 1: nothing usable read.
    auto* empty = new QWidget(stack_);
    empty->setObjectName(QStringLiteral("clockEmptyState"));
    auto* ec = new QVBoxLayout(empty);
    ec->addStretch();
    auto* emptyInner = new QWidget(empty);
    // Keeps the message in a narrow column on a wide window; the other form lets it use the width
    // it has.
    if (form_ == ClockScreenForm::desktop) emptyInner->setMaximumWidth(460);
    auto* eic = new QVBoxLayout(emptyInner);
    eic->setSpacing(DesktopTheme::spaceM);
    eic->addWidget(rcv::iconLabel(QStringLiteral("schedule"), 48, DesktopTheme::neutral, emptyInner), 0,
                   Qt::AlignHCenter);
    auto* title = plainLabel(l.text("clockCouldNotRead"), QString(),
                             styledLook(DesktopTheme::Type::title, DesktopTheme::Tone::normal, emptyInner));
    title->setObjectName(QStringLiteral("clockEmptyTitle"));
    title->setAlignment(Qt::AlignCenter);
    eic->addWidget(title);
    // Empty for now: update puts the view model's error here, and hides the label when there is
    // none.
    emptyDetail_ = new WrappingLabel(QString(), emptyInner);
    emptyDetail_->setObjectName(QStringLiteral("clockEmptyDetail"));
    emptyDetail_->setTextFormat(Qt::PlainText);
    emptyDetail_->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTone(emptyDetail_, DesktopTheme::Tone::muted);
    eic->addWidget(emptyDetail_);
    tryAgain_ = rcv::button(l.text("clockTryAgain"), QStringLiteral("clockTryAgain"), QString(), emptyInner);
    connect(tryAgain_, &QPushButton::clicked, this, [this] { refresh(); });
    eic->addWidget(tryAgain_, 0, Qt::AlignHCenter);
    ec->addWidget(emptyInner, 0, Qt::AlignHCenter);
    ec->addStretch();
    stack_->addWidget(empty);

    // 2: the page.
    auto* pageContent = new QWidget;
    pageContent->setObjectName(QStringLiteral("clockPage"));
    buildPage(pageContent);
    if (form_ == ClockScreenForm::desktop) {
        stack_->addWidget(new DesktopPage(pageContent, 720, stack_));
    } else {
        // setWidget makes the page a child of the scroll area. Being resizable, the page follows
        // the width of the view instead of staying at its size hint.
        auto* scroll = new QScrollArea(stack_);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(pageContent);
        stack_->addWidget(scroll);
    }

    // This line and the busy layer below are children of the body but not in its layout, so they
    // can lie over the stack; placeLayers sets their geometry. A range from 0 to 0 makes the bar
    // run without showing a percentage.
    progressLine_ = new QProgressBar(this);
    progressLine_->setObjectName(QStringLiteral("clockProgressLine"));
    progressLine_->setRange(0, 0);
    progressLine_->setTextVisible(false);
    progressLine_->setFixedHeight(2);
    progressLine_->hide();

    busyLayer_ = new QWidget(this);
    busyLayer_->setObjectName(QStringLiteral("clockBusyLayer"));
    // The layer covers the page while a change runs, so clicks land on it and not on the buttons
    // below. This attribute also stops them from being passed on to the parent widgets.
    busyLayer_->setAttribute(Qt::WA_NoMousePropagation);
    // A plain child widget does not fill its background unless told to; without this the scrim
    // colour set in the palette would not be painted.
    busyLayer_->setAutoFillBackground(true);
    QPalette dark = busyLayer_->palette();
    dark.setColor(QPalette::Window, DesktopTheme::scrim);
    busyLayer_->setPalette(dark);
    auto* bl = new QVBoxLayout(busyLayer_);
    bl->addWidget(new Spinner(32, busyLayer_), 0, Qt::AlignCenter);
    busyLayer_->hide();

    connect(vm_.get(), &RouterClockViewModel::changed, this, [this] { update(); });
    update();
    // The first load after the first frame.
    QPointer<RouterClockBody> self(this);
    // Queued, so it runs once control is back in the event loop and whoever made the body has
    // finished wiring it up. loadAsked_ is tested at that moment: if refresh was called in
    // between, a second load is not started.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && !self->loadAsked_) self->refresh();
        },
        Qt::QueuedConnection);
}

// A flow that is still waiting holds its own shared pointer, so dropping vm_ alone might not end
// the view model. dispose is therefore called outright when the body goes.
RouterClockBody::~RouterClockBody() {
    if (vm_) vm_->dispose();
}

// Builds the page once, with empty value labels that update fills later. Both forms get the same
// widgets and object names and differ only in margins, wrapping and arrangement, so update needs
// no case for the form.
void RouterClockBody::buildPage(QWidget* page) {
    const auto& l = rcv::l10n();
    const bool narrow = form_ == ClockScreenForm::narrow;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(narrow ? DesktopTheme::spaceL : DesktopTheme::spaceNone,
                            narrow ? DesktopTheme::spaceL : DesktopTheme::spaceNone,
                            narrow ? DesktopTheme::spaceL : DesktopTheme::spaceNone,
                            narrow ? DesktopTheme::spaceL : DesktopTheme::spaceNone);
    col->setSpacing(DesktopTheme::spaceL);

    // card writes the column to fill into cc. The labels below are made with page as their parent,
    // but move under the card's frame when they are added to its layout.
    QBoxLayout* cc = nullptr;
    col->addWidget(rcv::card(page, &cc, true));
    cc->setAlignment(Qt::AlignHCenter);
    auto* caption = plainLabel(l.text("clockRouterTime"), QString(),
                               styledLook(DesktopTheme::Type::label, DesktopTheme::Tone::muted, page));
    cc->addWidget(caption, 0, Qt::AlignHCenter);
    time_ = new QLabel(page);
    time_->setObjectName(QStringLiteral("clockRouterTime"));
    time_->setTextFormat(Qt::PlainText);
    // Digits of equal width keep the large time from shifting sideways as it changes.
    QFont big = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    big.setPixelSize(44);
    big.setBold(true);
    time_->setFont(big);
    cc->addWidget(time_, 0, Qt::AlignHCenter);
    date_ =
        plainLabel(QString(), QString(), styledLook(DesktopTheme::Type::subtitle, DesktopTheme::Tone::normal, page));
    date_->setObjectName(QStringLiteral("clockRouterDate"));
    cc->addWidget(date_, 0, Qt::AlignHCenter);
    zone_ =
        plainLabel(QString(), QString(), styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted, page));
    zone_->setObjectName(QStringLiteral("clockZoneLine"));
    // Country, zone name and offset share this line and may be too long for a narrow screen, so it
    // wraps there only.
    zone_->setWordWrap(narrow);
    zone_->setAlignment(Qt::AlignCenter);
    cc->addWidget(zone_, 0, Qt::AlignHCenter);
    modeChip_ = new QFrame(page);
    modeChip_->setObjectName(QStringLiteral("clockModeChip"));
    auto* mc = new QHBoxLayout(modeChip_);
    mc->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceXs, DesktopTheme::spaceM, DesktopTheme::spaceXs);
    mc->setSpacing(DesktopTheme::spaceXs);
    modeIcon_ = new QLabel(modeChip_);
    // Same size as the pixmap that update draws into it.
    modeIcon_->setFixedSize(16, 16);
    mc->addWidget(modeIcon_);
    modeText_ =
        plainLabel(QString(), QString(), styledLook(DesktopTheme::Type::label, DesktopTheme::Tone::normal, modeChip_));
    modeText_->setObjectName(QStringLiteral("clockModeText"));
    mc->addWidget(modeText_);
    cc->addWidget(modeChip_, 0, Qt::AlignHCenter);

    // The details: three rows with thin lines between them.
    QBoxLayout* dc = nullptr;
    col->addWidget(rcv::card(page, &dc, true));
    dc->setSpacing(DesktopTheme::spaceNone);
    // One detail row as data. value points at the member that receives the new label, so the loop
    // below sets myanmar_, difference_ and ntp_ as it goes. label is a key into the translated
    // texts, name the object name of the value label.
    struct Row {
        const char* icon;
        const char* label;
        QLabel** value;
        const char* name;
    };
    const Row rows[] = {{"schedule", "clockMyanmarTime", &myanmar_, "clockMyanmarValue"},
                        {"swap_horiz", "clockDifference", &difference_, "clockDifferenceValue"},
                        {"sync", "clockNtp", &ntp_, "clockNtpValue"}};
    bool first = true;
    for (const Row& r : rows) {
        // The divider goes in front of each row except the first, so three rows get two lines and
        // none at the edges of the card.
        if (!first) dc->addWidget(DesktopTheme::divider(false, page));
        first = false;
        auto* row = new QWidget(page);
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceS, DesktopTheme::spaceNone,
                               DesktopTheme::spaceS);
        rl->setSpacing(DesktopTheme::spaceM);
        auto* badge = new QLabel(row);
        badge->setObjectName(QStringLiteral("clockBadge"));
        badge->setFixedSize(32, 32);
        badge->setAlignment(Qt::AlignCenter);
        badge->setPixmap(AppIcons::pixmap(QString::fromLatin1(r.icon), 18, DesktopTheme::accent));
        DesktopTheme::apply(badge, DesktopTheme::Role::panel,
                            {.name = QStringLiteral("clockBadge"),
                             .scope = DesktopTheme::Scope::label,
                             .colour = DesktopTheme::accentContainer,
                             .size = 16});
        rl->addWidget(badge);
        auto* label = plainLabel(l.text(r.label), QString(),
                                 styledLook(DesktopTheme::Type::body, DesktopTheme::Tone::muted, row));
        *r.value =
            plainLabel(QString(), QString(), styledLook(DesktopTheme::Type::label, DesktopTheme::Tone::normal, row));
        (*r.value)->setObjectName(QString::fromLatin1(r.name));
        // On a narrow screen the value goes under its label, so neither squeezes the other.
        // Otherwise the label takes the free width and pushes the value to the end of the row.
        if (narrow) {
            auto* texts = new QVBoxLayout;
            texts->setSpacing(DesktopTheme::spaceXxs);
            texts->addWidget(label);
            texts->addWidget(*r.value);
            rl->addLayout(texts, 1);
        } else {
            rl->addWidget(label, 1);
            rl->addWidget(*r.value);
        }
        dc->addWidget(row);
    }

    // Made once and then shown or hidden by update, depending on whether the view model reports a
    // lock.
    lockBanner_ = new QFrame(page);
    lockBanner_->setObjectName(QStringLiteral("clockLockBanner"));
    QColor tint = DesktopTheme::warning;
    // An alpha of 28 out of 255, about 11 percent, leaves a faint tint that the text stays
    // readable on. It is set on a copy, so the theme's own colour is unchanged.
    tint.setAlpha(28);
    DesktopTheme::apply(lockBanner_, DesktopTheme::Role::box,
                        {.name = QStringLiteral("clockLockBanner"),
                         .scope = DesktopTheme::Scope::frame,
                         .colour = tint,
                         .second = DesktopTheme::warning});
    auto* lb = new QHBoxLayout(lockBanner_);
    lb->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM);
    lb->addWidget(rcv::iconLabel(QStringLiteral("lock_clock"), 22, DesktopTheme::warning, lockBanner_), 0,
                  Qt::AlignTop);
    lockText_ = new WrappingLabel(QString(), lockBanner_);
    lockText_->setObjectName(QStringLiteral("clockLockText"));
    lockText_->setTextFormat(Qt::PlainText);
    lb->addWidget(lockText_, 1);
    col->addWidget(lockBanner_);

    automatic_ = rcv::button(l.text("clockSetAutomatically"), QStringLiteral("clockSetAutomatically"), QString(), page);
    automatic_->setIcon(AppIcons::icon(QStringLiteral("sync"), DesktopTheme::onAccent));
    byHand_ = rcv::button(l.text("clockChangeDateTime"), QStringLiteral("clockChangeDateTime"),
                          QStringLiteral("secondary"), page);
    byHand_->setIcon(AppIcons::icon(QStringLiteral("calendar_today"), DesktopTheme::accent));
    zoneButton_ =
        rcv::button(l.text("clockChangeZone"), QStringLiteral("clockChangeZone"), QStringLiteral("secondary"), page);
    zoneButton_->setIcon(AppIcons::icon(QStringLiteral("public"), DesktopTheme::accent));
    // These handlers only start a flow and return; they do not wait for it. Whether a change may
    // be started at all is decided in update, which disables the three buttons together when
    // canChange is false.
    connect(automatic_, &QPushButton::clicked, this, [this] { startSetAutomatically(); });
    connect(byHand_, &QPushButton::clicked, this, [this] { startChangeDateTime(); });
    connect(zoneButton_, &QPushButton::clicked, this, [this] { startChangeZone(); });
    auto* hint = plainLabel(l.text("clockActionsHint"), QString(),
                            styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::muted, page));
    hint->setAlignment(Qt::AlignCenter);
    if (narrow) {
        col->addWidget(automatic_);
        col->addWidget(hint);
        col->addWidget(byHand_);
        col->addWidget(zoneButton_);
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(DesktopTheme::spaceM);
        row->addStretch();
        row->addWidget(automatic_);
        row->addWidget(byHand_);
        row->addWidget(zoneButton_);
        row->addStretch();
        col->addLayout(row);
        col->addWidget(hint);
    }
    col->addStretch();
}

// The one place that turns the view model's state into what is shown, called on each change and
// safe to repeat because it sets everything anew. It has the same name as QWidget::update and
// hides it, so a plain repaint of the body has to be asked for as QWidget::update().
void RouterClockBody::update() {
    const auto& l = rcv::l10n();
    const RouterClockViewModel& vm = *vm_;
    const auto& reading = vm.reading();
    // Neither a reading nor an error means that the first answer is still awaited.
    if (!reading && !vm.error()) {
        stack_->setCurrentIndex(0);
    } else if (!reading || !reading->usable()) {
        // Reached when there is an error and no reading, or when a reading came but cannot be
        // used. In the second case there may be no error text, so the detail label is hidden
        // instead of leaving a gap.
        stack_->setCurrentIndex(1);
        emptyDetail_->setText(vm.error().value_or(QString()));
        emptyDetail_->setVisible(vm.error().has_value());
        tryAgain_->setEnabled(!vm.loading());
    } else {
        // A usable reading keeps the clock on screen, even while a new load runs or when an error
        // is set.
        stack_->setCurrentIndex(2);
        // The argument of value_or is evaluated even when routerNow has a value, so routerTime is
        // read each time. A reading that calls itself usable must therefore have one.
        const QDateTime t = vm.routerNow().value_or(*reading->routerTime);
        time_->setText(clockTimeText(t));
        date_->setText(clockDateText(t));
        // Joins the parts that are known. A missing country or offset is left out, while a missing
        // name shows as "?", so the line is never empty.
        QStringList zone;
        const QString name = reading->zoneName.value_or(QString());
        const QString country = clockZoneCountry(l, name);
        if (!country.isEmpty()) zone << country;
        zone << (name.isEmpty() ? QStringLiteral("?") : name);
        if (reading->gmtOffset) zone << gmtLabel(*reading->gmtOffset);
        zone_->setText(zone.join(QStringLiteral("  ·  ")));
        // The mode shown depends on the skew as well as on vm.mode(), so the two can differ. Icon,
        // label, colour and property below all use shown; taking one of them from vm.mode() could
        // make the chip contradict itself.
        const ClockMode shown = clockChipMode(vm.mode(), reading->skewSeconds());
        const rcv::ModeLook look = rcv::modeLook(shown);
        modeIcon_->setPixmap(AppIcons::pixmap(look.icon, 16, look.colour));
        modeText_->setText(clockModeLabel(l, shown));
        QPalette p = modeText_->palette();
        p.setColor(QPalette::WindowText, look.colour);
        modeText_->setPalette(p);
        QColor chip = look.colour;
        // The chip's ground is its text colour at 30 out of 255, about 12 percent, so it matches
        // the mode without drowning the text.
        chip.setAlpha(30);
        DesktopTheme::apply(modeChip_, DesktopTheme::Role::panel,
                            {.name = QStringLiteral("clockModeChip"),
                             .scope = DesktopTheme::Scope::frame,
                             .colour = chip,
                             .size = DesktopTheme::radiusL});
        modeChip_->setProperty("mode", static_cast<int>(shown));
        // Myanmar time may be missing although the router's clock was read; the row then says that
        // it is unknown.
        const auto shop = vm.myanmarTime();
        myanmar_->setText(shop ? clockTimeText(*shop) : l.text("clockUnknown"));
        difference_->setText(clockDifferenceLabel(l, reading->skewSeconds()));
        ntp_->setText(clockNtpLabel(l, *reading));
        const auto lock = vm.lock();
        lockBanner_->setVisible(lock.has_value());
        if (lock) {
            // The wipe time comes from the guard, which can be missing even while there is a lock.
            // The lock text is then made without a time.
            const std::optional<QDateTime> wipeAt = vm.guard() ? vm.guard()->wipeAt : std::nullopt;
            lockText_->setText(clockLockText(l, *lock, wipeAt));
        }
        const bool can = vm.canChange();
        automatic_->setEnabled(can);
        byHand_->setEnabled(can);
        zoneButton_->setEnabled(can);
    }
    // The thin line is for loading again while a reading is held. The first load has a page with a
    // spinner of its own, so the line stays hidden then.
    progressLine_->setVisible(vm.loading() && reading.has_value());
    busyLayer_->setVisible(vm.busy());
    placeLayers();
    // Sent last, when the widgets are already up to date. The two frames listen to it to set their
    // refresh button.
    emit stateChanged();
}

void RouterClockBody::placeLayers() {
    progressLine_->setGeometry(0, 0, width(), 2);
    busyLayer_->setGeometry(rect());
    // The widget raised last lies on top, so the busy layer also covers the progress line. Raising
    // them each time keeps both above the stack.
    progressLine_->raise();
    busyLayer_->raise();
}

// No layout moves the two layers, so without this they would keep their old size in a larger
// window, and part of the page could be clicked while a change runs.
void RouterClockBody::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeLayers();
}

// Asked by the frames for their refresh button. It is stricter than refresh, which itself turns a
// call away only while a load is running.
bool RouterClockBody::refreshAllowed() const { return !vm_->loading() && !vm_->busy(); }

// loadAsked_ is set before the check, so even a call that is dropped keeps the load queued by the
// constructor from starting later. Nobody awaits the task: its outcome reaches the page through
// the view model's changed signal and update.
void RouterClockBody::refresh() {
    loadAsked_ = true;
    if (vm_->loading()) return;
    detach(vm_->load(), QStringLiteral("ROUTER CLOCK"));
}

// Chooses where the pickers open. A router that reads 1970-01-01 lies before 2020, so they open at
// Myanmar time; one that reads 2024-05-03 is used as it is. pickDate returns its start when the
// user just presses OK, so a start outside the calendar's range would come back as the chosen day.
QDateTime RouterClockBody::pickerStart(const QDateTime& routerNow, const QDateTime& myanmarTime) {
    if (routerNow < rcv::pickerFirst() || routerNow > rcv::pickerLast()) return myanmarTime;
    return routerNow;
}

// A QCoro task runs at once up to its first wait and then returns to the click handler. detach
// takes the place of a caller that would await it.
void RouterClockBody::startSetAutomatically() { detach(setAutomaticallyFlow(), QStringLiteral("ROUTER CLOCK")); }
void RouterClockBody::startChangeZone() { detach(changeZoneFlow(), QStringLiteral("ROUTER CLOCK")); }
void RouterClockBody::startChangeDateTime() { detach(changeDateTimeFlow(), QStringLiteral("ROUTER CLOCK")); }

// With no reading, or one without a correction, the move counts as zero, so the question can still
// be asked. The zone flow, in contrast, ends when there is no reading.
ClockConfirmation ClockConfirmation::automatic(const AppLocalizations& l, const std::optional<ClockReading>& reading) {
    const ClockDuration correction = reading ? reading->correction().value_or(ClockDuration{0}) : ClockDuration{0};
    ClockConfirmation c;
    c.title = l.text("clockAutoTitle");
    c.lines << l.text("clockAutoZoneLine") << clockMoveLine(l, correction) << l.text("clockVouchersKeep");
    c.label = l.text("clockSetAutomatically");
    return c;
}

// Adds only the lines that what is known can support. Going from +05:30 to +06:30 is a move of one
// hour, so a router at 10:00 is said to read 11:00 afterwards. Without a present offset there is
// no move, and both the move line and the new time are left out.
ClockConfirmation ClockConfirmation::zone(const AppLocalizations& l, const ClockReading& reading,
                                          const std::optional<QDateTime>& routerNow,
                                          const std::optional<ClockGuard>& guard, const ClockZone& zone) {
    std::optional<ClockDuration> move;
    if (reading.gmtOffset) move = zone.offset - *reading.gmtOffset;
    ClockConfirmation c;
    if (move) c.lines << clockMoveLine(l, *move);
    // Two zones with the same offset give a move of zero; the clock then reads on as before and
    // needs no new time.
    if (move && wholeSecondsOf(*move) != 0 && routerNow)
        c.lines << l.format("clockWillRead", {clockStamp(routerNow->addSecs(wholeSecondsOf(*move)))});
    c.lines << l.text("clockVouchersKeep");
    // Turns the optional into a pointer, with null standing for no guard.
    if (clockMentionsPppoe(guard ? &*guard : nullptr, move)) c.lines << l.text("clockPppoeLine");
    if (zone.name != shopClockZone().name) c.lines << l.text("clockStatusPageLine");
    c.title = l.format("clockZoneTitle", {zone.name});
    c.label = l.text("clockChangeZoneButton");
    return c;
}

// Works with two distances: move is measured from the router's clock, gap from Myanmar time. With
// the router at 10:00, Myanmar time at 10:30 and 10:31 chosen, the move is 31 minutes forward but
// the gap only 60 seconds. The three times must be given on the same footing, or both distances
// would be off by the zone offset.
ClockConfirmation ClockConfirmation::byHand(const AppLocalizations& l, const QDateTime& chosen,
                                            const QDateTime& routerNow, const QDateTime& myanmarTime,
                                            const std::optional<ClockGuard>& guard) {
    const ClockDuration move = std::chrono::seconds(routerNow.secsTo(chosen));
    const qint64 gap = myanmarTime.secsTo(chosen);
    ClockConfirmation c;
    c.lines << clockMoveLine(l, move) << l.text("clockVouchersKeep");
    if (clockMentionsPppoe(guard ? &*guard : nullptr, move)) c.lines << l.text("clockPppoeLine");
    c.lines << l.text("clockNtpOffLine");
    // Counts in both directions. The chosen time has no seconds and grows older while the dialogs
    // are open, so two minutes are allowed: 10:30:00 chosen at 10:31:45 gives a gap of -105 and no
    // line.
    if (std::abs(gap) > 120) c.lines << l.text("clockStatusPageLine");
    c.title = l.format("clockSetTimeTitle", {clockStamp(chosen)});
    c.label = l.text("clockSetTimeButton");
    return c;
}

// Shows the pattern of all three flows: copy what is needed before the first wait, and test self
// after each wait before using the body again. vm is a local share, so it stays valid even when
// the body is gone.
QCoro::Task<> RouterClockBody::setAutomaticallyFlow() {
    QPointer<RouterClockBody> self(this);
    std::shared_ptr<RouterClockViewModel> vm = vm_;
    // The change goes to the router whose clock the questions speak of, or nowhere.
    const std::optional<QString> askedOn = vm->routerId();
    const ClockConfirmation c = ClockConfirmation::automatic(rcv::l10n(), vm->reading());
    const bool ok = co_await confirm(c.title, c.lines, c.label);
    if (!self || !ok) co_return;
    // From here on the call hangs on vm and not on the body. Should the body go away during the
    // wait, the report is skipped.
    const ClockFixResult result = co_await vm->setAutomatically(askedOn);
    if (self) self->report(result);
}

// Asks for the zone, then for confirmation. The reading is copied before the first dialog, because
// the view model may replace or lose its own while the user is choosing. The router's time and the
// guard are fetched after the choice, so the confirmation speaks of the present.
QCoro::Task<> RouterClockBody::changeZoneFlow() {
    QPointer<RouterClockBody> self(this);
    std::shared_ptr<RouterClockViewModel> vm = vm_;
    if (!vm->reading()) co_return;
    const std::optional<QString> askedOn = vm->routerId();
    const ClockReading reading = *vm->reading();
    // chooseZone accepts null for no current zone and then marks no tile as current.
    const ClockZone* current = clockZoneNamed(reading.zoneName);
    const std::optional<int> picked = co_await chooseZone(current);
    if (!self || !picked) co_return;
    co_await rcv::nextTurn();
    // Tested again because the turn of the event loop just before may have destroyed the body.
    if (!self) co_return;
    // The index is within range because chooseZone returns only 0 to size - 1, counted on this
    // same list.
    const ClockZone zone = clockZones().at(*picked);
    const ClockConfirmation c = ClockConfirmation::zone(rcv::l10n(), reading, vm->routerNow(), vm->guard(), zone);
    const bool ok = co_await self->confirm(c.title, c.lines, c.label);
    if (!self || !ok) co_return;
    const ClockFixResult result = co_await vm->setZone(zone, askedOn);
    if (self) self->report(result);
}

// Asks for the day, then the time, then for confirmation; leaving any of the three ends the flow
// with nothing changed. Both times are needed from the start: the router's to measure the move,
// and Myanmar time to open the pickers when the router's is out of range.
QCoro::Task<> RouterClockBody::changeDateTimeFlow() {
    QPointer<RouterClockBody> self(this);
    std::shared_ptr<RouterClockViewModel> vm = vm_;
    const auto routerAt = vm->routerNow();
    const auto shopAt = vm->myanmarTime();
    if (!routerAt || !shopAt) co_return;
    const std::optional<QString> askedOn = vm->routerId();
    const QDateTime start = pickerStart(*routerAt, *shopAt);
    const QDate startDay = start.date();
    const std::optional<QDate> day = co_await pickDate(startDay);
    if (!self || !day) co_return;
    co_await rcv::nextTurn();
    if (!self) co_return;
    // Drops the seconds, as the time field shows only hours and minutes. The chosen time is built
    // with second 0 too, so 10:31 means 10:31:00.
    const QTime startAt(start.time().hour(), start.time().minute());
    const std::optional<QTime> at = co_await self->pickTime(startAt);
    if (!self || !at) co_return;
    co_await rcv::nextTurn();
    if (!self) co_return;
    const QDateTime chosen(*day, QTime(at->hour(), at->minute(), 0), Qt::UTC);
    // A reading lost meanwhile: measured from the clock shown when the change was asked for.
    const ClockConfirmation c = ClockConfirmation::byHand(rcv::l10n(), chosen, vm->routerNow().value_or(*routerAt),
                                                          vm->myanmarTime().value_or(*shopAt), vm->guard());
    const bool ok = co_await self->confirm(c.title, c.lines, c.label);
    if (!self || !ok) co_return;
    const ClockFixResult result = co_await vm->setTimeByHand(chosen, askedOn);
    if (self) self->report(result);
}

// The texts are taken by value because a coroutine outlives the call that started it; references
// could point at strings that are gone when it resumes. The result is true only for the OK button,
// and every other way of closing counts as no.
QCoro::Task<bool> RouterClockBody::confirm(QString title, QStringList lines, QString label) {
    const auto& l = rcv::l10n();
    const bool narrow = form_ == ClockScreenForm::narrow;
    QDialog* d = rcv::frame(this, QStringLiteral("clockConfirm"), title, true);
    auto* col = static_cast<QVBoxLayout*>(d->layout());
    col->addWidget(rcv::linesBox(lines, narrow ? 10 : 12, 460, d));
    QHBoxLayout* row = rcv::buttonRow(d);
    auto* cancel =
        rcv::button(l.text("clockCancel"), QStringLiteral("clockConfirmCancel"), QStringLiteral("secondary"), d);
    auto* ok = rcv::button(label, QStringLiteral("clockConfirmOk"), narrow ? QStringLiteral("text") : QString(), d);
    if (narrow) {
        QFont f = ok->font();
        f.setBold(true);
        ok->setFont(f);
    }
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(ok);
    // The body may be gone when this wait ends, so only the local answer is used after it.
    const int answer = co_await openDialogAndWait(d);
    co_return answer == QDialog::Accepted;
}

// Lists the zones as tiles and ends at the first click, without an OK button. The result is an
// index into clockZones(), or nothing when the dialog is closed without a choice.
QCoro::Task<std::optional<int>> RouterClockBody::chooseZone(const ClockZone* current) {
    const auto& l = rcv::l10n();
    const bool narrow = form_ == ClockScreenForm::narrow;
    QDialog* d = rcv::frame(this, QStringLiteral("clockZoneChooser"), l.text("clockChooseZone"), true);
    auto* col = static_cast<QVBoxLayout*>(d->layout());
    auto* scroll = downScroll(d);
    auto* list = new QWidget;
    auto* lc = new QVBoxLayout(list);
    lc->setContentsMargins(DesktopTheme::noMargins);
    lc->setSpacing(narrow ? DesktopTheme::spaceS : DesktopTheme::spaceXs);
    const QList<ClockZone>& zones = clockZones();
    for (int i = 0; i < zones.size(); ++i) {
        const ClockZone& zone = zones.at(i);
        const bool isCurrent = current && current->name == zone.name;
        auto* tile = new QPushButton(list);
        tile->setObjectName(QStringLiteral("clockZoneTile"));
        tile->setProperty("zone", zone.name);
        tile->setProperty("kind", QStringLiteral("secondary"));
        // Picking the zone that is already set would change nothing, so its tile cannot be
        // clicked.
        tile->setEnabled(!isCurrent);
        // A QPushButton works out its size from its own text and icon and takes no account of a
        // layout placed inside it. Without a minimum height the labels would be squashed.
        tile->setMinimumHeight(narrow ? 60 : 48);
        auto* tl = new QHBoxLayout(tile);
        tl->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceXs, DesktopTheme::spaceM,
                               DesktopTheme::spaceXs);
        tl->addWidget(rcv::iconLabel(isCurrent ? QStringLiteral("radio_button_checked")
                                               : QStringLiteral("radio_button_unchecked"),
                                     18, isCurrent ? DesktopTheme::accent : DesktopTheme::neutral, tile));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(DesktopTheme::spaceNone);
        QStringList head;
        const QString country = clockZoneCountry(l, zone.name);
        if (!country.isEmpty()) head << country;
        head << gmtLabel(zone.offset);
        auto* t1 = plainLabel(head.join(QStringLiteral("  ·  ")), QString(),
                              styledLook(DesktopTheme::Type::label, DesktopTheme::Tone::normal, tile));
        // Lets the mouse pass through to the tile, so that pointing at or clicking a label counts
        // for the button beneath it.
        t1->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* t2 =
            plainLabel(zone.name, QString(), styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::muted, tile));
        t2->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(t1);
        texts->addWidget(t2);
        tl->addLayout(texts, 1);
        QString mark;
        // Current goes before recommended: when the shop's own zone is already set, its tile is
        // marked as current only.
        if (isCurrent)
            mark = l.text("clockCurrent");
        else if (zone.name == shopClockZone().name)
            mark = l.text("clockRecommended");
        if (!mark.isEmpty()) {
            auto* m =
                plainLabel(mark, QString(), styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::accent, tile));
            m->setObjectName(QStringLiteral("clockZoneMark"));
            m->setAttribute(Qt::WA_TransparentForMouseEvents);
            tl->addWidget(m);
        }
        // The answer is the index plus one, because 0 is the code of a rejected dialog: the first
        // zone ends it with 1, and subtracting one below gives index 0 again.
        QObject::connect(tile, &QPushButton::clicked, d, [d, i] { d->done(1 + i); });
        lc->addWidget(tile);
    }
    lc->addStretch();
    scroll->setWidget(list);
    scroll->setFixedWidth(460);
    // Content height plus 4, then at most 80 percent of the window in the narrow form, and at most
    // 480 in all. Content of 700 pixels gives 400 in a window 500 high, and 480 in one 900 high.
    int tall = list->sizeHint().height() + 4;
    if (narrow && window()) tall = std::min(tall, window()->height() * 8 / 10);
    scroll->setMinimumHeight(std::min(tall, 480));
    col->addWidget(scroll);
    const int answer = co_await openDialogAndWait(d);
    // Covers a rejected dialog, which answers 0, and any other code that belongs to no tile.
    if (answer < 1 || answer > zones.size()) co_return std::nullopt;
    co_return answer - 1;
}

QCoro::Task<std::optional<QDate>> RouterClockBody::pickDate(QDate start) {
    const auto& l = rcv::l10n();
    QDialog* d = rcv::frame(this, QStringLiteral("clockDatePicker"), l.text("clockChangeDateTime"), true);
    auto* col = static_cast<QVBoxLayout*>(d->layout());
    auto* calendar = new QCalendarWidget(d);
    calendar->setObjectName(QStringLiteral("clockCalendar"));
    calendar->setMinimumDate(rcv::pickerFirst().date());
    calendar->setMaximumDate(rcv::pickerLast().date());
    calendar->setSelectedDate(start);
    col->addWidget(calendar);
    rcv::pickerButtons(d);
    // Held apart from the dialog, so the choice can be read after the wait without touching the
    // calendar. It begins as start because pressing OK without selecting another day sends no
    // signal, and the signal is connected only after the first selection was made.
    auto picked = std::make_shared<QDate>(start);
    QObject::connect(calendar, &QCalendarWidget::selectionChanged, d,
                     [picked, calendar] { *picked = calendar->selectedDate(); });
    const int answer = co_await openDialogAndWait(d);
    if (answer != QDialog::Accepted) co_return std::nullopt;
    co_return *picked;
}

QCoro::Task<std::optional<QTime>> RouterClockBody::pickTime(QTime start) {
    const auto& l = rcv::l10n();
    QDialog* d = rcv::frame(this, QStringLiteral("clockTimePicker"), l.text("clockChangeDateTime"), true);
    auto* col = static_cast<QVBoxLayout*>(d->layout());
    auto* edit = new QTimeEdit(start, d);
    edit->setObjectName(QStringLiteral("clockTimeEdit"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    col->addWidget(edit);
    rcv::pickerButtons(d);
    auto picked = std::make_shared<QTime>(start);
    // The same kind of holder as in pickDate, but the signal carries the new time itself, so the
    // slot needs no pointer to the field. An untouched field leaves the start time as the answer.
    QObject::connect(edit, &QTimeEdit::timeChanged, d, [picked](QTime t) { *picked = t; });
    const int answer = co_await openDialogAndWait(d);
    if (answer != QDialog::Accepted) co_return std::nullopt;
    co_return *picked;
}

// For messages that need no answer: a toast in the desktop form, a floating snack bar in the
// narrow one.
void RouterClockBody::shortNote(const QString& text) {
    if (form_ == ClockScreenForm::desktop) {
        showAppToast(this, text);
        return;
    }
    SnackBarOptions o;
    o.backgroundColor = DesktopTheme::accentDark;
    showFloatingSnackBar(this, text, o);
}

// Tells how a change ended. A refusal by a lock is checked first, and the result is then not
// looked at. A result with no error and a single line becomes a short note; an error, or a success
// with two lines, opens a dialog. Callers must have made sure that the body still exists.
void RouterClockBody::report(const ClockFixResult& result) {
    const auto& l = rcv::l10n();
    if (const auto lock = vm_->refusedBy()) {
        const std::optional<QDateTime> wipeAt = vm_->guard() ? vm_->guard()->wipeAt : std::nullopt;
        shortNote(clockLockText(l, *lock, wipeAt));
        return;
    }
    const QStringList lines = clockReportLines(l, result, vm_->noteWarning());
    if (!result.error && lines.size() == 1) {
        shortNote(lines.first());
        return;
    }
    const bool narrow = form_ == ClockScreenForm::narrow;
    QDialog* d = rcv::frame(this, QStringLiteral("clockReport"), clockReportTitle(l, result), false);
    auto* col = static_cast<QVBoxLayout*>(d->layout());
    col->addWidget(rcv::linesBox(lines, narrow ? 10 : 12, 460, d));
    QHBoxLayout* row = rcv::buttonRow(d);
    auto* close = rcv::button(l.text("clockClose"), QStringLiteral("clockReportClose"),
                              narrow ? QStringLiteral("text") : QString(), d);
    QObject::connect(close, &QPushButton::clicked, d, &QDialog::accept);
    row->addWidget(close);
    // open returns at once and the report stays until it is closed. Nothing depends on an answer,
    // so this method is no coroutine, unlike confirm.
    d->open();
}

// The desktop panel.

RouterClockDesktopView::RouterClockDesktopView(SelectedRouter& routers, const ShopPermissionScope& standing,
                                               Clock& clock, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("routerClockPanel"));
    const auto& l = rcv::l10n();
    // The body and the refresh button are made without a parent and wired together first; the
    // scaffold receives both at the end.
    body_ = new RouterClockBody(RouterClockViewModel::create(routers, standing, clock), ClockScreenForm::desktop);
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("clockRefresh"));
    refresh_->setToolTip(l.text("clockRefresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::accent));
    refresh_->setAutoRaise(true);
    // body_ is the context of the connection, so the handler is dropped when the body is destroyed
    // and cannot call into it afterwards.
    connect(refresh_, &QToolButton::clicked, body_, [this] { body_->refresh(); });
    connect(body_, &RouterClockBody::stateChanged, refresh_, [this] { refresh_->setEnabled(body_->refreshAllowed()); });
    // The body already sent stateChanged from its own constructor, before this connection existed,
    // so the first state has to be fetched by hand.
    refresh_->setEnabled(body_->refreshAllowed());
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(new DesktopScaffold(l.text("clockTitle"), body_, {refresh_}));
}

// The narrow screen.

RouterClockView::RouterClockView(SelectedRouter& routers, const ShopPermissionScope& standing,
                                 std::function<void()> leave, Clock& clock, QWidget* parent)
    : QWidget(parent), leave_(std::move(leave)) {
    setObjectName(QStringLiteral("routerClockScreen"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, DesktopTheme::surface);
    setPalette(white);
    const auto& l = rcv::l10n();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceNone);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("clockTopBar"));
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS);
    back_ = new QToolButton(bar);
    back_->setObjectName(QStringLiteral("clockBack"));
    back_->setIcon(AppIcons::icon(QStringLiteral("arrow_back"), DesktopTheme::text));
    back_->setAutoRaise(true);
    connect(back_, &QToolButton::clicked, this, [this] { back(); });
    bl->addWidget(back_);
    auto* title = plainLabel(l.text("clockTitle"), QString(),
                             styledLook(DesktopTheme::Type::title, DesktopTheme::Tone::normal, bar));
    title->setAlignment(Qt::AlignCenter);
    bl->addWidget(title, 1);
    refresh_ = new QToolButton(bar);
    refresh_->setObjectName(QStringLiteral("clockRefresh"));
    refresh_->setToolTip(l.text("clockRefresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::text));
    refresh_->setAutoRaise(true);
    bl->addWidget(refresh_);
    col->addWidget(bar);
    col->addWidget(DesktopTheme::divider(false, this));
    body_ = new RouterClockBody(RouterClockViewModel::create(routers, standing, clock), ClockScreenForm::narrow, this);
    col->addWidget(body_, 1);
    connect(refresh_, &QToolButton::clicked, body_, [this] { body_->refresh(); });
    // Besides the button, this keeps the "backBlocked" property in step with mayLeave, for code
    // that sees only a QWidget. Until the first signal after construction the property is unset,
    // which reads as false.
    connect(body_, &RouterClockBody::stateChanged, this, [this] {
        refresh_->setEnabled(body_->refreshAllowed());
        setProperty("backBlocked", !mayLeave());
    });
    refresh_->setEnabled(body_->refreshAllowed());
}

// Only a running change holds the screen; leaving during a load is allowed. If the body went away
// during a change, its report would not be shown.
bool RouterClockView::mayLeave() const { return !body_->viewModel().busy(); }

// The result tells whether leaving was allowed, not whether something happened: with an empty
// leave_ it is still true.
bool RouterClockView::back() {
    if (!mayLeave()) return false;
    // The callback may take this view down, so no member is touched after it.
    if (leave_) leave_();
    return true;
}

// Escape and the Back key go through the same check as the arrow button. The event is accepted
// even when back refuses; otherwise the key would travel on to a parent widget, which could close
// the screen in the middle of a change.
void RouterClockView::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Back) {
        back();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

} // namespace qm
