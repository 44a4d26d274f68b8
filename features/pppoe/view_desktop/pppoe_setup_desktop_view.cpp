/*
 * Shows the state of a router's PPPoE setup in three cards, for the service, the status page and
 * the ports, and starts the actions that change it. State flows one way: the view model signals a
 * change and rebuild() rewrites the cards, with the checks and the ports table made anew each
 * time. Clicks start coroutines that ask where needed, await the model and report in a toast.
 * Since a click flips a switch before anything is confirmed, a cancelled question runs rebuild()
 * to put it back. The port switches are widgets laid over table cells, so they are placed again
 * after a sort or a rebuild.
 */
#include "features/pppoe/view_desktop/pppoe_setup_desktop_view.h"

#include "core/desktop/kit/breakpoint.h"
#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/scripts/status_page_rules.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/widgets/open/open_in_system.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/pppoe/view_desktop/pppoe_page_parts.h"

#include <QAbstractItemModel>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace qm {

namespace pppoe_setup_page_detail {
namespace {

using pppoe_page::txt;

// The lock before a management port's "Locked".
constexpr int kLockIcon = 16;

// Empties a layout and those nested in it. A nested layout is itself the item, so it is emptied
// first and then freed by the delete; for a widget the item is just a wrapper and the widget needs
// its own deletion. deleteLater() puts that off to the event loop, so old widgets exist for a
// moment beside their replacements.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

// A card: the title (with an element at its right), a grey subtitle, the body.
QFrame* card(const QString& id, const QString& title, QWidget* right, QLabel* subtitle, QLayout* body) {
    // `right` and `subtitle` may be null and are then left out; `body` is required. The layouts
    // take over what is passed in, and the caller has to place the returned frame, which has no
    // parent yet.
    auto* frame = new QFrame;
    frame->setObjectName(id);
    DesktopTheme::apply(frame, DesktopTheme::Role::card, {.name = id, .scope = DesktopTheme::Scope::frame});
    auto* col = new QVBoxLayout(frame);
    col->setSpacing(DesktopTheme::spaceS);
    auto* head = new QHBoxLayout;
    auto* heading = plainLabel(title, id + QStringLiteral("Title"));
    DesktopTheme::setTextColour(heading, DesktopTheme::text);
    head->addWidget(heading, 1);
    if (right) head->addWidget(right);
    col->addLayout(head);
    if (subtitle) {
        DesktopTheme::setTextColour(subtitle, DesktopTheme::secondaryText);
        col->addWidget(subtitle);
    }
    col->addLayout(body);
    return frame;
}

// Names the role from the port's pvid: 10 is the hotspot, 20 PPPoE and 30 management. Another
// value falls back to the label the port itself gives.
QString roleText(const PortStatus& p) {
    switch (p.pvid) {
    case 10: return txt("pppoeSetupHotspot");
    case 20: return QStringLiteral("PPPoE");
    case 30: return txt("pppoeSetupManagement");
    default: break;
    }
    return p.roleLabel();
}

} // namespace
} // namespace pppoe_setup_page_detail

