/*
 * Builds small widgets and dialogs for the profile screens: a centred icon message, a confirmation
 * and a choice between a local and a remote connection. Both dialogs end through QDialog's accept
 * or reject. The connection dialog also stores the picked mode, which showConnectionModeDialog
 * reads once the wait is over and hands to its caller. tintedPixmap recolours the icons of the
 * error message and the confirmation.
 */
#include "features/profile/view_desktop/profile_widgets.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/tiles/mode_tile.h"
#include "l10n/app_localizations.h"

#include <QCloseEvent>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace qm::profileview {

CentredMessage::CentredMessage(const QIcon& icon, const QString& title, const QString& detail, bool error,
                               QWidget* parent)
    : QWidget(parent), error_(error) {
    auto* lay = new QVBoxLayout(this);
    // This stretch and the equal one at the end share the spare height, which keeps the group
    // vertically centred however tall the panel is.
    lay->addStretch(1);
    auto* iconLabel = new QLabel;
    iconLabel->setObjectName(QStringLiteral("centredMessageIcon"));
    iconLabel->setAlignment(Qt::AlignCenter);
    // Only an error recolours the icon; otherwise it keeps its own colours.
    const QPixmap pm = error ? tintedPixmap(icon, 36, DesktopTheme::error) : icon.pixmap(36, 36);
    iconLabel->setPixmap(pm);
    lay->addWidget(iconLabel, 0, Qt::AlignHCenter);
    title_ = new WrappingLabel(title);
    title_->setObjectName(QStringLiteral("centredMessageTitle"));
    // Plain text shows characters such as "<" literally; QLabel's default would render text that
    // looks like markup.
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    DesktopTheme::setType(title_, DesktopTheme::Type::subtitle);
    lay->addWidget(title_, 0, Qt::AlignHCenter);
    detail_ = new WrappingLabel(detail);
    detail_->setObjectName(QStringLiteral("centredMessageDetail"));
    detail_->setTextFormat(Qt::PlainText);
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setMaximumWidth(460);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DesktopTheme::setTone(detail_, error ? DesktopTheme::Tone::error : DesktopTheme::Tone::muted);
    detail_->setVisible(!detail.isEmpty());
    lay->addWidget(detail_, 0, Qt::AlignHCenter);
    lay->addStretch(1);
}

// Keeps the icon's shape by replacing the colour of each visible pixel and leaving its alpha
// alone. With the tint (200, 0, 0), a black edge pixel of alpha 128 becomes (200, 0, 0, 128), so
// smooth edges stay smooth. The tint's own alpha is ignored.
QPixmap tintedPixmap(const QIcon& icon, int size, const QColor& colour) {
    // ARGB32 stores colours not multiplied by alpha, so a new colour can be written beside the old
    // alpha without scaling.
    QImage img = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    // The bounds come from the image, not from `size`, because QIcon may return a smaller pixmap
    // than requested. An empty icon gives a 0 by 0 image and the loops do nothing.
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const int alpha = img.pixelColor(x, y).alpha();
            if (alpha > 0) img.setPixelColor(x, y, QColor(colour.red(), colour.green(), colour.blue(), alpha));
        }
    }
    return QPixmap::fromImage(img);
}

QString CentredMessage::title() const { return title_->text(); }
QString CentredMessage::detail() const { return detail_->text(); }

QWidget* progressRing(const QString& objectName) { return Spinner::centred(objectName, 24); }

