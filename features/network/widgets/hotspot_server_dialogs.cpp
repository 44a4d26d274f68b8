/*
 * Builds and runs the modal dialogs around hotspot servers: naming a new one, confirming a
 * deletion, showing details and picking ports, plus the notice boxes. The dialog functions are
 * coroutines: they lay out the widgets, wire the buttons to accept or reject, await
 * openDialogAndWait and turn the answer into a value. The dialogs delete themselves on close, so a
 * typed name or the ticked ports travel in shared storage instead of being read from the widgets
 * afterwards. hotspotServerAsks wraps three of them as callbacks that first check that the owner
 * still lives, and showListedHotspot starts the port read before it opens the details.
 */
#include "features/network/widgets/hotspot_server_dialogs.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/down_scroll.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/network/viewmodel/hotspot_servers_view_model.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QDialog>
#include <QScrollArea>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

namespace hotspot_server_dialogs_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

// Makes the common shell: a titled, fixed-width modal dialog on the owner's window, or without a
// parent when there is no owner. Callers cast d->layout() to QVBoxLayout and append below the
// heading, so the top layout has to stay a QVBoxLayout.
QDialog* frame(QWidget* owner, const QString& name, const QString& title, int width, bool dismissOutside) {
    auto* d = new QDialog(owner ? owner->window() : nullptr);
    d->setObjectName(name);
    // The dialog and its children go away after it closes. Whatever a caller needs from them must
    // be copied out before accept().
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setModal(true);
    d->setFixedWidth(width);
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceL);
    auto* heading = new WrappingLabel(title, d);
    heading->setObjectName(QStringLiteral("hsDialogTitle"));
    // The title can be a hotspot's own name, so markup in it is shown literally rather than
    // rendered.
    heading->setTextFormat(Qt::PlainText);
    DesktopTheme::style(heading, DesktopTheme::Type::dialogTitle);
    col->addWidget(heading);
    frameDialog(d, dismissOutside);
    return d;
}

QPushButton* button(const QString& text, const QString& name, const QString& kind, QWidget* parent) {
    // Qt reads a single & in a button text as a shortcut marker and hides it. Doubling keeps it
    // visible: "A & B" is set as "A && B" and shows as "A & B". The copy is needed because
    // replace() changes the string in place.
    auto* b = new QPushButton(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    b->setObjectName(name);
    if (!kind.isEmpty()) b->setProperty("kind", kind);
    return b;
}

// Appends the row to the dialog's column at the moment of the call, so call it after the content
// that should stand above the buttons. The leading stretch pushes the buttons to the right.
QHBoxLayout* buttonRow(QDialog* d) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    static_cast<QVBoxLayout*>(d->layout())->addLayout(row);
    return row;
}

// A sheet over the bottom of the screen, its top corners rounded; a click
// outside it or Esc closes it.
class BottomSheet : public QDialog {
public:
    explicit BottomSheet(QWidget* owner) : QDialog(owner ? owner->window() : nullptr), owner_(owner) {
        setObjectName(QStringLiteral("hsDetailsSheet"));
        setAttribute(Qt::WA_DeleteOnClose);
        setModal(true);
        // The popup type is what closes the sheet on a press outside it. This call replaces the
        // window flags the dialog was constructed with, so any flag still wanted has to be listed
        // here.
        setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        // Without it the two areas outside the rounded top corners would be filled instead of
        // letting the screen behind show through.
        setAttribute(Qt::WA_TranslucentBackground);
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl,
                                DesktopTheme::spaceXl);
        col->setSpacing(DesktopTheme::spaceL);
        // The screen's width holds it: the values wrap rather than widen it.
        col->setSizeConstraint(QLayout::SetNoConstraint);
    }