// Creates the cards once and fills them through rebuild() as the last step, because rebuild() uses
// pointers that are set throughout this body. The view model is a reference and must outlive the
// view. The hooks are optional functions, tested before they are called.
PppoeSetupDesktopView::PppoeSetupDesktopView(PppoeSetupViewModel& setup, PppoeSetupHooks hooks, QWidget* parent)
    : QWidget(parent), vm_(setup), hooks_(std::move(hooks)) {
    using namespace pppoe_setup_page_detail;
    setObjectName(QStringLiteral("pppoeSetupPanel"));
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("pppoeSetupRefresh"));
    refresh_->setToolTip(txt("pppoeSetupRecheck"));
    refresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refresh_->setAutoRaise(true);
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(vm_.refresh(true), QStringLiteral("PppoeSetup")); });

    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    col->setSpacing(DesktopTheme::spaceM);
    error_ = plainLabel(QString(), QStringLiteral("pppoeSetupError"),
                        PlainLabelLook{.wrap = true, .colour = DesktopTheme::error});
    col->addWidget(error_);
    replaced_ = plainLabel(txt("pppoeSetupReplaced"), QStringLiteral("pppoeSetupReplaced"),
                           PlainLabelLook{.wrap = true, .colour = DesktopTheme::accent});
    col->addWidget(replaced_);
    progress_ = new QWidget;
    auto* progressCol = new QVBoxLayout(progress_);
    progressCol->setContentsMargins(DesktopTheme::noMargins);
    auto* bar = new QProgressBar;
    // Equal bounds of 0 make the bar run without a percentage, as the length of the work is not
    // known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    progressCol->addWidget(bar);
    step_ = plainLabel(QString(), QStringLiteral("pppoeSetupStep"));
    progressCol->addWidget(step_);
    col->addWidget(progress_);

    // Service card.
    pill_ = plainLabel(QString(), QStringLiteral("pppoeSetupPill"));
    checks_ = new QVBoxLayout;
    auto* serviceBody = new QVBoxLayout;
    serviceBody->addLayout(checks_);
    mainButton_ = new QPushButton;
    mainButton_->setObjectName(QStringLiteral("pppoeSetupMain"));
    // One button does two jobs, chosen from the model at the moment of the click. rebuild() picks
    // the caption by the same condition, so the two must change together.
    connect(mainButton_, &QPushButton::clicked, this, [this] {
        if (vm_.serverRunning())
            detach(runCheck(), QStringLiteral("PppoeSetup"));
        else
            detach(enable(), QStringLiteral("PppoeSetup"));
    });
    serviceBody->addWidget(mainButton_);
    QFrame* service = card(QStringLiteral("pppoeSetupService"), txt("pppoeSetupService"), pill_, nullptr, serviceBody);

    // Status-page card.
    statusSubtitle_ = plainLabel(QString(), QStringLiteral("pppoeSetupStatusSubtitle"), PlainLabelLook{.wrap = true});
    auto* statusBody = new QVBoxLayout;
    auto* statusRow = new QHBoxLayout;
    statusText_ = plainLabel(QString(), QStringLiteral("pppoeSetupStatusText"));
    statusRow->addWidget(statusText_, 1);
    statusSpinner_ = pppoe_page::busyRing();
    statusRow->addWidget(statusSpinner_);
    statusSwitch_ = new SwitchBox;
    statusSwitch_->setObjectName(QStringLiteral("statusPageSwitch"));
    // `clicked` comes from the user and not from setChecked(), so rebuild() can set the switch
    // without starting a request.
    connect(statusSwitch_, &QCheckBox::clicked, this,
            [this](bool on) { detach(switchStatusPage(on), QStringLiteral("PppoeSetup")); });
    statusRow->addWidget(statusSwitch_);
    statusBody->addLayout(statusRow);
    contact_ = plainLabel(QString(), QStringLiteral("pppoeSetupContact"),
                          PlainLabelLook{.wrap = true, .colour = DesktopTheme::secondaryText});
    statusBody->addWidget(contact_);
    statusError_ = plainLabel(QString(), QStringLiteral("pppoeSetupStatusError"),
                              PlainLabelLook{.wrap = true, .colour = DesktopTheme::error});
    statusBody->addWidget(statusError_);
    statusButtons_ = new QWidget;
    auto* buttons = new QHBoxLayout(statusButtons_);
    buttons->setContentsMargins(DesktopTheme::noMargins);
    editContact_ = new QPushButton(txt("pppoeSetupEditContact"));
    editContact_->setObjectName(QStringLiteral("pppoeSetupEditContact"));
    connect(editContact_, &QPushButton::clicked, this, [this] { detach(editContact(), QStringLiteral("PppoeSetup")); });
    buttons->addWidget(editContact_);
    auto* sheet = new QPushButton(txt("pppoeSetupStickerSheet"));
    sheet->setObjectName(QStringLiteral("statusStickerSheet"));
    connect(sheet, &QPushButton::clicked, this, [this] { detach(sticker(true), QStringLiteral("PppoeSetup")); });
    buttons->addWidget(sheet);
    auto* single = new QPushButton(txt("pppoeSetupStickerOne"));
    single->setObjectName(QStringLiteral("statusStickerSingle"));
    connect(single, &QPushButton::clicked, this, [this] { detach(sticker(false), QStringLiteral("PppoeSetup")); });
    buttons->addWidget(single);
    buttons->addStretch();
    statusBody->addWidget(statusButtons_);
    QFrame* status =
        card(QStringLiteral("pppoeSetupStatusPage"), txt("pppoeSetupStatusPage"), nullptr, statusSubtitle_, statusBody);

    // Ports card.
    portsTable_ = new DesktopTable<PortStatus>;
    portsTable_->setObjectName(QStringLiteral("pppoePortsTable"));
    // A sort or a rebuild moves rows under the switches: they are placed again.
    connect(portsTable_->body()->model(), &QAbstractItemModel::layoutChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { placePortSwitches(); }); });
    // Once laid out, the table is made exactly tall enough for its rows.
    portsTable_->body()->viewport()->installEventFilter(this);
    auto* portsBody = new QVBoxLayout;
    portsBody->addWidget(portsTable_);
    QLabel* portsSubtitle = plainLabel(txt("pppoeSetupPortsSubtitle"), QString(), PlainLabelLook{.wrap = true});
    QFrame* portsCard =
        card(QStringLiteral("pppoeSetupPorts"), txt("pppoeSetupPorts"), nullptr, portsSubtitle, portsBody);

    auto* left = new QVBoxLayout;
    left->addWidget(service);
    left->addWidget(status);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(portsCard);
    right->addStretch();
    // Starts as one column; resizeEvent() puts the cards side by side when there is room.
    columns_ = new QBoxLayout(QBoxLayout::TopToBottom);
    // The stretch factors share the space 5 to 6: of 1100 pixels side by side, the left column
    // gets about 500 and the right about 600.
    columns_->addLayout(left, 5);
    columns_->addLayout(right, 6);
    col->addLayout(columns_);
    col->addStretch();

    auto* scroll = new QScrollArea;
    // Lets the content follow the width of the scroll area, which the wrapped labels and the
    // column switch need.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* scaffold = new DesktopScaffold(txt("pppoeSetupTitle"), scroll, {refresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);
    connect(&vm_, &PppoeSetupViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

// Loads once, at the first show. The flag is set before the timer is queued, so another show event
// adds no second load. The load waits for the event loop, and is skipped if the view has been
// hidden by then.
void PppoeSetupDesktopView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (opened_) return;
    opened_ = true;
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) detach(vm_.refresh(), QStringLiteral("PppoeSetup"));
    });
}