// Fills a dialog supplied by the caller, which must not have a layout yet, since Qt refuses a
// second one. Nothing destructive happens here: the buttons only end the dialog, and acting on the
// result is left to the caller.
void buildDangerConfirm(QDialog* dialog, const DangerConfirm& c) {
    dialog->setObjectName(c.name + QStringLiteral("Dialog"));
    dialog->setWindowTitle(c.title);
    auto* lay = new QVBoxLayout(dialog);
    auto* icon = new QLabel;
    icon->setPixmap(tintedPixmap(c.icon, c.iconSize, c.iconColour));
    lay->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(c.title);
    title->setObjectName(c.name + QStringLiteral("Title"));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    lay->addWidget(title, 0, Qt::AlignHCenter);
    auto* body = new WrappingLabel(c.body);
    body->setObjectName(c.name + QStringLiteral("Body"));
    lay->addWidget(body);
    auto* buttons = new QHBoxLayout;
    // The stretch takes the spare width first, pushing both buttons to the trailing edge.
    buttons->addStretch(1);
    auto* cancel = new QPushButton(c.cancel);
    cancel->setObjectName(c.name + QStringLiteral("Cancel"));
    cancel->setProperty("kind", QStringLiteral("secondary"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* confirm = new QPushButton(c.confirm);
    confirm->setObjectName(c.name + QStringLiteral("Confirm"));
    confirm->setProperty("kind", QStringLiteral("danger"));
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    lay->addLayout(buttons);
    dialog->setMinimumWidth(380);
    frameDialog(dialog);
}

// Each tile stores its mode and accepts; the cancel button rejects and leaves `chosen_` unset. An
// empty `chosen_` is therefore what tells a dismissal from a choice.
ConnectionModeDialog::ConnectionModeDialog(const QString& target, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("myShopsModeDialog"));
    const auto& l = AppLocalizations::current();
    setWindowTitle(l.text("myShopsChooseConnection"));
    auto* lay = new QVBoxLayout(this);
    auto* title = new QLabel(l.text("myShopsChooseConnection"));
    title->setObjectName(QStringLiteral("myShopsModeTitle"));
    DesktopTheme::setType(title, DesktopTheme::Type::dialogTitle);
    lay->addWidget(title);
    auto* targetLabel = new QLabel(l.format("myShopsTarget", {target}));
    targetLabel->setObjectName(QStringLiteral("myShopsModeTarget"));
    targetLabel->setTextFormat(Qt::PlainText);
    DesktopTheme::setTone(targetLabel, DesktopTheme::Tone::muted);
    lay->addWidget(targetLabel);
    auto* local =
        new ModeTile(QStringLiteral("wifi"), l.text("myShopsLocalNetwork"), l.text("myShopsLocalNetworkSub"), [this] {
            // Stored before accept(), because accepting ends the dialog and whoever waits for that
            // may read the mode straight away.
            chosen_ = ChannelMode::local;
            accept();
        });
    local->setObjectName(QStringLiteral("myShopsModeLocal"));
    auto* remote = new ModeTile(QStringLiteral("cloud_done"), l.text("myShopsRemoteCloud"),
                                l.text("myShopsRemoteCloudSub"), [this] {
                                    chosen_ = ChannelMode::remote;
                                    accept();
                                });
    remote->setObjectName(QStringLiteral("myShopsModeRemote"));
    lay->addWidget(local);
    lay->addWidget(remote);
    auto* cancel = new QPushButton(l.text("myShopsCancel"));
    cancel->setObjectName(QStringLiteral("myShopsModeCancel"));
    cancel->setProperty("kind", QStringLiteral("secondary"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    lay->addLayout(buttons);
    setMinimumWidth(360);
    frameDialog(this);
}

// `target` is taken by value so that the coroutine keeps its own copy while suspended. The caller
// gets nullopt both when the user cancels and when the dialog is destroyed during the wait.
QCoro::Task<std::optional<ChannelMode>> showConnectionModeDialog(QWidget* parent, QString target) {
    auto* dialog = new ConnectionModeDialog(target, parent);
    // The dialog is a child of `parent` and is deleted with it, which can happen during the wait.
    // The guarded pointer then turns null, whereas `dialog` would dangle.
    QPointer<ConnectionModeDialog> guard(dialog);
    co_await openDialogAndWait(dialog);
    if (!guard) co_return std::nullopt;
    // Copied out because chosen() returns a reference into the dialog, which is about to be
    // deleted.
    std::optional<ChannelMode> chosen = guard->chosen();
    // Deletion waits for the event loop, so the dialog is not destroyed while one of its own
    // signals may still be on the stack.
    guard->deleteLater();
    co_return chosen;
}

BusyDialog::BusyDialog(const QString& text, QWidget* parent)
    : qm::BusyDialog(text, parent, QStringLiteral("myShopsBusyDialog"), QStringLiteral("myShopsBusyText")) {}

} // namespace qm::profileview
