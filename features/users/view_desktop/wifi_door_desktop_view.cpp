/*
 * Builds a two-panel widget: one panel looks a phone up by IP and opens access for it, the other
 * lists saved phones. User input starts coroutines through detach(), the view model and PlanChoice
 * do the work, and their changed signals lead back to rebuild and rebuildPlans, which write the
 * state into the widgets. The lookup result is held here in deviceMac_ and isRandom_: lookUp sets
 * it, openFlow requires it, and a successful opening or the choice of a saved phone clears it.
 * After a wait, a QPointer tells whether the view still exists.
 */
#include "features/users/view_desktop/wifi_door_desktop_view.h"

#include "core/desktop/kit/breakpoint.h"
#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/membership/plan_access_pickers.h"
#include "core/utils/async.h"
#include "core/widgets/toast/app_toast.h"
#include "features/plans/api/plan_choice.h"
#include "features/users/widgets/users_view_kit.h"
#include "features/users/viewmodel/wifi_door_view_model.h"
#include "features/vouchers/api/voucher_widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

namespace qm {

namespace wifi_door_view_detail {
namespace {

const QString kTag = QStringLiteral("WifiDoor");

QLineEdit* field(const QString& name, const QString& hint, QWidget* parent) {
    auto* f = new QLineEdit(parent);
    f->setObjectName(name);
    f->setPlaceholderText(hint);
    return f;
}

} // namespace
} // namespace wifi_door_view_detail

// Creates the widgets, connects the changed signals, then calls both rebuild methods by hand,
// since the signals report later changes and the labels and combos start out empty. rebuild() uses
// table_ and the buttons, so it cannot run earlier. model and plans are kept by reference and must
// outlive the view.
WifiDoorDesktopView::WifiDoorDesktopView(WifiDoorViewModel& model, PlanChoice& plans, QWidget* parent)
    : QWidget(parent), model_(model), plans_(plans) {
    using namespace wifi_door_view_detail;
    setObjectName(QStringLiteral("wifiDoorPanel"));
    refresh_ =
        usersToolButton(QStringLiteral("doorRefresh"), QStringLiteral("refresh"), usersText("doorRefresh"), this);
    // Reloads the saved phones but not the plans; rebuild() disables the button while
    // contactsLoading() holds.
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(model_.loadContacts(), kTag); });
    auto* body = new QWidget(this);
    panels_ = new QBoxLayout(QBoxLayout::LeftToRight, body);
    panels_->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    panels_->setSpacing(DesktopTheme::spaceL);

    auto* open = new QGroupBox(usersText("doorOpenPanel"), body);
    open->setObjectName(QStringLiteral("doorOpenPanel"));
    auto* form = new QVBoxLayout(open);
    auto* info = voucherLabel(usersText("doorInfo"), open, true);
    setTextColour(info, DesktopTheme::secondaryText);
    form->addWidget(info);
    auto* ipRow = new QHBoxLayout;
    ip_ = field(QStringLiteral("doorIp"), usersText("doorIpHint"), open);
    ipRow->addWidget(ip_, 1);
    lookUp_ = voucherButton(usersText("doorLookUp"), ButtonLook::outlined, open);
    lookUp_->setObjectName(QStringLiteral("doorLookUp"));
    ipRow->addWidget(lookUp_);
    form->addWidget(voucherLabel(usersText("doorIp"), open));
    form->addLayout(ipRow);
    connect(lookUp_, &QPushButton::clicked, this, [this] { detach(lookUp(), kTag); });
    connect(ip_, &QLineEdit::returnPressed, this, [this] { detach(lookUp(), kTag); });
    device_ = voucherLabel(QString(), open);
    device_->setObjectName(QStringLiteral("doorDevice"));
    device_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addWidget(device_);
    random_ = voucherLabel(usersText("doorRandom"), open, true);
    random_->setObjectName(QStringLiteral("doorRandom"));
    setTextColour(random_, DesktopTheme::warning);
    form->addWidget(random_);
    auto* grid = new QFormLayout;
    name_ = field(QStringLiteral("doorName"), QString(), open);
    grid->addRow(usersText("doorName"), name_);
    server_ = new QComboBox(open);
    server_->setObjectName(QStringLiteral("doorServer"));
    grid->addRow(usersText("doorServer"), server_);
    plan_ = new QComboBox(open);
    plan_->setObjectName(QStringLiteral("doorPlan"));
    grid->addRow(usersText("doorPlan"), plan_);
    staticIp_ = field(QStringLiteral("doorStaticIp"), QString(), open);
    grid->addRow(usersText("doorStaticIp"), staticIp_);
    form->addLayout(grid);
    // activated fires on a user's choice and not on setCurrentIndex or addItems, so rebuildPlans
    // can refill the combos without calling back into plans_.
    connect(server_, &QComboBox::activated, this, [this](int i) { plans_.selectServer(server_->itemText(i)); });
    connect(plan_, &QComboBox::activated, this,
            [this](int i) { detach(plans_.selectProfile(plan_->itemText(i)), wifi_door_view_detail::kTag); });
    status_ = voucherLabel(QString(), open);
    status_->setObjectName(QStringLiteral("doorStatus"));
    form->addWidget(status_);
    open_ = voucherButton(usersText("doorOpen"), ButtonLook::filled, open);
    open_->setObjectName(QStringLiteral("doorOpen"));
    connect(open_, &QPushButton::clicked, this, [this] { detach(openFlow(), kTag); });
    form->addWidget(open_);
    form->addStretch();
    panels_->addWidget(open, 1);

    auto* saved = new QGroupBox(usersText("doorSaved"), body);
    saved->setObjectName(QStringLiteral("doorSavedPanel"));
    auto* savedCol = new QVBoxLayout(saved);
    contacts_ = new QStackedWidget(saved);
    auto* spin = new QWidget(contacts_);
    auto* spinCol = new QVBoxLayout(spin);
    spinCol->addWidget(new ProgressRing(32, spin), 0, Qt::AlignCenter);
    // The spinner becomes page 0 and the table page 1. rebuild() picks the page by these numbers,
    // so the order of the two addWidget calls matters.
    contacts_->addWidget(spin);
    table_ = new DesktopTable<WifiDoorContact>(contacts_);
    table_->setObjectName(QStringLiteral("doorContacts"));
    contacts_->addWidget(table_);
    savedCol->addWidget(contacts_);
    panels_->addWidget(saved, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(new DesktopScaffold(usersText("doorTitle"), body, {refresh_}));
    connect(&model_, &WifiDoorViewModel::changed, this, &WifiDoorDesktopView::rebuild);
    connect(&plans_, &PlanChoice::changed, this, &WifiDoorDesktopView::rebuildPlans);
    rebuild();
    rebuildPlans();
}