// Side by side at the expanded breakpoint, stacked at any other. Turning the direction keeps the
// widgets and their state.
void PppoeSetupDesktopView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    columns_->setDirection(breakpointOf(this) == Breakpoint::expanded ? QBoxLayout::LeftToRight
                                                                      : QBoxLayout::TopToBottom);
}

// Falls back to the default address while the router's own is not known, so the page address, the
// dialogs and the stickers have one to work with.
QString PppoeSetupDesktopView::gateway() const { return vm_.gatewayAddress().value_or(kDefaultGateway); }

// Brings the widgets in line with the model. It is also how a switch goes back after a cancelled
// question, so it must set the switches even when the model has not changed.
void PppoeSetupDesktopView::rebuild() {
    using namespace pppoe_setup_page_detail;
    const bool busy = vm_.busy();
    refresh_->setEnabled(!busy);
    error_->setText(vm_.error().value_or(QString()));
    error_->setVisible(vm_.error().has_value());
    replaced_->setVisible(vm_.enforcementReplaced());
    progress_->setVisible(busy);
    step_->setText(vm_.step().value_or(txt("pppoeSetupWorking")));
    // The pill needs both the VLAN layout and a running server; the other checks in the list do
    // not affect it.
    const bool ready = vm_.vlanLayout() && vm_.serverRunning();
    pill_->setText(ready ? txt("pppoeSetupReady") : txt("pppoeSetupNotYet"));
    DesktopTheme::setTextColour(pill_, ready ? DesktopTheme::success : DesktopTheme::secondaryText);
    rebuildChecks();
    if (vm_.serverRunning()) {
        mainButton_->setText(txt("pppoeSetupRunCheck"));
        mainButton_->setIcon(AppIcons::icon(QStringLiteral("bolt"), DesktopTheme::accent, QStyle::SP_BrowserReload));
        mainButton_->setEnabled(!busy);
    } else {
        mainButton_->setText(txt("pppoeSetupEnable"));
        mainButton_->setIcon(
            AppIcons::icon(QStringLiteral("play_arrow"), DesktopTheme::onAccent, QStyle::SP_MediaPlay));
        // Enabling also requires the VLAN layout, while the check above just needs the model to be
        // idle.
        mainButton_->setEnabled(vm_.vlanLayout() && !busy);
    }

    const QString url = statusPageUrl(gateway());
    statusSubtitle_->setText(txt("pppoeSetupStatusOpen") + url + txt("pppoeSetupStatusPhone"));
    const bool on = vm_.statusPageOn();
    // An unset hook counts as no permission.
    const bool may = hooks_.mayManage && hooks_.mayManage();
    if (vm_.serverRunning()) {
        statusText_->setText(on ? txt("pppoeSetupOnAt") + url : txt("pppoeSetupOff"));
        DesktopTheme::setTextColour(statusText_, DesktopTheme::text);
    } else {
        statusText_->setText(txt("pppoeSetupEnableFirst"));
        DesktopTheme::setTextColour(statusText_, DesktopTheme::warning);
    }
    statusSpinner_->setVisible(vm_.statusPageBusy());
    // Overwrites whatever position a click left behind with the model's state, and does not emit
    // `clicked`.
    statusSwitch_->setChecked(on);
    statusSwitch_->setEnabled(may && vm_.serverRunning() && !busy && !vm_.statusPageBusy());
    const auto contact = vm_.statusPageContact();
    contact_->setText(txt("pppoeSetupContactOn") + contact.value_or(QString()));
    contact_->setVisible(on && contact.has_value());
    // The text is written just when there is an error; otherwise the label is hidden below, so an
    // older text does not show.
    if (vm_.statusPageError()) {
        statusError_->setText(vm_.statusPageStoreFailed() ? txt("pppoeSetupNotSaved")
                                                          : txt("pppoeSetupStatusFailed") + *vm_.statusPageError());
    }
    statusError_->setVisible(vm_.statusPageError().has_value());
    statusButtons_->setVisible(on);
    // Permission hides the contact button alone. The sticker buttons beside it stay, and the whole
    // row goes when the page is off.
    editContact_->setVisible(may);
    editContact_->setEnabled(!vm_.statusPageBusy());
    rebuildPorts();
}

