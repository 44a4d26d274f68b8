/*
 * Shows the router's network map under a toolbar and opens a modal dialog to name a node, choose
 * its icon or change its photo. The view model's changed signal drives both parts: the panel
 * rebuilds its toolbar and body, while an open dialog refreshes its controls in place. A tap in
 * the tree reaches edit() through one of three methods, and the dialog then writes through
 * coroutines of the view model that its buttons start. Because the dialog can close during a wait,
 * a coroutine that uses it afterwards checks a QPointer first.
 */
#include "features/network/view_desktop/topology_desktop_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/network/model/topology_feedback.h"
#include "features/network/model/topology_node_key.h"
#include "features/network/widgets/topology_tree.h"
#include "features/network/viewmodel/topology_view_model.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace topology_desktop_view_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

// Each word serves three ends: the key of a tile, the icon value handed to the view model on Save,
// and the input of topologyIconFor(). The list's order is the order of the tiles in the grid.
const QStringList& iconWords() {
    static const QStringList words{QStringLiteral("ethernet"), QStringLiteral("router"), QStringLiteral("hub"),
                                   QStringLiteral("switch"),   QStringLiteral("wifi"),   QStringLiteral("pc"),
                                   QStringLiteral("server"),   QStringLiteral("tv"),     QStringLiteral("phone")};
    return words;
}