// Qt sends a show event each time the widget appears; started_ limits the first loads to one
// round, and later reloads come from the refresh button or from openFlow.
void WifiDoorDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (started_) return;
    started_ = true;
    QPointer<WifiDoorDesktopView> self(this);
    // The zero timer puts the loads off until control is back in the event loop, after this show
    // event has been handled.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        detach(self->model_.loadContacts(), wifi_door_view_detail::kTag);
        detach(self->plans_.loadProfilesAndServers(), wifi_door_view_detail::kTag);
    });
}

void WifiDoorDesktopView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Side by side from 1100 pixels of width, stacked below that: 1100 gives LeftToRight, 1099
    // gives TopToBottom.
    panels_->setDirection(width() >= 1100 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Refills both combos from the PlanChoice state. The plan list is what creatablePlanNames leaves
// over, so it can be shorter than s.profiles.
void WifiDoorDesktopView::rebuildPlans() {
    const ProfileState& s = plans_.state();
    server_->clear();
    server_->addItems(s.servers);
    if (s.selectedServer) server_->setCurrentIndex(int(s.servers.indexOf(*s.selectedServer)));
    QList<PlanPickerProfile> pickers;
    for (const Profile& p : s.profiles) pickers << PlanPickerProfile{p.displayName, p.fullName};
    const QStringList names = model_.creatablePlanNames(pickers, s.profileNames);
    plan_->clear();
    plan_->addItems(names);
    // addItems on an empty combo makes the first row current. Setting -1 undoes that, so no plan
    // looks chosen while selectedName is empty; a selected name missing from names gives -1
    // through indexOf as well.
    plan_->setCurrentIndex(s.selectedName ? int(names.indexOf(*s.selectedName)) : -1);
}

// Writes the whole state into the widgets and builds the table anew. The model's changed signal
// calls it, but deviceMac_, isRandom_ and lookingUp_ belong to this view and have no signal, so
// code that changes them must call it too.
void WifiDoorDesktopView::rebuild() {
    using namespace wifi_door_view_detail;
    refresh_->setEnabled(!model_.contactsLoading());
    // lookingUp_ covers this view's own lookup and isBusy() the model's work; either one keeps the
    // button disabled.
    lookUp_->setEnabled(!lookingUp_ && !model_.isBusy());
    open_->setEnabled(!model_.isBusy());
    device_->setVisible(deviceMac_.has_value());
    device_->setText(usersText("doorDevice") + QStringLiteral(": ") + deviceMac_.value_or(QString()));
    random_->setVisible(deviceMac_.has_value() && isRandom_);
    status_->setVisible(model_.status().has_value() && !model_.status()->isEmpty());
    status_->setText(model_.status().value_or(QString()));
    contacts_->setCurrentIndex(model_.contactsLoading() ? 0 : 1);

    DesktopTableConfig<WifiDoorContact> cfg;
    // Copies the contacts, so the table's rows do not depend on the model's list staying
    // unchanged.
    cfg.rows = std::vector<WifiDoorContact>(model_.contacts().cbegin(), model_.contacts().cend());
    DesktopColumn<WifiDoorContact> name;
    name.label = usersText("doorCustomer");
    name.text = [](const WifiDoorContact& c) { return c.name; };
    // Sorting on lower case puts "amy" and "Amy" together, while the cell still shows the name as
    // saved.
    name.sortKey = [](const WifiDoorContact& c) { return QVariant(c.name.toLower()); };
    DesktopColumn<WifiDoorContact> mac;
    mac.label = QStringLiteral("MAC");
    mac.text = [](const WifiDoorContact& c) { return c.mac; };
    DesktopColumn<WifiDoorContact> last;
    last.label = usersText("doorLastOpened");
    last.minBreakpoint = Breakpoint::medium;
    last.text = [](const WifiDoorContact& c) {
        return c.lastOpened ? c.lastOpened->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : usersText("doorNever");
    };
    // Sorts by the full time in milliseconds, although the cell shows minutes. A phone that was
    // not opened yet counts as 0 and so comes before dates after 1970.
    last.sortKey = [](const WifiDoorContact& c) {
        return QVariant(c.lastOpened ? c.lastOpened->toMSecsSinceEpoch() : qint64(0));
    };
    cfg.columns = {name, mac, last};
    QPointer<WifiDoorDesktopView> self(this);
    DesktopRowAction<WifiDoorContact> use;
    use.label = usersText("doorUse");
    // Fills in the name alone. The contact's MAC is not taken over: the device is cleared, so
    // openFlow asks for a new lookup before it opens anything.
    use.onSelected = [self](const WifiDoorContact& c) {
        if (!self) return;
        self->name_->setText(c.name);
        self->deviceMac_.reset();
        self->isRandom_ = false;
        self->rebuild();
    };
    DesktopRowAction<WifiDoorContact> remove;
    remove.label = usersText("doorRemove");
    remove.destructive = true;
    remove.onSelected = [self](const WifiDoorContact& c) {
        if (self) detach(self->removeFlow(c), kTag);
    };
    cfg.actions = {use, remove};
    cfg.empty = [] {
        auto* label = voucherLabel(usersText("doorNoPhones"));
        label->setObjectName(QStringLiteral("doorNoPhones"));
        setTextColour(label, DesktopTheme::secondaryText);
        return label;
    };
    table_->build(std::move(cfg));
}

// Shows the lookup as running, waits for the model, then stores the answer. The typed text is
// copied first, so later edits in the field do not affect a lookup under way.
QCoro::Task<> WifiDoorDesktopView::lookUp() {
    QPointer<WifiDoorDesktopView> self(this);
    lookingUp_ = true;
    rebuild();
    const QString typed = ip_->text();
    const DeviceLookup r = co_await model_.resolveScannedIp(typed);
    if (!self) co_return;
    lookingUp_ = false;
    // The answer replaces the earlier device even when it carries an error, so a result from a
    // previous lookup does not stay on screen beside a new message.
    deviceMac_ = r.mac;
    isRandom_ = r.isRandom;
    rebuild();
    if (r.error) showAppToast(this, *r.error);
}

// Checks the input in order, device first, then plan and server, and stops at the first gap with a
// toast. The form is cleared on success alone.
QCoro::Task<> WifiDoorDesktopView::openFlow() {
    QPointer<WifiDoorDesktopView> self(this);
    if (!deviceMac_) {
        showAppToast(this, usersText("doorLookFirst"));
        co_return;
    }
    const ProfileState& s = plans_.state();
    // The router the plan picker was read from: the door opens only there.
    const std::optional<BoundRouter> plansFrom = plans_.plansRouter();
    if (!s.selectedName || !s.selectedServer) {
        showAppToast(this, usersText("doorFillAll"));
        co_return;
    }
    // The picker works with display names, so the full name is found again here: the first profile
    // with the selected display name wins, and fullName stays nullopt if none has it.
    std::optional<QString> fullName;
    for (const Profile& p : s.profiles)
        if (p.displayName == *s.selectedName) {
            fullName = p.fullName;
            break;
        }
    const QString ip = staticIp_->text().trimmed();
    // A field that is blank after trimming means no static address and is passed as nullopt, not
    // as an empty string.
    const std::optional<QString> staticIp = ip.isEmpty() ? std::nullopt : std::optional<QString>(ip);
    // The values are copied out before the wait, because s refers to live PlanChoice state and
    // deviceMac_ can change while openDoor runs.
    const QString mac = *deviceMac_;
    const QString customer = name_->text();
    const QString plan = *s.selectedName;
    const QString server = *s.selectedServer;
    const std::optional<QString> message =
        co_await model_.openDoor(mac, customer, plan, fullName, server, staticIp, plansFrom);
    if (!self) co_return;
    // A message means the opening did not go through; the fields keep their content so the user
    // can correct them and try again.
    if (message) {
        showAppToast(this, *message);
        co_return;
    }
    showAppToast(this, usersText("doorOpened"));
    // Dropping the device along with the fields means the next opening needs its own lookup.
    // rebuild() below hides the device labels again.
    deviceMac_.reset();
    isRandom_ = false;
    ip_->clear();
    name_->clear();
    staticIp_->clear();
    rebuild();
    detach(model_.loadContacts(), wifi_door_view_detail::kTag);
}

// Takes the contact by value: the table can be rebuilt while the question is open, and a reference
// into its rows would not survive that.
QCoro::Task<> WifiDoorDesktopView::removeFlow(WifiDoorContact contact) {
    QPointer<WifiDoorDesktopView> self(this);
    const DestructiveConfirm ask1{QStringLiteral("doorRemove"),
                                  usersText("doorRemove"),
                                  usersText("doorRemoveBody") + QStringLiteral("\n") + contact.name +
                                      QStringLiteral(" \u2014 ") + contact.mac,
                                  usersText("doorCancel"),
                                  usersText("doorRemove"),
                                  360};
    const bool yes = co_await askDestructive(this, ask1);
    // The view can be closed while the question is showing, so self is tested before model_ is
    // used.
    if (!yes || !self) co_return;
    co_await model_.deleteContact(contact.mac);
}

} // namespace qm