// Starts from an empty layout because the detail texts and warning lines come and go with the
// state. The order of the calls is the order on screen.
void PppoeSetupDesktopView::rebuildChecks() {
    using namespace pppoe_setup_page_detail;
    clear(checks_);
    // Adds one line with a mark, a label and an optional detail. The object names grow from `id`,
    // as in pppoeCheckVlan, pppoeCheckVlanMark and pppoeCheckVlanDetail, so each id must be
    // unique. The label's stretch pushes the detail to the right edge.
    const auto check = [this](const QString& id, const QString& label, bool value, const QString& detail) {
        auto* row = new QHBoxLayout;
        auto* mark = plainLabel(value ? QStringLiteral("✔") : QStringLiteral("○"), id + QStringLiteral("Mark"));
        DesktopTheme::setTextColour(mark, value ? DesktopTheme::success : DesktopTheme::neutral);
        row->addWidget(mark);
        row->addWidget(plainLabel(label, id), 1);
        if (!detail.isEmpty()) {
            auto* d = plainLabel(detail, id + QStringLiteral("Detail"));
            DesktopTheme::setTextColour(d, DesktopTheme::secondaryText);
            row->addWidget(d);
        }
        checks_->addLayout(row);
    };
    check(QStringLiteral("pppoeCheckVlan"), txt("pppoeSetupVlan"), vm_.vlanLayout(),
          vm_.vlanLayout() ? QString() : txt("pppoeSetupMigrateFirst"));
    if (!vm_.vlanLayout())
        checks_->addWidget(plainLabel(txt("pppoeSetupOldLayout"), QStringLiteral("pppoeCheckVlanNote"),
                                      PlainLabelLook{.wrap = true, .colour = DesktopTheme::warning}));
    check(QStringLiteral("pppoeCheckServer"), txt("pppoeSetupServer"), vm_.serverRunning(), QString());
    check(QStringLiteral("pppoeCheckProfile"), txt("pppoeSetupProfile"), vm_.suspensionProfile(), QString());
    // Here the detail belongs to the passed check, whereas the VLAN and notice lines give theirs
    // when the check fails.
    check(QStringLiteral("pppoeCheckExpiry"), txt("pppoeSetupExpiry"), vm_.enforcementOk(),
          vm_.enforcementOk() ? txt("pppoeSetupEveryMinute") : QString());
    // The detail is the clock note if there is one, otherwise the router's date, otherwise
    // nothing.
    check(QStringLiteral("pppoeCheckClock"), txt("pppoeSetupClock"), vm_.clockSynced(),
          vm_.clockNote().value_or(vm_.routerDate().value_or(QString())));
    // Warns just once the server runs; before that the open mark on the line has to do.
    if (vm_.serverRunning() && !vm_.clockSynced())
        checks_->addWidget(plainLabel(txt("pppoeSetupClockNote"), QStringLiteral("pppoeCheckClockNote"),
                                      PlainLabelLook{.wrap = true, .colour = DesktopTheme::warning}));
    check(QStringLiteral("pppoeCheckNotice"), txt("pppoeSetupNotice"), vm_.noticeReady(),
          vm_.noticeReady() ? QString() : txt("pppoeSetupOptional"));
    // Needs a running server, a notice that is not ready and a known reason. The model's own
    // warning wins; the general text appears when noticeNoProxy() is the sole reason.
    if (vm_.serverRunning() && !vm_.noticeReady() && (vm_.noticeNoProxy() || vm_.noticeWarning()))
        checks_->addWidget(plainLabel(vm_.noticeWarning().value_or(txt("pppoeSetupNoticeMissing")),
                                      QStringLiteral("pppoeCheckNoticeNote"),
                                      PlainLabelLook{.wrap = true, .colour = DesktopTheme::secondaryText}));
}