// A 60 × 60 preview: the photo cropped to fill, or the icon in light grey.
class Preview : public QWidget {
public:
    explicit Preview(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("topoPreview"));
        setFixedSize(60, 60);
    }
    // A missing photo and bytes that do not decode both leave photo_ null, so the paint falls back
    // to the icon. The property follows the decoded image, not the mere presence of bytes.
    void display(const std::optional<QByteArray>& photo, const QString& icon) {
        photo_ = photo ? QImage::fromData(*photo) : QImage();
        icon_ = icon;
        setProperty("hasPhoto", !photo_.isNull());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half pixel inset makes the frame run from 0.5 to 59.5, so the one pixel outline
        // covers whole pixels and is not cut at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath clip;
        clip.addRoundedRect(r, DesktopTheme::radiusM, DesktopTheme::radiusM);
        if (!photo_.isNull()) {
            // The clip is only for the photo. Without the restore it would also cut off the outer
            // half of the outline drawn last.
            p.save();
            p.setClipPath(clip);
            // The larger ratio fills the frame and lets the other side overflow. A 200 × 100 photo
            // in the 59 × 59 frame gives 0.295 and 0.59, so it is drawn 118 × 59 and loses 29.5 on
            // the left and on the right.
            const double s = std::max(r.width() / photo_.width(), r.height() / photo_.height());
            const QSizeF d(photo_.width() * s, photo_.height() * s);
            p.drawImage(QRectF(r.center().x() - d.width() / 2, r.center().y() - d.height() / 2, d.width(), d.height()),
                        photo_);
            p.restore();
        } else {
            p.drawPixmap(QPointF(r.center().x() - 14, r.center().y() - 14),
                         AppIcons::pixmap(topologyIconFor(icon_), 28, DesktopTheme::hint));
        }
        p.setPen(QPen(DesktopTheme::outline, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(clip);
    }

private:
    QImage photo_;
    QString icon_;
};

// The node dialog: a name, a photo and an icon for one node.
class NodeDialog : public QDialog {
public:
    // The stored record is read once, here. From then on the edits live in name_ and icon_ until
    // Save, and the router's id is kept so that later writes can be checked against it.
    NodeDialog(TopologyViewModel& vm, TopologyImagePicker pick, QString nodeKey, const QString& title,
               const QString& subtitle, QWidget* owner)
        : QDialog(owner ? owner->window() : nullptr), vm_(vm), pick_(std::move(pick)), key_(std::move(nodeKey)),
          owner_(owner), router_(vm.routerId()) {
        setObjectName(QStringLiteral("topoNodeDialog"));
        // Closing deletes the dialog, so a coroutine that resumes later may not touch a member
        // before its QPointer check.
        setAttribute(Qt::WA_DeleteOnClose);
        setModal(true);
        const auto& l = l10n();
        const TopologyNodeData record = vm_.nodeFor(key_);
        // A node with no stored icon starts with the default for its key. Save sends icon_ even if
        // no tile was clicked, so this default is then what gets passed on.
        icon_ = record.icon.isEmpty() ? TopologyNodeKey::defaultIconFor(key_) : record.icon;
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl,
                                DesktopTheme::spaceL);
        col->setSpacing(DesktopTheme::spaceS);
        QLabel* heading =
            plainLabel(title, QString(), styledLook(DesktopTheme::Type::dialogTitle, DesktopTheme::Tone::normal, this));
        heading->setObjectName(QStringLiteral("topoDialogTitle"));
        col->addWidget(heading);
        QLabel* sub =
            plainLabel(subtitle, QString(), styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::muted, this));
        sub->setObjectName(QStringLiteral("topoDialogSubtitle"));
        sub->setTextInteractionFlags(Qt::TextSelectableByMouse);
        col->addWidget(sub);

        auto* content = new QWidget;
        // Fixing the width also sets it at once, before a layout pass, and both the tile count per
        // row and the scroll area's minimum width read it below.
        content->setFixedWidth(460);
        auto* cc = new QVBoxLayout(content);
        cc->setContentsMargins(DesktopTheme::noMargins);
        cc->setSpacing(DesktopTheme::spaceM);
        cc->addWidget(plainLabel(l.text("topoDisplayName"), QString(),
                                 styledLook(DesktopTheme::Type::label, DesktopTheme::Tone::normal, content)));
        name_ = new QLineEdit(record.name, content);
        name_->setObjectName(QStringLiteral("topoName"));
        name_->setPlaceholderText(l.text("topoNameHint"));
        cc->addWidget(name_);
        auto* photoHead = new QHBoxLayout;
        photoHead->addWidget(plainLabel(l.text("topoCustomPhoto"), QString(),
                                        styledLook(DesktopTheme::Type::label, DesktopTheme::Tone::normal, content)));
        photoHead->addStretch();
        remove_ = new QPushButton(l.text("topoRemovePhoto"), content);
        remove_->setObjectName(QStringLiteral("topoRemovePhoto"));
        remove_->setProperty("kind", QStringLiteral("dangerText"));
        photoHead->addWidget(remove_);
        cc->addLayout(photoHead);
        busy_ = Spinner::centred(QStringLiteral("topoBusy"), 28, content);
        busy_->setFixedHeight(64);
        cc->addWidget(busy_);
        photoRow_ = new QWidget(content);
        auto* pr = new QHBoxLayout(photoRow_);
        pr->setContentsMargins(DesktopTheme::noMargins);
        preview_ = new Preview(photoRow_);
        pr->addWidget(preview_);
        upload_ =
            new QPushButton(AppIcons::icon(QStringLiteral("add_a_photo"), DesktopTheme::accent), QString(), photoRow_);
        upload_->setObjectName(QStringLiteral("topoUpload"));
        upload_->setProperty("kind", QStringLiteral("outlined"));
        pr->addWidget(upload_);
        pr->addStretch();
        cc->addWidget(photoRow_);
        cc->addWidget(plainLabel(l.text("topoSelectIcon"), QString(),
                                 styledLook(DesktopTheme::Type::label, DesktopTheme::Tone::normal, content)));
        auto* grid = new QGridLayout;
        grid->setSpacing(DesktopTheme::spaceS);
        // The tiles wrap within the content's width, as many to a row as fit.
        constexpr int tileSide = 44;
        // A row of n tiles needs n sides and n - 1 gaps, hence the one gap added to the width. If
        // the gap were 8, 468 / 52 would give 9 tiles. The lower bound of 1 keeps the divisions by
        // perRow below valid.
        const int perRow = std::max(1, (content->width() + DesktopTheme::spaceS) / (tileSide + DesktopTheme::spaceS));
        int i = 0;
        for (const QString& word : iconWords()) {
            auto* tile = new QToolButton(content);
            tile->setObjectName(QStringLiteral("topoIcon_") + word);
            tile->setToolTip(word);
            tile->setFixedSize(tileSide, tileSide);
            tile->setIconSize(QSize(22, 22));
            // The tiles stay enabled during a photo action, so the click itself has to be ignored
            // then. A choice changes only icon_ and the display; the view model hears of it on
            // Save.
            connect(tile, &QToolButton::clicked, this, [this, word] {
                if (busyNow_) return;
                icon_ = word;
                refresh();
            });
            tiles_.insert(word, tile);
            grid->addWidget(tile, i / perRow, i % perRow);
            ++i;
        }
        cc->addLayout(grid);
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(content);
        // The content's whole width beside the scroll bar; its height as far as a short screen allows.
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setMinimumWidth(content->width() + scroll->verticalScrollBar()->sizeHint().width());
        // A content height of 400 is shown whole, while one of 600 asks for only 520 and leaves
        // the rest to scrolling.
        scroll->setMinimumHeight(std::min(content->sizeHint().height(), 520));
        col->addWidget(scroll, 1);

        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        cancel_ = new QPushButton(l.text("topoCancel"), this);
        cancel_->setObjectName(QStringLiteral("topoCancel"));
        cancel_->setProperty("kind", QStringLiteral("text"));
        save_ = new QPushButton(l.text("topoSave"), this);
        save_->setObjectName(QStringLiteral("topoSave"));
        buttons->addWidget(cancel_);
        buttons->addWidget(save_);
        col->addLayout(buttons);

        connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
        // The slots are plain lambdas that start member coroutines. Making a lambda itself the
        // coroutine would tie its captures to a closure that may be gone after the first wait.
        connect(save_, &QPushButton::clicked, this, [this] { detach(save(), QStringLiteral("TOPOLOGY")); });
        connect(upload_, &QPushButton::clicked, this, [this] { detach(upload(), QStringLiteral("TOPOLOGY")); });
        connect(remove_, &QPushButton::clicked, this, [this] { detach(removePhoto(), QStringLiteral("TOPOLOGY")); });
        // The dialog is the connection's context object, so the connection ends with it and no
        // refresh reaches a deleted dialog.
        connect(&vm_, &TopologyViewModel::changed, this, [this] { refresh(); });
        frameDialog(this, false);
        refresh();
        name_->setFocus();
    }