protected:
    // The geometry is worked out at show time, when the rows have been added and the size hint
    // covers them. If the owner has gone, the sheet keeps the geometry it has.
    void showEvent(QShowEvent* e) override {
        // Across the screen that opened it, standing on its bottom edge.
        if (owner_) {
            const QRect area(owner_->mapToGlobal(QPoint(0, 0)), owner_->size());
            // The sheet takes the height it asks for, up to nine tenths of the owner: over an
            // owner 800 high it stops at 720.
            const int height = std::min(sizeHint().height(), area.height() * 9 / 10);
            // QRect::bottom() is the last row inside the rectangle, hence the + 1. With an owner
            // from y 100 and 800 high, bottom() is 899, so a sheet 300 high starts at 600 and ends
            // on row 899.
            setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
        }
        QDialog::showEvent(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        const double k = DesktopTheme::radiusL;
        QPainterPath shape;
        // The path runs up the left side, across the top and down the right. Its bottom edge lies
        // one pixel below the widget, so the outline draws no line along the bottom of the screen.
        shape.moveTo(r.left(), r.bottom() + 1);
        shape.lineTo(r.left(), r.top() + k);
        // The control point is the square corner itself: the curve leaves the side k below it and
        // meets the top edge k to its right.
        shape.quadTo(r.left(), r.top(), r.left() + k, r.top());
        shape.lineTo(r.right() + 1 - k, r.top());
        shape.quadTo(r.right() + 1, r.top(), r.right() + 1, r.top() + k);
        shape.lineTo(r.right() + 1, r.bottom() + 1);
        shape.closeSubpath();
        p.fillPath(shape, DesktopTheme::surface);
        p.setPen(QPen(DesktopTheme::strongOutline, 1));
        p.drawPath(shape);
    }

private:
    // Guarded because the dialog hangs on the owner's window, not on the owner, which may be
    // destroyed first.
    QPointer<QWidget> owner_;
};

} // namespace
} // namespace hotspot_server_dialogs_detail

namespace hsdlg = hotspot_server_dialogs_detail;

QCoro::Task<std::optional<QString>> askHotspotName(QWidget* owner, bool dismissOutside) {
    const auto& l = hsdlg::l10n();
    QDialog* d = hsdlg::frame(owner, QStringLiteral("hsCreateDialog"), l.text("hsCreateTitle"), 460, dismissOutside);
    auto* col = static_cast<QVBoxLayout*>(d->layout());
    auto* label = new QLabel(l.text("hsCreateLabel"), d);
    label->setTextFormat(Qt::PlainText);
    col->addWidget(label);
    auto* field = new QLineEdit(d);
    field->setObjectName(QStringLiteral("hsCreateName"));
    field->setPlaceholderText(l.text("hsCreateHint"));
    col->addWidget(field);
    QHBoxLayout* row = hsdlg::buttonRow(d);
    auto* cancel = hsdlg::button(l.text("hsCancel"), QStringLiteral("hsCreateCancel"), QStringLiteral("text"), d);
    auto* ok = hsdlg::button(l.text("hsCreate"), QStringLiteral("hsCreateOk"), QString(), d);
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    // Shared between the click handler and this coroutine. The field belongs to the dialog, which
    // may already be deleted when the wait ends, so the text is stored here before accept().
    auto chosen = std::make_shared<QString>();
    // The Create button and Enter in the field both come through here, so a blank name is refused
    // either way: "  Cafe " is accepted as "Cafe", while "   " leaves the dialog open.
    auto submit = [d, field, chosen] {
        const QString text = field->text().trimmed();
        if (text.isEmpty()) return;
        *chosen = text;
        d->accept();
    };
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, d, submit);
    QObject::connect(field, &QLineEdit::returnPressed, d, submit);
    field->setFocus();
    const int answer = co_await openDialogAndWait(d);
    // Cancel, Esc and a dismissal outside the dialog all end up as no name, so a returned string
    // is never empty.
    if (answer != QDialog::Accepted) co_return std::nullopt;
    co_return *chosen;
}

// Runs the same wait as askHotspotName, but needs no shared storage because the dialog's result
// code carries the whole answer. Any way of closing it other than the Delete button counts as a
// refusal.
QCoro::Task<bool> confirmHotspotDelete(QWidget* owner, QString name) {
    const auto& l = hsdlg::l10n();
    QDialog* d = hsdlg::frame(owner, QStringLiteral("hsDeleteDialog"), l.text("hsDeleteTitle"), 480, true);
    auto* col = static_cast<QVBoxLayout*>(d->layout());
    auto* text = new WrappingLabel(l.format("hsDeleteText", {name}), d);
    text->setObjectName(QStringLiteral("hsDeleteText"));
    // The hotspot's name is part of this sentence, so it must not be taken for rich text.
    text->setTextFormat(Qt::PlainText);
    col->addWidget(text);
    QHBoxLayout* row = hsdlg::buttonRow(d);
    auto* cancel = hsdlg::button(l.text("hsCancel"), QStringLiteral("hsDeleteCancel"), QStringLiteral("text"), d);
    auto* ok = hsdlg::button(l.text("hsDelete"), QStringLiteral("hsDeleteOk"), QStringLiteral("danger"), d);
    row->addWidget(cancel);
    row->addWidget(ok);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    const int answer = co_await openDialogAndWait(d);
    co_return answer == QDialog::Accepted;
}