// Rebuilds the table, then sets its height, then places the switches. The switches come last
// because they are tied to the rows that build() has just made.
void PppoeSetupDesktopView::rebuildPorts() {
    using namespace pppoe_setup_page_detail;
    constexpr double kRowHeight = 46;
    DesktopTableConfig<PortStatus> cfg;
    cfg.rows = std::vector<PortStatus>(vm_.ports().begin(), vm_.ports().end());
    cfg.rowHeight = kRowHeight;
    // The interface name identifies a row, so it has to be unique among the ports.
    cfg.keyOf = [](const PortStatus& p) { return p.interface; };
    cfg.empty = [] {
        return pppoe_page::emptyText(false, txt("pppoeSetupNoPorts"), QStringLiteral("pppoePortsEmpty"));
    };
    DesktopColumn<PortStatus> port;
    port.label = txt("pppoeSetupPort");
    port.flex = 3;
    port.sortKey = [](const PortStatus& p) { return QVariant(p.interface); };
    port.cell = [](const PortStatus& p) {
        TableCell cell;
        cell.text = p.interface;
        // A pvid that is neither 20 nor 30 gets the hotspot's icon, even when it is not 10.
        cell.icon = AppIcons::icon(p.pvid == 20   ? QStringLiteral("cable")
                                   : p.pvid == 30 ? QStringLiteral("lock")
                                                  : QStringLiteral("wifi"),
                                   DesktopTheme::secondaryText);
        return cell;
    };
    DesktopColumn<PortStatus> serves;
    serves.label = txt("pppoeSetupServes");
    serves.flex = 3;
    // Sorts by number, giving hotspot, PPPoE, management whatever the translated names are.
    serves.sortKey = [](const PortStatus& p) { return QVariant(p.pvid); };
    serves.text = [](const PortStatus& p) { return roleText(p); };
    DesktopColumn<PortStatus> pppoe;
    pppoe.label = QStringLiteral("PPPoE");
    // Wide enough for the lock and the whole "Locked" label inside the table's
    // cell padding (placePortSwitches).
    const QString lockedText = txt("pppoeSetupLocked");
    // Adds up both side paddings, the lock, the gap and the measured text. If spaceL were 16,
    // spaceS 8 and the text 70 wide, that would be 32 + 16 + 8 + 70 = 126, more than the floor of
    // 120 below. Measuring keeps a longer translation from being cut off.
    const int lockedWidth = 2 * DesktopTheme::spaceL + kLockIcon + DesktopTheme::spaceS +
                            QFontMetrics(portsTable_->body()->font()).size(Qt::TextSingleLine, lockedText).width();
    pppoe.width = std::max(120, lockedWidth);
    pppoe.flex = 1;
    // The cell holds a widget of its own (placePortSwitches).
    pppoe.text = [](const PortStatus&) { return QString(); };
    cfg.columns = {port, serves, pppoe};
    portsTable_->build(std::move(cfg));
    // Tall enough for every row: the header, the body's frame as the look draws it
    // and the margins of the box around it come on top of the rows.
    QTableView* body = portsTable_->body();
    // Applies the style now, since the frame width read next depends on it and the table may not
    // have been shown yet.
    body->ensurePolished();
    // Collects the height that is not rows, beginning with the frame at the top and the bottom.
    int chrome = 2 * body->frameWidth();
    // isHidden() is used because isVisible() is also false while the window has not been shown. A
    // maximum height below Qt's "no limit" value is taken as the header's height; without one the
    // size hint is used.
    if (const QHeaderView* header = body->horizontalHeader(); !header->isHidden())
        chrome += header->maximumHeight() < QWIDGETSIZE_MAX ? header->maximumHeight() : header->sizeHint().height();
    if (const QWidget* box = body->parentWidget(); box && box->layout()) {
        const QMargins m = box->layout()->contentsMargins();
        chrome += m.top() + m.bottom();
    }
    // Four ports give 4 * 46 = 184 plus the chrome. An empty list still gets the height of one
    // row, which leaves space for the empty text.
    portsTable_->setFixedHeight(int(kRowHeight) * std::max<qsizetype>(1, vm_.ports().size()) + chrome);
    placePortSwitches();
}