private:
    // Brings the controls in line with busyNow_, icon_ and the view model's photo state. It leaves
    // the text of the name field alone, so a change signal that arrives while the user types loses
    // nothing.
    void refresh() {
        const auto& l = l10n();
        // Either sign of a photo counts. If the record has one but its bytes are not at hand,
        // Remove is offered all the same while the preview shows the icon.
        const bool photo = vm_.nodeFor(key_).hasPhoto() || vm_.photoFor(key_).has_value();
        name_->setEnabled(!busyNow_);
        remove_->setVisible(photo && !busyNow_);
        busy_->setVisible(busyNow_);
        photoRow_->setVisible(!busyNow_);
        upload_->setText(l.text(photo ? "topoChangePhoto" : "topoUploadPhoto"));
        preview_->display(vm_.photoFor(key_), icon_);
        for (auto it = tiles_.cbegin(); it != tiles_.cend(); ++it) {
            // No tile is marked while the node has a photo. icon_ keeps its value meanwhile, so
            // the mark returns once the photo is removed.
            const bool marked = it.key() == icon_ && !photo;
            it.value()->setProperty("marked", marked);
            it.value()->setIcon(
                AppIcons::icon(topologyIconFor(it.key()), marked ? DesktopTheme::accent : DesktopTheme::secondaryText));
            DesktopTheme::apply(it.value(), DesktopTheme::Role::box,
                                {.name = it.value()->objectName(),
                                 .scope = DesktopTheme::Scope::toolButton,
                                 .colour = marked ? DesktopTheme::accentContainer : DesktopTheme::surface,
                                 .second = marked ? DesktopTheme::accent : DesktopTheme::outline,
                                 .width = marked ? 2 : 1});
        }
        save_->setEnabled(!busyNow_);
        cancel_->setEnabled(!busyNow_);
    }

    // The photo actions pass the dialog as the place for the message; save() passes the panel,
    // because the dialog is closing by then.
    void toast(const TopologyNodeResult& r, QWidget* where) {
        showAppToast(where, topologyFeedbackText(l10n(), r.outcome));
    }

    // The node is the router's the dialog was opened on: nothing is saved once another is selected.
    bool sameRouter() const { return vm_.routerId() == router_; }

    // Closes the dialog whatever the outcome and reports on the panel. The name is copied before
    // the wait, so later typing does not change what is written.
    QCoro::Task<> save() {
        QPointer<NodeDialog> self(this);
        QPointer<QWidget> owner(owner_);
        const QString name = name_->text();
        // This result stands if another router has been selected: the write is skipped, the dialog
        // still closes and the user is told.
        TopologyNodeResult r = TopologyNodeResult::notReady();
        if (sameRouter()) {
            QCoro::Task<TopologyNodeResult> call = vm_.saveNode(icon_, name, key_);
            r = co_await std::move(call);
        }
        // The dialog may have been closed during the write. Then there is nothing left to accept,
        // and the outcome is not shown.
        if (!self) co_return;
        accept();
        // The panel is guarded apart from the dialog, since the dialog's parent is the panel's
        // window and the two can end at different times.
        if (owner) toast(r, owner);
    }

    // The busy wrapper of the photo actions: the outcome's toast only while the dialog is open.
    QCoro::Task<> run(std::function<QCoro::Task<TopologyNodeResult>()> action) {
        QPointer<NodeDialog> self(this);
        // The check comes just before the write starts, so for an upload it also catches a router
        // change made while the file chooser was open.
        if (!sameRouter()) {
            toast(TopologyNodeResult::notReady(), this);
            co_return;
        }
        // Set before the action starts, so a change signal sent during the action already finds
        // the dialog busy and does not enable the buttons again.
        busyNow_ = true;
        refresh();
        // The action is a by-value parameter and so lives in this coroutine's frame. Its captured
        // key and bytes stay valid through the wait, even if the callee takes them by reference.
        QCoro::Task<TopologyNodeResult> call = action();
        const TopologyNodeResult r = co_await std::move(call);
        // Disabling Cancel does not turn off the Escape key, which QDialog handles itself, so the
        // dialog may be gone here. The action has already finished; only its report is dropped.
        if (!self) co_return;
        busyNow_ = false;
        refresh();
        toast(r, this);
    }

    QCoro::Task<> upload() {
        QPointer<NodeDialog> self(this);
        // With no picker given, the button does nothing.
        if (!pick_) co_return;
        // Each awaited task is named first: g++ 12 may destroy a co_await expression's temporaries twice.
        QCoro::Task<std::optional<QByteArray>> picking = pick_(this);
        const std::optional<QByteArray> bytes = co_await std::move(picking);
        // No value means the choice was cancelled, which ends without a message. An empty array is
        // still a value and goes on to saveNodePhoto().
        if (!self || !bytes) co_return;
        // The action captures the view model's pointer and copies of the key and the bytes, not
        // the dialog, so it does not depend on the dialog's members.
        TopologyViewModel* vm = &vm_;
        const QString key = key_;
        const QByteArray picked = *bytes;
        std::function<QCoro::Task<TopologyNodeResult>()> action = [vm, key, picked] {
            return vm->saveNodePhoto(picked, key);
        };
        QCoro::Task<> call = run(std::move(action));
        co_await std::move(call);
    }

    // Removes at once, without asking and without waiting for Save. Cancelling the dialog
    // afterwards does not bring the photo back.
    QCoro::Task<> removePhoto() {
        TopologyViewModel* vm = &vm_;
        const QString key = key_;
        std::function<QCoro::Task<TopologyNodeResult>()> action = [vm, key] { return vm->removeNodePhoto(key); };
        QCoro::Task<> call = run(std::move(action));
        co_await std::move(call);
    }

    TopologyViewModel& vm_;
    TopologyImagePicker pick_;
    QString key_;
    // A weak pointer, because the dialog belongs to the panel's window and the panel can be
    // destroyed first.
    QPointer<QWidget> owner_;
    // The router selected when the dialog opened; sameRouter() compares it with the current one
    // before each write.
    QString router_;
    // The icon chosen in the dialog, which may differ from the stored one until Save.
    QString icon_;
    // True from the start of a photo action to its end. It shows the spinner in place of the photo
    // row and locks the name, the tiles, Save and Cancel.
    bool busyNow_ = false;
    QLineEdit* name_ = nullptr;
    QPushButton* remove_ = nullptr;
    QWidget* busy_ = nullptr;
    QWidget* photoRow_ = nullptr;
    Preview* preview_ = nullptr;
    QPushButton* upload_ = nullptr;
    // Keyed by icon word, so refresh() can compare each key with icon_. The map sorts its keys,
    // but the grid keeps the order of iconWords().
    QMap<QString, QToolButton*> tiles_;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
};

} // namespace
} // namespace topology_desktop_view_detail

