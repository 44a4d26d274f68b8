#include "features/profile/view_desktop/profile_widgets.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "l10n/app_localizations.h"

#include <QCloseEvent>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace qm::profileview {

namespace {
QString profileColourCss(const QColor& c) { return QStringLiteral("color: %1;").arg(c.name()); }
} // namespace

CentredMessage::CentredMessage(const QIcon& icon, const QString& title, const QString& detail, bool error,
                               QWidget* parent)
    : QWidget(parent), error_(error) {
    auto* lay = new QVBoxLayout(this);
    lay->addStretch(1);
    auto* iconLabel = new QLabel;
    iconLabel->setObjectName(QStringLiteral("centredMessageIcon"));
    iconLabel->setAlignment(Qt::AlignCenter);
    const QPixmap pm = error ? tintedPixmap(icon, 36, DesktopTheme::error) : icon.pixmap(36, 36);
    iconLabel->setPixmap(pm);
    lay->addWidget(iconLabel, 0, Qt::AlignHCenter);
    title_ = new QLabel(title);
    title_->setObjectName(QStringLiteral("centredMessageTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    QFont f = title_->font();
    f.setBold(true);
    title_->setFont(f);
    lay->addWidget(title_, 0, Qt::AlignHCenter);
    detail_ = new QLabel(detail);
    detail_->setObjectName(QStringLiteral("centredMessageDetail"));
    detail_->setTextFormat(Qt::PlainText);
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    detail_->setMaximumWidth(460);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail_->setStyleSheet(profileColourCss(error ? DesktopTheme::error : DesktopTheme::secondaryText));
    detail_->setVisible(!detail.isEmpty());
    lay->addWidget(detail_, 0, Qt::AlignHCenter);
    lay->addStretch(1);
}

QPixmap tintedPixmap(const QIcon& icon, int size, const QColor& colour) {
    QImage img = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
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

QWidget* progressRing(const QString& objectName) {
    auto* holder = new QWidget;
    holder->setObjectName(objectName);
    auto* lay = new QVBoxLayout(holder);
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 6);
    lay->addStretch(1);
    lay->addWidget(bar, 0, Qt::AlignHCenter);
    lay->addStretch(1);
    return holder;
}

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
    auto* body = new QLabel(c.body);
    body->setObjectName(c.name + QStringLiteral("Body"));
    body->setWordWrap(true);
    lay->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(c.cancel);
    cancel->setObjectName(c.name + QStringLiteral("Cancel"));
    cancel->setFlat(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* confirm = new QPushButton(c.confirm);
    confirm->setObjectName(c.name + QStringLiteral("Confirm"));
    confirm->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 4px; padding: 6px 16px; }")
            .arg(DesktopTheme::error.name()));
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    lay->addLayout(buttons);
    dialog->setMinimumWidth(380);
}

ModeTile::ModeTile(const QIcon& icon, const QString& title, const QString& subtitle, std::function<void()> onTap,
                   QWidget* parent)
    : QPushButton(parent) {
    setMinimumHeight(64);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    auto* iconLabel = new QLabel;
    iconLabel->setPixmap(icon.pixmap(28, 28));
    iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(iconLabel);
    auto* texts = new QVBoxLayout;
    auto* t = new QLabel(title);
    t->setObjectName(QStringLiteral("modeTileTitle"));
    t->setTextFormat(Qt::PlainText);
    QFont f = t->font();
    f.setBold(true);
    t->setFont(f);
    t->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* s = new QLabel(subtitle);
    s->setObjectName(QStringLiteral("modeTileSubtitle"));
    s->setTextFormat(Qt::PlainText);
    s->setStyleSheet(profileColourCss(DesktopTheme::secondaryText));
    s->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(t);
    texts->addWidget(s);
    row->addLayout(texts, 1);
    connect(this, &QPushButton::clicked, this, [onTap] {
        if (onTap) onTap();
    });
}

ConnectionModeDialog::ConnectionModeDialog(const QString& target, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("myShopsModeDialog"));
    const auto& l = AppLocalizations::current();
    setWindowTitle(l.text("myShopsChooseConnection"));
    auto* lay = new QVBoxLayout(this);
    auto* title = new QLabel(l.text("myShopsChooseConnection"));
    title->setObjectName(QStringLiteral("myShopsModeTitle"));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    lay->addWidget(title);
    auto* targetLabel = new QLabel(l.format("myShopsTarget", {target}));
    targetLabel->setObjectName(QStringLiteral("myShopsModeTarget"));
    targetLabel->setTextFormat(Qt::PlainText);
    targetLabel->setStyleSheet(profileColourCss(DesktopTheme::secondaryText));
    lay->addWidget(targetLabel);
    auto* local = new ModeTile(style()->standardIcon(QStyle::SP_DriveNetIcon), l.text("myShopsLocalNetwork"),
                               l.text("myShopsLocalNetworkSub"), [this] {
                                   chosen_ = ChannelMode::local;
                                   accept();
                               });
    local->setObjectName(QStringLiteral("myShopsModeLocal"));
    auto* remote = new ModeTile(style()->standardIcon(QStyle::SP_ComputerIcon), l.text("myShopsRemoteCloud"),
                                l.text("myShopsRemoteCloudSub"), [this] {
                                    chosen_ = ChannelMode::remote;
                                    accept();
                                });
    remote->setObjectName(QStringLiteral("myShopsModeRemote"));
    lay->addWidget(local);
    lay->addWidget(remote);
    auto* cancel = new QPushButton(l.text("myShopsCancel"));
    cancel->setObjectName(QStringLiteral("myShopsModeCancel"));
    cancel->setFlat(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    lay->addLayout(buttons);
    setMinimumWidth(360);
}

QCoro::Task<std::optional<ChannelMode>> showConnectionModeDialog(QWidget* parent, QString target) {
    auto* dialog = new ConnectionModeDialog(target, parent);
    QPointer<ConnectionModeDialog> guard(dialog);
    co_await openDialogAndWait(dialog);
    if (!guard) co_return std::nullopt;
    std::optional<ChannelMode> chosen = guard->chosen();
    guard->deleteLater();
    co_return chosen;
}

BusyDialog::BusyDialog(const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("myShopsBusyDialog"));
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    auto* lay = new QHBoxLayout(this);
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(40, 6);
    lay->addWidget(bar);
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("myShopsBusyText"));
    lay->addWidget(label);
}

void BusyDialog::finish() {
    if (finishing_) return;
    finishing_ = true;
    done(QDialog::Accepted);
}

void BusyDialog::closeEvent(QCloseEvent* e) {
    if (finishing_) {
        QDialog::closeEvent(e);
        return;
    }
    e->ignore();
}

} // namespace qm::profileview