// Watches for size changes of the table's viewport and passes the event on, so the table still
// handles its own resize.
bool PppoeSetupDesktopView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == portsTable_->body()->viewport()) fitPortsTable();
    return QWidget::eventFilter(watched, event);
}

// Corrects the height worked out in rebuildPorts() by what the layout really gave. With 184
// needed, 180 shown and a table of 230, the new height is 234. That causes another resize, which
// comes back here through eventFilter(); it ends once shown equals needed. An empty table keeps
// the height it has.
void PppoeSetupDesktopView::fitPortsTable() {
    if (portsTable_->showingEmpty() || vm_.ports().isEmpty()) return;
    const int needed = portsTable_->body()->verticalHeader()->defaultSectionSize() * int(vm_.ports().size());
    const int shown = portsTable_->body()->viewport()->height();
    if (shown != needed) portsTable_->setFixedHeight(portsTable_->height() + needed - shown);
}

// Puts a switch, or a lock for a management port, into the PPPoE cell of the rows on the page. It
// can be run repeatedly: setIndexWidget() hands the holder to the view, which removes the one it
// replaces.
void PppoeSetupDesktopView::placePortSwitches() {
    using namespace pppoe_setup_page_detail;
    QTableView* body = portsTable_->body();
    QAbstractItemModel* model = body->model();
    // The 2 is the place of the PPPoE column in cfg.columns, counting from 0; it must follow if
    // the columns are reordered.
    const int column = portsTable_->columnOffset() + 2;
    const std::vector<int>& items = portsTable_->pageItems();
    // pageItems() maps a row to its item, so after a sort row 0 may hold item 2. The second limit
    // matters because a run queued by the timer may meet a model with another number of rows.
    for (int row = 0; row < int(items.size()) && row < model->rowCount(); ++row) {
        const PortStatus port = portsTable_->item(items[size_t(row)]);
        const QString id = QStringLiteral("pppoePort_") + port.interface;
        auto* holder = new QWidget;
        holder->setObjectName(id + QStringLiteral("Cell"));
        auto* line = new QHBoxLayout(holder);
        // The table already pads its cells.
        line->setContentsMargins(DesktopTheme::noMargins);
        line->setSpacing(DesktopTheme::spaceS);
        // A management port gets no switch at all, so it cannot be moved from here.
        if (port.pvid == 30) {
            auto* icon = new QLabel;
            icon->setObjectName(id + QStringLiteral("LockIcon"));
            AppIcons::show(icon, QStringLiteral("lock"), kLockIcon, DesktopTheme::secondaryText);
            line->addWidget(icon);
            auto* locked = plainLabel(txt("pppoeSetupLocked"), id + QStringLiteral("Locked"));
            locked->setToolTip(txt("pppoeSetupLockedTip"));
            // Set on the holder too, so the tip also appears over the icon and the space around
            // the label.
            holder->setToolTip(txt("pppoeSetupLockedTip"));
            line->addWidget(locked);
        } else {
            auto* toggle = new SwitchBox;
            toggle->setObjectName(id + QStringLiteral("Switch"));
            toggle->setChecked(port.pvid == 20);
            toggle->setEnabled(vm_.serverRunning() && !vm_.busy());
            // The port is captured by value, because the click comes long after this loop and its
            // local have ended.
            connect(toggle, &QCheckBox::clicked, this,
                    [this, port](bool on) { detach(movePort(port, on), QStringLiteral("PppoeSetup")); });
            line->addWidget(toggle);
        }
        line->addStretch();
        // Ties the holder to the row's current position, not to its port, which is why a sort
        // calls for placing them again.
        body->setIndexWidget(model->index(row, column), holder);
    }
}