// Shows the record at once and fills in the ports when they arrive. The order is: open the dialog,
// await the port read, update the row if the dialog still stands, then await the closing. The
// record and the tasks are taken by value so that they live in the coroutine across these waits.
QCoro::Task<> showHotspotDetails(QWidget* owner, QVariantMap record, QCoro::Task<> portsRead,
                                 std::function<QStringList()> ports, bool sheet) {
    const auto& l = hsdlg::l10n();
    const QString name = record.value(QStringLiteral("name")).toString();
    QDialog* d = nullptr;
    if (sheet) {
        d = new hsdlg::BottomSheet(owner);
        auto* heading = new WrappingLabel(name, d);
        heading->setObjectName(QStringLiteral("hsDialogTitle"));
        heading->setTextFormat(Qt::PlainText);
        DesktopTheme::style(heading, DesktopTheme::Type::dialogTitle);
        d->layout()->addWidget(heading);
    } else {
        d = hsdlg::frame(owner, QStringLiteral("hsDetailsDialog"), name, 460, true);
    }
    // Both branches set a QVBoxLayout as the dialog's layout, which this cast depends on.
    auto* col = static_cast<QVBoxLayout*>(d->layout());
    // Adds one row, muted label on the left and selectable value on the right, and returns the
    // value label so that a row can be changed later. An empty value shows a dash. The key goes
    // into the object name, as in "hsDetail_vlan-id".
    auto line = [&](const char* label, const QString& key, const QString& value) {
        auto* row = new QHBoxLayout;
        auto* k = new QLabel(l.text(label), d);
        k->setTextFormat(Qt::PlainText);
        k->setFixedWidth(150);
        DesktopTheme::setTone(k, DesktopTheme::Tone::muted);
        auto* v = new WrappingLabel(value.isEmpty() ? QStringLiteral("—") : value, d);
        v->setObjectName(QStringLiteral("hsDetail_") + key);
        v->setTextFormat(Qt::PlainText);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(k);
        row->addWidget(v, 1);
        col->addLayout(row);
        return v;
    };
    // A field the record lacks gives an invalid QVariant, thus an empty string, which the row then
    // shows as a dash.
    auto text = [&](const char* key) { return record.value(QString::fromLatin1(key)).toString(); };
    line("hsDetailPortal", QStringLiteral("dns-name"), text("dns-name"));
    line("hsDetailGateway", QStringLiteral("address"), text("address"));
    line("hsDetailVlan", QStringLiteral("vlan-id"), text("vlan-id"));
    line("hsDetailInterface", QStringLiteral("name"), name);
    line("hsDetailProfile", QStringLiteral("profile"), text("profile"));
    line("hsDetailPool", QStringLiteral("pool-range"), text("pool-range"));
    // Starts as the loading text. The pointer is guarded because the user can close the dialog,
    // and so delete this label, while the ports are still being read.
    QPointer<QLabel> assigned = line("hsDetailPorts", QStringLiteral("ports"), l.text("hsLoading"));
    if (!sheet) {
        QHBoxLayout* row = hsdlg::buttonRow(d);
        auto* close = hsdlg::button(l.text("hsClose"), QStringLiteral("hsDetailsClose"), QString(), d);
        row->addWidget(close);
        QObject::connect(close, &QPushButton::clicked, d, &QDialog::accept);
    }
    // A QCoro task starts running when it is called, so the dialog opens here without being
    // awaited. Awaiting it at this point would hold back the ports until the user had closed it.
    QCoro::Task<int> shown = openDialogAndWait(d);
    co_await std::move(portsRead);
    // ports() is asked only after the read has ended, since earlier it could give the list from
    // before. When the dialog has already gone there is nothing to fill and it is not called.
    if (assigned) {
        const QStringList found = ports();
        assigned->setText(found.isEmpty() ? l.text("hsNoneYet") : found.join(QStringLiteral(", ")));
    }
    // Keeps the caller waiting until the dialog is closed, and returns straight away if that
    // happened during the read. The result code is dropped, as there is nothing to answer.
    co_await std::move(shown);
}