namespace tdv = topology_desktop_view_detail;

// Only the frame is built here: a toolbar and a body that stay for the view's lifetime. rebuild()
// fills both, now and again on each change signal.
TopologyDesktopView::TopologyDesktopView(TopologyViewModel& vm, TopologyImagePicker pickImage, QWidget* parent)
    : QWidget(parent), vm_(vm), pickImage_(std::move(pickImage)) {
    setObjectName(QStringLiteral("topologyPanel"));
    DesktopTheme::fill(this, DesktopTheme::surface);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceNone);
    toolbar_ = new QWidget(this);
    toolbar_->setFixedHeight(48);
    col->addWidget(toolbar_);
    col->addWidget(DesktopTheme::divider(false, this));
    body_ = new QWidget(this);
    auto* bc = new QVBoxLayout(body_);
    bc->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(body_, 1);
    connect(&vm_, &TopologyViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

TopologyDesktopView::~TopologyDesktopView() = default;

// Replaces everything in the toolbar and the body, so pointers to those widgets, including what
// tree() returned, must not be kept across a change. Old widgets go through deleteLater() because
// the signal can arrive while one of them is still handling a click, such as Reload.
void TopologyDesktopView::rebuild() {
    const auto& l = tdv::l10n();
    // The toolbar.
    delete toolbar_->layout();
    // Direct children are enough, since nested ones such as the chip's labels go with their
    // parent. Taking them out at once means a search by object name finds only the new widgets.
    for (QWidget* w : toolbar_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    auto* bar = new QHBoxLayout(toolbar_);
    bar->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceNone, DesktopTheme::spaceS,
                            DesktopTheme::spaceNone);
    bar->setSpacing(DesktopTheme::spaceM);
    auto* glyph = new QLabel(toolbar_);
    AppIcons::show(glyph, QStringLiteral("account_tree"), 20, DesktopTheme::accent);
    bar->addWidget(glyph);
    bar->addWidget(plainLabel(l.text("topoTitle"), QString(),
                              styledLook(DesktopTheme::Type::subtitle, DesktopTheme::Tone::normal, toolbar_)));
    QLabel* model = plainLabel(vm_.modelLabel(), QString(),
                               styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted, toolbar_));
    model->setObjectName(QStringLiteral("topoModel"));
    model->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar->addWidget(model);
    const bool online = vm_.internetUp();
    auto* chip = new QWidget(toolbar_);
    chip->setObjectName(QStringLiteral("topoStatus"));
    chip->setProperty("online", online);
    chip->setAttribute(Qt::WA_StyledBackground);
    DesktopTheme::apply(chip, DesktopTheme::Role::box,
                        {.name = QStringLiteral("topoStatus"),
                         .scope = DesktopTheme::Scope::widget,
                         .colour = online ? DesktopTheme::success : DesktopTheme::neutral,
                         .second = online ? DesktopTheme::success : DesktopTheme::neutral,
                         .size = DesktopTheme::radiusL});
    auto* cr = new QHBoxLayout(chip);
    cr->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceXxs, DesktopTheme::spaceS, DesktopTheme::spaceXxs);
    cr->setSpacing(DesktopTheme::spaceXs);
    auto* globe = new QLabel(chip);
    AppIcons::show(globe, online ? QStringLiteral("public") : QStringLiteral("public_off"), 14, DesktopTheme::onAccent);
    cr->addWidget(globe);
    QLabel* status = plainLabel(l.text(online ? "topoOnline" : "topoOffline"), QString(),
                                styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::onAccent, chip));
    status->setObjectName(QStringLiteral("topoStatusText"));
    cr->addWidget(status);
    // A pill of its own height in the middle of the bar, not the bar's height.
    chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    bar->addWidget(chip, 0, Qt::AlignVCenter);
    bar->addStretch();
    // The sync notice takes the place of the click hint. With no sync running and customising not
    // possible, neither is shown.
    if (vm_.cloudSyncing()) {
        bar->addWidget(new Spinner(14, toolbar_));
        QLabel* syncing = plainLabel(l.text("topoSyncing"), QString(),
                                     styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::muted, toolbar_));
        syncing->setObjectName(QStringLiteral("topoSyncing"));
        bar->addWidget(syncing);
    } else if (vm_.canCustomise()) {
        QLabel* hint = plainLabel(l.text("topoClickHint"), QString(),
                                  styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::muted, toolbar_));
        hint->setObjectName(QStringLiteral("topoClickHint"));
        bar->addWidget(hint);
    }
    bar->addWidget(plainLabel(l.text("topoZoomHint"), QString(),
                              styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::hint, toolbar_)));
    auto* reload = new QToolButton(toolbar_);
    reload->setObjectName(QStringLiteral("topoReload"));
    reload->setToolTip(l.text("topoReload"));
    reload->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::accent));
    reload->setAutoRaise(true);
    // Disabled during a scan, so this button cannot start a second one; the rebuild after loading
    // makes a fresh button.
    reload->setEnabled(!vm_.loading());
    connect(reload, &QToolButton::clicked, this, [this] { detach(vm_.fetchTopology(), QStringLiteral("TOPOLOGY")); });
    bar->addWidget(reload);

    // The body.
    if (content_) {
        // Hidden at once so it takes no room beside its successor, but deleted later because one
        // of the tree's tap handlers may still be running.
        content_->hide();
        content_->deleteLater();
    }
    // Cleared before the branch, so tree() returns null while a scan is shown instead of pointing
    // to the old tree.
    tree_ = nullptr;
    if (vm_.loading()) {
        content_ = new QWidget;
        auto* c = new QVBoxLayout(content_);
        c->addStretch();
        auto* progress = new QProgressBar(content_);
        progress->setObjectName(QStringLiteral("topoProgress"));
        progress->setFixedWidth(220);
        progress->setRange(0, TopologyViewModel::kScanSteps);
        progress->setValue(vm_.scanStep());
        progress->setTextVisible(false);
        c->addWidget(progress, 0, Qt::AlignHCenter);
        QLabel* step = plainLabel(
            QString::number(vm_.scanStep()) + QStringLiteral(" / ") + QString::number(TopologyViewModel::kScanSteps),
            QString(), styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::muted, content_));
        step->setObjectName(QStringLiteral("topoStep"));
        c->addWidget(step, 0, Qt::AlignHCenter);
        c->addStretch();
    } else {
        TopologyStrings strings;
        strings.internet = l.text("topoInternet");
        strings.offline = l.text("topoOfflineWord");
        TopologyTapHandlers taps;
        taps.gateway = [this] { editGateway(); };
        taps.port = [this](QString key, QString name) { editPort(key, name); };
        taps.accessPoint = [this](QVariantMap ap) { editAccessPoint(ap); };
        // The tree takes the panel's width as it is at this rebuild.
        tree_ = new TopologyTree(vm_, TopologyMetrics{}, strings, width(), taps);
        content_ = tree_;
    }
    // Both branches create the content without a parent; adding it to the layout makes it a child
    // of body_, which then owns it.
    body_->layout()->addWidget(content_);
    content_->show();
}