// Asks first, then enables PPPoE and reports the result. A refusal needs no rebuild(), since a
// plain button has no position to restore.
QCoro::Task<> PppoeSetupDesktopView::enable() {
    using pppoe_page::txt;
    QPointer<PppoeSetupDesktopView> self(this);
    const pppoe_page::ConfirmAsk ask{QStringLiteral("pppoeEnableConfirm"),
                                     txt("pppoeSetupEnableTitle"),
                                     txt("pppoeSetupEnableText") + QStringLiteral("\n\n") + txt("pppoeSetupEnableSafe"),
                                     txt("pppoeCancel"),
                                     txt("pppoeSetupEnableYes"),
                                     false};
    // Read before the question, so the request carries the router that was on screen when it was
    // asked, even if the selection changes while the dialog is open.
    const QString shown = vm_.shownRouter();
    const bool yes = co_await pppoe_page::confirm(this, ask);
    if (!yes || !self) co_return;
    const bool ok = co_await vm_.enablePppoe(shown);
    if (!self) co_return;
    showAppToast(this, ok ? txt("pppoeSetupEnabled") : vm_.error().value_or(txt("pppoeSetupEnableFailed")));
}

// Runs without a question. A failure shows the model's error if it has one, otherwise a general
// text.
QCoro::Task<> PppoeSetupDesktopView::runCheck() {
    using pppoe_page::txt;
    QPointer<PppoeSetupDesktopView> self(this);
    const bool ok = co_await vm_.runEnforcementNow();
    if (!self) co_return;
    showAppToast(this, ok ? txt("pppoeSetupChecked") : vm_.error().value_or(txt("pppoeSetupCheckFailed")));
}

// Moves a port to PPPoE or back to the hotspot after a confirmation. The port is taken by value,
// so it stays valid across the waits even if the list is replaced meanwhile.
QCoro::Task<> PppoeSetupDesktopView::movePort(PortStatus port, bool toPppoe) {
    using pppoe_page::txt;
    QPointer<PppoeSetupDesktopView> self(this);
    const QString target = toPppoe ? QStringLiteral("PPPoE") : txt("pppoeSetupHotspot");
    const pppoe_page::ConfirmAsk ask{QStringLiteral("pppoeMoveConfirm"),
                                     txt("pppoeSetupMove") + QStringLiteral(": ") + port.interface +
                                         QStringLiteral(" → ") + target,
                                     txt("pppoeSetupPortsSubtitle"),
                                     txt("pppoeCancel"),
                                     txt("pppoeSetupMove"),
                                     false,
                                     txt("pppoeSetupMoveWarn") + port.interface + txt("pppoeSetupMoveWarnEnd")};
    const bool yes = co_await pppoe_page::confirm(this, ask);
    if (!self) co_return;
    if (!yes) {
        // The click has already flipped the switch; this makes the switches anew from the ports'
        // pvid, so the refused move does not stay visible.
        rebuild();
        co_return;
    }
    const bool ok = co_await vm_.setPortRole(port, toPppoe);
    if (!self) co_return;
    showAppToast(this, ok ? port.interface + QStringLiteral(" → ") + target
                          : vm_.error().value_or(txt("pppoeSetupMoveFailed")));
}