// The braces fill PortRoleOption by position, so the four values must follow the order of its
// fields.
QString hotspotPortRoleWord(const HotspotPortRole& role) {
    return portRoleLabel(hsdlg::l10n(), PortRoleOption{role.vlanId, role.interfaceName, role.kind, role.label});
}

QCoro::Task<std::optional<QStringList>> pickHotspotPorts(QWidget* owner, QString name,
                                                         QList<QPair<QString, HotspotPortRole>> ports, bool fullWidth) {
    const auto& l = hsdlg::l10n();
    // Full width leaves a spaceL margin on both sides but does not go below 280. If spaceL were
    // 16, a window 390 wide would give 358 and one 300 wide would give 280 instead of 268. Without
    // an owner there is no window to measure and the fixed width is used.
    const int width = fullWidth && owner ? std::max(owner->window()->width() - 2 * DesktopTheme::spaceL, 280) : 460;
    QDialog* d =
        hsdlg::frame(owner, QStringLiteral("hsPortPicker"), l.format("hsAssignTitle", {name}), width, !fullWidth);
    auto* col = static_cast<QVBoxLayout*>(d->layout());
    QHBoxLayout* row = nullptr;
    // Created ahead of the list because the handlers below capture it; it joins the layout only
    // with the button row.
    auto* apply = hsdlg::button(l.text("hsApply"), QStringLiteral("hsPickerApply"), QString(), d);
    // Shared with the handlers. It stays empty when there are no ports, which leaves Apply
    // disabled through the same check as an untouched list.
    auto boxes = std::make_shared<QList<QPointer<QCheckBox>>>();
    if (ports.isEmpty()) {
        auto* none = new QLabel(l.text("hsNoPorts"), d);
        none->setObjectName(QStringLiteral("hsPickerEmpty"));
        none->setTextFormat(Qt::PlainText);
        DesktopTheme::setTone(none, DesktopTheme::Tone::muted);
        col->addWidget(none);
    } else {
        auto* list = new QWidget;
        auto* lc = new QVBoxLayout(list);
        lc->setContentsMargins(DesktopTheme::noMargins);
        lc->setSpacing(DesktopTheme::spaceS);
        for (const auto& [port, role] : ports) {
            auto* line = new QWidget(list);
            line->setObjectName(QStringLiteral("hsPickerLine"));
            auto* h = new QHBoxLayout(line);
            h->setContentsMargins(DesktopTheme::noMargins);
            auto* tick = new QCheckBox(line);
            tick->setObjectName(QStringLiteral("hsPickerTick"));
            tick->setProperty("port", port);
            // A port already on this hotspot is ticked but cannot be unticked, so the picker can
            // add ports and not take one away. The locked property lets the reading below tell
            // such a tick from a new one.
            const bool locked = role.interfaceName == name;
            tick->setChecked(locked);
            tick->setEnabled(!locked);
            tick->setProperty("locked", locked);
            h->addWidget(tick, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(DesktopTheme::spaceNone);
            auto* portName = new QLabel(port, line);
            portName->setTextFormat(Qt::PlainText);
            texts->addWidget(portName);
            auto* roleWord = new QLabel(hotspotPortRoleWord(role), line);
            roleWord->setObjectName(QStringLiteral("hsPickerRole"));
            roleWord->setTextFormat(Qt::PlainText);
            DesktopTheme::setTone(roleWord, DesktopTheme::Tone::muted);
            texts->addWidget(roleWord);
            h->addLayout(texts, 1);
            lc->addWidget(line);
            boxes->append(tick);
        }
        lc->addStretch();
        auto* scroll = downScroll(d);
        scroll->setWidget(list);
        scroll->setMaximumHeight(360);
        col->addWidget(scroll, 1);
    }
    // Collects the newly ticked ports, leaving out the locked ones. With ether2 locked and ether5
    // and ether3 ticked it gives ether3, ether5. The sort compares text, so ether10 comes before
    // ether2.
    auto ticked = [boxes] {
        QStringList out;
        for (const QPointer<QCheckBox>& b : *boxes)
            if (b && b->isChecked() && !b->property("locked").toBool()) out << b->property("port").toString();
        out.sort();
        return out;
    };
    auto follow = [apply, ticked] { apply->setEnabled(!ticked().isEmpty()); };
    for (const QPointer<QCheckBox>& b : *boxes) QObject::connect(b, &QCheckBox::toggled, d, follow);
    // The ticks were set before the handlers were connected, so no signal has reported the
    // starting state. This call disables Apply until something new is ticked.
    follow();
    row = hsdlg::buttonRow(d);
    auto* cancel = hsdlg::button(l.text("hsCancel"), QStringLiteral("hsPickerCancel"), QStringLiteral("text"), d);
    row->addWidget(cancel);
    row->addWidget(apply);
    auto chosen = std::make_shared<QStringList>();
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    // The boxes are read here, while they still exist, and the result outlives the dialog in the
    // shared list. An empty choice does not close it, so an accepted answer holds at least one
    // port.
    QObject::connect(apply, &QPushButton::clicked, d, [d, chosen, ticked] {
        *chosen = ticked();
        if (!chosen->isEmpty()) d->accept();
    });
    const int answer = co_await openDialogAndWait(d);
    if (answer != QDialog::Accepted) co_return std::nullopt;
    co_return QStringList(*chosen);
}

QWidget* hotspotNotice(const QString& text, bool error, QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(error ? QStringLiteral("hsErrorNotice") : QStringLiteral("hsLayoutNotice"));
    // The style is bound to the box by its object name, so the name has to be set before this
    // call.
    DesktopTheme::apply(box, error ? DesktopTheme::Role::errorBox : DesktopTheme::Role::warningBox,
                        {.name = box->objectName()});
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM);
    auto* icon = new QLabel(box);
    AppIcons::show(icon, QStringLiteral("info"), 20, error ? DesktopTheme::error : DesktopTheme::warning);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new WrappingLabel(text, box);
    label->setObjectName(QStringLiteral("hsNoticeText"));
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label, 1);
    return box;
}