// The key is the same text for every router, so it does not tell which one is meant. The dialog's
// router check keeps an edit from landing on another.
void TopologyDesktopView::editGateway() {
    edit(vm_.modelLabel(), QStringLiteral("gateway"), tdv::l10n().text("topoGatewayTitle"));
}

void TopologyDesktopView::editPort(const QString& nodeKey, const QString& name) {
    edit(tdv::l10n().format("topoPhysical", {name}), nodeKey, tdv::l10n().text("topoPortTitle"));
}

// Without a node key there is no record to edit, so the tap is dropped without a message. The name
// and MAC address only make up the subtitle.
void TopologyDesktopView::editAccessPoint(const QVariantMap& accessPoint) {
    const QString key = accessPoint.value(QStringLiteral("nodeKey")).toString();
    if (key.isEmpty()) return;
    edit(accessPoint.value(QStringLiteral("originalName")).toString() + QStringLiteral("  ·  ") +
             accessPoint.value(QStringLiteral("mac")).toString(),
         key, tdv::l10n().text("topoApTitle"));
}

// The common end of the three taps. An empty key is ignored silently, while a node that cannot be
// customised yet gets a toast, so the user learns why no dialog opens.
void TopologyDesktopView::edit(const QString& subtitle, const QString& nodeKey, const QString& title) {
    if (nodeKey.isEmpty()) return;
    if (!vm_.canCustomise()) {
        showAppToast(this, topologyFeedbackText(tdv::l10n(), TopologyNodeError::notReady));
        return;
    }
    // open() returns at once and the dialog deletes itself on closing, so no pointer is kept.
    auto* d = new tdv::NodeDialog(vm_, pickImage_, nodeKey, title, subtitle, this);
    d->open();
}

// Has three outcomes: no value when cancelled, an empty array when the file cannot be opened,
// otherwise the file's bytes. The filter goes by file name and nothing is decoded here.
QCoro::Task<std::optional<QByteArray>> pickTopologyImageFile(QWidget* owner) {
    auto* dialog =
        new QFileDialog(owner ? owner->window() : nullptr, AppLocalizations::current().text("topoPickPhoto"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
    // The path is held outside the dialog, which deletes itself on closing and so may not be asked
    // for its selection after the wait.
    auto chosen = std::make_shared<QString>();
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& f) { *chosen = f; });
    const int answer = co_await openDialogAndWait(dialog);
    if (answer != QDialog::Accepted || chosen->isEmpty()) co_return std::nullopt;
    QFile file(*chosen);
    // An unreadable file is not reported as a cancel, so upload() carries on and the user gets an
    // outcome instead of silence.
    if (!file.open(QIODevice::ReadOnly)) co_return QByteArray();
    co_return file.readAll();
}

} // namespace qm