// Turns the status page on or off, with a contact that may be asked for. `given` has three
// meanings: no value is a cancelled question, an empty string is an answer without a contact, and
// other text is the contact.
QCoro::Task<> PppoeSetupDesktopView::switchStatusPage(bool on) {
    using pppoe_page::txt;
    QPointer<PppoeSetupDesktopView> self(this);
    std::optional<QString> given;
    const QString shown = vm_.shownRouter();
    if (hooks_.askStatusPage) {
        given = co_await hooks_.askStatusPage(this, gateway(), vm_.statusPageContact(),
                                              on ? PppoeSetupHooks::StatusPageAsk::turnOn
                                                 : PppoeSetupHooks::StatusPageAsk::turnOff);
    } else {
        // With nobody to ask, turning on keeps the stored contact. The value is set in both cases,
        // so this path is not taken for a cancel.
        given = on ? vm_.statusPageContact().value_or(QString()) : QString();
    }
    if (!self) co_return;
    if (!given) {
        rebuild();
        co_return;
    }
    std::optional<QString> contact;
    // A contact is passed on just when turning on and when it is not empty; otherwise the model
    // gets none.
    if (on && !given->isEmpty()) contact = *given;
    bool ok = false;
    // An exception that escaped here would skip the toast and the rebuild() below, leaving the
    // switch where the click put it.
    try {
        ok = co_await vm_.setStatusPage(on, contact, shown);
    } catch (...) {
        // No channel: told like any other failure below.
        ok = false;
    }
    if (!self) co_return;
    if (ok) {
        showAppToast(this, on ? txt("pppoeSetupStatusOnDone") : txt("pppoeSetupStatusOffDone"));
    } else {
        showAppToast(this, vm_.statusPageStoreFailed()
                               ? txt("pppoeSetupNotSaved")
                               : txt("pppoeSetupStatusFailed") + vm_.statusPageError().value_or(QString()));
    }
    // Runs after success and failure alike, so the switch ends up showing what the model holds.
    rebuild();
}

// Changes the contact while the page's on or off state is left alone. Without the hook there is no
// way to ask and it ends at once.
QCoro::Task<> PppoeSetupDesktopView::editContact() {
    using pppoe_page::txt;
    QPointer<PppoeSetupDesktopView> self(this);
    if (!hooks_.askStatusPage) co_return;
    const QString shown = vm_.shownRouter();
    const std::optional<QString> given = co_await hooks_.askStatusPage(this, gateway(), vm_.statusPageContact(),
                                                                       PppoeSetupHooks::StatusPageAsk::editContact);
    // An empty answer is treated like a cancel, so the stored contact cannot be blanked this way.
    if (!self || !given || given->isEmpty()) co_return;
    const bool ok = co_await vm_.saveStatusPageContact(*given, shown);
    if (!self) co_return;
    showAppToast(this, ok ? txt("pppoeSetupContactSaved")
                          : txt("pppoeSetupStatusFailed") + vm_.statusPageError().value_or(QString()));
}

// Has a sticker file written, as a sheet or a single one, and opens it. Failures are kept in a
// local and told after the view is known to be still there.
QCoro::Task<> PppoeSetupDesktopView::sticker(bool sheet) {
    using pppoe_page::txt;
    QPointer<PppoeSetupDesktopView> self(this);
    QString path;
    std::optional<QString> failure;
    try {
        // Turns an unset hook into an exception, so it takes the same way to the toast as a failed
        // write.
        if (!hooks_.writeSticker) throw AppException(QStringLiteral("Exception: stickers are not available"));
        path = co_await hooks_.writeSticker(gateway(), sheet);
    } catch (...) {
        // Told in the toast.
        failure = failureText(std::current_exception());
    }
    if (!self) co_return;
    if (failure) {
        showAppToast(this, txt("pppoeSetupStickerFailed") + *failure);
        co_return;
    }
    // Holds its own copy of the hook. If that is empty the opener returns false, where calling it
    // would throw. The toast with the path follows just when openFileOrOfferFolder() returns true.
    UrlOpener opener = [f = hooks_.openFile](const QUrl& url) { return f && f(url.toLocalFile()); };
    if (openFileOrOfferFolder(this, path, opener))
        showAppToast(this, pppoe_page::format("pppoeSetupStickerSaved", {path}));
}

} // namespace qm