// Binds the view model's questions to these dialogs. The owner is watched rather than held: once
// it is gone, a question answers none or false without opening anything.
HotspotServerAsks hotspotServerAsks(QWidget* owner, bool narrow) {
    QPointer<QWidget> self(owner);
    HotspotServerAsks a;
    // The captures live in the stored callback, not in the coroutine it starts. They are read
    // before the first wait, and new uses of them should stay there too.
    a.name = [self, narrow]() -> QCoro::Task<std::optional<QString>> {
        if (!self) co_return std::nullopt;
        co_return co_await askHotspotName(self, !narrow);
    };
    a.ports = [self,
               narrow](QString server,
                       QList<QPair<QString, HotspotPortRole>> offered) -> QCoro::Task<std::optional<QStringList>> {
        if (!self) co_return std::nullopt;
        co_return co_await pickHotspotPorts(self, std::move(server), std::move(offered), narrow);
    };
    a.confirmDelete = [self](QString server) -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await confirmHotspotDelete(self, std::move(server));
    };
    return a;
}

QCoro::Task<> showListedHotspot(QWidget* owner, HotspotServersViewModel& vm, QString name, bool sheet) {
    const std::optional<HotspotServerDetails> shown = vm.detailsOf(name);
    if (!shown) co_return;
    // The read starts here and runs while the dialog opens, so the rows already known do not wait
    // for it.
    QCoro::Task<> portsRead = vm.refreshPorts();
    co_await showHotspotDetails(owner, shown->record, std::move(portsRead), shown->ports, sheet);
}

// The order of the checks matters: loading wins over the rest, and a failed read gives null so
// that it is not mistaken for a router of the old layout. The notice content is made without a
// parent, so the caller has to place or delete it.
QWidget* hotspotStateContent(const HotspotServersViewModel& vm) {
    if (vm.isLoading()) return Spinner::centred(QStringLiteral("hsLoading"));
    if (vm.hasVlanLayout() || vm.readError()) return nullptr;
    auto* content = new QWidget;
    auto* c = new QVBoxLayout(content);
    c->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);
    c->addWidget(hotspotNotice(AppLocalizations::current().text("hsOldLayout"), false, content));
    c->addStretch();
    return content;
}

} // namespace qm
